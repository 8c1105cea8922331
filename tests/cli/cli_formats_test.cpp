// zandolex-cli's output formats, kept metadata and the inputs read through libheif and lcms2,
// run through the built program and read back by decoders independent of ours.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <jpeglib.h>
#include <lcms2.h>
#include <cstdio>
#include <cstdlib>
#include <exiv2/exiv2.hpp>

#include <string>
#include <vector>

#include "tests/support/independent_decoders.h"
#include "tests/support/metadata_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/strict_png.h"

namespace zx {
namespace {

using test::DecodeWithLibjpeg;
using test::DecodeWithLibwebp;

// Standard output is kept as well, for runs that send the report to "-".
struct Outcome {
    int exitCode = -1;
    QString err;
    QString out;
};

// Unlike the fields test, no environment is set, because nothing here prints a date.
Outcome RunCli(const QStringList& args) {
    const test::ProgramRun run = test::RunProgram(test::CliUnderTest(ZX_CLI_PATH), args);
    return {run.exitCode, QString::fromUtf8(run.err), QString::fromUtf8(run.out)};
}

// An unreadable file gives empty bytes. The decoders then return a null image, which the callers'
// checks on size or nullness catch.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// ---- Decoders that are not ours ----------------------------------------------------------

// The strict PNG reader's pixels as ARGB32; null when it refuses the file.
QImage DecodeStrictly(const QByteArray& bytes) {
    // A refused file records a failure and yields a null image. The caller's size or null checks
    // then stop that case.
    const test::StrictPng png = test::DecodePngStrictly(bytes);
    EXPECT_TRUE(png.ok) << png.error;
    if (!png.ok) return {};
    QImage image(static_cast<int>(png.width), static_cast<int>(png.height), QImage::Format_ARGB32);
    for (std::uint32_t y = 0; y < png.height; ++y)
        for (std::uint32_t x = 0; x < png.width; ++x)
            image.setPixel(static_cast<int>(x), static_cast<int>(y), png.Argb(x, y));
    return image;
}

// The mean absolute difference per channel over the whole picture.
double MeanDifference(const QImage& a, const QImage& b) {
    // The sum of absolute red, green and blue differences is divided by 3·w·h; alpha is ignored.
    // For example, a 2 x 1 pair differing by 6 in one red value gives 6 / 6 = 1. Sizes that
    // differ, or a null image, give 1e9, so any limit fails.
    EXPECT_EQ(a.size(), b.size());
    if (a.size() != b.size() || a.isNull()) return 1e9;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

// Each of red, green and blue must be within the tolerance. Alpha is not compared.
bool Near(QRgb pixel, QColor colour, int tolerance) {
    return std::abs(qRed(pixel) - colour.red()) <= tolerance &&
           std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// Formats a pixel as #AARRGGBB, for readable failure messages.
std::string Shown(QRgb pixel) {
    return QColor::fromRgba(pixel).name(QColor::HexArgb).toStdString();
}

class CliFormats : public testing::Test {
  protected:
    // The temporary folder belongs to the fixture, so each test starts empty and its files are
    // removed afterwards.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString Path(const QString& name) const { return dir_.filePath(name); }

    // A photo-like picture: smooth gradients, so lossy formats stay close to it.
    QString Photo(const QString& name, QSize size) {
        // Red rises from 40 to 200 across the picture and green falls from 200 to 80 down it. Blue
        // repeats every 64 pixels along the diagonals. The top-left pixel is (40, 200, 90).
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y,
                               qRgb(40 + 160 * x / size.width(), 200 - 120 * y / size.height(),
                                    90 + (x + y) % 64));
        const QString path = Path(name);
        // Saved as JPEG, the source is itself lossy. The tests therefore compare against decoded
        // outputs, not this image.
        EXPECT_TRUE(QImageWriter(path, "JPEG").write(image));
        return path;
    }

    QTemporaryDir dir_;
};

// ---- Formats -------------------------------------------------------------------------------

TEST_F(CliFormats, EachFormatDecodesToThePicturesSizeAndCloseToTheWindowsOutput) {
    const QString photo = Photo("photo.jpg", {360, 240});
    // Without --format: the window's PNG data under .jpg, the reference for every format.
    const Outcome plain = RunCli({"--text", "Zx", "--output-dir", Path("plain"), photo});
    ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    // The reference is the program's own lossless output, mark included, so the lossy formats are
    // measured against the same marked picture.
    const QImage reference = DecodeStrictly(ReadAll(Path("plain/photo.jpg")));
    ASSERT_EQ(reference.size(), QSize(360, 240));

    const struct {
        const char* format;
        const char* extension;
        QImage (*decode)(const QByteArray&);
        // The mean per-channel difference allowed against the reference: 0 for PNG, which must be
        // exact, and 3 for the lossy formats.
        double mostDifference;
    } cases[] = {
        {"png", ".png", DecodeStrictly, 0},
        {"jpeg", ".jpg", DecodeWithLibjpeg, 3},
        {"webp", ".webp", DecodeWithLibwebp, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const QString folder = Path(QString("out-") + c.format);
        const Outcome run =
            RunCli({"--text", "Zx", "--format", c.format, "--output-dir", folder, photo});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        // Exactly one file, with the format's extension, must appear in the output folder.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QString("photo") + c.extension});
        const QImage written = c.decode(ReadAll(folder + "/photo" + c.extension));
        ASSERT_FALSE(written.isNull());
        EXPECT_EQ(written.size(), reference.size());
        EXPECT_LE(MeanDifference(written, reference), c.mostDifference);
        // The mark is there: where the window's output is darkest (the text's ink), so is this.
        QPoint ink;
        for (int y = 0; y < reference.height(); ++y)
            for (int x = 0; x < reference.width(); ++x)
                if (qGray(reference.pixel(x, y)) < qGray(reference.pixel(ink))) ink = QPoint(x, y);
        // The looser bound of 60 for the written file allows for lossy coding blurring the thin
        // strokes of the text.
        EXPECT_TRUE(Near(reference.pixel(ink), Qt::black, 30)) << Shown(reference.pixel(ink));
        EXPECT_TRUE(Near(written.pixel(ink), Qt::black, 60)) << Shown(written.pixel(ink));
    }
}

TEST_F(CliFormats, QualityTradesSizeForFidelity) {
    const QString photo = Photo("photo.jpg", {360, 240});
    for (const char* format : {"jpeg", "webp"}) {
        SCOPED_TRACE(format);
        qint64 sizes[2];
        double differences[2];
        // The source as Qt decodes it serves as the reference. With the mark placed off the
        // picture, the only differences left come from the output coding.
        const QImage reference = QImage(photo).convertToFormat(QImage::Format_RGB32);
        const char* qualities[] = {"10", "95"};
        for (int i = 0; i < 2; ++i) {
            const QString out = Path(QString("q%1.%2").arg(qualities[i], format));
            // --x 5000 puts the mark outside the 360-pixel width, so only the quality setting
            // changes the output.
            const Outcome run = RunCli({"--text", "Zx", "--x", "5000", "--format", format,
                                        "--quality", qualities[i], "--output", out, photo});
            ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
            const QByteArray bytes = ReadAll(out);
            sizes[i] = bytes.size();
            const QImage decoded =
                std::string(format) == "jpeg" ? DecodeWithLibjpeg(bytes) : DecodeWithLibwebp(bytes);
            differences[i] = MeanDifference(decoded, reference);
        }
        // Quality 10 must give fewer bytes and a larger mean difference than 95.
        EXPECT_LT(sizes[0], sizes[1]);
        EXPECT_GT(differences[0], differences[1]);
    }
}

TEST_F(CliFormats, PngIsTheSameFileOnThePortablePath) {
    // A noisy picture, so that our own coder takes its stripes: ZX_PNG_PORTABLE=1 must change
    // nothing but the speed, and the file must hold every pixel given.
    QImage input(613, 301, QImage::Format_ARGB32);
    // A fixed seed makes the noise the same on every run, so the two files can be compared byte
    // for byte.
    unsigned seed = 7;
    for (int y = 0; y < input.height(); ++y)
        for (int x = 0; x < input.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            // Each channel is masked to 0–255. The odd size of 613 x 301 keeps rows and the
            // picture from dividing evenly.
            input.setPixel(x, y,
                           qRgb((x + (seed >> 16) % 24) & 255, (y * 2) & 255,
                                (x + y + (seed >> 8) % 40) & 255));
        }
    const QString source = Path("noisy.png");
    ASSERT_TRUE(QImageWriter(source, "PNG").write(input));
    QByteArray files[2];
    for (int portable = 0; portable < 2; ++portable) {
        test::ProgramOptions options;
        // Only the second run sets the variable, so files[0] comes from the default path and
        // files[1] from the portable one.
        if (portable != 0) options.environment.insert("ZX_PNG_PORTABLE", "1");
        const QString folder = Path(QString("out-%1").arg(portable));
        // The mark placed outside the picture leaves every pixel as it was.
        const test::ProgramRun run = test::RunProgram(
            test::CliUnderTest(ZX_CLI_PATH),
            {"--text", "Zx", "--x", "5000", "--output-dir", folder, source}, options);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        // PNG data under the .jpg name, as the window writes it without --format.
        files[portable] = ReadAll(folder + "/noisy.jpg");
    }
    // The two paths must write byte-identical files, not merely the same pixels.
    EXPECT_EQ(files[0], files[1]);
    // Both sides are ARGB32 of the same size, so the equality compares every pixel of the source.
    EXPECT_EQ(DecodeStrictly(files[1]), input);
}

TEST_F(CliFormats, JpegInGivesRgbPngWithEveryPixel) {
    // A photo has no alpha: the PNG is RGB (colour type 2), with --format png and as the
    // window writes it under the .jpg name; the mark outside the picture leaves every pixel
    // as libjpeg decodes it.
    const QString photo = Photo("photo.jpg", {333, 217});
    // The libjpeg decode of the source is the expected content of every output pixel.
    const QImage decoded = DecodeWithLibjpeg(ReadAll(photo));
    ASSERT_FALSE(decoded.isNull());
    const struct {
        QStringList format;
        const char* written;
    } cases[] = {
        {{"--format", "png"}, "photo.png"},
        {{}, "photo.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const QString folder = Path(QString("out-") + c.written);
        const Outcome run = RunCli(QStringList{"--text", "Zx", "--x", "5000"} + c.format +
                                   QStringList{"--output-dir", folder, photo});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const test::StrictPng png =
            test::DecodePngFileStrictly((folder + "/" + c.written).toStdString());
        ASSERT_TRUE(png.ok) << png.error;
        // Colour type 2 is PNG's RGB without alpha, which the strict reader reports from the
        // header.
        EXPECT_EQ(png.colourType, 2);
        ASSERT_EQ(png.width, 333u);
        ASSERT_EQ(png.height, 217u);
        for (int y = 0; y < 217; ++y)
            for (int x = 0; x < 333; ++x)
                ASSERT_EQ(Shown(png.Argb(x, y)), Shown(decoded.pixel(x, y))) << x << "," << y;
    }
}

TEST_F(CliFormats, JpegLaysTransparentPartsOverTheBackground) {
    // Bands of 32 px (whole JPEG blocks): transparent, half-transparent blue, opaque red; the
    // text is drawn off the picture.
    QImage image(96, 32, QImage::Format_ARGB32);
    // The left third stays fully transparent.
    image.fill(Qt::transparent);
    for (int y = 0; y < 32; ++y)
        for (int x = 32; x < 96; ++x)
            image.setPixel(x, y, x < 64 ? qRgba(0, 0, 255, 128) : qRgba(255, 0, 0, 255));
    const QString source = Path("half.png");
    ASSERT_TRUE(image.save(source, "PNG"));

    const struct {
        QStringList extra;
        QColor background;
    } cases[] = {{{}, Qt::white}, {{"--background", "00FF00"}, QColor(0, 255, 0)}};
    int n = 0;
    for (const auto& c : cases) {
        const QString out = Path(QString("flat%1.jpg").arg(n++));
        const Outcome run = RunCli(QStringList{"--text", "Zx", "--x", "5000", "--format", "jpeg",
                                               "--quality", "100", "--output", out, source} +
                                   c.extra);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QImage written = DecodeWithLibjpeg(ReadAll(out));
        ASSERT_EQ(written.size(), QSize(96, 32));
        // The sample points are the centres of the three 32-pixel bands.
        EXPECT_TRUE(Near(written.pixel(16, 16), c.background, 8)) << Shown(written.pixel(16, 16));
        EXPECT_TRUE(Near(written.pixel(80, 16), Qt::red, 8)) << Shown(written.pixel(80, 16));
        // Half-transparent blue: halfway between blue and the background.
        const QColor mixed((c.background.red() + 0) / 2, (c.background.green() + 0) / 2,
                           (c.background.blue() + 255) / 2);
        EXPECT_TRUE(Near(written.pixel(48, 16), mixed, 8)) << Shown(written.pixel(48, 16));
    }
}

TEST_F(CliFormats, OptionsWithoutEffectOrOutOfRangeAreUsageErrors) {
    const QString photo = Photo("photo.jpg", {40, 30});
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"--quality", "50"}, "--quality has no effect"},
        {{"--format", "png", "--quality", "50"}, "--quality has no effect"},
        {{"--format", "gif"}, "--format takes png, jpeg or webp"},
        {{"--format", "jpeg", "--quality", "0"}, "--quality takes a whole number from 1 to 100"},
        {{"--format", "webp", "--quality", "101"}, "--quality takes a whole number from 1 to 100"},
        {{"--background", "FFFFFF"}, "--background has no effect"},
        {{"--format", "webp", "--background", "FFFFFF"}, "--background has no effect"},
        {{"--format", "jpeg", "--background", "white?"}, "--background takes a colour"},
        {{"--strip-gps"}, "--strip-gps has no effect without --keep-metadata"},
    };
    // Each case adds its options to a valid run. The options alone must cause exit code 2 and the
    // quoted message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome run = RunCli(QStringList{"--text", "Zx", "--output-dir", Path("out")} +
                                   c.args + QStringList{photo});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
    }
    // No case may have created the output folder, so the checks all happen before any output is
    // made.
    EXPECT_FALSE(QDir(Path("out")).exists());
}

