#pragma once
// Where each file's output goes: its name by the naming options, planned over the whole run
// before any conflict (batch/output_placer.h) is looked at.

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "batch/file_names.h"
#include "batch/folder_listing.h"
#include "batch/output_placer.h"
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

}  // namespace zx::cli
