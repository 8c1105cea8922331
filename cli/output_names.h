#pragma once
// Where each file's output goes: its name by the naming options, and what happens when that
// name is already taken (--on-conflict). Kept apart from the run's threads, which only call it.

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "batch/file_names.h"
#include "batch/folder_listing.h"
#include "batch/safe_write.h"
#include "batch/whole_file.h"
#include "cli/options.h"
#include "platform/bytes.h"

namespace zx::cli {

// The run's files in order, with what their names need.
struct RunFiles {
    std::vector<Utf8Text> paths;
    std::vector<char> listed;           // 1 when the path came from --files-from
    std::vector<Utf8Text> subfolders;   // where under the output folder ("" or ending in "/")
    std::vector<std::size_t> numbers;   // {n}: the place in the whole run, from 1
    std::size_t count = 0;              // {n}'s width: the files of the whole run, all shards
    std::vector<Utf8Text> notPictures;  // found by -r and set apart: skipped, not marked
    std::vector<UnreadableFolder> unreadable;  // folders that could not be read: failed
};

struct PlannedOutput {
    Utf8Text path;   // the name the naming options give; "" with `error`
    Utf8Text error;  // why the file has no output name
};

// --base: the folder holding `path`, relative to `base` ("" or ending in "/"), read from the
// names alone (relative names from the working folder, "." and ".." resolved, links not
// followed). Nothing when `path` is not inside `base`.
std::optional<Utf8Text> FolderUnder(const Utf8Text& base, const Utf8Text& path);

// The output each file is meant to have, before any conflict is looked at.
std::vector<PlannedOutput> PlanOutputs(const OutputNaming& naming, const Utf8Text& outputFolder,
                                       const RunFiles& files);

// What became of one output.
struct Placed {
    bool written = false;
    bool skipped = false;  // the policy passed over it; `reason` says why
    Utf8Text output;       // the path written (or, in a dry run, that would be)
    Utf8Text reason;       // why it was skipped or failed
    // Overwrite: the earlier file of this run whose output this one replaced.
    std::optional<std::size_t> replaced;
};

// How many numbered names rename tries: enough for any folder a person fills by hand; past
// it something is wrong.
inline constexpr int kMaxAlternatives = 9999;

// The reason a file is skipped when its output was there before the run.
inline constexpr char kOutputExists[] = "output exists";

// Puts outputs in place one at a time, in the order of the files, under the run's policy.
// A name counts as taken when something is there (a file made before the run, a file another
// process just made, a symlink) or an earlier file of this run wrote it. Not thread-safe: one
// thread places every output.
class OutputPlacer {
  public:
    OutputPlacer(OnConflict policy, Utf8Text extension, const std::vector<Utf8Text>& files,
                 const SourceFiles& sources)
        : policy_(policy), extension_(std::move(extension)), files_(files), sources_(sources) {}

    // Writes `data` for file `index` at `output`, or, with rename, at the first free name
    // "output (2)", "output (3)"... Skip and rename decide when the complete file is put in
    // place, so another process writing into the same folder never loses its file to ours.
    Placed Place(const Utf8Text& output, const ByteBuffer& data, std::size_t index);

    // Overwrite only: puts in place an output that a worker already wrote and flushed to disk
    // under a temporary name, with the same bookkeeping as Place.
    Placed Commit(const Utf8Text& output, PreparedWrite& prepared, std::size_t index);

    // Makes the mirrored subfolder that `output` goes into; safe on any thread.
    static void MakeFolderFor(const Utf8Text& output);

    // What Place would do, for --dry-run: nothing is written and no folder is made.
    Placed Plan(const Utf8Text& output, std::size_t index);

  private:
    Utf8Text TakenReason(const Utf8Text& output) const;
    // An overwrite's outcome, noting which earlier file of the run it replaced.
    Placed Overwritten(const Utf8Text& output, const WriteOutcome& outcome, std::size_t index);

    const OnConflict policy_;
    const Utf8Text extension_;
    const std::vector<Utf8Text>& files_;
    const SourceFiles& sources_;
    std::map<Utf8Text, std::size_t> writers_;  // output path -> the file of this run that wrote it
};

// Whether anything (a file, a folder, a symlink, even a dangling one) holds `path`.
bool NameIsTaken(const Utf8Text& path);

}  // namespace zx::cli
