#include "cli/options.h"

#include <QColor>
#include <QCommandLineParser>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "batch/batch_settings.h"
#include "cli/help_text.h"
#include "platform/gdiplus.h"
#include "render/placement.h"

namespace zx::cli {
namespace {

namespace bs = batch_settings;

// The parser sees every argument as Latin-1, one character per byte, so that bytes that are
// not UTF-8 (a file name on Linux may hold any) come back out unchanged.
QString FromBytes(const std::string& bytes) {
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
    return QString::fromUtf8(Value(parser, name));
}

// An integer option within [lo, hi]; sets `error` when the value is malformed or out of range.
bool ReadInt(const QCommandLineParser& parser, const QString& name, std::int64_t lo,
             std::int64_t hi, std::int32_t& value, QString& error) {
    if (!parser.isSet(name)) return true;
    bool ok = false;
    const qlonglong parsed = parser.value(name).toLongLong(&ok);
    if (!ok || parsed < lo || parsed > hi) {
        error = QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\"")
                    .arg(name)
                    .arg(lo)
                    .arg(hi)
                    .arg(Shown(parser, name));
        return false;
    }
    value = static_cast<std::int32_t>(parsed);
    return true;
}

// How outputs are named, what happens when a name is taken, and how folders are read.
bool ReadNamingOptions(const QCommandLineParser& parser, Options& o, QString& error) {
    if (parser.isSet("suffix") && parser.isSet("name")) {
        error =
            QStringLiteral("give --suffix or --name, not both (a template can hold the suffix)");
        return false;
    }
    for (const char* option : {"suffix", "name"}) {
        if (!parser.isSet(option)) continue;
        const Utf8Text value = Value(parser, option);
        const Utf8Text why = option[0] == 's' ? CheckSuffix(value) : CheckNameTemplate(value);
        if (!why.empty()) {
            error = QStringLiteral("--%1 \"%2\": %3")
                        .arg(option, Shown(parser, option), QString::fromStdString(why));
            return false;
        }
        (option[0] == 's' ? o.naming.suffix : o.naming.nameTemplate) = value;
    }
    if (parser.isSet("on-conflict")) {
        const QString policy = parser.value("on-conflict");
        if (policy == "overwrite") {
            o.onConflict = OnConflict::Overwrite;
        } else if (policy == "skip") {
            o.onConflict = OnConflict::Skip;
        } else if (policy == "rename") {
            o.onConflict = OnConflict::Rename;
        } else {
            error = QStringLiteral("--on-conflict takes overwrite, skip or rename, not \"%1\"")
                        .arg(Shown(parser, "on-conflict"));
            return false;
        }
    }
    o.recursive = parser.isSet("recursive");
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
    if (parser.isSet("null") && !parser.isSet("files-from")) {
        error = QStringLiteral("--null has no effect without --files-from");
        return false;
    }
    if (parser.isSet("shard")) {
        std::string why;
        o.shard = ParseShard(
            Value(parser, "shard"),
            [](const char* name) -> const char* { return std::getenv(name); }, why);
        if (!o.shard) {
            error = QString::fromStdString(why);
            return false;
        }
    }
    if (o.files.empty() && o.filesFrom.empty()) {
        error = QStringLiteral("no FILE given");
        return false;
    }
    const bool standardInput = std::find(o.files.begin(), o.files.end(), "-") != o.files.end();
    if (standardInput && (o.files.size() != 1 || !o.filesFrom.empty())) {
        error = QStringLiteral("- (standard input) must be the only FILE");
        return false;
    }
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
        if (o.outputFile == "-" && o.reportPath == "-") {
            error = QStringLiteral("--output - and --report - cannot both take standard output");
            return false;
        }
    }
    o.base = Value(parser, "base");
    if (parser.isSet("base") && o.base.empty()) {
        error = QStringLiteral("--base needs a folder");
        return false;
    }
    if (o.dryRun && !o.reportPath.empty()) {
        error = QStringLiteral("--dry-run writes no report; its plan goes to standard output");
        return false;
    }
    return true;
}

