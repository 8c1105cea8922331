/*
 * A GDI+-style flat API over Qt images. A session, counted by startup tokens, gates most calls.
 * Bitmaps come from encoded bytes, from a bare size, or by resizing or turning another bitmap; a
 * graphics object draws images onto the bitmap it targets, and the pixels finally go to the PNG
 * writer or to any encoder reading EncoderPixels. A GpImage keeps its width and height apart from
 * its pixels because a blank image has null pixels, which stand for all-transparent; they are made
 * only when something is drawn. Callers own every object handed out and release it with
 * GdipDisposeImage or GdipDeleteGraphics.
 */
#include "platform/gdiplus.h"
#include "platform/gdiplus_objects.h"

#include <QByteArray>
#include <QColorSpace>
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

#include "platform/picture_decoding.h"
#include "platform/pixel_ops.h"
#include "platform/png_writer.h"
#include "platform/resample.h"

namespace zx {

// ---- Shared with the text room -------------------------------------------------------------

namespace internal {

namespace {

// Guards openTokens and lastToken, which startup, shutdown and every session check touch from any
// thread.
std::mutex sessionMutex;
// One entry per startup not yet shut down; the session counts as open while any remains, so nested
// startups each need their own shutdown.
std::set<std::uintptr_t> openTokens;
// Pre-incremented, so the first token is 1 and 0, written on a failed startup, is never a live
// token.
std::uintptr_t lastToken = 0;

}  // namespace

bool SessionOpen() {
    std::lock_guard lock(sessionMutex);
    return !openTokens.empty();
}

// Makes sure the image's pixels exist and are its own, ready to be written.
bool MaterialisePixels(GpImage& image) {
    // A blank image has no pixel buffer yet; it gets a transparent ARGB32 one of its size,
    // zero-filled because a new QImage's memory is not cleared.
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
    // The area test comes before MaterialisePixels so that a draw wholly off the canvas does not
    // allocate pixels for a blank canvas.
    const QRect area =
        QRect(x, y, src.width(), src.height()) & QRect(0, 0, canvas.width, canvas.height);
    if (area.isEmpty()) return;
    if (!MaterialisePixels(canvas)) return;
    CompositeOnto(canvas.pixels, src, x, y);
    // Once drawn on, the canvas no longer takes the pixel-sharing shortcut in
    // GdipDrawImageRectRect, which would replace what is already there.
    canvas.blank = false;
}

}  // namespace internal

using namespace internal;

// ---- Session --------------------------------------------------------------------------------

GpStatus GdiplusStartup(std::uintptr_t* token, const GdiplusStartupInput* input, void* output) {
    // The token is zeroed before the other checks so every failed startup leaves 0 behind.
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
    // Erasing a token that was never handed out, or was already shut down, changes nothing.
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
    // The stream's whole byte buffer is decoded; the checks above are repeated harmlessly by the
    // memory variant.
    return GdipCreateBitmapFromMemory(stream->Bytes().data(), stream->Bytes().size(), bitmap);
}

GpStatus GdipCreateBitmapFromMemory(const std::uint8_t* data, std::size_t size, GpBitmap** bitmap) {
    if (!PresetOutput(bitmap)) return InvalidParameter;
    if (!SessionOpen()) return GdiplusNotInitialized;
    // Null data is accepted only with size 0, and any empty input reports an unknown format rather
    // than a bad parameter.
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
    // At least one frame: a decoder reporting 0 for a still picture gives 1.
    result->frames = static_cast<std::uint32_t>(std::max(picture.frames, 1));
    *bitmap = result;
    return Ok;
}

GpStatus GdipImageGetFrameCount(GpImage* image, const void* dimensionId, std::uint32_t* count) {
    // Only the null dimension is accepted, so the count is always that of the picture's single
    // frame list.
    if (image == nullptr || count == nullptr || dimensionId != nullptr) return InvalidParameter;
    *count = image->frames;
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
    // Only the form without caller memory is served: stride 0, no scan0, 32bppARGB. No pixels are
    // allocated here; a 4000 x 3000 bitmap costs nothing until it is drawn on.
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
    // A raw pointer: deleting the graphics leaves the image alone, and the image must outlive the
    // graphics.
    result->target = image;
    *graphics = result;
    return Ok;
}

namespace {

// Qt's smooth scaling averages areas when it shrinks; it hands back premultiplied pixels,
// which go back to straight alpha for the blend.
QImage ScaledPiece(QImage piece, int width, int height) {
    piece = piece.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (piece.isNull()) return piece;
    return ToWorkingFormat(std::move(piece));
}

}  // namespace

namespace {

// A copy of `image` at width x height, its pixels resized by `resize` (the same pixels when the
// size is its own); a blank image stays blank. Both public resizes differ only in the filter.
template <class Resize>
GpStatus CreateResizedBitmap(GpImage* image, std::int32_t width, std::int32_t height,
                             GpBitmap** out, Resize resize) {
    if (!PresetOutput(out)) return InvalidParameter;
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (image == nullptr || width <= 0 || height <= 0) return InvalidParameter;
    if (TooManyPixels(width, height)) return ValueOverflow;
    auto* result = new (std::nothrow) GpImage;
    if (result == nullptr) return OutOfMemory;
    result->width = width;
    result->height = height;
    result->iccProfile = image->iccProfile;
    if (image->pixels.isNull()) {
        result->blank = true;
    } else {
        // Same size shares the QImage, whose implicit sharing copies the pixels only if one side
        // later writes to them.
        result->pixels = image->width == width && image->height == height
                             ? image->pixels
                             : resize(image->pixels, width, height);
        // The unreturned result is deleted here, since nothing else holds it.
        if (result->pixels.isNull()) {
            delete result;
            return OutOfMemory;
        }
    }
    *out = result;
    return Ok;
}

}  // namespace

GpStatus GdipCreateScaledBitmap(GpImage* image, std::int32_t width, std::int32_t height,
                                GpBitmap** scaled) {
    return CreateResizedBitmap(image, width, height, scaled, ScaledPiece);
}

GpStatus GdipCreateResampledBitmap(GpImage* image, std::int32_t width, std::int32_t height,
                                   GpBitmap** resampled) {
    const GpStatus status = CreateResizedBitmap(image, width, height, resampled, ResampledImage);
    // The output picture keeps its source's frame count for the report.
    if (status == Ok) (*resampled)->frames = image->frames;
    return status;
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
    // Every coordinate must be finite and at most 1e9 in size so the roundings and integer casts
    // below stay in range.
    for (float v : {dstx, dsty, dstwidth, dstheight, srcx, srcy, srcwidth, srcheight})
        if (!Finite(v) || std::fabs(v) > 1e9f) return InvalidParameter;

    GpImage& canvas = *graphics->target;
    // Whole pixels: the renderers only pass integers.
    const long dx = std::lround(dstx), dy = std::lround(dsty);
    // Width and height come from rounded edges, not rounded sizes: dstx 0.4 and dstwidth 1.2 give
    // dx 0 and a right edge of lround(1.6) = 2, so dw is 2.
    const long dw = std::lround(dstx + dstwidth) - dx, dh = std::lround(dsty + dstheight) - dy;
    // The source rectangle is clipped to the image, and the clipped part is scaled to the whole
    // destination: a source of (-5, 0, 20, 10) on a 10 x 10 image becomes (0, 0, 10, 10).
    const QRect source =
        QRect(static_cast<int>(std::lround(srcx)), static_cast<int>(std::lround(srcy)),
              static_cast<int>(std::lround(srcwidth)), static_cast<int>(std::lround(srcheight))) &
        QRect(0, 0, image->width, image->height);
    if (dw <= 0 || dh <= 0 || source.isEmpty()) return Ok;  // nothing to draw
    // A destination wholly outside the canvas leaves it untouched and still reports success.
    if (dx >= canvas.width || dy >= canvas.height || dx + dw <= 0 || dy + dh <= 0) return Ok;
    // Checked on the destination size, since the piece is scaled to that full size before the
    // canvas clips it.
    if (TooManyPixels(dw, dh)) return ValueOverflow;

    const bool wholeSource = source == QRect(0, 0, image->width, image->height);
    const bool fillsCanvas = dx == 0 && dy == 0 && dw == canvas.width && dh == canvas.height;
    if (fillsCanvas && canvas.blank) {
        // The picture becomes the canvas's picture, profile included.
        canvas.iccProfile = image->iccProfile;
        // Drawing a canvas onto itself takes the general way, which returns at once for a blank
        // one.
        if (wholeSource && image->width == canvas.width && image->height == canvas.height &&
            image != &canvas) {
            // Over a transparent canvas source-over gives the source itself: share its
            // pixels instead of copying them (a blank source stays blank).
            canvas.pixels = image->pixels;
            // A blank source leaves the canvas blank rather than materialising transparent pixels.
            canvas.blank = image->blank;
            return Ok;
        }
    }

    if (image->pixels.isNull()) return Ok;  // a blank source draws nothing
    // Only the source rectangle is copied; a whole source is shared without a copy.
    QImage piece = wholeSource ? image->pixels : image->pixels.copy(source);
    if (piece.isNull()) return OutOfMemory;
    if (piece.width() != dw || piece.height() != dh) {
        piece = ScaledPiece(std::move(piece), static_cast<int>(dw), static_cast<int>(dh));
        if (piece.isNull()) return OutOfMemory;
    }
    // DrawOnCanvas would also materialise, but it returns silently on failure; here failure is
    // reported.
    if (!MaterialisePixels(canvas)) return OutOfMemory;
    DrawOnCanvas(canvas, piece, static_cast<int>(dx), static_cast<int>(dy));
    return Ok;
}

GpStatus GdipImageRotateFlip(GpImage* image, std::int32_t rotateFlipType) {
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (image == nullptr || rotateFlipType < 0 || rotateFlipType > 7) return InvalidParameter;
    // Low two bits count quarter turns, bit 4 asks for a mirror: type 6 gives two turns and a
    // mirror.
    const int quarterTurns = rotateFlipType & 3;
    const bool mirror = (rotateFlipType & 4) != 0;
    if (quarterTurns == 0 && !mirror) return Ok;
    if (!image->pixels.isNull()) {
        QImage turned = TurnedImage(image->pixels, quarterTurns, mirror);
        if (turned.isNull()) return OutOfMemory;
        image->pixels = std::move(turned);
    }
    // Odd turns swap the size even for a blank image, which has no pixels to turn.
    if (quarterTurns & 1) std::swap(image->width, image->height);
    return Ok;
}

GpStatus GdipScaleImageOpacity(GpImage* image, float opacity) {
    if (!SessionOpen()) return GdiplusNotInitialized;
    if (image == nullptr || !Finite(opacity) || opacity < 0 || opacity > 1) return InvalidParameter;
    if (opacity == 1 || image->pixels.isNull()) return Ok;
    // Converting gives every pixel an alpha byte, so RGB32 pixels start at 255; alpha 200 at
    // opacity 0.5 becomes lround(100) = 100.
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
    // The turned rectangle's bounds, rounded out to whole pixels: 100 x 50 at 90 degrees gives 50
    // x 100, and 100 x 100 at 45 degrees spans about 141.4 and rounds up.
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
        // Premultiplied so the smooth filter mixes colours weighted by their alpha, and
        // transparent pixels add no colour at the edges.
        QImage premultiplied = image->pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage out(box.size(), QImage::Format_ARGB32_Premultiplied);
        if (premultiplied.isNull() || out.isNull()) {
            delete result;
            return OutOfMemory;
        }
        // The corners outside the turned picture stay transparent.
        out.fill(0u);
        {
            // The painter lives in its own block so it has finished with `out` before the
            // conversion reads it.
            QPainter painter(&out);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.setRenderHint(QPainter::Antialiasing);
            // About the centre, so the turned picture fills its bounding box.
            painter.translate(box.width() / 2.0, box.height() / 2.0);
            painter.rotate(-static_cast<double>(degrees));
            painter.translate(-image->width / 2.0, -image->height / 2.0);
            painter.drawImage(QPointF(0, 0), premultiplied);
        }
        // Back to straight alpha, the form the rest of this code works in.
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
    // Only the PNG encoder is served, and only without parameters.
    if (std::memcmp(encoder->Bytes, PngEncoderClsid.Bytes, sizeof encoder->Bytes) != 0)
        return UnknownImageFormat;

    EncoderPixels picture;
    // Its status is not checked because session, image and output were all checked already, so it
    // cannot fail here.
    GdipGetImagePixelsForEncoder(image, &picture);
    ByteBuffer png;
    if (!WritePng(picture, png)) return OutOfMemory;
    // The stream's bytes are replaced, not appended to.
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
        // The view borrows the image's buffer through constBits, which does not detach; it is
        // valid only while the image lives unchanged.
        pixels->pixels = image->pixels.constBits();
        pixels->strideBytes = image->pixels.bytesPerLine();
        // Only RGB32 is opaque; ARGB32 keeps its alpha even where every pixel is 255.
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
    // Any graphics object targeting this image keeps a dangling pointer and must not draw again.
    delete image;
    return Ok;
}

GpStatus GdipDeleteGraphics(GpGraphics* graphics) {
    if (graphics == nullptr) return InvalidParameter;
    delete graphics;
    return Ok;
}

}  // namespace zx