// ---- Metadata ------------------------------------------------------------------------------

// A JPEG stored 40 x 20 that its EXIF turns a quarter (orientation 6: 20 x 40 upright), with
// a photographer, a location and a thumbnail in EXIF, a creator in XMP and a copyright in IPTC.
QByteArray JpegWithMetadata() {
    // A flat colour, so the thumbnail and the stored picture are the same bytes.
    QImage stored(40, 20, QImage::Format_RGB32);
    stored.fill(QColor(200, 180, 40));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(stored.save(&buffer, "JPEG"));
    }
    return test::WithMetadata(jpeg, [&](Exiv2::Image& image) {
        Exiv2::ExifData exif;
        exif["Exif.Image.Orientation"] = std::uint16_t{6};
        exif["Exif.Image.Artist"] = "Ada Photographer";
        exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:20:30";
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        Exiv2::URationalValue latitude;
        // Degrees, minutes and seconds read as three rationals from their text form.
        latitude.read("48/1 51/1 24/1");
        exif["Exif.GPSInfo.GPSLatitude"] = latitude;
        // The JPEG's own bytes serve as the thumbnail, so the source carries one for the output to
        // drop.
        Exiv2::ExifThumb(exif).setJpegThumbnail(
            reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), static_cast<long>(jpeg.size()));
        image.setExifData(exif);
        Exiv2::XmpData xmp;
        xmp["Xmp.dc.creator"] = "Ada Photographer";
        xmp["Xmp.exif.GPSLatitude"] = "48,51.4N";
        // XMP repeats the turn of 6, so the output must rewrite it in XMP as well as in EXIF.
        xmp["Xmp.tiff.Orientation"] = "6";
        image.setXmpData(xmp);
        Exiv2::IptcData iptc;
        iptc["Iptc.Application2.Copyright"] = "(c) Ada";
        image.setIptcData(iptc);
    });
}

