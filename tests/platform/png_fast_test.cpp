// Our own deflate coder and the two sets of row kernels: every output read back by
// independent readers (zlib for raw streams, the strict PNG reader for files), and the
// portable and AVX2 kernels, and any number of threads, giving the same bytes.

#include <QImage>

#include <zlib.h>

#include <bit>
#include <random>

#include "platform/png_fast_deflate.h"
#include "platform/png_row_kernels.h"
#include "platform/png_writer.h"
#include "test_support.h"
#include "tests/support/strict_png.h"

namespace zx::test {
namespace {

// Inflates a raw deflate stream that must end exactly at its last byte.
bool InflateWhole(const ByteBuffer& stream, ByteBuffer& out, std::size_t expected) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.assign(expected + 16, 0);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    // Erased rather than resized: shrinking only, which the compiler then also knows.
    out.erase(out.end() - static_cast<std::ptrdiff_t>(z.avail_out), out.end());
    inflateEnd(&z);
    return whole;
}

// Restores the kernels the process started with, whatever a test forced.
struct PathGuard {
    PngEncoderPath saved = CurrentPngEncoderPath();
    ~PathGuard() { SetPngEncoderPath(saved); }
};

ByteBuffer Noise(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    ByteBuffer b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(random());
    return b;
}

TEST(FastDeflate, StripesInflateAndJoin) {
    // Runs around every boundary of the match lengths (3 and 4 repeats, 258, the splits after
    // 258), blocks of a picture's size and larger than one code's block, noise that is stored,
    // and nothing at all.
    struct Case {
        const char* name;
        ByteBuffer data;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"one byte", {7}});
    for (std::size_t run : {3, 4, 5, 258, 259, 260, 261, 262, 516, 517, 1000}) {
        ByteBuffer d = {1, 2};
        d.insert(d.end(), run, 9);
        d.push_back(3);
        d.insert(d.end(), run, 0);  // a run to the very end
        cases.push_back({"runs", d});
    }
    const ByteBuffer noise = Noise(70000, 1);
    cases.push_back({"noise", noise});
    ByteBuffer mixed = Noise(700000, 2);  // three blocks of codes, runs and skewed bytes
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        if ((i / 5000) % 3 == 0) mixed[i] = 0;
        if ((i / 5000) % 3 == 1) mixed[i] &= 7;
    }
    cases.push_back({"mixed", mixed});
    // Byte k with probability 2^-(k+1): the fitted code would need more than 15 bits for the
    // rarest, so the length limit has to rebalance it.
    ByteBuffer geometric(300000);
    std::mt19937 random(4);
    for (auto& b : geometric) {
        const std::uint32_t r = random() | 0x80000000u;
        b = static_cast<std::uint8_t>(std::countr_zero(r) * 3);  // no runs of equal bytes
    }
    for (std::size_t i = 1; i < geometric.size(); ++i)
        if (geometric[i] == geometric[i - 1])
            geometric[i] = static_cast<std::uint8_t>(geometric[i] + 1);
    cases.push_back({"geometric", geometric});
    cases.push_back({"all zero", ByteBuffer(600000, 0)});
    // Every byte value, so every group of the literal code and every single code is written
    // by the AVX2 writer's lookups; then a run of 8 after the literal at each place of a
    // 32-byte piece and across the next, and lengths around where that writer stops (it needs
    // 41 bytes ahead).
    ByteBuffer everyValue;
    for (int round = 0; round < 64; ++round)
        for (int v = 0; v < 256; ++v)
            everyValue.push_back(static_cast<std::uint8_t>(v * 37 + round));
    cases.push_back({"every value", everyValue});
    for (std::size_t at = 0; at < 48; ++at) {
        ByteBuffer d = Noise(200, static_cast<unsigned>(at));
        for (std::size_t k = 0; k < 8; ++k) d[at + 1 + k] = d[at];
        if (at + 9 < d.size() && d[at + 9] == d[at]) d[at + 9] ^= 1;
        cases.push_back({"run after each place", d});
    }
    for (std::size_t n : {40, 41, 42, 72, 73, 74, 105}) cases.push_back({"short", Noise(n, 9)});

    FastDeflater coder;  // reused, as a worker reuses it
    PathGuard guard;
    const bool haveAvx2 = SetPngEncoderPath(PngEncoderPath::Avx2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << c.data.size() << " bytes");
        ByteBuffer last, joinable, inflated;
        // The AVX2 literal writer gives the portable writer's bytes.
        ASSERT_TRUE(SetPngEncoderPath(PngEncoderPath::Portable));
        coder.Compress(c.data.data(), c.data.size(), true, last);
        if (haveAvx2) {
            ASSERT_TRUE(SetPngEncoderPath(PngEncoderPath::Avx2));
            ByteBuffer fast;
            coder.Compress(c.data.data(), c.data.size(), true, fast);
            ASSERT_EQ(fast, last);
        }
        ASSERT_TRUE(InflateWhole(last, inflated, c.data.size()));
        EXPECT_EQ(inflated, c.data);
        // Not the last: the stream goes on after an empty stored block, so two copies
        // followed by a final stripe read back as the three pieces.
        coder.Compress(c.data.data(), c.data.size(), false, joinable);
        ASSERT_GE(joinable.size(), 4u);
        EXPECT_EQ(ByteBuffer(joinable.end() - 4, joinable.end()), (ByteBuffer{0, 0, 0xFF, 0xFF}));
        ByteBuffer stream = joinable;
        stream.insert(stream.end(), joinable.begin(), joinable.end());
        stream.insert(stream.end(), last.begin(), last.end());
        ByteBuffer three = c.data;
        three.insert(three.end(), c.data.begin(), c.data.end());
        three.insert(three.end(), c.data.begin(), c.data.end());
        ASSERT_TRUE(InflateWhole(stream, inflated, three.size()));
        EXPECT_EQ(inflated, three);
    }
    // Noise is stored rather than coded into more bytes than it has.
    ByteBuffer stored;
    coder.Compress(noise.data(), noise.size(), true, stored);
    EXPECT_LE(stored.size(), noise.size() + 5 * 2 + 1);
}

