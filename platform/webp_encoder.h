#pragma once
// WebP files through libwebp, and the chunks beside the picture through its muxer.

#include "platform/encoder_pixels.h"
#include "platform/gdiplus_status.h"

namespace zx {

// Replaces `out` with a lossy WebP file of the picture at `quality` (1 to 100), alpha kept,
// with the colour profile when the picture has one. Ok; InvalidParameter for a quality out of
// range; ValueOverflow for a picture wider or taller than WebP allows; OutOfMemory;
// GenericError when libwebp fails otherwise.
GpStatus EncodeWebp(const EncoderPixels& picture, int quality, ByteBuffer& out);

// Adds EXIF (a TIFF structure) and XMP chunks to the WebP file in `webp`; an empty one is
// left out. False, and `webp` unchanged, when it is not a WebP file the muxer takes.
bool AddWebpMetadata(ByteBuffer& webp, ByteView exif, ByteView xmp);

}  // namespace zx
