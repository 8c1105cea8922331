// --max-size through the built program: the output's size, the mark drawn on the smaller
// picture, clean edges of transparent pictures, the size tags of kept metadata and resumed
// runs. Every PNG is read by the strict reader and compared with ImageMagick's own resize.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <exiv2/exiv2.hpp>
#include <string>

#include "tests/support/metadata_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/strict_png.h"

namespace zx {
namespace {

struct Outcome {
    int exitCode = -1;
    QString err;
    QString out;
};

Outcome RunCli(const QStringList& args) {
    const test::ProgramRun run = test::RunProgram(test::CliUnderTest(ZX_CLI_PATH), args);
    return {run.exitCode, QString::fromUtf8(run.err), QString::fromUtf8(run.out)};
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// The strict reader's pixels as ARGB32; null when it refuses the file.
QImage DecodeStrictly(const QString& path) {
    const test::StrictPng png = test::DecodePngFileStrictly(path.toStdString());
    EXPECT_TRUE(png.ok) << path.toStdString() << ": " << png.error;
    if (!png.ok) return {};
    QImage image(static_cast<int>(png.width), static_cast<int>(png.height), QImage::Format_ARGB32);
    for (std::uint32_t y = 0; y < png.height; ++y)
        for (std::uint32_t x = 0; x < png.width; ++x)
            image.setPixel(static_cast<int>(x), static_cast<int>(y), png.Argb(x, y));
    return image;
}

// PSNR of the colour channels of two opaque pictures of one size, in dB.
double Psnr(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                sum += d * d;
        }
    const double mse = sum / (3.0 * a.width() * a.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// ImageMagick (not the stand-in some machines put first on PATH) resizing `source` to exactly
// w x h with its Lanczos filter in linear light, after turning it upright.
QImage ReferenceResize(const QString& source, int w, int h, const QString& out) {
    QString convert = QStandardPaths::findExecutable("convert-im6.q16");
    if (convert.isEmpty()) convert = QStandardPaths::findExecutable("convert", {"/usr/bin"});
    EXPECT_FALSE(convert.isEmpty()) << "ImageMagick's convert is needed (tools/deps.sh test)";
    const test::ProgramRun run = test::RunProgram(
        convert, {source, "-auto-orient", "-colorspace", "RGB", "-filter", "Lanczos", "-resize",
                  QStringLiteral("%1x%2!").arg(w).arg(h), "-colorspace", "sRGB", "PNG32:" + out});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    return QImage(out).convertToFormat(QImage::Format_ARGB32);
}

// An opaque test card: a gradient, discs of colour and a fine stripe pattern, so that a
// wrong filter, a crop or a shifted grid all show against a true resize.
QImage TestCard(int w, int h) {
    QImage card(w, h, QImage::Format_RGB32);
    QPainter painter(&card);
    QLinearGradient gradient(0, 0, w, h);
    gradient.setColorAt(0, QColor(30, 60, 200));
    gradient.setColorAt(1, QColor(240, 200, 40));
    painter.fillRect(card.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 20, 20));
    painter.drawEllipse(QRectF(w * 0.1, h * 0.15, w * 0.3, h * 0.4));
    painter.setBrush(QColor(20, 160, 60));
    painter.drawEllipse(QRectF(w * 0.55, h * 0.5, w * 0.35, h * 0.4));
    for (int x = w / 2; x < w * 3 / 4; x += 4) painter.fillRect(x, h / 10, 2, h / 4, Qt::white);
    return card;
}

QByteArray Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, 95));
    return bytes;
}

// A JPEG of `stored` whose EXIF turns it a quarter clockwise (orientation 6) and states its
// stored size, as cameras write it.
QByteArray SidewaysJpeg(const QImage& stored) {
    const QByteArray jpeg = Encoded(stored, "JPEG");
    return test::WithMetadata(jpeg, [&](Exiv2::Image& image) {
        Exiv2::ExifData exif;
        exif["Exif.Image.Orientation"] = std::uint16_t{6};
        exif["Exif.Photo.PixelXDimension"] = std::uint16_t(stored.width());
        exif["Exif.Photo.PixelYDimension"] = std::uint16_t(stored.height());
        image.setExifData(exif);
    });
}

struct JpegFacts {
    QSize size;                                       // from the frame header
    long pixelX = -1, pixelY = -1, orientation = -1;  // EXIF; -1 when absent
};