TEST(FastDeflate, KernelsAgree) {
    const PngRowKernels* avx2 = Avx2RowKernels();
    PathGuard guard;
    if (avx2 == nullptr || !SetPngEncoderPath(PngEncoderPath::Avx2))
        GTEST_SKIP() << "this processor has no AVX2";
    const PngRowKernels& portable = PortableRowKernels();
    // Widths around the vector sizes (8 and 4 pixels), rows of noise and of near-equal bytes
    // (which make Paeth's ties), transparent rows (null source), opaque and not; the filters
    // on RGBA rows and on RGB rows.
    std::mt19937 random(5);
    for (std::uint32_t width = 1; width <= 41; ++width)
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<std::uint32_t> src(width * 2);
            for (auto& p : src)
                p = kind == 0 ? random() : 0x80808080u + (random() % 3) * 0x01010101u;
            const std::uint8_t* rows[2] = {
                reinterpret_cast<const std::uint8_t*>(src.data()),
                reinterpret_cast<const std::uint8_t*>(src.data() + width)};
            if (kind == 2) rows[1] = nullptr;
            for (unsigned bpp : {4u, 3u})
                for (bool opaque : {false, true}) {
                    if (bpp == 3 && (opaque || rows[1] == nullptr)) continue;  // no such RGB row
                    const std::size_t n = std::size_t{width} * bpp;
                    ByteBuffer a[2], b[2];
                    for (int r = 0; r < 2; ++r) {
                        a[r].assign(n + 8, 0xAB);  // bytes past the row must stay untouched
                        b[r].assign(n + 8, 0xAB);
                        if (bpp == 4) {
                            portable.toRgba(rows[r], a[r].data(), width, opaque);
                            avx2->toRgba(rows[r], b[r].data(), width, opaque);
                        } else {
                            portable.toRgb(rows[r], a[r].data(), width);
                            avx2->toRgb(rows[r], b[r].data(), width);
                            // R, G, B of each word, in that order.
                            for (std::uint32_t x = 0; x < width; ++x) {
                                const std::uint32_t v = src[r * width + x];
                                ASSERT_EQ(a[r][3 * x], (v >> 16) & 0xFF);
                                ASSERT_EQ(a[r][3 * x + 1], (v >> 8) & 0xFF);
                                ASSERT_EQ(a[r][3 * x + 2], v & 0xFF);
                            }
                        }
                        ASSERT_EQ(a[r], b[r]) << "width " << width << " bpp " << bpp;
                        EXPECT_EQ(a[r][n], 0xAB);
                    }
                    for (int f = 0; f <= static_cast<int>(PngFilter::Adaptive); ++f) {
                        SCOPED_TRACE(testing::Message() << "width " << width << " kind " << kind
                                                        << " bpp " << bpp << " filter " << f);
                        ByteBuffer outA(n + 1), outB(n + 1), scratch(4 * n);
                        portable.filterRow(static_cast<PngFilter>(f), a[1].data(), a[0].data(),
                                           outA.data(), n, bpp, scratch.data());
                        avx2->filterRow(static_cast<PngFilter>(f), a[1].data(), a[0].data(),
                                        outB.data(), n, bpp, scratch.data());
                        ASSERT_EQ(outA, outB);
                    }
                }
        }
}

