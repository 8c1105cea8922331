#pragma once
// Writing outputs so that nothing on disk is ever lost: an unnamed temporary beside the target,
// flushed, then put in place; never over a source of the run; never half-written.

#include <cstdint>
#include <vector>

#include "batch/whole_file.h"
#include "platform/bytes.h"
#include "platform/reason.h"

namespace zx {

// The files a run reads, taken before it writes anything, so that no output replaces one.
// A file is known by its device and inode (a hard link or a symlink reaches the same one)
// and by its path with every folder resolved (for a source that does not exist yet).
class SourceFiles {
  public:
    SourceFiles() = default;
    explicit SourceFiles(const std::vector<Utf8Text>& paths);

    // True when writing to `outputPath` (through a symlink there) would replace a source.
    bool WouldReplace(const Utf8Text& outputPath) const;

  private:
    struct FileId {
        std::uint64_t device;
        std::uint64_t inode;
        auto operator<=>(const FileId&) const = default;
    };
    std::vector<FileId> ids_;         // sorted
    std::vector<Utf8Text> resolved_;  // sorted
};

// `path` with its folder resolved to an absolute path without symlinks; the whole path
// resolved when it exists. The path as given when its folder cannot be resolved.
Utf8Text ResolvedPath(const Utf8Text& path);

struct WriteOutcome {
    bool written = false;
    Fault fault;  // CannotWrite (with the system's errno, or not a regular file), ReadOnly or
                  // WouldReplaceSource
    bool existed = false;  // with OnExisting::Keep: a file (or link) held the name; not written
};

// Writes `data` so that the file at `path` holds either its old contents or all of `data`,
// never a part: into an unnamed temporary file in the same folder (a named one where the
// file system has none), flushed to disk, then renamed onto `path`. On any failure nothing
// is left behind and an existing file at `path` stays as it was.
// A symlink at `path` is written through: its target is replaced, the link stays. An existing
// file without write permission is left alone (ReadOnly). With `sources`, an output that
// would replace one of them is not written (WouldReplaceSource).
// Empty data is not written: an output of 0 bytes is never what a caller wants.
// Safe to call from any thread.
// Unnamed temporary files where the file system has them, named ones where it has not;
// Named forces the fallback, so that it can be tried on any file system.
enum class TemporaryFiles { UnnamedWherePossible, Named };

// Keep: the output only takes a name that nothing holds (a symlink, even a dangling one,
// holds it), decided atomically when the complete file is put in place, so that two processes
// never both take one name; otherwise `existed` and nothing written.
enum class OnExisting { Replace, Keep };

WriteOutcome WriteFileSafely(const Utf8Text& path, const ByteBuffer& data,
                             const SourceFiles* sources = nullptr,
                             TemporaryFiles temporaries = TemporaryFiles::UnnamedWherePossible,
                             OnExisting existing = OnExisting::Replace);

// WriteFileSafely in parts, so that the slow ones (writing the data, then waiting for the
// disk to hold it) run on workers while only the quick one (giving the file its name) runs
// where the order of outputs is kept. Made by PrepareWrite; Flush waits for the disk; Commit
// puts the file in place, flushing first if Flush was not called; a prepared write dropped
// without Commit leaves nothing behind and the target as it was.
class PreparedWrite {
  public:
    PreparedWrite() = default;
    PreparedWrite(PreparedWrite&& other) noexcept;
    PreparedWrite& operator=(PreparedWrite&& other) noexcept;
    PreparedWrite(const PreparedWrite&) = delete;
    PreparedWrite& operator=(const PreparedWrite&) = delete;
    ~PreparedWrite();

    // True when the data is written, waiting for Commit; otherwise Failure() says why.
    bool Ready() const { return fd_ >= 0; }
    const WriteOutcome& Failure() const { return failure_; }

    // Waits until the data is on disk. On failure the write is dropped (not Ready any more)
    // and Failure() says why. Any thread; a flushed write is not flushed again.
    bool Flush();

    // Renames the synced temporary onto the target: written, or the reason it could not be.
    // Once only; a second call, or a call on a failed write, gives the failure.
    WriteOutcome Commit();

  private:
    friend PreparedWrite PrepareWrite(const Utf8Text&, const ByteBuffer&, const SourceFiles*,
                                      TemporaryFiles, OnExisting);
    void Discard();

    int fd_ = -1;
    bool unnamed_ = false;
    bool keep_ = false;  // OnExisting::Keep
    bool flushed_ = false;
    int slot_ = -1;         // the named temporary's entry for the termination signals
    Utf8Text temporary_;    // named temporaries only
    Utf8Text target_;       // where a symlink at the path finally points
    WriteOutcome failure_;  // when not Ready
};

// Every check of WriteFileSafely, then the data written to a temporary beside the target (not
// yet flushed). Safe to call from any thread; Commit on whichever thread keeps the order.
PreparedWrite PrepareWrite(const Utf8Text& path, const ByteBuffer& data,
                           const SourceFiles* sources = nullptr,
                           TemporaryFiles temporaries = TemporaryFiles::UnnamedWherePossible,
                           OnExisting existing = OnExisting::Replace);

// Removes the temporary files that a process killed in the middle of a write left in
// `folder`: hidden names ending in ".PID.N.R.tmp" whose process no longer runs. Files of
// processes still running, and everything else, are left alone.
void RemoveDeadTemporaries(const Utf8Text& folder);

// From now on SIGINT, SIGTERM and SIGHUP first remove every named temporary file a write
// has in flight, then end the process as the signal would have.
void RemoveTemporariesOnTerminationSignals();

// "" when files can be created in the existing `folder`, tried with a temporary file as an
// output would be written; otherwise the system's reason.
Utf8Text CheckFolderTakesFiles(const Utf8Text& folder);

}  // namespace zx