JpegFacts ReadJpegFacts(const QByteArray& bytes) {
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                                           static_cast<long>(bytes.size()));
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    const auto number = [&](const char* key) {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        return it == exif.end() ? -1 : it->toLong();
    };
    return {QSize(image->pixelWidth(), image->pixelHeight()), number("Exif.Photo.PixelXDimension"),
            number("Exif.Photo.PixelYDimension"), number("Exif.Image.Orientation")};
}

class CliResize : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString Path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
};

TEST_F(CliResize, FitsTheUprightPictureInTheBoxLikeAnIndependentResize) {
    WriteAll(Path("wide.png"), Encoded(TestCard(300, 200), "PNG"));
    WriteAll(Path("tall.png"), Encoded(TestCard(200, 300), "PNG"));
    // Stored 300 x 200, upright 200 x 300: the box applies to the upright picture.
    WriteAll(Path("sideways.jpg"), SidewaysJpeg(TestCard(300, 200)));
    const struct {
        const char* source;
        const char* box;
        QSize expected;
        bool resized;
    } cases[] = {
        {"wide.png", "150x150", {150, 100}, true},      // landscape: the width binds
        {"tall.png", "150x150", {100, 150}, true},      // portrait: the height binds
        {"wide.png", "160x40", {60, 40}, true},         // a flat box: the height binds
        {"wide.png", "120x", {120, 80}, true},          // only the width given
        {"wide.png", "x50", {75, 50}, true},            // only the height given
        {"wide.png", "97x97", {97, 65}, true},          // 64.67 rounds to 65
        {"sideways.jpg", "150x150", {100, 150}, true},  // EXIF-turned: upright first
        {"wide.png", "400x400", {300, 200}, false},     // smaller than the box: never enlarged
        {"wide.png", "300x200", {300, 200}, false},     // exactly the box
        {"wide.png", "x200", {300, 200}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " --max-size " + c.box);
        const QString out = Path(QStringLiteral("out%1.png").arg(++n));
        const Outcome run = RunCli({"--text", "Zx", "--x", "5000", "--format", "png", "--max-size",
                                    c.box, "--output", out, Path(c.source)});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QImage written = DecodeStrictly(out);
        ASSERT_EQ(written.size(), c.expected);
        if (!c.resized) {
            // Not resampled at all: the same bytes as a run without the option.
            const QString plain = Path(QStringLiteral("plain%1.png").arg(n));
            ASSERT_EQ(RunCli({"--text", "Zx", "--x", "5000", "--format", "png", "--output", plain,
                              Path(c.source)})
                          .exitCode,
                      0);
            EXPECT_EQ(ReadAll(out), ReadAll(plain));
            continue;
        }
        // The mark is drawn off the picture, so only the resize shows. Resamplers differ a
        // little in their filter (Catmull-Rom against Lanczos) and rounding: 42-48 dB here.
        // The same filter in gamma space gives 34-41, a one-pixel shift 33-37, Qt's area
        // average 31-33 and a nearest-pixel pick 22-32.
        const QImage reference = ReferenceResize(Path(c.source), c.expected.width(),
                                                 c.expected.height(), Path("reference.png"));
        ASSERT_EQ(reference.size(), c.expected);
        EXPECT_GT(Psnr(written, reference), 40.0);
    }
}

