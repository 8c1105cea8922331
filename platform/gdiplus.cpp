#include "platform/gdiplus.h"

#include <QByteArray>
#include <QColorSpace>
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
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/font_matching.h"
#include "platform/picture_decoding.h"
#include "platform/pixel_ops.h"
#include "platform/png_writer.h"
#include "platform/text_effects.h"

// Handles are these structs; the header only declares them.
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

namespace zx {
namespace {

// ---- Session --------------------------------------------------------------------------------

std::mutex sessionMutex;
std::set<std::uintptr_t> openTokens;
std::uintptr_t lastToken = 0;

bool SessionOpen() {
    std::lock_guard lock(sessionMutex);
    return !openTokens.empty();
}

template <typename T>
bool PresetOutput(T** out) {
    if (out == nullptr) return false;
    *out = nullptr;
    return true;
}

bool Finite(float v) {
    return std::isfinite(v);
}

// ---- Pixels ---------------------------------------------------------------------------------

// Makes sure the image's pixels exist and are its own, ready to be written.
bool MaterialisePixels(GpImage& image) {
    if (image.pixels.isNull()) {
        QImage canvas(image.width, image.height, QImage::Format_ARGB32);
        if (canvas.isNull()) return false;
        canvas.fill(0u);
        image.pixels = std::move(canvas);
    }
    // Detaches from a picture it shares pixels with, before anything is drawn.
    return image.pixels.bits() != nullptr;
}

// Draws `src` with its top-left corner at (x, y) on the canvas, cut at the canvas's edges.
void DrawOnCanvas(GpImage& canvas, const QImage& src, int x, int y) {
    const QRect area =
        QRect(x, y, src.width(), src.height()) & QRect(0, 0, canvas.width, canvas.height);
    if (area.isEmpty()) return;
    if (!MaterialisePixels(canvas)) return;
    CompositeOnto(canvas.pixels, src, x, y);
    canvas.blank = false;
}

// ---- Fonts ----------------------------------------------------------------------------------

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

bool HaveGuiApplication() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// A family of exactly this name as the database lists it (some carry a " [foundry]" suffix),
// ignoring case; empty when none is installed.
QString InstalledFamily(const QString& name) {
    const QStringList families = QFontDatabase::families();
    for (const QString& family : families) {
        if (family.compare(name, Qt::CaseInsensitive) == 0) return family;
    }
    for (const QString& family : families) {
        const qsizetype bracket = family.indexOf(QLatin1String(" ["));
        if (bracket > 0 && family.left(bracket).compare(name, Qt::CaseInsensitive) == 0)
            return family;
    }
    return {};
}

// Faces that documents name but this system does not ship, and what stands in for them.
struct Substitution {
    const char16_t* name;
    const char* substitutes[2];
};
constexpr Substitution kSubstitutions[] = {
    {u"宋体", {"Noto Serif CJK SC", "AR PL UMing CN"}},
    {u"SimSun", {"Noto Serif CJK SC", "AR PL UMing CN"}},
};

QString ResolveFamily(const QString& name) {
    if (name.isEmpty()) return {};
    QString found = InstalledFamily(name);
    if (!found.isEmpty()) return found;
    for (const Substitution& s : kSubstitutions) {
        if (name.compare(QString::fromUtf16(s.name), Qt::CaseInsensitive) != 0) continue;
        for (const char* substitute : s.substitutes) {
            found = InstalledFamily(QString::fromUtf8(substitute));
            if (!found.isEmpty()) return found;
        }
        return {};  // the table's rule is the whole rule for its names
    }
    // Other names as desktop programs match them: aliases, generic and Chinese names.
    const QString matched = MatchFontFamily(name);
    return matched.isEmpty() ? QString() : InstalledFamily(matched);
}

QFont QtFontOf(const GpFont& font, bool antialias) {
    QFont qfont(font.family);
    qfont.setFamilies({font.family});
    // At 72 dots per inch a point is a pixel, so fractional em sizes are kept exactly.
    qfont.setPointSizeF(font.emSize);
    qfont.setBold((font.style & FontStyleBold) != 0);
    qfont.setItalic((font.style & FontStyleItalic) != 0);
    qfont.setUnderline((font.style & FontStyleUnderline) != 0);
    qfont.setStrikeOut((font.style & FontStyleStrikeout) != 0);
    qfont.setStyleStrategy(antialias ? QFont::PreferAntialias : QFont::NoAntialias);
    return qfont;
}

bool Antialiased(std::int32_t hint) {
    return hint != TextRenderingHintSingleBitPerPixelGridFit &&
           hint != TextRenderingHintSingleBitPerPixel;
}

}  // namespace

Utf8Text ResolvedFontFamily(const Utf8Text& name) {
    return ResolveFamily(QString::fromStdString(name)).toStdString();
}

// ---- Session --------------------------------------------------------------------------------

GpStatus GdiplusStartup(std::uintptr_t* token, const GdiplusStartupInput* input, void* output) {
    if (token == nullptr) return InvalidParameter;
    *token = 0;
    if (input == nullptr || output != nullptr) return InvalidParameter;
    if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
    std::lock_guard lock(sessionMutex);
    *token = ++lastToken;
    openTokens.insert(*token);
    return Ok;
}

void GdiplusShutdown(std::uintptr_t token) {
    std::lock_guard lock(sessionMutex);
    openTokens.erase(token);
}

bool GdiplusSessionOpen() {
    return SessionOpen();
}

// ---- Images ---------------------------------------------------------------------------------

GpStatus GdipCreateBitmapFromStream(const StreamRef& stream, GpBitmap** bitmap) {
    if (!PresetOutput(bitmap)) return InvalidParameter;
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (!stream) return InvalidParameter;
    return GdipCreateBitmapFromMemory(stream->Bytes().data(), stream->Bytes().size(), bitmap);
}

GpStatus GdipCreateBitmapFromMemory(const std::uint8_t* data, std::size_t size, GpBitmap** bitmap) {
    if (!PresetOutput(bitmap)) return InvalidParameter;
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (data == nullptr && size != 0) return InvalidParameter;
    if (size == 0) return UnknownImageFormat;

    DecodedPicture picture;
    const GpStatus status = DecodePicture(ByteView(data, size), picture);
    if (status != Ok) return status;
    auto* result = new (std::nothrow) GpImage;
    if (result == nullptr) return OutOfMemory;
    result->width = picture.pixels.width();
    result->height = picture.pixels.height();
    result->pixels = std::move(picture.pixels);
    result->iccProfile = std::move(picture.iccProfile);
    *bitmap = result;
    return Ok;
}

GpStatus GdipGetImageWidth(GpImage* image, std::uint32_t* width) {
    if (width == nullptr || image == nullptr) return InvalidParameter;
    *width = static_cast<std::uint32_t>(image->width);
    return Ok;
}

GpStatus GdipGetImageHeight(GpImage* image, std::uint32_t* height) {
    if (height == nullptr || image == nullptr) return InvalidParameter;
    *height = static_cast<std::uint32_t>(image->height);
    return Ok;
}

GpStatus GdipCreateBitmapFromScan0(std::int32_t width, std::int32_t height, std::int32_t stride,
                                   std::int32_t format, std::uint8_t* scan0, GpBitmap** bitmap) {
    if (!PresetOutput(bitmap)) return InvalidParameter;
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (width <= 0 || height <= 0) return InvalidParameter;
    if (stride != 0 || scan0 != nullptr || format != PixelFormat32bppARGB) return InvalidParameter;
    if (TooManyPixels(width, height)) return ValueOverflow;
    auto* result = new (std::nothrow) GpImage;
    if (result == nullptr) return OutOfMemory;
    result->width = width;
    result->height = height;
    result->blank = true;
    *bitmap = result;
    return Ok;
}

GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
    if (!PresetOutput(graphics)) return InvalidParameter;
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (image == nullptr) return InvalidParameter;
    auto* result = new (std::nothrow) GpGraphics;
    if (result == nullptr) return OutOfMemory;
    result->target = image;
    *graphics = result;
    return Ok;
}

