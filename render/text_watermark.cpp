/*
 * Draws a line of text over a picture with the GDI+ flat API and returns the result as PNG bytes.
 * UTF-8 text is widened to NUL-terminated UTF-16 for the platform calls. A face name becomes a
 * font family kept in a FontFamilyHolder, which owns at most one family handle and deletes it when
 * the handle is replaced or the holder is destroyed; the font is made from that family.
 * RenderTextWatermark copies the decoded source onto a new 32-bit ARGB canvas of the same size,
 * draws the text at x, y with a solid brush, and encodes the canvas.
 */
#include "render/text_watermark.h"

#include <QString>
#include <cstring>
#include <string>

#include "platform/gdiplus_handles.h"
#include "render/codec.h"

namespace zx {
namespace {

// The UTF-16 units of a widened text, copied out of its byte buffer for the platform call.
std::u16string UnitsOf(const ByteBuffer& widened) {
    // Half the byte count, rounded down, so a trailing odd byte is dropped; for a buffer from
    // WidenAnsiText the last unit is the terminating NUL.
    std::u16string units(widened.size() / 2, u'\0');
    if (!units.empty()) std::memcpy(units.data(), widened.data(), units.size() * 2);
    return units;
}

}  // namespace

FontFamilyHolder::~FontFamilyHolder() {
    FontFamilyHolder::DeleteFamily();
}

void FontFamilyHolder::DeleteFamily() {
    if (family_ == nullptr) return;
    GdipDeleteFontFamily(family_);
    family_ = nullptr;
}

GpStatus FontFamilyHolder::CreateFromName(const Utf8Text& faceName) {
    const ByteBuffer widened = WidenAnsiText(faceName);
    const std::u16string name = UnitsOf(widened);
    GpFontFamily* family = nullptr;
    const GpStatus status =
        GdipCreateFontFamilyFromName(name.empty() ? nullptr : name.c_str(), nullptr, &family);
    // The holder takes the handle even when the call failed, releasing any family it held before.
    SetFamilyHandle(family);
    return status;
}

GpFontFamily* FontFamilyHolder::FamilyHandle() const {
    return family_;
}

void FontFamilyHolder::SetFamilyHandle(GpFontFamily* family) {
    DeleteFamily();
    family_ = family;
}

ByteBuffer WidenAnsiText(const Utf8Text& text) {
    const QString wide = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // The terminating NUL is part of the result, as the platform calls expect it.
    ByteBuffer result((static_cast<std::size_t>(wide.size()) + 1) * 2, 0);
    if (!wide.isEmpty())
        std::memcpy(result.data(), wide.utf16(), static_cast<std::size_t>(wide.size()) * 2);
    return result;
}

// The colour keeps red in its low byte, green in the next and blue in the third; the result holds
// alpha, red, green, blue from the high byte down. Example: colour 0x0000FF with alpha 128 gives
// red 0xFF, green and blue 0, and so 0x80FF0000. Without a supplied alpha the colour is opaque.
std::uint32_t ColourToArgb(std::int32_t colour, std::int32_t alpha, bool alphaSupplied) {
    if (!alphaSupplied) alpha = 255;
    const auto bits = static_cast<std::uint32_t>(colour);
    const std::uint32_t red = bits & 0xFF;
    const std::uint32_t green = (bits >> 8) & 0xFF;
    const std::uint32_t blue = (bits >> 16) & 0xFF;
    const std::uint32_t opacity = static_cast<std::uint32_t>(alpha) & 0xFF;
    return (opacity << 24) | (red << 16) | (green << 8) | blue;
}

GpBrush* CreateColourBrush(std::int32_t colour, std::int32_t alpha) {
    GpBrush* brush = nullptr;
    if (GdipCreateSolidFill(ColourToArgb(colour, alpha, true), &brush) != Ok) return nullptr;
    return brush;
}

GpFont* CreateFontFromFace(const Utf8Text& faceName, float emSize, std::int32_t style,
                           std::int32_t unit) {
    FontFamilyHolder holder;
    holder.CreateFromName(faceName);
    GpFont* font = nullptr;
    if (GdipCreateFont(holder.FamilyHandle(), emSize, style, unit, &font) != Ok) return nullptr;
    // The font stays usable after the holder deletes its family.
    return font;
}

ByteBuffer RenderTextWatermark(const ByteBuffer& source, const Utf8Text& faceName,
                               std::int32_t emSize, std::int32_t colour, std::int32_t style,
                               std::int32_t alpha, std::int32_t hint, const Utf8Text& text,
                               std::int32_t x, std::int32_t y) {
    OwnedImage sourceImage(DecodeImageBytes(source));
    const std::int32_t W = ImageWidthOf(sourceImage.get());
    const std::int32_t H = ImageHeightOf(sourceImage.get());

    GpBitmap* made = nullptr;
    bool failed =
        RenderStepFailed(GdipCreateBitmapFromScan0(W, H, 0, PixelFormat32bppARGB, nullptr, &made));
    const OwnedImage canvas(made);
    const OwnedGraphics graphics = GraphicsOf(canvas.get());
    const OwnedFont font(
        CreateFontFromFace(faceName, static_cast<float>(emSize), style, UnitPixel));
    const OwnedBrush brush(CreateColourBrush(colour, alpha));
    // -1 leaves the graphics' own rendering hint in place.
    if (hint != -1) GdipSetTextRenderingHint(graphics.get(), hint);
    // Zero width and height give only a start point, with no box to wrap or clip the text in.
    const RectF layout{static_cast<float>(x), static_cast<float>(y), 0.0f, 0.0f};

    const auto w = static_cast<float>(W), h = static_cast<float>(H);
    failed |=
        RenderStepFailed(GdipDrawImageRectRect(graphics.get(), sourceImage.get(), 0, 0, w, h, 0, 0,
                                               w, h, UnitPixel, nullptr, nullptr, nullptr));
    // The source is released as soon as it is on the canvas, before the text is drawn.
    sourceImage.reset();

    failed |= RenderStepFailed(
        GdipDrawString(graphics.get(), text, font.get(), &layout, nullptr, brush.get()));

    // Every step still ran after an earlier failure; a failure in any of them gives an empty
    // buffer instead of PNG bytes.
    ByteBuffer result = failed ? ByteBuffer() : EncodePngBytes(canvas.get());
    return result;
}

}  // namespace zx
