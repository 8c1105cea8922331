#include "platform/png_decoder.h"

#include <QColorSpace>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include <libdeflate.h>
#include <spng.h>

namespace zx {
namespace {

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

// What the chunk layout says before any decoding.
struct ChunkSurvey {
    std::uint64_t idatBytes = 0;
    bool reachesEnd = false;  // an IEND chunk, every chunk before it inside the file
    bool malformed = false;   // what libpng refuses outright wherever it meets it
    bool gamma = false, chromaticities = false, srgb = false, icc = false;
    std::uint32_t gammaValue = 0;          // as stored: the gamma times 100000
    std::uint32_t whiteRedGreenBlue[8]{};  // the cHRM chunk's x and y, times 100000
};

ChunkSurvey SurveyChunks(ByteView b) {
    ChunkSurvey s;
    std::size_t at = 8;
    while (b.size() - at >= 8) {
        const std::uint32_t length = BigEndian32(b.data() + at);
        const std::uint8_t* type = b.data() + at + 4;
        // A chunk type is four ASCII letters; an unknown one whose first letter is upper case
        // is critical, and a reader that does not know it cannot go on.
        for (int i = 0; i < 4; ++i)
            if (!std::isalpha(type[i])) s.malformed = true;
        const bool known = std::memcmp(type, "IHDR", 4) == 0 || std::memcmp(type, "PLTE", 4) == 0 ||
                           std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0;
        if (std::isupper(type[0]) && !known) s.malformed = true;
        if (std::memcmp(type, "IEND", 4) == 0) {
            // Qt's reader has always taken files whose last four bytes (IEND's CRC) are lost,
            // but not a wrong one.
            s.reachesEnd = true;
            if (length == 0 && b.size() - at >= 12 && BigEndian32(b.data() + at + 8) != 0xAE426082u)
                s.malformed = true;
            break;
        }
        const std::size_t room = b.size() - at - 8;  // after the chunk's length and type
        if (length > room || room - length < 4) {
            // Cut off inside this chunk or its CRC; count what there is of it.
            if (std::memcmp(type, "IDAT", 4) == 0)
                s.idatBytes += std::min<std::size_t>(length, room);
            break;
        }
        const std::uint8_t* data = type + 4;
        // libspng leaves the last IDAT chunk's CRC unread once the image is complete; libpng
        // refuses a wrong CRC on any critical chunk.
        if (known &&
            BigEndian32(data + length) != libdeflate_crc32(0, type, std::size_t{4} + length))
            s.malformed = true;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            s.idatBytes += length;
        } else if (std::memcmp(type, "gAMA", 4) == 0) {
            s.gamma = true;
            if (length == 4) s.gammaValue = BigEndian32(data);
        } else if (std::memcmp(type, "cHRM", 4) == 0) {
            s.chromaticities = length == 32;
            for (int i = 0; s.chromaticities && i < 8; ++i)
                s.whiteRedGreenBlue[i] = BigEndian32(data + 4 * i);
        } else if (std::memcmp(type, "sRGB", 4) == 0) {
            s.srgb = true;
        } else if (std::memcmp(type, "iCCP", 4) == 0) {
            s.icc = true;
        }
        at += std::size_t{12} + length;
        if (at > b.size()) break;
    }
    return s;
}

struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, SpngFree>;

Context OpenContext(ByteView bytes) {
    Context ctx(spng_ctx_new(0));
    if (!ctx) return ctx;
    // As libpng under Qt's reader: a bad CRC on a critical chunk is an error, an ancillary
    // chunk with one is dropped.
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    // Text and profile chunks are inflated in memory; no real file needs more.
    spng_set_chunk_limits(ctx.get(), std::size_t{64} << 20, std::size_t{64} << 20);
    if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) ctx.reset();
    return ctx;
}

GpStatus StatusOf(int spngError) {
    return spngError == SPNG_EMEM ? OutOfMemory : GenericError;
}

// The whole stream decoded row by row into one row's memory: a check, not a picture.
GpStatus CheckWholeStream(spng_ctx* ctx) {
    std::size_t imageSize = 0;
    spng_ihdr ihdr{};
    if (int e = spng_get_ihdr(ctx, &ihdr); e != 0) return StatusOf(e);
    if (int e = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &imageSize); e != 0) return StatusOf(e);
    std::vector<std::uint8_t> row(imageSize / ihdr.height);
    if (int e = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE); e != 0)
        return StatusOf(e);
    int e = 0;
    do {
        e = spng_decode_row(ctx, row.data(), row.size());
    } while (e == 0);
    return e == SPNG_EOI ? Ok : StatusOf(e);
}

int BitsPerPixel(const spng_ihdr& h) {
    const int channels = h.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                         : h.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                         : h.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                           : 1;
    return channels * h.bit_depth;
}

