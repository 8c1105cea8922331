// Our PNG writer, checked with independent readers: Qt's PNG reader (libpng) for the pixels
// and libdeflate's decompressor for the zlib stream with its checksum.

#include <QImage>

#include <libdeflate.h>

#include <random>

#include "platform/png_writer.h"
#include "test_support.h"
#include "tests/support/strict_png.h"

namespace zx::test {
namespace {

// Three kinds of test content: Gradient varies smoothly, Noise is random 32-bit values, Flat is a
// single colour.
enum class Content { Gradient, Noise, Flat };

// Builds a w×h test picture. The seed makes Noise reproducible, so equal arguments give equal
// pixels. Gradient channels wrap with & 255. Opaque pictures get alpha 255 in every pixel,
// including Noise, whose top byte is forced to 0xFF.
QImage MakePicture(int w, int h, bool alpha, Content content, unsigned seed = 1) {
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            QRgb p = 0;
            switch (content) {
                case Content::Gradient:
                    p = qRgba((x * 3 + y) & 255, (y * 2) & 255, (x + y * 5) & 255,
                              alpha ? (x * 7 + y * 3) & 255 : 255);
                    break;
                case Content::Noise:
                    p = random();
                    if (!alpha) p |= 0xFF000000u;
                    break;
                case Content::Flat:
                    p = qRgba(12, 200, 99, alpha ? 140 : 255);
                    break;
            }
            image.setPixel(x, y, p);
        }
    return image;
}

// Points the writer at the QImage's own pixel buffer, so the image must outlive the returned view.
// opaque is set only for RGB32, and iccProfile is left at its default.
EncoderPixels View(const QImage& image) {
    EncoderPixels p;
    p.pixels = image.constBits();
    p.strideBytes = image.bytesPerLine();
    p.width = static_cast<std::uint32_t>(image.width());
    p.height = static_cast<std::uint32_t>(image.height());
    p.opaque = image.format() == QImage::Format_RGB32;
    return p;
}

// Checks the chunk layout, the colour type (RGB for `bpp` 3, RGBA for 4) and CRCs, inflates the
// image data with libdeflate (which checks the stream's Adler-32) and returns how many bytes it
// held, or -1.
long long CheckStructure(const ByteBuffer& png, std::uint32_t w, std::uint32_t h, int bpp,
                         bool& hasIccp) {
    // The CRC walk below advances through the file by each chunk's size. It therefore relies on
    // ChunksOf returning every chunk in file order.
    const std::vector<Chunk> chunks = ChunksOf(png);
    if (chunks.size() < 3 || chunks.front().type != "IHDR" || chunks.back().type != "IEND")
        return -1;
    const QByteArray& ihdr = chunks.front().data;
    // Reads a big-endian 32-bit value, which is how PNG stores the IHDR width and height.
    const auto u32 = [](const QByteArray& b, int at) {
        return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint8_t(b[at + 1]) << 16) |
               (std::uint8_t(b[at + 2]) << 8) | std::uint8_t(b[at + 3]);
    };
    // IHDR is 13 bytes: width, height, bit depth 8, colour type 2 (RGB) or 6 (RGBA), then zero for
    // compression, filter and interlace.
    if (ihdr.size() != 13 || u32(ihdr, 0) != w || u32(ihdr, 4) != h) return -1;
    if (ihdr[8] != 8 || ihdr[9] != (bpp == 3 ? 2 : 6) || ihdr[10] != 0 || ihdr[11] != 0 ||
        ihdr[12] != 0)
        return -1;
    // Every CRC covers the type and the data.
    std::size_t at = 8;
    // After the 8-byte signature, each chunk is 4 length bytes, 4 type bytes, its data and 4 CRC
    // bytes. So at advances by 12 plus the data size; a 13-byte IHDR moves it from 8 to 33.
    for (const Chunk& c : chunks) {
        const std::uint32_t crc = libdeflate_crc32(0, png.data() + at + 4, 4 + c.data.size());
        const std::uint8_t* stored = png.data() + at + 8 + c.data.size();
        const std::uint32_t want =
            (std::uint32_t{stored[0]} << 24) | (stored[1] << 16) | (stored[2] << 8) | stored[3];
        if (crc != want) return -1;
        at += 12 + static_cast<std::size_t>(c.data.size());
    }
    // All IDAT data is joined into one zlib stream. hasIccp ends true only if the last iCCP seen
    // came before the first IDAT; an iCCP after image data sets it false.
    QByteArray zlib;
    hasIccp = false;
    bool idatSeen = false, idatEnded = false;
    for (const Chunk& c : chunks) {
        if (c.type == "IDAT") {
            if (idatEnded) return -1;  // image data must be consecutive
            idatSeen = true;
            zlib += c.data;
        } else {
            if (idatSeen) idatEnded = true;
            if (c.type == "iCCP") hasIccp = !idatSeen;
        }
    }
    // Every row holds a filter byte before its pixels; for example, 7×5 RGBA gives 5 × (7 × 4 + 1)
    // = 145 bytes.
    const std::size_t expected = std::size_t{h} * (std::size_t{w} * bpp + 1);
    // The 16 spare bytes let a stream that inflates slightly too far still succeed and report its
    // true size. Callers then see the wrong count instead of a bare failure.
    ByteBuffer raw(expected + 16);
    std::size_t actual = 0, consumed = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    const auto result = libdeflate_zlib_decompress_ex(d, zlib.constData(), zlib.size(), raw.data(),
                                                      raw.size(), &consumed, &actual);
    libdeflate_free_decompressor(d);
    // consumed must equal the whole concatenation, so any bytes after the end of the zlib stream
    // fail the check.
    if (result != LIBDEFLATE_SUCCESS || consumed != static_cast<std::size_t>(zlib.size()))
        return -1;
    return static_cast<long long>(actual);
}

