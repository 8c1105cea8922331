// Decoding: every format Qt reads, upright by EXIF, profile kept, size limits checked from the
// header before anything large is allocated, and bad bytes refused with the right status.

#include <QColorSpace>
#include <QImage>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "platform/exif_orientation.h"
#include "platform/jpeg_decoder.h"
#include "platform/picture_decoding.h"
#include "platform/png_decoder.h"

#include "test_support.h"

namespace zx::test {
namespace {

using Decoding = SessionTest;

// Made with Pillow: a 3x2 GIF of two frames, the first red, green, blue / yellow, cyan,
// magenta, the second all black.
const std::uint8_t kTwoFrameGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x03, 0x00, 0x02, 0x00, 0x82, 0x00, 0x00, 0xff, 0xff, 0x00,
    0x00, 0xff, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xff, 0x0b, 0x4e, 0x45, 0x54, 0x53, 0x43, 0x41, 0x50, 0x45,
    0x32, 0x2e, 0x30, 0x03, 0x01, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x0a, 0x00, 0x00, 0x00,
    0x2c, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x08, 0x09, 0x00, 0x09, 0x08, 0x28,
    0x00, 0x20, 0xc0, 0x80, 0x80, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x2c, 0x00,
    0x00, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x08, 0x06, 0x00, 0x01, 0x08, 0x1c, 0x18, 0x10, 0x00, 0x3b};

// Made with Pillow: a 3x2 TGA with alpha, stored bottom-up: red, half-transparent green,
// transparent blue / yellow, cyan, quarter-opaque magenta.
const std::uint8_t kAlphaTga[] = {
    0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00,
    0x02, 0x00, 0x20, 0x08, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0xff, 0xff, 0x00,
    0xff, 0x40, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff, 0x00, 0x80, 0xff, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x54, 0x52, 0x55, 0x45, 0x56, 0x49,
    0x53, 0x49, 0x4f, 0x4e, 0x2d, 0x58, 0x46, 0x49, 0x4c, 0x45, 0x2e, 0x00};

// Copies a constant table into a buffer the test may edit, so the tables themselves stay unchanged
// for the other tests that use them.
ByteBuffer Bytes(const std::uint8_t* data, std::size_t size) {
    return ByteBuffer(data, data + size);
}

// The largest single-channel difference rather than a sum, so one badly wrong channel cannot hide
// among good ones: (255, 0, 0, 255) against (250, 3, 0, 255) gives 5. Alpha counts like a colour,
// so a pixel that lost its transparency scores up to 255.
int ChannelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
}

// Every case starts from the same 13 x 7 gradient, written by Qt's own writers and read back
// through Decode. Lossless formats must match exactly unless marked premultiplied-only, and JPEG
// even at quality 100 may stray by up to 12 per channel.
TEST_F(Decoding, EveryFormatQtReads) {
    const QImage opaque = Gradient(13, 7, false);
    const QImage alpha = Gradient(13, 7, true);
    struct Case {
        const char* name;
        ByteBuffer bytes;
        QImage expected;
        int tolerance;  // per channel; lossy formats only
        // These writers keep colours only as far as alpha shows them (premultiplied or
        // dropped under alpha 0), so only the premultiplied values can be compared.
        bool premultipliedOnly;
    };
    const Case cases[] = {
        {"png opaque", WriteWithQt(opaque, "png"), opaque, 0, false},
        {"png alpha", WriteWithQt(alpha, "png"), alpha, 0, false},
        {"jpeg", WriteWithQt(opaque, "jpeg", 100), opaque, 12, false},
        {"bmp", WriteWithQt(opaque, "bmp"), opaque, 0, false},
        {"tiff opaque", WriteWithQt(opaque, "tiff"), opaque, 0, false},
        {"tiff alpha", WriteWithQt(alpha, "tiff"), alpha, 1, true},
        {"webp lossless", WriteWithQt(alpha, "webp", 100), alpha, 1, true},
        {"ico", WriteWithQt(alpha, "ico"), alpha, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        Decoded d = Decode(c.bytes);
        ASSERT_EQ(d.status, Ok);
        ASSERT_NE(d.image, nullptr);
        EXPECT_EQ(Width(d.image), 13u);
        EXPECT_EQ(Height(d.image), 7u);
        const QImage pixels = PixelsOf(d.image);
        ASSERT_EQ(pixels.size(), QSize(13, 7));
        // Holds the largest distance over all 91 pixels, so one bad pixel fails the case and the
        // failure still says how far off the worst one was.
        int worst = 0;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x)
                worst = std::max(worst,
                                 c.premultipliedOnly
                                     ? ChannelDistance(qPremultiply(pixels.pixel(x, y)),
                                                       qPremultiply(c.expected.pixel(x, y)))
                                     : ChannelDistance(pixels.pixel(x, y), c.expected.pixel(x, y)));
        EXPECT_LE(worst, c.tolerance);
        // Disposed inside the loop, so each case frees its own bitmap before the next is decoded.
        GdipDisposeImage(d.image);
    }
}

// The second frame is all black, so finding red, green and magenta at these three places shows
// that the first frame was taken and not the last.
TEST_F(Decoding, GifGivesItsFirstFrame) {
    Decoded d = Decode(Bytes(kTwoFrameGif, sizeof kTwoFrameGif));
    ASSERT_EQ(d.status, Ok);
    const QImage pixels = PixelsOf(d.image);
    ASSERT_EQ(pixels.size(), QSize(3, 2));
    EXPECT_EQ(pixels.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(pixels.pixel(1, 0), qRgb(0, 255, 0));
    EXPECT_EQ(pixels.pixel(2, 1), qRgb(255, 0, 255));
    GdipDisposeImage(d.image);
}

// Alphas of 128 and 64 must come back unchanged, so straight alpha may not go through
// premultiplying and back, which would round the colours. The rows are stored bottom-up, so red at
// the top left also shows that they were put the right way up.
TEST_F(Decoding, TgaKeepsStraightAlphaExactly) {
    Decoded d = Decode(Bytes(kAlphaTga, sizeof kAlphaTga));
    ASSERT_EQ(d.status, Ok);
    const QImage pixels = PixelsOf(d.image);
    ASSERT_EQ(pixels.size(), QSize(3, 2));
    EXPECT_EQ(pixels.pixel(0, 0), qRgba(255, 0, 0, 255));
    EXPECT_EQ(pixels.pixel(1, 0), qRgba(0, 255, 0, 128));
    EXPECT_EQ(pixels.pixel(2, 1), qRgba(255, 0, 255, 64));
    GdipDisposeImage(d.image);
}

// A JPEG with an EXIF block whose orientation tag says how to turn it for display.
ByteBuffer JpegWithOrientation(const QImage& stored, std::uint16_t orientation) {
    // Qt's JPEG is written first, then the EXIF segment is spliced in at offset 2, straight after
    // the start-of-image marker.
    ByteBuffer jpeg = WriteWithQt(stored, "jpeg", 100);
    // The length 34 counts its own two bytes and 32 of content: 6 of EXIF header, 8 of TIFF
    // header, 2 of entry count, 12 of the one entry and 4 of the next-directory offset. A SHORT
    // value fills the first two of its four value bytes, and only the low one is set, so
    // orientations above 255 cannot be made here.
    const std::uint8_t exif[] = {0xFF,
                                 0xE1,
                                 0x00,
                                 34,  // APP1, length 34
                                 'E',
                                 'x',
                                 'i',
                                 'f',
                                 0,
                                 0,  // EXIF header
                                 'I',
                                 'I',
                                 0x2A,
                                 0x00,
                                 8,
                                 0,
                                 0,
                                 0,  // little-endian TIFF, first IFD at 8
                                 1,
                                 0,  // one entry
                                 0x12,
                                 0x01,
                                 3,
                                 0,
                                 1,
                                 0,
                                 0,
                                 0,  // orientation, SHORT, count 1
                                 static_cast<std::uint8_t>(orientation),
                                 0,
                                 0,
                                 0,  // its value
                                 0,
                                 0,
                                 0,
                                 0};  // no next IFD
    jpeg.insert(jpeg.begin() + 2, exif, exif + sizeof exif);
    return jpeg;
}

// Four differently coloured quadrants tell every turn apart. For orientation 6 the stored
// bottom-left (blue) must show at the top left, and the picture becomes 8 wide and 16 high.
TEST_F(Decoding, ExifOrientationIsApplied) {
    // Stored 16 x 8 in four quadrants: red, green / blue, white.
    QImage stored(16, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            stored.setPixel(x, y,
                            y < 4 ? (x < 8 ? qRgb(255, 0, 0) : qRgb(0, 255, 0))
                                  : (x < 8 ? qRgb(0, 0, 255) : qRgb(255, 255, 255)));
    struct Case {
        std::uint16_t orientation;
        QSize size;
        // Expected colours of the top-left, top-right, bottom-left and bottom-right parts.
        QRgb corners[4];
    };
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255),
               white = qRgb(255, 255, 255);
    const Case cases[] = {
        {1, {16, 8}, {red, green, blue, white}},
        {3, {16, 8}, {white, blue, green, red}},  // upside down
        {6, {8, 16}, {blue, red, white, green}},  // turned a quarter clockwise for display
        {8, {8, 16}, {green, white, red, blue}},  // a quarter anticlockwise
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "orientation " << c.orientation);
        Decoded d = Decode(JpegWithOrientation(stored, c.orientation));
        ASSERT_EQ(d.status, Ok);
        EXPECT_EQ(Width(d.image), static_cast<std::uint32_t>(c.size.width()));
        EXPECT_EQ(Height(d.image), static_cast<std::uint32_t>(c.size.height()));
        const QImage pixels = PixelsOf(d.image);
        ASSERT_EQ(pixels.size(), c.size);
        const int w = c.size.width(), h = c.size.height();
        // Each probe sits one pixel in from a corner and well away from the quadrant borders; the
        // tolerance of 40 absorbs the colour blurring that JPEG does near edges even at quality
        // 100.
        const QPoint probes[4] = {{1, 1}, {w - 2, 1}, {1, h - 2}, {w - 2, h - 2}};
        for (int i = 0; i < 4; ++i)
            EXPECT_LE(ChannelDistance(pixels.pixel(probes[i]), c.corners[i]), 40) << "corner " << i;
        GdipDisposeImage(d.image);
    }
}

