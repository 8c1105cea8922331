// Font families by name with our substitution table, fonts, and text drawn on a canvas.

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QString>
#include <string_view>

#include "test_support.h"

namespace zx::test {
namespace {

using Text = SessionTest;

// Reads the family's name into a zero-filled 32-unit buffer and turns it into a QString. An empty
// QString stands for any failed call, so a failed lookup can never match one of the non-empty
// expected names.
QString FamilyName(GpFontFamily* family) {
    char16_t name[32] = {};
    if (GdipGetFamilyName(family, name, 0) != Ok) return {};
    return QString::fromUtf16(name);
}

// A substituted name (宋体 or SimSun in any letter case) resolves to an installed face, and
// installed names match without regard to case. A near miss, such as a trailing extra character,
// or an empty name, fails with FontFamilyNotFound.
TEST_F(Text, FamiliesResolveByNameOrSubstitute) {
    struct Case {
        const char16_t* name;
        GpStatus status;
        const char* family;  // as installed
    };
    const Case cases[] = {
        {u"宋体", Ok, "Noto Serif CJK SC"},
        {u"SimSun", Ok, "Noto Serif CJK SC"},
        {u"simsun", Ok, "Noto Serif CJK SC"},
        {u"Noto Sans CJK SC", Ok, "Noto Sans CJK SC"},
        {u"noto sans cjk sc", Ok, "Noto Sans CJK SC"},
        {u"No Such Face 4711", FontFamilyNotFound, ""},
        {u"宋体x", FontFamilyNotFound, ""},
        {u"", FontFamilyNotFound, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.name).toStdString());
        // Seeded with a non-null sentinel, so the failure cases prove that the call writes nullptr
        // rather than leaving the pointer untouched.
        GpFontFamily* family = reinterpret_cast<GpFontFamily*>(0x1);
        EXPECT_EQ(GdipCreateFontFamilyFromName(c.name, nullptr, &family), c.status);
        if (c.status == Ok) {
            // section keeps the text before the first " [", or the whole name when there is none,
            // so only the family part of the reported name is compared.
            EXPECT_EQ(FamilyName(family).section(" [", 0, 0).toStdString(), c.family);
        } else {
            EXPECT_EQ(family, nullptr);
        }
        // Runs for every case, including the null family that a failed lookup leaves.
        GdipDeleteFontFamily(family);
    }
}

TEST_F(Text, FontArgumentsAreChecked) {
    GpFontFamily* family = nullptr;
    ASSERT_EQ(GdipCreateFontFamilyFromName(u"Noto Sans CJK SC", nullptr, &family), Ok);
    struct Case {
        float size;
        std::int32_t style, unit;
        GpStatus status;
    };
    // Zero, negative and NaN sizes, a style of 16 and unit 3 must all be refused. The NaN case
    // matters because a plain size <= 0 test would let it through, since every ordered comparison
    // with NaN is false.
    const Case cases[] = {
        {100, FontStyleRegular, UnitPixel, Ok},
        {12.5f, FontStyleBold | FontStyleItalic | FontStyleUnderline | FontStyleStrikeout,
         UnitPixel, Ok},
        {0, 0, UnitPixel, InvalidParameter},
        {-5, 0, UnitPixel, InvalidParameter},
        {std::numeric_limits<float>::quiet_NaN(), 0, UnitPixel, InvalidParameter},
        {10, 16, UnitPixel, InvalidParameter},
        {10, 0, 3, InvalidParameter},  // points: not what the renderers use
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.style << " " << c.unit);
        GpFont* font = reinterpret_cast<GpFont*>(0x1);
        EXPECT_EQ(GdipCreateFont(family, c.size, c.style, c.unit, &font), c.status);
        // The output pointer must be non-null exactly when the status is Ok.
        EXPECT_EQ(font != nullptr, c.status == Ok);
        GdipDeleteFont(font);
    }
    GdipDeleteFontFamily(family);
}

