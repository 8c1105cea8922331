#include "platform/tiff_decoder.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <tiffio.h>

#include "platform/exif_orientation.h"
#include "platform/gdiplus.h"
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

// Grey and RGB pictures, with or without alpha, at any integer depth up to 16 bits or 32, or
// in 32- or 64-bit floats; samples side by side or in planes, in strips or tiles. libtiff's
// RGBA interface refuses depths other than 1, 2, 4, 8 and 16 and floats, takes 16 bits to 8
// without rounding and premultiplies unassociated alpha; this reads each sample to 8 bits
// rounded, alpha as the file stores it.
class SampleReader {
  public:
    explicit SampleReader(TIFF* tif) : tif_(tif) {}

    // Whether the picture is one this reader takes.
    bool Accepts() {
        std::uint16_t photometric = 0, format = SAMPLEFORMAT_UINT, extraCount = 0;
        std::uint16_t* extras = nullptr;
        if (!TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp_);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bits_);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar_);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_EXTRASAMPLES, &extraCount, &extras);
        grey_ = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
        white_ = photometric == PHOTOMETRIC_MINISWHITE;
        colours_ = grey_ ? 1 : 3;
        if (!grey_ && photometric != PHOTOMETRIC_RGB) return false;
        if (spp_ < colours_) return false;
        float_ = format == SAMPLEFORMAT_IEEEFP;
        if (float_ ? bits_ != 32 && bits_ != 64
                   : format != SAMPLEFORMAT_UINT || bits_ == 0 || (bits_ > 16 && bits_ != 32))
            return false;
        // The first extra sample is alpha when the file says so.
        if (spp_ > colours_ && extraCount > 0 && extras != nullptr &&
            (extras[0] == EXTRASAMPLE_ASSOCALPHA || extras[0] == EXTRASAMPLE_UNASSALPHA)) {
            alpha_ = true;
            associated_ = extras[0] == EXTRASAMPLE_ASSOCALPHA;
        }
        // What libtiff's interface already does exactly: 8 bits and less without alpha.
        return float_ || bits_ > 8 || (bits_ != 1 && bits_ != 2 && bits_ != 4 && bits_ != 8) ||
               (alpha_ && !associated_);
    }

    GpStatus Read(std::uint32_t w, std::uint32_t h, QImage& image) {
        image = QImage(static_cast<int>(w), static_cast<int>(h),
                       !alpha_       ? QImage::Format_RGB32
                       : associated_ ? QImage::Format_ARGB32_Premultiplied
                                     : QImage::Format_ARGB32);
        if (image.isNull()) return OutOfMemory;
        image.fill(0xFF000000u);
        const bool separate = planar_ == PLANARCONFIG_SEPARATE && spp_ > 1;
        const int planes = separate ? spp_ : 1;
        const int perPixel = separate ? 1 : spp_;
        std::vector<std::uint8_t> buffer;
        if (TIFFIsTiled(tif_)) {
            std::uint32_t tw = 0, th = 0;
            TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(tif_, TIFFTAG_TILELENGTH, &th);
            const tmsize_t tileSize = TIFFTileSize(tif_), rowSize = TIFFTileRowSize(tif_);
            if (tw == 0 || th == 0 || tileSize <= 0 || rowSize <= 0 ||
                static_cast<std::uint64_t>(rowSize) * 8 < std::uint64_t{tw} * perPixel * bits_ ||
                static_cast<std::uint64_t>(tileSize) < static_cast<std::uint64_t>(rowSize) * th)
                return GenericError;
            buffer.resize(static_cast<std::size_t>(tileSize));
            for (int plane = 0; plane < planes; ++plane)
                for (std::uint32_t ty = 0; ty < h; ty += th)
                    for (std::uint32_t tx = 0; tx < w; tx += tw) {
                        if (TIFFReadTile(tif_, buffer.data(), tx, ty, 0,
                                         static_cast<std::uint16_t>(plane)) < 0)
                            return GenericError;
                        for (std::uint32_t y = ty; y < std::min(h, ty + th); ++y)
                            PutRow(buffer.data() + static_cast<std::size_t>(rowSize) * (y - ty), tx,
                                   std::min(w, tx + tw) - tx, y, plane, perPixel, image);
                    }
        } else {
            const tmsize_t rowSize = TIFFScanlineSize(tif_);
            if (rowSize <= 0 ||
                static_cast<std::uint64_t>(rowSize) * 8 < std::uint64_t{w} * perPixel * bits_)
                return GenericError;
            buffer.resize(static_cast<std::size_t>(rowSize));
            for (int plane = 0; plane < planes; ++plane)
                for (std::uint32_t y = 0; y < h; ++y) {
                    if (TIFFReadScanline(tif_, buffer.data(), y,
                                         static_cast<std::uint16_t>(plane)) < 0)
                        return GenericError;
                    PutRow(buffer.data(), 0, w, y, plane, perPixel, image);
                }
        }
        return Ok;
    }

  private:
    // Sample `i` of a row, to 8 bits. libtiff gives 16-, 32- and 64-bit samples in the
    // machine's byte order and packs other depths from the high bit down.
    std::uint8_t Sample(const std::uint8_t* row, std::size_t i) const {
        if (float_) {
            if (bits_ == 32) {
                float f;
                std::memcpy(&f, row + 4 * i, 4);
                return FromFloat(f);
            }
            double d;
            std::memcpy(&d, row + 8 * i, 8);
            return FromFloat(d);
        }
        if (bits_ == 8) return row[i];
        if (bits_ == 16) {
            std::uint16_t v;
            std::memcpy(&v, row + 2 * i, 2);
            return static_cast<std::uint8_t>((std::uint32_t{v} * 255u + 32767u) / 65535u);
        }
        if (bits_ == 32) {
            std::uint32_t v;
            std::memcpy(&v, row + 4 * i, 4);
            return static_cast<std::uint8_t>((std::uint64_t{v} * 255u + 0x7FFFFFFFu) / 0xFFFFFFFFu);
        }
        std::uint32_t v = 0;
        const std::size_t first = i * bits_;
        for (std::size_t b = first; b < first + bits_; ++b)
            v = (v << 1) | ((row[b / 8] >> (7 - b % 8)) & 1u);
        const std::uint32_t top = (1u << bits_) - 1;
        return static_cast<std::uint8_t>((v * 255u + top / 2) / top);
    }

    // `count` pixels of one row from x on: every sample of them, or one plane's.
    void PutRow(const std::uint8_t* row, std::uint32_t x0, std::uint32_t count, std::uint32_t y,
                int plane, int perPixel, QImage& image) const {
        auto* px = reinterpret_cast<std::uint8_t*>(image.scanLine(static_cast<int>(y))) + 4 * x0;
        for (std::uint32_t x = 0; x < count; ++x, px += 4)
            for (int k = 0; k < perPixel; ++k) {
                const int sample = perPixel == 1 ? plane : k;
                std::uint8_t v = Sample(row, std::size_t{x} * perPixel + k);
                if (sample < colours_) {
                    if (white_) v = static_cast<std::uint8_t>(255 - v);
                    // Qt's words in memory: blue, green, red, alpha.
                    if (grey_) {
                        px[0] = px[1] = px[2] = v;
                    } else {
                        px[2 - sample] = v;
                    }
                } else if (sample == colours_ && alpha_) {
                    px[3] = v;
                }
            }
    }

    TIFF* tif_;
    std::uint16_t spp_ = 1, bits_ = 1, planar_ = PLANARCONFIG_CONTIG;
    int colours_ = 1;
    bool grey_ = false, white_ = false, float_ = false, alpha_ = false, associated_ = false;
};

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

