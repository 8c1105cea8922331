#pragma once
// The files a folder stands for, shared by both front ends.

#include <vector>

#include "platform/bytes.h"
#include "platform/reason.h"

namespace zx {

// The regular files in `folder` (symlinks to regular files count), as `folder` + "/" + name,
// in name order (bytewise). With `recursive`, subfolders are read all the way down, each at
// its place in the name order; a symlinked folder is followed, but a folder already read
// (a link back up the tree, a second link to it) is not read again. Without it, only the
// files directly inside.
// With `notPictures`, only the files whose first bytes announce a picture format are
// returned and the others are appended there, in the same order; without it, every regular
// file is returned. A folder that cannot be read gives nothing; with `unreadable`, it is
// appended there with the system's reason (CannotRead with EACCES, say).
struct UnreadableFolder {
    Utf8Text path;
    Fault fault;
};
std::vector<Utf8Text> ListFolder(const Utf8Text& folder, bool recursive,
                                 std::vector<Utf8Text>* notPictures = nullptr,
                                 std::vector<UnreadableFolder>* unreadable = nullptr);

// Whether the file at `path` starts like a picture of a format this program decodes. Reads
// only the first bytes; false for a file that cannot be read or is empty.
bool LooksLikePicture(const Utf8Text& path);

}  // namespace zx