// A value "COLOUR[:NUMBER]" of --outline or --shadow; the number is at most `most` pixels.
bool ReadColourAndNumber(const QCommandLineParser& parser, const QString& name,
                         const char* numberName, double most, std::uint32_t& argb, double& number,
                         QString& error) {
    const QString value = parser.value(name);
    const qsizetype colon = value.lastIndexOf(':');
    bool ok = ParseColourArgb(colon < 0 ? value : value.left(colon), argb);
    if (ok && colon >= 0) {
        number = value.mid(colon + 1).toDouble(&ok);
        ok = ok && std::isfinite(number) && number >= 0 && number <= most;
    }
    if (!ok)
        error = QStringLiteral(
                    "--%1 takes COLOUR or COLOUR:%2 (%2 from 0 to %3 pixels), not "
                    "\"%4\"")
                    .arg(name, QString::fromLatin1(numberName))
                    .arg(most)
                    .arg(Shown(parser, name));
    return ok;
}

// A percentage "N%" or "N" from lo to hi.
bool ReadPercent(const QCommandLineParser& parser, const QString& name, double lo, double hi,
                 double& value, QString& error) {
    if (!parser.isSet(name)) return true;
    QString text = parser.value(name).trimmed();
    if (text.endsWith('%')) text.chop(1);
    bool ok = false;
    const double parsed = text.toDouble(&ok);
    if (!ok || !std::isfinite(parsed) || parsed < lo || parsed > hi) {
        error = QStringLiteral("--%1 takes a percentage from %2% to %3%, not \"%4\"")
                    .arg(name)
                    .arg(lo)
                    .arg(hi)
                    .arg(Shown(parser, name));
        return false;
    }
    value = parsed;
    return true;
}

// The outline's cost grows with its width; wider than this it would swallow any text.
constexpr double kWidestOutline = 100;

// How the mark looks beyond the window's values: size, placement, effects, tiles, turns.
bool ReadLook(const QCommandLineParser& parser, Options& o, QString& error) {
    TextLook& text = o.mark.text;
    if (parser.isSet("size")) {
        Length size;
        if (!ParseLength(parser.value("size"), 10000, size) || size.value <= 0 ||
            (!size.percent && size.value != std::floor(size.value))) {
            error = QStringLiteral(
                        "--size takes whole pixels from 1 to 10000 or a share such as "
                        "5%, not \"%1\"")
                        .arg(Shown(parser, "size"));
            return false;
        }
        if (size.percent)
            text.sizePercent = size.value;
        else
            text.emSize = static_cast<std::int32_t>(size.value);
    }
    if (parser.isSet("font-file")) {
        text.fontFile = Value(parser, "font-file");
        if (text.fontFile.empty()) {
            error = QStringLiteral("--font-file needs a path");
            return false;
        }
    }
    if (parser.isSet("outline")) {
        Outline outline;
        if (!ReadColourAndNumber(parser, "outline", "WIDTH", kWidestOutline, outline.argb,
                                 outline.width, error))
            return false;
        text.outline = outline;
    }
    if (parser.isSet("shadow")) {
        Shadow shadow;
        if (!ReadColourAndNumber(parser, "shadow", "OFFSET", 1000, shadow.argb, shadow.offset,
                                 error))
            return false;
        text.shadow = shadow;
    }
    MarkPlacement& place = o.mark.place;
    if (parser.isSet("margin") && !ParseLength(parser.value("margin"), 100000, place.margin)) {
        error = QStringLiteral("--margin takes pixels or a share such as 3%, not \"%1\"")
                    .arg(Shown(parser, "margin"));
        return false;
    }
    PictureLook& picture = o.mark.picture;
    double opacity = picture.opacityPercent;
    if (parser.isSet("width") && !parser.value("width").trimmed().endsWith('%')) {
        error = QStringLiteral(
                    "--width takes a share of the picture's width such as 15%, not "
                    "\"%1\"")
                    .arg(Shown(parser, "width"));
        return false;
    }
    if (!ReadPercent(parser, "width", 0.01, 1000, picture.widthPercent, error) ||
        !ReadPercent(parser, "opacity", 0, 100, opacity, error) ||
        !ReadPercent(parser, "spacing", 0, 1000, place.spacingPercent, error))
        return false;
    picture.opacityPercent = static_cast<std::int32_t>(std::lround(opacity));
    place.tile = parser.isSet("tile");
    if (parser.isSet("angle")) {
        bool ok = false;
        place.angle = parser.value("angle").toDouble(&ok);
        if (!ok || !std::isfinite(place.angle) || std::fabs(place.angle) > 36000) {
            error = QStringLiteral("--angle takes degrees from -36000 to 36000, not \"%1\"")
                        .arg(Shown(parser, "angle"));
            return false;
        }
    }
    return true;
}