// Runs 6 sizes × 2 alpha settings × 6 filters × 2 levels = 144 writes. The one-row and one-column
// sizes leave the filters without an upper or left neighbour.
TEST(PngWriter, EveryPixelComesBack) {
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{1, 1}, {2, 1}, {1, 3}, {7, 5}, {33, 17}, {257, 3}};
    const PngFilter filters[] = {PngFilter::None,    PngFilter::Sub,   PngFilter::Up,
                                 PngFilter::Average, PngFilter::Paeth, PngFilter::Adaptive};
    for (const Size& size : sizes)
        for (bool alpha : {false, true})
            for (PngFilter filter : filters)
                for (int level : {1, 6}) {
                    SCOPED_TRACE(testing::Message()
                                 << size.w << "x" << size.h << " alpha " << alpha << " filter "
                                 << int(filter) << " level " << level);
                    const QImage picture = MakePicture(size.w, size.h, alpha, Content::Gradient);
                    PngOptions options;
                    options.filter = filter;
                    options.level = level;
                    options.threads = 1;
                    ByteBuffer png;
                    ASSERT_TRUE(WritePng(View(picture), png, options));
                    // Starts true, so the EXPECT_FALSE below shows that CheckStructure cleared it
                    // rather than leaving it untouched.
                    bool iccp = true;
                    const int bpp = alpha ? 4 : 3;
                    EXPECT_EQ(CheckStructure(png, size.w, size.h, bpp, iccp),
                              static_cast<long long>(size.h) * (size.w * bpp + 1));
                    EXPECT_FALSE(iccp);
                    ASSERT_EQ(ReadPng(png), picture.convertToFormat(QImage::Format_ARGB32));
                }
}

