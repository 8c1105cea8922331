// The strict reader must refuse what lenient readers forgive, or it proves nothing.
#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/support/strict_png.h"

namespace zx::test {
namespace {

std::vector<std::uint8_t> QtPng(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    EXPECT_TRUE(writer.write(image));
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

QImage Sample() {
    QImage image(7, 5, QImage::Format_ARGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) image.setPixel(x, y, qRgba(x * 30, y * 50, x * y, 40 + x * 20));
    return image;
}

TEST(StrictPng, ReadsAQtWrittenFileToItsPixels) {
    const QImage image = Sample();
    const StrictPng png = DecodePngStrictly(QtPng(image));
    ASSERT_TRUE(png.ok) << png.error;
    ASSERT_EQ(png.width, 7u);
    ASSERT_EQ(png.height, 5u);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(png.Argb(x, y), image.pixel(x, y));
}

// Offsets from the end of a file written by Qt with one IDAT: IEND is the last 12 bytes, the
// IDAT's CRC the 4 before, its Adler-32 the 4 before that.
TEST(StrictPng, RefusesWhatLenientReadersForgive) {
    const std::vector<std::uint8_t> good = QtPng(Sample());
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    auto flipped = [&](std::size_t fromEnd) {
        auto b = good;
        b[b.size() - fromEnd] ^= 0x01;
        return b;
    };
    cases.push_back({"a chunk CRC", flipped(13)});
    cases.push_back({"the Adler-32 (CRC kept right)", [&] {
                         auto b = flipped(17);
                         // Recompute the IDAT's CRC so only the zlib check can find the fault.
                         std::size_t at = 8;
                         while (std::string(b.begin() + at + 4, b.begin() + at + 8) != "IDAT")
                             at +=
                                 12 + (b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]);
                         const std::uint32_t len =
                             b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
                         const std::uint32_t crc = crc32(0, b.data() + at + 4, len + 4);
                         for (int i = 0; i < 4; ++i)
                             b[at + 8 + len + i] = std::uint8_t(crc >> (24 - 8 * i));
                         return b;
                     }()});
    cases.push_back({"bytes after IEND", [&] {
                         auto b = good;
                         b.push_back(0);
                         return b;
                     }()});
    cases.push_back({"a missing IEND", std::vector<std::uint8_t>(good.begin(), good.end() - 12)});
    for (const Case& c : cases) EXPECT_FALSE(DecodePngStrictly(c.bytes).ok) << c.what;
}

}  // namespace
}  // namespace zx::test
