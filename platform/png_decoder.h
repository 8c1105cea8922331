#pragma once
// PNG files through libspng, straight into RGB32 or straight ARGB32, with the ICC profile.

#include "platform/picture_decoding.h"

namespace zx {

// Every colour type at 1 to 8 bits per channel, interlaced or not, with tRNS and PLTE, and the
// colour space of an iCCP, sRGB or gAMA/cHRM chunk. A picture whose declared size its
// compressed data cannot describe is damaged (GenericError) before anything picture-sized is
// allocated, and so is one with a cut-off or corrupt stream. NotImplemented for the subformats
// left to Qt's reader (16 bits per channel; an sRGB chunk beside an iCCP or cHRM chunk or a
// gamma other than its own; a one-entry palette at 1 bit): those are checked here first, so a
// damaged one never reaches Qt's reader.
GpStatus DecodePng(ByteView bytes, DecodedPicture& out);

// Whether `compressedBytes` of IDAT data can inflate to the filtered rows of a picture of
// this size. Exposed for the tests.
bool PngDataCanDescribe(std::uint64_t compressedBytes, std::uint64_t width, std::uint64_t height,
                        int bitsPerPixel, bool interlaced);

}  // namespace zx