TEST(PngWriter, StripesOnSeveralThreadsMakeOneStream) {
    // Tiny stripes force many joins; noise gives stored blocks, flat pictures long matches,
    // gradients Huffman-coded blocks.
    struct Case {
        const char* name;
        Content content;
        int threads;
        std::size_t stripeBytes;
        PngFilter filter;
        int level;
    };
    const Case cases[] = {
        {"gradient, 1 thread", Content::Gradient, 1, 3000, PngFilter::Up, 1},
        {"gradient, 3 threads", Content::Gradient, 3, 3000, PngFilter::Sub, 3},
        {"noise, 2 threads", Content::Noise, 2, 5000, PngFilter::Paeth, 1},
        {"flat, 2 threads", Content::Flat, 2, 2000, PngFilter::None, 6},
        {"gradient, 4 threads, big stripes", Content::Gradient, 4, 200000, PngFilter::Adaptive, 12},
        {"one row a stripe", Content::Noise, 3, 1, PngFilter::Average, 2},
    };
    for (const Case& c : cases)
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (alpha ? ", alpha" : ", opaque"));
            // All twelve cases share one 301×157 picture size and seed 7, so only the content,
            // threads, stripe size, filter and level vary.
            const QImage picture = MakePicture(301, 157, alpha, c.content, 7);
            PngOptions options;
            options.filter = c.filter;
            options.level = c.level;
            options.threads = c.threads;
            options.stripeBytes = c.stripeBytes;
            ByteBuffer png;
            ASSERT_TRUE(WritePng(View(picture), png, options));
            bool iccp = true;
            const int bpp = alpha ? 4 : 3;
            // For RGB this is 157 rows × (301 × 3 + 1) = 141928 bytes; for RGBA it is 157 × 1205 =
            // 189185.
            EXPECT_EQ(CheckStructure(png, 301, 157, bpp, iccp), 157LL * (301 * bpp + 1));
            ASSERT_EQ(ReadPng(png), picture.convertToFormat(QImage::Format_ARGB32));
            // Joined stripes stay compressed (a failed join would fall back to stored data).
            if (c.content == Content::Flat) {
                // The bound is 157 × 301 × 4 / 20 = 9451 bytes, a twentieth of the raw RGBA pixel
                // bytes.
                EXPECT_LT(png.size(), 157u * 301 * 4 / 20);
            }
        }
}

// Every pixel of `picture` (ARGB32 or RGB32) against what the strict reader made of `png`.
void ExpectStrictlyEqual(const ByteBuffer& png, const QImage& picture) {
    const StrictPng strict = DecodePngStrictly(png);
    ASSERT_TRUE(strict.ok) << strict.error;
    // Dimensions are checked first, so the pixel loop stays inside the image the strict reader
    // produced.
    ASSERT_EQ(strict.width, static_cast<std::uint32_t>(picture.width()));
    ASSERT_EQ(strict.height, static_cast<std::uint32_t>(picture.height()));
    // Converting to ARGB32 gives RGB32 input alpha 255, which is what the file must hold for
    // opaque pictures.
    const QImage want = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            ASSERT_EQ(strict.Argb(x, y), want.pixel(x, y)) << "at " << x << "," << y;
}

// Covers 6 sizes × 3 contents × 2 alpha settings × 4 stripe sizes × 4 thread counts = 576 writes,
// each decoded by the strict reader.
TEST(PngWriter, StrictReaderAcceptsEveryStripeLayout) {
    // Pictures that do not compress make libdeflate end a stripe with a stored block, on a
    // byte boundary; one thread reuses its stripe buffer, so stale bytes would show there.
    // Heights that do not divide into the stripes leave a short last stripe.
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{1, 1}, {1, 9}, {3, 2}, {17, 13}, {64, 33}, {129, 70}};
    const Content contents[] = {Content::Noise, Content::Flat, Content::Gradient};
    for (const Size& size : sizes)
        for (Content content : contents)
            for (bool alpha : {true, false}) {
                const QImage picture = MakePicture(size.w, size.h, alpha, content, 11);
                // Length of an RGBA row with its filter byte. The stripe sizes tried are one byte,
                // then 2, 5 and 100 such rows; 100 rows exceed every height here.
                const std::size_t row = std::size_t(size.w) * 4 + 1;
                for (std::size_t stripeBytes : {std::size_t{1}, row * 2, row * 5, row * 100})
                    for (int threads = 1; threads <= 4; ++threads) {
                        SCOPED_TRACE(testing::Message()
                                     << size.w << "x" << size.h << " content " << int(content)
                                     << " alpha " << alpha << " stripe " << stripeBytes
                                     << " threads " << threads);
                        PngOptions options;
                        options.threads = threads;
                        options.stripeBytes = stripeBytes;
                        // Noise runs at levels 2 to 5 as the thread count goes from 1 to 4, so
                        // each of those levels meets the stored-block case. The other contents
                        // stay at level 3.
                        options.level = content == Content::Noise ? 1 + threads : 3;
                        ByteBuffer png;
                        ASSERT_TRUE(WritePng(View(picture), png, options));
                        ExpectStrictlyEqual(png, picture);
                    }
            }
}