// RGBA bytes to Qt's 0xAARRGGBB words, in place. A grey level made transparent by tRNS is
// transparent black in Qt's reader (except at 1 bit, where it keeps its colour).
void RgbaToArgb(std::uint32_t* px, int width, bool clearTransparent) {
    const auto* rgba = reinterpret_cast<const std::uint8_t*>(px);
    for (int x = 0; x < width; ++x, rgba += 4) {
        const std::uint32_t a = rgba[3];
        px[x] = clearTransparent && a == 0 ? 0u
                                           : (a << 24) | (std::uint32_t{rgba[0]} << 16) |
                                                 (std::uint32_t{rgba[1]} << 8) | rgba[2];
    }
}

// Colour, grey and grey-alpha pictures: RGBA bytes decoded into the image's own memory and
// turned into Qt's words there, row by row while the row is in cache (interlaced pictures
// whole, as their rows arrive in passes).
GpStatus DecodeDirectInto(spng_ctx* ctx, bool interlaced, bool clearTransparent, QImage& image) {
    std::size_t size = 0;
    if (int e = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size); e != 0) return StatusOf(e);
    if (size != static_cast<std::size_t>(image.sizeInBytes())) return GenericError;
    const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * 4;
    if (interlaced) {
        if (int e = spng_decode_image(ctx, image.bits(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
            e != 0)
            return StatusOf(e);
        for (int y = 0; y < image.height(); ++y)
            RgbaToArgb(reinterpret_cast<std::uint32_t*>(image.scanLine(y)), image.width(),
                       clearTransparent);
        return Ok;
    }
    if (int e = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8,
                                  SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
        e != 0)
        return StatusOf(e);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        const int e = spng_decode_row(ctx, row, rowBytes);
        if (e != 0 && !(e == SPNG_EOI && y == image.height() - 1)) return StatusOf(e);
        RgbaToArgb(row, image.width(), clearTransparent);
    }
    return Ok;
}

// Palette pictures: the indices, then each through the palette. An index past the palette's
// end takes the first entry's colour, as in Qt's reader.
GpStatus DecodePaletteInto(spng_ctx* ctx, const spng_ihdr& ihdr, const spng_plte& plte,
                           const spng_trns& trns, bool haveTrns, QImage& image) {
    std::uint32_t colours[256];
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint32_t e = i < plte.n_entries ? i : 0;
        const std::uint32_t a = haveTrns && e < trns.n_type3_entries ? trns.type3_alpha[e] : 255u;
        colours[i] = (a << 24) | (std::uint32_t{plte.entries[e].red} << 16) |
                     (std::uint32_t{plte.entries[e].green} << 8) | plte.entries[e].blue;
    }
    std::size_t size = 0;
    if (int e = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size); e != 0) return StatusOf(e);
    std::vector<std::uint8_t> indices;
    try {
        indices.resize(size);
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    if (int e = spng_decode_image(ctx, indices.data(), size, SPNG_FMT_PNG, 0); e != 0)
        return StatusOf(e);
    const std::size_t rowBytes = size / ihdr.height;
    const int depth = ihdr.bit_depth;
    const int perByte = 8 / depth;
    const unsigned mask = (1u << depth) - 1;
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* in = indices.data() + rowBytes * static_cast<std::size_t>(y);
        auto* px = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int shift = 8 - depth * (x % perByte + 1);
            px[x] = colours[(in[x / perByte] >> shift) & mask];
        }
    }
    return Ok;
}

// libpng, under Qt's reader, drops a profile whose stated length is not its length or whose
// colour space does not fit the picture's colour type.
bool ProfileFitsPicture(const spng_iccp& iccp, const spng_ihdr& ihdr) {
    if (iccp.profile_len < 132) return false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(iccp.profile);
    if (BigEndian32(p) != iccp.profile_len) return false;
    const bool colour = (ihdr.color_type & 2) != 0;
    return std::memcmp(p + 16, colour ? "RGB " : "GRAY", 4) == 0;
}

// The colour space Qt's reader builds from gAMA (and cHRM), with the values as libpng hands
// them over (stored value times 0.00001). libpng keeps a gamma between 0.00016 and 6250, and
// chromaticities that do not describe real colours make it drop every colour chunk; without
// a cHRM chunk the primaries are sRGB's.
QByteArray ProfileFromGamma(const ChunkSurvey& s) {
    if (s.gammaValue < 16 || s.gammaValue > 625000000) return {};
    const auto fromFixed = [](std::uint32_t v) { return static_cast<double>(v) * .00001; };
    // The file's gamma is the exponent that encoded the samples; the colour space's is the
    // one that decodes them.
    const float gamma = 1.0f / static_cast<float>(fromFixed(s.gammaValue));
    QColorSpace space;
    if (s.chromaticities) {
        const auto point = [&](int i) {
            return QPointF(fromFixed(s.whiteRedGreenBlue[2 * i]),
                           fromFixed(s.whiteRedGreenBlue[2 * i + 1]));
        };
        space = QColorSpace(point(0), point(1), point(2), point(3),
                            QColorSpace::TransferFunction::Gamma, gamma);
    } else {
        space =
            QColorSpace(QColorSpace::Primaries::SRgb, QColorSpace::TransferFunction::Gamma, gamma);
    }
    return space.isValid() ? space.iccProfile() : QByteArray();
}

}  // namespace

