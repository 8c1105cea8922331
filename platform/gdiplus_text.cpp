// The layer's text: font families by name or from a file, fonts, brushes, and text drawn on a
// canvas or into a bitmap of its own. The images are gdiplus.cpp's.

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "platform/font_matching.h"
#include "platform/gdiplus.h"
#include "platform/gdiplus_objects.h"
#include "platform/picture_decoding.h"
#include "platform/pixel_ops.h"
#include "platform/text_effects.h"

namespace zx {

using namespace internal;

namespace {

// The drawing calls' text: `length` UTF-16 units, or up to its NUL when length is -1.
QString StringOf(const char16_t* text, std::int32_t length) {
    std::size_t units = 0;
    if (length == -1) {
        while (text[units] != 0) ++units;
    } else {
        units = static_cast<std::size_t>(length);
    }
    return QString::fromUtf16(text, static_cast<qsizetype>(units));
}

// The program's UTF-8 text as the drawing calls take it: up to its first NUL, as a C string
// would end there.
QString StringOfUtf8(std::string_view text) {
    QString string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (const qsizetype nul = string.indexOf(QChar(u'\0')); nul >= 0) string.truncate(nul);
    return string;
}

bool HaveGuiApplication() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// The one family is set both ways so Qt does not swap in another for the named one. Style bits map
// one each: style 3 (1 + 2) gives bold italic, and 15 sets all four.
QFont QtFontOf(const GpFont& font, bool antialias) {
    QFont qfont(font.family);
    qfont.setFamilies({font.family});
    // At 72 dots per inch a point is a pixel, so fractional em sizes are kept exactly.
    qfont.setPointSizeF(font.emSize);
    qfont.setBold((font.style & FontStyleBold) != 0);
    qfont.setItalic((font.style & FontStyleItalic) != 0);
    qfont.setUnderline((font.style & FontStyleUnderline) != 0);
    qfont.setStrikeOut((font.style & FontStyleStrikeout) != 0);
    // Only hints 1 and 2 reach NoAntialias, through Antialiased below.
    qfont.setStyleStrategy(antialias ? QFont::PreferAntialias : QFont::NoAntialias);
    return qfont;
}

// Hints 0, 3, 4 and 5 all antialias, because only the two single-bit hints are excluded.
bool Antialiased(std::int32_t hint) {
    return hint != TextRenderingHintSingleBitPerPixelGridFit &&
           hint != TextRenderingHintSingleBitPerPixel;
}

// Guards the static registration map in GdipCreateFontFamilyFromFile, since the layer may be
// called from several threads at once.
std::mutex fontFileMutex;

}  // namespace

// The session check comes first, so outside a session even a null graphics answers
// GdiplusNotInitialized. Hints outside 0 to 5 leave the stored hint unchanged.
GpStatus GdipSetTextRenderingHint(GpGraphics* graphics, std::int32_t hint) {
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (graphics == nullptr || hint < 0 || hint > 5) return InvalidParameter;
    graphics->textRenderingHint = hint;
    return Ok;
}

// Needs no session or GUI check. The name goes UTF-8 to QString and back, and the same
// ResolveFamily lookup is used by GdipCreateFontFamilyFromName.
Utf8Text ResolvedFontFamily(const Utf8Text& name) {
    return ResolveFamily(QString::fromStdString(name)).toStdString();
}

GpStatus GdipCreateFontFamilyFromName(const char16_t* name, void* fontCollection,
                                      GpFontFamily** family) {
    // The output is cleared before the session check, so even a call outside a session leaves 0 in
    // *family.
    if (!PresetOutput(family)) return InvalidParameter;
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (name == nullptr || fontCollection != nullptr) return InvalidParameter;
    if (!HaveGuiApplication()) return GenericError;
    // Without a length, fromUtf16 reads up to the NUL the header requires. An empty result means
    // neither the name nor any substitute is installed.
    const QString resolved = ResolveFamily(QString::fromUtf16(name));
    if (resolved.isEmpty()) return FontFamilyNotFound;
    auto* result = new (std::nothrow) GpFontFamily;
    if (result == nullptr) return OutOfMemory;
    result->name = resolved;
    *family = result;
    return Ok;
}

GpStatus GdipGetFamilyName(const GpFontFamily* family, char16_t name[32], std::uint16_t language) {
    (void)language;
    if (family == nullptr || name == nullptr) return InvalidParameter;
    // Names longer than 31 units are cut. For example, a 40-unit name copies units 0 to 30 and
    // puts the NUL at index 31.
    const qsizetype n = std::min<qsizetype>(family->name.size(), 31);
    std::memcpy(name, family->name.utf16(), static_cast<std::size_t>(n) * sizeof(char16_t));
    name[n] = 0;
    return Ok;
}

GpStatus GdipCreateFont(const GpFontFamily* family, float emSize, std::int32_t style,
                        std::int32_t unit, GpFont** font) {
    if (!PresetOutput(font)) return InvalidParameter;
    if (!SessionOpen()) return GdiplusNotInitialized;
    // Sizes must be finite and in (0, 1e5]. NaN, 0 or a negative size give InvalidParameter.
    if (family == nullptr || !Finite(emSize) || emSize <= 0 || emSize > 1e5f)
        return InvalidParameter;
    // 15 is the sum of all four style flags, so any combination passes. Only pixel units are
    // accepted.
    if (style < 0 || style > 15 || unit != UnitPixel) return InvalidParameter;
    auto* result = new (std::nothrow) GpFont;
    if (result == nullptr) return OutOfMemory;
    // The font keeps its own copy of the family name, so the family may be deleted as soon as this
    // returns.
    result->family = family->name;
    result->emSize = emSize;
    result->style = style;
    *font = result;
    return Ok;
}

GpStatus GdipCreateSolidFill(std::uint32_t argb, GpBrush** brush) {
    if (!PresetOutput(brush)) return InvalidParameter;
    if (!SessionOpen()) return GdiplusNotInitialized;
    // Any colour is accepted. A brush with alpha 0 later makes DrawCheckedString return Ok without
    // touching the canvas.
    auto* result = new (std::nothrow) GpBrush;
    if (result == nullptr) return OutOfMemory;
    result->argb = argb;
    *brush = result;
    return Ok;
}

namespace {

// GdipDrawString's checks, for either form of its text.
GpStatus CheckDrawString(const GpGraphics* graphics, const GpFont* font, const RectF* layoutRect,
                         const void* stringFormat, const GpBrush* brush) {
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (graphics == nullptr || font == nullptr || layoutRect == nullptr || brush == nullptr)
        return InvalidParameter;
    if (stringFormat != nullptr) return NotImplemented;
    const RectF& box = *layoutRect;
    for (float v : {box.X, box.Y, box.Width, box.Height})
        if (!Finite(v) || std::fabs(v) > 1e9f) return InvalidParameter;
    if (!HaveGuiApplication()) return GenericError;
    return Ok;
}

GpStatus DrawCheckedString(GpGraphics* graphics, const QString& string, const GpFont* font,
                           const RectF& box, const GpBrush* brush) {
    GpImage& canvas = *graphics->target;
    // Returning before MaterialisePixels keeps a blank canvas blank, and allocates nothing, when
    // there is nothing to draw.
    if (string.isEmpty() || (brush->argb >> 24) == 0) return Ok;

    const bool antialias = Antialiased(graphics->textRenderingHint);
    const QFont qfont = QtFontOf(*font, antialias);

    // A box of zero width neither wraps nor clips sideways; of zero height, not downwards.
    const bool wrap = box.Width > 0;
    int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs;
    if (wrap) flags |= Qt::TextWordWrap;
    // A wrapping box cuts at its left edge anyway; otherwise the text moves right instead.
    const double shift = wrap ? 0.0 : LeadingInkShift(qfont, string, antialias);
    // With TextDontClip, a zero-size layout rectangle lays the text out from its corner without
    // limits.
    const QRectF layout(box.X + shift, box.Y, wrap ? box.Width : 0.0,
                        box.Height > 0 ? box.Height : 0.0);

    // The text's coverage is drawn into a mask over the part of the canvas it can reach, then
    // blended in the brush's colour; pixels it does not cover stay exactly as they were.
    QImage probe(1, 1, QImage::Format_Alpha8);
    // The 1x1 probe exists only to give a painter for measuring, set up like the mask so both
    // measure the text alike.
    SetPixelResolution(probe);
    QRectF extent;
    {
        QPainter painter(&probe);
        painter.setFont(qfont);
        extent = painter.boundingRect(layout, flags | Qt::TextDontClip, string);
    }
    // The padding catches ink outside the measured box, such as overhangs and accents. For
    // example, emSize 12.5 pads 13 + 2 = 15 pixels on every side.
    const double pad = std::ceil(font->emSize) + 2.0;
    QRectF reach = extent.adjusted(-pad, -pad, pad, pad);
    // The box's own edges replace the padded extent, so ink never lands outside a wrapping or
    // height-limited box.
    if (wrap) {
        reach.setLeft(box.X);
        reach.setRight(box.X + box.Width);
    }
    if (box.Height > 0) {
        reach.setTop(box.Y);
        reach.setBottom(box.Y + box.Height);
    }
    // Rounded outward to whole pixels, then cut to the canvas. Text wholly off the canvas returns
    // Ok with the canvas untouched.
    const QRect area = reach.toAlignedRect() & QRect(0, 0, canvas.width, canvas.height);
    if (area.isEmpty()) return Ok;

    QImage mask(area.size(), QImage::Format_Alpha8);
    // Failing here, before MaterialisePixels, leaves the canvas exactly as it was.
    if (mask.isNull()) return OutOfMemory;
    mask.fill(0u);
    SetPixelResolution(mask);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::TextAntialiasing, antialias);
        painter.setRenderHint(QPainter::Antialiasing, antialias);
        // Shifting by the area's corner lets layout and clip stay in canvas coordinates while
        // drawing into the smaller mask.
        painter.translate(-area.left(), -area.top());
        if (wrap || box.Height > 0) painter.setClipRect(reach);
        painter.setFont(qfont);
        // Only the alpha channel lands in an Alpha8 mask, so an opaque pen makes each mask byte
        // the glyph coverage from 0 to 255.
        painter.setPen(QColor(0, 0, 0, 255));
        painter.drawText(layout, flags | Qt::TextDontClip, string);
    }

