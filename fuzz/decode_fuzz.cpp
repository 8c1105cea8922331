// Any bytes through the imaging layer's decode, as a file's contents would go: our PNG, JPEG,
// TIFF and HEIF decoders with their size checks and EXIF reading, and Qt's readers for the
// rest. tools/fuzz.sh adds the world corpus of the tests to the seeds. A
// picture that decodes must have a sane size and pixels that can be read to the last row;
// anything else must fail with one of the decode statuses. Qt's libraries are not
// instrumented; what they do with our pointers is.

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

#include <cstdint>
#include <cstdlib>

#include "platform/exif_orientation.h"
#include "platform/format_sniffing.h"
#include "platform/gdiplus.h"
#include "platform/picture_decoding.h"

namespace {

std::uintptr_t token = 0;

// libFuzzer allows 2 GB, and a picture may be 2^28 pixels (1 GiB, more in Qt's 16-bit
// readers): inputs whose header claims more than 2^22 pixels are left to the unit tests, which
// cover the size limits, so that the run explores bytes instead of exhausting memory. Some of
// Qt's readers (GIF, MNG) allocate for sizes their size query does not report; their
// allocations are capped instead.
bool ClaimsTooMuchForARun(const std::uint8_t* data, std::size_t size) {
    // Qt's PNG reader is never used for decoding, and it allocates what a chunk's length
    // claims: our own reading of the header instead.
    const zx::ByteView view(data, size);
    if (zx::SniffPictureKind(view) == zx::PictureKind::Png) {
        const zx::ClaimedSize claimed = zx::SizeFromHeader(view);
        return claimed.known && claimed.width * claimed.height > (1 << 22);
    }
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize claimed = reader.size();
    return claimed.isValid() && std::int64_t{claimed.width()} * claimed.height() > (1 << 22);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    zx::GdiplusStartupInput input;
    if (zx::GdiplusStartup(&token, &input, nullptr) != zx::Ok) std::abort();
    zx::SetQtReaderAllocationLimitMb(64);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The EXIF reader on its own, with the input as an APP1 block.
    const int orientation = zx::ExifOrientation(zx::ByteView(data, size));
    if (orientation < 0 || orientation > 8) std::abort();
    // And as an XMP packet.
    const int xmpOrientation = zx::XmpOrientation(zx::ByteView(data, size));
    if (xmpOrientation < 0 || xmpOrientation > 8) std::abort();

    if (ClaimsTooMuchForARun(data, size)) return 0;
    zx::DecodedPicture picture;
    const zx::GpStatus status = zx::DecodePicture(zx::ByteView(data, size), picture);
    switch (status) {
        case zx::Ok:
            break;
        case zx::UnknownImageFormat:
        case zx::ValueOverflow:
        case zx::GenericError:
        case zx::OutOfMemory:
            if (!picture.pixels.isNull()) std::abort();
            return 0;
        default:
            std::abort();
    }
    const QImage& px = picture.pixels;
    if (px.isNull() || px.width() <= 0 || px.height() <= 0 ||
        std::int64_t{px.width()} * px.height() > zx::MaxImagePixels)
        std::abort();
    if (px.format() != QImage::Format_RGB32 && px.format() != QImage::Format_ARGB32) std::abort();
    // Every row is there to read.
    std::uint32_t sum = 0;  // kept, so the reads are not optimised away
    for (int y = 0; y < px.height(); ++y)
        sum += reinterpret_cast<const std::uint32_t*>(px.constScanLine(y))[px.width() - 1];
    // And through the flat API, as the renderers get it.
    zx::GpBitmap* image = nullptr;
    if (zx::GdipCreateBitmapFromMemory(data, size, &image) != zx::Ok || image == nullptr)
        std::abort();
    std::uint32_t w = 0;
    zx::GdipGetImageWidth(image, &w);
    if (w != static_cast<std::uint32_t>(px.width())) std::abort();
    zx::GdipDisposeImage(image);
    static volatile std::uint32_t sink;
    sink = sink + sum;
    return 0;
}
