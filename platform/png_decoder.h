#pragma once
// PNG files through libspng, straight into RGB32 or straight ARGB32, with the ICC profile.

#include "platform/picture_decoding.h"

namespace zx {

// Every colour type at 1 to 16 bits per channel, interlaced or not, with tRNS and PLTE, and the
// colour space of an iCCP, sRGB or gAMA/cHRM chunk. A picture whose declared size its
// compressed data cannot describe is damaged (GenericError) before anything picture-sized is
// allocated, and so is one with a cut-off or corrupt stream. 16-bit samples are rounded to 8
// bits; an eXIf chunk's orientation (else an XMP packet's) turns the picture upright. Qt's PNG
// reader is never used: it trusts a chunk's declared length.
GpStatus DecodePng(ByteView bytes, DecodedPicture& out);

// Whether `compressedBytes` of IDAT data can inflate to the filtered rows of a picture of
// this size. Exposed for the tests.
bool PngDataCanDescribe(std::uint64_t compressedBytes, std::uint64_t width, std::uint64_t height,
                        int bitsPerPixel, bool interlaced);

}  // namespace zx
