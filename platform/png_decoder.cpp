#include "platform/png_decoder.h"

#include <QColorSpace>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <libdeflate.h>
#include <spng.h>

#include "platform/exif_orientation.h"
#include "platform/pixel_ops.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    int frames = 1;                        // an animated PNG's frame count (acTL)
    ByteView exif;                         // the data of an eXIf chunk before the first IDAT
    ByteView xmp;                          // the uncompressed XMP packet of an iTXt chunk
};

// An iTXt chunk's text when its keyword is XMP's and it is stored uncompressed: keyword, NUL,
// compression flag and method, language tag, NUL, translated keyword, NUL, text.
ByteView XmpOfItxt(ByteView chunk) {
    static constexpr char kKeyword[] = "XML:com.adobe.xmp";
    constexpr std::size_t kLength = sizeof kKeyword;  // with its NUL
    if (chunk.size() < kLength + 2 || std::memcmp(chunk.data(), kKeyword, kLength) != 0 ||
        chunk[kLength] != 0)
        return {};
    std::size_t at = kLength + 2;
    for (int field = 0; field < 2; ++field) {
        while (at < chunk.size() && chunk[at] != 0) ++at;
        if (at++ >= chunk.size()) return {};
    }
    return chunk.subspan(at);
}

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
        } else if (std::memcmp(type, "acTL", 4) == 0 && length == 8) {
            s.frames = static_cast<int>(std::clamp<std::uint32_t>(BigEndian32(data), 1, 1 << 20));
        } else if (std::memcmp(type, "eXIf", 4) == 0 && s.exif.empty() && s.idatBytes == 0) {
            // Only before the image data, where the format puts it and viewers look for it.
            s.exif = ByteView(data, length);
        } else if (std::memcmp(type, "iTXt", 4) == 0 && s.xmp.empty()) {
            s.xmp = XmpOfItxt(ByteView(data, length));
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

// 16-bit samples to 8, rounded to the nearest level.
inline std::uint32_t To8(std::uint16_t v) {
    return (std::uint32_t{v} * 255u + 32767u) / 65535u;
}

void Rgba16ToArgb(const std::uint16_t* in, std::uint32_t* px, int width) {
    for (int x = 0; x < width; ++x, in += 4)
        px[x] = (To8(in[3]) << 24) | (To8(in[0]) << 16) | (To8(in[1]) << 8) | To8(in[2]);
}

// 16-bit pictures of every colour type: RGBA16 from libspng (tRNS as full transparency of its
// one colour), rounded to 8 bits a channel.
GpStatus DecodeDeepInto(spng_ctx* ctx, bool interlaced, QImage& image) {
    std::size_t size = 0;
    if (int e = spng_decoded_image_size(ctx, SPNG_FMT_RGBA16, &size); e != 0) return StatusOf(e);
    const std::size_t width = static_cast<std::size_t>(image.width());
    if (size != width * 8 * static_cast<std::size_t>(image.height())) return GenericError;
    std::vector<std::uint16_t> samples;
    try {
        samples.resize(interlaced ? size / 2 : width * 4);
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    if (interlaced) {
        if (int e = spng_decode_image(ctx, samples.data(), size, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS);
            e != 0)
            return StatusOf(e);
        for (int y = 0; y < image.height(); ++y)
            Rgba16ToArgb(samples.data() + width * 4 * static_cast<std::size_t>(y),
                         reinterpret_cast<std::uint32_t*>(image.scanLine(y)), image.width());
        return Ok;
    }
    if (int e = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA16,
                                  SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
        e != 0)
        return StatusOf(e);
    for (int y = 0; y < image.height(); ++y) {
        const int e = spng_decode_row(ctx, samples.data(), width * 8);
        if (e != 0 && !(e == SPNG_EOI && y == image.height() - 1)) return StatusOf(e);
        Rgba16ToArgb(samples.data(), reinterpret_cast<std::uint32_t*>(image.scanLine(y)),
                     image.width());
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

// The image data of a file whose chunks SurveyChunks found whole: the IDAT chunks' contents
// joined. Throws std::bad_alloc.
ByteBuffer JoinImageData(ByteView b, std::uint64_t idatBytes) {
    ByteBuffer stream;
    stream.reserve(static_cast<std::size_t>(idatBytes));
    std::size_t at = 8;
    while (b.size() - at >= 12) {
        const std::size_t length = BigEndian32(b.data() + at);
        const std::uint8_t* type = b.data() + at + 4;
        if (std::memcmp(type, "IEND", 4) == 0 || length > b.size() - at - 12) break;
        if (std::memcmp(type, "IDAT", 4) == 0)
            stream.insert(stream.end(), type + 4, type + 4 + length);
        at += std::size_t{12} + length;
    }
    return stream;
}

#if defined(__SSE2__)
// One 3- or 4-byte pixel to and from the low bytes of a vector.
template <std::size_t Bpp>
__m128i LoadPixel(const std::uint8_t* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, Bpp);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <std::size_t Bpp>
void StorePixel(std::uint8_t* p, __m128i v) {
    const std::uint32_t w = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &w, Bpp);
}

// Sub, Average and Paeth carry each pixel into the next, so they go a pixel at a time with
// its channels side by side (16-bit lanes where the arithmetic needs them). One chain of a
// row: what the next pixel needs of the one before.
struct PixelChain {
    __m128i a = _mm_setzero_si128();     // left, unpacked to 16 bits for Paeth
    __m128i c = _mm_setzero_si128();     // upper left, unpacked, for Paeth
    __m128i left = _mm_setzero_si128();  // left, as bytes

    // The next pixel of a row filtered with `filter` (1, 3 or 4): `x` its filtered bytes,
    // `up` the unfiltered pixel above.
    __m128i Next(std::uint8_t filter, __m128i x, __m128i up) {
        const __m128i zero = _mm_setzero_si128();
        __m128i d;
        if (filter == 1) {
            d = _mm_add_epi8(x, left);
        } else if (filter == 3) {
            // The floor of the mean: the rounded-up mean less the lost low bit.
            const __m128i mean = _mm_sub_epi8(
                _mm_avg_epu8(left, up), _mm_and_si128(_mm_xor_si128(left, up), _mm_set1_epi8(1)));
            d = _mm_add_epi8(x, mean);
        } else {
            const __m128i b = _mm_unpacklo_epi8(up, zero);
            const __m128i pa0 = _mm_sub_epi16(b, c);  // p - a
            const __m128i pb0 = _mm_sub_epi16(a, c);  // p - b
            const __m128i pc0 = _mm_add_epi16(pa0, pb0);
            const auto abs16 = [](__m128i v) {
                return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
            };
            const __m128i pa = abs16(pa0), pb = abs16(pb0), pc = abs16(pc0);
            const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
            // Ties go to a, then b, then c.
            const __m128i useA = _mm_cmpeq_epi16(smallest, pa);
            const __m128i useB = _mm_andnot_si128(useA, _mm_cmpeq_epi16(smallest, pb));
            const __m128i useC = _mm_andnot_si128(_mm_or_si128(useA, useB), _mm_set1_epi16(-1));
            const __m128i predicted =
                _mm_or_si128(_mm_or_si128(_mm_and_si128(useA, a), _mm_and_si128(useB, b)),
                             _mm_and_si128(useC, c));
            d = _mm_add_epi8(x, _mm_packus_epi16(predicted, predicted));
            a = _mm_unpacklo_epi8(d, zero);
            c = b;
        }
        left = d;
        return d;
    }
};

template <std::size_t Bpp>
void UnfilterPixels(std::uint8_t filter, const std::uint8_t* in, const std::uint8_t* prev,
                    std::uint8_t* out, std::size_t n) {
    PixelChain chain;
    for (std::size_t i = 0; i < n; i += Bpp)
        StorePixel<Bpp>(out + i,
                        chain.Next(filter, LoadPixel<Bpp>(in + i), LoadPixel<Bpp>(prev + i)));
}

// Two rows at once, each with its own chain: a pixel of the lower row needs only the pixels
// of the upper row at and before it, so the two chains run side by side and the processor
// overlaps their latencies, where one row alone waits on each pixel's predictor.
template <std::size_t Bpp>
void UnfilterPixelPair(std::uint8_t filter0, const std::uint8_t* in0, std::uint8_t filter1,
                       const std::uint8_t* in1, const std::uint8_t* prev, std::uint8_t* out0,
                       std::uint8_t* out1, std::size_t n) {
    PixelChain upper, lower;
    for (std::size_t i = 0; i < n; i += Bpp) {
        const __m128i d0 = upper.Next(filter0, LoadPixel<Bpp>(in0 + i), LoadPixel<Bpp>(prev + i));
        StorePixel<Bpp>(out0 + i, d0);
        StorePixel<Bpp>(out1 + i, lower.Next(filter1, LoadPixel<Bpp>(in1 + i), d0));
    }
}
#endif

// One row's filter undone: `in` filtered, `prev` the row above unfiltered (zeros for the
// first), `out` this row unfiltered. False for a filter type PNG does not have.
bool Unfilter(std::uint8_t filter, const std::uint8_t* in, const std::uint8_t* prev,
              std::uint8_t* out, std::size_t n, std::size_t bpp) {
    if (filter > 4) return false;
    if (filter == 0) {
        std::memcpy(out, in, n);
        return true;
    }
    if (filter == 2) {
        std::size_t i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= n; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(x, up));
        }
#endif
        for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] + prev[i]);
        return true;
    }
