#include "platform/format_sniffing.h"

#include <algorithm>
#include <cstring>

namespace zx {
namespace {}  // namespace

std::uint32_t LittleEndian(ByteView b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

namespace {

std::uint32_t BigEndian32(ByteView b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

constexpr std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

bool BmpHasItsPixels(ByteView b) {
    if (b.size() < 26) return false;
    const std::uint32_t offset = LittleEndian(b, 10, 4);
    const std::uint32_t headerSize = LittleEndian(b, 14, 4);
    std::int64_t w = 0, h = 0;
    std::uint32_t bits = 0, compression = 0;
    if (headerSize == 12) {
        w = LittleEndian(b, 18, 2);
        h = LittleEndian(b, 20, 2);
        bits = LittleEndian(b, 24, 2);
    } else if (headerSize >= 40 && b.size() >= 34) {
        w = static_cast<std::int32_t>(LittleEndian(b, 18, 4));
        h = static_cast<std::int32_t>(LittleEndian(b, 22, 4));
        bits = LittleEndian(b, 28, 2);
        compression = LittleEndian(b, 30, 4);
    } else {
        return true;  // a header we do not know; the reader decides
    }
    // Run-length and embedded formats have no fixed size.
    if ((compression != 0 && compression != 3) || w <= 0 || bits == 0 || bits > 32) return true;
    const std::int64_t rowBytes = (w * bits + 31) / 32 * 4;
    return std::int64_t{offset} + rowBytes * (h < 0 ? -h : h) <=
           static_cast<std::int64_t>(b.size());
}

bool GifHasFirstFrame(ByteView b) {
    // Header and screen descriptor, the global colour table, then extensions up to the first
    // image, whose data sub-blocks must all be there.
    if (b.size() < 13) return false;
    std::size_t at = 13;
    if (b[10] & 0x80) at += 3 * (std::size_t{1} << ((b[10] & 7) + 1));
    const auto skipSubBlocks = [&b, &at] {
        for (;;) {
            if (at >= b.size()) return false;
            const std::size_t n = b[at++];
            if (n == 0) return true;
            at += n;
        }
    };
    while (at < b.size()) {
        if (b[at] == 0x21) {
            at += 2;
            if (!skipSubBlocks()) return false;
        } else if (b[at] == 0x2C) {
            if (at + 10 > b.size()) return false;
            const std::uint8_t flags = b[at + 9];
            at += 10;
            if (flags & 0x80) at += 3 * (std::size_t{1} << ((flags & 7) + 1));
            ++at;  // the LZW minimum code size
            return skipSubBlocks();
        } else {
            return false;
        }
    }
    return false;
}

// The brands of HEIF files with HEVC pictures, of AVIF, and of the generic image file.
bool IsHeifBrand(const std::uint8_t* brand) {
    static const char* const kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx",
                                          "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
    for (const char* known : kBrands)
        if (std::memcmp(brand, known, 4) == 0) return true;
    return false;
}

bool LooksLikeHeif(ByteView b) {
    if (b.size() < 16 || std::memcmp(b.data() + 4, "ftyp", 4) != 0) return false;
    if (IsHeifBrand(b.data() + 8)) return true;
    // The compatible brands follow the major brand and its version, within the box.
    const std::size_t boxEnd = std::min<std::size_t>(BigEndian32(b, 0), b.size());
    for (std::size_t at = 16; at + 4 <= boxEnd; at += 4)
        if (IsHeifBrand(b.data() + at)) return true;
    return false;
}

}  // namespace

PictureKind SniffPictureKind(ByteView b) {
    if (b.size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, b.begin()))
        return PictureKind::Png;
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) return PictureKind::Jpeg;
    if (LooksLikeHeif(b)) return PictureKind::Heif;
    if (b.size() >= 8 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                          (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43))))
        return PictureKind::Tiff;
    return PictureKind::Other;
}

ClaimedSize SizeFromHeader(ByteView b) {
    constexpr std::int64_t kHuge = 0x7FFFFFFF;
    if (b.size() >= 24 && std::equal(kPngSignature, kPngSignature + 8, b.begin()) &&
        std::memcmp(b.data() + 12, "IHDR", 4) == 0) {
        const std::uint32_t w = BigEndian32(b, 16), h = BigEndian32(b, 20);
        if (w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return {true, kHuge, kHuge};
        return {true, w, h};
    }
    if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M' && LittleEndian(b, 14, 4) >= 40) {
        const auto w = static_cast<std::int32_t>(LittleEndian(b, 18, 4));
        const auto h = static_cast<std::int32_t>(LittleEndian(b, 22, 4));
        if (w == INT32_MIN || h == INT32_MIN) return {true, kHuge, kHuge};
        return {true, w < 0 ? -std::int64_t{w} : w, h < 0 ? -std::int64_t{h} : h};
    }
    return {};
}

bool LooksLikeTga(ByteView b) {
    if (b.size() < 18 || b[1] > 1) return false;
    const std::uint8_t type = b[2], depth = b[16];
    const bool knownType =
        type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool knownDepth = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    return knownType && knownDepth;
}

bool JpegHasItsEnd(ByteView b) {
    // Walk the marker segments to the first scan; its end-of-image marker must follow it
    // (inside scan data a 0xFF byte is always followed by 0x00 or a restart marker).
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        // Stray bytes between segments (a damaged APPn length leaves some) are skipped, as
        // libjpeg skips them with a warning.
        if (b[at] != 0xFF) {
            ++at;
            continue;
        }
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA) {
            for (std::size_t i = at + 2; i + 1 < b.size(); ++i)
                if (b[i] == 0xFF && b[i + 1] == 0xD9) return true;
            return false;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        at += 2 + ((std::size_t{b[at + 2]} << 8) | b[at + 3]);
    }
    return false;
}

bool LooksComplete(std::string_view format, ByteView bytes) {
    if (format == "jpeg" || format == "jpg") return JpegHasItsEnd(bytes);
    if (format == "bmp") return BmpHasItsPixels(bytes);
    if (format == "gif") return GifHasFirstFrame(bytes);
    return true;
}

}  // namespace zx
