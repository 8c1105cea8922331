#pragma once
// JPEG files through libjpeg-turbo, straight into RGB32: baseline and progressive, greyscale,
// RGB, YCbCr and CMYK/YCCK, turned upright by EXIF, with the ICC profile.

#include "platform/picture_decoding.h"

namespace zx {

// A picture whose data the decoder reports as corrupt or missing is damaged (GenericError),
// and so is one whose declared size its entropy-coded data cannot describe; the latter is
// found before anything picture-sized is allocated.
GpStatus DecodeJpeg(ByteView bytes, DecodedPicture& out);

// The least number of bytes of entropy-coded data that a JPEG of these components needs.
// Exposed for the tests.
std::uint64_t LeastJpegScanBytes(std::uint64_t fewestBlocks, bool arithmeticCoded);

}  // namespace zx