GpStatus GdipSetTextRenderingHint(GpGraphics* graphics, std::int32_t hint) {
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (graphics == nullptr || hint < 0 || hint > 5) return InvalidParameter;
    graphics->textRenderingHint = hint;
    return Ok;
}

GpStatus GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, float dstx, float dsty,
                               float dstwidth, float dstheight, float srcx, float srcy,
                               float srcwidth, float srcheight, std::int32_t srcUnit,
                               const void* imageAttributes, void* callback, void* callbackData) {
    (void)callbackData;
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (graphics == nullptr || image == nullptr) return InvalidParameter;
    if (srcUnit != UnitPixel) return InvalidParameter;
    if (imageAttributes != nullptr || callback != nullptr) return NotImplemented;
    for (float v : {dstx, dsty, dstwidth, dstheight, srcx, srcy, srcwidth, srcheight})
        if (!Finite(v) || std::fabs(v) > 1e9f) return InvalidParameter;

    GpImage& canvas = *graphics->target;
    // Whole pixels: the renderers only pass integers.
    const long dx = std::lround(dstx), dy = std::lround(dsty);
    const long dw = std::lround(dstx + dstwidth) - dx, dh = std::lround(dsty + dstheight) - dy;
    const QRect source =
        QRect(static_cast<int>(std::lround(srcx)), static_cast<int>(std::lround(srcy)),
              static_cast<int>(std::lround(srcwidth)), static_cast<int>(std::lround(srcheight))) &
        QRect(0, 0, image->width, image->height);
    if (dw <= 0 || dh <= 0 || source.isEmpty()) return Ok;  // nothing to draw
    if (dx >= canvas.width || dy >= canvas.height || dx + dw <= 0 || dy + dh <= 0) return Ok;
    if (TooManyPixels(dw, dh)) return ValueOverflow;

    const bool wholeSource = source == QRect(0, 0, image->width, image->height);
    const bool fillsCanvas = dx == 0 && dy == 0 && dw == canvas.width && dh == canvas.height;
    if (fillsCanvas && canvas.blank) {
        // The picture becomes the canvas's picture, profile included.
        canvas.iccProfile = image->iccProfile;
        if (wholeSource && image->width == canvas.width && image->height == canvas.height &&
            image != &canvas) {
            // Over a transparent canvas source-over gives the source itself: share its
            // pixels instead of copying them (a blank source stays blank).
            canvas.pixels = image->pixels;
            canvas.blank = image->blank;
            return Ok;
        }
    }

    if (image->pixels.isNull()) return Ok;  // a blank source draws nothing
    QImage piece = wholeSource ? image->pixels : image->pixels.copy(source);
    if (piece.isNull()) return OutOfMemory;
    if (piece.width() != dw || piece.height() != dh) {
        // Qt's smooth scaling averages areas when it shrinks; it hands back premultiplied
        // pixels, which go back to straight alpha for the blend.
        piece = piece.scaled(static_cast<int>(dw), static_cast<int>(dh), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
        if (piece.isNull()) return OutOfMemory;
        piece = ToWorkingFormat(std::move(piece));
        if (piece.isNull()) return OutOfMemory;
    }
    if (!MaterialisePixels(canvas)) return OutOfMemory;
    DrawOnCanvas(canvas, piece, static_cast<int>(dx), static_cast<int>(dy));
    return Ok;
}

GpStatus GdipImageRotateFlip(GpImage* image, std::int32_t rotateFlipType) {
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (image == nullptr || rotateFlipType < 0 || rotateFlipType > 7) return InvalidParameter;
    const int quarterTurns = rotateFlipType & 3;
    const bool mirror = (rotateFlipType & 4) != 0;
    if (quarterTurns == 0 && !mirror) return Ok;
    if (!image->pixels.isNull()) {
        QImage turned = TurnedImage(image->pixels, quarterTurns, mirror);
        if (turned.isNull()) return OutOfMemory;
        image->pixels = std::move(turned);
    }
    if (quarterTurns & 1) std::swap(image->width, image->height);
    return Ok;
}

// ---- Text -----------------------------------------------------------------------------------

GpStatus GdipCreateFontFamilyFromName(const char16_t* name, void* fontCollection,
                                      GpFontFamily** family) {
    if (!PresetOutput(family)) return InvalidParameter;
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (name == nullptr || fontCollection != nullptr) return InvalidParameter;
    if (!HaveGuiApplication()) return GenericError;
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
    const qsizetype n = std::min<qsizetype>(family->name.size(), 31);
    std::memcpy(name, family->name.utf16(), static_cast<std::size_t>(n) * sizeof(char16_t));
    name[n] = 0;
    return Ok;
}

GpStatus GdipCreateFont(const GpFontFamily* family, float emSize, std::int32_t style,
                        std::int32_t unit, GpFont** font) {
    if (!PresetOutput(font)) return InvalidParameter;
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (family == nullptr || !Finite(emSize) || emSize <= 0 || emSize > 1e5f)
        return InvalidParameter;
    if (style < 0 || style > 15 || unit != UnitPixel) return InvalidParameter;
    auto* result = new (std::nothrow) GpFont;
    if (result == nullptr) return OutOfMemory;
    result->family = family->name;
    result->emSize = emSize;
    result->style = style;
    *font = result;
    return Ok;
}

GpStatus GdipCreateSolidFill(std::uint32_t argb, GpBrush** brush) {
    if (!PresetOutput(brush)) return InvalidParameter;
    if (!SessionOpen()) return GdiplusNotInitialized;
    auto* result = new (std::nothrow) GpBrush;
    if (result == nullptr) return OutOfMemory;
    result->argb = argb;
    *brush = result;
    return Ok;
}

GpStatus GdipDrawString(GpGraphics* graphics, const char16_t* text, std::int32_t length,
                        const GpFont* font, const RectF* layoutRect, const void* stringFormat,
                        const GpBrush* brush) {
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (graphics == nullptr || text == nullptr || font == nullptr || layoutRect == nullptr ||
        brush == nullptr || length < -1)
        return InvalidParameter;
    if (stringFormat != nullptr) return NotImplemented;
    const RectF& box = *layoutRect;
    for (float v : {box.X, box.Y, box.Width, box.Height})
        if (!Finite(v) || std::fabs(v) > 1e9f) return InvalidParameter;
    if (!HaveGuiApplication()) return GenericError;

    const QString string = StringOf(text, length);
    GpImage& canvas = *graphics->target;
    if (string.isEmpty() || (brush->argb >> 24) == 0) return Ok;

    const bool antialias = Antialiased(graphics->textRenderingHint);
    const QFont qfont = QtFontOf(*font, antialias);

    // A box of zero width neither wraps nor clips sideways; of zero height, not downwards.
    const bool wrap = box.Width > 0;
    int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs;
    if (wrap) flags |= Qt::TextWordWrap;
    // A wrapping box cuts at its left edge anyway; otherwise the text moves right instead.
    const double shift = wrap ? 0.0 : LeadingInkShift(qfont, string, antialias);
    const QRectF layout(box.X + shift, box.Y, wrap ? box.Width : 0.0,
                        box.Height > 0 ? box.Height : 0.0);

    // The text's coverage is drawn into a mask over the part of the canvas it can reach, then
    // blended in the brush's colour; pixels it does not cover stay exactly as they were.
    QImage probe(1, 1, QImage::Format_Alpha8);
    SetPixelResolution(probe);
    QRectF extent;
    {
        QPainter painter(&probe);
        painter.setFont(qfont);
        extent = painter.boundingRect(layout, flags | Qt::TextDontClip, string);
    }
    const double pad = std::ceil(font->emSize) + 2.0;
    QRectF reach = extent.adjusted(-pad, -pad, pad, pad);
    if (wrap) {
        reach.setLeft(box.X);
        reach.setRight(box.X + box.Width);
    }
    if (box.Height > 0) {
        reach.setTop(box.Y);
        reach.setBottom(box.Y + box.Height);
    }
    const QRect area = reach.toAlignedRect() & QRect(0, 0, canvas.width, canvas.height);
    if (area.isEmpty()) return Ok;

    QImage mask(area.size(), QImage::Format_Alpha8);
    if (mask.isNull()) return OutOfMemory;
    mask.fill(0u);
    SetPixelResolution(mask);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::TextAntialiasing, antialias);
        painter.setRenderHint(QPainter::Antialiasing, antialias);
        painter.translate(-area.left(), -area.top());
        if (wrap || box.Height > 0) painter.setClipRect(reach);
        painter.setFont(qfont);
        painter.setPen(QColor(0, 0, 0, 255));
        painter.drawText(layout, flags | Qt::TextDontClip, string);
    }

    if (!MaterialisePixels(canvas)) return OutOfMemory;
    const std::uint32_t colour = brush->argb & 0x00FFFFFFu;
    const std::uint32_t alpha = brush->argb >> 24;
    for (int row = 0; row < area.height(); ++row) {
        const std::uint8_t* coverage = mask.constScanLine(row);
        auto* d = reinterpret_cast<std::uint32_t*>(canvas.pixels.scanLine(area.top() + row)) +
                  area.left();
        for (int i = 0; i < area.width(); ++i) {
            if (coverage[i] == 0) continue;
            const std::uint32_t a = (alpha * coverage[i] + 127) / 255;
            d[i] = BlendOver((a << 24) | colour, d[i]);
        }
    }
    canvas.blank = false;
    return Ok;
}

