#include "render/render_mark.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "platform/gdiplus.h"
#include "platform/gdiplus_handles.h"
#include "render/codec.h"
#include "render/image_watermark.h"
#include "render/output_encoding.h"
#include "render/prepared_watermark.h"
#include "render/text_fields.h"
#include "render/text_watermark.h"

namespace zx {
namespace {

float F(std::int32_t v) {
    return static_cast<float>(v);
}

std::int32_t RoundToInt(double v) {
    return static_cast<std::int32_t>(std::lround(std::clamp(v, -1e9, 1e9)));
}

std::int32_t ShorterSide(std::int32_t W, std::int32_t H) {
    return std::min(W, H);
}

std::int32_t MarginFor(const MarkPlacement& place, std::int32_t W, std::int32_t H) {
    const double m =
        place.margin.percent ? place.margin.value / 100.0 * ShorterSide(W, H) : place.margin.value;
    return RoundToInt(m);
}

bool Turned(const MarkPlacement& place) {
    return std::fmod(place.angle, 360.0) != 0.0;
}

// The canvas and where the source goes onto it: shared by both kinds of mark.
struct Canvas {
    OwnedImage bitmap;
    OwnedGraphics graphics;  // released before the bitmap it draws on
    std::int32_t W = 0, H = 0;
    bool failed = false;

