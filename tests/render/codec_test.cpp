/*
 * Checks the picture codec: decoding bytes into an image handle, reading its size, writing it back
 * as PNG, and turning each failure into a status and a Fault reason. Inputs come from Qt-made
 * pictures, or from PngClaiming, which rewrites a real PNG's header to claim a larger size. Each
 * handle a test decodes is released with GdipDisposeImage once it has been read.
 */
#include "render/codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>

#include "tests/render/picture_helpers.h"

namespace zx {
namespace {

using test::DecodePng;
using test::EncodeWithQt;
using test::Patterned;

TEST(Codec, ZeroAndEmptyGiveZeroAndEmpty) {
    EXPECT_EQ(DecodeImageBytes({}), nullptr);
    EXPECT_EQ(ImageWidthOf(nullptr), 0);
    EXPECT_EQ(ImageHeightOf(nullptr), 0);
    EXPECT_TRUE(EncodePngBytes(nullptr).empty());
    const ByteBuffer garbage = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
    EXPECT_EQ(DecodeImageBytes(garbage), nullptr);
    EXPECT_EQ(DecodeImage(garbage).fault, Fault{Reason::NotAPicture});
}

TEST(Codec, ImageOutlivesTheCallersBytes) {
    // The source bytes live on the heap and are deleted before the image is read, so a handle that
    // still points into them would fail here.
    auto* bytes = new ByteBuffer(EncodeWithQt(Patterned(37, 23), "BMP"));
    ImageHandle image = DecodeImageBytes(*bytes);
    delete bytes;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(ImageWidthOf(image), 37);
    EXPECT_EQ(ImageHeightOf(image), 23);
    const ByteBuffer png = EncodePngBytes(image);
    GdipDisposeImage(image);
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(ByteBuffer(png.begin(), png.begin() + 8),
              (ByteBuffer{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    // Qt's reader must get back exactly the pattern, with every pixel and its alpha matching.
    EXPECT_EQ(DecodePng(png), Patterned(37, 23).convertToFormat(QImage::Format_ARGB32));
}

TEST(Codec, QuarterTurnSwapsTheSizes) {
    ImageHandle image = DecodeImageBytes(EncodeWithQt(Patterned(40, 10)));
    ASSERT_NE(image, nullptr);
    // The test expects this call to swap the sides, so 40 x 10 reads back as 10 x 40.
    GdipImageRotateFlip(image, 1);
    EXPECT_EQ(ImageWidthOf(image), 10);
    EXPECT_EQ(ImageHeightOf(image), 40);
    GdipDisposeImage(image);
}

TEST(Codec, TruncatedPictureIsUndecodable) {
    ByteBuffer png = EncodeWithQt(Patterned(64, 64));
    // Forty bytes keep the signature and the size header but lose the pixel data, so this counts
    // as damaged rather than as not a picture.
    png.resize(40);
    EXPECT_EQ(DecodeImageBytes(png), nullptr);
    EXPECT_EQ(DecodeImage(png).fault, Fault{Reason::DamagedPicture});
}

// A real PNG whose header claims another size (CRC mended with zlib's, which PNG uses).
ByteBuffer PngClaiming(std::uint32_t w, std::uint32_t h) {
    // Offsets follow the PNG layout: width at 16, height at 20, the header chunk's type and data
    // from 12 for 17 bytes, and its CRC at 29.
    ByteBuffer png = EncodeWithQt(Patterned(4, 4));
    for (int i = 0; i < 4; ++i) {
        // Big-endian, so 100000 is written as the bytes 00 01 86 A0.
        png[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    }
    const uLong crc = crc32(0, png.data() + 12, 17);
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

TEST(Codec, EveryFailureHasItsStatusAndReason) {
    ByteBuffer cut = EncodeWithQt(Patterned(64, 64));
    cut.resize(cut.size() / 2);
    struct Case {
        const char* name;
        ByteBuffer bytes;
        GpStatus status;
        Reason reason;
    };
    // A claimed 100000 x 100000 is refused as too large, while 16384 x 16384 passes the size check
    // and then runs out of data.
    const Case cases[] = {
        {"empty", {}, UnknownImageFormat, Reason::EmptyFile},
        {"text",
         {'h', 'e', 'l', 'l', 'o', ' ', 't', 'h', 'e', 'r', 'e'},
         UnknownImageFormat,
         Reason::NotAPicture},
        {"cut in half", cut, GenericError, Reason::DamagedPicture},
        {"claims 100000 x 100000", PngClaiming(100000, 100000), ValueOverflow,
         Reason::PictureTooLarge},
        {"claims 16384 x 16384 with a few bytes", PngClaiming(16384, 16384), GenericError,
         Reason::DamagedPicture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GpStatus status = Ok;
        EXPECT_EQ(DecodeImageBytes(c.bytes, status), nullptr);
        EXPECT_EQ(status, c.status);
        const DecodedImage decoded = DecodeImage(c.bytes);
        EXPECT_EQ(decoded.image, nullptr);
        EXPECT_EQ(decoded.fault, Fault{c.reason});
    }
    // Starting from GenericError shows that a successful call writes Ok rather than leaving the
    // status as it was.
    GpStatus status = GenericError;
    ImageHandle image = DecodeImageBytes(EncodeWithQt(Patterned(5, 4)), status);
    EXPECT_EQ(status, Ok);
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(EncodePngBytes(image, status).empty());
    EXPECT_EQ(status, Ok);
    GdipDisposeImage(image);
    EXPECT_TRUE(EncodePngBytes(nullptr, status).empty());
    EXPECT_EQ(status, InvalidParameter);

    // A picture that decoded and then failed to encode is not called damaged.
    EXPECT_EQ(DecodeFault(GdiplusNotInitialized), Fault{Reason::ImagingNotStarted});
    // EncodeFault maps a failed encode to CannotEncode, never to DamagedPicture, and maps Ok to an
    // empty Fault.
    EXPECT_EQ(EncodeFault(OutOfMemory), Fault{Reason::OutOfMemory});
    EXPECT_EQ(EncodeFault(GenericError), Fault{Reason::CannotEncode});
    EXPECT_EQ(EncodeFault(Ok), Fault{});
}

TEST(Codec, EachDecodeGivesItsOwnReason) {
    // Reasons travel with their call: failures on other threads, or before, change nothing.
    const ByteBuffer fine = EncodeWithQt(Patterned(5, 4));
    const ByteBuffer huge = PngClaiming(100000, 100000);
    const ByteBuffer damaged = PngClaiming(16384, 16384);
    // The huge and damaged decodes run at the same time, so a reason kept in shared state would
    // show up on the wrong call.
    std::thread other([&] {
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(DecodeImage(huge).fault.reason, Reason::PictureTooLarge);
    });
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(DecodeImage(damaged).fault.reason, Reason::DamagedPicture);
        const DecodedImage decoded = DecodeImage(fine);
        EXPECT_NE(decoded.image, nullptr);
        // A good decode right after a failed one must report no fault.
        EXPECT_FALSE(decoded.fault);
    }
    other.join();
}

}  // namespace
}  // namespace zx
