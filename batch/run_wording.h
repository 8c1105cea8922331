#pragma once
// What the window says when a run ends, in the window's words: the rows without output and
// why, outputs replaced by later rows, pictures of several frames, and the messages of a run
// that could not start.

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "batch/output_folder.h"
#include "platform/bytes.h"
#include "platform/reason.h"

namespace zx {

class RunReport {
  public:
    // One row's end: its output written, or the fault that kept it from being written.
    // `frames` are the source's frames or pages; only the first was marked.
    void Record(std::int32_t row, const Utf8Text& sourcePath, const Utf8Text& outputPath,
                bool written, const Fault& fault, std::uint32_t frames);

    // Exactly "完成" for a run where every row produced its own output in the program folder.
    // A run stopped by the user begins with "已停止" and says how far it came. Where rows
    // failed, the second line counts them beside the marked ones, so a run that half failed
    // does not read as a success at first glance.
    // A row the conflict policy passed over: its name was taken before the run, or by an
    // earlier row.
    void Skipped(std::int32_t row, const Utf8Text& sourcePath, bool takenBefore);
    // A row the name template gives no name.
    void Unnamed(std::int32_t row, const Utf8Text& sourcePath);

    Utf8Text Message(const OutputFolderChoice& output,
                     std::optional<std::pair<std::int32_t, std::int32_t>> stoppedAt = {}) const;

  private:
    std::size_t marked_ = 0;  // rows whose output was written
    std::vector<Utf8Text> failures_;
    std::vector<Utf8Text> replaced_;
    std::vector<Utf8Text> skipped_;      // rows the conflict policy passed over
    std::vector<Utf8Text> firstFrames_;  // written rows of animations or documents
    std::set<Utf8Text> written_;         // outputs this run has written
};

// The output folder the user chose cannot take files, for `fault`: nothing was written.
Utf8Text OutputFolderMessage(const Utf8Text& folder, const Fault& fault);

// The face `face` is not installed: nothing was written.
Utf8Text MissingFontMessage(const Utf8Text& face);

// The watermark picture at `watermarkPath` cannot be used, for `reason`: nothing was written.
Utf8Text WatermarkMessage(const Utf8Text& watermarkPath, const Fault& reason);

}  // namespace zx
