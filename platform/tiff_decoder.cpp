#include "platform/tiff_decoder.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <tiffio.h>

#include "platform/exif_orientation.h"
#include "platform/library_messages.h"
#include "platform/pixel_ops.h"

namespace zx {
namespace {

// libtiff reads the file through these, straight from the bytes in memory.
struct MemoryFile {
    ByteView bytes;
    toff_t at = 0;
};

tsize_t ReadProc(thandle_t h, tdata_t buf, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (size <= 0 || f->at >= f->bytes.size()) return 0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size),
                                                f->bytes.size() - static_cast<std::size_t>(f->at));
    std::memcpy(buf, f->bytes.data() + f->at, n);
    f->at += n;
    return static_cast<tsize_t>(n);
}

tsize_t WriteProc(thandle_t, tdata_t, tsize_t) {
    return -1;
}

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    toff_t base = 0;
    if (whence == SEEK_CUR) base = f->at;
    if (whence == SEEK_END) base = f->bytes.size();
    // Offsets are unsigned; a negative one wraps and is refused by the bound below.
    const toff_t target = base + offset;
    if (target > f->bytes.size() + (toff_t{1} << 40)) return static_cast<toff_t>(-1);
    f->at = target;
    return f->at;
}

int CloseProc(thandle_t) {
    return 0;
}

toff_t SizeProc(thandle_t h) {
    return static_cast<MemoryFile*>(h)->bytes.size();
}

int MapProc(thandle_t, tdata_t*, toff_t*) {
    return 0;
}

void UnmapProc(thandle_t, tdata_t, toff_t) {}

struct TiffClose {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// Float samples: 0 is black and 1 full intensity, as the TIFF extension for them and the other
// readers take them; anything outside is clamped.
std::uint8_t FromFloat(double v) {
    if (!(v > 0)) return 0;  // NaN too
    if (v >= 1) return 255;
    return static_cast<std::uint8_t>(std::lround(v * 255));
}

// Grey, grey-alpha, RGB and RGBA float pictures with their samples side by side, in strips or
// tiles: the one layout libtiff's RGBA interface refuses that real files use.
GpStatus ReadFloatPicture(TIFF* tif, std::uint32_t w, std::uint32_t h, QImage& image) {
    std::uint16_t spp = 1, bits = 32, planar = PLANARCONFIG_CONTIG, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return GenericError;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK;
    const int colours = grey ? 1 : 3;
    if ((bits != 32 && bits != 64) || planar != PLANARCONFIG_CONTIG ||
        (!grey && photometric != PHOTOMETRIC_RGB) || spp < colours || spp > colours + 1)
        return GenericError;
    const bool alpha = spp == colours + 1;
    image = QImage(static_cast<int>(w), static_cast<int>(h),
                   alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) return OutOfMemory;
    const std::size_t pixelBytes = std::size_t{spp} * bits / 8;
    const auto sample = [&](const std::uint8_t* p, int i) {
        if (bits == 32) {
            float f;
            std::memcpy(&f, p + 4 * i, 4);
            return static_cast<double>(f);
        }
        double d;
        std::memcpy(&d, p + 8 * i, 8);
        return d;
    };
    const auto put = [&](const std::uint8_t* p, std::uint32_t x, std::uint32_t y) {
        const std::uint8_t r = FromFloat(sample(p, 0));
        const std::uint8_t g = grey ? r : FromFloat(sample(p, 1));
        const std::uint8_t b = grey ? r : FromFloat(sample(p, 2));
        const std::uint8_t a = alpha ? FromFloat(sample(p, colours)) : 255;
        reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)))[x] = qRgba(r, g, b, a);
    };
    std::vector<std::uint8_t> buffer;
    if (TIFFIsTiled(tif)) {
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const tmsize_t tileSize = TIFFTileSize(tif);
        if (tw == 0 || th == 0 || tileSize <= 0 ||
            static_cast<std::uint64_t>(tileSize) < std::uint64_t{tw} * th * pixelBytes)
            return GenericError;
        buffer.resize(static_cast<std::size_t>(tileSize));
        for (std::uint32_t ty = 0; ty < h; ty += th)
            for (std::uint32_t tx = 0; tx < w; tx += tw) {
                if (TIFFReadTile(tif, buffer.data(), tx, ty, 0, 0) < 0) return GenericError;
                for (std::uint32_t y = ty; y < std::min(h, ty + th); ++y)
                    for (std::uint32_t x = tx; x < std::min(w, tx + tw); ++x)
                        put(buffer.data() + (std::size_t{y - ty} * tw + (x - tx)) * pixelBytes, x,
                            y);
            }
        return Ok;
    }
    const tmsize_t rowSize = TIFFScanlineSize(tif);
    if (rowSize <= 0 || static_cast<std::uint64_t>(rowSize) < std::uint64_t{w} * pixelBytes)
        return GenericError;
    buffer.resize(static_cast<std::size_t>(rowSize));
    for (std::uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif, buffer.data(), y, 0) < 0) return GenericError;
        for (std::uint32_t x = 0; x < w; ++x) put(buffer.data() + x * pixelBytes, x, y);
    }
    return Ok;
}

