// RenderMark: with no look chosen it writes what the window writes; each look changes the
// pixels it should and no others.
#include <gtest/gtest.h>

#include <QPainter>
#include <functional>
#include <thread>
#include <vector>

#include "batch/batch_settings.h"
#include "render/codec.h"
#include "render/image_watermark.h"
#include "render/prepared_watermark.h"
#include "render/render_mark.h"
#include "render/text_watermark.h"
#include "tests/render/picture_helpers.h"

namespace zx {
namespace {

using test::DecodePng;
using test::EncodeWithQt;
using test::Filled;
using test::Patterned;
namespace bs = batch_settings;

ByteBuffer Logo(int w, int h) {
    QImage logo = Filled(w, h, QColor(200, 30, 30), QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) logo.setPixel(0, y, qRgba(0, 0, 255, 128));
    return EncodeWithQt(logo);
}

TEST(RenderMark, DefaultOptionsGiveTheWindowsBytes) {
    const struct {
        const char* what;
        QImage source;
        Utf8Text text;
    } cases[] = {
        {"opaque", Patterned(420, 300), "水印 Zx"},
        {"with alpha", Patterned(260, 380, true), "Tj"},
        {"smaller than the corner", Patterned(90, 80), "水印"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ByteBuffer source = EncodeWithQt(c.source);
        MarkOptions text;
        text.text.text = c.text;
        const ByteBuffer window =
            RenderTextWatermark(source, bs::kFaceName, bs::kEmSize, bs::kColour, bs::kStyle,
                                bs::kAlpha, bs::kTextRenderingHint, c.text, bs::kX, bs::kY);
        ASSERT_FALSE(window.empty());
        EXPECT_EQ(RenderMark(source, text, {}).bytes, window);

        MarkOptions picture;
        picture.kind = MarkKind::Picture;
        picture.picture.watermark = Logo(200, 120);
        const ByteBuffer windowPicture =
            RenderImageWatermark(source, picture.picture.watermark, bs::kMode, bs::kX, bs::kY,
                                 bs::kScalePercent, bs::kRepetitions, bs::kRotateFlip);
        ASSERT_FALSE(windowPicture.empty());
        EXPECT_EQ(RenderMark(source, picture, {}).bytes, windowPicture);
    }
}

TEST(RenderMark, UndecodableSourceGivesNothingAndSaysWhy) {
    ByteBuffer cut = EncodeWithQt(Patterned(64, 64));
    cut.resize(cut.size() / 2);
    const struct {
        const char* what;
        ByteBuffer bytes;
        Reason reason;
    } cases[] = {
        {"empty", {}, Reason::EmptyFile},
        {"text", ByteBuffer{'h', 'e', 'l', 'l', 'o'}, Reason::NotAPicture},
        {"cut in half", cut, Reason::DamagedPicture},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const MarkKind kind : {MarkKind::Text, MarkKind::Picture}) {
            MarkOptions mark;
            mark.kind = kind;
            mark.text.text = "Zx";
            mark.picture.watermark = Logo(20, 20);
            const Rendered rendered = RenderMark(c.bytes, mark, {});
            EXPECT_TRUE(rendered.bytes.empty());
            EXPECT_EQ(rendered.fault, Fault{c.reason});
        }
        // The same bytes as a watermark picture: the run refuses it for the same reason.
        PictureLook look;
        look.watermark = c.bytes;
        const PreparedWatermark prepared(look);
        EXPECT_EQ(prepared.Image(), nullptr);
        EXPECT_EQ(prepared.DecodeFailure(), Fault{c.reason});
    }
    // A picture that renders says nothing of a failure before it.
    const Rendered fine = RenderMark(EncodeWithQt(Patterned(30, 20)), MarkOptions{}, {});
    EXPECT_FALSE(fine.bytes.empty());
    EXPECT_FALSE(fine.fault);
}

// The bounding box of the pixels that differ between two pictures of one size.
QRect ChangedArea(const QImage& a, const QImage& b) {
    QRect area;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) area |= QRect(x, y, 1, 1);
    return area;
}

QImage Marked(const QImage& source, const MarkOptions& mark) {
    const QImage out = DecodePng(RenderMark(EncodeWithQt(source), mark, {}).bytes);
    EXPECT_EQ(out.size(), source.size());
    return out;
}

QImage White(int w, int h) {
    return Filled(w, h, Qt::white).convertToFormat(QImage::Format_ARGB32);
}

TEST(RenderMark, TextNeverInksLeftOfItsCorner) {
    // Glyphs that reach left of their origin: "j", also slanted. Before the text was
    // moved, the "j" inked x = 92 to 99 on the 100-px picture.
    const struct {
        const char* text;
        std::int32_t style;
        int maxLeft;  // the whole block moves: a line below the "j" starts further right
    } cases[] = {{"j", 0, 101}, {"jy", 0, 101}, {"j", 2, 101}, {"line\njump", 0, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        MarkOptions mark;
        mark.text.text = c.text;
        mark.text.style = c.style;
        // Nothing shows on a picture whose right edge is the corner.
        const QImage narrow = White(100, 300);
        EXPECT_EQ(Marked(narrow, mark), narrow);
        // On a wider one the text shows, all of it right of the corner.
        const QImage wide = White(400, 300);
        const QRect changed = ChangedArea(Marked(wide, mark), wide);
        ASSERT_TRUE(changed.isValid());
        EXPECT_GE(changed.left(), 100);
        EXPECT_LE(changed.left(), c.maxLeft);
    }
}

TEST(RenderMark, AnchorsPlaceTheTextsDrawnBoxOnPortraitAndLandscape) {
    for (const QSize size : {QSize(420, 260), QSize(260, 420)}) {
        const QImage white = White(size.width(), size.height());
        const int W = size.width(), H = size.height();
        const struct {
            PlacementMode mode;
            Length margin;
            int left, top, right, bottom;  // -1: not checked
        } cases[] = {
            {1, {5, false}, 5, 5, -1, -1},
            {3, {5, false}, -1, 5, W - 6, -1},
            {5, {12, false}, -1, -1, W - 13, H - 13},
            {7, {10, true}, 26, -1, -1, H - 27},  // 10 % of the shorter side: 26 px
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << W << "x" << H << " mode " << c.mode);
            MarkOptions mark;
            mark.text.text = "Zx";
            mark.text.emSize = 60;
            mark.place.mode = c.mode;
            mark.place.margin = c.margin;
            const QRect ink = ChangedArea(Marked(white, mark), white);
            ASSERT_TRUE(ink.isValid());
            if (c.left >= 0) {
                EXPECT_EQ(ink.left(), c.left);
            }
            if (c.top >= 0) {
                EXPECT_EQ(ink.top(), c.top);
            }
            if (c.right >= 0) {
                EXPECT_EQ(ink.right(), c.right);
            }
            if (c.bottom >= 0) {
                EXPECT_EQ(ink.bottom(), c.bottom);
            }
        }
        // The centre: equal room on both sides, to a pixel.
        MarkOptions centre;
        centre.text.text = "Zx";
        centre.text.emSize = 60;
        centre.place.mode = 9;
        const QRect ink = ChangedArea(Marked(white, centre), white);
        EXPECT_LE(std::abs(ink.left() - (W - 1 - ink.right())), 1);
        EXPECT_LE(std::abs(ink.top() - (H - 1 - ink.bottom())), 1);
    }
}

TEST(RenderMark, SizeInPercentFollowsTheShorterSide) {
    int heights[2] = {};
    const QSize sizes[2] = {QSize(640, 480), QSize(1600, 1200)};
    for (int i = 0; i < 2; ++i) {
        const QImage white = White(sizes[i].width(), sizes[i].height());
        MarkOptions mark;
        mark.text.text = "HH";
        mark.text.sizePercent = 10;
        mark.place.mode = 9;
        const QRect ink = ChangedArea(Marked(white, mark), white);
        ASSERT_TRUE(ink.isValid());
        heights[i] = ink.height();
    }
    // An "H" is about 0.7 em high; the same share of each picture.
    EXPECT_NEAR(heights[0] / 480.0, heights[1] / 1200.0, 0.005);
    EXPECT_NEAR(heights[0] / 480.0, 0.07, 0.02);
}

TEST(RenderMark, PictureWidthOpacityAndTurn) {
    const QImage white = White(400, 300);
    MarkOptions mark;
    mark.kind = MarkKind::Picture;
    QImage red = Filled(50, 20, QColor(255, 0, 0));
    mark.picture.watermark = EncodeWithQt(red);
    mark.place.mode = 1;

    mark.picture.widthPercent = 25;  // 100 px: enlarged from 50
    QImage out = Marked(white, mark);
    EXPECT_EQ(ChangedArea(out, white), QRect(5, 5, 100, 40));
    EXPECT_EQ(out.pixel(50, 20), qRgb(255, 0, 0));

    mark.picture.opacityPercent = 40;
    out = Marked(white, mark);
    const QRgb half = out.pixel(50, 20);
    EXPECT_EQ(qRed(half), 255);
    EXPECT_NEAR(qGreen(half), 153, 2);  // 60 % of the white shows through
    EXPECT_EQ(qAlpha(half), 255);

    mark.picture.opacityPercent = 100;
    mark.place.angle = 90;  // stands up: 40 wide, 100 high
    const QRect turned = ChangedArea(Marked(white, mark), white);
    EXPECT_NEAR(turned.width(), 40, 2);
    EXPECT_NEAR(turned.height(), 100, 2);
    EXPECT_EQ(turned.topLeft(), QPoint(5, 5));
}

TEST(RenderMark, TextAngleTurnsTheDrawnBox) {
    const QImage white = White(400, 400);
    MarkOptions mark;
    mark.text.text = "Zandolex";
    mark.text.emSize = 40;
    mark.place.mode = 9;
    const QRect flat = ChangedArea(Marked(white, mark), white);
    mark.place.angle = 90;
    const QRect up = ChangedArea(Marked(white, mark), white);
    ASSERT_TRUE(flat.isValid() && up.isValid());
    EXPECT_GT(flat.width(), 2 * flat.height());
    EXPECT_NEAR(up.width(), flat.height(), 3);
    EXPECT_NEAR(up.height(), flat.width(), 3);
    mark.place.angle = 45;
    const QRect diagonal = ChangedArea(Marked(white, mark), white);
    EXPECT_GT(diagonal.height(), 2 * flat.height());
    EXPECT_LT(diagonal.width(), flat.width());
}

// Dark pixels (all channels below 100) in `area` of `image`.
int DarkIn(const QImage& image, const QRect& area) {
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            dark += qRed(p) < 100 && qGreen(p) < 100 && qBlue(p) < 100;
        }
    return dark;
}