// Only the thread count differs between the two writes. The files must be byte-for-byte equal, so
// how stripes are cut and joined may not depend on how many threads encoded them.
TEST(PngWriter, DefaultsGiveTheSameFileOnAnyNumberOfThreads) {
    const QImage picture = MakePicture(900, 700, false, Content::Gradient);
    PngOptions one = DefaultPngOptions(), two = DefaultPngOptions();
    one.threads = 1;
    two.threads = 2;
    one.stripeBytes = two.stripeBytes = 100000;
    ByteBuffer a, b;
    ASSERT_TRUE(WritePng(View(picture), a, one));
    ASSERT_TRUE(WritePng(View(picture), b, two));
    EXPECT_EQ(a, b);
    EXPECT_EQ(ReadPng(a), picture.convertToFormat(QImage::Format_ARGB32));
}

TEST(PngWriter, EffortGoesWhereItBuysBytes) {
    // Noise takes the fast level and flat colour the flat level, stripe by stripe; a picture
    // of both makes one stream of stripes at two levels, which must read back whole.
    PngOptions effort;
    effort.level = 1;
    effort.flatLevel = 6;
    effort.threads = 1;
    effort.stripeBytes = 40000;
    // A copy of the effort settings with a single level and flatLevel 0. These are the
    // single-level baselines the mixed writes are compared against.
    const auto at = [&](int level) {
        PngOptions o = effort;
        o.level = level;
        o.flatLevel = 0;
        return o;
    };
    const auto write = [](const QImage& picture, const PngOptions& options) {
        ByteBuffer png;
        EXPECT_TRUE(WritePng(View(picture), png, options));
        return png;
    };
    const QImage noise = MakePicture(200, 150, true, Content::Noise, 3);
    const QImage flat = MakePicture(200, 150, true, Content::Gradient);
    // Noise does not shrink enough for any stripe to get the flat level, so the effort settings
    // must reproduce the level-1 file exactly.
    EXPECT_EQ(write(noise, effort), write(noise, at(1)));
    // The gradient picture shrinks enough in every stripe that all of it goes to level 6, matching
    // a plain level-6 write.
    EXPECT_EQ(write(flat, effort), write(flat, at(6)));
    EXPECT_NE(write(flat, at(1)), write(flat, at(6))) << "the levels should differ here";

    // The top 75 rows are noise and the bottom 75 are the gradient, so one picture holds stripes
    // of both kinds.
    QImage both = noise.copy();
    for (int y = 75; y < 150; ++y)
        for (int x = 0; x < 200; ++x) both.setPixel(x, y, flat.pixel(x, y));
    for (int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        PngOptions options = effort;
        options.threads = threads;
        const ByteBuffer png = write(both, options);
        ExpectStrictlyEqual(png, both);
        // Neither level alone: both took part.
        EXPECT_NE(png, write(both, at(1)));
        EXPECT_NE(png, write(both, at(6)));
    }
}

TEST(PngWriter, OpaquePicturesGetFullAlpha) {
    // RGB32 promises 0xFF in the top byte; whatever is there, the file says opaque.
    QImage picture(3, 2, QImage::Format_RGB32);
    // fill(0u) puts 0 in every top byte. A file that reads back with alpha 255 therefore shows the
    // writer ignored that byte for RGB32.
    picture.fill(0u);
    reinterpret_cast<std::uint32_t*>(picture.bits())[1] = 0x00123456u;
    ByteBuffer png;
    ASSERT_TRUE(WritePng(View(picture), png));
    const QImage back = ReadPng(png);
    EXPECT_EQ(back.pixel(1, 0), qRgba(0x12, 0x34, 0x56, 255));
    EXPECT_EQ(back.pixel(0, 0), qRgba(0, 0, 0, 255));
}