    // Pixels are read as 32-bit words, which fits the RGB32 and ARGB32 formats a GpImage holds.
    if (!MaterialisePixels(canvas)) return OutOfMemory;
    const std::uint32_t colour = brush->argb & 0x00FFFFFFu;
    const std::uint32_t alpha = brush->argb >> 24;
    for (int row = 0; row < area.height(); ++row) {
        const std::uint8_t* coverage = mask.constScanLine(row);
        auto* d = reinterpret_cast<std::uint32_t*>(canvas.pixels.scanLine(area.top() + row)) +
                  area.left();
        for (int i = 0; i < area.width(); ++i) {
            if (coverage[i] == 0) continue;
            // The brush alpha is scaled by coverage with rounding. For example, alpha 128 with
            // coverage 128 gives (16384 + 127) / 255 = 64.
            const std::uint32_t a = (alpha * coverage[i] + 127) / 255;
            d[i] = BlendOver((a << 24) | colour, d[i]);
        }
    }
    // Cleared only after ink has landed, so later reads go to the pixels instead of treating the
    // canvas as all transparent.
    canvas.blank = false;
    return Ok;
}

}  // namespace

GpStatus GdipDrawString(GpGraphics* graphics, const char16_t* text, std::int32_t length,
                        const GpFont* font, const RectF* layoutRect, const void* stringFormat,
                        const GpBrush* brush) {
    // Text checks run only inside a session, so a closed session still reports
    // GdiplusNotInitialized from CheckDrawString. StringOf is reached only with non-null text and
    // length of -1 or more.
    if (SessionOpen() && (text == nullptr || length < -1)) return InvalidParameter;
    const GpStatus status = CheckDrawString(graphics, font, layoutRect, stringFormat, brush);
    if (status != Ok) return status;
    return DrawCheckedString(graphics, StringOf(text, length), font, *layoutRect, brush);
}