TEST(FastDeflate, OpaqueRowScanFindsAnyAlphaBelow255) {
    // Alpha 254 at every position of rows around the vector size, else 255; the colour bytes
    // are noise and must not matter.
    PathGuard guard;
    std::vector<const PngRowKernels*> sets = {&PortableRowKernels()};
    if (Avx2RowKernels() != nullptr && SetPngEncoderPath(PngEncoderPath::Avx2))
        sets.push_back(Avx2RowKernels());
    std::mt19937 random(6);
    for (const PngRowKernels* kernels : sets)
        for (std::uint32_t width = 1; width <= 41; ++width) {
            std::vector<std::uint32_t> row(width);
            for (auto& p : row) p = random() | 0xFF000000u;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(row.data());
            EXPECT_TRUE(kernels->rowOpaque(bytes, width)) << "width " << width;
            for (std::uint32_t at = 0; at < width; ++at) {
                row[at] &= 0xFEFFFFFFu;
                EXPECT_FALSE(kernels->rowOpaque(bytes, width)) << "width " << width << " at " << at;
                row[at] |= 0xFF000000u;
            }
        }
}

QImage Picture(int w, int h, bool alpha, int content, unsigned seed) {
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            QRgb p = 0;
            switch (content) {
                case 0:  // noise
                    p = random();
                    break;
                case 1:  // every row the same colour
                    p = qRgba(12, 200, 99, 140);
                    break;
                case 2:  // a photo-like gradient with noise in the low bits
                    p = qRgba((x + y + random() % 16) & 255, (x * 2 + random() % 32) & 255,
                              (y * 3 + random() % 8) & 255, (x * 7 + y) & 255);
                    break;
                default:  // rows alternating between runs and noise
                    p = (y % 2) != 0 ? random() : qRgba(1, 2, 3, 4);
                    break;
            }
            image.setPixel(x, y, alpha ? p : (p | 0xFF000000u));
        }
    return image;
}

EncoderPixels View(const QImage& image) {
    EncoderPixels p;
    p.pixels = image.constBits();
    p.strideBytes = image.bytesPerLine();
    p.width = static_cast<std::uint32_t>(image.width());
    p.height = static_cast<std::uint32_t>(image.height());
    p.opaque = image.format() == QImage::Format_RGB32;
    return p;
}