bool PngDataCanDescribe(std::uint64_t compressedBytes, std::uint64_t width, std::uint64_t height,
                        int bitsPerPixel, bool interlaced) {
    // The filtered rows: every pixel's bits, plus a filter byte per row when not interlaced
    // (interlaced passes have at least as many). Deflate turns a byte into at most 1032
    // (a length-258 match in two bits at best), and the stream's first bytes give nothing.
    const std::uint64_t rows =
        width * height / 8 * static_cast<std::uint64_t>(bitsPerPixel) + (interlaced ? 0 : height);
    return compressedBytes * 1032 + 1032 >= rows;
}

GpStatus DecodePng(ByteView bytes, DecodedPicture& out) {
    const ClaimedSize claimed = SizeFromHeader(bytes);
    if (!claimed.known) return GenericError;
    if (TooManyPixels(claimed.width, claimed.height)) return ValueOverflow;

    Context ctx = OpenContext(bytes);
    if (!ctx) return OutOfMemory;
    spng_ihdr ihdr{};
    if (int e = spng_get_ihdr(ctx.get(), &ihdr); e != 0) return StatusOf(e);
    const ChunkSurvey survey = SurveyChunks(bytes);
    if (!survey.reachesEnd || survey.malformed ||
        !PngDataCanDescribe(survey.idatBytes, ihdr.width, ihdr.height, BitsPerPixel(ihdr),
                            ihdr.interlace_method != 0))
        return GenericError;

    // Qt's reader turns these into 16-bit pixels or colour spaces we do not rebuild here.
    const bool srgbWithOthers = survey.srgb && (survey.icc || survey.chromaticities ||
                                                (survey.gamma && survey.gammaValue != 45455));
    if (ihdr.bit_depth == 16 || srgbWithOthers) {
        const GpStatus check = CheckWholeStream(ctx.get());
        return check == Ok ? NotImplemented : check;
    }

    const bool grey = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE;
    const bool palette = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    spng_trns trns{};
    const bool haveTrns = spng_get_trns(ctx.get(), &trns) == 0;
    spng_plte plte{};
    if (palette) {
        if (int e = spng_get_plte(ctx.get(), &plte); e != 0) return StatusOf(e);
        // A one-entry palette in a 1-bit picture: Qt's reader gives the second index its
        // own transparent colour.
        if (ihdr.bit_depth == 1 && plte.n_entries < 2) {
            const GpStatus check = CheckWholeStream(ctx.get());
            return check == Ok ? NotImplemented : check;
        }
    }

    // Which pictures have an alpha channel, as Qt's reader decides it: by colour type, by a
    // tRNS chunk for RGB, and by the colours that tRNS actually makes transparent for grey
    // and palette pictures.
    const int greyLevels = 1 << ihdr.bit_depth;
    bool alpha = (ihdr.color_type & 4) != 0 || (ihdr.color_type == 2 && haveTrns);
    if (grey && haveTrns) alpha = trns.gray < greyLevels;
    if (palette && haveTrns) {
        for (std::uint32_t i = 0; i < trns.n_type3_entries && i < plte.n_entries; ++i)
            if (trns.type3_alpha[i] != 255) alpha = true;
    }

    QImage image(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height),
                 alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) return OutOfMemory;
    const GpStatus status = palette
                                ? DecodePaletteInto(ctx.get(), ihdr, plte, trns, haveTrns, image)
                                : DecodeDirectInto(ctx.get(), ihdr.interlace_method != 0,
                                                   grey && haveTrns && ihdr.bit_depth > 1, image);
    if (status != Ok) return status;

    spng_iccp iccp{};
    if (spng_get_iccp(ctx.get(), &iccp) == 0 && iccp.profile != nullptr) {
        if (ProfileFitsPicture(iccp, ihdr)) {
            const QColorSpace space = QColorSpace::fromIccProfile(
                QByteArray(iccp.profile, static_cast<qsizetype>(iccp.profile_len)));
            if (space.isValid()) out.iccProfile = space.iccProfile();
        }
    } else if (std::uint8_t intent = 0; spng_get_srgb(ctx.get(), &intent) == 0 && intent <= 3) {
        out.iccProfile = QColorSpace(QColorSpace::SRgb).iccProfile();
    } else if (survey.gamma) {
        out.iccProfile = ProfileFromGamma(survey);
    }
    out.pixels = std::move(image);
    return Ok;
}

}  // namespace zx