GpStatus GdipDrawString(GpGraphics* graphics, std::string_view utf8Text, const GpFont* font,
                        const RectF* layoutRect, const void* stringFormat, const GpBrush* brush) {
    // A string_view cannot be rejected as null, so only the shared checks apply here.
    const GpStatus status = CheckDrawString(graphics, font, layoutRect, stringFormat, brush);
    if (status != Ok) return status;
    return DrawCheckedString(graphics, StringOfUtf8(utf8Text), font, *layoutRect, brush);
}

GpStatus GdipCreateFontFamilyFromFile(const char* utf8Path, GpFontFamily** family) {
    if (!PresetOutput(family)) return InvalidParameter;
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (utf8Path == nullptr || *utf8Path == 0) return InvalidParameter;
    if (!HaveGuiApplication()) return GenericError;
    QFile file(QString::fromUtf8(utf8Path));
    if (!file.open(QIODevice::ReadOnly)) return FileNotFound;
    // A font file is a few megabytes; anything far larger is not one.
    if (file.size() > (std::int64_t{256} << 20)) return FontFamilyNotFound;
    QString name;
    {
        // Registered once per path: every picture of a run asks again.
        std::lock_guard lock(fontFileMutex);
        // Keyed by absolute path, and an empty name is cached too. A file with no usable font is
        // therefore not registered again but keeps answering FontFamilyNotFound.
        static std::map<QString, QString> registered;
        const QString key = QFileInfo(file).absoluteFilePath();
        const auto known = registered.find(key);
        if (known != registered.end()) {
            name = known->second;
        } else {
            // A negative id means Qt rejected the data. For a collection, only its first family is
            // used.
            const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
            const QStringList families =
                id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
            name = families.isEmpty() ? QString() : families.front();
            registered.emplace(key, name);
        }
    }
    if (name.isEmpty()) return FontFamilyNotFound;
    auto* result = new (std::nothrow) GpFontFamily;
    if (result == nullptr) return OutOfMemory;
    result->name = name;
    *family = result;
    return Ok;
}

