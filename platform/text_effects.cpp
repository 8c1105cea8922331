#include "platform/text_effects.h"

#include <QColor>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/pixel_ops.h"

namespace zx {
namespace {

// Each value of `in` the largest within `reach` places either side, beyond the ends 0 (van
// Herk / Gil-Werman: a few passes whatever the reach). `padded`, `forward` and `backward` are
// scratch space kept between calls.
void RunningMax(const std::uint8_t* in, std::uint8_t* out, int n, int reach,
                std::vector<std::uint8_t>& padded, std::vector<std::uint8_t>& forward,
                std::vector<std::uint8_t>& backward) {
    const std::size_t window = 2 * static_cast<std::size_t>(reach) + 1;
    const std::size_t total = static_cast<std::size_t>(n) + 2 * static_cast<std::size_t>(reach);
    padded.assign(total, 0);
    std::copy(in, in + n, padded.begin() + reach);
    forward.resize(total);
    backward.resize(total);
    for (std::size_t i = 0; i < total; ++i)
        forward[i] = i % window == 0 ? padded[i] : std::max(forward[i - 1], padded[i]);
    for (std::size_t i = total; i-- > 0;)
        backward[i] = i + 1 == total || (i + 1) % window == 0
                          ? padded[i]
                          : std::max(backward[i + 1], padded[i]);
    // out[i] covers padded[i .. i + window - 1]: the end of one block and the start of the next.
    for (int i = 0; i < n; ++i)
        out[i] = std::max(backward[static_cast<std::size_t>(i)],
                          forward[static_cast<std::size_t>(i) + window - 1]);
}

}  // namespace

// At 72 dots per inch a point is a pixel: every text image and probe uses this resolution.
void SetPixelResolution(QImage& image) {
    image.setDotsPerMeterX(2835);
    image.setDotsPerMeterY(2835);
}

// Whole pixels the text must move right so that no line inks left of its origin: a first
// glyph with a negative left bearing ("j", italics) reaches back past it. Each line's first
// glyph is drawn alone to see where its ink begins, since the fonts' metrics do not cover
// slanted faces made up from upright ones; whole pixels keep the rasterisation as it is.
double LeadingInkShift(const QFont& qfont, const QString& string, bool antialias) {
    QImage probe(1, 1, QImage::Format_Alpha8);
    SetPixelResolution(probe);
    const QFontMetricsF metrics(qfont, &probe);
    const double em = qfont.pointSizeF();
    // Drawn glyphs for the first lines of texts of a sensible size; metrics beyond that.
    constexpr int kDrawnLines = 16;
    constexpr double kLargestDrawnEm = 800;
    int drawn = 0;
    double reach = 0;
    for (const QString& line : string.split(QLatin1Char('\n'))) {
        if (line.isEmpty()) continue;
        const qsizetype length = line.front().isHighSurrogate() && line.size() > 1 ? 2 : 1;
        if (em > kLargestDrawnEm || drawn >= kDrawnLines) {
            if (length == 1) reach = std::max(reach, -metrics.leftBearing(line.front()));
            continue;
        }
        ++drawn;
        const int room = static_cast<int>(std::ceil(em)) + 2;
        QImage mask(3 * room, 3 * room, QImage::Format_Alpha8);
        if (mask.isNull()) continue;
        mask.fill(0u);
        SetPixelResolution(mask);
        {
            QPainter painter(&mask);
            painter.setRenderHint(QPainter::TextAntialiasing, antialias);
            painter.setRenderHint(QPainter::Antialiasing, antialias);
            painter.setFont(qfont);
            painter.setPen(QColor(0, 0, 0, 255));
            painter.drawText(QPointF(room, 2 * room), line.left(length));
        }
        for (int x = 0; x < room; ++x) {
            bool inked = false;
            for (int y = 0; y < mask.height() && !inked; ++y) inked = mask.constScanLine(y)[x] != 0;
            if (inked) {
                reach = std::max(reach, static_cast<double>(room - x));
                break;
            }
        }
    }
    return std::ceil(reach);
}

// Coverage of `string` drawn at `origin` on a mask covering `area` of layout space.
QImage TextCoverage(const QFont& qfont, const QString& string, bool antialias, QPointF origin,
                    const QRect& area, int horizontal) {
    QImage mask(area.size(), QImage::Format_Alpha8);
    if (mask.isNull()) return mask;
    mask.fill(0u);
    SetPixelResolution(mask);
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::TextAntialiasing, antialias);
    painter.setRenderHint(QPainter::Antialiasing, antialias);
    painter.translate(-area.left(), -area.top());
    painter.setFont(qfont);
    painter.setPen(QColor(0, 0, 0, 255));
    const int flags = horizontal | Qt::AlignTop | Qt::TextExpandTabs | Qt::TextDontClip;
    painter.drawText(QRectF(origin, QSizeF(0, 0)), flags, string);
    return mask;
}

// The coverage grown by a disc of `radius` pixels: a line of that width around each glyph,
// following exactly the glyphs as they were drawn.
QImage Grown(const QImage& mask, double radius) {
    QImage out(mask.size(), QImage::Format_Alpha8);
    if (out.isNull()) return out;
    out.fill(0u);
    const int r = static_cast<int>(std::floor(radius));
    const int w = mask.width(), h = mask.height();
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w)), padded, forward, backward;
    for (int dy = -r; dy <= r; ++dy) {
        const int reach = static_cast<int>(std::floor(std::sqrt(radius * radius - dy * dy)));
        for (int y = std::max(0, -dy); y < h && y + dy < h; ++y) {
            RunningMax(mask.constScanLine(y + dy), row.data(), w, reach, padded, forward, backward);
            std::uint8_t* d = out.scanLine(y);
            for (int x = 0; x < w; ++x) d[x] = std::max(d[x], row[x]);
        }
    }
    return out;
}

// Blends `argb` through `mask`'s coverage onto `layer` (straight ARGB32, same size), at an
// offset of whole pixels.
void BlendCoverage(QImage& layer, const QImage& mask, std::uint32_t argb, int dx, int dy) {
    const std::uint32_t colour = argb & 0x00FFFFFFu;
    const std::uint32_t alpha = argb >> 24;
    if (alpha == 0) return;
    const QRect area = QRect(dx, dy, mask.width(), mask.height()) & layer.rect();
    for (int row = area.top(); row <= area.bottom(); ++row) {
        const std::uint8_t* coverage = mask.constScanLine(row - dy) + (area.left() - dx);
        auto* d = reinterpret_cast<std::uint32_t*>(layer.scanLine(row)) + area.left();
        for (int i = 0; i < area.width(); ++i) {
            if (coverage[i] == 0) continue;
            const std::uint32_t a = (alpha * coverage[i] + 127) / 255;
            d[i] = BlendOver((a << 24) | colour, d[i]);
        }
    }
}

// The smallest rectangle holding every pixel of `image` (ARGB32) that is not fully
// transparent; empty when there is none.
QRect InkedArea(const QImage& image) {
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* p = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((p[x] >> 24) == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace zx
