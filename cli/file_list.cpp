/*
 * Reads the paths a run is given, in three ways: a --files-from list, split into entries; folder
 * arguments, expanded into their files; and "-", read as picture bytes from standard input.
 * ReadFileList reads the whole list, from a file or from standard input, and hands the bytes to
 * SplitFileList. ExpandFolders calls ListFolder for each folder and works out each file's
 * subfolder relative to the folder given. ReadStandardInput keeps to the same MaxWholeFileBytes
 * limit as whole-file reads.
 */
#include "cli/file_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "batch/folder_listing.h"
#include "batch/reason_words.h"
#include "batch/whole_file.h"

namespace zx::cli {

std::vector<Utf8Text> SplitFileList(std::string_view bytes, char separator) {
    std::vector<Utf8Text> paths;
    std::size_t start = 0;
    // Trace with '\n': "a\nb\n" gives "a" and "b", then start reaches the size and the loop stops,
    // so there is no trailing empty entry; "a\n\nb" gives "a", "" and "b".
    while (start < bytes.size()) {
        std::size_t end = bytes.find(separator, start);
        if (end == std::string_view::npos) end = bytes.size();
        paths.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

FileList ReadFileList(const Utf8Text& path, char separator) {
    FileList list;
    const bool standardInput = path == "-";
    const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        list.error = ReasonInEnglish({Reason::CannotRead, errno});
        return list;
    }
    // A pipe or a file of any length: the list is read to its end in blocks.
    std::string bytes;
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            list.error = ReasonInEnglish({Reason::CannotRead, errno});
            break;
        }
        bytes.append(block, static_cast<std::size_t>(got));
    }
    // Standard input is used as descriptor 0 without being opened, so it is left open here.
    if (!standardInput) ::close(fd);
    // After a read error the paths stay empty even if some bytes arrived, so a partly read list is
    // never used.
    if (list.error.empty()) list.paths = SplitFileList(bytes, separator);
    return list;
}

}  // namespace zx::cli

namespace zx::cli {

ExpandedFiles ExpandFolders(const std::vector<Utf8Text>& given, bool recursive) {
    ExpandedFiles files;
    for (const Utf8Text& path : given) {
        std::error_code ec;
        // With an error code, a path that cannot be examined counts as not a folder and passes on
        // as a file. Its empty subfolder keeps paths and subfolders the same length.
        if (!std::filesystem::is_directory(path, ec)) {
            files.paths.push_back(path);
            files.subfolders.emplace_back();
            continue;
        }
        const std::vector<Utf8Text> inside = ListFolder(
            path, recursive, recursive ? &files.notPictures : nullptr, &files.unreadable);
        // Trace: for "in" or "in/" the prefix is 3. For "in/a/b.png" the slash is at 4, and 5 > 3
        // gives "a/". For "in/b.png" the slash is at 2, and 3 is not > 3, so it gets "".
        const std::size_t prefix = path.size() + (path.back() == '/' ? 0 : 1);
        for (const Utf8Text& file : inside) {
            // ListFolder gives `path` + "/" + the relative path: the part up to the name.
            const std::size_t slash = file.rfind('/');
            files.subfolders.push_back(slash + 1 > prefix ? file.substr(prefix, slash + 1 - prefix)
                                                          : Utf8Text());
            files.paths.push_back(file);
        }
    }
    return files;
}

FileRead ReadStandardInput() {
    ByteBuffer bytes;
    std::uint8_t block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, block, sizeof block);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return {{}, {Reason::CannotRead, errno}};
        }
        // Standard input has no length to check up front, so the cap is checked before each block
        // is kept. Going past it drops everything read so far.
        if (static_cast<std::int64_t>(bytes.size()) + got > MaxWholeFileBytes)
            return {{}, {Reason::FileTooLarge}};
        bytes.insert(bytes.end(), block, block + got);
    }
    return {std::move(bytes), {}};
}

}  // namespace zx::cli