// A canvas of one colour (or blank), with text drawn on it.
struct TextCanvas {
    GpBitmap* bitmap = nullptr;
    GpGraphics* graphics = nullptr;
    // Makes a w×h 32bpp ARGB bitmap and a graphics on it. For a white canvas, it draws a white
    // picture over the whole area at 1:1; Qt writes that picture as a PNG, and the public entry
    // point decodes it. A blank canvas keeps the fresh bitmap's pixels, which the
    // transparent-canvas test expects to be 0.
    TextCanvas(int w, int h, bool white) {
        GdipCreateBitmapFromScan0(w, h, 0, PixelFormat32bppARGB, nullptr, &bitmap);
        GdipGetImageGraphicsContext(bitmap, &graphics);
        if (!white) return;
        QImage fill(w, h, QImage::Format_RGB32);
        fill.fill(qRgb(255, 255, 255));
        Decoded d = Decode(WriteWithQt(fill, "png"));
        GdipDrawImageRectRect(graphics, d.image, 0, 0, static_cast<float>(w), static_cast<float>(h),
                              0, 0, static_cast<float>(w), static_cast<float>(h), UnitPixel,
                              nullptr, nullptr, nullptr);
        // The decoded picture only serves as the source; the canvas keeps the drawn pixels after
        // it is disposed.
        GdipDisposeImage(d.image);
    }
    ~TextCanvas() {
        // The graphics is deleted before the bitmap it was made from.
        GdipDeleteGraphics(graphics);
        GdipDisposeImage(bitmap);
    }
    // Makes a family, font and brush on each call and frees them before returning, so draws do not
    // share state. The box has zero width and height, and the tests rely on that to get unwrapped
    // text starting at (x, y). A length of -1 draws up to the NUL. Only GdipDrawString's status is
    // returned; the setup calls go unchecked.
    GpStatus Draw(const char16_t* text, float x, float y, float size = 40, std::int32_t style = 0,
                  std::uint32_t argb = 0xFF000000u, std::int32_t length = -1,
                  const char16_t* face = u"Noto Sans CJK SC") {
        GpFontFamily* family = nullptr;
        GdipCreateFontFamilyFromName(face, nullptr, &family);
        GpFont* font = nullptr;
        GdipCreateFont(family, size, style, UnitPixel, &font);
        GdipDeleteFontFamily(family);  // the font stays usable without it
        GpBrush* brush = nullptr;
        GdipCreateSolidFill(argb, &brush);
        const RectF box{x, y, 0, 0};
        const GpStatus status = GdipDrawString(graphics, text, length, font, &box, nullptr, brush);
        GdipDeleteBrush(brush);
        GdipDeleteFont(font);
        return status;
    }
    // The same with the text in UTF-8, the form the rest of the program keeps it in.
    GpStatus DrawUtf8(std::string_view text, float x, float y) {
        GpFontFamily* family = nullptr;
        GdipCreateFontFamilyFromName(u"Noto Sans CJK SC", nullptr, &family);
        GpFont* font = nullptr;
        GdipCreateFont(family, 40, 0, UnitPixel, &font);
        GdipDeleteFontFamily(family);
        GpBrush* brush = nullptr;
        GdipCreateSolidFill(0xFF000000u, &brush);
        const RectF box{x, y, 0, 0};
        // This overload takes the string_view with no length argument. The "ends at a NUL" case
        // below still expects drawing to stop at an embedded NUL.
        const GpStatus status = GdipDrawString(graphics, text, font, &box, nullptr, brush);
        GdipDeleteBrush(brush);
        GdipDeleteFont(font);
        return status;
    }
    // Goes through our PNG encoder and back through both Qt and the strict reader, so every pixel
    // check on a canvas also exercises the encoder.
    QImage Pixels() const { return PixelsOf(bitmap); }
};

// Pixels darker than mid-grey, and the box around them.
struct Ink {
    int count = 0;
    QRect box;
};
// A pixel counts when it is not fully transparent and its qGray is under 128. QRect's |= starting
// from a null rect gives exactly the first pixel's rect, then grows to cover each later one, so a
// blank image yields count 0 and a null box.
Ink InkOf(const QImage& image) {
    Ink ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0 && qGray(image.pixel(x, y)) < 128) {
                ++ink.count;
                ink.box |= QRect(x, y, 1, 1);
            }
    return ink;
}

