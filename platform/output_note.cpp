/*
 * Writes a short text note into an encoded PNG, JPEG or WebP file, and reads it back along with
 * the picture's size from the headers alone. InsertOutputNote picks the format by signature and
 * adds a PNG text chunk, a JPEG COM segment after the leading APPn segments, or a WebP chunk
 * through libwebpmux. ReadOutputNote reads through a ReadAt callback, so the file need not be in
 * memory. Each reader checks chunk and segment lengths against the file size, stops after 4096
 * steps, and ignores notes longer than kMostNote.
 */
#include "platform/output_note.h"

#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/png_text.h"

namespace zx {
namespace {

// The longest note accepted, both when inserting and when reading back.
constexpr std::size_t kMostNote = 60000;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t Be16(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 8 | p[1];
}
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
// VP8X stores the canvas width and height less one, each in 24 bits.
std::uint32_t Le24(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

bool IsJpeg(const std::uint8_t* p, std::size_t size) {
    return size >= 4 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF;
}
bool IsWebp(const std::uint8_t* p, std::size_t size) {
    return size >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WEBP", 4) == 0;
}

// The COM segment's payload: the keyword, a NUL, the note.
std::string JpegCommentPayload(std::string_view note) {
    std::string payload(kOutputNoteKeyword);
    payload += '\0';
    payload += note;
    return payload;
}

// After SOI and the APPn segments that lead (JFIF, EXIF, ICC), before anything else.
bool InsertJpegComment(ByteBuffer& jpeg, std::string_view note) {
    std::size_t at = 2;
    for (;;) {
        // The length check below keeps `at` within the buffer, so this subtraction cannot wrap;
        // four bytes are needed for the marker and its length.
        if (jpeg.size() - at < 4 || jpeg[at] != 0xFF) return false;
        const std::uint8_t marker = jpeg[at + 1];
        // APP0 to APP15 are 0xE0 to 0xEF; the first other marker, such as DQT, is where the
        // comment goes.
        if (marker < 0xE0 || marker > 0xEF) break;
        const std::uint32_t length = Be16(jpeg.data() + at + 2);
        // The length counts its own two bytes but not the marker's, so an APP0 of length 16 moves
        // `at` on by 18 to the next marker.
        if (length < 2 || length > jpeg.size() - at - 2) return false;
        at += 2 + length;
    }
    const std::string payload = JpegCommentPayload(note);
    // The length field counts itself; the largest payload, a 20-byte keyword, a NUL and 60000 note
    // bytes, still fits in 16 bits.
    const std::size_t length = payload.size() + 2;
    const std::uint8_t head[4] = {0xFF, 0xFE, static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length)};
    ByteBuffer segment(head, head + 4);
    segment.insert(segment.end(), payload.begin(), payload.end());
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), segment.begin(), segment.end());
    return true;
}

// libwebpmux turns a simple file into the extended layout that may hold other chunks.
bool InsertWebpChunk(ByteBuffer& webp, std::string_view note) {
    // With copy_data 0 the mux refers to webp's bytes, which stay untouched until WebPMuxAssemble
    // has built a separate copy.
    const WebPData file{webp.data(), webp.size()};
    const std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxCreate(&file, 0),
                                                                 &WebPMuxDelete);
    if (!mux) return false;
    const WebPData chunk{reinterpret_cast<const std::uint8_t*>(note.data()), note.size()};
    if (WebPMuxSetChunk(mux.get(), kOutputNoteWebpChunk, &chunk, 0) != WEBP_MUX_OK) return false;
    WebPData assembled;
    WebPDataInit(&assembled);
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) return false;
    webp.assign(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return true;
}

std::optional<NotedOutput> ReadPng(const ReadAt& read) {
    // The signature, IHDR and the next chunk's length and type; then as much as that chunk
    // needs, when it is a note's size.
    constexpr std::size_t kHeader = 8 + 25, kNext = kHeader + 8;
    std::vector<std::uint8_t> head(kNext);
    std::size_t got = read(0, head.data(), kNext);
    if (got == kNext) {
        const std::uint32_t length = std::uint32_t{head[kHeader]} << 24 |
                                     std::uint32_t{head[kHeader + 1]} << 16 |
                                     std::uint32_t{head[kHeader + 2]} << 8 | head[kHeader + 3];
        // sizeof counts the keyword's NUL; a larger chunk cannot be a note, so only the first 41
        // bytes are passed on.
        if (length <= sizeof kOutputNoteKeyword + kMostNote) {
            // The extra 4 bytes are the chunk's CRC.
            head.resize(kNext + length + 4);
            got += read(kNext, head.data() + kNext, length + 4);
        }
    }
    // `got` may be short for a truncated file; ReadPngHead sees only what was read.
    const std::optional<PngHead> png = ReadPngHead(head.data(), got, kOutputNoteKeyword);
    if (!png) return std::nullopt;
    return NotedOutput{png->width, png->height, png->text};
}

