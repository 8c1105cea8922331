#pragma once
// Owning handles for the layer's objects: each lets go of its object when it leaves scope, so
// a renderer that returns early, or fails half-way, leaves nothing behind.

#include <memory>

#include "platform/gdiplus.h"

namespace zx {

struct GdiplusRelease {
    void operator()(GpImage* image) const { GdipDisposeImage(image); }
    void operator()(GpGraphics* graphics) const { GdipDeleteGraphics(graphics); }
    void operator()(GpFont* font) const { GdipDeleteFont(font); }
    void operator()(GpBrush* brush) const { GdipDeleteBrush(brush); }
    void operator()(GpFontFamily* family) const { GdipDeleteFontFamily(family); }
};

using OwnedImage = std::unique_ptr<GpImage, GdiplusRelease>;
using OwnedGraphics = std::unique_ptr<GpGraphics, GdiplusRelease>;
using OwnedFont = std::unique_ptr<GpFont, GdiplusRelease>;
using OwnedBrush = std::unique_ptr<GpBrush, GdiplusRelease>;
using OwnedFontFamily = std::unique_ptr<GpFontFamily, GdiplusRelease>;

// The graphics context of `image`, owned; null when it has none.
inline OwnedGraphics GraphicsOf(GpImage* image) {
    GpGraphics* graphics = nullptr;
    GdipGetImageGraphicsContext(image, &graphics);
    return OwnedGraphics(graphics);
}

}  // namespace zx