struct ReadBack {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
};

// Reads all three kinds of metadata from bytes in memory and returns copies that outlive the Exiv2
// image.
ReadBack MetadataOf(const QByteArray& bytes) {
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                                           static_cast<long>(bytes.size()));
    image->readMetadata();
    return {image->exifData(), image->xmpData(), image->iptcData()};
}

// True when the key is present, whatever its value.
bool Has(const Exiv2::ExifData& exif, const char* key) {
    return exif.findKey(Exiv2::ExifKey(key)) != exif.end();
}
bool Has(const Exiv2::XmpData& xmp, const char* key) {
    return xmp.findKey(Exiv2::XmpKey(key)) != xmp.end();
}

TEST_F(CliFormats, KeepMetadataCarriesExifXmpIptcUprightAndStripGpsDropsTheLocation) {
    const QString source = Path("tagged.jpg");
    WriteAll(source, JpegWithMetadata());
    // The check needs the source to carry GPS at all, or the --strip-gps comparison would prove
    // nothing.
    ASSERT_TRUE(Has(MetadataOf(ReadAll(source)).exif, "Exif.GPSInfo.GPSLatitude"));

    const struct {
        const char* format;
        const char* extension;
        bool holdsIptc;
        QImage (*decode)(const QByteArray&);
    } formats[] = {
        {"png", ".png", false, DecodeStrictly},
        {"jpeg", ".jpg", true, DecodeWithLibjpeg},
        {"webp", ".webp", false, DecodeWithLibwebp},
    };
    for (const auto& f : formats) {
        for (const bool stripGps : {false, true}) {
            SCOPED_TRACE(std::string(f.format) + (stripGps ? " --strip-gps" : ""));
            // The name holds 0 or 1 for --strip-gps plus the extension, so all six outputs sit
            // side by side.
            const QString out = Path(QString("kept%1%2").arg(stripGps).arg(f.extension));
            QStringList args{"--text",          "Zx",       "--x", "5000", "--format", f.format,
                             "--keep-metadata", "--output", out,   source};
            if (stripGps) args << "--strip-gps";
            const Outcome run = RunCli(args);
            ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
            const QByteArray bytes = ReadAll(out);
            // Upright pixels, and every reader still takes the file.
            EXPECT_EQ(f.decode(bytes).size(), QSize(20, 40));
            const ReadBack kept = MetadataOf(bytes);
            const auto orientation = kept.exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
            ASSERT_NE(orientation, kept.exif.end());
            // The pixels are already upright, so the orientation must read 1. Otherwise a reader
            // would turn the picture a second time.
            EXPECT_EQ(orientation->toLong(), 1);
            const auto artist = kept.exif.findKey(Exiv2::ExifKey("Exif.Image.Artist"));
            ASSERT_NE(artist, kept.exif.end());
            EXPECT_EQ(artist->toString(), "Ada Photographer");
            EXPECT_TRUE(Has(kept.exif, "Exif.Photo.DateTimeOriginal"));
            EXPECT_EQ(Has(kept.exif, "Exif.GPSInfo.GPSLatitude"), !stripGps);
            // --strip-gps must remove the location from XMP as well as from EXIF.
            EXPECT_EQ(Has(kept.xmp, "Xmp.exif.GPSLatitude"), !stripGps);
            EXPECT_TRUE(Has(kept.xmp, "Xmp.dc.creator"));
            const auto xmpOrientation = kept.xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
            ASSERT_NE(xmpOrientation, kept.xmp.end());
            EXPECT_EQ(xmpOrientation->toString(), "1");
            // The thumbnail would show the picture without its mark.
            EXPECT_EQ(Exiv2::ExifThumbC(kept.exif).copy().size_, 0);
            EXPECT_EQ(
                kept.iptc.findKey(Exiv2::IptcKey("Iptc.Application2.Copyright")) != kept.iptc.end(),
                f.holdsIptc);
        }
    }
    // Without --keep-metadata nothing is carried, as before.
    const Outcome plain = RunCli({"--text", "Zx", "--output", Path("plain.jpg"), source});
    ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    EXPECT_TRUE(MetadataOf(ReadAll(Path("plain.jpg"))).exif.empty());
}

