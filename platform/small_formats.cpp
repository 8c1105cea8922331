/*
 * Decodes three simple layouts straight from the file's bytes into a QImage. Each decoder first
 * checks its signature and returns NotImplemented when the file is not its kind. It then reads and
 * checks the header, rejects sizes through TooManyPixels, and checks that the file holds enough
 * bytes before it allocates the image. Field turns the BMP's packed channels into 8-bit values.
 */
#include "platform/small_formats.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>

#include "platform/format_sniffing.h"

namespace zx {
namespace {

// One channel of a packed pixel to 8 bits, its bits repeated downwards as the other readers
// widen it (a 5-bit 31 is 255, not 248).
struct Field {
    std::uint32_t mask = 0;
    int shift = 0, bits = 0;
    // shift is the position of the lowest mask bit and bits is the number of bits set. A zero mask
    // leaves both at 0, so Of gives 0.
    explicit Field(std::uint32_t m) : mask(m) {
        if (m == 0) return;
        shift = std::countr_zero(m);
        bits = std::popcount(m);
    }
    // Shifted down, a run of ones plus one is a power of two with no bits in common with the run.
    // For example, 0x7C00 >> 10 is 0x1F, 0x1F & 0x20 is 0, so it passes. A zero mask fails.
    bool Contiguous() const { return mask != 0 && ((mask >> shift) & ((mask >> shift) + 1)) == 0; }
    std::uint32_t Of(std::uint32_t v) const {
        if (bits == 0) return 0;
        const std::uint32_t field = (v & mask) >> shift;
        // Fields of 8 bits or more keep only their top 8 bits.
        if (bits >= 8) return field >> (bits - 8);
        std::uint32_t out = 0;
        // Copies of the field are laid from bit 8 - bits downwards until none would reach bit 0.
        // For 5 bits and the value 31 that is 31 << 3 | 31 >> 2, which is 248 | 7 = 255. A 1-bit
        // field is copied eight times, so 1 becomes 255.
        for (int s = 8 - bits; s > -bits; s -= bits) out |= s >= 0 ? field << s : field >> -s;
        return out & 0xFFu;
    }
};

}  // namespace

GpStatus DecodeBmpFields(ByteView b, DecodedPicture& out) {
    // 54 bytes are the 14-byte file header plus the 40-byte smallest Windows info header.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return NotImplemented;
    const std::uint32_t headerSize = LittleEndian(b, 14, 4);
    const std::uint32_t depth = LittleEndian(b, 28, 2), compression = LittleEndian(b, 30, 4);
    // 16-bit pixels, and 32-bit ones in bit fields (which Qt's reader refuses after some
    // header versions).
    if (headerSize < 40 || !((depth == 16 && (compression == 0 || compression == 3)) ||
                             (depth == 32 && compression == 3)))
        return NotImplemented;
    const auto w = static_cast<std::int32_t>(LittleEndian(b, 18, 4));
    const auto rawH = static_cast<std::int32_t>(LittleEndian(b, 22, 4));
    // INT32_MIN is refused because its magnitude does not fit back into a positive int32 height.
    if (w <= 0 || rawH == 0 || rawH == INT32_MIN) return GenericError;
    const std::int64_t h = rawH < 0 ? -std::int64_t{rawH} : rawH;
    if (TooManyPixels(w, h)) return ValueOverflow;
    // These defaults are the 5-5-5 layout of 16-bit pixels without bit fields.
    std::uint32_t red = 0x7C00, green = 0x03E0, blue = 0x001F, alpha = 0;
    if (compression == 3) {
        // The masks follow a 40-byte header, or sit inside a longer one.
        if (b.size() < 14 + std::size_t{40} + 12) return GenericError;
        red = LittleEndian(b, 54, 4);
        green = LittleEndian(b, 58, 4);
        blue = LittleEndian(b, 62, 4);
        // An alpha mask is read only from headers of at least 56 bytes; otherwise alpha stays 0
        // and the image is opaque.
        if (headerSize >= 56 && b.size() >= 70) alpha = LittleEndian(b, 66, 4);
    }
    // For 16-bit pixels, mask bits above the low 16 can never be set in a pixel and are dropped.
    const std::uint32_t used = depth == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    const Field fr(red & used), fg(green & used), fb(blue & used), fa(alpha & used);
    if (!fr.Contiguous() || !fg.Contiguous() || !fb.Contiguous() ||
        (fa.mask != 0 && !fa.Contiguous()))
        return GenericError;
    const std::uint32_t offset = LittleEndian(b, 10, 4);
    // Rows are padded to whole 4-byte words. For example, 3 pixels of 16 bits give (48 + 31) / 32
    // * 4 = 8 bytes.
    const std::uint64_t rowBytes = (std::uint64_t(w) * depth + 31) / 32 * 4;
    // The pixels may not start inside the headers. Dividing the remaining bytes by the row size,
    // instead of multiplying rowBytes by h, cannot overflow, and rowBytes is never 0 because w >
    // 0.
    if (offset < 14 + headerSize || offset > b.size() ||
        (b.size() - offset) / rowBytes < static_cast<std::uint64_t>(h))
        return GenericError;
    QImage image(w, static_cast<int>(h),
                 fa.mask != 0 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) return OutOfMemory;
    for (std::int64_t y = 0; y < h; ++y) {
        // Bottom-up unless the height is negative.
        const std::int64_t stored = rawH > 0 ? h - 1 - y : y;
        const std::size_t at = offset + static_cast<std::size_t>(stored * rowBytes);
        auto* px = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
        for (std::int32_t x = 0; x < w; ++x) {
            const std::uint32_t v = depth == 16
                                        ? LittleEndian(b, at + 2 * static_cast<std::size_t>(x), 2)
                                        : LittleEndian(b, at + 4 * static_cast<std::size_t>(x), 4);
            px[x] =
                qRgba(static_cast<int>(fr.Of(v)), static_cast<int>(fg.Of(v)),
                      static_cast<int>(fb.Of(v)), fa.mask != 0 ? static_cast<int>(fa.Of(v)) : 255);
        }
    }
    // An alpha field that is zero everywhere was never filled in: the picture is opaque, as
    // browsers show it.
    if (fa.mask != 0) {
        // This scan stops at the first nonzero alpha. When none is found, every pixel gets alpha
        // 255 and the image is relabelled RGB32 without copying.
        bool anyAlpha = false;
        for (int y = 0; y < image.height() && !anyAlpha; ++y) {
            const auto* px = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width() && !anyAlpha; ++x) anyAlpha = qAlpha(px[x]) != 0;
        }
        if (!anyAlpha) {
            for (int y = 0; y < image.height(); ++y) {
                auto* px = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x) px[x] |= 0xFF000000u;
            }
            image.reinterpretAsFormat(QImage::Format_RGB32);
        }
    }
    out.pixels = std::move(image);
    return Ok;
}

