#pragma once
// Reading whole files.

#include <cstdint>
#include <vector>

#include "platform/bytes.h"
#include "platform/reason.h"

namespace zx {

// Larger files are refused unread: no picture this tool handles comes near it, and reading
// one would only exhaust memory.
inline constexpr std::int64_t MaxWholeFileBytes = std::int64_t{1} << 30;

// The entire contents of the regular file at `path`; empty when the path is empty (nothing
// is touched), when the file is missing, not a regular file (a folder, a pipe, a device),
// unreadable, empty, above MaxWholeFileBytes, or when reading fails. A file that shrinks
// while it is read gives the bytes delivered.
ByteBuffer ReadWholeFile(const Utf8Text& path);

// The same with why it could not be read: CannotRead (with the system's errno, or not a
// regular file) or FileTooLarge. An empty file reads as no bytes and no fault.
struct FileRead {
    ByteBuffer bytes;
    Fault fault;
};
FileRead ReadWholeFileOrWhy(const Utf8Text& path);

// A path the system calls can take: not empty, and without a NUL (they would stop there and
// name another file).
bool IsUsablePath(const Utf8Text& path);

}  // namespace zx
