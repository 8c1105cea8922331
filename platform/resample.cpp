/*
 * Resamples a QImage through stb_image_resize: the input is first brought to RGB32 or ARGB32, and
 * both buffers are passed as four 8-bit channels with the alpha byte's index, clamped edges, a
 * Catmull-Rom filter and sRGB decoding. Any failure gives a null image.
 */
#include "platform/resample.h"

#include <QtGlobal>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wshadow"
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
#pragma GCC diagnostic pop

namespace zx {

QImage ResampledImage(const QImage& in, int width, int height) {
    if (in.isNull() || width <= 0 || height <= 0) return {};
    // Every format but RGB32 goes to ARGB32, so premultiplied, indexed or 16-bit inputs come out
    // as straight-alpha ARGB32.
    const QImage::Format format =
        in.format() == QImage::Format_RGB32 ? QImage::Format_RGB32 : QImage::Format_ARGB32;
    const QImage source = in.format() == format ? in : in.convertToFormat(format);
    QImage out(width, height, format);
    // Either the conversion or the output allocation can fail and leave a null image.
    if (source.isNull() || out.isNull()) return {};
    // Either format is four bytes a pixel with alpha (0xFF for RGB32) in its top byte.
    constexpr int kAlphaByte = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 3 : 0;
    const int done = stbir_resize_uint8_generic(
        source.constBits(), source.width(), source.height(),
        static_cast<int>(source.bytesPerLine()), out.bits(), width, height,
        static_cast<int>(out.bytesPerLine()), 4, kAlphaByte, 0, STBIR_EDGE_CLAMP,
        STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_SRGB, nullptr);
    // stb reports failure as 0.
    if (done == 0) return {};
    return out;
}

}  // namespace zx