// Everything else through libtiff's RGBA interface, rows in the order they are stored.
GpStatus ReadRgbaPicture(TIFF* tif, std::uint32_t w, std::uint32_t h, int& orientation,
                         QImage& image) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) return GenericError;
    TIFFRGBAImage img{};
    if (!TIFFRGBAImageBegin(&img, tif, 0, message)) return GenericError;
    // Asking for the file's own orientation keeps the rows as stored; we turn them ourselves,
    // since libtiff flips but never transposes.
    orientation = img.orientation;
    img.req_orientation = img.orientation;
    const bool alpha = img.alpha != 0;
    image = QImage(static_cast<int>(w), static_cast<int>(h),
                   alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.isNull()) {
        TIFFRGBAImageEnd(&img);
        return OutOfMemory;
    }
    auto* raster = reinterpret_cast<std::uint32_t*>(image.bits());
    const int ok = TIFFRGBAImageGet(&img, raster, w, h);
    TIFFRGBAImageEnd(&img);
    if (!ok) return GenericError;
    // libtiff packs A, B, G, R from the high byte down; Qt wants A, R, G, B. Its alpha is
    // premultiplied (it multiplies unassociated alpha itself).
    for (std::uint32_t y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(static_cast<int>(y)));
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t v = row[x];
            row[x] = (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
            if (!alpha) row[x] |= 0xFF000000u;
        }
    }
    return Ok;
}

}  // namespace

GpStatus DecodeTiff(ByteView bytes, DecodedPicture& out) {
    QuietLibraryMessages();
    MemoryFile file{bytes, 0};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return OutOfMemory;
    // No single allocation of libtiff's own beyond what the largest picture's strip needs.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(MaxImagePixels) * 16);
    std::unique_ptr<TIFF, TiffClose> tif(TIFFClientOpenExt("picture", "rm", &file, ReadProc,
                                                           WriteProc, SeekProc, CloseProc, SizeProc,
                                                           MapProc, UnmapProc, options));
    TIFFOpenOptionsFree(options);
    if (!tif) return GenericError;

    std::uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) ||
        !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0)
        return GenericError;
    if (TooManyPixels(w, h)) return ValueOverflow;
    if (w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return ValueOverflow;

    std::uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    QImage image;
    int orientation = ORIENTATION_TOPLEFT;
    GpStatus status;
    if (format == SAMPLEFORMAT_IEEEFP) {
        std::uint16_t o = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &o);
        orientation = o;
        status = ReadFloatPicture(tif.get(), w, h, image);
    } else {
        status = ReadRgbaPicture(tif.get(), w, h, orientation, image);
    }
    if (status != Ok) return status;

    const Uprighting turn = UprightingFor(orientation);
    if (turn.quarterTurns != 0 || turn.mirror) {
        QImage turned = TurnedImage(image, turn.quarterTurns, turn.mirror);
        if (turned.isNull()) return OutOfMemory;
        image = std::move(turned);
    }
    std::uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc != nullptr) {
        const QColorSpace space = QColorSpace::fromIccProfile(
            QByteArray(static_cast<const char*>(icc), static_cast<qsizetype>(iccLength)));
        if (space.isValid()) out.iccProfile = space.iccProfile();
    }
    out.frames = std::max<int>(1, TIFFNumberOfDirectories(tif.get()));
    out.pixels = ToWorkingFormat(std::move(image));
    if (out.pixels.isNull()) return OutOfMemory;
    return Ok;
}

}  // namespace zx
