#pragma once
// The output note's property, shared by the fuzz target and the test that replays its corpus:
// reading any bytes stays inside them, and a note added to a file whose head could be read is
// read back whole.

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/output_note.h"

namespace zx::fuzz {

inline ReadAt ReaderOver(const ByteBuffer& bytes) {
    return [&bytes](std::uint64_t offset, std::uint8_t* into, std::size_t size) -> std::size_t {
        if (offset >= bytes.size()) return 0;
        const std::size_t n = std::min<std::size_t>(size, bytes.size() - offset);
        std::memcpy(into, bytes.data() + offset, n);
        return n;
    };
}

// False when the property does not hold.
inline bool OutputNoteHolds(const std::uint8_t* data, std::size_t size) {
    const ByteBuffer bytes(data, data + size);
    const std::optional<NotedOutput> before = ReadOutputNote(ReaderOver(bytes), bytes.size());
    const std::string note = "source 12 3.4 aW4vYS5wbmc= options 1 0123456789abcdef";
    ByteBuffer noted = bytes;
    if (!InsertOutputNote(noted, note) || !before) return true;
    const std::optional<NotedOutput> after = ReadOutputNote(ReaderOver(noted), noted.size());
    return after && after->note == note;
}

}  // namespace zx::fuzz
