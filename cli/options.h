#pragma once
// The command line of zandolex-cli, parsed into the values the renderers take.

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/file_names.h"
#include "batch/job_fields.h"
#include "batch/presets.h"
#include "cli/shard.h"
#include "cli/terminal_text.h"
#include "platform/bytes.h"
#include "render/mark_options.h"

namespace zx::cli {

struct Options {
    bool IsPictureMark() const { return mark.kind == MarkKind::Picture; }

    MarkOptions mark;        // how the mark looks and where it goes
    OutputOptions output;    // how each output is written
    Utf8Text watermarkPath;  // --image
    Utf8Text outputDir;      // empty: the window's output folder
    int jobs = 1;
    std::vector<Utf8Text> files;  // as given; folders are expanded later

    // Runs over many files and many machines.
    Utf8Text filesFrom;          // --files-from: a list of paths, "-" for standard input
    char listSeparator = '\n';   // '\0' with --null
    std::optional<Shard> shard;  // --shard: only this share of the files
    bool skipExisting = false;   // --skip-existing
    Utf8Text reportPath;         // --report: JSON lines, "-" for standard output
    bool dryRun = false;         // --dry-run
    Utf8Text outputFile;         // --output: the one result's path, "-" for standard output

    // Output names and folders. The naming's extension is set by the run from the format.
    OutputNaming naming;                            // --suffix, --name
    OnConflict onConflict = OnConflict::Overwrite;  // --on-conflict
    bool recursive = false;                         // -r, --recursive
    Utf8Text base;  // --base: outputs keep their source's folders below this one

    // --summarize: the reports to add up, and where the failed sources go.
    std::vector<Utf8Text> reports;
    Utf8Text failedList;

    // --save-preset: the file and the fields it keeps.
    Utf8Text presetPath;
    PresetValues presetValues;
};

// The job's fields of `options`, as the table of fields reads and writes them.
JobSettings JobOf(const Options& options);

struct ParseResult {
    enum Outcome {
        Run,
        Summarize,
        SavePreset,
        ShowHelp,
        ShowVersion,
        UsageError
    } outcome = UsageError;
    Options options;
    QString message;  // the error for UsageError, the text for ShowHelp / ShowVersion
};

// `arguments` are the program's own argv, bytes as the system gave them (argv[0] first); paths
// keep their bytes whatever their encoding. Every option not given takes its preset's value
// with --preset, else the default of the job's fields (the window's run as it first starts).
// An option given here that has no effect on the chosen watermark is a usage error.
ParseResult ParseOptions(const std::vector<std::string>& arguments);

// ParseColourArgb, ParseLength and ParseStyle come with the job's fields (batch/job_fields.h).

}  // namespace zx::cli