TEST_F(Text, TextIsDrawnFromTheBoxCorner) {
    TextCanvas canvas(400, 120, true);
    // With the box corner at (20, 30) and a 40-pixel font, the ink may start up to 2 pixels left
    // of x, never above y, and must end by row 90.
    ASSERT_EQ(canvas.Draw(u"水印 Zandolex", 20, 30), Ok);
    const QImage out = canvas.Pixels();
    const Ink ink = InkOf(out);
    EXPECT_GT(ink.count, 300);
    EXPECT_GE(ink.box.left(), 18);
    EXPECT_GE(ink.box.top(), 30);
    EXPECT_LE(ink.box.bottom(), 30 + 60);
    // Untouched pixels stay exactly white.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 400; ++x)
            if (x < 15 || y < 28 || y > 95) {
                // Outside the margin x<15, y<28, y>95, the white fill must survive bit for bit,
                // which catches drawing that strays far from the text.
                ASSERT_EQ(out.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
            }
}

TEST_F(Text, BaselineIsTheAscentBelowTheBoxTop) {
    QFont font("Noto Sans CJK SC");
    font.setPixelSize(40);
    // Qt's ascent for the same face at the same pixel size is the independent reference for where
    // the baseline should fall.
    const qreal ascent = QFontMetricsF(font).ascent();
    TextCanvas canvas(200, 120, true);
    ASSERT_EQ(canvas.Draw(u"HHH", 10, 20), Ok);
    // bottom()+1 is the row just under the lowest ink. With y=20 and, for example, an ascent of
    // 35, the check wants that row within 1.5 of 55.
    const Ink ink = InkOf(canvas.Pixels());
    // "H" sits on the baseline.
    EXPECT_NEAR(ink.box.bottom() + 1, 20 + ascent, 1.5);
}

TEST_F(Text, LongTextRunsOnWithoutWrapping) {
    TextCanvas canvas(300, 100, true);
    // Four copies of the word at 40 pixels run past the 300-pixel width from x=10. Ink that
    // reaches x≥290 shows the text ran to the edge, and a bottom of at most 70 leaves room for
    // only one line.
    ASSERT_EQ(canvas.Draw(u"Zandolex Zandolex Zandolex Zandolex", 10, 10), Ok);
    const Ink ink = InkOf(canvas.Pixels());
    EXPECT_GE(ink.box.right(), 290);  // cut at the edge ...
    EXPECT_LE(ink.box.bottom(), 70);  // ... and never a second line
}

TEST_F(Text, RenderingHints) {
    struct Case {
        std::int32_t hint;
        bool smooth;
    };
    // Hints 1 and 2 must give only pure black and white pixels, while 0 and 3 to 5 must give grey
    // blended edges.
    const Case cases[] = {{0, true}, {1, false}, {2, false}, {3, true}, {4, true}, {5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hint " << c.hint);
        TextCanvas canvas(300, 80, true);
        ASSERT_EQ(GdipSetTextRenderingHint(canvas.graphics, c.hint), Ok);
        ASSERT_EQ(canvas.Draw(u"水印 Zx", 5, 5), Ok);
        const QImage out = canvas.Pixels();
        int greys = 0;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) {
                const int g = qGray(out.pixel(x, y));
                // On a white canvas with black text, any qGray strictly between 0 and 255 can only
                // come from a blended edge pixel.
                if (g != 0 && g != 255) ++greys;
            }
        EXPECT_EQ(greys > 0, c.smooth) << greys;
        // Each hint must still draw, so an all-white output cannot pass as a non-smoothed hint.
        EXPECT_GT(InkOf(out).count, 100);
    }
    // A blank 10×10 canvas is enough here, because these checks draw nothing.
    TextCanvas canvas(10, 10, false);
    EXPECT_EQ(GdipSetTextRenderingHint(canvas.graphics, 6), InvalidParameter);
    EXPECT_EQ(GdipSetTextRenderingHint(canvas.graphics, -1), InvalidParameter);
}

TEST_F(Text, BrushColourAndAlpha) {
    TextCanvas red(200, 80, true);
    ASSERT_EQ(red.Draw(u"水水", 5, 5, 50, 0, 0xFFFF0000u), Ok);
    const QImage out = red.Pixels();
    int reddest = 255;  // the lowest green where the text is
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 200; ++x)
            if (qRed(out.pixel(x, y)) == 255) reddest = std::min(reddest, qGreen(out.pixel(x, y)));
    EXPECT_LE(reddest, 5);

    TextCanvas half(200, 80, true);
    ASSERT_EQ(half.Draw(u"水水", 5, 5, 50, 0, 0x80000000u), Ok);
    int darkest = 255;
    const QImage halfOut = half.Pixels();
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 200; ++x) darkest = std::min(darkest, qGray(halfOut.pixel(x, y)));
    // Black at alpha 0x80 (128/255) over white gives 255×(1−128/255) = 127 at full coverage, hence
    // 127±2.
    EXPECT_NEAR(darkest, 127, 2);

    // A fully transparent brush draws nothing.
    TextCanvas none(200, 80, true);
    ASSERT_EQ(none.Draw(u"水水", 5, 5, 50, 0, 0x00000000u), Ok);
    EXPECT_EQ(InkOf(none.Pixels()).count, 0);
}

