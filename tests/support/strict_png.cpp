/*
 * Decodes a PNG while refusing what a lenient reader would let pass. DecodePngStrictly walks the
 * chunks after the signature, checking bounds, CRC and order, gathers IDAT bodies and inflates any
 * iCCP profile; it then inflates the image data through Inflate, which demands an exact length and
 * nothing after the stream, and undoes each row's filter into RGBA. Every refusal goes through
 * Fail, so a result with ok false carries its reason.
 */
#include "tests/support/strict_png.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zx::test {
namespace {

std::uint32_t U32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

StrictPng Fail(std::string why) {
    StrictPng r;
    r.error = std::move(why);
    return r;
}

// Inflates a whole zlib stream; false unless it ends exactly at the end of `in` with a good
// Adler-32 and gives exactly `expected` bytes (when expected is not SIZE_MAX).
bool Inflate(const std::vector<std::uint8_t>& in, std::size_t expected,
             std::vector<std::uint8_t>& out, std::string& error) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        error = "inflateInit failed";
        return false;
    }
    // A known size gets one spare byte so surplus output is seen: for 145 expected bytes the
    // buffer holds 146. An unknown size, as for iCCP, starts at four times the input plus 1024 and
    // doubles when full.
    out.assign(expected == SIZE_MAX ? in.size() * 4 + 1024 : expected + 1, 0);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    std::size_t produced = 0;
    int rc = Z_OK;
    for (;;) {
        if (produced == out.size()) {
            // A known-size buffer filled to its spare byte means the stream runs long; rc is still
            // Z_OK, so it is refused below.
            if (expected != SIZE_MAX) break;
            out.resize(out.size() * 2);
        }
        z.next_out = out.data() + produced;
        // avail_out is a uInt, so one call is offered at most 2^30 bytes.
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, 1u << 30));
        const uInt before = z.avail_out;
        rc = inflate(&z, Z_NO_FLUSH);
        produced += before - z.avail_out;
        if (rc != Z_OK) break;
        // All input used with room still left means the stream stopped short of its end.
        if (z.avail_in == 0 && z.avail_out != 0) break;
    }
    // Input left after the stream's end is refused as trailing data.
    const std::size_t leftover = z.avail_in;
    std::string message = z.msg != nullptr ? z.msg : "";
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        error = "zlib stream: " +
                (message.empty() ? "incomplete (code " + std::to_string(rc) + ")" : message);
        return false;
    }
    if (leftover != 0) {
        error = "zlib stream: " + std::to_string(leftover) + " bytes after its end";
        return false;
    }
    if (expected != SIZE_MAX && produced != expected) {
        error = "image data holds " + std::to_string(produced) + " bytes, expected " +
                std::to_string(expected);
        return false;
    }
    out.resize(produced);
    return true;
}

// The PNG Paeth predictor: whichever of left a, above b and upper-left c is nearest to a + b - c,
// ties going to a, then b. With a = 10, b = 20, c = 15, p is 15 and c wins at distance 0.
int Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

}  // namespace