TEST(RenderMark, OutlineAndShadowDrawAroundAndBehindTheText) {
    const QImage white = White(400, 200);
    MarkOptions mark;
    mark.text.text = "HI";
    mark.text.emSize = 80;
    mark.text.colour = 0xFFFFFF;  // white on white: only the effects can show
    mark.place.x = 50;
    mark.place.y = 50;
    mark.place.mode = 1;
    EXPECT_EQ(Marked(white, mark), white);

    mark.text.outline = Outline{0xFF000000, 3};
    const QImage outlined = Marked(white, mark);
    const QRect around = ChangedArea(outlined, white);
    ASSERT_TRUE(around.isValid());
    EXPECT_GT(DarkIn(outlined, around), 200);
    // Inside the strokes the white fill covers the line's inner half.
    EXPECT_LT(DarkIn(outlined, around), around.width() * around.height() / 2);

    // The line follows the glyphs as drawn: the box grows by its width on every side.
    MarkOptions black = mark;
    black.text.colour = 0;
    black.text.outline.reset();
    black.place.mode = 9;
    mark.place.mode = 9;
    const QRect glyphs = ChangedArea(Marked(white, black), white);
    const QRect lined = ChangedArea(Marked(white, mark), white);
    EXPECT_NEAR(lined.width(), glyphs.width() + 6, 1);
    EXPECT_NEAR(lined.height(), glyphs.height() + 6, 1);
    EXPECT_NEAR(lined.center().x(), glyphs.center().x(), 1);
    EXPECT_NEAR(lined.center().y(), glyphs.center().y(), 1);
    mark.place.mode = 1;

    mark.text.outline.reset();
    mark.text.shadow = Shadow{0xFF000000, 6};
    const QImage shadowed = Marked(white, mark);
    const QRect behind = ChangedArea(shadowed, white);
    ASSERT_TRUE(behind.isValid());
    // The shadow is the text moved 6 px right and down, with the white text over it: the
    // visible dark part is the uncovered right and lower edges.
    EXPECT_GT(DarkIn(shadowed, behind), 200);
    // The text's own box starts at the margin; its shadow begins 6 px further in.
    EXPECT_GE(behind.left(), 5 + 6);
    EXPECT_GE(behind.top(), 5 + 6);
}