TEST_F(Text, StylesChangeTheInk) {
    const auto inkFor = [](std::int32_t style) {
        TextCanvas canvas(400, 100, true);
        EXPECT_EQ(canvas.Draw(u"Zandolex", 5, 5, 50, style), Ok);
        return InkOf(canvas.Pixels());
    };
    const Ink regular = inkFor(FontStyleRegular);
    // Bold must add more than a tenth to the ink count. In integer maths, 2000 regular pixels set
    // the bar at 2200.
    EXPECT_GT(inkFor(FontStyleBold).count, regular.count * 11 / 10);
    EXPECT_GT(inkFor(FontStyleUnderline).count, regular.count + 150);
    EXPECT_GT(inkFor(FontStyleStrikeout).count, regular.count + 150);
    // The underline must reach below the lowest row of the regular glyphs.
    EXPECT_GT(inkFor(FontStyleUnderline).box.bottom(), regular.box.bottom());
    // Slanted: the same amount of ink in another place.
    const Ink italic = inkFor(FontStyleItalic);
    EXPECT_NE(italic.box, regular.box);
}

TEST_F(Text, LengthAndEmptyText) {
    TextCanvas one(200, 80, true), whole(200, 80, true), first(200, 80, true);
    ASSERT_EQ(one.Draw(u"HI", 5, 5, 40, 0, 0xFF000000u, 1), Ok);
    ASSERT_EQ(first.Draw(u"H", 5, 5), Ok);
    ASSERT_EQ(whole.Draw(u"HI", 5, 5), Ok);
    // Drawing "HI" with length 1 must match drawing "H" alone pixel for pixel, while the full
    // string must differ. So the length really limits what is drawn.
    EXPECT_EQ(one.Pixels(), first.Pixels());
    EXPECT_NE(whole.Pixels(), first.Pixels());

    TextCanvas empty(50, 50, true);
    ASSERT_EQ(empty.Draw(u"", 5, 5), Ok);
    EXPECT_EQ(InkOf(empty.Pixels()).count, 0);
    // -1 means "up to the NUL", but -2 is refused.
    EXPECT_EQ(empty.Draw(u"x", 5, 5, 40, 0, 0xFF000000u, -2), InvalidParameter);
}

