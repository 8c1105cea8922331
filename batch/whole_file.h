#pragma once
// Reading whole files, and the reasons file operations give.

#include <cstdint>
#include <vector>

#include "platform/bytes.h"

namespace zx {

// Reasons that file operations give to callers that report them. Where the system gave a
// reason of its own, it follows after ": " ("cannot write: No space left on device").
inline constexpr char kCannotRead[] = "cannot read";
inline constexpr char kTooLarge[] = "too large";
inline constexpr char kCannotWrite[] = "cannot write";
inline constexpr char kReadOnly[] = "read-only";
inline constexpr char kWouldReplaceSource[] = "output would replace a source file";
inline constexpr char kNoMemory[] = "out of memory";

// The system's own words for an errno value, in English whatever the locale, like every
// other message of this program: "No space left on device".
Utf8Text SystemReason(int error);

// `what` + ": " + SystemReason(error).
Utf8Text WithSystemReason(const char* what, int error);

// Larger files are refused unread: no picture this tool handles comes near it, and reading
// one would only exhaust memory.
inline constexpr std::int64_t MaxWholeFileBytes = std::int64_t{1} << 30;

// The entire contents of the regular file at `path`; empty when the path is empty (nothing
// is touched), when the file is missing, not a regular file (a folder, a pipe, a device),
// unreadable, empty, above MaxWholeFileBytes, or when reading fails. A file that shrinks
// while it is read gives the bytes delivered.
ByteBuffer ReadWholeFile(const Utf8Text& path);

// The same; `reason` becomes kCannotRead (with the system's reason) or kTooLarge when the
// file could not be read, and "" when it was read (an empty file reads as no bytes with
// reason "").
ByteBuffer ReadWholeFile(const Utf8Text& path, Utf8Text& reason);

// A path the system calls can take: not empty, and without a NUL (they would stop there and
// name another file).
bool IsUsablePath(const Utf8Text& path);

}  // namespace zx