namespace {

// GdipCreateTextBitmap's checks, for either form of its text.
GpStatus CheckTextBitmap(const GpFont* font, const TextLayerLook* look, GpBitmap** bitmap,
                         std::int32_t* originX, std::int32_t* originY) {
    // The UTF-8 form relies on this preset, while the UTF-16 form has already done it. The origins
    // are zeroed only once the session and every pointer pass.
    if (!PresetOutput(bitmap)) return InvalidParameter;
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (font == nullptr || look == nullptr || originX == nullptr || originY == nullptr)
        return InvalidParameter;
    *originX = 0;
    *originY = 0;
    // Outline width and shadow offset must be finite and within [0, 1e4].
    for (float v : {look->outlineWidth, look->shadowOffset})
        if (!Finite(v) || v < 0 || v > 1e4f) return InvalidParameter;
    if (look->lineAlignment < StringAlignmentNear || look->lineAlignment > StringAlignmentFar)
        return InvalidParameter;
    if (!HaveGuiApplication()) return GenericError;
    return Ok;
}

GpStatus CheckedTextBitmap(const QString& string, const GpFont* font,
                           std::int32_t textRenderingHint, const TextLayerLook* look,
                           GpBitmap** bitmap, std::int32_t* originX, std::int32_t* originY) {
    // Empty text gives Ok with no bitmap and origins left at 0.
    if (string.isEmpty()) return Ok;

    const bool antialias = Antialiased(textRenderingHint);
    const QFont qfont = QtFontOf(*font, antialias);
    // The text's corner sits where GdipDrawString would put its ink.
    const QPointF origin(LeadingInkShift(qfont, string, antialias), 0.0);
    const int horizontal = look->lineAlignment == StringAlignmentCenter ? Qt::AlignHCenter
                           : look->lineAlignment == StringAlignmentFar  ? Qt::AlignRight
                                                                        : Qt::AlignLeft;
    QImage probe(1, 1, QImage::Format_Alpha8);
    SetPixelResolution(probe);
    QRectF extent;
    {
        QPainter painter(&probe);
        painter.setFont(qfont);
        // A zero-size rectangle at the origin lets the alignment place the lines against each
        // other around the origin, without any wrapping.
        extent = painter.boundingRect(
            QRectF(origin, QSizeF(0, 0)),
            horizontal | Qt::AlignTop | Qt::TextExpandTabs | Qt::TextDontClip, string);
    }
    // An outline needs both alpha and width. A shadow needs only alpha, so with offset 0 it still
    // lies under the text.
    const bool outline = (look->outlineArgb >> 24) != 0 && look->outlineWidth > 0;
    const bool shadow = (look->shadowArgb >> 24) != 0;
    const double stroke = outline ? look->outlineWidth : 0.0;
    // lround rounds halves away from zero, so an offset of 2.5 gives 3 pixels.
    const int offset = shadow ? static_cast<int>(std::lround(look->shadowOffset)) : 0;
    // For example, emSize 20 with a 1.5-pixel outline pads 20 + 2 + 2 = 24 pixels.
    const double pad = std::ceil(font->emSize) + 2.0 + std::ceil(stroke);
    const QRect area = extent.adjusted(-pad, -pad, pad, pad).toAlignedRect();
    // Only the right and bottom edges grow, by the shadow offset, because the shadow moves only
    // right and down.
    const QRect whole = area.adjusted(0, 0, offset, offset);
    // The size is checked before any buffer is allocated.
    if (TooManyPixels(whole.width(), whole.height())) return ValueOverflow;

    const QImage fill = TextCoverage(qfont, string, antialias, origin, area, horizontal);
    // The outline and shadow both use the grown coverage, so the shadow copies text and outline
    // together. With no outline, around is simply fill.
    const QImage around = outline && !fill.isNull() ? Grown(fill, stroke) : fill;
    QImage layer(whole.size(), QImage::Format_ARGB32);
    if (fill.isNull() || around.isNull() || layer.isNull()) return OutOfMemory;
    layer.fill(0u);
    // Blend order is shadow, then outline, then fill, so each later layer lies on top of the
    // earlier ones.
    if (shadow) BlendCoverage(layer, around, look->shadowArgb, offset, offset);
    if (outline) BlendCoverage(layer, around, look->outlineArgb, 0, 0);
    BlendCoverage(layer, fill, look->fillArgb, 0, 0);

    // Cutting to the inked pixels may drop padding on every side. A look whose colours are all
    // transparent leaves nothing, and returns Ok with no bitmap.
    const QRect inked = InkedArea(layer);
    if (inked.isEmpty()) return Ok;
    auto* result = new (std::nothrow) GpImage;
    if (result == nullptr) return OutOfMemory;
    result->pixels = layer.copy(inked);
    if (result->pixels.isNull()) {
        delete result;
        return OutOfMemory;
    }
    result->width = inked.width();
    result->height = inked.height();
    *originX = -(whole.left() + inked.left());
    *originY = -(whole.top() + inked.top());
    *bitmap = result;
    return Ok;
}

}  // namespace

