#pragma once
// The layer's objects as its two rooms (images in gdiplus.cpp, text in gdiplus_text.cpp) see
// them, and the helpers both use. Callers outside the layer see only the declarations in
// gdiplus.h.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cmath>
#include <cstdint>

#include "platform/gdiplus.h"

// Handles are these structs; gdiplus.h only declares them.
struct zx::GpImage {
    // Null while a blank canvas has not been drawn on: it is all transparent and needs no
    // memory until then. Otherwise RGB32 for pictures without alpha, else ARGB32 (straight
    // alpha, so a semi-transparent pixel keeps its exact colour).
    QImage pixels;
    int width = 0;
    int height = 0;
    // Nothing drawn yet: every pixel is transparent black.
    bool blank = false;
    QByteArray iccProfile;
    // Frames or pages of the file it was decoded from; only the first is here.
    std::uint32_t frames = 1;
};

struct zx::GpGraphics {
    GpImage* target = nullptr;
    std::int32_t textRenderingHint = 0;
};

struct zx::GpFontFamily {
    QString name;  // as the font database spells it
};

struct zx::GpFont {
    QString family;
    float emSize = 0;  // pixels
    std::int32_t style = 0;
};

struct zx::GpBrush {
    std::uint32_t argb = 0;
};

namespace zx::internal {

// Whether a session is open: every call but the session's own needs one.
bool SessionOpen();

// Clears an out parameter before anything can fail; false when there is none.
template <typename T>
bool PresetOutput(T** out) {
    if (out == nullptr) return false;
    *out = nullptr;
    return true;
}

inline bool Finite(float v) {
    return std::isfinite(v);
}

// Makes sure the image's pixels exist and are its own, ready to be written.
bool MaterialisePixels(GpImage& image);

// Draws `src` with its top-left corner at (x, y) on the canvas, cut at the canvas's edges.
void DrawOnCanvas(GpImage& canvas, const QImage& src, int x, int y);

}  // namespace zx::internal
