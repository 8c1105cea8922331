#pragma once
// JPEG files through libjpeg-turbo.

#include "platform/encoder_pixels.h"
#include "platform/gdiplus_status.h"

namespace zx {

// Replaces `out` with a baseline JPEG file of the picture at `quality` (1 to 100), with the
// colour profile when the picture has one. Transparent and partly transparent pixels are laid
// over `backgroundArgb`, since JPEG has no alpha. Ok; InvalidParameter for a quality out of
// range; ValueOverflow for a picture wider or taller than JPEG allows; OutOfMemory.
GpStatus EncodeJpeg(const EncoderPixels& picture, int quality, std::uint32_t backgroundArgb,
                    ByteBuffer& out);

}  // namespace zx
