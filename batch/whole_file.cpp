#include "batch/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "batch/file_descriptor.h"

namespace zx {

bool IsUsablePath(const Utf8Text& path) {
    // The system calls stop at a NUL: a path holding one would name some other file.
    return !path.empty() && path.find('\0') == Utf8Text::npos;
}

Utf8Text SystemReason(int error) {
    const char* text = ::strerrordesc_np(error);
    return text != nullptr ? Utf8Text(text) : "error " + std::to_string(error);
}

Utf8Text WithSystemReason(const char* what, int error) {
    return Utf8Text(what) + ": " + SystemReason(error);
}

ByteBuffer ReadWholeFile(const Utf8Text& path) {
    Utf8Text reason;
    return ReadWholeFile(path, reason);
}

ByteBuffer ReadWholeFile(const Utf8Text& path, Utf8Text& reason) {
    reason = kCannotRead;
    if (!IsUsablePath(path)) {
        reason = WithSystemReason(kCannotRead, path.empty() ? ENOENT : EINVAL);
        return {};
    }
    // Non-blocking open: opening a named pipe for reading would otherwise wait for a writer.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        reason = WithSystemReason(kCannotRead, errno);
        return {};
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        reason = WithSystemReason(kCannotRead, errno);
        return {};
    }
    // Only regular files have a length to trust; a device or pipe could feed bytes forever.
    if (S_ISDIR(info.st_mode)) {
        reason = WithSystemReason(kCannotRead, EISDIR);
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        reason = Utf8Text(kCannotRead) + ": not a regular file";
        return {};
    }
    if (info.st_size > MaxWholeFileBytes) {
        reason = kTooLarge;
        return {};
    }
    ByteBuffer bytes(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            reason = WithSystemReason(kCannotRead, errno);
            return {};
        }
        if (n == 0) break;  // the file shrank while being read
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    reason.clear();
    return bytes;
}

}  // namespace zx