// ---- Inputs: HEIF, AVIF, CMYK ----------------------------------------------------------------

// A HEIF file's boxes, read and edited in place.
std::uint32_t Uint(const QByteArray& b, qsizetype at, int bytes) {
    // Reads `bytes` bytes big-endian. For example, 00 00 00 18 gives 24.
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | std::uint8_t(b[at + i]);
    return v;
}
void PutUint(QByteArray& b, qsizetype at, int bytes, std::uint32_t v) {
    // Writes the low byte last, big-endian, truncating `v` to `bytes` bytes.
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) b[at + i] = char(v & 0xFF);
}
struct Box {
    // An `at` of -1 marks a box that was not found.
    qsizetype at = -1;
    std::uint32_t size = 0;
};
// The box of `type` among those from `start` to `end`.
Box FindBox(const QByteArray& b, qsizetype start, qsizetype end, const char* type) {
    // Walks sibling boxes by their 32-bit size. It stops when a header would pass `end` or a size
    // is below 8, so boxes sized 0 or 1 (to the end, or 64-bit) are never followed.
    for (qsizetype at = start; at + 8 <= end && Uint(b, at, 4) >= 8; at += Uint(b, at, 4))
        if (b.mid(at + 4, 4) == type) return {at, Uint(b, at, 4)};
    return {};
}
int CountBoxes(const QByteArray& b, qsizetype start, qsizetype end) {
    int n = 0;
    // The same walk as FindBox, counting each box until the walk stops.
    for (qsizetype at = start; at + 8 <= end && Uint(b, at, 4) >= 8; at += Uint(b, at, 4)) ++n;
    return n;
}