// Rows are 4 * width bytes; R, G, B, A are repacked with A on top, so bytes 10, 20, 30, 40 give
// 0x280A141E.
std::uint32_t StrictPng::Argb(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = rgba.data() + (std::size_t{y} * width + x) * 4;
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

StrictPng DecodePngStrictly(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return Fail("no PNG signature");
    StrictPng r;
    std::vector<std::uint8_t> idat;
    bool seenIhdr = false, seenIend = false, idatEnded = false;
    int bitDepth = 0, interlace = 0;
    std::size_t at = 8;
    while (at < size) {
        if (seenIend) return Fail("bytes after IEND");
        if (size - at < 12) return Fail("truncated chunk at byte " + std::to_string(at));
        const std::uint32_t length = U32(data + at);
        // The bound is written as size - at - 12 so adding length to at cannot overflow.
        if (length > 0x7FFFFFFFu || length > size - at - 12)
            return Fail("chunk length runs past the end at byte " + std::to_string(at));
        const std::uint8_t* type = data + at + 4;
        const std::uint8_t* body = data + at + 8;
        const std::string name(reinterpret_cast<const char*>(type), 4);
        // The CRC covers type and body, not the length field.
        const uLong crc = crc32(0, type, length + 4);
        if (crc != U32(body + length)) return Fail("bad CRC in " + name + " chunk");
        if (!seenIhdr && name != "IHDR") return Fail("first chunk is " + name + ", not IHDR");
        if (name == "IHDR") {
            if (seenIhdr) return Fail("second IHDR");
            if (length != 13) return Fail("IHDR of length " + std::to_string(length));
            seenIhdr = true;
            r.width = U32(body);
            r.height = U32(body + 4);
            bitDepth = body[8];
            r.colourType = body[9];
            interlace = body[12];
            if (r.width == 0 || r.height == 0 || r.width > 0x7FFFFFFFu || r.height > 0x7FFFFFFFu)
                return Fail("bad size in IHDR");
            // Compression and filter methods must be 0; interlace 1 passes here and is refused
            // after the chunk walk.
            if (body[10] != 0 || body[11] != 0 || interlace > 1) return Fail("bad method in IHDR");
        } else if (name == "IDAT") {
            if (idatEnded) return Fail("IDAT chunks are not consecutive");
            idat.insert(idat.end(), body, body + length);
        } else if (name == "IEND") {
            if (length != 0) return Fail("IEND with data");
            seenIend = true;
        } else if (name == "iCCP") {
            if (!idat.empty()) return Fail("iCCP after IDAT");
            // A profile name ends at a NUL within the first 80 bytes.
            const void* nul = std::memchr(body, 0, std::min<std::uint32_t>(length, 80));
            if (nul == nullptr) return Fail("iCCP without a name");
            const std::size_t nameLength = static_cast<const std::uint8_t*>(nul) - body;
            // The body must hold the name, its NUL and the compression-method byte.
            if (nameLength == 0 || nameLength + 2 > length) return Fail("bad iCCP");
            if (body[nameLength + 1] != 0) return Fail("iCCP compression method");
            std::vector<std::uint8_t> z(body + nameLength + 2, body + length);
            std::string error;
            if (!Inflate(z, SIZE_MAX, r.iccProfile, error)) return Fail("iCCP " + error);
            r.hasIccp = true;
        } else if ((type[0] & 0x20) == 0) {
            return Fail("unknown critical chunk " + name);
        }
        // Any other chunk after image data closes the IDAT run, so a later IDAT is refused.
        if (name != "IDAT" && !idat.empty()) idatEnded = true;
        at += std::size_t{length} + 12;
    }
    if (!seenIend) return Fail("no IEND");
    if (idat.empty()) return Fail("no IDAT");
    if (bitDepth != 8 || (r.colourType != 6 && r.colourType != 2) || interlace != 0)
        return Fail("only 8-bit RGB or RGBA without interlacing is decoded here");
    const std::size_t channels = r.colourType == 6 ? 4 : 3;
    const std::size_t rowBytes = std::size_t{r.width} * channels;
    // Each row carries a filter-type byte before its pixels: a 7 by 5 RGBA image has 28-byte rows
    // and expects 29 * 5 = 145 bytes.
    const std::size_t expected = (rowBytes + 1) * r.height;
    std::vector<std::uint8_t> raw;
    std::string error;
    if (!Inflate(idat, expected, raw, error)) return Fail(error);
    // prev starts as zeros, so the first row sees 0 above and upper-left.
    std::vector<std::uint8_t> prev(rowBytes, 0), cur(rowBytes);
    r.rgba.assign(std::size_t{r.width} * r.height * 4, 0);
    for (std::uint32_t y = 0; y < r.height; ++y) {
        const std::uint8_t* in = raw.data() + y * (rowBytes + 1);
        const int filter = in[0];
        if (filter > 4)
            return Fail("filter type " + std::to_string(filter) + " in row " + std::to_string(y));
        for (std::size_t i = 0; i < rowBytes; ++i) {
            // a, b and c are the same channel in the left, above and upper-left pixels, 0 past the
            // left edge.
            const int a = i >= channels ? cur[i - channels] : 0;
            const int b = prev[i];
            const int c = i >= channels ? prev[i - channels] : 0;
            int p = 0;
            switch (filter) {
                case 1:
                    p = a;
                    break;
                case 2:
                    p = b;
                    break;
                case 3:
                    p = (a + b) / 2;
                    break;
                case 4:
                    p = Paeth(a, b, c);
                    break;
                default:
                    break;
            }
            // The cast wraps the sum modulo 256, as PNG filtering requires.
            cur[i] = static_cast<std::uint8_t>(in[1 + i] + p);
        }
        std::uint8_t* out = r.rgba.data() + std::size_t{y} * r.width * 4;
        for (std::uint32_t x = 0; x < r.width; ++x) {
            out[4 * x + 0] = cur[x * channels + 0];
            out[4 * x + 1] = cur[x * channels + 1];
            out[4 * x + 2] = cur[x * channels + 2];
            out[4 * x + 3] = channels == 4 ? cur[x * channels + 3] : 255;
        }
        // The unfiltered row becomes prev for the next; cur is fully rewritten before it is read
        // again.
        std::swap(prev, cur);
    }
    r.ok = true;
    return r;
}

// The whole file is read into memory first; an unopenable path is refused with its name.
StrictPng DecodePngFileStrictly(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail("cannot open " + path);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    return DecodePngStrictly(bytes);
}

}  // namespace zx::test
