/*
 * Builds PNG chunks and inserts them into a file held in a buffer, and reads back the picture size
 * and a text chunk. Both inserters first check for the signature followed by IHDR, then build a
 * whole chunk (big-endian length, type, data, CRC-32 of type and data) and insert it into the
 * buffer. The tEXt chunk goes at byte 33, right after IHDR. That is the only place ReadPngHead
 * looks for text. PngInternationalText only builds the data of an iTXt chunk, which a caller can
 * hand to the chunk inserter.
 */
#include "platform/png_text.h"

#include <libdeflate.h>

#include <cstring>

namespace zx {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// 8 + 4 + 4 + 13 + 4 = 33, so IHDR's data runs from byte 16 to byte 28, and its CRC ends at 33.
constexpr std::size_t kHeaderEnd = 8 + 4 + 4 + 13 + 4;  // signature and the whole IHDR

std::uint32_t U32At(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
void PutU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
// Requires IHDR's length field to be exactly 13, so kHeaderEnd is where the next chunk begins.
bool StartsWithHeader(const std::uint8_t* p, std::size_t size) {
    return size >= kHeaderEnd && std::memcmp(p, kSignature, 8) == 0 && U32At(p + 8) == 13 &&
           std::memcmp(p + 12, "IHDR", 4) == 0;
}

}  // namespace

bool InsertPngTextAfterHeader(ByteBuffer& png, std::string_view keyword, std::string_view text) {
    if (!StartsWithHeader(png.data(), png.size()) || keyword.empty() || keyword.size() > 79 ||
        keyword.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos)
        return false;
    // For keyword "cmd" and text "ab": 3 + 1 + 2 = 6 data bytes, and an 18-byte chunk.
    const std::size_t length = keyword.size() + 1 + text.size();
    ByteBuffer chunk(4 + 4 + length + 4);
    PutU32(chunk.data(), static_cast<std::uint32_t>(length));
    std::memcpy(chunk.data() + 4, "tEXt", 4);
    std::memcpy(chunk.data() + 8, keyword.data(), keyword.size());
    chunk[8 + keyword.size()] = 0;
    if (!text.empty()) std::memcpy(chunk.data() + 9 + keyword.size(), text.data(), text.size());
    // The CRC covers the type and the data but not the length field, hence offset 4 and 4 + length
    // bytes.
    PutU32(chunk.data() + 8 + length,
           static_cast<std::uint32_t>(libdeflate_crc32(0, chunk.data() + 4, 4 + length)));
    png.insert(png.begin() + kHeaderEnd, chunk.begin(), chunk.end());
    return true;
}

bool InsertPngChunkBeforeImageData(ByteBuffer& png, std::string_view type, ByteView data) {
    if (!StartsWithHeader(png.data(), png.size()) || type.size() != 4 || data.size() > 0x7FFFFFFFu)
        return false;
    // Walk the chunks from IHDR to the first IDAT; every one must be whole.
    std::size_t at = 8;
    for (;;) {
        // `at` never passes the end, because each step below keeps at + 12 + length within the
        // buffer.
        if (png.size() - at < 12) return false;
        const std::uint32_t length = U32At(png.data() + at);
        if (length > 0x7FFFFFFFu || length > png.size() - at - 12) return false;
        if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) break;
        // A file without an IDAT runs into the size check above and fails, leaving `png`
        // unchanged.
        at += 12 + std::size_t{length};
    }
    ByteBuffer chunk(12 + data.size());
    PutU32(chunk.data(), static_cast<std::uint32_t>(data.size()));
    std::memcpy(chunk.data() + 4, type.data(), 4);
    if (!data.empty()) std::memcpy(chunk.data() + 8, data.data(), data.size());
    PutU32(chunk.data() + 8 + data.size(),
           static_cast<std::uint32_t>(libdeflate_crc32(0, chunk.data() + 4, 4 + data.size())));
    png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
    return true;
}

ByteBuffer PngInternationalText(std::string_view keyword, std::string_view text) {
    ByteBuffer data(keyword.begin(), keyword.end());
    // NUL, no compression (flag and method), empty language tag and translated keyword.
    for (int i = 0; i < 5; ++i) data.push_back(0);
    data.insert(data.end(), text.begin(), text.end());
    return data;
}

std::optional<PngHead> ReadPngHead(const std::uint8_t* head, std::size_t size,
                                   std::string_view keyword) {
    if (!StartsWithHeader(head, size)) return std::nullopt;
    PngHead result;
    // Width and height are IHDR's first data bytes, after 8 signature bytes and 8 bytes of length
    // and type.
    result.width = U32At(head + 16);
    result.height = U32At(head + 20);
    const std::uint8_t* chunk = head + kHeaderEnd;
    const std::size_t left = size - kHeaderEnd;
    if (left < 12 || std::memcmp(chunk + 4, "tEXt", 4) != 0) return result;
    const std::uint32_t length = U32At(chunk);
    // The length is checked before the CRC, so the CRC read stays inside `head`.
    if (length > left - 12) return result;
    if (static_cast<std::uint32_t>(libdeflate_crc32(0, chunk + 4, 4 + length)) !=
        U32At(chunk + 8 + length))
        return result;
    const std::string_view data(reinterpret_cast<const char*>(chunk + 8), length);
    // The size test keeps data[keyword.size()] in range; a prefix match alone would accept a
    // longer keyword.
    if (data.size() > keyword.size() && data.substr(0, keyword.size()) == keyword &&
        data[keyword.size()] == '\0')
        result.text = std::string(data.substr(keyword.size() + 1));
    return result;
}

}  // namespace zx
