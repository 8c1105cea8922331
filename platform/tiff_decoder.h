#pragma once
// TIFF files through libtiff's RGBA interface: every bit depth and sample layout it reads
// (CMYK, Lab, YCbCr and palette turned to RGB as it turns them), 32- and 64-bit float samples
// scaled from 0..1, the first page upright by the file's Orientation tag.

#include "platform/picture_decoding.h"

namespace zx {

// Ok; ValueOverflow above MaxImagePixels (before the picture is allocated); GenericError for a
// damaged file or a layout libtiff cannot turn into RGBA; OutOfMemory.
GpStatus DecodeTiff(ByteView bytes, DecodedPicture& out);

}  // namespace zx
