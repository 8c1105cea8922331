#include "platform/picture_decoding.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>

#include <atomic>
#include <new>

#include "platform/heif_decoder.h"
#include "platform/jpeg_decoder.h"
#include "platform/library_messages.h"
#include "platform/pixel_ops.h"
#include "platform/png_decoder.h"
#include "platform/tiff_decoder.h"

namespace zx {
namespace {

// Qt's own cap (256 MB by default) would refuse large photographs; ours is the pixel count,
// and this only has to let the biggest such picture through in 16-bit channels.
constexpr int kAllocationLimitMb = static_cast<int>(MaxImagePixels * 8 / (1024 * 1024));
std::atomic<int> allocationLimitMb{kAllocationLimitMb};

// One attempt with Qt's readers, by content or as the given format.
GpStatus ReadImage(ByteView bytes, const QByteArray& forcedFormat, QImage& image) {
    // The reader works on the bytes in place; it is done before we return.
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<qsizetype>(bytes.size()));
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) return GenericError;
    QImageReader reader(&buffer, forcedFormat);
    reader.setDecideFormatFromContent(forcedFormat.isEmpty());
    reader.setAutoTransform(true);
    reader.setAllocationLimit(allocationLimitMb.load());
    const QByteArray format = forcedFormat.isEmpty() ? reader.format() : forcedFormat;
    if (format.isEmpty() || !reader.canRead()) return UnknownImageFormat;

    // The header's size, before anything large is allocated.
    const QSize declared = reader.size();
    if (declared.isValid() && TooManyPixels(declared.width(), declared.height()))
        return ValueOverflow;
    if (!LooksComplete(
            std::string_view(format.constData(), static_cast<std::size_t>(format.size())), bytes))
        return GenericError;
    if (!reader.read(&image) || image.isNull()) return GenericError;
    if (TooManyPixels(image.width(), image.height())) return ValueOverflow;
    return Ok;
}

GpStatus DecodeWithQtUnguarded(ByteView bytes, DecodedPicture& out) {
    // Our own reading of the common headers first: Qt's readers refuse some absurd sizes with
    // a mere read error, and the status should say "too large".
    const ClaimedSize claimed = SizeFromHeader(bytes);
    if (claimed.known && TooManyPixels(claimed.width, claimed.height)) return ValueOverflow;

    QImage image;
    GpStatus status = ReadImage(bytes, QByteArray(), image);
    // TGA files have no signature and can look like a cursor to the content check.
    if (status != Ok && status != ValueOverflow && LooksLikeTga(bytes))
        status = ReadImage(bytes, "tga", image) == Ok ? Ok : status;
    if (status != Ok) return status;

    out.iccProfile = image.colorSpace().isValid() ? image.colorSpace().iccProfile() : QByteArray();
    out.pixels = ToWorkingFormat(std::move(image));
    if (out.pixels.isNull()) return OutOfMemory;
    return Ok;
}

}  // namespace

void SetQtReaderAllocationLimitMb(int mb) {
    allocationLimitMb = mb;
}

bool TooManyPixels(std::int64_t w, std::int64_t h) {
    return w > 0 && h > 0 && w * h > MaxImagePixels;
}

bool KnownPictureFormat(ByteView head) {
    if (head.empty()) return false;
    if (SniffPictureKind(head) != PictureKind::Other || LooksLikeTga(head)) return true;
    QuietLibraryMessages();
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(head.data()),
                                                    static_cast<qsizetype>(head.size()));
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly)) return false;
    // Each reader's check looks at the signature only; nothing is decoded.
    return !QImageReader::imageFormat(&buffer).isEmpty();
}

GpStatus DecodeWithQt(ByteView bytes, DecodedPicture& out) {
    out = {};
    QuietLibraryMessages();
    try {
        return DecodeWithQtUnguarded(bytes, out);
    } catch (const std::bad_alloc&) {
        out = {};
        return OutOfMemory;
    }
}

GpStatus DecodePicture(ByteView bytes, DecodedPicture& out) {
    out = {};
    if (bytes.empty()) return UnknownImageFormat;
    QuietLibraryMessages();
    try {
        GpStatus status = NotImplemented;
        switch (SniffPictureKind(bytes)) {
            case PictureKind::Jpeg:
                status = DecodeJpeg(bytes, out);
                break;
            case PictureKind::Png:
                status = DecodePng(bytes, out);
                break;
            case PictureKind::Heif:
                status = DecodeHeif(bytes, out);
                break;
            case PictureKind::Tiff:
                status = DecodeTiff(bytes, out);
                break;
            case PictureKind::Other:
                break;
        }
        // NotImplemented: a file or subformat our decoders leave to Qt's readers.
        if (status == NotImplemented) {
            out = {};
            status = DecodeWithQtUnguarded(bytes, out);
        }
        if (status != Ok) out = {};
        return status;
    } catch (const std::bad_alloc&) {
        out = {};
        return OutOfMemory;
    }
}

}  // namespace zx
