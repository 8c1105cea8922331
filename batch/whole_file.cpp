#include "batch/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "batch/file_descriptor.h"

namespace zx {

bool IsUsablePath(const Utf8Text& path) {
    // The system calls stop at a NUL: a path holding one would name some other file.
    return !path.empty() && path.find('\0') == Utf8Text::npos;
}

ByteBuffer ReadWholeFile(const Utf8Text& path) {
    return ReadWholeFileOrWhy(path).bytes;
}

FileRead ReadWholeFileOrWhy(const Utf8Text& path) {
    const auto cannot = [](int error) { return FileRead{{}, {Reason::CannotRead, error}}; };
    if (!IsUsablePath(path)) {
        return cannot(path.empty() ? ENOENT : EINVAL);
    }
    // Non-blocking open: opening a named pipe for reading would otherwise wait for a writer.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        return cannot(errno);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return cannot(errno);
    }
    // Only regular files have a length to trust; a device or pipe could feed bytes forever.
    if (S_ISDIR(info.st_mode)) {
        return cannot(EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        return {{}, {Reason::CannotRead, 0, true}};
    }
    if (info.st_size > MaxWholeFileBytes) {
        return {{}, {Reason::FileTooLarge}};
    }
    ByteBuffer bytes(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return cannot(errno);
        }
        if (n == 0) break;  // the file shrank while being read
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return {std::move(bytes), {}};
}

}  // namespace zx