TEST_F(Text, Utf8TextDrawsAsItsUtf16Units) {
    using namespace std::string_view_literals;
    const struct {
        const char* what;
        std::string_view utf8;
        const char16_t* utf16;
    } cases[] = {
        {"CJK and Latin", "水印 Zx"sv, u"水印 Zx"},
        {"beyond the BMP", "A\xF0\x9F\x98\x80"sv, u"A\U0001F600"},
        {"ends at a NUL", "HI\0tail"sv, u"HI"},
        {"malformed bytes",
         "A\xFF"
         "B"sv,
         u"A\uFFFDB"},
        {"empty", ""sv, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextCanvas utf8(240, 80, true), utf16(240, 80, true);
        ASSERT_EQ(utf8.DrawUtf8(c.utf8, 5, 5), Ok);
        // The UTF-16 drawing is the reference. The cases cover a surrogate pair, an embedded NUL
        // that ends the text, a malformed byte that becomes U+FFFD, and empty text.
        ASSERT_EQ(utf16.Draw(c.utf16, 5, 5), Ok);
        EXPECT_EQ(utf8.Pixels(), utf16.Pixels());

        // The text layer of the looks with outline or shadow takes the same text.
        GpFontFamily* family = nullptr;
        GdipCreateFontFamilyFromName(u"Noto Sans CJK SC", nullptr, &family);
        GpFont* font = nullptr;
        GdipCreateFont(family, 40, 0, UnitPixel, &font);
        GdipDeleteFontFamily(family);
        TextLayerLook look;
        look.outlineArgb = 0xFFFF0000u;
        look.outlineWidth = 2;
        GpBitmap* fromUtf8 = nullptr;
        GpBitmap* fromUtf16 = nullptr;
        // Different sentinels for the two calls, so the offsets compare equal only if both calls
        // wrote them.
        std::int32_t x8 = -1, y8 = -1, x16 = -2, y16 = -2;
        ASSERT_EQ(GdipCreateTextBitmap(c.utf8, font, 0, &look, &fromUtf8, &x8, &y8), Ok);
        ASSERT_EQ(GdipCreateTextBitmap(c.utf16, -1, font, 0, &look, &fromUtf16, &x16, &y16), Ok);
        // A null bitmap is accepted, as long as both forms of the text agree on it.
        EXPECT_EQ(fromUtf8 == nullptr, fromUtf16 == nullptr);
        if (fromUtf8 != nullptr && fromUtf16 != nullptr) {
            EXPECT_EQ(PixelsOf(fromUtf8), PixelsOf(fromUtf16));
            EXPECT_EQ(std::pair(x8, y8), std::pair(x16, y16));
        }
        GdipDisposeImage(fromUtf8);
        GdipDisposeImage(fromUtf16);
        GdipDeleteFont(font);
    }
}

TEST_F(Text, TextOnATransparentCanvasIsOnlyWhereItIs) {
    TextCanvas canvas(200, 80, false);
    ASSERT_EQ(canvas.Draw(u"水印", 10, 10, 40), Ok);
    const QImage out = canvas.Pixels();
    int opaque = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 200; ++x) {
            const QRgb p = out.pixel(x, y);
            if (qAlpha(p) == 255) ++opaque;
            // Outside the region the two glyphs can reach, pixels must stay 0, that is,
            // transparent black. This shows the blank canvas starts cleared and the text leaves
            // nothing around itself.
            if (x < 8 || y < 10 || x > 100) {
                EXPECT_EQ(p, 0u) << x << "," << y;
            }
            if (qAlpha(p) > 0) {
                EXPECT_EQ(p & 0xFFFFFFu, 0u);  // black, straight alpha
            }
        }
    EXPECT_GT(opaque, 100);
}

TEST_F(Text, TextOutsideTheCanvasDrawsNothing) {
    // Boxes far to the right, far below, and far to the left: the draw still returns Ok, and no
    // pixel of the canvas changes.
    for (const RectF& where : {RectF{500, 10, 0, 0}, RectF{10, 500, 0, 0}, RectF{-900, 10, 0, 0}}) {
        TextCanvas canvas(100, 100, true);
        ASSERT_EQ(canvas.Draw(u"水印", where.X, where.Y), Ok);
        EXPECT_EQ(InkOf(canvas.Pixels()).count, 0);
    }
}

