#include "platform/picture_decoding.h"

#include "platform/gdiplus.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/exif_orientation.h"
#include "platform/heif_decoder.h"
#include "platform/jpeg_decoder.h"
#include "platform/library_messages.h"
#include "platform/pixel_ops.h"
#include "platform/png_decoder.h"
#include "platform/small_formats.h"
#include "platform/tiff_decoder.h"

namespace zx {
namespace {

// Qt's own cap (256 MB by default) would refuse large photographs; ours is the pixel count,
// and this only has to let the biggest such picture through in 16-bit channels.
constexpr int kAllocationLimitMb = static_cast<int>(MaxImagePixels * 8 / (1024 * 1024));
std::atomic<int> allocationLimitMb{kAllocationLimitMb};

std::uint32_t LittleEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// A WebP file's orientation: its EXIF chunk's, else its XMP chunk's (Qt's reader reads neither).
int WebpOrientation(ByteView b) {
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
        std::memcmp(b.data() + 8, "WEBP", 4) != 0)
        return 0;
    ByteView exif, xmp;
    // A chunk of odd length is followed by a pad byte, which a file may leave out at its end:
    // `at` can then stand one past the end.
    for (std::size_t at = 12; at <= b.size() && b.size() - at >= 8;) {
        const std::uint32_t length = LittleEndian32(b.data() + at + 4);
        if (length > b.size() - at - 8) break;
        const ByteView data = b.subspan(at + 8, length);
        if (std::memcmp(b.data() + at, "EXIF", 4) == 0 && exif.empty()) exif = data;
        if (std::memcmp(b.data() + at, "XMP ", 4) == 0 && xmp.empty()) xmp = data;
        at += std::size_t{8} + length + (length & 1);
    }
    // Some writers keep the "Exif\0\0" of JPEG's APP1 in the chunk, most do not.
    ByteBuffer app1;
    if (exif.size() < 6 || std::memcmp(exif.data(), "Exif\0\0", 6) != 0)
        app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), exif.begin(), exif.end());
    const int orientation = exif.empty() ? 0 : ExifOrientation(app1);
    return orientation != 0 ? orientation : XmpOrientation(xmp);
}

// An icon file holds one picture in several sizes: the largest (the deepest among equals) is
// the picture, as viewers show it.
GpStatus ReadLargestIcon(QImageReader& reader, QImage& image) {
    constexpr int kMostIcons = 64;  // real files hold a handful
    const int count = std::min(std::max(1, reader.imageCount()), kMostIcons);
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i)) break;
        QImage candidate;
        if (!reader.read(&candidate) || candidate.isNull()) {
            if (i == 0) return GenericError;
            continue;
        }
        if (TooManyPixels(candidate.width(), candidate.height())) return ValueOverflow;
        const auto area = [](const QImage& m) { return std::int64_t{m.width()} * m.height(); };
        if (image.isNull() || area(candidate) > area(image) ||
            (area(candidate) == area(image) && candidate.depth() > image.depth()))
            image = std::move(candidate);
    }
    return image.isNull() ? GenericError : Ok;
}

// One attempt with Qt's readers, by content or as the given format.
GpStatus ReadImage(ByteView bytes, const QByteArray& forcedFormat, QImage& image, int& frames) {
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
    frames = std::max(1, reader.imageCount());
    if (format == "ico" || format == "cur") return ReadLargestIcon(reader, image);
    if (!reader.read(&image) || image.isNull()) return GenericError;
    if (TooManyPixels(image.width(), image.height())) return ValueOverflow;
    if (format == "webp") {
        const Uprighting turn = UprightingFor(WebpOrientation(bytes));
        if (turn.quarterTurns != 0 || turn.mirror) {
            QImage turned =
                TurnedImage(image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                          : QImage::Format_RGB32),
                            turn.quarterTurns, turn.mirror);
            if (turned.isNull()) return OutOfMemory;
            image = std::move(turned);
        }
    }
    return Ok;
}

GpStatus DecodeWithQtUnguarded(ByteView bytes, DecodedPicture& out) {
    // Our own reading of the common headers first: Qt's readers refuse some absurd sizes with
    // a mere read error, and the status should say "too large".
    const ClaimedSize claimed = SizeFromHeader(bytes);
    if (claimed.known && TooManyPixels(claimed.width, claimed.height)) return ValueOverflow;

    QImage image;
    int frames = 1;
    GpStatus status = ReadImage(bytes, QByteArray(), image, frames);
    // TGA files have no signature and can look like a cursor to the content check.
    if (status != Ok && status != ValueOverflow && LooksLikeTga(bytes))
        status = ReadImage(bytes, "tga", image, frames) == Ok ? Ok : status;
    if (status != Ok) return status;
    out.frames = frames;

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
    if (SniffPictureKind(head) != PictureKind::Other || LooksLikeTga(head) || LooksLikePam(head))
        return true;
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
                status = DecodeBmpFields(bytes, out);
                if (status == NotImplemented) status = DecodePlainPnm(bytes, out);
                if (status == NotImplemented) status = DecodePam(bytes, out);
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
