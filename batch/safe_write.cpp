#include "batch/safe_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "batch/file_descriptor.h"
#include "batch/file_names.h"
#include "batch/reason_words.h"
#include "batch/whole_file.h"

namespace zx {

namespace {

// Writes all of [data, data + size); false (errno set) on the first error that a retry
// cannot cure.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

Utf8Text FolderOf(const Utf8Text& path) {
    const std::size_t slash = path.rfind('/');
    return slash == Utf8Text::npos ? Utf8Text() : path.substr(0, slash + 1);
}

Utf8Text NameOf(const Utf8Text& path) {
    const std::size_t slash = path.rfind('/');
    return slash == Utf8Text::npos ? path : path.substr(slash + 1);
}

// A name for the temporary file beside `path`, hidden and unlikely to be taken. The PID in
// it lets a later run tell the leftovers of a killed process from a write in flight.
Utf8Text TemporaryNameFor(const Utf8Text& path) {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 random(
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    Utf8Text name = NameOf(path);
    // Leave room for the tag within the 255 bytes a file name may have; cut on a character.
    constexpr std::size_t kKeep = 180;
    if (name.size() > kKeep) {
        std::size_t cut = kKeep;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    char tag[64];
    std::snprintf(tag, sizeof tag, ".%d.%llx.%llx.tmp", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(counter.fetch_add(1)),
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFu));
    return FolderOf(path) + "." + name + tag;
}

// ---- Named temporaries in flight, for the termination signals. A fixed table of plain
// buffers, because a signal handler may neither allocate nor lock.

struct TemporarySlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a name
    char path[PATH_MAX];
};
constexpr int kSlots = 64;
TemporarySlot gSlots[kSlots];

// The slot now holding `path`, or -1 when all are taken: the write goes ahead; only a signal
// in its middle would leave the file.
int RegisterTemporary(const Utf8Text& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!gSlots[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
        gSlots[i].state.store(2);
        return i;
    }
    return -1;
}

void ReleaseTemporarySlot(int slot) {
    if (slot >= 0) gSlots[slot].state.store(0);
}

class RegisteredTemporary {
  public:
    explicit RegisteredTemporary(const Utf8Text& path) : slot_(RegisterTemporary(path)) {}
    RegisteredTemporary(const RegisteredTemporary&) = delete;
    RegisteredTemporary& operator=(const RegisteredTemporary&) = delete;
    ~RegisteredTemporary() { ReleaseTemporarySlot(slot_); }

  private:
    int slot_ = -1;
};

extern "C" void RemoveTemporariesAndEnd(int signal) {
    const int saved = errno;
    for (TemporarySlot& slot : gSlots) {
        if (slot.state.load() == 2) ::unlink(slot.path);
    }
    errno = saved;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

bool IsHexDigits(const Utf8Text& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
    });
}

// The PID in a temporary name ".NAME.PID.N.R.tmp", or 0 when `name` is not one.
long TemporaryNamePid(const Utf8Text& name) {
    constexpr char kSuffix[] = ".tmp";
    if (name.size() < 12 || name[0] != '.' || !name.ends_with(kSuffix)) return 0;
    Utf8Text rest = name.substr(0, name.size() - 4);
    Utf8Text parts[3];
    for (int i = 2; i >= 0; --i) {
        const std::size_t dot = rest.rfind('.');
        if (dot == Utf8Text::npos || dot == 0) return 0;
        parts[i] = rest.substr(dot + 1);
        rest.resize(dot);
    }
    if (!IsHexDigits(parts[1]) || !IsHexDigits(parts[2]) || parts[0].empty() ||
        parts[0].size() > 9 ||
        !std::all_of(parts[0].begin(), parts[0].end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::strtol(parts[0].c_str(), nullptr, 10);
}

// Follows the symlinks at `path` to the file they finally name (which may not exist).
// False, with errno, for a loop or an unreadable link.
bool FollowSymlinks(Utf8Text& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) return false;
        const Utf8Text link(target, static_cast<std::size_t>(n));
        path = link[0] == '/' ? link : FolderOf(path) + link;
    }
    errno = ELOOP;
    return false;
}

bool OpensUnnamed(int error) {
    // The file system or kernel has no unnamed temporary files.
    return error != EOPNOTSUPP && error != EISDIR && error != EINVAL;
}

}  // namespace