TEST(RenderMark, TileCoversThePictureInAGrid) {
    const QImage white = White(600, 400);
    MarkOptions mark;
    mark.kind = MarkKind::Picture;
    mark.picture.watermark = EncodeWithQt(Filled(40, 20, QColor(0, 0, 255)));
    mark.picture.scalePercent = 100;
    mark.place.tile = true;
    mark.place.spacingPercent = 10;  // 40 px gaps: steps of 80 x 60
    const QImage out = Marked(white, mark);
    // One copy in the middle, the others at whole steps from it.
    const QPoint middle(280, 190);
    EXPECT_EQ(out.pixel(middle), qRgb(0, 0, 255));
    for (const QPoint step : {QPoint(80, 0), QPoint(-160, 0), QPoint(0, 60), QPoint(240, -180)})
        EXPECT_EQ(out.pixel(middle + step), qRgb(0, 0, 255)) << step.x() << "," << step.y();
    // Gaps stay clear.
    EXPECT_EQ(out.pixel(middle + QPoint(40, 0)), qRgb(255, 255, 255));
    EXPECT_EQ(out.pixel(middle + QPoint(0, 30)), qRgb(255, 255, 255));
    // Seven columns from x = 40 to 559 and seven rows from y = 10 to 389 fit on the picture.
    EXPECT_EQ(ChangedArea(out, white), QRect(40, 10, 520, 380));
}

