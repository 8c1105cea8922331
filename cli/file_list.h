#pragma once
// The paths of --files-from: bytes, one per line or NUL-separated, as find -print0 writes.

#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace zx::cli {

// The entries of a list, in order. Each entry is the bytes between two separators, kept as
// they are ("\r", spaces and bytes that are not UTF-8 included). A separator at the very end
// ends the last entry and makes no empty one; an empty entry anywhere else is kept, so that
// the run reports it.
std::vector<Utf8Text> SplitFileList(std::string_view bytes, char separator);

struct FileList {
    std::vector<Utf8Text> paths;
    Utf8Text error;  // why the list could not be read; "" when it was
};

// The list in the file at `path`, or standard input for "-".
FileList ReadFileList(const Utf8Text& path, char separator);

}  // namespace zx::cli

namespace zx::cli {

// All of standard input, for "-" as the FILE: at most MaxWholeFileBytes; `reason` says why
// there is nothing (kTooLarge, or kCannotRead with the system's reason).
ByteBuffer ReadStandardInput(Utf8Text& reason);

}  // namespace zx::cli
