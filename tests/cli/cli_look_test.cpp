// The mark's look on the command line, through the built zandolex-cli: where the mark goes,
// how large, and how it looks, read back from the outputs' pixels.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

#include "batch/batch_settings.h"
#include "render/image_watermark.h"
#include "tests/support/run_program.h"
#include "tests/support/strict_png.h"

namespace zx {
namespace {

namespace bs = batch_settings;

// Result of one run of the program: its exit status, which stays -1 unless set, and its standard
// error as text.
struct Outcome {
    int exitCode = -1;
    QString err;
};

// Each test gets a fresh temporary folder. Source pictures are written there, the program writes
// its outputs into subfolders of it, and the outputs are read back as pixels.
class CliLook : public testing::Test {
  protected:
    // Every path below is built from dir_, so a test cannot go on if the folder was not created.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Writes a solid-colour PNG into the temporary folder and returns its path. A failed write is
    // only an expectation, so the path is still returned and the later run reports the missing
    // file.
    QString Picture(const QString& name, QSize size, QColor colour) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(QImageWriter(path, "PNG").write(image)) << path.toStdString();
        return path;
    }

    // Runs the program on `source` with `args`; the output goes to a folder of its own.
    Outcome Run(const QStringList& args, const QString& source, const QString& folder = "out") {
        test::ProgramOptions options;
        options.seconds = 300;
        // The caller's look options come first, then the output folder inside dir_, and the source
        // always last. `args` is const, so it is copied before the extra arguments are appended.
        const test::ProgramRun run = test::RunProgram(
            test::CliUnderTest(ZX_CLI_PATH),
            QStringList(args) << "--output-dir" << dir_.filePath(folder) << source, options);
        // Standard error is decoded as UTF-8 so that messages quoting paths or text in other
        // scripts compare correctly with QString prefixes.
        return {run.exitCode, QString::fromUtf8(run.err)};
    }

    // The output for `source` in `folder`, read by the strict PNG reader.
    QImage Output(const QString& source, const QString& folder = "out") {
        // The output keeps the source's complete base name with ".jpg". For example, "p640.png" in
        // folder "o640" becomes o640/p640.jpg. The strict decode below requires that file to hold
        // PNG data.
        const QString path =
            dir_.filePath(folder + "/" + QFileInfo(source).completeBaseName() + ".jpg");
        const test::StrictPng png = test::DecodePngFileStrictly(path.toStdString());
        EXPECT_TRUE(png.ok) << path.toStdString() << ": " << png.error;
        // A failed decode yields a null image, so the caller's size or area checks fail visibly
        // instead of reading empty buffers.
        if (!png.ok) return {};
        // The QImage first wraps png.rgba without owning it. convertToFormat returns a new image
        // with its own pixels, so the result stays valid after `png` goes out of scope. The stride
        // is computed in qsizetype.
        return QImage(png.rgba.data(), static_cast<int>(png.width), static_cast<int>(png.height),
                      static_cast<qsizetype>(png.width) * 4, QImage::Format_RGBA8888)
            .convertToFormat(QImage::Format_ARGB32);
    }

    // Runs and reads the output; a failed run gives the null image.
    QImage Marked(const QStringList& args, const QString& source, const QString& folder = "out") {
        // A non-zero exit is reported with the program's own error text, and then no output is
        // read at all.
        const Outcome run = Run(args, source, folder);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return run.exitCode == 0 ? Output(source, folder) : QImage();
    }

    // QTemporaryDir removes the folder and everything the runs wrote into it when the fixture is
    // destroyed.
    QTemporaryDir dir_;
};

// The bounding box of the pixels of `image` that are not `background`.
QRect MarkedArea(const QImage& image, QRgb background = qRgb(255, 255, 255)) {
    // Starts as a null rectangle. Uniting with a null rectangle yields the other one, so the
    // result stays invalid when no pixel differs from the background, and tests use isValid() to
    // mean something was drawn.
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        // Reading a row as QRgb needs a 32-bit format; images from Output() are ARGB32.
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int first = -1, last = -1;
        for (int x = 0; x < image.width(); ++x)
            if (row[x] != background) {
                if (first < 0) first = x;
                last = x;
            }
        // Each row that has marked pixels adds a one-pixel-high strip from its first to its last
        // one. For example, row 5 marked from x 3 to x 7 adds QRect(3, 5, 5, 1), and the union of
        // all strips is the bounding box.
        if (first >= 0) area |= QRect(first, y, last - first + 1, 1);
    }
    return area;
}