#if defined(__SSE2__)
    if (bpp == 4) {
        UnfilterPixels<4>(filter, in, prev, out, n);
        return true;
    }
    if (bpp == 3) {
        UnfilterPixels<3>(filter, in, prev, out, n);
        return true;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? out[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        int predicted;
        if (filter == 1) {
            predicted = a;
        } else if (filter == 3) {
            predicted = (a + b) >> 1;
        } else {
            const int pa = b > c ? b - c : c - b;
            const int pb = a > c ? a - c : c - a;
            const int pc = a + b - 2 * c < 0 ? 2 * c - a - b : a + b - 2 * c;
            predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        out[i] = static_cast<std::uint8_t>(in[i] + predicted);
    }
    return true;
}

// Two rows undone at once when both carry a chain from pixel to pixel (Sub, Average, Paeth):
// `out0` is the row below `prev`, `out1` the row below that. False when this does not apply;
// the rows are then undone one at a time.
bool UnfilterPair(std::uint8_t filter0, const std::uint8_t* in0, std::uint8_t filter1,
                  const std::uint8_t* in1, const std::uint8_t* prev, std::uint8_t* out0,
                  std::uint8_t* out1, std::size_t n, std::size_t bpp) {
#if defined(__SSE2__)
    const auto chained = [](std::uint8_t f) { return f == 1 || f == 3 || f == 4; };
    if (!chained(filter0) || !chained(filter1)) return false;
    if (bpp == 4) {
        UnfilterPixelPair<4>(filter0, in0, filter1, in1, prev, out0, out1, n);
        return true;
    }
    if (bpp == 3) {
        UnfilterPixelPair<3>(filter0, in0, filter1, in1, prev, out0, out1, n);
        return true;
    }
#else
    (void)filter0, (void)in0, (void)filter1, (void)in1, (void)prev, (void)out0, (void)out1, (void)n,
        (void)bpp;
#endif
    return false;
}

struct FreeBuffer {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

// 8-bit RGB and RGBA pictures without interlacing, which are nearly all photos and
// screenshots: the whole zlib stream inflated at once by libdeflate (several times as fast as
// zlib, and its Adler-32 check with it), the rows unfiltered and turned into Qt's words in
// the memory that becomes the picture's. Debian's libspng unfilters byte by byte through a
// switch, which cost more than the inflating. GenericError for anything this path does not
// accept; the caller then decodes row by row as before, so damaged files keep their verdict.
GpStatus DecodeWholeStream(ByteView bytes, const spng_ihdr& ihdr, std::uint64_t idatBytes,
                           const spng_trns* trns, bool alpha, QImage& image) {
    const std::size_t width = ihdr.width, height = ihdr.height;
    const std::size_t bpp = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4 : 3;
    const std::size_t rowBytes = width * bpp;
    const std::size_t outRowBytes = width * 4;
    const std::size_t filteredBytes = height * (rowBytes + 1);
    // The filtered rows sit at the end of the picture's memory, far enough on that writing
    // row y never reaches the filtered row y + 1 (3-byte pixels grow to 4 as they go).
    const std::size_t lead = height * (outRowBytes - std::min(outRowBytes, rowBytes + 1));
    const std::size_t total = std::max(height * outRowBytes, lead + filteredBytes);
    std::unique_ptr<std::uint8_t, FreeBuffer> memory(
        static_cast<std::uint8_t*>(std::malloc(total)));
    if (!memory) return OutOfMemory;
    std::uint8_t* const base = memory.get();
    {
        ByteBuffer stream;
        try {
            stream = JoinImageData(bytes, idatBytes);
        } catch (const std::bad_alloc&) {
            return OutOfMemory;
        }
        libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
        if (inflater == nullptr) return OutOfMemory;
        std::size_t used = 0;
        // Exactly the rows, with data after the stream's end allowed as libpng allows it.
        const libdeflate_result r = libdeflate_zlib_decompress_ex(
            inflater, stream.data(), stream.size(), base + lead, filteredBytes, &used, nullptr);
        libdeflate_free_decompressor(inflater);
        if (r != LIBDEFLATE_SUCCESS) return GenericError;
    }
    // The row above and the two rows being undone, unfiltered.
    std::vector<std::uint8_t> rows;
    try {
        rows.assign(rowBytes * 3, 0);
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    std::uint8_t* prev = rows.data();
    std::uint8_t* cur = rows.data() + rowBytes;
    std::uint8_t* next = rows.data() + 2 * rowBytes;
    const bool key = trns != nullptr && bpp == 3;
    const std::uint32_t keyRed = key ? trns->red : 0, keyGreen = key ? trns->green : 0,
                        keyBlue = key ? trns->blue : 0;
    // Row y of the picture, from its unfiltered bytes to Qt's words. It never reaches the
    // filtered row y + 1, so the filtered rows after it are still whole.
    const auto writeRow = [&](std::size_t y, const std::uint8_t* row) {
        std::uint8_t* outRow = base + y * outRowBytes;
        if (bpp == 4) {
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint8_t* p = row + 4 * x;
                const std::uint32_t v = (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) |
                                        (std::uint32_t{p[1]} << 8) | p[2];
                std::memcpy(outRow + 4 * x, &v, 4);
            }
        } else {
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint8_t* p = row + 3 * x;
                const bool clear = key && p[0] == keyRed && p[1] == keyGreen && p[2] == keyBlue;
                const std::uint32_t v = (clear ? 0u : 0xFF000000u) | (std::uint32_t{p[0]} << 16) |
                                        (std::uint32_t{p[1]} << 8) | p[2];
                std::memcpy(outRow + 4 * x, &v, 4);
            }
        }
    };
    for (std::size_t y = 0; y < height;) {
        const std::uint8_t* in = base + lead + y * (rowBytes + 1);
        if (y + 1 < height) {
            // Both filtered rows are read before either row is written out.
            const std::uint8_t* below = in + rowBytes + 1;
            if (UnfilterPair(in[0], in + 1, below[0], below + 1, prev, cur, next, rowBytes, bpp)) {
                writeRow(y, cur);
                writeRow(y + 1, next);
                std::swap(prev, next);
                y += 2;
                continue;
            }
        }
        if (!Unfilter(in[0], in + 1, prev, cur, rowBytes, bpp)) return GenericError;
        writeRow(y, cur);
        std::swap(prev, cur);
        ++y;
    }
    QImage wrapped(base, static_cast<int>(width), static_cast<int>(height),
                   static_cast<qsizetype>(outRowBytes),
                   alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32, std::free, base);
    if (wrapped.isNull()) return OutOfMemory;
    memory.release();  // the picture frees it
    image = std::move(wrapped);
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

    const bool grey = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE;
    const bool palette = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    spng_trns trns{};
    const bool haveTrns = spng_get_trns(ctx.get(), &trns) == 0;
    spng_plte plte{};
    if (palette) {
        if (int e = spng_get_plte(ctx.get(), &plte); e != 0) return StatusOf(e);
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

    QImage image;
    GpStatus status = GenericError;
    if (ihdr.bit_depth == 8 && ihdr.interlace_method == 0 &&
        (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ||
         ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA)) {
        status = DecodeWholeStream(bytes, ihdr, survey.idatBytes, haveTrns ? &trns : nullptr, alpha,
                                   image);
        if (status == OutOfMemory) return status;
    }
    if (status != Ok) {
        image = QImage(static_cast<int>(ihdr.width), static_cast<int>(ihdr.height),
                       alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (image.isNull()) return OutOfMemory;
        if (ihdr.bit_depth == 16)
            status = DecodeDeepInto(ctx.get(), ihdr.interlace_method != 0, image);
        else if (palette)
            status = DecodePaletteInto(ctx.get(), ihdr, plte, trns, haveTrns, image);
        else
            status = DecodeDirectInto(ctx.get(), ihdr.interlace_method != 0,
                                      grey && haveTrns && ihdr.bit_depth > 1, image);
        if (status != Ok) return status;
    }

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
    // EXIF's orientation, or failing that XMP's.
    ByteBuffer app1{'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), survey.exif.begin(), survey.exif.end());
    int orientation = survey.exif.empty() ? 0 : ExifOrientation(app1);
    if (orientation == 0) orientation = XmpOrientation(survey.xmp);
    const Uprighting turn = UprightingFor(orientation);
    if (turn.quarterTurns != 0 || turn.mirror) {
        QImage turned = TurnedImage(image, turn.quarterTurns, turn.mirror);
        if (turned.isNull()) return OutOfMemory;
        image = std::move(turned);
    }
    out.frames = survey.frames;
    out.pixels = std::move(image);
    return Ok;
}

}  // namespace zx