// The file with an irot property (`quarterTurns` anticlockwise) on its primary item, as a
// camera writes a photo taken sideways: the property joins ipco, the primary item's entry in
// ipma points at it, and the data offsets in iloc move by the bytes added before mdat. Empty
// when the boxes are laid out in a way this does not handle.
QByteArray WithRotation(QByteArray b, int quarterTurns) {
    const Box meta = FindBox(b, 0, b.size(), "meta");
    if (meta.at < 0) return {};
    // meta is a full box: 8 bytes of header and 4 of version and flags come before its children.
    const qsizetype inside = meta.at + 12, metaEnd = meta.at + meta.size;
    const Box pitm = FindBox(b, inside, metaEnd, "pitm");
    const Box iprp = FindBox(b, inside, metaEnd, "iprp");
    const Box iloc = FindBox(b, inside, metaEnd, "iloc");
    if (pitm.at < 0 || iprp.at < 0 || iloc.at < 0) return {};
    // iprp is a plain box, so its children start right after its 8-byte header.
    const Box ipco = FindBox(b, iprp.at + 8, iprp.at + iprp.size, "ipco");
    const Box ipma = FindBox(b, iprp.at + 8, iprp.at + iprp.size, "ipma");
    // Version 0 entries with 16-bit item numbers and one-byte associations only.
    if (ipco.at < 0 || ipma.at < 0 || Uint(b, ipma.at + 8, 4) != 0) return {};
    // pitm is a full box. In version 0 its item number is 16 bits after the 12-byte header.
    const std::uint32_t primary = Uint(b, pitm.at + 12, 2);
    // Property indices in ipma are 1-based, so the appended irot becomes number properties + 1.
    const int properties = CountBoxes(b, ipco.at + 8, ipco.at + ipco.size);

    // Keeps ipma's header, version, flags and 32-bit entry count unchanged.
    QByteArray newIpma = b.mid(ipma.at, 16);
    qsizetype at = ipma.at + 16;
    for (std::uint32_t e = 0, entries = Uint(b, ipma.at + 12, 4); e < entries; ++e) {
        // Each entry is a 16-bit item number, a one-byte association count, then one byte per
        // association.
        const int count = std::uint8_t(b[at + 2]);
        if (Uint(b, at, 2) == primary) {
            // Essential: a reader must apply the turn.
            newIpma += b.mid(at, 2) + char(count + 1) + b.mid(at + 3, count) +
                       char(0x80 | (properties + 1));
        } else {
            newIpma += b.mid(at, 3 + count);
        }
        at += 3 + count;
    }
    // The new ipma's size field is set to its rebuilt length.
    PutUint(newIpma, 0, 4, static_cast<std::uint32_t>(newIpma.size()));
    // The irot box is 9 bytes: a size of 9, the type, then the angle byte appended next.
    QByteArray irot("\0\0\0\x09irot", 8);
    irot += char(quarterTurns);
    // The bytes added inside meta: 9 for irot plus the one byte the primary entry grew. For
    // example, an ipma of 30 bytes becomes 31, so grown is 10.
    const auto grown = static_cast<std::uint32_t>(irot.size() + newIpma.size() - ipma.size);

    // iloc: data stored in the file (construction method 0) comes after meta and moves.
    const int version = std::uint8_t(b[iloc.at + 8]);
    const int offsetSize = std::uint8_t(b[iloc.at + 12]) >> 4;
    const int lengthSize = std::uint8_t(b[iloc.at + 12]) & 15;
    const int baseSize = std::uint8_t(b[iloc.at + 13]) >> 4;
    const int indexSize = version == 1 || version == 2 ? std::uint8_t(b[iloc.at + 13]) & 15 : 0;
    at = iloc.at + 14;
    // The item count is 16 bits before version 2 and 32 bits from it.
    const std::uint32_t items = Uint(b, at, version < 2 ? 2 : 4);
    at += version < 2 ? 2 : 4;
    for (std::uint32_t i = 0; i < items; ++i) {
        // Skips the item number, 16 or 32 bits depending on the version.
        at += version < 2 ? 2 : 4;
        int method = 0;
        if (version == 1 || version == 2) {
            // Versions 1 and 2 carry the construction method in the low 4 bits of a 16-bit field.
            // Version 0 items always use method 0.
            method = static_cast<int>(Uint(b, at, 2) & 15);
            at += 2;
        }
        at += 2;  // data reference index
        const qsizetype baseAt = at;
        // A non-zero base offset is shifted once, and the extents then stay relative to it.
        // Otherwise each extent offset is shifted itself.
        const bool based = method == 0 && baseSize > 0 && Uint(b, baseAt, baseSize) != 0;
        if (based) PutUint(b, baseAt, baseSize, Uint(b, baseAt, baseSize) + grown);
        at += baseSize;
        const std::uint32_t extents = Uint(b, at, 2);
        at += 2;
        for (std::uint32_t e = 0; e < extents; ++e) {
            at += indexSize;
            // Only file data (method 0) is shifted. Offsets into idat or other items are left as
            // they are.
            if (method == 0 && !based) PutUint(b, at, offsetSize, Uint(b, at, offsetSize) + grown);
            at += offsetSize + lengthSize;
        }
    }
    const qsizetype ipcoEnd = ipco.at + ipco.size;
    // irot becomes the last child of ipco, whatever lay between ipco and ipma is kept, and ipma is
    // replaced. The rest, mdat included, follows after the bytes added.
    QByteArray out = b.left(ipcoEnd) + irot + b.mid(ipcoEnd, ipma.at - ipcoEnd) + newIpma +
                     b.mid(ipma.at + ipma.size);
    // meta, iprp and ipco start before the insertion point, so their positions hold and only their
    // sizes grow.
    PutUint(out, meta.at, 4, meta.size + grown);
    PutUint(out, iprp.at, 4, iprp.size + grown);
    PutUint(out, ipco.at, 4, ipco.size + static_cast<std::uint32_t>(irot.size()));
    return out;
}

