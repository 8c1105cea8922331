#pragma once
// TIFF files through libtiff: grey and RGB at any depth (rounded to 8 bits), floats (0..1,
// clamped), alpha as stored; CMYK, Lab, YCbCr, palette and the rest through libtiff's RGBA
// interface, turned to RGB as it turns them; the first page, upright by its Orientation tag.

#include "platform/picture_decoding.h"

namespace zx {

// Ok; ValueOverflow above MaxImagePixels (before the picture is allocated); GenericError for a
// damaged file or a layout libtiff cannot turn into RGBA; OutOfMemory.
GpStatus DecodeTiff(ByteView bytes, DecodedPicture& out);

}  // namespace zx