// Pixels in `image` that `near` says are of a colour.
template <typename Near>
int Count(const QImage& image, Near near) {
    // `near` returns a bool, counted as 0 or 1 for each pixel.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += near(image.pixel(x, y));
    return n;
}
// A pixel counts as dark only when all three channels are below 80, which picks out black ink,
// outlines and shadows drawn on a white photo.
bool Dark(QRgb p) {
    return qRed(p) < 80 && qGreen(p) < 80 && qBlue(p) < 80;
}

// With only --image given, the program's bytes must equal what the library renders from the same
// two files with the batch defaults. The logo's alpha of 180 makes the blending part of the
// comparison.
TEST_F(CliLook, WithoutLookOptionsThePictureMarkIsTheWindows) {
    const QString photo = Picture("photo.png", {500, 400}, QColor(30, 160, 90));
    QImage logo(120, 80, QImage::Format_ARGB32);
    logo.fill(qRgba(200, 0, 0, 180));
    const QString logoPath = dir_.filePath("logo.png");
    ASSERT_TRUE(logo.save(logoPath));
    ASSERT_EQ(Run({"--image", logoPath}, photo).exitCode, 0);
    QFile written(dir_.filePath("out/photo.jpg")), source(photo), mark(logoPath);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly) &&
                mark.open(QIODevice::ReadOnly));
    // The raw file bytes are passed, not decoded images, so the comparison is exact to the byte.
    const QByteArray s = source.readAll(), m = mark.readAll(), w = written.readAll();
    const ByteBuffer expected = RenderImageWatermark(
        ByteBuffer(s.begin(), s.end()), ByteBuffer(m.begin(), m.end()), bs::kMode, bs::kX, bs::kY,
        bs::kScalePercent, bs::kRepetitions, bs::kRotateFlip);
    EXPECT_EQ(ByteBuffer(w.begin(), w.end()), expected);
}