TEST_F(CliFormats, HeicAndAvifInputsGiveUprightOutputsOfTheirSize) {
    const QString encoder = QStandardPaths::findExecutable("heif-enc");
    // The test skips rather than fails where the encoder is not available.
    if (encoder.isEmpty()) GTEST_SKIP() << "heif-enc (libheif-examples) is not installed";
    // 64 x 32: a blue band on the left of red, which tells a turned or mirrored picture.
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(QColor(220, 20, 20));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x) image.setPixel(x, y, qRgb(20, 20, 220));
    const QString jpeg = Path("bands.jpg");
    ASSERT_TRUE(QImageWriter(jpeg, "JPEG").write(image));
    for (const char* kind : {"heic", "avif"}) {
        SCOPED_TRACE(kind);
        const QString heif = Path(QString("bands.") + kind);
        QProcess process;
        process.start(encoder, {"-q", "90", jpeg, "-o", heif});
        // Waits up to 120 seconds for the encoder before failing the case.
        ASSERT_TRUE(process.waitForFinished(120000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

        const Outcome run = RunCli(
            {"--text", "Zx", "--x", "5000", "--format", "png", "--output-dir", Path("out"), heif});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QImage written = DecodeStrictly(ReadAll(Path("out/bands.png")));
        ASSERT_EQ(written.size(), QSize(64, 32));
        // (4, 16) lies in the blue band and (50, 16) in the red, with a tolerance of 40 for lossy
        // coding.
        EXPECT_TRUE(Near(written.pixel(4, 16), QColor(20, 20, 220), 40))
            << Shown(written.pixel(4, 16));
        EXPECT_TRUE(Near(written.pixel(50, 16), QColor(220, 20, 20), 40))
            << Shown(written.pixel(50, 16));

        // Turned a quarter anticlockwise by its irot property: 32 x 64, the band at the bottom.
        const QByteArray turned = WithRotation(ReadAll(heif), 1);
        ASSERT_FALSE(turned.isEmpty()) << "unexpected box layout from heif-enc";
        const QString turnedPath = Path(QString("turned.") + kind);
        WriteAll(turnedPath, turned);
        const Outcome turnedRun = RunCli({"--text", "Zx", "--x", "5000", "--format", "png",
                                          "--output-dir", Path("out"), turnedPath});
        ASSERT_EQ(turnedRun.exitCode, 0) << turnedRun.err.toStdString();
        const QImage upright = DecodeStrictly(ReadAll(Path("out/turned.png")));
        ASSERT_EQ(upright.size(), QSize(32, 64));
        // Blue near the bottom at (16, 60) and red near the top at (16, 4) confirm the turn's
        // direction.
        EXPECT_TRUE(Near(upright.pixel(16, 60), QColor(20, 20, 220), 40))
            << Shown(upright.pixel(16, 60));
        EXPECT_TRUE(Near(upright.pixel(16, 4), QColor(220, 20, 20), 40))
            << Shown(upright.pixel(16, 4));
    }
    // A HEIC keeps its EXIF as well (heif-enc copies the JPEG's).
    WriteAll(Path("tagged.jpg"), JpegWithMetadata());
    QProcess tagged;
    tagged.start(encoder, {"-q", "90", Path("tagged.jpg"), "-o", Path("tagged.heic")});
    ASSERT_TRUE(tagged.waitForFinished(120000));
    ASSERT_EQ(tagged.exitCode(), 0) << tagged.readAllStandardError().toStdString();
    // HEIC input with the JPEG's EXIF, kept with --strip-gps: the artist stays and the latitude
    // goes.
    const Outcome kept =
        RunCli({"--text", "Zx", "--format", "jpeg", "--keep-metadata", "--strip-gps", "--output",
                Path("tagged-out.jpg"), Path("tagged.heic")});
    ASSERT_EQ(kept.exitCode, 0) << kept.err.toStdString();
    const ReadBack metadata = MetadataOf(ReadAll(Path("tagged-out.jpg")));
    EXPECT_TRUE(Has(metadata.exif, "Exif.Image.Artist"));
    EXPECT_FALSE(Has(metadata.exif, "Exif.GPSInfo.GPSLatitude"));
    const auto orientation = metadata.exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    ASSERT_NE(orientation, metadata.exif.end());
    // The orientation is reset to 1 here too, matching the upright pixels.
    EXPECT_EQ(orientation->toLong(), 1);

    // A HEIF file cut short is reported, not written.
    const QByteArray whole = ReadAll(Path("bands.heic"));
    // The first half of a valid HEIC: readable headers, with the data cut off.
    WriteAll(Path("cut.heic"), whole.left(whole.size() / 2));
    const Outcome cut = RunCli({"--text", "Zx", "--output-dir", Path("out"), Path("cut.heic")});
    // A damaged input exits with 1, not the usage code 2.
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_TRUE(cut.err.contains("damaged picture")) << cut.err.toStdString();
    EXPECT_FALSE(QFile::exists(Path("out/cut.jpg")));
}

// A CMYK profile whose cyan ink alone prints red and whose black ink prints black: a profile
// that is honoured gives colours no reading of the samples without it can give.
QByteArray UnusualCmykProfile() {
    // An output-class profile from CMYK to Lab, version 2.1, built from nothing but a table.
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // Converts the sRGB colour chosen for each corner to Lab for the table. It is passed to the
    // sampler as its cargo.
    cmsHTRANSFORM toLab =
        cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_16, INTENT_PERCEPTUAL, 0);
    // A grid of 2 points per ink across 4 inputs gives 16 corners, each with 3 outputs.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr);
    cmsStageSampleCLut16bit(
        clut,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
            // Ink amounts 0 or 1 at the grid's corners.
            const bool cyan = in[0] > 32768, magenta = in[1] > 32768, yellow = in[2] > 32768,
                       black = in[3] > 32768;
            std::uint8_t rgb[3] = {255, 255, 255};
            if (cyan) rgb[1] = rgb[2] = 0;     // red
            if (magenta) rgb[0] = rgb[2] = 0;  // green
            if (yellow) rgb[0] = rgb[1] = 0;   // blue
            if (black) rgb[0] = rgb[1] = rgb[2] = 0;
            // The corner's Lab output is written straight into the table entry.
            cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, out, 1);
            return TRUE;
        },
        toLab, 0);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, clut);
    // The table is written as the perceptual device-to-Lab tag.
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsUInt32Number size = 0;
    // The first call only measures the size; the second writes into a buffer of that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray icc(static_cast<qsizetype>(size), '\0');
    cmsSaveProfileToMem(profile, icc.data(), &size);
    cmsPipelineFree(pipeline);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    cmsCloseProfile(profile);
    return icc;
}

