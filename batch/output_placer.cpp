/*
 * Place writes each output under the run's policy and records in writers_ which file of the run
 * wrote which path; Commit finishes an overwrite that a worker already wrote, with the same
 * bookkeeping through Overwritten. Plan makes the same choices without writing, and records its
 * choices in writers_ too, so later files of a dry run see earlier ones as taken. Skip and rename
 * learn that a name is held from WriteFileSafely with OnExisting::Keep, which reports `existed`.
 */
#include "batch/output_placer.h"

#include <sys/stat.h>

#include "batch/file_names.h"
#include "batch/reason_words.h"

namespace zx {
namespace {

// Keeps the trailing slash: "out/a/b.png" gives "out/a/", and a bare name gives "", so no folder
// is made for it.
Utf8Text FolderPart(const Utf8Text& path) {
    const std::size_t slash = path.rfind('/');
    return slash == Utf8Text::npos ? Utf8Text() : path.substr(0, slash + 1);
}

bool IsFolder(const Utf8Text& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// lstat rather than stat, so a dangling symlink still holds the name.
bool NameIsTaken(const Utf8Text& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Names the earlier file of this run when writers_ holds the path; otherwise the path was there
// before the run.
Utf8Text OutputPlacer::TakenReason(const Utf8Text& output) const {
    if (const auto it = writers_.find(output); it != writers_.end())
        return "output already written by " + Quoted(files_[it->second]);
    return kOutputExists;
}

void OutputPlacer::MakeFolderFor(const Utf8Text& output) {
    // A mirrored subfolder is made when its first output is written.
    if (const Utf8Text folder = FolderPart(output); !folder.empty() && !IsFolder(folder))
        EnsureFolderPath(folder);
}

Placed OutputPlacer::Overwritten(const Utf8Text& output, const WriteOutcome& outcome,
                                 std::size_t index) {
    Placed placed;
    if (!outcome.written) {
        placed.fault = outcome.fault;
        placed.reason = ReasonInEnglish(outcome.fault);
        return placed;
    }
    placed.written = true;
    placed.output = output;
    // try_emplace fails when an earlier file of this run wrote the same path: its index goes into
    // `replaced`, and the map then points at the newer file.
    if (const auto [it, first] = writers_.try_emplace(output, index); !first) {
        placed.replaced = it->second;
        it->second = index;
    }
    return placed;
}

Placed OutputPlacer::Commit(const Utf8Text& output, PreparedWrite& prepared, std::size_t index) {
    return Overwritten(output, prepared.Commit(), index);
}

Placed OutputPlacer::Place(const Utf8Text& output, const ByteBuffer& data, std::size_t index) {
    Placed placed;
    MakeFolderFor(output);
    if (policy_ == OnConflict::Overwrite)
        return Overwritten(output, WriteFileSafely(output, data, &sources_), index);
    // Skip tries only the given name; rename tries it at k 1, then numbered names for k 2 up to
    // kMaxAlternatives.
    const int last = policy_ == OnConflict::Rename ? kMaxAlternatives : 1;
    for (int k = 1; k <= last; ++k) {
        const Utf8Text candidate = k == 1 ? output : NumberedAlternative(output, extension_, k);
        const WriteOutcome outcome = WriteFileSafely(
            candidate, data, &sources_, TemporaryFiles::UnnamedWherePossible, OnExisting::Keep);
        if (outcome.written) {
            placed.written = true;
            placed.output = candidate;
            writers_.emplace(candidate, index);
            return placed;
        }
        // Any failure other than a held name ends the attempt, since another name would not help.
        if (!outcome.existed) {
            placed.fault = outcome.fault;
            placed.reason = ReasonInEnglish(outcome.fault);
            return placed;
        }
        if (policy_ == OnConflict::Skip) {
            placed.skipped = true;
            placed.output = output;
            placed.reason = TakenReason(output);
            return placed;
        }
    }
    // Reached only under rename, when every candidate name was held.
    placed.fault = {Reason::CannotWrite};
    placed.reason = ReasonInEnglish(placed.fault) + ": no free name beside " + Quoted(output);
    return placed;
}

Placed OutputPlacer::Plan(const Utf8Text& output, std::size_t index) {
    Placed placed;
    const auto taken = [this](const Utf8Text& path) {
        return writers_.count(path) != 0 || NameIsTaken(path);
    };
    Utf8Text chosen = output;
    if (policy_ == OnConflict::Skip && taken(output)) {
        placed.skipped = true;
        placed.output = output;
        placed.reason = TakenReason(output);
        return placed;
    }
    if (policy_ == OnConflict::Rename) {
        // Stops at the first free name; the check below catches the case where even the last
        // numbered name is taken.
        for (int k = 2; taken(chosen) && k <= kMaxAlternatives + 1; ++k)
            chosen = NumberedAlternative(output, extension_, k);
        if (taken(chosen)) {
            placed.fault = {Reason::CannotWrite};
            placed.reason =
                ReasonInEnglish(placed.fault) + ": no free name beside " + Quoted(output);
            return placed;
        }
    }
    // Only overwrite can replace an input file, so only it is checked against the sources.
    if (policy_ == OnConflict::Overwrite && sources_.WouldReplace(output)) {
        placed.fault = {Reason::WouldReplaceSource};
        placed.reason = ReasonInEnglish(placed.fault);
        return placed;
    }
    placed.written = true;
    placed.output = chosen;
    // Recording the plan lets later files of the dry run find this name taken, as Place would.
    if (const auto [it, first] = writers_.try_emplace(chosen, index); !first) {
        placed.replaced = it->second;
        it->second = index;
    }
    return placed;
}

}  // namespace zx
