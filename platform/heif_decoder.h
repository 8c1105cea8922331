#pragma once
// HEIC/HEIF and AVIF files through libheif: the primary picture, turned and mirrored as the
// file says, with its colour profile.

#include <string>

#include "platform/picture_decoding.h"

namespace zx {

// Ok; ValueOverflow for a picture above MaxImagePixels (checked before the pixels are
// allocated); GenericError for a damaged file or one whose coding this libheif cannot decode;
// OutOfMemory.
GpStatus DecodeHeif(ByteView bytes, DecodedPicture& out);

// The primary picture's EXIF (its TIFF structure, without the offset HEIF puts before it) and
// XMP packet; empty when the file has none or cannot be read.
struct HeifMetadata {
    ByteBuffer exif;
    std::string xmp;
};
HeifMetadata ReadHeifMetadata(ByteView bytes);

}  // namespace zx
