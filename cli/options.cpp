/*
 * Turns the program's argv into a ParseResult: one parser option is built per job field plus the
 * command options, the arguments are parsed, then help, version, --summarize, --save-preset or a
 * run is chosen in that order. A field's value comes from a preset first, and the command line
 * overrides it; kSameChoice drops preset fields that would contradict a command-line choice. Each
 * value is then read into a JobSettings by its field's own read function, options without effect
 * are refused, and the run options are checked last. Every failure returns with outcome left at
 * UsageError and the reason in message.
 */
#include "cli/options.h"

#include <QCommandLineParser>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "batch/job_command.h"
#include "batch/presets.h"
#include "cli/help_text.h"
#include "platform/gdiplus.h"
#include "render/placement.h"
#include "render/text_fields.h"

namespace zx::cli {
namespace {

// The parser sees every argument as Latin-1, one character per byte, so that bytes that are
// not UTF-8 (a file name on Linux may hold any) come back out unchanged.
QString FromBytes(const std::string& bytes) {
    // fromLatin1 maps each byte to the character of the same code, 0 to 255, so ToBytes gives back
    // exactly the bytes that came in.
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
std::string ToBytes(const QString& latin1) {
    return latin1.toLatin1().toStdString();
}
std::string Value(const QCommandLineParser& parser, const QString& name) {
    return ToBytes(parser.value(name));
}
// A value as the user reads it in a message.
QString Shown(const QCommandLineParser& parser, const QString& name) {
    // The raw bytes are decoded as UTF-8 only here, for display, so a non-ASCII value appears in
    // an error as the user typed it.
    return QString::fromUtf8(Value(parser, name));
}

// An integer option within [lo, hi]; sets `error` when the value is malformed or out of range.
bool ReadInt(const QCommandLineParser& parser, const QString& name, std::int64_t lo,
             std::int64_t hi, std::int32_t& value, QString& error) {
    // An absent option leaves `value` as the caller set it, so the caller's default survives;
    // ParseOptions relies on this for --jobs.
    if (!parser.isSet(name)) return true;
    bool ok = false;
    // toLongLong fails on an empty value, on non-digits and on overflow. For example, "--jobs 300"
    // with bounds 1 to 256 fails and reports "not \"300\"".
    const qlonglong parsed = parser.value(name).toLongLong(&ok);
    if (!ok || parsed < lo || parsed > hi) {
        error = QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\"")
                    .arg(name)
                    .arg(lo)
                    .arg(hi)
                    .arg(Shown(parser, name));
        return false;
    }
    // The cast keeps the value only because callers pass bounds inside the int32 range.
    value = static_cast<std::int32_t>(parsed);
    return true;
}

// The options of runs over many files, machines and pipes, and how they combine.
bool ReadRunOptions(const QCommandLineParser& parser, Options& o, QString& error) {
    o.filesFrom = Value(parser, "files-from");
    o.listSeparator = parser.isSet("null") ? '\0' : '\n';
    o.skipExisting = parser.isSet("skip-existing");
    o.reportPath = Value(parser, "report");
    o.dryRun = parser.isSet("dry-run");
    o.outputFile = Value(parser, "output");
    // The values are copies taken after the assignments above. An option given with an empty
    // value, such as --report "", is refused as needing a file.
    const struct {
        const char* option;
        Utf8Text value;
        const char* needs;
    } paths[] = {{"files-from", o.filesFrom, "a file"},
                 {"report", o.reportPath, "a file"},
                 {"output", o.outputFile, "a path"}};
    for (const auto& p : paths) {
        if (parser.isSet(p.option) && p.value.empty()) {
            error = QStringLiteral("--%1 needs %2").arg(p.option, p.needs);
            return false;
        }
    }
    // --null only changes how a --files-from list is split, so on its own it is refused.
    if (parser.isSet("null") && !parser.isSet("files-from")) {
        error = QStringLiteral("--null has no effect without --files-from");
        return false;
    }
    if (parser.isSet("shard")) {
        std::string why;
        // The lambda lets ParseShard read the array-job index from the environment for auto/N; on
        // failure it leaves the optional empty and explains in `why`.
        o.shard = ParseShard(
            Value(parser, "shard"),
            [](const char* name) -> const char* { return std::getenv(name); }, why);
        if (!o.shard) {
            error = QString::fromStdString(why);
            return false;
        }
    }
    // o.files must already hold the positional FILEs; ParseOptions fills them just before calling
    // here.
    if (o.files.empty() && o.filesFrom.empty()) {
        error = QStringLiteral("no FILE given");
        return false;
    }
    const bool standardInput = std::find(o.files.begin(), o.files.end(), "-") != o.files.end();
    if (standardInput && (o.files.size() != 1 || !o.filesFrom.empty())) {
        error = QStringLiteral("- (standard input) must be the only FILE");
        return false;
    }
    // An output name is derived from the source's name, and standard input has none, so the path
    // must be given.
    if (standardInput && o.outputFile.empty()) {
        error = QStringLiteral("a picture from standard input has no name: give --output");
        return false;
    }
    if (!o.outputFile.empty()) {
        // One result to one place: nothing that stands for many files or decides per file.
        for (const char* other : {"output-dir", "files-from", "shard", "skip-existing", "suffix",
                                  "name", "on-conflict", "recursive", "base"}) {
            if (parser.isSet(other)) {
                error = QStringLiteral("--output writes one result; it does not go with --%1")
                            .arg(other);
                return false;
            }
        }
        if (o.files.size() != 1) {
            error = QStringLiteral("--output writes one result; give exactly one FILE");
            return false;
        }
        // Both would write to standard output and mix the picture's bytes with the JSON lines.
        if (o.outputFile == "-" && o.reportPath == "-") {
            error = QStringLiteral("--output - and --report - cannot both take standard output");
            return false;
        }
    }
    o.base = Value(parser, "base");
    // The presence check is on the parser rather than o.base, so "--base ''" is caught instead of
    // being read as no base.
    if (parser.isSet("base") && o.base.empty()) {
        error = QStringLiteral("--base needs a folder");
        return false;
    }
    // Checked last, so the earlier, more specific errors win when several apply.
    if (o.dryRun && !o.reportPath.empty()) {
        error = QStringLiteral("--dry-run writes no report; its plan goes to standard output");
        return false;
    }
    return true;
}

// The table's fields that set the same thing: a command line that gives one of them drops the
// others a preset gives, so the command line's choice is the one drawn.
const std::vector<std::vector<std::string_view>> kSameChoice = {
    {"alpha", "opacity"},  {"mode", "position"}, {"scale", "width"},
    {"font", "font-file"}, {"suffix", "name"},   {"text", "image"}};

// Edit distance, a swap of two neighbours counting as one edit, for the option a mistyped one
// most likely meant.
std::size_t Distance(const QString& a, const QString& b) {
    // Optimal string alignment distance: d[i][j] is the cost of turning the first i characters of
    // a into the first j of b.
    const auto m = static_cast<std::size_t>(a.size()), n = static_cast<std::size_t>(b.size());
    std::vector<std::vector<std::size_t>> d(m + 1, std::vector<std::size_t>(n + 1));
    // Row and column zero are all insertions or deletions: turning "" into "abc" costs 3.
    for (std::size_t i = 0; i <= m; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= n; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= m; ++i) {
        for (std::size_t j = 1; j <= n; ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // A swap of neighbours costs one edit, not two. For example, "oclor" against "color"
            // matches the swapped "oc"/"co" at i = j = 2 with d[0][0] + 1 = 1, so the whole
            // distance is 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[m][n];
}

// " Did you mean --color?" for an unknown option close to a known one; empty otherwise.
QString Suggestion(const QString& unknown, const std::vector<GroupedOption>& options) {
    QString best;
    std::size_t bestDistance = 0;
    for (const GroupedOption& o : options) {
        for (const QString& name : o.option.names()) {
            // One-character names such as q, r, j and 0 are skipped, because they would come close
            // to any short mistake.
            if (name.size() < 2) continue;
            const std::size_t d = Distance(unknown, name);
            // The comparison is strict, so on a tie the name met first in `options` is kept.
            if (best.isEmpty() || d < bestDistance) {
                best = name;
                bestDistance = d;
            }
        }
    }
    // Close enough to be a slip of the fingers: a third of the name, at least one.
    const std::size_t allowed =
        std::max<std::size_t>(1, static_cast<std::size_t>(unknown.size()) / 3);
    if (best.isEmpty() || bestDistance > allowed) return {};
    return QStringLiteral(" Did you mean --%1?").arg(best);
}

QString OptionText(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// --help's description of a field: its help, then its default.
QString FieldHelp(const JobField& field) {
    // The help is kept as its field gives it; the default is appended only when there is one and
    // the help does not already say "(default)".
    QString help = QString::fromUtf8(field.help.data(), static_cast<qsizetype>(field.help.size()));
    const std::string byDefault = DefaultText(field);
    if (!byDefault.empty() && !help.contains(QStringLiteral("(default)"))) {
        // The final full stop moves after the default: a help "Output quality." with default text
        // "90" becomes "Output quality (default: 90).".
        if (help.endsWith('.')) help.chop(1);
        help += QStringLiteral(" (default: %1).").arg(QString::fromStdString(byDefault));
    }
    return help;
}

Heading HeadingOf(FieldGroup group) {
    switch (group) {
        case FieldGroup::What:
            return kWhat;
        case FieldGroup::Where:
            return kWhere;
        case FieldGroup::Look:
            return kLook;
        case FieldGroup::Output:
            // Output breaks out of the switch to the return below, so any value outside the four
            // named ones also files under kOutput.
            break;
    }
    return kOutput;
}

// A field's value and where it came from: the command line, or a preset's file.
struct GivenValue {
    std::string value;
    bool onCommandLine = false;
};

}  // namespace

// Copies the six settings that Options shares with JobSettings. ParseOptions copies the same six
// the other way before a run, so the two lists should stay in step.
JobSettings JobOf(const Options& o) {
    JobSettings job;
    job.mark = o.mark;
    job.watermarkPath = o.watermarkPath;
    job.output = o.output;
    job.outputDir = o.outputDir;
    job.naming = o.naming;
    job.onConflict = o.onConflict;
    return job;
}

ParseResult ParseOptions(const std::vector<std::string>& argv) {
    QStringList arguments;
    // Every argument, argv[0] included, goes in as Latin-1; the parser itself takes the first
    // argument as the program's name.
    for (const std::string& argument : argv) arguments << FromBytes(argument);
    QCommandLineParser parser;
    // hardware_concurrency may return 0, so at least one job is kept.
    const int defaultJobs = std::max(1u, std::thread::hardware_concurrency());
    const auto number = [](int v) { return QString::number(v); };
    // Short names the command line adds to the job's fields.
    const std::map<std::string_view, QString> shortNames = {{"quality", "q"}};
    // Every option once, under the heading --help shows it in; the parser takes them from here.
    std::vector<GroupedOption> options;
    for (const JobField& field : JobFields()) {
        QStringList names;
        // A short name goes before the long one in the option's name list.
        if (const auto s = shortNames.find(field.name); s != shortNames.end()) names << s->second;
        names << OptionText(field.name);
        const QString valueName =
            field.kind == FieldKind::Bool ? QString() : OptionText(field.valueName);
        options.push_back({HeadingOf(field.group), {names, FieldHelp(field), valueName}});
    }
    const std::vector<GroupedOption> commandOptions = {
        {kWhat,
         {"preset",
          "Start from the options kept in a preset: NAME is "
          "$XDG_CONFIG_HOME/zandolex/presets/NAME.ini (~/.config when unset); a PATH with a "
          "slash or ending in .ini is that file. Options given here override the preset's.",
          "NAME|PATH"}},
        {kWhat,
         {"save-preset",
          "Keep the options given (and those of --preset) as the preset NAME (or PATH), then "
          "exit; nothing is marked.",
          "NAME|PATH"}},
        {kOutput, {"output", "Write the one result to PATH (- : standard output).", "PATH"}},
        {kOutput,
         {"base",
          "Keep each source's folders below DIR under the output folder: DIR/day1/a.jpg "
          "goes to OUT/day1/a.jpg. A source outside DIR fails.",
          "DIR"}},
        {kRun,
         {{"r", "recursive"},
          "Read folders all the way down and mirror their tree under the output folder; only "
          "files that start like pictures are taken, the others are skipped. Without it, a "
          "folder stands for the files directly inside."}},
        {kRun,
         {{"j", "jobs"}, "Files marked at once (default: " + number(defaultJobs) + ").", "N"}},
        {kRun,
         {"files-from", "Also mark the paths listed in FILE, one a line (- : standard input).",
          "FILE"}},
        {kRun, {{"0", "null"}, "The --files-from list is NUL-separated, as find -print0 writes."}},
        {kRun,
         {"shard",
          "Take only share I of N (I from 0), decided by the path alone; auto/N takes I from "
          "the array job's index: JOB_COMPLETION_INDEX (Kubernetes), SLURM_ARRAY_TASK_ID, "
          "AWS_BATCH_JOB_ARRAY_INDEX, CLOUD_RUN_TASK_INDEX, PBS_ARRAY_INDEX, SGE_TASK_ID or "
          "LSB_JOBINDEX (these two from 1).",
          "I/N"}},
        {kRun,
         {"skip-existing",
          "Skip a file whose output is newer and notes that it was made from this file with "
          "the same options (an output without the note counts when it is newer and no other "
          "file is meant for its name). With --report, adds to the report."}},
        {kRun, {"report", "One JSON line per file, then a summary (- : standard output).", "FILE"}},
        {kRun,
         {"summarize",
          "Add up the reports given as FILEs (one per shard): totals, and reports without a "
          "summary line."}},
        {kRun,
         {"failed-list",
          "With --summarize: write the failed sources to FILE, NUL-separated, for "
          "--files-from FILE -0.",
          "FILE"}},
        {kRun,
         {"dry-run",
          "Say what would be written where, and what would be skipped; write "
          "nothing."}},
    };
    // The preset options lead their heading; the others follow the fields of theirs.
    options.insert(options.begin() + 2, commandOptions.begin(), commandOptions.begin() + 2);
    // The remaining command options, from --output on, follow every field. The same vector feeds
    // the parser and HelpText, so this order is the order --help is built from.
    options.insert(options.end(), commandOptions.begin() + 2, commandOptions.end());
    for (const GroupedOption& option : options) parser.addOption(option.option);
    // Help and version are added to the parser only, not to `options`, so Suggestion never
    // proposes them.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    ParseResult result;
    // parse fails on an unknown option or a missing value; only the first unknown name gets a
    // suggestion.
    if (!parser.parse(arguments)) {
        result.message = parser.errorText();
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) result.message += Suggestion(unknown.front(), options);
        return result;
    }
    // --help-all is checked by name too, so either spelling shows the same text built from
    // `options`.
    if (parser.isSet(help) || parser.isSet("help-all")) {
        result.outcome = ParseResult::ShowHelp;
        result.message = HelpText(options);
        return result;
    }
    if (parser.isSet(version)) {
        result.outcome = ParseResult::ShowVersion;
        result.message = QStringLiteral("zandolex-cli 1.0.0");
        return result;
    }

    Options& o = result.options;
    // --summarize only reads finished reports, so any other option refuses the whole command line,
    // whatever else it holds.
    if (parser.isSet("summarize")) {
        for (const QString& name : parser.optionNames()) {
            if (name != "summarize" && name != "failed-list") {
                result.message =
                    QStringLiteral("--summarize adds up reports; it does not go with --%1")
                        .arg(name);
                return result;
            }
        }
        for (const QString& argument : parser.positionalArguments())
            o.reports.push_back(ToBytes(argument));
        o.failedList = Value(parser, "failed-list");
        // A missing report list is reported before an empty --failed-list value.
        if (o.reports.empty()) {
            result.message = QStringLiteral("--summarize needs the reports to add up");
        } else if (parser.isSet("failed-list") && o.failedList.empty()) {
            result.message = QStringLiteral("--failed-list needs a file");
        } else {
            result.outcome = ParseResult::Summarize;
        }
        return result;
    }
    if (parser.isSet("failed-list")) {
        result.message = QStringLiteral("--failed-list has no effect without --summarize");
        return result;
    }

    // The fields' values: a preset's first, then the command line's over them.
    std::map<std::string_view, GivenValue> given;
    std::string presetFile;
    if (parser.isSet("preset")) {
        std::string why;
        // PresetPath returns an empty path and fills `why` when NAME or PATH cannot name a preset
        // file.
        presetFile = PresetPath(Value(parser, "preset"), why);
        PresetValues kept;
        if (presetFile.empty() || !ReadPreset(presetFile, kept, why)) {
            result.message = QStringLiteral("--preset: %1").arg(QString::fromUtf8(why));
            return result;
        }
        // Keys are the field table's names rather than views into `kept`, which ends with this
        // block.
        for (const auto& [key, value] : kept) given[FindJobField(key)->name] = {value, false};
    }
    const auto isGiven = [&parser](std::string_view name) {
        return parser.isSet(OptionText(name));
    };
    for (const JobField& field : JobFields()) {
        if (!isGiven(field.name)) continue;
        // Giving one field of a kSameChoice group erases every other member the command line did
        // not also give. For example, a preset holding width with --scale on the command line
        // keeps only scale; with both --scale and --width given, both stay.
        for (const auto& same : kSameChoice)
            if (std::find(same.begin(), same.end(), field.name) != same.end())
                for (std::string_view other : same)
                    if (!isGiven(other)) given.erase(other);
        given[field.name] = {
            field.kind == FieldKind::Bool ? "true" : Value(parser, OptionText(field.name)), true};
    }
    const bool saving = parser.isSet("save-preset");
    // Counted after the merge: a preset's text with --image on the command line leaves only image,
    // since the pair is a kSameChoice group.
    const bool text = given.contains("text"), image = given.contains("image");
    // Both given on the command line is refused even when saving a preset.
    if (isGiven("text") && isGiven("image")) {
        result.message = QStringLiteral("give exactly one of --text and --image");
        return result;
    }
    // A preset may be saved with neither a text nor a picture, but a run needs exactly one after
    // merging.
    if (!saving && text == image) {
        result.message = QStringLiteral("give exactly one of --text and --image");
        return result;
    }
    if (isGiven("mode") && isGiven("position")) {
        result.message = QStringLiteral("give --mode or --position, not both");
        return result;
    }
    if (isGiven("suffix") && isGiven("name")) {
        result.message =
            QStringLiteral("give --suffix or --name, not both (a template can hold the suffix)");
        return result;
    }

    // Each value as its field reads it; a refused one is named where it was given.
    JobSettings job;
    // The kind is set before any field is read, so every read function sees the chosen kind.
    job.mark.kind = image ? MarkKind::Picture : MarkKind::Text;
    // Fields are read in table order, and the first refusal ends parsing.
    for (const JobField& field : JobFields()) {
        const auto value = given.find(field.name);
        if (value == given.end()) continue;
        std::string why;
        // A command-line value is blamed on its option, a preset's on the preset file and field.
        if (!field.read(field, job, value->second.value, why)) {
            result.message =
                value->second.onCommandLine
                    ? QStringLiteral("--%1 %2").arg(OptionText(field.name), QString::fromUtf8(why))
                    : QStringLiteral("--preset: %1: %2: %3")
                          .arg(QString::fromUtf8(presetFile), OptionText(field.name),
                               QString::fromUtf8(why));
            return result;
        }
    }

    // Options the job never reads would be silently ignored: say so instead, by the rule that
    // "copy as command" follows too. A preset keeps a whole look, so what it holds without
    // effect (for the other kind of mark, say) is left alone.
    const auto onCommandLine = [&given](std::string_view name) {
        const auto value = given.find(name);
        return value != given.end() && value->second.onCommandLine;
    };
    // Each JobSettings copy is judged by NoEffectReason; the first field with a reason ends
    // parsing.
    for (const JobField& field : JobFields()) {
        if (!onCommandLine(field.name)) continue;
        // A preset saved without a text or picture holds fields of either kind.
        JobSettings as = job;
        // When saving with neither mark chosen, a field not marked for text is judged as if the
        // mark were a picture, so picture-only fields are not refused for a text mark that was
        // never chosen.
        if (!text && !image && !(field.marks & kForText)) as.mark.kind = MarkKind::Picture;
        const std::string why = NoEffectReason(field, as);
        if (why.empty()) continue;
        // At an anchor the two are one choice, and said as one.
        const bool anchored =
            (field.name == "x" || field.name == "y") && why.starts_with("with --mode");
        result.message =
            anchored
                ? QStringLiteral("--x and --y have no effect %1").arg(QString::fromStdString(why))
                : QStringLiteral("--%1 has no effect %2")
                      .arg(OptionText(field.name), QString::fromStdString(why));
        return result;
    }
    // The colour already passed its field's read above. argb starts fully opaque, so a colour that
    // fails to parse here raises no error. --opacity only counts with a text mark.
    if (onCommandLine("color") && (onCommandLine("alpha") || (text && onCommandLine("opacity")))) {
        std::uint32_t argb = 0xFF000000;
        ParseColourArgb(parser.value("color"), argb);
        // The top byte is the colour's alpha. For example, a colour whose top byte is 0x80 carries
        // its own opacity, which clashes with --alpha.
        if ((argb >> 24) != 0xFF) {
            result.message =
                QStringLiteral("--%1 and a --color with opacity digits: give the opacity once")
                    .arg(onCommandLine("alpha") ? "alpha" : "opacity");
            return result;
        }
    }
    if (text && onCommandLine("alpha") && onCommandLine("opacity")) {
        result.message = QStringLiteral("--alpha and --opacity: give the opacity once");
        return result;
    }
    // A text with fields gets one more check from CheckFieldText, after its read succeeded.
    if (text && job.mark.text.fields) {
        if (const Utf8Text why = CheckFieldText(job.mark.text.text); !why.empty()) {
            result.message = QStringLiteral("--text: %1").arg(QString::fromUtf8(why));
            return result;
        }
    }

    if (saving) {
        // A preset holds the job's fields only: what else was given would be lost unsaid.
        for (const QString& name : parser.optionNames()) {
            // q is allowed because it is quality's short name, which FindJobField does not know;
            // --preset only supplies values that are being saved.
            if (name != "save-preset" && name != "preset" &&
                FindJobField(name.toStdString()) == nullptr && name != "q") {
                result.message =
                    QStringLiteral(
                        "--save-preset keeps the job's options; it does not go with --%1")
                        .arg(name);
                return result;
            }
        }
        if (!parser.positionalArguments().isEmpty()) {
            result.message = QStringLiteral("--save-preset marks nothing; give no FILE");
            return result;
        }
        std::string why;
        // PresetPath resolves NAME or PATH as for --preset; an empty result carries its reason in
        // `why`.
        o.presetPath = PresetPath(Value(parser, "save-preset"), why);
        if (o.presetPath.empty()) {
            result.message = QStringLiteral("--save-preset: %1").arg(QString::fromUtf8(why));
            return result;
        }
        // Every merged value is kept, from the preset and the command line alike, in the table's
        // order of fields.
        for (const JobField& field : JobFields()) {
            const auto value = given.find(field.name);
            if (value != given.end()) o.presetValues.emplace_back(field.name, value->second.value);
        }
        result.outcome = ParseResult::SavePreset;
        return result;
    }

    o.mark = job.mark;
    o.watermarkPath = job.watermarkPath;
    o.output = job.output;
    o.outputDir = job.outputDir;
    o.naming = job.naming;
    o.onConflict = job.onConflict;
    // defaultJobs is set first, so without --jobs the run uses the hardware count; ReadInt accepts
    // only 1 to 256.
    o.jobs = defaultJobs;
    std::int32_t jobs = o.jobs;
    if (!ReadInt(parser, "jobs", 1, 256, jobs, result.message)) return result;
    o.jobs = jobs;
    o.recursive = parser.isSet("recursive");

    // The FILEs go in before ReadRunOptions, which checks them against --files-from, - and
    // --output.
    for (const QString& file : parser.positionalArguments()) o.files.push_back(ToBytes(file));
    if (!ReadRunOptions(parser, o, result.message)) return result;
    result.outcome = ParseResult::Run;
    return result;
}

}  // namespace zx::cli