// A CMYK JPEG as Adobe's programs write it (inverted samples, Adobe marker): cyan ink on the
// left half, none on the right; the profile when one is given.
QByteArray CmykJpeg(const QByteArray& icc) {
    // Compresses to a buffer that libjpeg allocates. It is copied into a QByteArray and then
    // released with free.
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 32;
    cinfo.image_height = 16;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // The profile is written after jpeg_start_compress and before the first scanline, as libjpeg
    // requires.
    if (!icc.isEmpty())
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(icc.constData()),
                               static_cast<unsigned int>(icc.size()));
    std::vector<JSAMPLE> row(32 * 4);
    for (int x = 0; x < 32; ++x) {
        const std::uint8_t cyan = x < 16 ? 255 : 0;
        // Samples are stored inverted, 255 minus the ink. The left half holds 0 for full cyan, and
        // 255 everywhere else means no ink.
        row[x * 4 + 0] = static_cast<JSAMPLE>(255 - cyan);
        row[x * 4 + 1] = row[x * 4 + 2] = row[x * 4 + 3] = 255;
    }
    // Every scanline is the same row, so the halves run top to bottom.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows = row.data();
        jpeg_write_scanlines(&cinfo, &rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
    std::free(buffer);
    return bytes;
}

TEST_F(CliFormats, CmykJpegGoesThroughItsProfile) {
    const struct {
        const char* name;
        QByteArray icc;
        QColor inked;  // the left half
    } cases[] = {
        {"profiled.jpg", UnusualCmykProfile(), QColor(255, 0, 0)},
        {"bare.jpg", {}, QColor(0, 255, 255)},  // as read before: the naive ink formula
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Path(c.name);
        WriteAll(source, CmykJpeg(c.icc));
        const QString out = Path(QString("out-") + c.name + ".png");
        const Outcome run =
            RunCli({"--text", "Zx", "--x", "5000", "--format", "png", "--output", out, source});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const test::StrictPng png = test::DecodePngFileStrictly(out.toStdString());
        ASSERT_TRUE(png.ok) << png.error;
        // The profile has become the pixels: an RGB file cannot carry a CMYK profile.
        EXPECT_FALSE(png.hasIccp);
        // (4, 8) lies in the inked left half and (28, 8) in the inkless right half, which is white
        // either way.
        EXPECT_TRUE(Near(png.Argb(4, 8), c.inked, 12)) << Shown(png.Argb(4, 8));
        EXPECT_TRUE(Near(png.Argb(28, 8), Qt::white, 12)) << Shown(png.Argb(28, 8));
    }
}