TEST_F(Text, FractionalSizesAndTheSubstitutedFaceDraw) {
    TextCanvas small(300, 80, true), large(300, 80, true);
    // Both draws use the substituted name 宋体. They differ only by half a pixel in size, and their
    // outputs must differ, so a fractional size is not rounded away.
    ASSERT_EQ(small.Draw(u"水印 Zx", 5, 5, 30.0f, 0, 0xFF000000u, -1, u"宋体"), Ok);
    ASSERT_EQ(large.Draw(u"水印 Zx", 5, 5, 30.5f, 0, 0xFF000000u, -1, u"宋体"), Ok);
    EXPECT_GT(InkOf(small.Pixels()).count, 100);
    EXPECT_NE(small.Pixels(), large.Pixels());
}

}  // namespace
}  // namespace zx::test

namespace zx::test {
namespace {

// The leftmost and rightmost inked column of rows [top, bottom) of `image`; -1 when blank.
std::pair<int, int> InkedColumns(const QImage& image, int top, int bottom) {
    // Judges ink by alpha above 128 alone, so the text colour plays no part. left takes the first
    // hit and any smaller x; right only grows.
    int left = -1, right = -1;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128) {
                if (left < 0 || x < left) left = x;
                right = std::max(right, x);
            }
    return {left, right};
}

TEST_F(Text, LinesOfATextBitmapAlignAsAsked) {
    GpFontFamily* family = nullptr;
    ASSERT_EQ(GdipCreateFontFamilyFromName(u"Noto Sans CJK SC", nullptr, &family), Ok);
    GpFont* font = nullptr;
    ASSERT_EQ(GdipCreateFont(family, 40, 0, UnitPixel, &font), Ok);
    GdipDeleteFontFamily(family);
    const struct {
        std::int32_t alignment;
        const char* what;
    } cases[] = {{StringAlignmentNear, "left"},
                 {StringAlignmentCenter, "centred"},
                 {StringAlignmentFar, "right"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextLayerLook look;
        look.lineAlignment = c.alignment;
        GpBitmap* bitmap = nullptr;
        std::int32_t x = 0, y = 0;
        // "II" is far narrower than "WWWWWW". The test takes the upper half of the rows as the
        // short line and the lower half as the long one.
        ASSERT_EQ(GdipCreateTextBitmap("II\nWWWWWW", font, 0, &look, &bitmap, &x, &y), Ok);
        ASSERT_NE(bitmap, nullptr);
        const QImage pixels = PixelsOf(bitmap);
        GdipDisposeImage(bitmap);
        const int half = pixels.height() / 2;
        const auto [shortLeft, shortRight] = InkedColumns(pixels, 0, half);
        const auto [longLeft, longRight] = InkedColumns(pixels, half, pixels.height());
        ASSERT_GE(shortLeft, 0);
        // The long line must be more than three times as wide as the short one, so the three
        // alignments give clearly different placements.
        ASSERT_GT(longRight - longLeft, 3 * (shortRight - shortLeft));
        if (c.alignment == StringAlignmentNear) {
            EXPECT_NEAR(shortLeft, longLeft, 4);
        } else if (c.alignment == StringAlignmentFar) {
            EXPECT_NEAR(shortRight, longRight, 4);
        } else {
            // Each left+right sum is twice its line's centre, so centres within 2 pixels give sums
            // within 4.
            EXPECT_NEAR(shortLeft + shortRight, longLeft + longRight, 4);
        }
    }
    for (const std::int32_t wrong : {-1, 3}) {
        TextLayerLook look;
        look.lineAlignment = wrong;
        GpBitmap* bitmap = nullptr;
        std::int32_t x = 0, y = 0;
        // An alignment outside the accepted values is refused, and the bitmap pointer is left
        // null.
        EXPECT_EQ(GdipCreateTextBitmap("A\nB", font, 0, &look, &bitmap, &x, &y), InvalidParameter);
        EXPECT_EQ(bitmap, nullptr);
    }
    GdipDeleteFont(font);
}

}  // namespace
}  // namespace zx::test