TEST(PngWriter, NoPixelsMeansTransparent) {
    // The default EncoderPixels has no pixel pointer. With only a size set, the write must still
    // succeed, and every pixel must read back as 0, transparent black.
    EncoderPixels blank;
    blank.width = 5;
    blank.height = 3;
    ByteBuffer png;
    ASSERT_TRUE(WritePng(blank, png));
    const QImage back = ReadPng(png);
    ASSERT_EQ(back.size(), QSize(5, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(back.pixel(x, y), 0u);
}

TEST(PngWriter, ProfileOnlyWhenItDescribesRgb) {
    // An ICC header holds its colour-space signature at offset 16. "RGB " versus "GRAY" there is
    // the only difference between the two profiles; bytes 128 to 199 of each hold their own index.
    ByteBuffer rgb(200, 0), grey(200, 0);
    std::memcpy(rgb.data() + 16, "RGB ", 4);
    std::memcpy(grey.data() + 16, "GRAY", 4);
    for (std::size_t i = 128; i < 200; ++i) rgb[i] = grey[i] = static_cast<std::uint8_t>(i);
    struct Case {
        const char* name;
        const ByteBuffer* profile;
        std::size_t size;
        bool written;
    };
    // "too short" passes the first 100 bytes of the RGB profile, less than a 128-byte ICC header.
    // "none" leaves iccProfile empty.
    const Case cases[] = {
        {"rgb", &rgb, rgb.size(), true},
        {"grey", &grey, grey.size(), false},
        {"too short", &rgb, 100, false},
        {"none", nullptr, 0, false},
    };
    // An RGB profile fits RGB pixels as well as RGBA ones.
    for (const Case& c : cases)
        for (bool alpha : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (alpha ? ", RGBA" : ", RGB"));
            const QImage picture = MakePicture(4, 4, alpha, Content::Gradient);
            ByteBuffer png;
            EncoderPixels pixels = View(picture);
            if (c.profile != nullptr) pixels.iccProfile = ByteView(c.profile->data(), c.size);
            ASSERT_TRUE(WritePng(pixels, png));
            bool iccp = false;
            const int bpp = alpha ? 4 : 3;
            EXPECT_EQ(CheckStructure(png, 4, 4, bpp, iccp), 4 * (4 * bpp + 1));
            EXPECT_EQ(iccp, c.written);
            if (!c.written) continue;
            for (const Chunk& chunk : ChunksOf(png)) {
                if (chunk.type != "iCCP") continue;
                // iCCP data starts with the 11-character name, its null terminator and compression
                // method 0, which is 13 bytes before the zlib stream.
                EXPECT_EQ(chunk.data.left(13), QByteArray("ICC profile\0\0", 13));
                // 1000 bytes is ample room for the 200-byte profile; the buffer is trimmed to the
                // inflated size before the comparison.
                ByteBuffer inflated(1000);
                std::size_t actual = 0;
                libdeflate_decompressor* d = libdeflate_alloc_decompressor();
                EXPECT_EQ(libdeflate_zlib_decompress(d, chunk.data.constData() + 13,
                                                     chunk.data.size() - 13, inflated.data(),
                                                     inflated.size(), &actual),
                          LIBDEFLATE_SUCCESS);
                libdeflate_free_decompressor(d);
                inflated.resize(actual);
                // Compared with rgb because it is the only profile whose case expects a chunk to
                // be written.
                EXPECT_EQ(inflated, rgb);
            }
        }
}

TEST(PngWriter, RgbOnlyWhenNoPixelHasAlpha) {
    // A picture without alpha, by its flag or with 255 in every pixel, is written as RGB and
    // reads back equal; one alpha of 254 anywhere, or no pixels at all, keeps RGBA. Both kernel
    // paths scan; stripes of a few rows put the odd pixel in the first, a middle or the last one.
    struct Case {
        const char* name;
        bool opaqueFlag;
        int x, y;  // where alpha becomes 254; -1: nowhere
        bool noPixels;
        int colourType;
    };
    const int w = 45, h = 31;  // rows longer than a vector, with a tail
    const Case cases[] = {
        {"opaque flag", true, -1, -1, false, 2},
        {"opaque flag ignores a stray alpha", true, 20, 15, false, 2},
        {"all alpha 255", false, -1, -1, false, 2},
        {"254 first pixel", false, 0, 0, false, 6},
        {"254 middle row", false, 33, 15, false, 6},
        {"254 last row, last pixel", false, w - 1, h - 1, false, 6},
        {"254 last row, in a vector's tail", false, 42, h - 1, false, 6},
        {"no pixels", false, -1, -1, true, 6},
    };
    // SetPngEncoderPath changes a setting shared by all later writes. It is restored after the
    // loop so later tests keep the path they started with.
    const PngEncoderPath saved = CurrentPngEncoderPath();
    for (const Case& c : cases)
        for (PngEncoderPath path : {PngEncoderPath::Portable, PngEncoderPath::Avx2}) {
            // When a path cannot be selected on this machine, its pass is skipped instead of
            // failing.
            if (!SetPngEncoderPath(path)) continue;
            SCOPED_TRACE(testing::Message() << c.name << ", path " << int(path));
            // Noise made without alpha has 255 in every pixel, and conversion keeps it. So only
            // the case's chosen pixel can hold anything else.
            QImage picture =
                MakePicture(w, h, false, Content::Noise, 5)
                    .convertToFormat(c.opaqueFlag ? QImage::Format_RGB32 : QImage::Format_ARGB32);
            if (c.x >= 0)
                reinterpret_cast<std::uint32_t*>(picture.scanLine(c.y))[c.x] &= 0xFEFFFFFFu;
            EncoderPixels pixels = View(picture);
            // Swaps in a view with the same size but no pixel pointer and no profile.
            if (c.noPixels) pixels = EncoderPixels{nullptr, 0, w, h, false, {}};
            PngOptions options;
            options.filter = PngFilter::Paeth;
            // Four RGBA rows with filter bytes: (45 × 4 + 1) × 4 = 724 bytes. The 31 rows
            // therefore span several stripes, which two threads encode.
            options.stripeBytes = (w * 4 + 1) * 4;
            options.threads = 2;
            ByteBuffer png;
            ASSERT_TRUE(WritePng(pixels, png, options));
            const StrictPng strict = DecodePngStrictly(png);
            ASSERT_TRUE(strict.ok) << strict.error;
            EXPECT_EQ(strict.colourType, c.colourType);
            bool iccp = true;
            const int bpp = c.colourType == 2 ? 3 : 4;
            // For example, the RGB cases expect 31 × (45 × 3 + 1) = 4216 inflated bytes.
            EXPECT_EQ(CheckStructure(png, w, h, bpp, iccp), h * (w * bpp + 1LL));
            const QImage back = ReadPng(png);
            if (c.noPixels) {
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) ASSERT_EQ(strict.Argb(x, y), 0u);
                QImage blank(w, h, QImage::Format_ARGB32);
                blank.fill(0u);
                EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), blank);
                continue;
            }
            ExpectStrictlyEqual(png, picture);
            EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32),
                      picture.convertToFormat(QImage::Format_ARGB32));
        }
    SetPngEncoderPath(saved);
}

TEST(PngWriter, NothingToWrite) {
    // Pre-filled, so the next check shows that a failed write leaves the output empty rather than
    // untouched.
    ByteBuffer png{1, 2, 3};
    EncoderPixels empty;
    EXPECT_FALSE(WritePng(empty, png));
    EXPECT_TRUE(png.empty());
    empty.width = 4;  // still no rows
    EXPECT_FALSE(WritePng(empty, png));
}

}  // namespace
}  // namespace zx::test
