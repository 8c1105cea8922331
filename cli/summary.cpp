/*
 * Adds up the JSON-lines reports that ReportWriter writes, across shards and repeated attempts.
 * For each report it keeps each source's last status (mine) and counts summary lines as attempts
 * and lines that are not JSON objects as damaged, then prints one line for the report. Across all
 * reports, last holds each source's latest status and order holds the order in which sources first
 * appeared; the totals and the optional NUL-separated failed list come from those two. The exit
 * status starts as done and is only ever worsened.
 */
#include "cli/summary.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <fstream>
#include <map>
#include <string>

#include "batch/reason_words.h"
#include "batch/safe_write.h"
#include "batch/whole_file.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/report.h"

namespace zx::cli {
namespace {

struct Totals {
    std::size_t files = 0, written = 0, skipped = 0, failed = 0;
};

void Print(std::FILE* out, const Utf8Text& label, const Totals& t, const Utf8Text& more = {}) {
    std::fprintf(out, "%s: %zu files, %zu written, %zu skipped, %zu failed%s\n", label.c_str(),
                 t.files, t.written, t.skipped, t.failed, more.c_str());
}

}  // namespace

int SummarizeReports(const std::vector<Utf8Text>& reports, const Utf8Text& failedList,
                     std::FILE* out, std::FILE* errors) {
    int status = kExitDone;
    // Each source's last outcome, over every report; the order in which sources first came.
    std::map<Utf8Text, Utf8Text> last;
    std::vector<Utf8Text> order;
    for (const Utf8Text& path : reports) {
        const Utf8Text shown = QuotedForReport(path);
        // Binary mode keeps the path bytes and line ends exactly as they were written.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(errors, "zandolex-cli: %s: %s\n", shown.c_str(),
                         ReasonInEnglish({Reason::CannotRead, errno}).c_str());
            status = kExitNothingDone;
            continue;
        }
        std::map<Utf8Text, Utf8Text> mine;
        std::size_t attempts = 0, damaged = 0;
        bool endsWithSummary = false;
        int lastExit = 0;
        Utf8Text lastReason;
        std::string line;
        while (std::getline(in, line)) {
            // Blank lines are neither counted as damaged nor allowed to change whether the report
            // ends with a summary.
            if (line.empty()) continue;
            QJsonParseError parseError{};
            const QJsonDocument json =
                QJsonDocument::fromJson(QByteArray::fromStdString(line), &parseError);
            if (!json.isObject()) {
                ++damaged;  // a line cut short by a machine that stopped
                // A damaged line after a summary means the report no longer ends with one.
                endsWithSummary = false;
                continue;
            }
            const QJsonObject object = json.object();
            // Every object line sets the flag, so it ends up telling only about the last line that
            // is not blank.
            endsWithSummary = object.value("summary").toBool();
            if (endsWithSummary) {
                ++attempts;
                lastExit = object.value("exit_status").toInt();
                lastReason = object.value("reason").toString().toStdString();
                continue;
            }
            const Utf8Text source = PathFrom(object, "source");
            const Utf8Text outcome = object.value("status").toString().toStdString();
            // A source keeps the place where it first appeared in any report, even when a later
            // report overwrites its outcome.
            if (!last.count(source)) order.push_back(source);
            mine[source] = outcome;
            last[source] = outcome;
        }
        Totals totals;
        // mine is keyed by source, so a source retried over several attempts counts once in this
        // report, by its last status; any status other than "written" or "skipped", including a
        // missing one, counts as failed.
        for (const auto& [source, outcome] : mine) {
            ++totals.files;
            if (outcome == "written")
                ++totals.written;
            else if (outcome == "skipped")
                ++totals.skipped;
            else
                ++totals.failed;
        }
        // For example, "shard0: 10 files, 9 written, 0 skipped, 1 failed, 2 attempts".
        Utf8Text more =
            ", " + std::to_string(attempts) + (attempts == 1 ? " attempt" : " attempts");
        if (damaged > 0) more += ", " + std::to_string(damaged) + " damaged lines";
        Print(out, shown, totals, more);
        if (!endsWithSummary) {
            std::fprintf(errors,
                         "zandolex-cli: %s: no summary line at its end: that run was stopped "
                         "or has not finished\n",
                         shown.c_str());
            status = kExitNothingDone;
        } else if (lastExit == kExitNothingDone || lastExit == kExitUsage) {
            std::fprintf(errors, "zandolex-cli: %s: its last run could do nothing%s%s\n",
                         shown.c_str(), lastReason.empty() ? "" : ": ", lastReason.c_str());
            status = kExitNothingDone;
        }
    }
    Totals all;
    ByteBuffer failed;
    // A source found in several reports counts once, by the outcome from the latest report in the
    // order given.
    for (const Utf8Text& source : order) {
        const Utf8Text& outcome = last[source];
        ++all.files;
        if (outcome == "written") {
            ++all.written;
        } else if (outcome == "skipped") {
            ++all.skipped;
        } else {
            ++all.failed;
            // A NUL follows every path, the last one included.
            failed.insert(failed.end(), source.begin(), source.end());
            failed.push_back(0);
        }
    }
    Print(out, "total", all);
    // Failed files raise the status only when no report problem has already set it to the stronger
    // kExitNothingDone.
    if (status == kExitDone && all.failed > 0) status = kExitFilesFailed;
    if (!failedList.empty()) {
        // The list is written even when nothing failed, in which case the buffer is empty.
        const WriteOutcome written = WriteFileSafely(failedList, failed, nullptr);
        if (!written.written) {
            std::fprintf(errors, "zandolex-cli: cannot write the failed list %s: %s\n",
                         QuotedForReport(failedList).c_str(),
                         ReasonInEnglish(written.fault).c_str());
            status = kExitNothingDone;
        }
    }
    return status;
}

}  // namespace zx::cli
