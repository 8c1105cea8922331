#pragma once
// What zandolex-cli's exit status tells a script or a scheduler.

namespace zx::cli {

inline constexpr int kExitDone = 0;  // every file written or skipped
// Some files failed (damaged, unreadable, not pictures): the same run again fails them again.
inline constexpr int kExitFilesFailed = 1;
inline constexpr int kExitUsage = 2;  // the command line itself is wrong
// The run could do nothing: no font for the face, an unusable watermark picture, an output
// folder, file list or report that cannot be used. Once that is mended, a retry may succeed.
inline constexpr int kExitNothingDone = 3;

}  // namespace zx::cli