// Whether the stored strips or tiles can hold a picture of this size, by the most that the
// file's compression can make of a byte; checked before the picture is allocated, so a tiny
// file claiming a huge picture costs nothing. Codecs without a known bound pass.
bool DataCanDescribe(TIFF* tif, std::uint32_t w, std::uint32_t h) {
    std::uint16_t compression = COMPRESSION_NONE, spp = 1, bits = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    const std::uint64_t rawBits = std::uint64_t{w} * h * spp * bits;
    std::uint64_t least = 0;
    switch (compression) {
        case COMPRESSION_NONE:
            least = rawBits / 8 / 2;  // writers differ on padding; half the rows cannot hide
            break;
        case COMPRESSION_PACKBITS:
            least = rawBits / 8 / 64;  // a run of 128 bytes in two
            break;
        case COMPRESSION_DEFLATE:
        case COMPRESSION_ADOBE_DEFLATE:
            least = rawBits / 8 / 1032;
            break;
        case COMPRESSION_LZW:
            least = rawBits / 8 / 2600;  // 12-bit codes for strings of at most 3838 bytes
            break;
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
            least = h / 8;  // at least a bit a row
            break;
        case COMPRESSION_JPEG:
        case COMPRESSION_OJPEG:
            least = std::uint64_t{w} * h / 64 / 8;  // at least a bit an 8 x 8 block
            break;
        default:
            return true;
    }
    std::uint64_t stored = 0;
    const std::uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (std::uint32_t i = 0; i < count && stored < least; ++i)
        stored += TIFFGetStrileByteCount(tif, i);
    return stored >= least;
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
    if (!DataCanDescribe(tif.get(), w, h)) return GenericError;

    QImage image;
    int orientation = ORIENTATION_TOPLEFT;
    GpStatus status;
    if (SampleReader samples(tif.get()); samples.Accepts()) {
        std::uint16_t o = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &o);
        orientation = o;
        status = samples.Read(w, h, image);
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
