/*
 * Lists a folder's regular files by a depth-first walk. ListFolder copies the caller's options and
 * optional output vectors into one Listing, and Read then works on it recursively. For each
 * folder, Read stats it, records its device and inode, reads and sorts the entry names, and walks
 * them in that order, descending into a subfolder where it meets one. Files go to `files`, or to
 * `notPictures` when that is given and LooksLikePicture rejects them. LooksLikePicture reads at
 * most the first 1024 bytes without blocking and lets LooksLikePictureStart judge them.
 */
#include "batch/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <utility>

#include "batch/whole_file.h"
#include "render/codec.h"

namespace zx {
namespace {

using FolderId = std::pair<dev_t, ino_t>;

// State shared by every recursive call of Read; the two pointers are the caller's optional outputs
// and stay null when not asked for.
struct Listing {
    bool recursive = false;
    std::vector<Utf8Text>* notPictures = nullptr;
    std::vector<UnreadableFolder>* unreadable = nullptr;
    std::set<FolderId> seen;  // every folder read so far, so that no link reads one twice
    std::vector<Utf8Text> files;
};

// stat, not lstat, follows symlinks, so a linked folder is read under the link's own path while
// its identity comes from the target.
void Read(Listing& listing, const Utf8Text& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    // insert's second member is false when this device and inode were already read; a link loop or
    // a second link to a folder ends here.
    if (!listing.seen.insert({info.st_dev, info.st_ino}).second) return;
    const auto cannotRead = [&](int error) {
        if (listing.unreadable != nullptr)
            listing.unreadable->push_back({folder, Fault{Reason::CannotRead, error}});
    };
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        cannotRead(errno);
        return;
    }
    std::vector<Utf8Text> names;
    // readdir reports both the end and an error with null; errno is cleared before each call so
    // that the two can be told apart.
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) cannotRead(errno);  // what was read so far is still listed
            break;
        }
        const Utf8Text name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    // std::string's ordering is bytewise, so "B.png" sorts before "a.png"; subfolders are entered
    // at their place in this order.
    std::sort(names.begin(), names.end());
    // Read only sees non-empty paths (ListFolder refuses empty ones), so back() is defined; "/"
    // and "pics/" get no doubled separator.
    const Utf8Text prefix = folder.back() == '/' ? folder : folder + "/";
    for (const Utf8Text& name : names) {
        const Utf8Text path = prefix + name;
        struct stat entry {};
        if (::stat(path.c_str(), &entry) != 0) continue;  // a dangling link, or gone
        if (S_ISDIR(entry.st_mode)) {
            if (listing.recursive) Read(listing, path);
        } else if (S_ISREG(entry.st_mode)) {
            // Without `notPictures`, files are taken without opening them.
            if (listing.notPictures != nullptr && !LooksLikePicture(path))
                listing.notPictures->push_back(path);
            else
                listing.files.push_back(path);
        }
    }
}

}  // namespace

std::vector<Utf8Text> ListFolder(const Utf8Text& folder, bool recursive,
                                 std::vector<Utf8Text>* notPictures,
                                 std::vector<UnreadableFolder>* unreadable) {
    // A NUL inside would make c_str() name a shorter path than the one given.
    if (folder.empty() || folder.find('\0') != Utf8Text::npos) return {};
    Listing listing;
    listing.recursive = recursive;
    listing.notPictures = notPictures;
    listing.unreadable = unreadable;
    Read(listing, folder);
    return std::move(listing.files);
}

bool LooksLikePicture(const Utf8Text& path) {
    if (path.empty() || path.find('\0') != Utf8Text::npos) return false;
    // Non-blocking: a named pipe among the files must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // An unopenable file (no permission, gone) counts as no picture.
    if (fd < 0) return false;
    struct stat info {};
    // fstat on the opened descriptor judges the file actually opened, even if the path changed
    // since the listing's stat.
    bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // Enough for every reader's signature check; the file's size does not matter.
    std::uint8_t head[1024];
    std::size_t got = 0;
    // Short reads are continued until 1024 bytes or the end of the file; EINTR is retried, any
    // other error stops with what was read.
    while (regular && got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // An empty file gives got == 0 and so false before the signature check runs.
    return regular && got > 0 && LooksLikePictureStart(head, got);
}

}  // namespace zx
