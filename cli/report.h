#pragma once
// --report: one JSON object per line for each file as it finishes, then one summary line.
//
// Paths are bytes and JSON strings are Unicode. A path that is valid UTF-8 appears as its
// text. Any other path appears as text with each byte that is not UTF-8 shown as U+FFFD, and
// beside it the key with "_base64" appended holds the path's exact bytes in standard base64:
// a reader that finds "source_base64" takes the name from there. A name holding U+FEFF gets
// the "_base64" key too, since some JSON readers drop that character.

#include <QJsonObject>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/bytes.h"

namespace zx::cli {

// Puts `path` into `object` under `key` as described above.
void PutPath(QJsonObject& object, const QString& key, const Utf8Text& path);

// The bytes of a path that PutPath put under `key`.
Utf8Text PathFrom(const QJsonObject& object, const QString& key);

struct FileRecord {
    Utf8Text source;
    Utf8Text output;                 // "" when the file has no output name
    const char* status = "written";  // "written", "skipped" or "failed"
    Utf8Text reason;                 // "" when written
    std::optional<std::uint32_t> width, height;
    std::optional<std::int64_t> bytes;  // the output's size
    std::int64_t milliseconds = 0;
    // Written: the source's frames or pages, of which only the first was marked.
    std::optional<std::uint32_t> frames;
    // Written with a text mark: the text drawn, its fields filled.
    std::optional<Utf8Text> text;
};

struct RunCounts {
    std::size_t files = 0, written = 0, skipped = 0, failed = 0;
};

QJsonObject ToJson(const FileRecord& record);

class ReportWriter {
  public:
    ReportWriter() = default;
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;
    ~ReportWriter();

    // Creates (or empties) the report at `path`, standard output for "-"; with `append`, adds
    // to what is there. "" on success, else the system's reason.
    Utf8Text Open(const Utf8Text& path, bool append = false);
    bool IsOpen() const { return file_ != nullptr; }

    // Each line is written and flushed whole, so a run killed half-way leaves whole lines.
    void Write(const FileRecord& record);
    // `reason` says why a run stopped before its files ("" when it did not).
    void Summary(const RunCounts& counts, int exitStatus, std::int64_t milliseconds,
                 const Utf8Text& reason = {});

  private:
    void Line(const QJsonObject& object);
    std::FILE* file_ = nullptr;
    bool ownsFile_ = false;
};

}  // namespace zx::cli