// The output is sized to `expected` before inflating. Any failure, including a stream that would
// inflate to more than that, gives an empty array, which callers cannot tell apart from an empty
// profile.
QByteArray Inflate(const QByteArray& zlib, std::size_t expected) {
    QByteArray out(static_cast<qsizetype>(expected), '\0');
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::size_t actual = 0;
    const auto result =
        libdeflate_zlib_decompress(d, zlib.constData(), zlib.size(), out.data(), expected, &actual);
    libdeflate_free_decompressor(d);
    if (result != LIBDEFLATE_SUCCESS) return {};
    out.resize(static_cast<qsizetype>(actual));
    return out;
}

// The profile carried in a PNG's iCCP chunk; empty when there is none.
QByteArray ProfileInPng(const ByteBuffer& png) {
    // Only the first iCCP chunk is looked at. Its data is a name of 1 to 79 bytes, the name's
    // terminating zero, a compression-method byte that must be 0, then the zlib stream. For
    // IccpChunk's "P3" the name ends at 2 and the stream starts at 4. Profiles that inflate to
    // more than 1 MiB come back empty.
    for (const Chunk& c : ChunksOf(png)) {
        if (c.type != "iCCP") continue;
        const qsizetype nameEnd = c.data.indexOf('\0');
        if (nameEnd < 1 || nameEnd > 79 || c.data.size() < nameEnd + 2) return {};
        if (c.data[nameEnd + 1] != 0) return {};  // compression method 0
        return Inflate(c.data.mid(nameEnd + 2), 1 << 20);
    }
    return {};
}

// The profile must survive being drawn onto a new canvas and encoded again, as the renderers do
// it. The canvas is 9 x 5 like the source, so the draw copies pixel for pixel.
TEST_F(Decoding, ColourProfileGoesThroughToTheOutput) {
    QImage tagged = Gradient(9, 5, false);
    tagged.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const QByteArray profile = tagged.colorSpace().iccProfile();
    ASSERT_FALSE(profile.isEmpty());
    struct Case {
        const char* name;
        ByteBuffer bytes;
    };
    const Case cases[] = {
        {"png", WriteWithQt(tagged, "png")},
        {"jpeg", WriteWithQt(tagged, "jpeg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = Decode(c.bytes);
        ASSERT_EQ(d.status, Ok);
        // Through a canvas, as the renderers do it.
        GpBitmap* canvas = nullptr;
        ASSERT_EQ(GdipCreateBitmapFromScan0(9, 5, 0, PixelFormat32bppARGB, nullptr, &canvas), Ok);
        GpGraphics* g = nullptr;
        ASSERT_EQ(GdipGetImageGraphicsContext(canvas, &g), Ok);
        ASSERT_EQ(GdipDrawImageRectRect(g, d.image, 0, 0, 9, 5, 0, 0, 9, 5, UnitPixel, nullptr,
                                        nullptr, nullptr),
                  Ok);
        GdipDisposeImage(d.image);
        const ByteBuffer png = EncodePng(canvas);
        EXPECT_EQ(ProfileInPng(png), profile);
        // The chunk count of five fixes EncodePng's layout for a tagged picture, so any chunk
        // added there changes this check as well.
        ASSERT_EQ(ChunksOf(png).size(), 5u);
        EXPECT_EQ(ChunksOf(png)[1].type, "iCCP");  // before the image data
        GdipDeleteGraphics(g);
        GdipDisposeImage(canvas);
    }
    // Without a profile there is no iCCP chunk.
    Decoded plain = Decode(WriteWithQt(Gradient(9, 5, false), "png"));
    ASSERT_EQ(plain.status, Ok);
    EXPECT_TRUE(ProfileInPng(EncodePng(plain.image)).isEmpty());
    for (const Chunk& c : ChunksOf(EncodePng(plain.image))) EXPECT_NE(c.type, "iCCP");
    GdipDisposeImage(plain.image);
}

// Writes over four bytes that already exist, most significant first, as PNG stores its numbers; b
// must reach at least at + 3.
void PutBigEndian32(ByteBuffer& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}

// A small real PNG whose header now claims another size (with a correct CRC).
ByteBuffer PngClaiming(std::uint32_t w, std::uint32_t h) {
    // In PNG the 8-byte signature is followed by IHDR's 4-byte length and 4-byte type, so the
    // width is at 16 and the height at 20. IHDR's 13 data bytes end at 28, and the CRC at 29
    // covers the 17 bytes of type and data from offset 12. The pixel data still describes only 4 x
    // 4.
    ByteBuffer png = WriteWithQt(Gradient(4, 4, true), "png");
    PutBigEndian32(png, 16, w);
    PutBigEndian32(png, 20, h);
    PutBigEndian32(png, 29, libdeflate_crc32(0, png.data() + 12, 17));
    return png;
}

// Looks for the first baseline start-of-frame marker. A 2-byte length and a precision byte follow
// the marker, so the height is at i + 5 and the width at i + 7, both big-endian. The bound i + 9 <
// size keeps every byte touched inside the buffer, and with no such marker the result is empty,
// which the callers assert against.
ByteBuffer JpegClaiming(std::uint16_t w, std::uint16_t h) {
    ByteBuffer jpeg = WriteWithQt(Gradient(8, 8, false), "jpeg");
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // start of frame: height, then width
            jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(h);
            jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(w);
            return jpeg;
        }
    }
    return {};
}

// In a BMP the 14-byte file header is followed by the info header, whose signed 32-bit width and
// height lie at file offsets 18 and 22.
ByteBuffer BmpClaiming(std::int32_t w, std::int32_t h) {
    ByteBuffer bmp = WriteWithQt(Gradient(4, 4, false), "bmp");
    std::memcpy(bmp.data() + 18, &w, 4);  // little-endian on this machine, as BMP wants
    std::memcpy(bmp.data() + 22, &h, 4);
    return bmp;
}

// Both the logical screen and the first image descriptor get the new size, low byte first: 30000
// is 0x7530, so it is written as 0x30 then 0x75. The second frame keeps its own size.
ByteBuffer GifClaiming(std::uint16_t w, std::uint16_t h) {
    ByteBuffer gif = Bytes(kTwoFrameGif, sizeof kTwoFrameGif);
    for (std::size_t at : {std::size_t{6}, std::size_t{69}}) {  // screen, first image
        gif[at] = static_cast<std::uint8_t>(w);
        gif[at + 1] = static_cast<std::uint8_t>(w >> 8);
        gif[at + 2] = static_cast<std::uint8_t>(h);
        gif[at + 3] = static_cast<std::uint8_t>(h >> 8);
    }
    return gif;
}

// Declared ahead of their definitions further down, because tests before those definitions use
// them.
ByteBuffer ReadFileBytes(const QString& path);
ByteView ViewOf(const ByteBuffer& b);

// A little-endian TIFF of one strip of 16 bytes claiming a w x h 8-bit grey picture, stored
// with `compression` (1 none, 8 deflate).
ByteBuffer TiffClaiming(std::uint32_t w, std::uint32_t h, std::uint16_t compression = 1) {
    // The directory starts at 8, right after the header. With its 2-byte count, eight 12-byte
    // entries and the 4-byte next offset, it ends at 8 + 2 + 96 + 4 = 110, where tag 273 puts the
    // strip. One strip carries all h rows (tag 278) in 16 bytes (tag 279), so only a 4 x 4 picture
    // fills it completely.
    ByteBuffer t{'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put = [&t](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) t.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const std::pair<std::uint16_t, std::uint32_t> entries[] = {
        {256, w}, {257, h}, {258, 8}, {259, compression}, {262, 1}, {273, 8 + 2 + 8 * 12 + 4},
        {278, h}, {279, 16}};
    // The entry count: eight, one for each pair in entries.
    put(8, 2);
    for (const auto& [tag, value] : entries) {
        // Bits per sample, compression and photometric interpretation are written as SHORT (type
        // 3), the others as LONG (type 4). A SHORT still takes the four-byte value field, with its
        // value in the low bytes since the file is little-endian.
        const bool isShort = tag == 258 || tag == 259 || tag == 262;
        put(tag, 2);
        put(isShort ? 3 : 4, 2);
        put(1, 4);
        put(value, 4);
    }
    put(0, 4);
    // The strip itself: 16 zero bytes, which are black under photometric interpretation 1.
    t.insert(t.end(), 16, 0);
    return t;
}

