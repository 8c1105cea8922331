#pragma once
// --summarize: the reports of a run's shards added up.

#include <cstdio>
#include <vector>

#include "platform/bytes.h"

namespace zx::cli {

// Reads each report (JSON lines as --report writes them, maybe several attempts one after
// another), takes each source's last line as its outcome, and prints one line per report and
// the totals to `out`; a report that cannot be read, or whose last line is no summary (a
// shard that was killed or has not finished), or whose last attempt could do nothing, gets a
// line on `errors`. With `failedList`, writes the failed sources there, NUL-separated.
// Gives the exit status: 3 for any such report or an unwritable list, else 1 when any
// source failed, else 0.
int SummarizeReports(const std::vector<Utf8Text>& reports, const Utf8Text& failedList,
                     std::FILE* out, std::FILE* errors);

}  // namespace zx::cli
