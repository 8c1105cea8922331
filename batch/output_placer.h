#pragma once
// Putting outputs in place under a conflict policy (overwrite, skip, rename), one at a time
// in the order of the files: the one rule for both front ends.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "batch/job_fields.h"
#include "batch/safe_write.h"
#include "platform/bytes.h"
#include "platform/reason.h"

namespace zx {

// What became of one output.
struct Placed {
    bool written = false;
    bool skipped = false;  // the policy passed over it; `reason` says why
    Utf8Text output;       // the path written (or, in a dry run, that would be)
    Utf8Text reason;       // why it was skipped or failed, in English
    Fault fault;           // why it failed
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
// thread at a time places the outputs.
class OutputPlacer {
  public:
    // `quote` shows a file's path in a reason, as the front end shows names.
    using Quote = std::function<Utf8Text(const Utf8Text&)>;
    OutputPlacer(OnConflict policy, Utf8Text extension, const std::vector<Utf8Text>& files,
                 const SourceFiles& sources, Quote quote = {})
        : policy_(policy),
          extension_(std::move(extension)),
          files_(files),
          sources_(sources),
          quote_(std::move(quote)) {}

    // Writes `data` for file `index` at `output`, or, with rename, at the first free name
    // "output (2)", "output (3)"... Skip and rename decide when the complete file is put in
    // place, so another process writing into the same folder never loses its file to ours.
    Placed Place(const Utf8Text& output, const ByteBuffer& data, std::size_t index);

    // Overwrite only: puts in place an output that a worker already wrote and flushed to disk
    // under a temporary name, with the same bookkeeping as Place.
    Placed Commit(const Utf8Text& output, PreparedWrite& prepared, std::size_t index);

    // Makes the mirrored subfolder that `output` goes into; safe on any thread.
    static void MakeFolderFor(const Utf8Text& output);

    // What Place would do, for a dry run: nothing is written and no folder is made.
    Placed Plan(const Utf8Text& output, std::size_t index);

  private:
    Utf8Text TakenReason(const Utf8Text& output) const;
    Utf8Text Quoted(const Utf8Text& path) const { return quote_ ? quote_(path) : path; }
    // An overwrite's outcome, noting which earlier file of the run it replaced.
    Placed Overwritten(const Utf8Text& output, const WriteOutcome& outcome, std::size_t index);

    const OnConflict policy_;
    const Utf8Text extension_;
    const std::vector<Utf8Text>& files_;
    const SourceFiles& sources_;
    const Quote quote_;
    std::map<Utf8Text, std::size_t> writers_;  // output path -> the file of this run that wrote it
};

// Whether anything (a file, a folder, a symlink, even a dangling one) holds `path`.
bool NameIsTaken(const Utf8Text& path);

}  // namespace zx