GpStatus GdipCreateTextBitmap(const char16_t* text, std::int32_t length, const GpFont* font,
                              std::int32_t textRenderingHint, const TextLayerLook* look,
                              GpBitmap** bitmap, std::int32_t* originX, std::int32_t* originY) {
    if (!PresetOutput(bitmap)) return InvalidParameter;
    // The text is checked before CheckTextBitmap, only inside a session, as in GdipDrawString.
    if (SessionOpen() && (text == nullptr || length < -1)) return InvalidParameter;
    const GpStatus status = CheckTextBitmap(font, look, bitmap, originX, originY);
    if (status != Ok) return status;
    return CheckedTextBitmap(StringOf(text, length), font, textRenderingHint, look, bitmap, originX,
                             originY);
}

GpStatus GdipCreateTextBitmap(std::string_view utf8Text, const GpFont* font,
                              std::int32_t textRenderingHint, const TextLayerLook* look,
                              GpBitmap** bitmap, std::int32_t* originX, std::int32_t* originY) {
    const GpStatus status = CheckTextBitmap(font, look, bitmap, originX, originY);
    if (status != Ok) return status;
    return CheckedTextBitmap(StringOfUtf8(utf8Text), font, textRenderingHint, look, bitmap, originX,
                             originY);
}

// No session is needed, so handles can still be released after GdiplusShutdown.
GpStatus GdipDeleteFont(GpFont* font) {
    if (font == nullptr) return InvalidParameter;
    delete font;
    return Ok;
}

GpStatus GdipDeleteBrush(GpBrush* brush) {
    if (brush == nullptr) return InvalidParameter;
    delete brush;
    return Ok;
}

GpStatus GdipDeleteFontFamily(GpFontFamily* family) {
    if (family == nullptr) return InvalidParameter;
    delete family;
    return Ok;
}

}  // namespace zx