GpStatus DecodePlainPnm(ByteView b, DecodedPicture& out) {
    // Only plain bitmaps, greymaps and pixmaps (P1, P2 and P3) are taken here.
    if (b.size() < 3 || b[0] != 'P' || b[1] < '1' || b[1] > '3') return NotImplemented;
    const int kind = b[1] - '0';
    std::size_t at = 2;
    const auto isSpace = [](std::uint8_t c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    // Skips white space and comments (from # to the end of the line).
    const auto skip = [&] {
        while (at < b.size()) {
            if (b[at] == '#') {
                while (at < b.size() && b[at] != '\n' && b[at] != '\r') ++at;
            } else if (isSpace(b[at])) {
                ++at;
            } else {
                break;
            }
        }
    };
    // A decimal number of at most `limit`; -1 when there is none or it is larger.
    const auto number = [&](std::int64_t limit) -> std::int64_t {
        skip();
        if (at >= b.size() || b[at] < '0' || b[at] > '9') return -1;
        std::int64_t v = 0;
        while (at < b.size() && b[at] >= '0' && b[at] <= '9') {
            v = v * 10 + (b[at++] - '0');
            // The limit is checked after each digit, so v never exceeds limit * 10 + 9 and cannot
            // overflow.
            if (v > limit) return -1;
        }
        return v;
    };
    // Width is read before height, as both are stored in the file.
    const std::int64_t w = number(0x7FFFFFFF), h = number(0x7FFFFFFF);
    if (w <= 0 || h <= 0) return GenericError;
    if (TooManyPixels(w, h)) return ValueOverflow;
    const std::int64_t maxValue = kind == 1 ? 1 : number(65535);
    // A maximum of 0 is refused, which keeps the scaling below from dividing by zero.
    if (maxValue <= 0) return GenericError;
    const int channels = kind == 3 ? 3 : 1;
    // Each sample takes at least a byte (a digit; a separator too, bar the last, for P2 and P3):
    // a file too short for its size is refused before the picture is allocated.
    const std::uint64_t samples = static_cast<std::uint64_t>(w * h) * channels;
    // For example, a 2 x 2 P2 file has 4 samples and needs at least 7 bytes, "0 0 0 0". P1 digits
    // may run together, so they need only one byte each.
    const std::uint64_t least = kind == 1 ? samples : 2 * samples - 1;
    // skip and number never move at past the end, so this subtraction cannot wrap.
    if (b.size() - at < least) return GenericError;
    QImage image(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGB32);
    if (image.isNull()) return OutOfMemory;
    for (std::int64_t y = 0; y < h; ++y) {
        auto* px = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
        for (std::int64_t x = 0; x < w; ++x) {
            int v[3] = {0, 0, 0};
            for (int c = 0; c < channels; ++c) {
                std::int64_t s;
                if (kind == 1) {
                    // One digit a pixel, with or without space between them; 1 is black.
                    skip();
                    if (at >= b.size() || (b[at] != '0' && b[at] != '1')) return GenericError;
                    // In P1, a 1 becomes sample 0 and a 0 becomes sample 1, which scale to 0 and
                    // 255 with maxValue 1.
                    s = b[at++] == '1' ? 0 : 1;
                } else {
                    s = number(maxValue);
                    if (s < 0) return GenericError;
                }
                // The sample is scaled to 0 to 255 with rounding. For example, with maxValue 15
                // the sample 7 gives (1785 + 7) / 15 = 119.
                v[c] = static_cast<int>((s * 255 + maxValue / 2) / maxValue);
            }
            px[x] = channels == 3 ? qRgb(v[0], v[1], v[2]) : qRgb(v[0], v[0], v[0]);
        }
    }
    out.pixels = std::move(image);
    return Ok;
}

GpStatus DecodePam(ByteView b, DecodedPicture& out) {
    if (!LooksLikePam(b)) return NotImplemented;
    // Header lines of a keyword and a value up to ENDHDR; comments start with #.
    std::size_t at = 3;
    std::int64_t w = -1, h = -1, depth = -1, maxValue = -1;
    bool ended = false;
    while (at < b.size() && !ended) {
        std::size_t end = at;
        while (end < b.size() && b[end] != '\n') ++end;
        const std::string_view line(reinterpret_cast<const char*>(b.data() + at), end - at);
        // A last line with no newline leaves at one past the end, which the byte count below
        // clamps with std::min.
        at = end + 1;
        const std::size_t space = line.find_first_of(" \t");
        const std::string_view key = line.substr(0, space);
        std::int64_t value = -1;
        if (space != std::string_view::npos) {
            value = 0;
            for (char c : line.substr(space + 1)) {
                if (c == ' ' || c == '\t' || c == '\r') continue;
                // Blanks and carriage returns inside the value are skipped, so digits on both
                // sides of a blank join into one number. Any other character makes the value -1.
                // Checking the size before multiplying keeps the value within int64.
                if (c < '0' || c > '9' || value > 0x7FFFFFFF) {
                    value = -1;
                    break;
                }
                value = value * 10 + (c - '0');
            }
        }
        // "ENDHDR\r" accepts a header written with CRLF line ends.
        if (key == "ENDHDR" || key == "ENDHDR\r")
            ended = true;
        else if (key == "WIDTH")
            w = value;
        else if (key == "HEIGHT")
            h = value;
        else if (key == "DEPTH")
            depth = value;
        else if (key == "MAXVAL")
            maxValue = value;
    }
    if (!ended || w <= 0 || h <= 0 || depth < 1 || depth > 4 || maxValue < 1 || maxValue > 65535)
        return GenericError;
    if (TooManyPixels(w, h)) return ValueOverflow;
    // A maximum above 255 takes two bytes per sample, read high byte first.
    const std::uint64_t sampleBytes = maxValue > 255 ? 2 : 1;
    if ((b.size() - std::min(at, b.size())) / (sampleBytes * depth) <
        static_cast<std::uint64_t>(w * h))
        return GenericError;
    // Grey, grey and alpha, RGB, RGBA, by the number of samples (the tuple type only names it).
    const bool alpha = depth == 2 || depth == 4;
    QImage image(static_cast<int>(w), static_cast<int>(h),
                 alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) return OutOfMemory;
    const auto sample = [&] {
        std::uint32_t v = b[at++];
        if (sampleBytes == 2) v = (v << 8) | b[at++];
        // A sample above MAXVAL is clamped to it before scaling, so it is not refused.
        return static_cast<int>((std::min<std::uint32_t>(v, maxValue) * 255 + maxValue / 2) /
                                maxValue);
    };
    for (std::int64_t y = 0; y < h; ++y) {
        auto* px = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
        for (std::int64_t x = 0; x < w; ++x) {
            int c[4];
            for (int i = 0; i < depth; ++i) c[i] = sample();
            // Depths 1 and 2 are grey, copied into all three colours. Depth 2 and depth 4 carry
            // alpha in their last sample.
            px[x] = depth <= 2 ? qRgba(c[0], c[0], c[0], depth == 2 ? c[1] : 255)
                               : qRgba(c[0], c[1], c[2], depth == 4 ? c[3] : 255);
        }
    }
    out.pixels = std::move(image);
    return Ok;
}

}  // namespace zx
