#pragma once
// Pictures made smaller for the output, with a filter made for it (stb_image_resize).

#include <QImage>

namespace zx {

// `in` (RGB32 or straight ARGB32) resampled to width x height in the same format: a
// Catmull-Rom filter over the whole source footprint, in linear light (sRGB decoded first,
// so fine detail keeps its brightness), with colour weighted by alpha so that transparent
// pixels lend no colour to their neighbours (no dark fringes). A null image when memory runs
// out or the sizes are not positive.
QImage ResampledImage(const QImage& in, int width, int height);

}  // namespace zx