// The family a face name resolves to, as the platform spells it; empty when none.
QString FamilyOf(const char16_t* name) {
    GpFontFamily* family = nullptr;
    GdipCreateFontFamilyFromName(name, nullptr, &family);
    char16_t spelled[32] = {};
    GdipGetFamilyName(family, spelled, 0);
    GdipDeleteFontFamily(family);
    return QString::fromUtf16(spelled);
}

TEST(RenderMark, FaceNamesResolveAsDesktopProgramsResolveThem) {
    const struct {
        const char16_t* name;
        const char* family;  // nullptr: any installed family
    } found[] = {
        {u"宋体", "Noto Serif CJK SC"},  // the window's substitution table, as it was
        {u"黑体", "Noto Sans CJK SC"},
        {u"微软雅黑", "Noto Sans CJK SC"},
        {u"SimHei", "Noto Sans CJK SC"},
        {u"楷体", nullptr},
        {u"sans-serif", nullptr},
        {u"serif", nullptr},
        {u"monospace", nullptr},
        {u"Arial", nullptr},
        {u"Noto Sans CJK SC", "Noto Sans CJK SC"},
    };
    for (const auto& f : found) {
        const QString family = FamilyOf(f.name);
        SCOPED_TRACE(QString::fromUtf16(f.name).toStdString() + " -> " + family.toStdString());
        EXPECT_FALSE(family.isEmpty());
        if (f.family != nullptr) {
            EXPECT_EQ(family, QString::fromUtf8(f.family));
        }
    }
    // Generic names keep their kind: a serif is not the sans.
    EXPECT_NE(FamilyOf(u"serif"), FamilyOf(u"sans-serif"));
    // Names no configuration knows are not quietly drawn in the default face.
    for (const char16_t* unknown : {u"No Such Face 12345", u"zzqx", u""})
        EXPECT_TRUE(FamilyOf(unknown).isEmpty()) << QString::fromUtf16(unknown).toStdString();
}