TEST_F(CliLook, CornerMarksLandInTheirCornersOnPortraitAndLandscape) {
    QImage logo(60, 30, QImage::Format_RGB32);
    logo.fill(Qt::blue);
    const QString logoPath = dir_.filePath("logo.png");
    ASSERT_TRUE(logo.save(logoPath));
    // Each case runs on a landscape and a portrait photo, so a position computed from the wrong
    // side would show.
    for (const QSize size : {QSize(640, 400), QSize(400, 640)}) {
        const int W = size.width(), H = size.height();
        const QString photo = Picture(QStringLiteral("p%1.png").arg(W), size, Qt::white);
        // Worked edges, where the last pixel is W-1. In case 1, 2% of the shorter side 400 is 8,
        // giving W-9 and H-9. Case 2's margin of 12 gives 12, 12. Case 3 lies 5 from the top and
        // right edges (W-6). Case 4's 60x30 logo at 100% spans columns 5 to 64 and rows H-35 to
        // H-6.
        const struct {
            QStringList args;
            int left, top, right, bottom;  // -1: not checked
            bool inRight, inBottom;        // the half of the picture the mark lies in
        } cases[] = {
            // The photographer's © at 3 % of the photo, 2 % of 400 px from the lower right.
            {{"--text", "© Zx", "--mode", "5", "--size", "3%", "--margin", "2%"},
             -1,
             -1,
             W - 9,
             H - 9,
             true,
             true},
            {{"--text", "Zx", "--mode", "1", "--margin", "12"}, 12, 12, -1, -1, false, false},
            {{"--text", "Zx", "--mode", "3"}, -1, 5, W - 6, -1, true, false},
            {{"--image", logoPath, "--mode", "7", "--scale", "100"},
             5,
             H - 35,
             64,
             H - 6,
             false,
             true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(
                (c.args.join(' ') + QStringLiteral(" on %1x%2").arg(W).arg(H)).toStdString());
            // Each photo size writes into its own folder, so the landscape outputs never stand in
            // for the portrait ones.
            const QImage out = Marked(c.args, photo, QStringLiteral("o%1").arg(W));
            ASSERT_EQ(out.size(), size);
            const QRect area = MarkedArea(out);
            ASSERT_TRUE(area.isValid());
            if (c.left >= 0) {
                EXPECT_EQ(area.left(), c.left);
            }
            if (c.top >= 0) {
                EXPECT_EQ(area.top(), c.top);
            }
            if (c.right >= 0) {
                EXPECT_EQ(area.right(), c.right);
            }
            if (c.bottom >= 0) {
                EXPECT_EQ(area.bottom(), c.bottom);
            }
            // The half checks hold even where exact edges are skipped: a mark in the right half
            // has its left edge past the middle.
            EXPECT_EQ(area.left() > W / 2, c.inRight);
            EXPECT_EQ(area.top() > H / 2, c.inBottom);
        }
    }
}

TEST_F(CliLook, RandomAnchorsPlaceTheTextToo) {
    const QString photo = Picture("photo.png", {500, 300}, Qt::white);
    // Mode 9 centres the text, which gives both the text box's size and the centre coordinates
    // used to build the candidate boxes.
    const QRect centre = MarkedArea(Marked({"--text", "Zx", "--mode", "9"}, photo, "centre"));
    ASSERT_TRUE(centre.isValid());
    // The nine anchors' boxes for a box of this size.
    const int w = centre.width(), h = centre.height();
    std::vector<QRect> anchors;
    // The candidates form a 3x3 grid of left, centre and right positions by top, centre and bottom
    // ones, using the 5-pixel margin. For example, the right column starts at 500-5-w.
    for (const int x : {5, centre.left(), 500 - 5 - w})
        for (const int y : {5, centre.top(), 300 - 5 - h}) anchors.emplace_back(x, y, w, h);
    anchors.emplace_back(500 - 5 - w, centre.top() - 5, w, h);  // the right edge's own middle
    // Three runs with mode 10, each into its own folder. Every box must equal a candidate exactly,
    // position and size, so the randomly placed text must have the same size as the centred text.
    for (int run = 0; run < 3; ++run) {
        const QRect area = MarkedArea(Marked({"--text", "Zx", "--mode", "10", "--repeat", "1"},
                                             photo, QStringLiteral("r%1").arg(run)));
        EXPECT_NE(std::find(anchors.begin(), anchors.end(), area), anchors.end())
            << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
    }
}

TEST_F(CliLook, SizeInPercentGivesTheSameShareOnSmallAndLargePhotos) {
    double share[2] = {};
    const QSize sizes[2] = {QSize(640, 480), QSize(6000, 4000)};
    for (int i = 0; i < 2; ++i) {
        const QString photo = Picture(QStringLiteral("s%1.png").arg(i), sizes[i], Qt::white);
        const QImage out = Marked({"--text", "HH", "--size", "5%", "--mode", "9"}, photo);
        ASSERT_EQ(out.size(), sizes[i]);
        const QRect area = MarkedArea(out);
        ASSERT_TRUE(area.isValid());
        // The share is the text's height over the photo's shorter side, 480 and 4000 here, which
        // is what a percentage size is measured against.
        share[i] =
            static_cast<double>(area.height()) / std::min(sizes[i].width(), sizes[i].height());
    }
    // An "H" is about 0.7 em: 3.5 % of the shorter side on both.
    EXPECT_NEAR(share[0], share[1], 0.003);
    EXPECT_NEAR(share[1], 0.035, 0.008);
    // Pixels stay pixels.
    const QString photo = Picture("px.png", {640, 480}, Qt::white);
    // A size of 100 without % is taken as pixels: at about 0.7 em, "HH" stands about 70 px high on
    // the same 640x480 photo.
    const QRect fixed = MarkedArea(Marked({"--text", "HH", "--size", "100", "--mode", "9"}, photo));
    EXPECT_NEAR(fixed.height(), 70, 8);
}

TEST_F(CliLook, PictureWidthAndOpacity) {
    const QString photo = Picture("photo.png", {800, 500}, Qt::white);
    QImage logo(100, 50, QImage::Format_RGB32);
    logo.fill(QColor(255, 0, 0));
    const QString logoPath = dir_.filePath("logo.png");
    ASSERT_TRUE(logo.save(logoPath));
    // A logo at 15 % of the width with 60 % opacity in the centre.
    const QImage out =
        Marked({"--image", logoPath, "--width", "15%", "--opacity", "60%", "--mode", "9"}, photo);
    const QRect area = MarkedArea(out);
    // 15% of the width 800 is 120. The 100x50 logo keeps its 2:1 shape, so it is 60 high. Centred,
    // it starts at (800-120)/2 = 340 and (500-60)/2 = 220.
    EXPECT_EQ(area, QRect(340, 220, 120, 60));
    const QRgb middle = out.pixel(400, 250);
    // Red stays 255 because both the logo and the white photo have full red.
    EXPECT_EQ(qRed(middle), 255);
    EXPECT_NEAR(qGreen(middle), 102, 2);  // 40 % of the white shows through
    EXPECT_NEAR(qBlue(middle), 102, 2);
    // Enlarged when the share asks for more than the logo has.
    EXPECT_EQ(
        MarkedArea(Marked({"--image", logoPath, "--width", "50%", "--mode", "1"}, photo, "wide")),
        QRect(5, 5, 400, 200));
}

TEST_F(CliLook, OutlineShadowAndColoursChangeTheRightPixels) {
    const QString photo = Picture("photo.png", {500, 220}, Qt::white);
    // Mode 1 with margin 20 puts the text's box at (20, 20), which the outline and shadow checks
    // rely on.
    const QStringList base = {"--text", "HI", "--size", "120", "--mode", "1", "--margin", "20"};
    // White text on a white photo vanishes; an outline or a shadow brings it back.
    const QImage plain = Marked(QStringList(base) << "--color"
                                                  << "white",
                                photo, "plain");
    // White text on white leaves no pixel different from the background, so the area is the null
    // rectangle.
    EXPECT_FALSE(MarkedArea(plain).isValid());
    const QImage outlined = Marked(QStringList(base) << "--color"
                                                     << "#fff"
                                                     << "--outline"
                                                     << "black:4",
                                   photo, "outline");
    const QRect around = MarkedArea(outlined);
    ASSERT_TRUE(around.isValid());
    EXPECT_EQ(around.topLeft(), QPoint(20, 20));  // the outline is the drawn box's edge
    // More than 500 dark pixels means the black outline was really drawn, not just a few edge
    // pixels of the white glyphs.
    EXPECT_GT(Count(outlined, Dark), 500);
    const QImage shadowed = Marked(QStringList(base) << "--color"
                                                     << "#FFFFFFFF"
                                                     << "--shadow"
                                                     << "#000000:8",
                                   photo, "shadow");
    const QRect behind = MarkedArea(shadowed);
    ASSERT_TRUE(behind.isValid());
    EXPECT_GE(behind.left(), 28);  // the text's box starts at 20, its shadow 8 further
    EXPECT_GT(Count(shadowed, Dark), 500);

    // Colours by name, short hex and with opacity digits.
    const struct {
        const char* colour;
        QRgb strongest;  // the text's own colour, where a glyph covers whole pixels
    } colours[] = {{"red", qRgb(255, 0, 0)},
                   {"#00f", qRgb(0, 0, 255)},
                   {"008000", qRgb(0, 128, 0)},
                   {"#00000080", qRgb(127, 127, 127)}};
    // For "#00000080", black at alpha 128 over white gives 255 × (1 - 128/255) = 127 in each
    // channel, the value the table expects.
    for (const auto& c : colours) {
        SCOPED_TRACE(c.colour);
        // Each colour writes into its own folder, c0 to c3, named by the entry's index in the
        // table.
        const QImage out = Marked(QStringList(base) << "--color" << c.colour, photo,
                                  QString("c") + QString::number(&c - colours));
        // A tolerance of 1 per channel allows for rounding. Requiring over 500 such pixels shows
        // that glyph interiors carry the exact colour.
        const int exact = Count(out, [&](QRgb p) {
            return std::abs(qRed(p) - qRed(c.strongest)) <= 1 &&
                   std::abs(qGreen(p) - qGreen(c.strongest)) <= 1 &&
                   std::abs(qBlue(p) - qBlue(c.strongest)) <= 1;
        });
        EXPECT_GT(exact, 500);
    }
}

TEST_F(CliLook, TiledDiagonalText) {
    const QString photo = Picture("photo.png", {900, 600}, Qt::white);
    const QImage once = Marked({"--text", "Zx", "--size", "4%", "--mode", "9"}, photo, "once");
    const QImage tiled =
        Marked({"--text", "Zx", "--size", "4%", "--tile", "--spacing", "8%", "--angle", "30"},
               photo, "tiled");
    // The grid reaches all four quarters of the picture and draws many times the ink.
    const int single = Count(once, Dark);
    // The single mark must have ink, or the 20-times and 3-times comparisons below would pass on
    // nothing.
    ASSERT_GT(single, 50);
    EXPECT_GT(Count(tiled, Dark), 20 * single);
    // The four rectangles are the 450x300 quarters of the 900x600 photo. Each must hold more than
    // three single marks' worth of ink.
    for (const QRect quarter : {QRect(0, 0, 450, 300), QRect(450, 0, 450, 300),
                                QRect(0, 300, 450, 300), QRect(450, 300, 450, 300)})
        EXPECT_GT(Count(tiled.copy(quarter), Dark), 3 * single);
    // Turned: the ink of one copy is taller than the flat one's.
    const QImage turned = Marked(
        {"--text", "Zandolex", "--size", "5%", "--mode", "9", "--angle", "90"}, photo, "turned");
    const QImage flat =
        Marked({"--text", "Zandolex", "--size", "5%", "--mode", "9"}, photo, "flat");
    // Turned by 90 degrees, the text's box swaps width and height, within 3 px for anti-aliasing.
    const QRect up = MarkedArea(turned), across = MarkedArea(flat);
    EXPECT_NEAR(up.height(), across.width(), 3);
    EXPECT_NEAR(up.width(), across.height(), 3);
}

TEST_F(CliLook, FontNamesAndFontFiles) {
    const QString photo = Picture("photo.png", {400, 300}, Qt::white);
    // Generic and Chinese names resolve to installed families and draw.
    for (const char* face : {"sans-serif", "serif", "monospace", "黑体", "微软雅黑", "楷体"}) {
        SCOPED_TRACE(face);
        const QImage out = Marked({"--text", "水印 Zx", "--font", face, "--mode", "9"}, photo,
                                  QString("f") + QString::fromUtf8(face));
        EXPECT_GT(Count(out, Dark), 100);
    }
    // A font file draws with its own face; the same text in another face differs.
    const QString dejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // The test depends on this installed file and stops if it is absent.
    ASSERT_TRUE(QFile::exists(dejaVu));
    const QImage fromFile =
        Marked({"--text", "Zx", "--font-file", dejaVu, "--mode", "9"}, photo, "file");
    const QImage serif = Marked({"--text", "Zx", "--font", "serif", "--mode", "9"}, photo, "ser");
    EXPECT_GT(Count(fromFile, Dark), 100);
    // QImage equality compares pixels, so the file's face and the serif face must draw "Zx"
    // differently.
    EXPECT_NE(fromFile, serif);

    QFile notFont(dir_.filePath("notes.ttf"));
    ASSERT_TRUE(notFont.open(QIODevice::WriteOnly));
    notFont.write("not a font at all");
    notFont.close();
    const struct {
        QString path;
        const char* says;
    } bad[] = {{dir_.filePath("missing.ttf"), "cannot be read"},
               {notFont.fileName(), "holds no usable font"}};
    // A missing file and a file that is no font both stop the run with exit 3 and exactly one line
    // of error. No output may appear in the "bad" folder.
    for (const auto& b : bad) {
        SCOPED_TRACE(b.says);
        const Outcome run = Run({"--text", "Zx", "--font-file", b.path}, photo, "bad");
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith("zandolex-cli: font file " + b.path + ": " + b.says))
            << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir_.filePath("bad/photo.jpg")));
    }
    // A name nothing knows is still refused rather than quietly drawn in another face.
    EXPECT_EQ(Run({"--text", "Zx", "--font", "No Such Face 12345"}, photo, "bad").exitCode, 3);
}