// Sizes and margins given as a share follow the smaller picture: a 400 x 200 grey picture in
// a 200 x 200 box is 200 x 100, so a red watermark at 20 % of its width is 40 x 40, and a 10 %
// margin is 10 pixels from the top-right corner (20 if taken from the source).
TEST_F(CliResize, MarksSizedAsAShareFollowTheSmallerPicture) {
    QImage grey(400, 200, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    WriteAll(Path("grey.png"), Encoded(grey, "PNG"));
    QImage red(10, 10, QImage::Format_RGB32);
    red.fill(Qt::red);
    WriteAll(Path("red.png"), Encoded(red, "PNG"));
    const Outcome run = RunCli({"--image", Path("red.png"), "--width", "20%", "--mode", "3",
                                "--margin", "10%", "--format", "png", "--max-size", "200x200",
                                "--output", Path("out.png"), Path("grey.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QImage out = DecodeStrictly(Path("out.png"));
    ASSERT_EQ(out.size(), QSize(200, 100));
    const auto isRed = [&](int x, int y) {
        const QRgb p = out.pixel(x, y);
        return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
    };
    // The mark covers x 150-189, y 10-49; one pixel inside and outside each edge.
    for (const QPoint inside : {QPoint(151, 11), QPoint(188, 11), QPoint(151, 48), QPoint(188, 48)})
        EXPECT_TRUE(isRed(inside.x(), inside.y())) << inside.x() << "," << inside.y();
    for (const QPoint outside : {QPoint(148, 30), QPoint(191, 30), QPoint(170, 8), QPoint(170, 51)})
        EXPECT_FALSE(isRed(outside.x(), outside.y())) << outside.x() << "," << outside.y();
}

// A white square on transparent black: a filter that mixes colour without weighting it by
// alpha pulls the edge towards black, a grey fringe on any background.
TEST_F(CliResize, TransparentPicturesKeepCleanEdges) {
    QImage sprite(200, 200, QImage::Format_ARGB32);
    sprite.fill(0u);
    QPainter(&sprite).fillRect(50, 50, 100, 100, Qt::white);
    WriteAll(Path("sprite.png"), Encoded(sprite, "PNG"));
    const Outcome run = RunCli({"--text", "Zx", "--x", "5000", "--format", "png", "--max-size",
                                "75x75", "--output", Path("out.png"), Path("sprite.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QImage out = DecodeStrictly(Path("out.png"));
    ASSERT_EQ(out.size(), QSize(75, 75));
    int partial = 0;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = out.pixel(x, y);
            if (qAlpha(p) == 0) continue;
            if (qAlpha(p) < 255) ++partial;
            EXPECT_GE(std::min({qRed(p), qGreen(p), qBlue(p)}), 250)
                << x << "," << y << " alpha " << qAlpha(p);
        }
    // 200 to 75 does not fall on whole pixels: the square's edges are partly covered.
    EXPECT_GT(partial, 0);
    EXPECT_EQ(qAlpha(out.pixel(2, 2)), 0);
    EXPECT_EQ(out.pixel(37, 37), 0xFFFFFFFFu);
}

// Kept EXIF states the output's size, not the source's: made smaller, or only turned upright
// (the stored 300 x 200 is 200 x 300 upright).
TEST_F(CliResize, KeptMetadataStatesTheOutputsSize) {
    WriteAll(Path("sideways.jpg"), SidewaysJpeg(TestCard(300, 200)));
    const struct {
        QStringList box;
        QSize expected;
    } cases[] = {{{"--max-size", "150x150"}, {100, 150}}, {{}, {200, 300}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box.join(' ').toStdString());
        const Outcome run = RunCli(QStringList{"--text", "Zx", "--format", "jpeg",
                                               "--keep-metadata", "--output", Path("out.jpg")} +
                                   c.box + QStringList{Path("sideways.jpg")});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const JpegFacts out = ReadJpegFacts(ReadAll(Path("out.jpg")));
        EXPECT_EQ(out.size, c.expected);
        EXPECT_EQ(out.pixelX, c.expected.width());
        EXPECT_EQ(out.pixelY, c.expected.height());
        EXPECT_EQ(out.orientation, 1);
    }
}

// With --skip-existing, an output made for another box is not up to date.
TEST_F(CliResize, ResumedRunsRedoOutputsMadeForAnotherBox) {
    WriteAll(Path("wide.png"), Encoded(TestCard(300, 200), "PNG"));
    const auto runWith = [&](const char* box) {
        return RunCli({"--text", "Zx", "--format", "png", "--skip-existing", "--report", "-",
                       "--output-dir", Path("out"), "--max-size", box, Path("wide.png")});
    };
    const QString out = Path("out/wide.png");
    ASSERT_EQ(runWith("150x150").exitCode, 0);
    EXPECT_EQ(DecodeStrictly(out).size(), QSize(150, 100));
    const Outcome again = runWith("150x150");
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains(R"("reason":"up to date")")) << again.out.toStdString();
    const Outcome other = runWith("90x90");
    ASSERT_EQ(other.exitCode, 0) << other.err.toStdString();
    EXPECT_TRUE(other.out.contains(R"("written":1)")) << other.out.toStdString();
    EXPECT_EQ(DecodeStrictly(out).size(), QSize(90, 60));
}

}  // namespace
}  // namespace zx