// A status of ValueOverflow with no image shows that each claim was refused from the header alone,
// before any pixels were allocated or any data read. 2^31 - 1 squared needs more than 32 bits even
// as a pixel count.
TEST_F(Decoding, HugeClaimsAreRefusedFromTheHeader) {
    struct Case {
        const char* name;
        ByteBuffer bytes;
    };
    const Case cases[] = {
        {"png 100000 x 100000", PngClaiming(100000, 100000)},
        {"png 16385 x 16384", PngClaiming(16385, 16384)},
        {"png 2^31-1 x 2^31-1", PngClaiming(0x7FFFFFFF, 0x7FFFFFFF)},
        {"jpeg 60000 x 60000", JpegClaiming(60000, 60000)},
        {"bmp 20000 x 20000", BmpClaiming(20000, 20000)},
        {"gif 30000 x 30000", GifClaiming(30000, 30000)},
        {"tiff 100000 x 100000", TiffClaiming(100000, 100000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        // Files this small cannot hold the pixels they claim, so anything other than a header
        // refusal would mean reading or allocating on the strength of the claim.
        ASSERT_LT(c.bytes.size(), 4096u);  // a few KB that claim gigabytes
        Decoded d = Decode(c.bytes);
        EXPECT_EQ(d.status, ValueOverflow);
        EXPECT_EQ(d.image, nullptr);
    }
}

// 16384 x 16384 passes the header check (16385 x 16384 above does not), so these fail later, when
// their data runs out, and give GenericError instead of ValueOverflow. The TIFFs claim an
// uncompressed strip and a deflate strip, both 16 bytes long.
TEST_F(Decoding, LargestSizeWithTooLittleDataFailsCleanly) {
    // 16384 x 16384 is allowed, but these few bytes cannot fill it.
    for (const ByteBuffer& bytes : {PngClaiming(16384, 16384), TiffClaiming(16384, 16384, 1),
                                    TiffClaiming(16384, 16384, 8)}) {
        Decoded d = Decode(bytes);
        EXPECT_EQ(d.status, GenericError);
        EXPECT_EQ(d.image, nullptr);
    }
    // And the same TIFF header with a size its strip can hold is a picture.
    DecodedPicture small;
    // 4 x 4 at 8 bits is exactly the 16 bytes of the strip, so the same layout decodes once the
    // claim fits the data.
    EXPECT_EQ(DecodePicture(ViewOf(TiffClaiming(4, 4)), small), Ok);
    EXPECT_EQ(small.pixels.size(), QSize(4, 4));
}

// Only the first frame or page is marked; the decoder says how many there are.
TEST_F(Decoding, FramesAreCounted) {
    const QString made = QStringLiteral(ZX_WORLD_DIR "/files/made/");
    const std::pair<QString, int> cases[] = {{made + "gif-two-frames.gif", 2},
                                             {made + "webp-two-frames.webp", 2},
                                             {made + "tiff-two-pages.tif", 2},
                                             {made + "upright.png", 1},
                                             {made + "tiff16-grey.tif", 1}};
    // Both animated files and multi-page TIFF are counted the same way, and a single picture
    // counts as 1.
    for (const auto& [path, frames] : cases) {
        SCOPED_TRACE(path.toStdString());
        DecodedPicture picture;
        ASSERT_EQ(DecodePicture(ViewOf(ReadFileBytes(path)), picture), Ok);
        EXPECT_EQ(picture.frames, frames);
    }
}

// The simple formats read here: what Qt's readers got wrong, and damage refused.
TEST_F(Decoding, SixteenBitBmpNetpbmAndPam) {
    // 2 x 1 BMP, 5-6-5 in bit fields: full white and the darkest non-black of each field.
    ByteBuffer bmp{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 66, 0,  0, 0, 40, 0, 0,
                   0,   2,   0, 0, 0, 1, 0, 0, 0, 1, 0,  16, 0, 3, 0,  0, 0};
    // The file header gives the pixel offset 66 = 14 of file header + 40 of info header + 12 of
    // masks. The info header says 2 by 1, one plane, 16 bits, compression 3 (bit fields).
    // resize(54) zero-fills the rest of the info header, and the three masks follow from 54 on.
    bmp.resize(54, 0);
    for (std::uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu})
        for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<std::uint8_t>(mask >> (8 * i)));
    bmp.insert(bmp.end(), {0xFF, 0xFF, 0x21, 0x08});  // white, then (1, 1, 1) in 5-6-5
    struct Case {
        const char* name;
        ByteBuffer bytes;
        GpStatus status;
        std::vector<QRgb> pixels;
    };
    // Builds a buffer from a C string without its terminating zero, for the Netpbm cases.
    const auto text = [](const char* s) { return ByteBuffer(s, s + std::strlen(s)); };
    // 1 x 1, 32-bit fields after a version-3 header with an alpha mask, alpha never filled in.
    ByteBuffer bmp32{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 70, 0,  0, 0, 56, 0, 0,
                     0,   1,   0, 0, 0, 1, 0, 0, 0, 1, 0,  32, 0, 3, 0,  0, 0};
    // The version-3 header is 56 bytes long, so it ends at 14 + 56 = 70, the pixel offset. Its
    // four masks fill header bytes 40 to 55, which is why they are appended straight after
    // resizing to 54.
    bmp32.resize(54, 0);
    for (std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u})
        for (int i = 0; i < 4; ++i) bmp32.push_back(static_cast<std::uint8_t>(mask >> (8 * i)));
    // Read little-endian as 0x00102030: red 0x10, green 0x20, blue 0x30, and alpha 0. Because no
    // pixel fills the alpha in, the picture is expected to be opaque and not invisible.
    bmp32.insert(bmp32.end(), {0x30, 0x20, 0x10, 0x00});
    ByteBuffer bmpShort = bmp;
    // Keeps only the first of the four pixel bytes, so the single row is incomplete.
    bmpShort.resize(bmp.size() - 3);
    // 0x0821 splits in 5-6-5 into 1, 1, 1. Scaled to eight bits, 1 of 31 gives 8 and 1 of 63 gives
    // 4, hence qRgb(8, 4, 8).
    const Case cases[] = {
        {"bmp 5-6-5", bmp, Ok, {qRgb(255, 255, 255), qRgb(8, 4, 8)}},
        {"bmp cut short", bmpShort, GenericError, {}},
        {"bmp 32-bit fields, alpha all zero", bmp32, Ok, {qRgb(0x10, 0x20, 0x30)}},
        {"pbm digits run together",
         text("P1 3 1 101"),
         Ok,
         {qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(0, 0, 0)}},
        {"pgm maximum 1000",
         text("P2 2 1 1000 1000 500"),
         Ok,
         {qRgb(255, 255, 255), qRgb(128, 128, 128)}},
        {"ppm 16-bit", text("P3 1 1 65535 65535 257 0"), Ok, {qRgb(255, 1, 0)}},
        {"pgm sample above the maximum", text("P2 2 1 100 100 101"), GenericError, {}},
        {"pbm too few digits", text("P1 4 4 0101"), GenericError, {}},
        {"pbm huge claim", text("P1 100000 100000 0"), ValueOverflow, {}},
        {"pam grey and alpha",
         [] {
             const char header[] =
                 "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
             ByteBuffer b(header, header + std::strlen(header));
             b.insert(b.end(), {200, 255, 10, 128});
             return b;
         }(),
         Ok,
         {qRgba(200, 200, 200, 255), qRgba(10, 10, 10, 128)}},
        {"pam cut short",
         text("P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nENDHDR\nabc"),
         GenericError,
         {}},
    };
    // Netpbm samples scale by 255 over the maximum: 500 of 1000 is 127.5 and gives 128, and 257 of
    // 65535 gives 1. In P1 a 1 is black, and plain PBM bits need no spaces, so "101" is three
    // pixels; "0101" gives only 4 of the 16 that a 4 x 4 picture needs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedPicture picture;
        // Every case is a single row, so after the status only row 0 is compared, pixel by pixel.
        ASSERT_EQ(DecodePicture(ViewOf(c.bytes), picture), c.status);
        if (c.status != Ok) continue;
        ASSERT_EQ(picture.pixels.width(), static_cast<int>(c.pixels.size()));
        for (int x = 0; x < picture.pixels.width(); ++x)
            EXPECT_EQ(picture.pixels.pixel(x, 0), c.pixels[static_cast<std::size_t>(x)]) << x;
    }
}

// keep is a fraction of the length, rounded down: 0.5 of 101 bytes keeps 50.
ByteBuffer Truncated(ByteBuffer bytes, double keep) {
    bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * keep));
    return bytes;
}

// Bytes that match no format, empty input included, give UnknownImageFormat. Bytes recognized by
// their start but damaged later give GenericError.
TEST_F(Decoding, BadBytesAreRefused) {
    const QImage picture = Gradient(40, 30, true);
    const std::string text(500, 'x');
    struct Case {
        const char* name;
        ByteBuffer bytes;
        GpStatus status;
    };
    // Keeping 0.97 of a JPEG drops its end-of-image marker along with the last part of the scan.
    const Case cases[] = {
        {"empty", {}, UnknownImageFormat},
        {"text", ByteBuffer(text.begin(), text.end()), UnknownImageFormat},
        {"png signature only", ByteBuffer{137, 80, 78, 71, 13, 10, 26, 10}, GenericError},
        {"png cut in half", Truncated(WriteWithQt(picture, "png"), 0.5), GenericError},
        {"jpeg cut in half", Truncated(WriteWithQt(picture, "jpeg"), 0.5), GenericError},
        {"jpeg without its end", Truncated(WriteWithQt(picture, "jpeg"), 0.97), GenericError},
        {"bmp cut in half", Truncated(WriteWithQt(picture, "bmp"), 0.5), GenericError},
        {"tiff cut in half", Truncated(WriteWithQt(picture, "tiff"), 0.5), GenericError},
        {"webp cut in half", Truncated(WriteWithQt(picture, "webp"), 0.5), GenericError},
        {"gif cut in half", Truncated(Bytes(kTwoFrameGif, sizeof kTwoFrameGif), 0.5), GenericError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = Decode(c.bytes);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.image, nullptr);
    }
    // No stream at all.
    GpBitmap* image = reinterpret_cast<GpBitmap*>(0x1);
    EXPECT_EQ(GdipCreateBitmapFromStream(nullptr, &image), InvalidParameter);
    EXPECT_EQ(image, nullptr);
}

// Prefixes run from 0 bytes up to one byte short of the whole file. Below `complete` a prefix must
// fail; from there on either outcome is allowed, but an Ok must carry the right width.
TEST_F(Decoding, EveryPrefixOfAFileIsHandled) {
    // Cut anywhere, a file decodes or fails with a status; never a crash.
    for (const char* format : {"png", "jpeg", "bmp", "gif", "webp", "tiff"}) {
        SCOPED_TRACE(format);
        const bool gif = std::string(format) == "gif";
        const ByteBuffer whole = gif ? Bytes(kTwoFrameGif, sizeof kTwoFrameGif)
                                     : WriteWithQt(Gradient(6, 5, true), format);
        ASSERT_FALSE(whole.empty());
        // All that is needed is there once a GIF's first frame is complete (86 bytes) and a
        // PNG lacks only its end chunk; any shorter prefix is a damaged picture.
        const std::size_t complete = gif                            ? 86
                                     : std::string(format) == "png" ? whole.size() - 12
                                                                    : whole.size();
        // With n up to size - 1, the prefixes of a PNG from size - 12 on lack at least part of
        // IEND yet hold all the image data.
        for (std::size_t n = 0; n < whole.size(); ++n) {
            Decoded d = Decode(ByteBuffer(whole.begin(), whole.begin() + n));
            if (n < complete) {
                EXPECT_NE(d.status, Ok) << "cut at " << n;
            } else if (d.status == Ok) {
                EXPECT_EQ(Width(d.image), gif ? 3u : 6u);
            }
            GdipDisposeImage(d.image);
        }
    }
}

// The bitmap must keep nothing that points into the stream's bytes. Once the block ends they have
// been zeroed and the last reference to the stream is gone, and the bitmap's pixels must still be
// the gradient.
TEST_F(Decoding, TheCallersBufferMayGoAtOnce) {
    GpBitmap* image = nullptr;
    {
        auto stream = std::make_shared<MemoryStream>(WriteWithQt(Gradient(5, 3, true), "png"));
        ASSERT_EQ(GdipCreateBitmapFromStream(stream, &image), Ok);
        stream->Bytes().assign(stream->Bytes().size(), 0);  // overwritten, then released
    }
    EXPECT_EQ(PixelsOf(image), Gradient(5, 3, true));
    GdipDisposeImage(image);
}

// ---- Our own PNG and JPEG decoders against Qt's readers --------------------------------------

ByteView ViewOf(const ByteBuffer& b) {
    // The view borrows b's storage and must not outlive it. Calls such as
    // ViewOf(ReadFileBytes(path)) stay valid only because the temporary lasts until the end of the
    // full expression that decodes it.
    return ByteView(b.data(), b.size());
}