// How each output is written: its format, quality and background, and the metadata it keeps.
bool ReadOutputOptions(const QCommandLineParser& parser, Options& o, QString& error) {
    OutputOptions& out = o.output;
    if (parser.isSet("format")) {
        const QString name = parser.value("format").toLower();
        if (name == "png") {
            out.format = OutputFormat::Png;
        } else if (name == "jpeg" || name == "jpg") {
            out.format = OutputFormat::Jpeg;
        } else if (name == "webp") {
            out.format = OutputFormat::Webp;
        } else {
            error = QStringLiteral("--format takes png, jpeg or webp, not \"%1\"")
                        .arg(Shown(parser, "format"));
            return false;
        }
    }
    const bool lossy = out.format == OutputFormat::Jpeg || out.format == OutputFormat::Webp;
    if (parser.isSet("quality") && !lossy) {
        error = QStringLiteral("--quality has no effect without --format jpeg or webp");
        return false;
    }
    if (!ReadInt(parser, "quality", 1, 100, out.quality, error)) return false;
    if (parser.isSet("background")) {
        if (out.format != OutputFormat::Jpeg) {
            error = QStringLiteral("--background has no effect without --format jpeg");
            return false;
        }
        std::uint32_t argb = 0;
        if (!ParseColourArgb(parser.value("background"), argb)) {
            error = QStringLiteral(
                        "--background takes a colour (#RGB, #RRGGBB, RRGGBB or a name), "
                        "not \"%1\"")
                        .arg(Shown(parser, "background"));
            return false;
        }
        // A JPEG has no transparency: the background itself is always opaque.
        out.background = 0xFF000000u | argb;
    }
    out.keepMetadata = parser.isSet("keep-metadata");
    out.stripGps = parser.isSet("strip-gps");
    if (out.stripGps && !out.keepMetadata) {
        error = QStringLiteral("--strip-gps has no effect without --keep-metadata");
        return false;
    }
    return true;
}

}  // namespace

