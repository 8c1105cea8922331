#pragma once
// The paths of --files-from: bytes, one per line or NUL-separated, as find -print0 writes.

#include <string_view>
#include <vector>

#include "batch/folder_listing.h"
#include "batch/whole_file.h"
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

// The FILE arguments with their folders expanded.
struct ExpandedFiles {
    std::vector<Utf8Text> paths;
    // Per path: the folder it was found in, relative to the folder given (ending in "/"),
    // where its output goes under the output folder; "" for a file given by name or directly
    // inside a given folder.
    std::vector<Utf8Text> subfolders;
    // Recursive only: the files found in folders that do not start like pictures.
    std::vector<Utf8Text> notPictures;
    // Folders, given or found, that could not be read, and why.
    std::vector<UnreadableFolder> unreadable;
};

// Each folder among `given` stands for the files directly inside it, in name order; with
// `recursive`, for the pictures all the way down (see ListFolder). Everything else stays as
// given (a missing file is reported when it is read).
ExpandedFiles ExpandFolders(const std::vector<Utf8Text>& given, bool recursive);

// All of standard input, for "-" as the FILE: at most MaxWholeFileBytes, or why there is
// nothing (FileTooLarge, or CannotRead with the system's errno).
FileRead ReadStandardInput();

}  // namespace zx::cli