void AppendBigEndian32(ByteBuffer& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Writes the length, type, data and CRC. The CRC covers the type and data from `start`, not the
// length, so a chunk's length can later be overwritten without making the CRC wrong.
void AppendChunk(ByteBuffer& png, const char* type, const ByteBuffer& data) {
    AppendBigEndian32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    AppendBigEndian32(png, static_cast<std::uint32_t>(crc32(
                               0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// compressBound gives the worst-case size, so compress2 at level 6 cannot run out of room. On
// failure the result is empty, and MakePng would then write empty IDAT chunks.
ByteBuffer Zlib(const ByteBuffer& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    ByteBuffer out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

// A PNG written sample by sample, for the colour types, depths and chunks Qt cannot write.
struct PngFixture {
    // The defaults make an 11 x 7 RGB picture at 8 bits, not interlaced, unfiltered, in one IDAT
    // chunk.
    int width = 11;
    int height = 7;
    int colourType = 2;
    int depth = 8;
    bool interlaced = false;
    // Written in this order, each with a correct CRC, so chunk order is part of each case.
    std::vector<std::pair<const char*, ByteBuffer>> chunks;  // between IHDR and IDAT
    // Row filters taken in turn (none when empty), and how many IDAT chunks carry the stream.
    std::vector<int> filters;
    int idatChunks = 1;
    // Damage done to the filtered rows before they are compressed, or to the stream after.
    void (*editRows)(ByteBuffer& rows) = nullptr;
    void (*editStream)(ByteBuffer& stream) = nullptr;
    // The sample of channel c at (x, y), before it is cut to `depth` bits.
    int (*sample)(int x, int y, int c) = [](int x, int y, int c) {
        return (x * 37 + y * 91 + c * 53 + x * y * 7) & 0xFFFF;
    };
};

// Samples per pixel for PNG colour types 2 (RGB), 4 (grey and alpha) and 6 (RGBA); grey (0) and
// palette (3) fall to the default of one.
int Channels(int colourType) {
    switch (colourType) {
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 1;
    }
}

ByteBuffer MakePng(const PngFixture& s) {
    ByteBuffer png{137, 80, 78, 71, 13, 10, 26, 10};
    ByteBuffer ihdr;
    AppendBigEndian32(ihdr, static_cast<std::uint32_t>(s.width));
    AppendBigEndian32(ihdr, static_cast<std::uint32_t>(s.height));
    ihdr.insert(ihdr.end(),
                {static_cast<std::uint8_t>(s.depth), static_cast<std::uint8_t>(s.colourType), 0, 0,
                 static_cast<std::uint8_t>(s.interlaced ? 1 : 0)});
    AppendChunk(png, "IHDR", ihdr);
    for (const auto& [type, data] : s.chunks) AppendChunk(png, type, data);

    const int channels = Channels(s.colourType);
    // Samples are masked with this value, not scaled, so they wrap: at depth 2 a sample of 9
    // becomes 1.
    const int maxValue = (1 << s.depth) - 1;
    ByteBuffer raw;
    // Adam7 passes, or the whole picture as one pass.
    struct Pass {
        int x0, y0, dx, dy;
    };
    // Each Adam7 pass is a start column and row and a step in each. A pass that starts outside the
    // picture, such as the second one for a picture 4 or fewer wide, is skipped entirely below,
    // filter bytes included, as PNG requires.
    const std::vector<Pass> passes =
        s.interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                     : std::vector<Pass>{{0, 0, 1, 1}};
    for (const Pass& p : passes) {
        if (p.x0 >= s.width || p.y0 >= s.height) continue;
        for (int y = p.y0; y < s.height; y += p.dy) {
            raw.push_back(0);  // no filter
            std::uint32_t bits = 0;
            int bitCount = 0;
            // Samples below 8 bits are packed most significant first, so one byte holds 8 / depth
            // samples. At 16 bits bitCount stays 0 and each sample is written big-endian.
            for (int x = p.x0; x < s.width; x += p.dx) {
                for (int c = 0; c < channels; ++c) {
                    const int v = s.sample(x, y, c) & maxValue;
                    if (s.depth == 16) {
                        raw.push_back(static_cast<std::uint8_t>(v >> 8));
                        raw.push_back(static_cast<std::uint8_t>(v));
                    } else {
                        bits = (bits << s.depth) | static_cast<std::uint32_t>(v);
                        bitCount += s.depth;
                        if (bitCount == 8) {
                            raw.push_back(static_cast<std::uint8_t>(bits));
                            bits = 0;
                            bitCount = 0;
                        }
                    }
                }
            }
            // A row's leftover bits are moved to the top of a last byte: 11 pixels at 1 bit make
            // one filter byte, one full byte and one byte holding 3 bits.
            if (bitCount > 0) raw.push_back(static_cast<std::uint8_t>(bits << (8 - bitCount)));
        }
    }
    // Only non-interlaced pictures are filtered, since interlaced pass rows differ in length and
    // could not share one stride.
    if (!s.filters.empty() && !s.interlaced) {
        // Each row filtered against the unfiltered row above, right to left so that the
        // bytes to the left are still unfiltered when read.
        const std::size_t stride = raw.size() / static_cast<std::size_t>(s.height);
        // Bytes per whole pixel, raised to 1 below 8 bits as the PNG filters define it: RGBA at 16
        // bits gives 8, grey at 1 bit gives 1.
        const std::size_t bpp = static_cast<std::size_t>(std::max(1, channels * s.depth / 8));
        ByteBuffer plain = raw;
        for (std::size_t y = 0; y < static_cast<std::size_t>(s.height); ++y) {
            // The filters repeat through the list row by row. The number goes into the filter byte
            // as given, while the prediction uses it modulo 5.
            const int filter = s.filters[y % s.filters.size()];
            std::uint8_t* row = raw.data() + y * stride;
            const std::uint8_t* cur = plain.data() + y * stride + 1;
            const std::uint8_t* up = y > 0 ? plain.data() + (y - 1) * stride + 1 : nullptr;
            row[0] = static_cast<std::uint8_t>(filter);
            for (std::size_t i = 0; i + 1 < stride; ++i) {
                // a, b and c are the left, upper and upper-left bytes of the unfiltered rows, read
                // from the copy `plain`, and are 0 off the left or top edge, as PNG defines them.
                const int a = i >= bpp ? cur[i - bpp] : 0, b = up ? up[i] : 0,
                          c = up && i >= bpp ? up[i - bpp] : 0;
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                          pc = std::abs(p - c);
                // Predictions for None, Sub, Up, Average (rounded down) and Paeth. Paeth breaks
                // ties toward a, then b, then c. With a = 10, b = 20, c = 15: p = 15, pa = 5, pb =
                // 5, pc = 0, so c is chosen.
                const int predicted[5] = {0, a, b, (a + b) / 2,
                                          pa <= pb && pa <= pc ? a
                                          : pb <= pc           ? b
                                                               : c};
                // The difference wraps modulo 256 through the cast, matching the wrapping addition
                // that undoes it.
                row[1 + i] = static_cast<std::uint8_t>(cur[i] - predicted[filter % 5]);
            }
        }
    }
    // editRows damages the filtered rows before compression, so the zlib stream around them is
    // still valid; editStream damages the compressed stream itself.
    if (s.editRows != nullptr) s.editRows(raw);
    ByteBuffer stream = Zlib(raw);
    if (s.editStream != nullptr) s.editStream(stream);
    // Split into roughly equal chunks, the last taking what is left.
    const std::size_t part = stream.size() / static_cast<std::size_t>(s.idatChunks);
    for (int i = 0; i < s.idatChunks; ++i) {
        const auto from = stream.begin() + static_cast<std::ptrdiff_t>(part * i);
        const auto to =
            i + 1 == s.idatChunks ? stream.end() : from + static_cast<std::ptrdiff_t>(part);
        AppendChunk(png, "IDAT", ByteBuffer(from, to));
    }
    AppendChunk(png, "IEND", {});
    return png;
}

// Each entry's colour comes from its index; products above 255 wrap in the casts.
ByteBuffer Palette(int entries) {
    ByteBuffer plte;
    for (int i = 0; i < entries; ++i)
        plte.insert(plte.end(),
                    {static_cast<std::uint8_t>(i * 41), static_cast<std::uint8_t>(255 - i * 13),
                     static_cast<std::uint8_t>(i * 7 + 3)});
    return plte;
}

// Each value becomes two big-endian bytes, so a grey tRNS takes one value and an RGB tRNS three.
ByteBuffer Be16s(std::initializer_list<int> values) {
    ByteBuffer b;
    for (int v : values)
        b.insert(b.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    return b;
}

ByteBuffer Be32(std::uint32_t v) {
    ByteBuffer b;
    AppendBigEndian32(b, v);
    return b;
}

// Profile name "P3", its terminating zero, compression method 0, then the zlib-packed profile: the
// layout that ProfileInPng reads back.
ByteBuffer IccpChunk(const QByteArray& profile) {
    ByteBuffer data{'P', '3', 0, 0};
    const ByteBuffer packed = Zlib(ToBuffer(profile));
    data.insert(data.end(), packed.begin(), packed.end());
    return data;
}

// A JPEG written by libjpeg with the given parameters.
struct JpegFixture {
    // The defaults give a 37 x 23 RGB picture, stored in libjpeg's default colour space, with luma
    // sampled 2 x 2 against the chroma (4:2:0), Huffman-coded and baseline, no restart markers,
    // quality 90.
    int width = 37;
    int height = 23;
    J_COLOR_SPACE input = JCS_RGB;       // JCS_GRAYSCALE, JCS_RGB or JCS_CMYK
    J_COLOR_SPACE stored = JCS_UNKNOWN;  // JCS_UNKNOWN: libjpeg's default for the input
    int lumaH = 2, lumaV = 2;
    bool progressive = false;
    bool arithmetic = false;
    int restartRows = 0;
    int quality = 90;
};

ByteBuffer MakeJpeg(const JpegFixture& s) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(s.width);
    cinfo.image_height = static_cast<JDIMENSION>(s.height);
    cinfo.input_components = s.input == JCS_GRAYSCALE ? 1 : s.input == JCS_CMYK ? 4 : 3;
    cinfo.in_color_space = s.input;
    jpeg_set_defaults(&cinfo);
    // Called after jpeg_set_defaults, which would otherwise replace the chosen colour space with
    // the default one for the input.
    if (s.stored != JCS_UNKNOWN) jpeg_set_colorspace(&cinfo, s.stored);
    jpeg_set_quality(&cinfo, s.quality, TRUE);
    // Set after both calls above, since each of them resets the components' sampling factors.
    cinfo.comp_info[0].h_samp_factor = s.lumaH;
    cinfo.comp_info[0].v_samp_factor = s.lumaV;
    if (s.progressive) jpeg_simple_progression(&cinfo);
    cinfo.arith_code = s.arithmetic ? TRUE : FALSE;
    // restart_in_rows of 1 puts a restart marker after every row of MCUs; 0 writes none.
    cinfo.restart_in_rows = s.restartRows;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(s.width * cinfo.input_components));
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        // Samples mix gradients in x, y and channel with a term from x ^ y that repeats every 8
        // pixels, so the blocks carry detail as well as slopes.
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < cinfo.input_components; ++c)
                row[static_cast<std::size_t>(x * cinfo.input_components + c)] =
                    static_cast<JSAMPLE>((x * 9 + y * 5 + c * 70 + ((x ^ y) & 7) * 11) & 255);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    ByteBuffer bytes(out, out + size);
    // jpeg_mem_dest allocated the output itself, so it is released with free once copied.
    std::free(out);
    return bytes;
}

// An APP1 segment with an EXIF block holding only the orientation tag.
ByteBuffer WithOrientation(ByteBuffer jpeg, int orientation, bool bigEndian) {
    // Builds the same 34-byte segment as JpegWithOrientation, in either byte order. put32 writes
    // its halves in the chosen order, so 8 becomes 00 00 00 08 big-endian and 08 00 00 00
    // little-endian. The orientation SHORT fills the first two of its four value bytes, and the
    // put16(0) after it fills the other two.
    ByteBuffer app1{0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0};
    const auto put16 = [&](int v) {
        if (bigEndian)
            app1.insert(app1.end(),
                        {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
        else
            app1.insert(app1.end(),
                        {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    };
    const auto put32 = [&](std::uint32_t v) {
        put16(static_cast<int>(bigEndian ? v >> 16 : v & 0xFFFF));
        put16(static_cast<int>(bigEndian ? v & 0xFFFF : v >> 16));
    };
    app1.insert(app1.end(), bigEndian ? std::initializer_list<std::uint8_t>{'M', 'M'}
                                      : std::initializer_list<std::uint8_t>{'I', 'I'});
    put16(0x2A);
    put32(8);
    put16(1);
    put16(0x0112);
    put16(3);
    put32(1);
    put16(orientation);
    put16(0);
    put32(0);
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

// A missing or unreadable file gives an empty buffer; callers assert against that or see the
// decode fail.
ByteBuffer ReadFileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return ToBuffer(file.readAll());
}

// Our decoders must give exactly what Qt's readers gave: the same status, and for a picture
// the same format, pixels and profile.
void ExpectSameAsQt(const ByteBuffer& bytes) {
    // An ASSERT in this helper returns only from the helper, so the calling loop goes on to its
    // next case.
    DecodedPicture ours, qt;
    const GpStatus ourStatus = DecodePicture(ViewOf(bytes), ours);
    const GpStatus qtStatus = DecodeWithQt(ViewOf(bytes), qt);
    ASSERT_EQ(qtStatus, Ok) << "the case should be a picture Qt reads";
    ASSERT_EQ(ourStatus, qtStatus);
    ASSERT_EQ(ours.pixels.format(), qt.pixels.format());
    ASSERT_EQ(ours.pixels.size(), qt.pixels.size());
    int differing = 0;
    // Compares width * 4 bytes of each row, the pixels of a 32-bit row without any padding, and
    // counts the rows that differ instead of stopping at the first.
    for (int y = 0; y < qt.pixels.height(); ++y)
        if (std::memcmp(ours.pixels.constScanLine(y), qt.pixels.constScanLine(y),
                        static_cast<std::size_t>(qt.pixels.width()) * 4) != 0)
            ++differing;
    EXPECT_EQ(differing, 0) << "rows differ";
    EXPECT_EQ(ours.iccProfile, qt.iccProfile);
}

// Every depth PNG allows for each colour type, each plain and Adam7-interlaced: 15 combinations,
// 30 cases. Palette cases get 1 << depth entries, so every possible index has a colour.
TEST_F(Decoding, PngSubformatsDecodeExactlyAsQtReadThem) {
    const QByteArray p3 = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    struct Case {
        std::string name;
        PngFixture fixture;
    };
    std::vector<Case> cases;
    const std::pair<int, std::vector<int>> depths[] = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    for (const auto& [type, list] : depths) {
        for (int depth : list) {
            for (bool interlaced : {false, true}) {
                PngFixture s;
                s.colourType = type;
                s.depth = depth;
                s.interlaced = interlaced;
                if (type == 3) s.chunks.push_back({"PLTE", Palette(1 << depth)});
                cases.push_back({"type " + std::to_string(type) + " depth " +
                                     std::to_string(depth) + (interlaced ? " interlaced" : ""),
                                 s});
            }
        }
    }
    const auto with = [](int type, int depth,
                         std::vector<std::pair<const char*, ByteBuffer>> chunks) {
        PngFixture s;
        s.colourType = type;
        s.depth = depth;
        s.chunks = std::move(chunks);
        return s;
    };
    // At 1 bit a tRNS grey of 1 marks white transparent and 0 marks black.
    cases.push_back({"grey 1-bit, white transparent", with(0, 1, {{"tRNS", Be16s({1})}})});
    cases.push_back({"grey 1-bit, black transparent", with(0, 1, {{"tRNS", Be16s({0})}})});
    cases.push_back({"grey 4-bit tRNS", with(0, 4, {{"tRNS", Be16s({3})}})});
    cases.push_back({"grey 8-bit tRNS", with(0, 8, {{"tRNS", Be16s({77})}})});
    // 2-bit grey only reaches 3, so a tRNS grey of 9 matches no sample.
    cases.push_back({"grey 2-bit tRNS out of range", with(0, 2, {{"tRNS", Be16s({9})}})});
    cases.push_back({"grey 16-bit tRNS", with(0, 16, {{"tRNS", Be16s({300})}})});
    cases.push_back({"rgb tRNS", with(2, 8, {{"tRNS", Be16s({37, 91, 53})}})});
    cases.push_back({"palette, part transparent",
                     with(3, 8, {{"PLTE", Palette(256)}, {"tRNS", ByteBuffer{0, 128, 255, 7}}})});
    cases.push_back({"palette, tRNS all opaque",
                     with(3, 4, {{"PLTE", Palette(16)}, {"tRNS", ByteBuffer{255, 255}}})});
    // With 200 entries, samples from 200 to 255 index past the palette; the case holds ours to
    // whatever Qt's reader made of them.
    cases.push_back({"palette smaller than the depth", with(3, 8, {{"PLTE", Palette(200)}})});
    // gAMA stores gamma times 100000: 45455 is 0.45455, about 1 / 2.2, and 100000 is 1.0.
    cases.push_back({"gAMA only", with(2, 8, {{"gAMA", Be32(45455)}})});
    cases.push_back({"gAMA 0", with(2, 8, {{"gAMA", Be32(0)}})});
    cases.push_back({"gAMA too large", with(2, 8, {{"gAMA", Be32(700000000)}})});
    cases.push_back({"cHRM only", with(2, 8, {{"cHRM", ByteBuffer(32, 1)}})});
    cases.push_back(
        {"gAMA and zero cHRM", with(2, 8, {{"gAMA", Be32(45455)}, {"cHRM", ByteBuffer(32, 0)}})});
    // cHRM holds eight values times 100000, the white point then red, green and blue as x, y
    // pairs: 0.3127, 0.329 for white, and so on.
    cases.push_back({"gAMA and cHRM of sRGB",
                     with(6, 8, {{"gAMA", Be32(45455)}, {"cHRM", [] {
                                                             ByteBuffer b;
                                                             for (std::uint32_t v :
                                                                  {31270u, 32900u, 64000u, 33000u,
                                                                   30000u, 60000u, 15000u, 6000u})
                                                                 AppendBigEndian32(b, v);
                                                             return b;
                                                         }()}})});
    // 164000 puts red's x at 1.64, outside any real colour, with a palette picture to carry it.
    cases.push_back(
        {"gAMA and a cHRM of impossible colours",
         with(3, 8,
              {{"PLTE", Palette(256)}, {"gAMA", Be32(100000)}, {"cHRM", [] {
                                                                    ByteBuffer b;
                                                                    for (std::uint32_t v :
                                                                         {31270u, 32900u, 164000u,
                                                                          33000u, 30000u, 60000u,
                                                                          15000u, 6000u})
                                                                        AppendBigEndian32(b, v);
                                                                    return b;
                                                                }()}})});
    cases.push_back({"gAMA 1.0", with(6, 8, {{"gAMA", Be32(100000)}})});
    cases.push_back({"sRGB", with(2, 8, {{"sRGB", ByteBuffer{0}}})});
    cases.push_back(
        {"sRGB with its gAMA", with(2, 8, {{"sRGB", ByteBuffer{1}}, {"gAMA", Be32(45455)}})});
    cases.push_back(
        {"sRGB with another gAMA", with(2, 8, {{"sRGB", ByteBuffer{1}}, {"gAMA", Be32(100000)}})});
    cases.push_back({"iCCP", with(2, 8, {{"iCCP", IccpChunk(p3)}})});
    cases.push_back({"iCCP grey", with(0, 8, {{"iCCP", IccpChunk(p3)}})});
    cases.push_back({"iCCP not a profile", with(2, 8, {{"iCCP", IccpChunk("no profile here")}})});
    cases.push_back(
        {"iCCP and sRGB", with(2, 8, {{"iCCP", IccpChunk(p3)}, {"sRGB", ByteBuffer{0}}})});
    cases.push_back({"cHRM and gAMA",
                     with(2, 8, {{"gAMA", Be32(45455)}, {"cHRM", [] {
                                                             ByteBuffer b;
                                                             for (std::uint32_t v :
                                                                  {31270u, 32900u, 64000u, 33000u,
                                                                   30000u, 60000u, 15000u, 6000u})
                                                                 AppendBigEndian32(b, v);
                                                             return b;
                                                         }()}})});
    // Every row filter, carried from pixel to pixel and row to row, in pictures wide enough
    // for the predictors to choose each neighbour; the stream split over chunks.
    for (int type : {0, 2, 4, 6}) {
        PngFixture s;
        s.colourType = type;
        s.width = 37;
        s.height = 23;
        s.filters = {1, 2, 3, 4, 0, 4, 3, 2, 1, 4, 4};
        s.idatChunks = 5;
        s.sample = [](int x, int y, int c) {
            return (x * x * 29 + y * 113 + c * 71 + (x ^ y) * 13) & 0xFF;
        };
        cases.push_back({"filters, type " + std::to_string(type), s});
        // The first pixel's colour, made transparent.
        s.chunks.push_back({"tRNS", type == 2 ? Be16s({0, 71, 142}) : Be16s({0})});
        // The tRNS colour is the first pixel's, sample(0, 0, c) = c * 71: 0, 71, 142 for RGB and 0
        // for grey. Only types 0 and 2 are given the case, since PNG allows no tRNS for types 4
        // and 6.
        if (type == 0 || type == 2)
            cases.push_back({"filters and tRNS, type " + std::to_string(type), s});
    }
    // Colour rows are undone two at a time when both carry a chain from pixel to pixel: every
    // ordered pair of Sub, Average and Paeth, then a row left over.
    for (int type : {2, 6}) {
        PngFixture s;
        s.colourType = type;
        s.width = 37;
        s.height = 19;
        // 18 filters for 19 rows, so the last row wraps to filters[0], Sub, and is the row left
        // over after the pairs.
        s.filters = {1, 1, 1, 3, 1, 4, 3, 1, 3, 3, 3, 4, 4, 1, 4, 3, 4, 4};
        s.sample = [](int x, int y, int c) {
            return (x * x * 31 + y * y * 17 + c * 53 + (x ^ (y * 3)) * 7) & 0xFF;
        };
        cases.push_back({"row pairs, type " + std::to_string(type), s});
    }
    cases.push_back({"bad CRC on a text chunk", [] {
                         PngFixture s;
                         s.chunks.push_back({"tEXt", ByteBuffer{'a', 0, 'b'}});
                         return s;
                     }()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer png = MakePng(c.fixture);
        // AppendChunk always writes a correct CRC, so this case is damaged in the finished file.
        // The tEXt chunk begins at 33, after the 8-byte signature and the 25-byte IHDR.
        if (c.name == "bad CRC on a text chunk") png[33 + 12 + 1] ^= 0xFF;  // in tEXt's data
        ExpectSameAsQt(png);
    }
    // Written by Qt itself, and the samples.
    const QImage alpha = Gradient(13, 7, true);
    // Qt's writers choose their own colour types and depths for these; the samples are files from
    // the samples directory.
    QImage indexed = Gradient(13, 7, false).convertToFormat(QImage::Format_Indexed8);
    const std::pair<const char*, ByteBuffer> more[] = {
        {"qt rgb", WriteWithQt(Gradient(13, 7, false), "png")},
        {"qt rgba", WriteWithQt(alpha, "png")},
        {"qt grey", WriteWithQt(alpha.convertToFormat(QImage::Format_Grayscale8), "png")},
        {"qt indexed", WriteWithQt(indexed, "png")},
        {"qt mono", WriteWithQt(alpha.convertToFormat(QImage::Format_Mono), "png")},
        {"sample dusk.png", ReadFileBytes(ZX_SAMPLES_DIR "/dusk.png")},
        {"sample mark.png", ReadFileBytes(ZX_SAMPLES_DIR "/mark.png")},
    };
    for (const auto& [name, bytes] : more) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(bytes.empty());
        ExpectSameAsQt(bytes);
    }
}

TEST_F(Decoding, JpegSubformatsDecodeExactlyAsQtReadThem) {
    QImage tagged = Gradient(29, 17, false);
    tagged.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    struct Case {
        std::string name;
        ByteBuffer bytes;
    };
    std::vector<Case> cases = {
        {"baseline 4:2:0", MakeJpeg({})},
        {"baseline 4:4:4", MakeJpeg({.lumaH = 1, .lumaV = 1})},
        {"baseline 4:2:2", MakeJpeg({.lumaH = 2, .lumaV = 1})},
        {"baseline 4:4:0", MakeJpeg({.lumaH = 1, .lumaV = 2})},
        {"progressive", MakeJpeg({.progressive = true})},
        {"arithmetic", MakeJpeg({.arithmetic = true})},
        {"progressive arithmetic", MakeJpeg({.progressive = true, .arithmetic = true})},
        {"restart markers", MakeJpeg({.restartRows = 1})},
        {"low quality", MakeJpeg({.quality = 20})},
        {"one pixel", MakeJpeg({.width = 1, .height = 1})},
        {"stored as RGB", MakeJpeg({.stored = JCS_RGB, .lumaH = 1, .lumaV = 1})},
        {"greyscale", MakeJpeg({.input = JCS_GRAYSCALE, .lumaH = 1, .lumaV = 1})},
        {"greyscale progressive",
         MakeJpeg({.input = JCS_GRAYSCALE, .lumaH = 1, .lumaV = 1, .progressive = true})},
        {"cmyk", MakeJpeg({.input = JCS_CMYK, .lumaH = 1, .lumaV = 1})},
        {"ycck", MakeJpeg({.input = JCS_CMYK, .stored = JCS_YCCK})},
        {"qt, with a profile", WriteWithQt(tagged, "jpeg")},
        {"sample meadow.jpg", ReadFileBytes(ZX_SAMPLES_DIR "/meadow.jpg")},
    };
    // Orientations 0 and 9 lie outside the valid 1 to 8, and every value is tried in both byte
    // orders.
    for (int orientation = 0; orientation <= 9; ++orientation)
        for (bool bigEndian : {false, true})
            cases.push_back({"orientation " + std::to_string(orientation) +
                                 (bigEndian ? " big-endian" : " little-endian"),
                             WithOrientation(MakeJpeg({}), orientation, bigEndian)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        ExpectSameAsQt(c.bytes);
    }
}

// Where a JPEG's first scan's entropy-coded data starts.
std::size_t ScanDataStart(const ByteBuffer& jpeg) {
    // Walks the segments from just after the start-of-image marker. Each has its marker at i and a
    // big-endian length at i + 2 that counts itself, so the next begins at i + 2 + length. At the
    // start-of-scan marker it returns the first byte after that segment's header, and 0 when none
    // is found before the data ends.
    for (std::size_t i = 2; i + 3 < jpeg.size();) {
        const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
        if (jpeg[i + 1] == 0xDA) return i + 2 + length;
        i += 2 + length;
    }
    return 0;
}

TEST_F(Decoding, DamagedJpegsThatQtFilledInAreRefused) {
    const ByteBuffer whole = MakeJpeg({.width = 64, .height = 48});
    const std::size_t scan = ScanDataStart(whole);
    ASSERT_GT(scan, 0u);
    const std::size_t scanLength = whole.size() - 2 - scan;  // up to the end-of-image marker
    // The scan cut short, its end-of-image marker kept.
    ByteBuffer cut(whole.begin(),
                   whole.begin() + static_cast<std::ptrdiff_t>(scan + scanLength / 3));
    // A third of the scan is kept and the end-of-image marker put back, so the only thing missing
    // is scan content.
    cut.insert(cut.end(), {0xFF, 0xD9});
    // A run of the scan's bytes overwritten (never with 0xFF, which would make markers).
    ByteBuffer scribbled = whole;
    // 24 bytes from the middle of the scan are replaced with values from 0 to 254.
    for (std::size_t i = scan + scanLength / 2; i < scan + scanLength / 2 + 24; ++i)
        scribbled[i] = static_cast<std::uint8_t>((i * 37) % 255);
    const std::pair<const char*, ByteBuffer> cases[] = {
        {"scan cut short", cut},
        {"scan overwritten", scribbled},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        DecodedPicture picture;
        // An EXPECT, not an ASSERT, so our decoder is still checked if Qt's reader ever refuses
        // the case.
        EXPECT_EQ(DecodeWithQt(ViewOf(bytes), picture), Ok) << "Qt's reader filled it in";
        Decoded d = Decode(bytes);
        EXPECT_EQ(d.status, GenericError);
        EXPECT_EQ(d.image, nullptr);
    }
}

// Faults libjpeg only warns about and that cost no pixel: the picture is marked as if they
// were not there.
TEST_F(Decoding, HarmlessJpegFaultsAreOverlooked) {
    // Every case must decode to exactly these pixels.
    const ByteBuffer whole = MakeJpeg({.width = 64, .height = 48});
    const std::size_t scan = ScanDataStart(whole);
    ASSERT_GT(scan, 0u);
    DecodedPicture expected;
    ASSERT_EQ(DecodePicture(ViewOf(whole), expected), Ok);
    // Bytes before the end marker that belong to nothing.
    ByteBuffer beforeEnd = whole;
    // Inserted just before the last two bytes, the end-of-image marker.
    beforeEnd.insert(beforeEnd.end() - 2, {0x12, 0x34, 0x56});
    // Stray bytes between the first two header segments.
    ByteBuffer betweenSegments = whole;
    // The first segment starts at 2, and its length at 4 counts the two length bytes, so the
    // second segment starts at 4 + that length.
    const std::size_t second = 4 + ((std::size_t{whole[4]} << 8) | whole[5]);
    betweenSegments.insert(betweenSegments.begin() + static_cast<std::ptrdiff_t>(second),
                           {0x00, 0x11, 0x22});
    // An EXIF segment whose length stops short of its contents (orientation 6 among them):
    // the rest lies between segments, and the orientation is not believed.
    ByteBuffer damagedExif = WithOrientation(whole, 6, true);
    // The APP1 segment begins at 2, so byte 5 is the low byte of its length. 12 leaves 10 bytes of
    // content: the 6-byte EXIF header and 4 bytes of TIFF header; the other 24 bytes become stray
    // bytes between segments.
    damagedExif[5] = 12;
    const std::pair<const char*, ByteBuffer> cases[] = {
        {"bytes before the end marker", beforeEnd},
        {"bytes between header segments", betweenSegments},
        {"damaged EXIF segment", damagedExif},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        DecodedPicture picture;
        ASSERT_EQ(DecodePicture(ViewOf(bytes), picture), Ok);
        // Equal pixels also mean equal size, so an orientation of 6 taken from the damaged EXIF
        // segment, which would turn the picture, fails here.
        EXPECT_EQ(picture.pixels, expected.pixels);
    }
}

TEST_F(Decoding, PngsQtsReaderRefusedAreRefused) {
    // libspng stops at the end of the image data and leaves its last CRC unread; libpng,
    // under Qt's reader, checks every critical chunk and reads on to IEND.
    const ByteBuffer whole = MakePng({});
    ByteBuffer imageCrc = whole;
    // The last 12 bytes are IEND (length, type, CRC), so size - 13 is the last byte of the last
    // IDAT's CRC.
    imageCrc[whole.size() - 13] ^= 0x01;
    ByteBuffer endCrc = whole;
    endCrc.back() ^= 0x01;
    ByteBuffer badName = whole;
    // A zero-length chunk before IEND whose type contains a non-letter, with a CRC of 0.
    badName.insert(badName.end() - 12, {0, 0, 0, 0, 'b', '@', 'd', '!', 0, 0, 0, 0});
    ByteBuffer unknownCritical = whole;
    // A zero-length chunk whose type starts with a capital, which makes it critical, with a
    // correct CRC over the type alone, computed below.
    unknownCritical.insert(unknownCritical.end() - 12, {0, 0, 0, 0, 'Q', 'u', 'u', 'x'});
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("Quux"), 4));
    const ByteBuffer crcBytes = Be32(crc);
    unknownCritical.insert(unknownCritical.end() - 12, crcBytes.begin(), crcBytes.end());
    const std::pair<const char*, ByteBuffer> cases[] = {
        {"last IDAT CRC", imageCrc},
        {"IEND CRC", endCrc},
        {"chunk name not letters", badName},
        {"unknown critical chunk", unknownCritical},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        DecodedPicture picture;
        EXPECT_NE(DecodeWithQt(ViewOf(bytes), picture), Ok);
        Decoded d = Decode(bytes);
        EXPECT_EQ(d.status, GenericError);
        EXPECT_EQ(d.image, nullptr);
    }
    // Cut off just before IEND's CRC: Qt's reader has always taken that.
    ExpectSameAsQt(ByteBuffer(whole.begin(), whole.end() - 4));
}

// Qt's verdict on each damaged file chooses the check: a picture Qt's reader took must come out
// the same from ours, and one it refused must be refused with GenericError.
TEST_F(Decoding, DamagedImageDataGetsQtsVerdict) {
    // RGB and RGBA pictures are inflated whole rather than row by row; damage to their
    // stream must still be refused where Qt's reader refused it, and taken where it was taken.
    struct Case {
        const char* name;
        void (*editRows)(ByteBuffer&);
        void (*editStream)(ByteBuffer&);
    };
    // Filter type 5 is outside PNG's 0 to 4. Cutting 9 bytes removes the 4-byte Adler-32 and the
    // last 5 bytes of deflate data. With width 19 an RGB row is 1 + 57 = 58 bytes, so 58 zeros add
    // exactly one row to type 2 and a partial row to RGBA, whose rows are 77 bytes.
    const Case cases[] = {
        {"filter type 5", [](ByteBuffer& rows) { rows[0] = 5; }, nullptr},
        {"rows missing", [](ByteBuffer& rows) { rows.erase(rows.end() - 30, rows.end()); },
         nullptr},
        {"stream cut short", nullptr, [](ByteBuffer& z) { z.erase(z.end() - 9, z.end()); }},
        {"wrong Adler-32", nullptr, [](ByteBuffer& z) { z.back() ^= 0x01; }},
        {"bytes after the stream", nullptr,
         [](ByteBuffer& z) {
             z.insert(z.end(), {1, 2, 3});
         }},
        {"more rows than the picture", [](ByteBuffer& rows) { rows.insert(rows.end(), 58, 0); },
         nullptr},
    };
    for (int type : {2, 6}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", type " << type);
            PngFixture s;
            s.colourType = type;
            s.width = 19;
            s.height = 9;
            s.filters = {4, 1, 3};
            s.editRows = c.editRows;
            s.editStream = c.editStream;
            const ByteBuffer png = MakePng(s);
            DecodedPicture qt;
            // Qt's reader is run first only to learn its verdict; ExpectSameAsQt decodes again
            // with both.
            if (DecodeWithQt(ViewOf(png), qt) == Ok) {
                ExpectSameAsQt(png);
            } else {
                Decoded d = Decode(png);
                EXPECT_EQ(d.status, GenericError);
                EXPECT_EQ(d.image, nullptr);
            }
        }
    }
}

// Where Qt's reader is wrong, ours follows the format and the other decoders.
TEST_F(Decoding, PngWhereQtsReaderWasWrong) {
    // Scales 16 bits to 8 with rounding: 257 gives (65535 + 32767) / 65535 = 1, and 65535 gives
    // 255.
    const auto to8 = [](int v) { return (v * 255 + 32767) / 65535; };
    {
        SCOPED_TRACE("16-bit RGB with a tRNS colour: that colour transparent, the rest opaque");
        PngFixture s;
        s.colourType = 2;
        s.depth = 16;
        // The tRNS colour is the first pixel's 16-bit samples, c * 53: 0, 53, 106. The test
        // expects only (0, 0) to be transparent and every other pixel opaque.
        s.chunks.push_back(
            {"tRNS", Be16s({s.sample(0, 0, 0), s.sample(0, 0, 1), s.sample(0, 0, 2)})});
        for (bool interlaced : {false, true}) {
            s.interlaced = interlaced;
            DecodedPicture out;
            ASSERT_EQ(DecodePicture(ViewOf(MakePng(s)), out), Ok);
            ASSERT_EQ(out.pixels.format(), QImage::Format_ARGB32);
            for (int y = 0; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x) {
                    const QRgb p = out.pixels.pixel(x, y);
                    EXPECT_EQ(qAlpha(p), x == 0 && y == 0 ? 0 : 255) << x << "," << y;
                    EXPECT_EQ(qGreen(p), to8(s.sample(x, y, 1))) << x << "," << y;
                }
        }
    }
    {
        SCOPED_TRACE("1-bit palette of one entry: index 1 takes the first colour, opaque");
        PngFixture s;
        s.colourType = 3;
        s.depth = 1;
        // At 1 bit the samples are 0 or 1, and index 1 lies past a one-entry palette; the test
        // expects every pixel to equal the first, opaque.
        s.chunks.push_back({"PLTE", Palette(1)});
        DecodedPicture out;
        ASSERT_EQ(DecodePicture(ViewOf(MakePng(s)), out), Ok);
        const QRgb first = out.pixels.pixel(0, 0);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) EXPECT_EQ(out.pixels.pixel(x, y), first);
        EXPECT_EQ(qAlpha(first), 255);
    }
    {
        SCOPED_TRACE("sRGB before iCCP: the profile wins, as the format ranks them");
        const QByteArray p3 = QColorSpace(QColorSpace::DisplayP3).iccProfile();
        PngFixture s;
        s.chunks = {{"sRGB", ByteBuffer{0}}, {"iCCP", IccpChunk(p3)}};
        DecodedPicture out;
        ASSERT_EQ(DecodePicture(ViewOf(MakePng(s)), out), Ok);
        EXPECT_EQ(QColorSpace::fromIccProfile(out.iccProfile), QColorSpace(QColorSpace::DisplayP3));
    }
}

TEST_F(Decoding, DeclaredSizesAreHeldToWhatTheDataCanDescribe) {
    // Deflate gives at most 1032 bytes a byte; a PNG's rows need a filter byte each.
    struct PngCase {
        std::uint64_t compressed, width, height;
        int bitsPerPixel;
        bool interlaced, plausible;
    };
    // 1000 x 1000 at 32 bits is 4,000,000 bytes plus 1000 filter bytes. 4000 x 1032 = 4,128,000
    // covers that; 3000 x 1032 = 3,096,000 does not, since 4,001,000 / 3000 is about 1334.
    const PngCase png[] = {
        {4000, 1000, 1000, 32, false, true},   // 1000:1
        {3000, 1000, 1000, 32, false, false},  // 1334:1
        {0, 1, 1, 8, false, true},             // a stream's own first bytes
        {16, 16384, 16384, 32, false, false},
        {32600, 16384, 16384, 1, true, true},   // 32 MiB of bits, 1029:1
        {32000, 16384, 16384, 1, true, false},  // 1049:1
    };
    for (const PngCase& c : png) {
        SCOPED_TRACE(testing::Message() << c.compressed << " bytes for " << c.width << " x "
                                        << c.height << " x " << c.bitsPerPixel);
        EXPECT_EQ(PngDataCanDescribe(c.compressed, c.width, c.height, c.bitsPerPixel, c.interlaced),
                  c.plausible);
    }
    // A Huffman-coded JPEG spends at least a bit on each block of each component it codes.
    EXPECT_EQ(LeastJpegScanBytes(8, false), 1u);
    // At a bit per block, the 8 blocks above fill one byte, 9 round up to two, and 2^22 need 2^19
    // bytes. With the second argument true the floor for that count is 2^13, 64 times lower.
    EXPECT_EQ(LeastJpegScanBytes(9, false), 2u);
    EXPECT_EQ(LeastJpegScanBytes(1 << 22, false), 1u << 19);
    EXPECT_EQ(LeastJpegScanBytes(1 << 22, true), 1u << 13);
    // Every real picture above passes, whatever its subformat; a tiny file claiming the
    // largest size does not, and is refused before its pixels are allocated.
    const std::pair<const char*, ByteBuffer> claims[] = {
        {"jpeg 16384 x 16384", JpegClaiming(16384, 16384)},
        {"progressive jpeg 16384 x 16384",
         [] {
             ByteBuffer j = MakeJpeg({.width = 16, .height = 16, .progressive = true});
             for (std::size_t i = 2; i + 9 < j.size(); ++i)
                 if (j[i] == 0xFF && j[i + 1] == 0xC2) {
                     // 0x40, 0 is 16384 big-endian, for both height and width, in the progressive
                     // start-of-frame (marker C2).
                     j[i + 5] = 0x40, j[i + 6] = 0, j[i + 7] = 0x40, j[i + 8] = 0;
                     break;
                 }
             return j;
         }()},
        {"png 16384 x 16384", PngClaiming(16384, 16384)},
        {"png 8000 x 8000", PngClaiming(8000, 8000)},
    };
    for (const auto& [name, bytes] : claims) {
        SCOPED_TRACE(name);
        Decoded d = Decode(bytes);
        EXPECT_EQ(d.status, GenericError);
        EXPECT_EQ(d.image, nullptr);
    }
}

TEST(ExifOrientation, MalformedBlocksGiveNoOrientation) {
    // Wraps the TIFF part in the 6-byte EXIF header that ExifOrientation expects first.
    const auto block = [](std::initializer_list<std::uint8_t> tiff) {
        ByteBuffer b{'E', 'x', 'i', 'f', 0, 0};
        b.insert(b.end(), tiff);
        return b;
    };
    struct Case {
        const char* name;
        ByteBuffer app1;
        int orientation;
    };
    // Orientations come back only from a whole, well-formed entry. Cut or unknown byte orders, a
    // magic of 43, directory offsets past the end or back into the header, and loops give 0, as do
    // values outside 1 to 8 and values stored as LONG. An entry cut right after its two value
    // bytes still gives 6, and a second directory is followed.
    const Case cases[] = {
        {"big-endian 6", block({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0x12, 0,
                                3,   0,   0, 0,  1, 0, 6, 0, 0, 0, 0, 0,    0}),
         6},
        {"little-endian 8", block({'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3,
                                   0,   1,   0,  0, 0, 8, 0, 0, 0, 0, 0,    0, 0}),
         8},
        {"entry cut after its value",
         block({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0x12, 0, 3, 0, 0, 0, 1, 0, 6}), 6},
        {"entry cut inside its value",
         block({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0x12, 0, 3, 0, 0, 0, 1, 0}), 0},
        {"empty", {}, 0},
        {"header only", block({}), 0},
        {"no EXIF header", ByteBuffer{'h', 't', 't', 'p', ':', '/'}, 0},
        {"unknown byte order", block({'X', 'X', 0, 42, 0, 0, 0, 8}), 0},
        {"wrong magic", block({'M', 'M', 0, 43, 0, 0, 0, 8}), 0},
        {"directory past the end", block({'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0}), 0},
        {"directory backwards", block({'M', 'M', 0, 42, 0, 0, 0, 2, 0, 1}), 0},
        {"many entries, few bytes", block({'M', 'M', 0, 42, 0, 0, 0, 8, 0xFF, 0xFF, 0, 1}), 0},
        {"orientation 0",
         block({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0x12, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0}), 0},
        {"orientation 9",
         block({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0x12, 0, 3, 0, 0, 0, 1, 0, 9, 0, 0}), 0},
        {"orientation as a long",
         block({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0x12, 0, 4, 0, 0, 0, 1, 0, 6, 0, 0}), 0},
        {"next directory loops back", block({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 8}), 0},
        {"in the second directory", block({'M', 'M',  0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 14, 0, 1,
                                           1,   0x12, 0, 3,  0, 0, 0, 1, 0, 3, 0, 0, 0, 0,  0, 0}),
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExifOrientation(ViewOf(c.app1)), c.orientation);
    }
}

// ---- In a child process: memory, address-space limits, standard error ----------------------

struct ProbeRun {
    // Stays -1 when the probe does not start, runs over the time limit or crashes.
    int exitCode = -1;
    QByteArray out, err;
    std::vector<std::pair<int, long>> results;  // status, peak memory growth in KiB
};

// Waits up to 300000 ms, five minutes. Each output line of the form "status kib", as decode_probe
// prints it, becomes one result; the empty line after the last newline splits into one part and is
// skipped.
ProbeRun RunProbe(const QStringList& args,
                  const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(ZX_DECODE_PROBE), args);
    ProbeRun run;
    if (!probe.waitForFinished(300000)) return run;
    run.exitCode = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
    run.out = probe.readAllStandardOutput();
    run.err = probe.readAllStandardError();
    for (const QByteArray& line : run.out.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2) run.results.push_back({parts[0].toInt(), parts[1].toLong()});
    }
    return run;
}

class DecodingInAChild : public ::testing::Test {
  protected:
    // Uses an EXPECT, so a failed open is reported but the path is still returned. The file is
    // written and closed when QFile goes out of scope.
    QString Write(const char* name, const ByteBuffer& bytes) {
        const QString path = dir_.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ToQByteArray(bytes));
        return path;
    }
    // Removed together with every file written into it when the fixture is destroyed.
    QTemporaryDir dir_;
};

TEST_F(DecodingInAChild, TinyFilesClaimingHugePicturesTakeLittleMemory) {
    // A small PNG whose text chunk claims 1.7 GB, which Qt's reader would allocate.
    PngFixture withText;
    // 'a', 0, 0, 0, 0, 0, 'b' is an iTXt with keyword "a", no compression, empty language and
    // translated keyword, and text "b".
    withText.chunks.push_back({"iTXt", ByteBuffer{'a', 0, 0, 0, 0, 0, 'b'}});
    ByteBuffer textClaim = MakePng(withText);
    // The signature's 8 bytes plus IHDR's 25 (4 length, 4 type, 13 data, 4 CRC). The CRC does not
    // cover the length, so overwriting it leaves a chunk with a correct CRC that claims 1.7 GB it
    // does not have.
    const std::size_t at = 8 + 25;  // the iTXt chunk's length, after the signature and IHDR
    ASSERT_EQ(std::memcmp(textClaim.data() + at + 4, "iTXt", 4), 0);
    const ByteBuffer huge = Be32(1700000000);
    std::copy(huge.begin(), huge.end(), textClaim.begin() + static_cast<std::ptrdiff_t>(at));
    // AVIF of about 1 KB stating 40 x 24: an overlay whose canvas claims some 13000 x 13000,
    // and a coded frame of 6000 x 6000.
    const auto made = [](const char* name) {
        return ReadFileBytes(QStringLiteral(ZX_WORLD_DIR "/files/made/") + name);
    };
    const QStringList files = {Write("claims.jpg", JpegClaiming(16384, 16384)),
                               Write("claims.png", PngClaiming(16384, 16384)),
                               Write("claims.tif", TiffClaiming(16384, 16384, 8)),
                               Write("text-claims.png", textClaim),
                               Write("overlay.avif", made("avif-overlay-huge-canvas.avif")),
                               Write("frame.avif", made("avif-frame-beyond-ispe.avif"))};
    const ProbeRun run = RunProbe(files);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_EQ(run.results.size(), 6u);
    for (const auto& [status, growthKib] : run.results) {
        EXPECT_EQ(status, GenericError);
        // 16384 x 16384 x 4 bytes is 1 GiB, so growth below 16 MiB shows that no decode got as far
        // as allocating its pixels.
        EXPECT_LT(growthKib, 16 * 1024);  // a picture of that size would take 1 GiB
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// (AddressSanitizer reserves terabytes of address space, so a limit on it means nothing there.)
TEST_F(DecodingInAChild, RunningOutOfMemoryIsAStatusNotACrash) {
    // 4000 x 4000 needs 61 MiB of pixels; the child gets 24 MiB beyond what it uses at start.
    QImage big(4000, 4000, QImage::Format_RGB32);
    // 4000 x 4000 x 4 bytes is 64,000,000, about 61 MiB, well over the 24 MiB allowed. The small
    // picture after them shows that the probe goes on working after running out.
    big.fill(qRgb(10, 200, 30));
    const QStringList files = {Write("big.png", WriteWithQt(big, "png")),
                               Write("big.jpg", WriteWithQt(big, "jpeg")),
                               Write("small.png", WriteWithQt(Gradient(30, 20, true), "png"))};
    // decode_probe only looks for --headroom-mb as its first argument, so the files must come
    // after the number.
    const ProbeRun run = RunProbe(QStringList{"--headroom-mb", "24"} + files);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_EQ(run.results.size(), 3u);
    EXPECT_EQ(run.results[0].first, OutOfMemory);
    EXPECT_EQ(run.results[1].first, OutOfMemory);
    EXPECT_EQ(run.results[2].first, Ok);  // and the next file is still read
}
#endif

TEST_F(DecodingInAChild, DamagedFilesLeaveStandardErrorAlone) {
    const QImage picture = Gradient(40, 30, true);
    QStringList files;
    int n = 0;
    const auto add = [&](const ByteBuffer& bytes) {
        files << Write(("damaged" + std::to_string(n++)).c_str(), bytes);
    };
    for (const char* format : {"png", "jpeg", "tiff", "bmp", "webp"}) {
        const ByteBuffer whole = WriteWithQt(picture, format);
        add(Truncated(whole, 0.5));
        add(Truncated(whole, 0.9));
        ByteBuffer flipped = whole;
        // Every 29th byte from a third of the way in is flipped, leaving the header intact.
        for (std::size_t i = whole.size() / 3; i < whole.size(); i += 29) flipped[i] ^= 0x5A;
        add(flipped);
    }
    PngFixture deep;
    deep.depth = 16;  // left to Qt's reader once checked
    ByteBuffer deepPng = MakePng(deep);
    // The one IDAT's data ends at size - 17, so size - 20 is the first of its last four bytes, the
    // zlib stream's Adler-32; the flip also leaves that IDAT's CRC wrong.
    deepPng[deepPng.size() - 20] ^= 0xFF;
    add(deepPng);
    add(Truncated(MakePng(deep), 0.8));
    // After the image data, where libspng stops and libpng goes on reading.
    ByteBuffer badEnd = MakePng(deep);
    badEnd.back() ^= 0x01;  // IEND's CRC
    add(badEnd);
    ByteBuffer badImageCrc = MakePng(deep);
    badImageCrc[badImageCrc.size() - 13] ^= 0x01;  // the last IDAT's CRC
    add(badImageCrc);
    ByteBuffer badName = MakePng(deep);
    // A zero-length chunk before IEND whose type ends in a zero byte, which is not a letter, with
    // a CRC of 0.
    badName.insert(badName.end() - 12, {0, 0, 0, 0, 's', 'R', 'G', 0, 0, 0, 0, 0});
    add(badName);
    add(Truncated(Bytes(kTwoFrameGif, sizeof kTwoFrameGif), 0.6));
    add(JpegClaiming(16384, 16384));
    // AV1 data that dav1d complains about: empty, and damaged.
    for (const char* name : {"avif-empty-data.avif", "avif-damaged-data.avif"})
        add(ReadFileBytes(QStringLiteral(ZX_WORLD_DIR "/files/made/") + name));

    QProcessEnvironment quiet = QProcessEnvironment::systemEnvironment();
    // Without these, a verbose setting or Qt logging rules in the caller's environment could put
    // text on standard error that the decoders did not cause.
    quiet.remove("ZX_VERBOSE");
    quiet.remove("QT_LOGGING_RULES");
    const ProbeRun run = RunProbe(files, quiet);
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.results.size(), static_cast<std::size_t>(files.size()));
    int refused = 0;
    for (const auto& [status, growth] : run.results) refused += status != Ok ? 1 : 0;
    // 24 files, so at least 21 must be refused.
    EXPECT_GE(refused, files.size() - 3);  // a flipped byte or two may land where it is harmless
    // Printed in hex as well, so bytes that do not show as text still appear in the failure
    // message.
    EXPECT_EQ(run.err.toStdString(), "") << run.err.toHex().toStdString();

    // The libraries do have things to say: ZX_VERBOSE=1 lets them through.
    QProcessEnvironment verbose = quiet;
    verbose.insert("ZX_VERBOSE", "1");
    const ProbeRun loud = RunProbe(files, verbose);
    EXPECT_NE(loud.err.toStdString(), "");
}

}  // namespace
}  // namespace zx::test