// ---- Looks of the command line ---------------------------------------------------------------

namespace {

std::mutex fontFileMutex;

}  // namespace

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
        static std::map<QString, QString> registered;
        const QString key = QFileInfo(file).absoluteFilePath();
        const auto known = registered.find(key);
        if (known != registered.end()) {
            name = known->second;
        } else {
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

GpStatus GdipCreateTextBitmap(const char16_t* text, std::int32_t length, const GpFont* font,
                              std::int32_t textRenderingHint, const TextLayerLook* look,
                              GpBitmap** bitmap, std::int32_t* originX, std::int32_t* originY) {
    if (!PresetOutput(bitmap)) return InvalidParameter;
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (text == nullptr || font == nullptr || look == nullptr || originX == nullptr ||
        originY == nullptr || length < -1)
        return InvalidParameter;
    *originX = 0;
    *originY = 0;
    for (float v : {look->outlineWidth, look->shadowOffset})
        if (!Finite(v) || v < 0 || v > 1e4f) return InvalidParameter;
    if (!HaveGuiApplication()) return GenericError;
    const QString string = StringOf(text, length);
    if (string.isEmpty()) return Ok;

    const bool antialias = Antialiased(textRenderingHint);
    const QFont qfont = QtFontOf(*font, antialias);
    // The text's corner sits where GdipDrawString would put its ink.
    const QPointF origin(LeadingInkShift(qfont, string, antialias), 0.0);
    QImage probe(1, 1, QImage::Format_Alpha8);
    SetPixelResolution(probe);
    QRectF extent;
    {
        QPainter painter(&probe);
        painter.setFont(qfont);
        extent = painter.boundingRect(
            QRectF(origin, QSizeF(0, 0)),
            Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs | Qt::TextDontClip, string);
    }
    const bool outline = (look->outlineArgb >> 24) != 0 && look->outlineWidth > 0;
    const bool shadow = (look->shadowArgb >> 24) != 0;
    const double stroke = outline ? look->outlineWidth : 0.0;
    const int offset = shadow ? static_cast<int>(std::lround(look->shadowOffset)) : 0;
    const double pad = std::ceil(font->emSize) + 2.0 + std::ceil(stroke);
    const QRect area = extent.adjusted(-pad, -pad, pad, pad).toAlignedRect();
    const QRect whole = area.adjusted(0, 0, offset, offset);
    if (TooManyPixels(whole.width(), whole.height())) return ValueOverflow;

    const QImage fill = TextCoverage(qfont, string, antialias, origin, area);
    const QImage around = outline && !fill.isNull() ? Grown(fill, stroke) : fill;
    QImage layer(whole.size(), QImage::Format_ARGB32);
    if (fill.isNull() || around.isNull() || layer.isNull()) return OutOfMemory;
    layer.fill(0u);
    if (shadow) BlendCoverage(layer, around, look->shadowArgb, offset, offset);
    if (outline) BlendCoverage(layer, around, look->outlineArgb, 0, 0);
    BlendCoverage(layer, fill, look->fillArgb, 0, 0);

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

GpStatus GdipScaleImageOpacity(GpImage* image, float opacity) {
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (image == nullptr || !Finite(opacity) || opacity < 0 || opacity > 1) return InvalidParameter;
    if (opacity == 1 || image->pixels.isNull()) return Ok;
    QImage pixels = image->pixels.convertToFormat(QImage::Format_ARGB32);
    if (pixels.isNull()) return OutOfMemory;
    for (int y = 0; y < pixels.height(); ++y) {
        auto* p = reinterpret_cast<std::uint32_t*>(pixels.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            const auto a = static_cast<std::uint32_t>(std::lround((p[x] >> 24) * opacity));
            p[x] = (p[x] & 0x00FFFFFFu) | (a << 24);
        }
    }
    image->pixels = std::move(pixels);
    return Ok;
}

GpStatus GdipCreateTurnedBitmap(GpImage* image, float degrees, GpBitmap** turned) {
    if (!PresetOutput(turned)) return InvalidParameter;
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (image == nullptr || !Finite(degrees)) return InvalidParameter;
    // Counter-clockwise as the eye sees it: rows run downwards, so Qt's angle is negated.
    QTransform turn;
    turn.rotate(-static_cast<double>(degrees));
    const QRect box = turn.mapRect(QRectF(0, 0, image->width, image->height)).toAlignedRect();
    if (box.isEmpty()) return InvalidParameter;
    if (TooManyPixels(box.width(), box.height())) return ValueOverflow;
    auto* result = new (std::nothrow) GpImage;
    if (result == nullptr) return OutOfMemory;
    result->width = box.width();
    result->height = box.height();
    result->iccProfile = image->iccProfile;
    if (image->pixels.isNull()) {
        result->blank = true;  // nothing to turn: transparent all over
    } else {
        QImage premultiplied = image->pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage out(box.size(), QImage::Format_ARGB32_Premultiplied);
        if (premultiplied.isNull() || out.isNull()) {
            delete result;
            return OutOfMemory;
        }
        out.fill(0u);
        {
            QPainter painter(&out);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.setRenderHint(QPainter::Antialiasing);
            // About the centre, so the turned picture fills its bounding box.
            painter.translate(box.width() / 2.0, box.height() / 2.0);
            painter.rotate(-static_cast<double>(degrees));
            painter.translate(-image->width / 2.0, -image->height / 2.0);
            painter.drawImage(QPointF(0, 0), premultiplied);
        }
        result->pixels = out.convertToFormat(QImage::Format_ARGB32);
        if (result->pixels.isNull()) {
            delete result;
            return OutOfMemory;
        }
    }
    *turned = result;
    return Ok;
}

// ---- Encoding -------------------------------------------------------------------------------

GpStatus GdipSaveImageToStream(GpImage* image, const StreamRef& stream, const Clsid* encoder,
                               const void* encoderParams) {
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (image == nullptr || !stream || encoder == nullptr) return InvalidParameter;
    if (encoderParams != nullptr) return NotImplemented;
    if (std::memcmp(encoder->Bytes, PngEncoderClsid.Bytes, sizeof encoder->Bytes) != 0)
        return UnknownImageFormat;

    PngPixels picture;
    picture.width = static_cast<std::uint32_t>(image->width);
    picture.height = static_cast<std::uint32_t>(image->height);
    if (!image->pixels.isNull()) {
        picture.pixels = image->pixels.constBits();
        picture.strideBytes = image->pixels.bytesPerLine();
        picture.opaque = image->pixels.format() == QImage::Format_RGB32;
    }
    ByteBuffer png;
    if (!WritePng(picture, reinterpret_cast<const std::uint8_t*>(image->iccProfile.constData()),
                  static_cast<std::size_t>(image->iccProfile.size()), png))
        return OutOfMemory;
    stream->Bytes() = std::move(png);
    return Ok;
}

GpStatus GdipGetImagePixelsForEncoder(GpImage* image, EncoderPixels* pixels) {
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (image == nullptr || pixels == nullptr) return InvalidParameter;
    *pixels = {};
    pixels->width = static_cast<std::uint32_t>(image->width);
    pixels->height = static_cast<std::uint32_t>(image->height);
    if (!image->pixels.isNull()) {
        pixels->pixels = image->pixels.constBits();
        pixels->strideBytes = image->pixels.bytesPerLine();
        pixels->opaque = image->pixels.format() == QImage::Format_RGB32;
    }
    pixels->iccProfile =
        ByteView(reinterpret_cast<const std::uint8_t*>(image->iccProfile.constData()),
                 static_cast<std::size_t>(image->iccProfile.size()));
    return Ok;
}

// ---- Release --------------------------------------------------------------------------------

GpStatus GdipDisposeImage(GpImage* image) {
    if (image == nullptr) return InvalidParameter;
    delete image;
    return Ok;
}

GpStatus GdipDeleteGraphics(GpGraphics* graphics) {
    if (graphics == nullptr) return InvalidParameter;
    delete graphics;
    return Ok;
}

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
