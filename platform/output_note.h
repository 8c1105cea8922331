#pragma once
// A short note that an output carries about how it was made, where a reader finds it without
// decoding the picture: a tEXt chunk right after a PNG's header, a COM segment after a JPEG's
// leading APPn segments, a chunk of its own in a WebP file (which readers skip, as the
// container asks of chunks they do not know). Decoders ignore all three, so the pixels and
// the metadata stay exactly as written.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace zx {

// What the note is filed under: the tEXt keyword, the COM segment's first bytes (with a NUL
// after them), and for WebP the chunk's four letters.
inline constexpr char kOutputNoteKeyword[] = "zandolex-cli options";
inline constexpr char kOutputNoteWebpChunk[] = "ZXOP";

// Adds `note` (no NUL, at most 60000 bytes) to an encoded PNG, JPEG or WebP file. False, and
// `encoded` unchanged, when it is none of these or its structure cannot take the note.
bool InsertOutputNote(ByteBuffer& encoded, std::string_view note);

// Reads `size` bytes at `offset` into `into`, giving how many it read (fewer at the end).
using ReadAt =
    std::function<std::size_t(std::uint64_t offset, std::uint8_t* into, std::size_t size)>;

struct NotedOutput {
    std::uint32_t width = 0, height = 0;  // 0 where the head does not say
    std::optional<std::string> note;
};

// The note and size of a PNG, JPEG or WebP file of `fileSize` bytes, reading only its
// headers: the PNG's first chunks, the JPEG's segments up to its first scan, the WebP's chunk
// headers. Nothing when the file is none of these.
std::optional<NotedOutput> ReadOutputNote(const ReadAt& read, std::uint64_t fileSize);

}  // namespace zx