// A watermark made ready once for a run gives every photo exactly the bytes it gets when it
// is decoded for that photo alone, whatever the look, the photo's size and the thread.
TEST(RenderMark, APreparedWatermarkGivesTheSameBytesAsOnePhotoAtATime) {
    const ByteBuffer logo = Logo(300, 180);
    const std::function<void(PictureLook&, MarkPlacement&)> looks[] = {
        [](PictureLook&, MarkPlacement&) {},
        [](PictureLook& l, MarkPlacement& p) {
            l.widthPercent = 15;
            l.opacityPercent = 60;
            p.mode = 9;
        },
        [](PictureLook& l, MarkPlacement&) {
            l.rotateFlip = 5;
            l.scalePercent = 45;
        },
        [](PictureLook& l, MarkPlacement& p) {
            l.widthPercent = 40;
            p.angle = 30;
        },
        [](PictureLook& l, MarkPlacement& p) {
            l.widthPercent = 10;
            p.tile = true;
            p.spacingPercent = 5;
        },
        [](PictureLook& l, MarkPlacement&) { l.scalePercent = 100; },
    };
    // More sizes than the prepared picture keeps scaled copies of.
    std::vector<ByteBuffer> sources;
    for (int w = 100; w <= 420; w += 32) sources.push_back(EncodeWithQt(Patterned(w, 90 + w / 4)));
    for (const auto& look : looks) {
        MarkOptions mark;
        mark.kind = MarkKind::Picture;
        mark.picture.watermark = logo;
        look(mark.picture, mark.place);
        const PreparedWatermark prepared(mark.picture);
        ASSERT_TRUE(prepared.Serves(mark.picture));
        std::vector<ByteBuffer> alone;
        for (const ByteBuffer& source : sources)
            alone.push_back(RenderMark(source, mark, {}).bytes);
        // Twice over on two threads at once, so the scaled copies are made and then reused.
        std::vector<ByteBuffer> first(sources.size()), second(sources.size());
        std::thread other([&] {
            for (std::size_t i = 0; i < sources.size(); ++i)
                second[i] = RenderMark(sources[i], mark, {}, &prepared).bytes;
        });
        for (std::size_t i = 0; i < sources.size(); ++i)
            first[i] = RenderMark(sources[i], mark, {}, &prepared).bytes;
        other.join();
        for (std::size_t i = 0; i < sources.size(); ++i) {
            ASSERT_FALSE(alone[i].empty());
            EXPECT_EQ(first[i], alone[i]) << i;
            EXPECT_EQ(second[i], alone[i]) << i;
        }
    }
    // A look with another turn or opacity is not served: the photo decodes its own.
    PictureLook look;
    look.watermark = logo;
    const PreparedWatermark prepared(look);
    look.opacityPercent = 50;
    EXPECT_FALSE(prepared.Serves(look));
    const PreparedWatermark broken(PictureLook{});
    EXPECT_EQ(broken.Image(), nullptr);
}

}  // namespace
}  // namespace zx
