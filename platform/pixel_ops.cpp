/*
 * Converts pictures to the working formats, draws one picture onto another cut to the canvas's
 * edges, and turns or mirrors a picture. The last two read scan lines as 32-bit words, so they
 * need RGB32 or ARGB32 images.
 */
#include "platform/pixel_ops.h"

namespace zx {

QImage ToWorkingFormat(QImage image) {
    const QImage::Format want =
        image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (image.format() != want) image.convertTo(want);
    return image;
}

void CompositeOnto(QImage& canvas, const QImage& src, int x, int y) {
    // For example, a 10×10 source at (-3, 5) on a 100×100 canvas covers columns 0 to 6 and rows 5
    // to 14.
    const QRect area = QRect(x, y, src.width(), src.height()) & canvas.rect();
    if (area.isEmpty()) return;
    // RGB32 sources are copied with their top byte set to 255, without blending.
    const bool opaqueSource = src.format() == QImage::Format_RGB32;
    for (int row = area.top(); row <= area.bottom(); ++row) {
        auto* d = reinterpret_cast<std::uint32_t*>(canvas.scanLine(row)) + area.left();
        const auto* s =
            reinterpret_cast<const std::uint32_t*>(src.constScanLine(row - y)) + (area.left() - x);
        if (opaqueSource) {
            for (int i = 0; i < area.width(); ++i) d[i] = s[i] | 0xFF000000u;
        } else {
            for (int i = 0; i < area.width(); ++i) d[i] = BlendOver(s[i], d[i]);
        }
    }
}

QImage TurnedImage(const QImage& in, int quarterTurns, bool mirror) {
    const int w = in.width(), h = in.height();
    const bool swap = (quarterTurns & 1) != 0;
    const int ow = swap ? h : w, oh = swap ? w : h;
    QImage out(ow, oh, in.format());
    if (out.isNull()) return out;
    for (int oy = 0; oy < oh; ++oy) {
        auto* d = reinterpret_cast<std::uint32_t*>(out.scanLine(oy));
        for (int ox = 0; ox < ow; ++ox) {
            const int tx = mirror ? ow - 1 - ox : ox;  // position before the mirror
            int sx = tx, sy = oy;
            // Each output pixel looks up its source pixel. With one clockwise turn of a 4×2
            // picture, output (0, 0) reads source (0, 1), the bottom-left pixel.
            switch (quarterTurns) {
                case 1:
                    sx = oy;
                    sy = h - 1 - tx;
                    break;
                case 2:
                    sx = w - 1 - tx;
                    sy = h - 1 - oy;
                    break;
                case 3:
                    sx = w - 1 - oy;
                    sy = tx;
                    break;
                default:
                    break;
            }
            d[ox] = reinterpret_cast<const std::uint32_t*>(in.constScanLine(sy))[sx];
        }
    }
    return out;
}

}  // namespace zx