// Each combination is refused with exit 2 and a message starting with the program's name. The
// message checks are prefixes, so only the named part is fixed.
TEST_F(CliLook, LookOptionsThatCannotApplyAreUsageErrors) {
    const QString photo = Picture("photo.png", {100, 100}, Qt::white);
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"--text", "x", "--spacing", "5%"}, "--spacing has no effect without --tile"},
        {{"--text", "x", "--tile", "--mode", "3"}, "--mode has no effect with --tile"},
        {{"--text", "x", "--margin", "4"}, "--margin has no effect without --mode"},
        {{"--text", "x", "--mode", "3", "--x", "4"}, "--x and --y have no effect with --mode 3"},
        {{"--text", "x", "--alpha", "128", "--opacity", "50%"},
         "--alpha and --opacity: give the opacity once"},
        {{"--text", "x", "--color", "#FF000080", "--opacity", "50%"},
         "--opacity and a --color with opacity digits"},
        {{"--text", "x", "--mode", "3", "--position", "top"}, "give --mode or --position"},
        {{"--image", "logo.png", "--outline", "red"}, "--outline has no effect with --image"},
        {{"--image", "logo.png", "--width", "15"}, "--width takes a share"},
        {{"--image", "logo.png", "--width", "15%", "--scale", "50"},
         "--scale has no effect with --width"},
        {{"--text", "x", "--font", "serif", "--font-file", "a.ttf"},
         "--font has no effect with --font-file"},
        {{"--text", "x", "--color", "#12345"}, "--color takes"},
        {{"--text", "x", "--color", "nocolour"}, "--color takes"},
        {{"--text", "x", "--shadow", "black:-3"}, "--shadow takes"},
        {{"--text", "x", "--outline", "black:101"}, "--outline takes"},
        {{"--text", "x", "--size", "0%"}, "--size takes"},
        {{"--text", "x", "--angle", "nan"}, "--angle takes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // The test never creates logo.png or a.ttf, yet it expects the usage error all the same.
        const Outcome run = Run(c.args, photo);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.startsWith(QString("zandolex-cli: ") + c.says))
            << run.err.toStdString();
    }
}

}  // namespace
}  // namespace zx