TEST(FastDeflate, FilesReadBackOnBothPathsAndAnyThreads) {
    PathGuard guard;
    const bool haveAvx2 = SetPngEncoderPath(PngEncoderPath::Avx2);
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{1, 1}, {1, 9}, {7, 1}, {17, 13}, {129, 70}};
    for (const Size& size : sizes)
        for (int content = 0; content < 4; ++content)
            // Alpha, the opaque flag, and alpha 255 everywhere without the flag: the last two
            // go out as RGB.
            for (int alphaKind = 0; alphaKind < 3; ++alphaKind) {
                const bool alpha = alphaKind == 0;
                QImage picture = Picture(size.w, size.h, alpha, content, 3);
                if (alphaKind == 2) picture = picture.convertToFormat(QImage::Format_ARGB32);
                const std::size_t row = std::size_t(size.w) * 4 + 1;
                for (std::size_t stripeBytes : {std::size_t{1}, row * 5, std::size_t{2} << 20})
                    for (PngFilter filter :
                         {PngFilter::Up, PngFilter::Paeth, PngFilter::Adaptive}) {
                        SCOPED_TRACE(testing::Message()
                                     << size.w << "x" << size.h << " content " << content
                                     << " alpha kind " << alphaKind << " stripe " << stripeBytes
                                     << " filter " << int(filter));
                        PngOptions options = DefaultPngOptions();
                        options.fastRatio = 1e9;  // our coder for every stripe
                        options.filter = filter;
                        options.stripeBytes = stripeBytes;
                        ByteBuffer first;
                        for (PngEncoderPath path :
                             {PngEncoderPath::Portable, PngEncoderPath::Avx2}) {
                            if (path == PngEncoderPath::Avx2 && !haveAvx2) continue;
                            ASSERT_TRUE(SetPngEncoderPath(path));
                            for (int threads : {1, 3}) {
                                options.threads = threads;
                                ByteBuffer png;
                                ASSERT_TRUE(WritePng(View(picture), png, options));
                                if (first.empty()) {
                                    first = png;
                                    const StrictPng strict = DecodePngStrictly(png);
                                    ASSERT_TRUE(strict.ok) << strict.error;
                                    EXPECT_EQ(strict.colourType, alpha ? 6 : 2);
                                    const QImage want =
                                        picture.convertToFormat(QImage::Format_ARGB32);
                                    for (int y = 0; y < want.height(); ++y)
                                        for (int x = 0; x < want.width(); ++x)
                                            ASSERT_EQ(strict.Argb(x, y), want.pixel(x, y))
                                                << "at " << x << "," << y;
                                } else {
                                    ASSERT_EQ(png, first)
                                        << "path " << int(path) << ", " << threads << " threads";
                                }
                            }
                        }
                    }
            }
}

TEST(FastDeflate, DefaultsGiveStripesToTheCoderThatSuitsThem) {
    // Photos and smooth gradients (as wallpapers have: flat to libdeflate's eye, but our
    // coder writes them smaller) go to our coder; one colour and a repeated pattern, where
    // matches far back pay, to libdeflate at the flat level.
    const QImage photo = Picture(600, 400, false, 2, 9);
    const QImage colour = Picture(600, 400, false, 1, 9);
    QImage gradient(600, 400, QImage::Format_RGB32);
    QImage pattern(600, 400, QImage::Format_RGB32);
    std::mt19937 random(5);
    std::vector<QRgb> tile(37 * 11);
    for (auto& p : tile) p = (random() % 3) == 0 ? qRgb(20, 20, 60) : qRgb(250, 250, 250);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x) {
            // Dithered here and there, as a wallpaper's gradient is.
            const int d = (random() % 8) == 0 ? 1 : 0;
            gradient.setPixel(x, y, qRgb(x * 255 / 599 + d, y * 255 / 399, (x + y) * 255 / 999));
            pattern.setPixel(x, y, tile[static_cast<std::size_t>((y % 11) * 37 + x % 37)]);
        }
    struct Case {
        const char* name;
        const QImage& picture;
        bool ours;
    };
    const Case cases[] = {{"photo", photo, true},
                          {"gradient", gradient, true},
                          {"one colour", colour, false},
                          {"repeated pattern", pattern, false}};
    PngOptions options = DefaultPngOptions();
    options.stripeBytes = 100000;
    PngOptions libdeflateOnly = options;
    libdeflateOnly.fastRatio = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer png, reference;
        TakePngStripeCounts();
        ASSERT_TRUE(WritePng(View(c.picture), png, options));
        const PngStripeCounts counts = TakePngStripeCounts();
        const StrictPng strict = DecodePngStrictly(png);
        ASSERT_TRUE(strict.ok) << strict.error;
        for (int y = 0; y < c.picture.height(); ++y)
            for (int x = 0; x < c.picture.width(); ++x)
                ASSERT_EQ(strict.Argb(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)),
                          c.picture.pixel(x, y))
                    << x << "," << y;
        ASSERT_TRUE(WritePng(View(c.picture), reference, libdeflateOnly));
        if (c.ours) {
            EXPECT_GT(counts.fast, 0u);
            EXPECT_EQ(counts.flat + counts.deflate, 0u);
            // The choice is made on a sample; the stripe as a whole may come out a little
            // larger than libdeflate's, never much.
            EXPECT_LT(png.size(), reference.size() * 6 / 5);
        } else {
            // Written as libdeflate alone writes it.
            EXPECT_EQ(counts.fast, 0u);
            EXPECT_GT(counts.flat, 0u);
            EXPECT_EQ(png, reference);
        }
    }
}

}  // namespace
}  // namespace zx::test