Utf8Text ResolvedPath(const Utf8Text& path) {
    if (!IsUsablePath(path)) return path;
    if (char* whole = ::realpath(path.c_str(), nullptr)) {
        Utf8Text resolved(whole);
        std::free(whole);
        return resolved;
    }
    Utf8Text folder = FolderOf(path);
    if (folder.empty()) folder = ".";
    char* resolvedFolder = ::realpath(folder.c_str(), nullptr);
    if (resolvedFolder == nullptr) return path;
    Utf8Text resolved(resolvedFolder);
    std::free(resolvedFolder);
    if (resolved.back() != '/') resolved += '/';
    return resolved + NameOf(path);
}

SourceFiles::SourceFiles(const std::vector<Utf8Text>& paths) {
    for (const Utf8Text& path : paths) {
        if (!IsUsablePath(path)) continue;
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            ids_.push_back(
                {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)});
        }
        resolved_.push_back(ResolvedPath(path));
    }
    std::sort(ids_.begin(), ids_.end());
    std::sort(resolved_.begin(), resolved_.end());
}

bool SourceFiles::WouldReplace(const Utf8Text& outputPath) const {
    struct stat info {};
    if (::stat(outputPath.c_str(), &info) == 0 &&
        std::binary_search(ids_.begin(), ids_.end(),
                           FileId{static_cast<std::uint64_t>(info.st_dev),
                                  static_cast<std::uint64_t>(info.st_ino)}))
        return true;
    return std::binary_search(resolved_.begin(), resolved_.end(), ResolvedPath(outputPath));
}

// Renames `temporary` to `target` unless something holds `target` (errno EEXIST then).
// Where the file system cannot rename that way, a hard link does the same: it never replaces.
bool PlaceWithoutReplacing(const Utf8Text& temporary, const Utf8Text& target) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(temporary.c_str(), target.c_str()) != 0) return false;
    ::unlink(temporary.c_str());
    return true;
}

PreparedWrite::PreparedWrite(PreparedWrite&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      unnamed_(other.unnamed_),
      keep_(other.keep_),
      flushed_(other.flushed_),
      slot_(std::exchange(other.slot_, -1)),
      temporary_(std::move(other.temporary_)),
      target_(std::move(other.target_)),
      failure_(std::move(other.failure_)) {
    other.temporary_.clear();
}

PreparedWrite& PreparedWrite::operator=(PreparedWrite&& other) noexcept {
    if (this != &other) {
        Discard();
        fd_ = std::exchange(other.fd_, -1);
        unnamed_ = other.unnamed_;
        keep_ = other.keep_;
        flushed_ = other.flushed_;
        slot_ = std::exchange(other.slot_, -1);
        temporary_ = std::move(other.temporary_);
        other.temporary_.clear();
        target_ = std::move(other.target_);
        failure_ = std::move(other.failure_);
    }
    return *this;
}

PreparedWrite::~PreparedWrite() {
    Discard();
}

void PreparedWrite::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // An unnamed temporary vanishes with its descriptor; a named one is removed.
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    ReleaseTemporarySlot(slot_);
    slot_ = -1;
}

bool PreparedWrite::Flush() {
    if (fd_ < 0) return false;
    if (flushed_) return true;
    if (::fsync(fd_) != 0) {
        const int error = errno;
        Discard();
        failure_ = {false, {Reason::CannotWrite, error}};
        return false;
    }
    flushed_ = true;
    return true;
}