// --skip-existing keeps its note in every format without changing a pixel or the metadata,
// and finds it again on the next run.
TEST_F(CliFormats, SkipExistingResumesEveryFormatAndTheNoteChangesNoPixel) {
    const QString source = Path("meta.jpg");
    WriteAll(source, JpegWithMetadata());
    const struct {
        const char* format;
        const char* extension;
        QImage (*decode)(const QByteArray&);
    } formats[] = {
        {"png", ".png", DecodeStrictly},
        {"jpeg", ".jpg", DecodeWithLibjpeg},
        {"webp", ".webp", DecodeWithLibwebp},
    };
    for (const auto& f : formats) {
        for (const bool keep : {false, true}) {
            SCOPED_TRACE(std::string(f.format) + (keep ? " --keep-metadata" : ""));
            QStringList look{"--text", "Zx", "--format", f.format};
            if (keep) look << "--keep-metadata";
            // A plain run without --skip-existing gives the pixels the resumed run must match.
            const QString plainOut = Path(QString("plain-%1-%2").arg(f.format).arg(keep));
            ASSERT_EQ(RunCli(look + QStringList{"--output-dir", plainOut, source}).exitCode, 0);
            const QString out = Path(QString("resumed-%1-%2").arg(f.format).arg(keep));
            const QStringList args =
                look + QStringList{"--output-dir", out, "--skip-existing", "--report", "-", source};
            const Outcome first = RunCli(args);
            ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
            EXPECT_TRUE(first.out.contains("\"status\":\"written\"")) << first.out.toStdString();
            const QByteArray noted = ReadAll(out + "/meta" + f.extension);
            const QByteArray plain = ReadAll(plainOut + "/meta" + f.extension);
            const QImage notedPixels = f.decode(noted);
            ASSERT_FALSE(notedPixels.isNull());
            // The decoded pixels must equal the plain run's, so the note --skip-existing keeps
            // changes no pixel.
            EXPECT_EQ(notedPixels, f.decode(plain));
            if (keep) {
                const ReadBack kept = MetadataOf(noted);
                EXPECT_TRUE(Has(kept.exif, "Exif.Image.Artist"));
                EXPECT_TRUE(Has(kept.xmp, "Xmp.dc.creator"));
            }
            const Outcome second = RunCli(args);
            ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
            // The same arguments again must find the note and skip the file as up to date.
            EXPECT_TRUE(second.out.contains("\"reason\":\"up to date\""))
                << second.out.toStdString();
            // Other output options make other outputs.
            if (!keep) continue;
            // Adding --strip-gps changes the output options, so the note no longer matches and the
            // file is written again.
            const Outcome third = RunCli(args + QStringList{"--strip-gps"});
            EXPECT_TRUE(third.out.contains("\"status\":\"written\"")) << third.out.toStdString();
        }
    }
}

}  // namespace
}  // namespace zx
