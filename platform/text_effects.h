#pragma once
// Text as the imaging layer draws it with Qt, and what the command line's looks add around
// it: where a line's ink starts, a text's coverage, an outline grown from it, and the blend
// of a coverage in one colour. Internal to platform/.

#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>

#include <cstdint>

namespace zx {

// At 72 dots per inch a point is a pixel: every text image and probe uses this resolution.
void SetPixelResolution(QImage& image);

// Whole pixels the text must move right so that no line inks left of its origin.
double LeadingInkShift(const QFont& qfont, const QString& string, bool antialias);

// Coverage (Alpha8) of `string` drawn with its layout corner at `origin`, over `area` of
// layout space, its lines aligned by `horizontal` (Qt::AlignLeft, AlignHCenter or AlignRight,
// about origin's x); a null image when memory runs out.
QImage TextCoverage(const QFont& qfont, const QString& string, bool antialias, QPointF origin,
                    const QRect& area, int horizontal = Qt::AlignLeft);

// The coverage grown by a disc of `radius` pixels; a null image when memory runs out.
QImage Grown(const QImage& mask, double radius);

// Blends `argb` through `mask`'s coverage onto `layer` (straight ARGB32) at a whole-pixel
// offset.
void BlendCoverage(QImage& layer, const QImage& mask, std::uint32_t argb, int dx, int dy);

// The smallest rectangle holding every pixel of `image` (ARGB32) that is not fully
// transparent; empty when there is none.
QRect InkedArea(const QImage& image);

}  // namespace zx