WriteOutcome PreparedWrite::Commit() {
    // The data is on disk before the file can replace anything.
    if (fd_ >= 0 && !Flush()) return failure_;
    if (fd_ < 0) {
        if (!failure_.fault) failure_ = {false, {Reason::CannotWrite, EBADF}};
        return failure_;
    }
    int error = 0;
    if (unnamed_) {
        // Complete and on disk: only now does it get a name. linkat cannot replace a file,
        // so the name is a fresh one, renamed over the target below.
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
        for (int attempt = 0; attempt < 16; ++attempt) {
            temporary_ = TemporaryNameFor(target_);
            slot_ = RegisterTemporary(temporary_);
            if (::linkat(AT_FDCWD, self, AT_FDCWD, temporary_.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                ::linkat(fd_, "", AT_FDCWD, temporary_.c_str(), AT_EMPTY_PATH) == 0) {
                error = 0;
                break;
            }
            error = errno;
            ReleaseTemporarySlot(slot_);
            slot_ = -1;
            temporary_.clear();
            if (error != EEXIST) break;
        }
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && (keep_ ? !PlaceWithoutReplacing(temporary_, target_)
                             : ::rename(temporary_.c_str(), target_.c_str()) != 0))
        error = errno;
    if (error == 0) temporary_.clear();  // it is the output now
    Discard();
    if (keep_ && error == EEXIST) {
        failure_ = {false, {}, true};
        return failure_;
    }
    if (error != 0) {
        failure_ = {false, {Reason::CannotWrite, error}};
        return failure_;
    }
    failure_ = {};
    return {true, {}};
}

PreparedWrite PrepareWrite(const Utf8Text& path, const ByteBuffer& data, const SourceFiles* sources,
                           TemporaryFiles temporaries, OnExisting onExisting) {
    PreparedWrite prepared;
    const auto failed = [&prepared](int error) {
        prepared.failure_ = {false, {Reason::CannotWrite, error}};
        return std::move(prepared);
    };
    const auto refused = [&prepared](Fault fault) {
        prepared.failure_ = {false, fault};
        return std::move(prepared);
    };
    if (!IsUsablePath(path)) return failed(path.empty() ? ENOENT : EINVAL);
    if (path.back() == '/') return failed(EISDIR);
    if (data.empty()) return failed(ENODATA);

    prepared.keep_ = onExisting == OnExisting::Keep;
    struct stat held {};
    if (prepared.keep_ && ::lstat(path.c_str(), &held) == 0) {
        prepared.failure_ = {false, {}, true};
        return prepared;
    }
    // A symlink is written through: the temporary file goes beside its target.
    Utf8Text target = path;
    if (!prepared.keep_ && !FollowSymlinks(target)) return failed(errno);
    if (sources != nullptr && sources->WouldReplace(target))
        return refused({Reason::WouldReplaceSource});
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) return failed(EISDIR);
        // A device or pipe (a link to /dev/null, say) is no output to replace with a file.
        if (!S_ISREG(existing.st_mode)) return refused({Reason::CannotWrite, 0, true});
        // Root may write anything, so the mode bits decide, as the file manager shows them.
        if ((existing.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)
            return refused({Reason::ReadOnly});
    }

    Utf8Text folder = FolderOf(target);
    if (folder.empty()) folder = "./";
    // 0666 so that the umask gives the output the same mode as any file the user makes.
    int fd = -1;
    if (temporaries == TemporaryFiles::UnnamedWherePossible) {
        fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0 && OpensUnnamed(errno)) return failed(errno);
    }
    prepared.unnamed_ = fd >= 0;
    prepared.target_ = target;

    if (!prepared.unnamed_) {
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            Utf8Text temporary = TemporaryNameFor(target);
            const int slot = RegisterTemporary(temporary);
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                const int error = errno;
                ReleaseTemporarySlot(slot);
                if (error != EEXIST) return failed(error);
            } else {
                prepared.slot_ = slot;
                prepared.temporary_ = std::move(temporary);
            }
        }
        if (fd < 0) return failed(EEXIST);
    }
    prepared.fd_ = fd;
    if (!WriteAll(fd, data.data(), data.size())) {
        const int error = errno;
        prepared.Discard();
        return failed(error);
    }
    return prepared;
}

WriteOutcome WriteFileSafely(const Utf8Text& path, const ByteBuffer& data,
                             const SourceFiles* sources, TemporaryFiles temporaries,
                             OnExisting onExisting) {
    PreparedWrite prepared = PrepareWrite(path, data, sources, temporaries, onExisting);
    if (!prepared.Ready()) return prepared.Failure();
    return prepared.Commit();
}

void RemoveDeadTemporaries(const Utf8Text& folder) {
    if (!IsUsablePath(folder)) return;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const Utf8Text prefix = folder.back() == '/' ? folder : folder + "/";
    while (const dirent* entry = ::readdir(dir)) {
        const Utf8Text name = entry->d_name;
        const long pid = TemporaryNamePid(name);
        if (pid <= 0 || pid == ::getpid()) continue;
        // A process that no longer exists has no write in flight.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat info {};
        const Utf8Text path = prefix + name;
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
    }
    ::closedir(dir);
}

void RemoveTemporariesOnTerminationSignals() {
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndEnd;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

Utf8Text CheckFolderTakesFiles(const Utf8Text& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    if (OpensUnnamed(errno)) return SystemReason(errno);
    const Utf8Text probe =
        TemporaryNameFor((folder.back() == '/' ? folder : folder + "/") + "probe");
    const RegisteredTemporary registered(probe);
    fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return SystemReason(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

}  // namespace zx
