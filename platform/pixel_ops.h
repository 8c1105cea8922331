#pragma once
// Pixel work on our two working formats: RGB32 for pictures without alpha, straight ARGB32
// otherwise (a semi-transparent pixel keeps its exact colour).

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zx {

// The picture in its working format: RGB32 when it has no alpha channel, else ARGB32. A null
// image when memory runs out.
QImage ToWorkingFormat(QImage image);

inline std::uint8_t Channel(std::uint32_t v, int shift) {
    return static_cast<std::uint8_t>(v >> shift);
}

// Source over with straight alpha on both sides. A transparent source pixel leaves the
// destination as it is and an opaque one, or one over a transparent destination, replaces
// it exactly; only true mixes are computed.
inline std::uint32_t BlendOver(std::uint32_t src, std::uint32_t dst) {
    const std::uint32_t sa = src >> 24;
    if (sa == 0) return dst;
    const std::uint32_t da = dst >> 24;
    if (sa == 255 || da == 0) return src;
    const float fs = static_cast<float>(sa) / 255.0f;
    const float fd = static_cast<float>(da) / 255.0f * (1.0f - fs);
    const float fa = fs + fd;
    std::uint32_t out = static_cast<std::uint32_t>(std::lround(fa * 255.0f)) << 24;
    for (int shift = 0; shift <= 16; shift += 8) {
        const float c = (static_cast<float>(Channel(src, shift)) * fs +
                         static_cast<float>(Channel(dst, shift)) * fd) /
                        fa;
        out |= static_cast<std::uint32_t>(std::clamp(std::lround(c), 0L, 255L)) << shift;
    }
    return out;
}

// Draws `src` (RGB32 or straight ARGB32) with its top-left corner at (x, y) on `canvas`
// (ARGB32, its own pixels), cut at the canvas's edges.
void CompositeOnto(QImage& canvas, const QImage& src, int x, int y);

// Rotate-flip types as GDI+ numbers them: `quarterTurns` clockwise quarter turns, then a
// left-right mirror when `mirror`. A null image when memory runs out.
QImage TurnedImage(const QImage& in, int quarterTurns, bool mirror);

}  // namespace zx
