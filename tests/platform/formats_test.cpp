// The imaging layer's side of output formats and new inputs: chunks placed in a PNG file,
// the JPEG and WebP encoders' edges, and HEIF files told apart and guarded by their size.

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/format_sniffing.h"
#include "platform/jpeg_encoder.h"
#include "platform/picture_decoding.h"
#include "platform/png_text.h"
#include "platform/png_writer.h"
#include "platform/webp_encoder.h"

#include "test_support.h"

namespace zx::test {
namespace {

// Returns the largest absolute difference among the red, green and blue channels, ignoring alpha;
// for example, 0xFF00FF00 against 0xFF03F802 gives max(3, 7, 2) = 7.
int ChannelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// Builds a 2x2 PNG from four 32-bit words, two per 8-byte row; two of them have alpha below 0xFF,
// so the image is not opaque.
ByteBuffer SmallPng() {
    const std::uint32_t pixels[4] = {0xFFFF0000, 0x8000FF00, 0x000000FF, 0xFFFFFFFF};
    EncoderPixels picture;
    picture.pixels = reinterpret_cast<const std::uint8_t*>(pixels);
    picture.strideBytes = 8;
    picture.width = 2;
    picture.height = 2;
    ByteBuffer png;
    EXPECT_TRUE(WritePng(picture, png));
    return png;
}

// The chunk types of a PNG file in order.
std::string ChunkTypes(const ByteBuffer& png) {
    std::string types;
    // Skips the 8-byte signature; each chunk takes 12 bytes (length, type, CRC) plus its data, so
    // a 13-byte IHDR moves `at` from 8 to 33; the loop stops when fewer than 12 bytes remain.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = std::uint32_t{png[at]} << 24 |
                                     std::uint32_t{png[at + 1]} << 16 |
                                     std::uint32_t{png[at + 2]} << 8 | png[at + 3];
        types += std::string(reinterpret_cast<const char*>(png.data() + at + 4), 4) + " ";
        at += 12 + std::size_t{length};
    }
    return types;
}

TEST(PngChunks, GoBeforeTheImageDataAndTheFileStaysValid) {
    ByteBuffer png = SmallPng();
    const ByteBuffer original = png;
    const std::uint8_t tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    ASSERT_TRUE(InsertPngChunkBeforeImageData(png, "eXIf", ByteView(tiff, sizeof tiff)));
    const ByteBuffer text = PngInternationalText("XML:com.adobe.xmp", "<x:xmpmeta/>");
    ASSERT_TRUE(InsertPngChunkBeforeImageData(png, "iTXt", text));
    // rfind with position 0 tests only for a prefix, so the order must be exactly IHDR, then both
    // inserted chunks in insertion order, then IDAT.
    EXPECT_EQ(ChunkTypes(png).rfind("IHDR eXIf iTXt IDAT ", 0), 0u) << ChunkTypes(png);
    const StrictPng strict = DecodePngStrictly(png);
    ASSERT_TRUE(strict.ok) << strict.error;
    // The inserted chunks must not change the decoded pixels.
    EXPECT_EQ(strict.rgba, DecodePngStrictly(original).rgba);

    // Files whose chunks do not lead whole to an IDAT are left as they are.
    const struct {
        const char* what;
        ByteBuffer bytes;
    } refused[] = {
        {"cut inside a chunk", ByteBuffer(original.begin(), original.begin() + 40)},
        {"no signature", ByteBuffer(original.begin() + 1, original.end())},
        {"empty", {}},
    };
    // Each malformed input must be refused and left byte-for-byte as it was, so a failed insert
    // cannot corrupt its buffer.
    for (const auto& r : refused) {
        ByteBuffer bytes = r.bytes;
        EXPECT_FALSE(InsertPngChunkBeforeImageData(bytes, "eXIf", ByteView(tiff, sizeof tiff)))
            << r.what;
        EXPECT_EQ(bytes, r.bytes) << r.what;
    }
}

using Encoders = SessionTest;

TEST_F(Encoders, RefuseBadQualityAndSizesBeyondTheirFormat) {
    const std::uint32_t pixel = 0xFF336699;
    EncoderPixels picture;
    picture.pixels = reinterpret_cast<const std::uint8_t*>(&pixel);
    picture.strideBytes = 4;
    picture.width = picture.height = 1;
    picture.opaque = true;
    ByteBuffer out;
    // Both values lie just outside the range the encoders accept, one at each end.
    for (const int quality : {0, 101}) {
        EXPECT_EQ(EncodeJpeg(picture, quality, 0xFFFFFFFF, out), InvalidParameter);
        EXPECT_EQ(EncodeWebp(picture, quality, out), InvalidParameter);
    }
    // Sizes are checked before any row is read.
    EncoderPixels wide = picture;
    // The buffer holds one pixel, so a width of 70000 passes only if the size is checked before
    // rows are read; `out` must stay empty.
    wide.width = 70000;
    EXPECT_EQ(EncodeJpeg(wide, 90, 0xFFFFFFFF, out), ValueOverflow);
    EXPECT_EQ(EncodeWebp(wide, 90, out), ValueOverflow);
    EXPECT_TRUE(out.empty());
}

TEST_F(Encoders, ABlankCanvasIsTheBackgroundInJpegAndTransparentInWebp) {
    // The pixel pointer stays null, so each encoder has to supply the content itself.
    EncoderPixels blank;  // never drawn on: no pixels
    blank.width = 16;
    blank.height = 8;
    ByteBuffer jpeg, webp;
    ASSERT_EQ(EncodeJpeg(blank, 90, 0xFF00FF00, jpeg), Ok);
    const QImage fromJpeg = QImage::fromData(ToQByteArray(jpeg), "JPEG");
    ASSERT_EQ(fromJpeg.size(), QSize(16, 8));
    // JPEG is lossy, so the centre pixel only has to be within 6 per channel of the background
    // passed to EncodeJpeg.
    EXPECT_LE(ChannelDistance(fromJpeg.pixel(8, 4), 0xFF00FF00), 6);
    ASSERT_EQ(EncodeWebp(blank, 90, webp), Ok);
    DecodedPicture decoded;
    ASSERT_EQ(DecodePicture(webp, decoded), Ok);
    // WebP keeps alpha, so an undrawn canvas decodes as fully transparent.
    EXPECT_EQ(qAlpha(decoded.pixels.pixel(8, 4)), 0);
}

TEST(HeifSniffing, TakesHeifBrandsOnly) {
    // Builds an ftyp box with a size, "ftyp", the major brand, a zero minor version and the
    // compatible brands; only the low size byte is set, which is enough for these short boxes
    // (heic: 8+4+4+8 = 24).
    const auto box = [](const char* major, std::string compatible) {
        std::string b =
            std::string("\0\0\0\0ftyp", 8) + major + std::string("\0\0\0\0", 4) + compatible;
        b[3] = static_cast<char>(b.size());
        return ByteBuffer(b.begin(), b.end());
    };
    const struct {
        ByteBuffer bytes;
        PictureKind kind;
    } cases[] = {
        {box("heic", "mif1heic"), PictureKind::Heif},
        {box("avif", "mif1avif"), PictureKind::Heif},
        {box("isom", "mif1"), PictureKind::Heif},       // by a compatible brand
        {box("isom", "iso2mp41"), PictureKind::Other},  // an MP4 video
        {ByteBuffer{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e'}, PictureKind::Other},  // cut short
    };
    for (const auto& c : cases) EXPECT_EQ(SniffPictureKind(c.bytes), c.kind);
}

ByteBuffer ReadFileBytes(const QString& path) {
    QFile file(path);
    // An empty buffer on failure lets the caller's emptiness check catch a missing file.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return ToBuffer(file.readAll());
}

TEST(HeifDecoding, AClaimedSizeBeyondTheLimitIsRefusedBeforeDecoding) {
    const QString encoder = QStandardPaths::findExecutable("heif-enc");
    if (encoder.isEmpty()) GTEST_SKIP() << "heif-enc (libheif-examples) is not installed";
    QTemporaryDir dir;
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(dir.filePath("in.jpg"), "JPEG"));
    QProcess process;
    process.start(encoder, {dir.filePath("in.jpg"), "-o", dir.filePath("out.heic")});
    // Waits up to 120 s; the exit code is not checked, and the empty-file assertion below covers a
    // failed encode.
    ASSERT_TRUE(process.waitForFinished(120000));
    ByteBuffer heif = ReadFileBytes(dir.filePath("out.heic"));
    ASSERT_FALSE(heif.empty());

    DecodedPicture decoded;
    ASSERT_EQ(DecodePicture(heif, decoded), Ok);
    EXPECT_EQ(decoded.pixels.size(), QSize(64, 32));

    // Every image spatial extent box says 20000 x 20000: 400 megapixels, above the limit.
    const char kIspe[] = "ispe";
    int patched = 0;
    // Finds every "ispe" in turn; `++at` steps past each match so the search moves forward, and
    // `patched` counts them.
    for (auto at = heif.begin(); (at = std::search(at, heif.end(), kIspe, kIspe + 4)) != heif.end();
         ++at, ++patched) {
        // Past the 4-byte type come 4 bytes of version and flags, then big-endian width and
        // height; 0x00004E20 is 20000, and 20000 x 20000 = 400,000,000 pixels.
        const std::size_t width = static_cast<std::size_t>(at - heif.begin()) + 8;  // after flags
        ASSERT_LE(width + 8, heif.size());
        for (const std::size_t field : {width, width + 4})
            heif[field] = 0, heif[field + 1] = 0, heif[field + 2] = 0x4E, heif[field + 3] = 0x20;
    }
    ASSERT_GT(patched, 0);
    // The refusal must come before decoding, so `decoded` is left without pixels.
    EXPECT_EQ(DecodePicture(heif, decoded), ValueOverflow);
    EXPECT_TRUE(decoded.pixels.isNull());
}

}  // namespace
}  // namespace zx::test