// Walks the segments from SOI to the first scan, as a reader of the header does.
std::optional<NotedOutput> ReadJpeg(const ReadAt& read, std::uint64_t fileSize) {
    NotedOutput out;
    std::uint64_t at = 2;
    // Enough for every header a real file has; a file of nothing but segments ends sooner.
    for (int segments = 0; segments < 4096; ++segments) {
        std::uint8_t marker[4];
        if (read(at, marker, 4) != 4 || marker[0] != 0xFF) break;
        // Advancing one byte keeps the next read aligned on an 0xFF.
        if (marker[1] == 0xFF) {  // fill bytes before a marker
            ++at;
            continue;
        }
        const std::uint8_t type = marker[1];
        if (type == 0xDA || type == 0xD9) break;  // the scan, or the end
        // RST0 to RST7 and TEM carry no length field.
        if ((type >= 0xD0 && type <= 0xD7) || type == 0x01) {
            at += 2;
            continue;
        }
        const std::uint32_t length = Be16(marker + 2);
        if (length < 2 || at + 2 + length > fileSize) break;
        // The SOF range without DHT (C4), JPG (C8) and DAC (CC), which share it but are not frame
        // headers.
        const bool frame =
            type >= 0xC0 && type <= 0xCF && type != 0xC4 && type != 0xC8 && type != 0xCC;
        // A frame header's payload is precision, then 16-bit height and width; the first frame
        // header found supplies the size.
        if (frame && length >= 7 && out.width == 0) {
            std::uint8_t sof[5];
            if (read(at + 4, sof, 5) == 5) {
                out.height = Be16(sof + 1);
                out.width = Be16(sof + 3);
            }
        }
        const std::string prefix = JpegCommentPayload({});
        // Only the first COM segment that starts with the keyword and a NUL, and is no longer than
        // a note allows, is taken.
        if (type == 0xFE && !out.note && length - 2 >= prefix.size() &&
            length - 2 <= prefix.size() + kMostNote) {
            std::string payload(length - 2, '\0');
            if (read(at + 4, reinterpret_cast<std::uint8_t*>(payload.data()), payload.size()) ==
                    payload.size() &&
                payload.compare(0, prefix.size(), prefix) == 0)
                out.note = payload.substr(prefix.size());
        }
        at += 2 + length;
    }
    return out;
}

// Walks the RIFF chunks' headers; VP8X gives the canvas, VP8 and VP8L a simple file's size.
std::optional<NotedOutput> ReadWebp(const ReadAt& read, std::uint64_t fileSize) {
    NotedOutput out;
    std::uint8_t riff[12];
    if (read(0, riff, 12) != 12) return std::nullopt;
    // The RIFF size counts bytes after its first 8; a RIFF size of 1000 on a 900-byte file gives
    // end = 900.
    const std::uint64_t end = std::min<std::uint64_t>(fileSize, std::uint64_t{Le32(riff + 4)} + 8);
    std::uint64_t at = 12;
    for (int chunks = 0; chunks < 4096 && at + 8 <= end; ++chunks) {
        // 8 header bytes plus up to 10 payload bytes cover VP8X's canvas fields and VP8's frame
        // header.
        std::uint8_t head[8 + 10];
        const std::size_t got = read(at, head, sizeof head);
        if (got < 8) break;
        const std::uint32_t size = Le32(head + 4);
        // The loop condition keeps at + 8 within end, so this subtraction cannot wrap.
        if (size > end - at - 8) break;
        // VP8X's canvas always wins; the VP8L and VP8 frame sizes fill in only while no size is
        // set yet.
        if (std::memcmp(head, "VP8X", 4) == 0 && size >= 10 && got >= 18) {
            // After 4 flag bytes come width-1 and height-1, at payload offsets 4 and 7.
            out.width = Le24(head + 12) + 1;
            out.height = Le24(head + 15) + 1;
        } else if (std::memcmp(head, "VP8L", 4) == 0 && size >= 5 && got >= 13 && head[8] == 0x2F &&
                   out.width == 0) {
            // After the 0x2F signature, 14 bits hold width-1 and the next 14 height-1; a low field
            // of 1023 gives width 1024.
            const std::uint32_t bits = Le32(head + 9);
            out.width = (bits & 0x3FFF) + 1;
            out.height = ((bits >> 14) & 0x3FFF) + 1;
        } else if (std::memcmp(head, "VP8 ", 4) == 0 && size >= 10 && got >= 18 && out.width == 0) {
            // A keyframe's 3-byte tag and 3-byte start code precede 16-bit width and height; the
            // top two scale bits are masked off.
            out.width = (std::uint32_t{head[14]} | std::uint32_t{head[15]} << 8) & 0x3FFF;
            out.height = (std::uint32_t{head[16]} | std::uint32_t{head[17]} << 8) & 0x3FFF;
        } else if (std::memcmp(head, kOutputNoteWebpChunk, 4) == 0 && !out.note &&
                   size <= kMostNote) {
            std::string note(size, '\0');
            if (read(at + 8, reinterpret_cast<std::uint8_t*>(note.data()), size) == size)
                out.note = std::move(note);
        }
        // Chunks are padded to even length: a size of 5 moves `at` on by 14.
        at += 8 + std::uint64_t{size} + (size & 1);
    }
    return out;
}

}  // namespace

bool InsertOutputNote(ByteBuffer& encoded, std::string_view note) {
    // Both limits are checked here once for all three inserters.
    if (note.size() > kMostNote || note.find('\0') != std::string_view::npos) return false;
    const std::uint8_t* p = encoded.data();
    if (encoded.size() >= 8 && std::memcmp(p, kPngSignature, 8) == 0)
        return InsertPngTextAfterHeader(encoded, kOutputNoteKeyword, note);
    if (IsJpeg(p, encoded.size())) return InsertJpegComment(encoded, note);
    if (IsWebp(p, encoded.size())) return InsertWebpChunk(encoded, note);
    return false;
}

std::optional<NotedOutput> ReadOutputNote(const ReadAt& read, std::uint64_t fileSize) {
    std::uint8_t start[12];
    // A file shorter than 12 bytes gives a smaller `got`, which each signature check takes into
    // account.
    const std::size_t got = read(0, start, sizeof start);
    if (got >= 8 && std::memcmp(start, kPngSignature, 8) == 0) return ReadPng(read);
    if (IsJpeg(start, got)) return ReadJpeg(read, fileSize);
    if (IsWebp(start, got)) return ReadWebp(read, fileSize);
    return std::nullopt;
}

}  // namespace zx