    void Draw(GpImage* image, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
              std::int32_t sw, std::int32_t sh) {
        failed |= RenderStepFailed(GdipDrawImageRectRect(graphics.get(), image, F(x), F(y), F(w),
                                                         F(h), 0, 0, F(sw), F(sh), UnitPixel,
                                                         nullptr, nullptr, nullptr));
    }
};

// Draws `image` (iw x ih) at w x h where the placement says: one copy at its anchor (or
// `given` in mode 0), random copies in mode 10, or a grid over the whole canvas.
void DrawPlaced(Canvas& canvas, GpImage* image, std::int32_t iw, std::int32_t ih, std::int32_t w,
                std::int32_t h, const MarkPlacement& place, std::int32_t givenX,
                std::int32_t givenY, std::int32_t repetitions) {
    if (w <= 0 || h <= 0) return;
    const std::int32_t W = canvas.W, H = canvas.H;
    if (place.tile) {
        const double gap = std::max(0.0, place.spacingPercent) / 100.0 * ShorterSide(W, H);
        double stepX = w + gap, stepY = h + gap;
        // A grid of more than this many copies would take long and show nothing more.
        constexpr double kMostTiles = 40000;
        const double tiles = std::ceil(W / stepX + 2) * std::ceil(H / stepY + 2);
        if (tiles > kMostTiles) {
            const double grow = std::sqrt(tiles / kMostTiles);
            stepX *= grow;
            stepY *= grow;
        }
        // One copy in the middle, the others in steps from it in every direction.
        const double x0 = (W - w) / 2.0, y0 = (H - h) / 2.0;
        const auto before = [](double start, double step) {
            return static_cast<std::int64_t>(std::ceil((start + step) / step));
        };
        const std::int64_t nx = before(x0 + w, stepX), ny = before(y0 + h, stepY);
        for (std::int64_t j = -ny; j <= ny && !canvas.failed; ++j) {
            const double y = y0 + static_cast<double>(j) * stepY;
            if (y >= H || y + h <= 0) continue;
            for (std::int64_t i = -nx; i <= nx && !canvas.failed; ++i) {
                const double x = x0 + static_cast<double>(i) * stepX;
                if (x >= W || x + w <= 0) continue;
                canvas.Draw(image, RoundToInt(std::floor(x)), RoundToInt(std::floor(y)), w, h, iw,
                            ih);
            }
        }
        return;
    }
    const std::int32_t margin = MarginFor(place, W, H);
    std::int32_t px = 0, py = 0;
    ComputePlacement(place.mode, W, H, w, h, givenX, givenY, margin, px, py);
    canvas.Draw(image, px, py, w, h, iw, ih);
    if (place.mode == PlacementRandom) {
        const auto extraCopies = std::clamp<std::int64_t>(std::int64_t{repetitions} - 1, 0, 8);
        for (std::int64_t k = 0; k < extraCopies; ++k) {
            ComputePlacement(place.mode, W, H, w, h, givenX, givenY, margin, px, py);
            canvas.Draw(image, px, py, w, h, iw, ih);
        }
    }
}

// `image` turned by the placement's angle, replacing it; `x` and `y` (the corner it would
// have had unturned) move so that its centre stays where it was.
void TurnInPlace(Canvas& canvas, OwnedImage& image, std::int32_t& x, std::int32_t& y,
                 double angle) {
    GpBitmap* turned = nullptr;
    const GpStatus status = GdipCreateTurnedBitmap(image.get(), static_cast<float>(angle), &turned);
    canvas.failed |= RenderStepFailed(status);
    if (turned == nullptr) return;
    x += (ImageWidthOf(image.get()) - ImageWidthOf(turned)) / 2;
    y += (ImageHeightOf(image.get()) - ImageHeightOf(turned)) / 2;
    image.reset(turned);
}

OwnedFont CreateFontFor(const TextLook& text, float emSize) {
    if (text.fontFile.empty())
        return OwnedFont(CreateFontFromFace(text.face, emSize, text.style, UnitPixel));
    GpFontFamily* made = nullptr;
    GdipCreateFontFamilyFromFile(text.fontFile.c_str(), &made);
    const OwnedFontFamily family(made);
    GpFont* font = nullptr;
    if (GdipCreateFont(family.get(), emSize, text.style, UnitPixel, &font) != Ok) return nullptr;
    return OwnedFont(font);
}

void DrawTextMark(Canvas& canvas, const MarkOptions& mark, const Utf8Text& text) {
    const TextLook& look = mark.text;
    const MarkPlacement& place = mark.place;
    const OwnedFont font =
        CreateFontFor(look, static_cast<float>(EmSizeFor(look, canvas.W, canvas.H)));
    const bool plain = place.mode == PlacementGiven && !place.tile && !Turned(place) &&
                       !look.outline && !look.shadow;
    if (plain) {
        // Exactly the window's way: the text from its layout corner.
        const OwnedBrush brush(CreateColourBrush(look.colour, look.alpha));
        if (look.hint != -1) GdipSetTextRenderingHint(canvas.graphics.get(), look.hint);
        const RectF layout{F(place.x), F(place.y), 0.0f, 0.0f};
        canvas.failed |= RenderStepFailed(
            GdipDrawString(canvas.graphics.get(), text, font.get(), &layout, nullptr, brush.get()));
        return;
    }
    TextLayerLook layerLook;
    layerLook.fillArgb = ColourToArgb(look.colour, look.alpha, true);
    if (look.outline) {
        layerLook.outlineArgb = look.outline->argb;
        layerLook.outlineWidth = static_cast<float>(look.outline->width);
    }
    if (look.shadow) {
        layerLook.shadowArgb = look.shadow->argb;
        layerLook.shadowOffset = static_cast<float>(look.shadow->offset);
    }
    // Lines follow the side they are anchored to, so a caption in a corner has a straight edge
    // there. A single line keeps its pixels exactly as before.
    if (text.find('\n') != Utf8Text::npos && !place.tile) {
        // Anchors 2, 6 and 9 are the top centre, bottom centre and centre; 3, 4 and 5 right.
        if (place.mode == 2 || place.mode == 6 || place.mode == 9)
            layerLook.lineAlignment = StringAlignmentCenter;
        else if (place.mode >= 3 && place.mode <= 5)
            layerLook.lineAlignment = StringAlignmentFar;
    }
    GpBitmap* made = nullptr;
    std::int32_t originX = 0, originY = 0;
    if (font != nullptr) {
        canvas.failed |=
            RenderStepFailed(GdipCreateTextBitmap(text, font.get(), look.hint == -1 ? 0 : look.hint,
                                                  &layerLook, &made, &originX, &originY));
    }
    OwnedImage layer(made);
    if (layer == nullptr) return;
    // In mode 0 the text's layout corner goes to (x, y), as without any look.
    std::int32_t x = place.x - originX, y = place.y - originY;
    if (Turned(place)) TurnInPlace(canvas, layer, x, y, place.angle);
    const std::int32_t w = ImageWidthOf(layer.get()), h = ImageHeightOf(layer.get());
    DrawPlaced(canvas, layer.get(), w, h, w, h, place, x, y, mark.picture.repetitions);
}

void DrawPictureMark(Canvas& canvas, const MarkOptions& mark, const PreparedWatermark* prepared) {
    const PictureLook& look = mark.picture;
    const MarkPlacement& place = mark.place;
    // Made ready for the whole run, or decoded for this photo alone (and then owned here).
    const bool ready = prepared != nullptr && prepared->Serves(look);
    OwnedImage own;
    GpImage* image = nullptr;
    if (ready) {
        image = prepared->Image();
        canvas.failed |= prepared->Failed();
    } else {
        own.reset(DecodeImageBytes(look.watermark));
        image = own.get();
        // Turned first, so a quarter turn swaps the sizes for everything after.
        GdipImageRotateFlip(image, look.rotateFlip);
    }
    std::int32_t ww = ImageWidthOf(image), wh = ImageHeightOf(image);
    std::int32_t sw = 0, sh = 0;
    if (look.widthPercent > 0 && ww > 0) {
        // A share of the picture's width, enlarged when needed: the user asked for that width.
        sw = std::max(1, RoundToInt(look.widthPercent / 100.0 * canvas.W));
        sh = std::max(1, RoundToInt(static_cast<double>(wh) * sw / ww));
    } else {
        // Never enlarged: above 100 % the watermark keeps its own size.
        const std::int32_t p = std::max(look.scalePercent, 0);
        sw = p <= 100 ? ScaleSide(ww, p) : ww;
        sh = p <= 100 ? ScaleSide(wh, p) : wh;
    }
    if (!ready && image != nullptr && look.opacityPercent < 100)
        canvas.failed |= RenderStepFailed(GdipScaleImageOpacity(
            image, static_cast<float>(std::max(look.opacityPercent, 0)) / 100.0f));
    std::int32_t x = place.x, y = place.y;
    if (image != nullptr && sw > 0 && sh > 0 && Turned(place)) {
        // Scaled before it is turned, so the turn works on the pixels that will show.
        GpBitmap* made = nullptr;
        canvas.failed |= RenderStepFailed(
            GdipCreateBitmapFromScan0(sw, sh, 0, PixelFormat32bppARGB, nullptr, &made));
        OwnedImage scaled(made);
        canvas.failed |= RenderStepFailed(
            GdipDrawImageRectRect(GraphicsOf(scaled.get()).get(), image, 0, 0, F(sw), F(sh), 0, 0,
                                  F(ww), F(wh), UnitPixel, nullptr, nullptr, nullptr));
        own.reset();  // the photo's own decoded copy, if any, is no longer needed
        if (scaled != nullptr) TurnInPlace(canvas, scaled, x, y, place.angle);
        own = std::move(scaled);
        image = own.get();
        ww = sw = ImageWidthOf(image);
        wh = sh = ImageHeightOf(image);
    }
    if (image != nullptr && ready && (sw != ww || sh != wh) && sw > 0 && sh > 0) {
        // Scaled once for the run at this size; drawn at its own size it puts the same pixels.
        if (const std::shared_ptr<GpImage> scaled = prepared->ScaledTo(sw, sh)) {
            DrawPlaced(canvas, scaled.get(), sw, sh, sw, sh, place, x, y, look.repetitions);
            return;
        }
    }
    if (image != nullptr) DrawPlaced(canvas, image, ww, wh, sw, sh, place, x, y, look.repetitions);
}

}  // namespace

void FitWithin(std::int32_t W, std::int32_t H, std::int32_t maxW, std::int32_t maxH,
               std::int32_t& w, std::int32_t& h) {
    w = W;
    h = H;
    if (W <= 0 || H <= 0) return;
    const bool widthBinds = maxW > 0 && W > maxW;
    const bool heightBinds = maxH > 0 && H > maxH;
    if (!widthBinds && !heightBinds) return;
    // Whichever side needs the larger cut sets the scale; the other is rounded from it.
    const bool byWidth =
        widthBinds && (!heightBinds || std::int64_t{W} * maxH >= std::int64_t{H} * maxW);
    if (byWidth) {
        w = maxW;
        h = std::clamp(RoundToInt(static_cast<double>(H) * maxW / W), 1, H);
    } else {
        h = maxH;
        w = std::clamp(RoundToInt(static_cast<double>(W) * maxH / H), 1, W);
    }
}

std::int32_t EmSizeFor(const TextLook& text, std::int32_t W, std::int32_t H) {
    if (text.sizePercent <= 0) return std::max(text.emSize, 1);
    return std::max(1, RoundToInt(text.sizePercent / 100.0 * ShorterSide(W, H)));
}

Rendered RenderMark(const ByteBuffer& source, const MarkOptions& mark, const OutputOptions& output,
                    const PreparedWatermark* prepared, const FileFacts* file) {
    Rendered rendered;
    DecodedImage decoded = DecodeImage(source);
    if (decoded.fault) {
        rendered.fault = decoded.fault;
        return rendered;
    }
    OwnedImage sourceImage = std::move(decoded.image);
    GdipImageGetFrameCount(sourceImage.get(), nullptr, &rendered.frames);
    Canvas canvas;
    canvas.W = ImageWidthOf(sourceImage.get());
    canvas.H = ImageHeightOf(sourceImage.get());
    if (sourceImage != nullptr && (output.maxWidth > 0 || output.maxHeight > 0)) {
        // Made smaller before anything is drawn, so marks sized as a share of the picture
        // follow the output's size.
        std::int32_t w = 0, h = 0;
        FitWithin(canvas.W, canvas.H, output.maxWidth, output.maxHeight, w, h);
        if (w != canvas.W || h != canvas.H) {
            GpBitmap* smaller = nullptr;
            const GpStatus status = GdipCreateResampledBitmap(sourceImage.get(), w, h, &smaller);
            if (status != Ok) {
                // No output rather than one of the wrong size.
                rendered.fault = {RenderStepFailed(status) ? Reason::OutOfMemory
                                                           : Reason::CannotEncode};
                return rendered;
            }
            sourceImage.reset(smaller);
            canvas.W = w;
            canvas.H = h;
        }
    }
    GpBitmap* made = nullptr;
    canvas.failed = RenderStepFailed(
        GdipCreateBitmapFromScan0(canvas.W, canvas.H, 0, PixelFormat32bppARGB, nullptr, &made));
    canvas.bitmap.reset(made);
    canvas.graphics = GraphicsOf(canvas.bitmap.get());
    canvas.Draw(sourceImage.get(), 0, 0, canvas.W, canvas.H, canvas.W, canvas.H);
    // Released as soon as it is drawn: the canvas then holds the only reference to its pixels.
    sourceImage.reset();

    if (mark.kind == MarkKind::Text) {
        rendered.drawnText = mark.text.text;
        if (mark.text.fields) {
            FieldValues values;
            if (file != nullptr) values.file = *file;
            values.tags = ReadPhotoTags(ByteView(source.data(), source.size()));
            values.width = canvas.W;
            values.height = canvas.H;
            rendered.drawnText = ExpandFields(mark.text.text, values);
        }
    }
    if (canvas.bitmap != nullptr) {
        if (mark.kind == MarkKind::Text)
            DrawTextMark(canvas, mark, rendered.drawnText);
        else
            DrawPictureMark(canvas, mark, prepared);
    }

    // A mark that could not be drawn for want of memory gives no output, never an unmarked one.
    if (canvas.failed) {
        rendered.fault = {Reason::OutOfMemory};
        return rendered;
    }
    GpStatus status = Ok;
    rendered.bytes = EncodeOutput(canvas.bitmap.get(), output, source, status);
    if (rendered.bytes.empty()) rendered.fault = EncodeFault(status == Ok ? GenericError : status);
    return rendered;
}

}  // namespace zx