ParseResult ParseOptions(const std::vector<std::string>& argv) {
    QStringList arguments;
    for (const std::string& argument : argv) arguments << FromBytes(argument);
    QCommandLineParser parser;
    const int defaultJobs = std::max(1u, std::thread::hardware_concurrency());
    const auto number = [](int v) { return QString::number(v); };
    // Every option once, under the heading --help shows it in; the parser takes them from here.
    const std::vector<GroupedOption> options = {
        {kWhat, {"text", "The watermark text.", "TEXT"}},
        {kWhat, {"image", "The watermark picture.", "PATH"}},

        {kWhere,
         {"mode",
          "Where the text or watermark goes: 0 at --x, --y; the anchors --margin from the "
          "edges: 1 top-left, 2 top centre, 3 top-right, 4 right middle, 5 bottom-right, "
          "6 bottom centre, 7 bottom-left, 8 left middle, 9 centre; 10 random anchors "
          "(default: 0). Anchors place the mark's drawn box.",
          "0-10"}},
        {kWhere,
         {"x", "Left of the text or the watermark with --mode 0 (default: " + number(bs::kX) + ").",
          "N"}},
        {kWhere,
         {"y", "Top of the text or the watermark with --mode 0 (default: " + number(bs::kY) + ").",
          "N"}},
        {kWhere,
         {"margin",
          "The anchors' distance from the edges: N pixels or N% of the shorter side "
          "(default: 5).",
          "N|N%"}},
        {kWhere,
         {"repeat",
          "How many copies --mode 10 places, 1-9 (default: " + number(bs::kRepetitions) + ").",
          "N"}},
        {kWhere, {"tile", "Repeat the text or watermark in a grid over the whole picture."}},
        {kWhere, {"spacing", "Gap between tiles, % of the shorter side (default: 10%).", "N%"}},

        {kLook,
         {"font",
          QStringLiteral("Font face, matched as desktop programs match names (sans-serif, 黑体 "
                         "...) (default: %1).")
              .arg(QString::fromUtf8(bs::kFaceName)),
          "FACE"}},
        {kLook,
         {"font-file", "Draw the text with the font in this file (TrueType or OpenType).", "PATH"}},
        {kLook,
         {"size",
          "Text size: N pixels of em height, or N% of the picture's shorter side (default: " +
              number(bs::kEmSize) + ").",
          "N|N%"}},
        {kLook,
         {"color",
          "Text colour: #RGB, #RRGGBB, #RRGGBBAA (last two digits: opacity), RRGGBB or a "
          "colour name such as white (default: 000000, black).",
          "COLOUR"}},
        {kLook,
         {"alpha", "Text opacity, 0 clear to 255 opaque (default: " + number(bs::kAlpha) + ").",
          "0-255"}},
        {kLook,
         {"style", "regular, bold, italic, underline, strikeout, comma-separated.", "STYLE"}},
        {kLook,
         {"outline", "A line around each glyph, WIDTH pixels wide (default: 2).",
          "COLOUR[:WIDTH]"}},
        {kLook,
         {"shadow", "A copy of the text behind it, OFFSET pixels right and down (default: 3).",
          "COLOUR[:OFFSET]"}},
        {kLook,
         {"hint",
          "Text edges: 1 or 2 hard (not smoothed); 0, 3, 4, 5 smooth; -1 leaves the "
          "drawing's own setting, which is smooth (default: 0).",
          "N"}},
        {kLook,
         {"scale",
          "Watermark size in percent of its own, never enlarged (default: " +
              number(bs::kScalePercent) + ").",
          "P"}},
        {kLook,
         {"width", "Watermark width as a share of the picture's width; may enlarge it.", "N%"}},
        {kLook, {"opacity", "Watermark opacity (default: 100%).", "N%"}},
        {kLook,
         {"rotate-flip",
          "Turn or mirror the watermark: 0 as it is, 1 a quarter turn clockwise, 2 a half "
          "turn, 3 a quarter turn anticlockwise; 4-7 the same turns, then mirrored left "
          "to right (default: 0).",
          "0-7"}},
        {kLook, {"angle", "Turn the text or watermark counter-clockwise by DEG degrees.", "DEG"}},

        {kOutput,
         {"output-dir",
          "Where outputs go (default: 水印生成 in the Pictures folder when installed, beside "
          "the program in a build).",
          "DIR"}},
        {kOutput,
         {"suffix", "Add TEXT to each output's name: photo.png gives photo_wm.jpg with _wm.",
          "TEXT"}},
        {kOutput,
         {"name",
          "Name each output by TEMPLATE; the output's extension is added. Fields: {name} the "
          "source's name without extension, {ext} its extension, {parent} its folder's name, "
          "{n} its number in the order the files are given, from 1, with leading zeros to the "
          "width of the file count (01-12 for 12 files).",
          "TEMPLATE"}},
        {kOutput,
         {"on-conflict",
          "When an output's name is taken, before the run or by an earlier file of it: "
          "overwrite it (default), skip the file, or rename the output \"name (2).jpg\", "
          "\"name (3).jpg\"... A source is never replaced.",
          "POLICY"}},
        {kOutput,
         {"format",
          "Output format: png, jpeg or webp, each with its own extension (default: PNG data "
          "named .jpg, as the window writes).",
          "FORMAT"}},
        {kOutput, {"quality", "JPEG or WebP quality 1-100 (default: 90).", "1-100"}},
        {kOutput,
         {"background", "Colour under transparent parts in JPEG outputs (default: white).",
          "COLOUR"}},
        {kOutput,
         {"keep-metadata",
          "Copy EXIF, XMP and IPTC from each source, as far as the format holds them; the "
          "orientation becomes upright."}},
        {kOutput, {"strip-gps", "With --keep-metadata: leave out the location (GPS) tags."}},
        {kOutput, {"output", "Write the one result to PATH (- : standard output).", "PATH"}},

        {kRun,
         {{"r", "recursive"},
          "Read folders all the way down and mirror their tree under the output folder; only "
          "files that start like pictures are taken, the others are skipped. Without it, a "
          "folder stands for the files directly inside."}},
        {kRun, {"jobs", "Files marked at once (default: " + number(defaultJobs) + ").", "N"}},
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
        {kOutput,
         {"base",
          "Keep each source's folders below DIR under the output folder: DIR/day1/a.jpg "
          "goes to OUT/day1/a.jpg. A source outside DIR fails.",
          "DIR"}},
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
    for (const GroupedOption& option : options) parser.addOption(option.option);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    ParseResult result;
    if (!parser.parse(arguments)) {
        result.message = parser.errorText();
        return result;
    }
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
    const bool text = parser.isSet("text"), image = parser.isSet("image");
    if (text == image) {
        result.message = QStringLiteral("give exactly one of --text and --image");
        return result;
    }
    o.mark.kind = image ? MarkKind::Picture : MarkKind::Text;
    o.mark.text.text = Value(parser, "text");
    o.watermarkPath = Value(parser, "image");
    if (text && o.mark.text.text.empty()) {
        result.message = QStringLiteral("--text needs a text");
        return result;
    }
    if (image && o.watermarkPath.empty()) {
        result.message = QStringLiteral("--image needs a path");
        return result;
    }
    // Options the chosen watermark never reads would be silently ignored: say so instead.
    const bool tile = parser.isSet("tile");
    const struct {
        const char* option;
        bool ignored;
        const char* because;
    } unused[] = {
        {"font", image, "with --image"},
        {"font-file", image, "with --image"},
        {"size", image, "with --image"},
        {"color", image, "with --image"},
        {"alpha", image, "with --image"},
        {"style", image, "with --image"},
        {"hint", image, "with --image"},
        {"outline", image, "with --image"},
        {"shadow", image, "with --image"},
        {"scale", text, "with --text"},
        {"width", text, "with --text"},
        {"opacity", text, "with --text"},
        {"rotate-flip", text, "with --text"},
        {"font", parser.isSet("font-file"), "with --font-file"},
        {"scale", parser.isSet("width"), "with --width"},
        {"mode", tile, "with --tile"},
        {"x", tile, "with --tile"},
        {"y", tile, "with --tile"},
        {"margin", tile, "with --tile"},
        {"repeat", tile, "with --tile"},
        {"spacing", !tile, "without --tile"},
    };
    for (const auto& u : unused) {
        if (u.ignored && parser.isSet(u.option)) {
            result.message = QStringLiteral("--%1 has no effect %2").arg(u.option, u.because);
            return result;
        }
    }
    o.outputDir = Value(parser, "output-dir");
    if (parser.isSet("output-dir") && o.outputDir.empty()) {
        result.message = QStringLiteral("--output-dir needs a folder");
        return result;
    }
    o.mark.text.face = parser.isSet("font") ? Value(parser, "font") : bs::kFaceName;
    o.mark.text.emSize = bs::kEmSize;
    o.mark.text.colour = bs::kColour;
    o.mark.text.alpha = bs::kAlpha;
    o.mark.text.style = bs::kStyle;
    o.mark.text.hint = bs::kTextRenderingHint;
    o.mark.place.x = bs::kX;
    o.mark.place.y = bs::kY;
    o.mark.place.mode = bs::kMode;
    o.mark.picture.scalePercent = bs::kScalePercent;
    o.mark.picture.repetitions = bs::kRepetitions;
    o.mark.picture.rotateFlip = bs::kRotateFlip;
    o.jobs = defaultJobs;
    if (parser.isSet("font") && o.mark.text.face.empty()) {
        result.message = QStringLiteral("--font needs a face name");
        return result;
    }
    std::uint32_t colourAlpha = 0xFF;
    if (parser.isSet("color")) {
        std::uint32_t argb = 0;
        if (!ParseColourArgb(parser.value("color"), argb)) {
            result.message = QStringLiteral(
                                 "--color takes #RGB, #RRGGBB, #RRGGBBAA, RRGGBB or a colour "
                                 "name, not \"%1\"")
                                 .arg(Shown(parser, "color"));
            return result;
        }
        const std::uint32_t red = (argb >> 16) & 0xFF, green = (argb >> 8) & 0xFF;
        o.mark.text.colour = static_cast<std::int32_t>(red | (green << 8) | ((argb & 0xFF) << 16));
        colourAlpha = argb >> 24;
        if (colourAlpha != 0xFF && parser.isSet("alpha")) {
            result.message =
                QStringLiteral("--alpha and a --color with opacity digits: give the opacity once");
            return result;
        }
    }
    if (!ReadLook(parser, o, result.message)) return result;
    if (parser.isSet("style") && !ParseStyle(parser.value("style"), o.mark.text.style)) {
        result.message =
            QStringLiteral(
                "--style takes regular, bold, italic, underline or strikeout, not \"%1\"")
                .arg(Shown(parser, "style"));
        return result;
    }
    constexpr std::int64_t kCoordinate = 1'000'000'000;
    std::int32_t jobs = o.jobs;
    QString& error = result.message;
    if (!ReadInt(parser, "alpha", 0, 255, o.mark.text.alpha, error) ||
        !ReadInt(parser, "hint", -1, 5, o.mark.text.hint, error) ||
        !ReadInt(parser, "x", -kCoordinate, kCoordinate, o.mark.place.x, error) ||
        !ReadInt(parser, "y", -kCoordinate, kCoordinate, o.mark.place.y, error) ||
        !ReadInt(parser, "mode", 0, 10, o.mark.place.mode, error) ||
        !ReadInt(parser, "scale", 0, 100000, o.mark.picture.scalePercent, error) ||
        !ReadInt(parser, "repeat", 0, 1000, o.mark.picture.repetitions, error) ||
        !ReadInt(parser, "rotate-flip", 0, 7, o.mark.picture.rotateFlip, error) ||
        !ReadInt(parser, "jobs", 1, 256, jobs, error))
        return result;
    o.jobs = jobs;
    if (colourAlpha != 0xFF) o.mark.text.alpha = static_cast<std::int32_t>(colourAlpha);
    if (o.mark.place.mode != PlacementRandom && parser.isSet("repeat")) {
        result.message = QStringLiteral("--repeat has no effect without --mode 10");
        return result;
    }
    if (o.mark.place.mode == PlacementGiven && parser.isSet("margin")) {
        result.message = QStringLiteral("--margin has no effect without --mode 1 to 10");
        return result;
    }
    if (o.mark.place.mode != PlacementGiven && (parser.isSet("x") || parser.isSet("y"))) {
        result.message =
            QStringLiteral("--x and --y have no effect with --mode %1").arg(o.mark.place.mode);
        return result;
    }

    if (!ReadOutputOptions(parser, o, result.message)) return result;

    for (const QString& file : parser.positionalArguments()) o.files.push_back(ToBytes(file));
    if (!ReadNamingOptions(parser, o, result.message)) return result;
    if (!ReadRunOptions(parser, o, result.message)) return result;
    result.outcome = ParseResult::Run;
    return result;
}

}  // namespace zx::cli
