/*
 * Defines the table of job options shared by the command line, presets and "copy as command": each
 * JobField reads a text value into one member of JobSettings and writes it back as text. One-line
 * accessors name each member once. The templates ReadWhole, ReadShare, ReadFlag and ReadNonEmpty
 * are instantiated with those accessors, while colours, lengths, positions, formats and sizes have
 * their own reader and writer. MakeFields builds the rows once into the static vector behind
 * JobFields, which FindJobField, DefaultText and DiffersFromDefault search and use. Every reader
 * checks its value first and, on refusal, sets `why` and returns false without storing anything.
 */
#include "batch/job_fields.h"

#include <QColor>
#include <QLocale>
#include <algorithm>
#include <cmath>

#include "platform/gdiplus.h"

namespace zx {
namespace {

// The size is passed, so the whole byte string is converted, embedded NUL bytes included.
QString Text(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
std::string Bytes(const QString& text) {
    return text.toUtf8().toStdString();
}
// A number as a user writes it: no exponent, no trailing zeros.
QString Number(double v) {
    // 'f' with FloatingPointShortest gives the fewest digits that read back to the same double,
    // never an exponent: 0.5 gives "0.5", 100000 gives "100000".
    return QString::number(v, 'f', QLocale::FloatingPointShortest);
}
// Refusal("true or false", "maybe") gives: takes true or false, not "maybe".
std::string Refusal(const QString& what, const std::string& value) {
    return Bytes(QStringLiteral("takes %1, not \"%2\"").arg(what, Text(value)));
}

// A real number; false for anything else, infinities and NaN included.
bool ReadReal(const QString& text, double& value) {
    bool ok = false;
    value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value);
}

// Both ends are inside: 0 and 100 pass the range {0, 100}.
bool Within(double value, ValueRange range) {
    return value >= range.min && value <= range.max;
}

// Each field's place in a job. The generic readers and writers below take these, so that a
// row of the table names its member once.
std::int32_t& Alpha(JobSettings& j) {
    return j.mark.text.alpha;
}
std::int32_t& Hint(JobSettings& j) {
    return j.mark.text.hint;
}
std::int32_t& Mode(JobSettings& j) {
    return j.mark.place.mode;
}
std::int32_t& X(JobSettings& j) {
    return j.mark.place.x;
}
std::int32_t& Y(JobSettings& j) {
    return j.mark.place.y;
}
std::int32_t& Repeat(JobSettings& j) {
    return j.mark.picture.repetitions;
}
std::int32_t& Scale(JobSettings& j) {
    return j.mark.picture.scalePercent;
}
std::int32_t& RotateFlip(JobSettings& j) {
    return j.mark.picture.rotateFlip;
}
std::int32_t& Quality(JobSettings& j) {
    return j.output.quality;
}
double& Spacing(JobSettings& j) {
    return j.mark.place.spacingPercent;
}
bool& Tile(JobSettings& j) {
    return j.mark.place.tile;
}
bool& KeepMetadata(JobSettings& j) {
    return j.output.keepMetadata;
}
bool& StripGps(JobSettings& j) {
    return j.output.stripGps;
}
bool& Fields(JobSettings& j) {
    return j.mark.text.fields;
}
Utf8Text& MarkText(JobSettings& j) {
    return j.mark.text.text;
}
Utf8Text& WatermarkPath(JobSettings& j) {
    return j.watermarkPath;
}
Utf8Text& Face(JobSettings& j) {
    return j.mark.text.face;
}
Utf8Text& FontFile(JobSettings& j) {
    return j.mark.text.fontFile;
}
Utf8Text& OutputDir(JobSettings& j) {
    return j.outputDir;
}

// Writers read through the same accessors; they never change the job.
template <typename T>
T& Read(T& (*at)(JobSettings&), const JobSettings& job) {
    // The accessor returns a reference to the member itself, so the value is read in place, not
    // copied out.
    return at(const_cast<JobSettings&>(job));
}

// The accessor is a template argument, so each instantiation is bound to one member and still has
// the plain signature a row's `read` expects.
template <std::int32_t& (*At)(JobSettings&)>
bool ReadWhole(const JobField& f, JobSettings& job, const std::string& value, std::string& why) {
    bool ok = false;
    // toLongLong takes only whole decimals ("12.0" fails); the range is tested on the 64-bit value
    // before it is narrowed, so "99999999999" is refused instead of wrapping.
    const qlonglong v = Text(value).trimmed().toLongLong(&ok);
    // --mode 11 with the range {0, 10} gives: takes a whole number from 0 to 10, not "11".
    if (!ok || v < f.range.min || v > f.range.max) {
        why = Refusal(QStringLiteral("a whole number from %1 to %2")
                          .arg(Number(f.range.min), Number(f.range.max)),
                      value);
        return false;
    }
    At(job) = static_cast<std::int32_t>(v);
    return true;
}
template <std::int32_t& (*At)(JobSettings&)>
std::string WriteWhole(const JobSettings& job) {
    return std::to_string(Read(At, job));
}

// A share "N%" or "N".
template <double& (*At)(JobSettings&)>
bool ReadShare(const JobField& f, JobSettings& job, const std::string& value, std::string& why) {
    // "15%" and "15" both read as 15; the share is checked against the row's own range.
    QString text = Text(value).trimmed();
    if (text.endsWith('%')) text.chop(1);
    double v = 0;
    if (!ReadReal(text, v) || !Within(v, f.range)) {
        why = Refusal(QStringLiteral("a percentage from %1% to %2%")
                          .arg(Number(f.range.min), Number(f.range.max)),
                      value);
        return false;
    }
    At(job) = v;
    return true;
}
template <double& (*At)(JobSettings&)>
std::string WriteShare(const JobSettings& job) {
    // The "%" is always written, so a written share reads back unchanged.
    return Bytes(Number(Read(At, job)) + '%');
}

template <bool& (*At)(JobSettings&)>
bool ReadFlag(const JobField&, JobSettings& job, const std::string& value, std::string& why) {
    // Case and surrounding spaces are ignored: " Yes " is true.
    const QString text = Text(value).trimmed().toLower();
    if (text == "true" || text == "1" || text == "yes") {
        At(job) = true;
    } else if (text == "false" || text == "0" || text == "no") {
        At(job) = false;
    } else {
        why = Refusal(QStringLiteral("true or false"), value);
        return false;
    }
    return true;
}
template <bool& (*At)(JobSettings&)>
std::string WriteFlag(const JobSettings& job) {
    // False is written as the empty text, as an unset field is, so a written flag is either "true"
    // or nothing.
    return Read(At, job) ? "true" : "";
}

// A text that must not be empty; `needs` says what it names.
template <Utf8Text& (*At)(JobSettings&), const char* Needs>
bool ReadNonEmpty(const JobField&, JobSettings& job, const std::string& value, std::string& why) {
    // The value is not trimmed: a single space counts as a text.
    if (value.empty()) {
        why = std::string("needs ") + Needs;
        return false;
    }
    At(job) = value;
    return true;
}
template <Utf8Text& (*At)(JobSettings&)>
std::string WriteText(const JobSettings& job) {
    return Read(At, job);
}

// A string literal cannot be a template argument, so each word for ReadNonEmpty's Needs is a named
// array.
constexpr char kAText[] = "a text";
constexpr char kAPath[] = "a path";
constexpr char kAFaceName[] = "a face name";
constexpr char kAFolder[] = "a folder";

// 0x00BBGGRR, as the text's look keeps its colour, to "RRGGBB" and back.
std::string HexOfLookColour(std::int32_t colour) {
    // The look colour keeps red in the low byte: 0x00332211 becomes rgb 0x112233 and is written
    // "112233".
    const auto c = static_cast<std::uint32_t>(colour);
    const std::uint32_t rgb = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    return Bytes(QStringLiteral("%1").arg(rgb, 6, 16, QLatin1Char('0')).toUpper());
}

bool ReadColour(const JobField&, JobSettings& job, const std::string& value, std::string& why) {
    std::uint32_t argb = 0;
    if (!ParseColourArgb(Text(value), argb)) {
        why = Refusal(QStringLiteral("#RGB, #RRGGBB, #RRGGBBAA, RRGGBB or a colour name"), value);
        return false;
    }
    // ARGB to 0x00BBGGRR: red moves to the low byte, green stays, blue goes to the third byte,
    // alpha is dropped.
    const std::uint32_t red = (argb >> 16) & 0xFF, green = (argb >> 8) & 0xFF;
    job.mark.text.colour = static_cast<std::int32_t>(red | (green << 8) | ((argb & 0xFF) << 16));
    // Opacity digits set the opacity; a colour without them leaves it as it is.
    if ((argb >> 24) != 0xFF) job.mark.text.alpha = static_cast<std::int32_t>(argb >> 24);
    return true;
}
std::string WriteColour(const JobSettings& job) {
    return HexOfLookColour(job.mark.text.colour);
}

bool ReadBackground(const JobField&, JobSettings& job, const std::string& value, std::string& why) {
    std::uint32_t argb = 0;
    if (!ParseColourArgb(Text(value), argb)) {
        why = Refusal(QStringLiteral("a colour (#RGB, #RRGGBB, RRGGBB or a name)"), value);
        return false;
    }
    // A JPEG has no transparency: the background itself is always opaque.
    job.output.background = 0xFF000000u | argb;
    return true;
}
std::string WriteBackground(const JobSettings& job) {
    // Only RRGGBB is written, since the alpha is always 0xFF.
    return Bytes(QStringLiteral("%1")
                     .arg(job.output.background & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                     .toUpper());
}

// Opacity as a share: the picture's own, or the text's alpha.
bool ReadOpacity(const JobField& f, JobSettings& job, const std::string& value, std::string& why) {
    QString text = Text(value).trimmed();
    if (text.endsWith('%')) text.chop(1);
    double v = 0;
    if (!ReadReal(text, v) || !Within(v, f.range)) {
        why = Refusal(QStringLiteral("a percentage from %1% to %2%")
                          .arg(Number(f.range.min), Number(f.range.max)),
                      value);
        return false;
    }
    // 50% gives text alpha lround(127.5) = 128, or picture opacity 50; 50.4% gives 129 or 50.
    if (job.mark.kind == MarkKind::Text)
        job.mark.text.alpha = static_cast<std::int32_t>(std::lround(v * 255 / 100));
    else
        job.mark.picture.opacityPercent = static_cast<std::int32_t>(std::lround(v));
    return true;
}
std::string WriteOpacity(const JobSettings& job) {
    if (job.mark.kind == MarkKind::Text)
        return Bytes(Number(std::round(job.mark.text.alpha * 1000.0 / 255) / 10) + '%');
    return std::to_string(job.mark.picture.opacityPercent) + '%';
}

bool ReadSize(const JobField& f, JobSettings& job, const std::string& value, std::string& why) {
    QString text = Text(value).trimmed();
    const bool percent = text.endsWith('%');
    if (percent) text.chop(1);
    double v = 0;
    const bool ok = ReadReal(text, v) &&
                    (percent ? Within(v, *f.share) : Within(v, f.range) && v == std::floor(v));
    if (!ok) {
        why = Refusal(QStringLiteral("whole pixels from %1 to %2 or a share such as 5%")
                          .arg(Number(f.range.min), Number(f.range.max)),
                      value);
        return false;
    }
    // A share leaves emSize alone; pixels clear sizePercent, because WriteSize prefers the share
    // whenever it is above 0.
    if (percent) {
        job.mark.text.sizePercent = v;
    } else {
        job.mark.text.emSize = static_cast<std::int32_t>(v);
        job.mark.text.sizePercent = 0;
    }
    return true;
}
std::string WriteSize(const JobSettings& job) {
    if (job.mark.text.sizePercent > 0) return Bytes(Number(job.mark.text.sizePercent) + '%');
    return std::to_string(job.mark.text.emSize);
}

bool ReadMargin(const JobField& f, JobSettings& job, const std::string& value, std::string& why) {
    QString text = Text(value).trimmed();
    const bool percent = text.endsWith('%');
    if (percent) text.chop(1);
    double v = 0;
    // Unlike size, pixels may have a fraction: "12.5" gives Length{12.5, false}; "60%" exceeds the
    // share range {0, 50} and is refused.
    if (!ReadReal(text, v) || !Within(v, percent ? *f.share : f.range)) {
        why = Refusal(QStringLiteral("pixels from %1 to %2 or a share from %3% to %4%")
                          .arg(Number(f.range.min), Number(f.range.max), Number(f.share->min),
                               Number(f.share->max)),
                      value);
        return false;
    }
    job.mark.place.margin = Length{v, percent};
    return true;
}
std::string WriteMargin(const JobSettings& job) {
    const Length& m = job.mark.place.margin;
    return Bytes(Number(m.value) + (m.percent ? "%" : ""));
}

bool ReadWidth(const JobField& f, JobSettings& job, const std::string& value, std::string& why) {
    QString text = Text(value).trimmed();
    double v = 0;
    // Only a share is taken: "15" is refused, "15%" gives 15.
    if (!text.endsWith('%')) {
        why = Refusal(QStringLiteral("a share of the picture's width such as 15%"), value);
        return false;
    }
    text.chop(1);
    if (!ReadReal(text, v) || !Within(v, f.range)) {
        why = Refusal(QStringLiteral("a percentage from %1% to %2%")
                          .arg(Number(f.range.min), Number(f.range.max)),
                      value);
        return false;
    }
    job.mark.picture.widthPercent = v;
    return true;
}
std::string WriteWidth(const JobSettings& job) {
    const double w = job.mark.picture.widthPercent;
    // 0 means unset and writes empty, so DefaultText shows the row's "by --scale".
    return w > 0 ? Bytes(Number(w) + '%') : std::string();
}

bool ReadAngle(const JobField& f, JobSettings& job, const std::string& value, std::string& why) {
    double v = 0;
    // Plain degrees only; a "%" makes ReadReal fail.
    if (!ReadReal(Text(value), v) || !Within(v, f.range)) {
        why = Refusal(
            QStringLiteral("degrees from %1 to %2").arg(Number(f.range.min), Number(f.range.max)),
            value);
        return false;
    }
    job.mark.place.angle = v;
    return true;
}
std::string WriteAngle(const JobSettings& job) {
    return Bytes(Number(job.mark.place.angle));
}

// "COLOUR[:NUMBER]" of the outline (its width) and the shadow (its offset).
bool ReadColourAndNumber(const JobField& f, const std::string& value, const char* numberName,
                         std::uint32_t& argb, double& number, std::string& why) {
    const QString text = Text(value);
    // The last colon splits the text: "white:3" gives white and 3; without a colon `number` keeps
    // whatever the caller's struct started with.
    const qsizetype colon = text.lastIndexOf(':');
    bool ok = ParseColourArgb(colon < 0 ? text : text.left(colon), argb);
    // The number is checked against the row's range; the colour part is handed to ParseColourArgb
    // as it is, untrimmed.
    if (ok && colon >= 0) ok = ReadReal(text.mid(colon + 1), number) && Within(number, f.range);
    if (!ok)
        why = Refusal(QStringLiteral("COLOUR or COLOUR:%1 (%1 from %2 to %3 pixels)")
                          .arg(QLatin1String(numberName), Number(f.range.min), Number(f.range.max)),
                      value);
    return ok;
}
std::string ColourAndNumber(std::uint32_t argb, double number) {
    // An opaque colour is written as "#RRGGBB:N"; any other alpha becomes "#RRGGBBAA:N", the
    // eight-digit form ParseColourArgb reads back.
    const bool opaque = (argb >> 24) == 0xFF;
    const QString colour = opaque
                               ? QStringLiteral("#%1").arg(argb & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                               : QStringLiteral("#%1%2")
                                     .arg(argb & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                                     .arg(argb >> 24, 2, 16, QLatin1Char('0'));
    return Bytes(colour.toUpper() + ':' + Number(number));
}
bool ReadOutline(const JobField& f, JobSettings& job, const std::string& value, std::string& why) {
    // Read into a local and assigned whole only on success, so a refusal leaves the old outline in
    // place.
    Outline outline;
    if (!ReadColourAndNumber(f, value, "WIDTH", outline.argb, outline.width, why)) return false;
    job.mark.text.outline = outline;
    return true;
}
std::string WriteOutline(const JobSettings& job) {
    const auto& o = job.mark.text.outline;
    // No outline writes empty, so DefaultText shows "none".
    return o ? ColourAndNumber(o->argb, o->width) : std::string();
}
bool ReadShadow(const JobField& f, JobSettings& job, const std::string& value, std::string& why) {
    Shadow shadow;
    if (!ReadColourAndNumber(f, value, "OFFSET", shadow.argb, shadow.offset, why)) return false;
    job.mark.text.shadow = shadow;
    return true;
}
std::string WriteShadow(const JobSettings& job) {
    const auto& s = job.mark.text.shadow;
    return s ? ColourAndNumber(s->argb, s->offset) : std::string();
}

// Parsing into a local keeps the job's style untouched when a part is unknown.
bool ReadStyle(const JobField&, JobSettings& job, const std::string& value, std::string& why) {
    std::int32_t style = 0;
    if (!ParseStyle(Text(value), style)) {
        why = Refusal(QStringLiteral("regular, bold, italic, underline or strikeout"), value);
        return false;
    }
    job.mark.text.style = style;
    return true;
}
std::string WriteStyle(const JobSettings& job) {
    const std::int32_t style = job.mark.text.style;
    std::string names;
    // The fixed order of this table is the written order: "italic,bold" comes back as
    // "bold,italic".
    const struct {
        std::int32_t bit;
        const char* name;
    } bits[] = {{FontStyleBold, "bold"},
                {FontStyleItalic, "italic"},
                {FontStyleUnderline, "underline"},
                {FontStyleStrikeout, "strikeout"}};
    for (const auto& b : bits)
        if (style & b.bit) names += (names.empty() ? "" : ",") + std::string(b.name);
    // Style 0, or bits outside the four, write "regular".
    return names.empty() ? "regular" : names;
}

// Names after the modes they stand for, 1 to 10.
constexpr std::string_view kPositions[] = {"top-left",     "top",    "top-right",   "right",
                                           "bottom-right", "bottom", "bottom-left", "left",
                                           "center",       "random"};

// "a, b or c"
QString Alternatives(const std::vector<std::string_view>& names) {
    // {"a", "b", "c"} gives "a, b or c"; one name stands alone; no names give "".
    QString text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? QStringLiteral(" or ") : QStringLiteral(", ");
        text += QString::fromUtf8(names[i].data(), static_cast<qsizetype>(names[i].size()));
    }
    return text;
}

bool ReadPosition(const JobField& f, JobSettings& job, const std::string& value, std::string& why) {
    // PositionMode matches exactly: no trimming and no case folding.
    const std::optional<std::int32_t> mode = PositionMode(value);
    if (!mode) {
        why = Refusal(Alternatives(f.choices), value);
        return false;
    }
    job.mark.place.mode = *mode;
    return true;
}
std::string WritePosition(const JobSettings& job) {
    const std::int32_t mode = job.mark.place.mode;
    // Mode 0, or any value outside 1 to 10, writes empty, which DefaultText shows as "at --x,
    // --y".
    return mode >= 1 && mode <= 10 ? std::string(kPositions[mode - 1]) : std::string();
}

bool ReadFormat(const JobField& f, JobSettings& job, const std::string& value, std::string& why) {
    // Case is ignored and "jpg" is taken as "jpeg", which is how it is written back.
    const QString name = Text(value).trimmed().toLower();
    if (name == "png") {
        job.output.format = OutputFormat::Png;
    } else if (name == "jpeg" || name == "jpg") {
        job.output.format = OutputFormat::Jpeg;
    } else if (name == "webp") {
        job.output.format = OutputFormat::Webp;
    } else {
        why = Refusal(Alternatives(f.choices), value);
        return false;
    }
    return true;
}
std::string WriteFormat(const JobSettings& job) {
    switch (job.output.format) {
        case OutputFormat::Png:
            return "png";
        case OutputFormat::Jpeg:
            return "jpeg";
        case OutputFormat::Webp:
            return "webp";
        // PngData has no --format word and writes empty; when the default job writes empty,
        // DefaultText shows the row's unset text.
        case OutputFormat::PngData:
            break;
    }
    return {};
}

bool ReadOnConflict(const JobField& f, JobSettings& job, const std::string& value,
                    std::string& why) {
    // Trimmed but, unlike --format, case-sensitive: "Skip" is refused.
    const QString policy = Text(value).trimmed();
    if (policy == "overwrite") {
        job.onConflict = OnConflict::Overwrite;
    } else if (policy == "skip") {
        job.onConflict = OnConflict::Skip;
    } else if (policy == "rename") {
        job.onConflict = OnConflict::Rename;
    } else {
        why = Refusal(Alternatives(f.choices), value);
        return false;
    }
    return true;
}
std::string WriteOnConflict(const JobSettings& job) {
    switch (job.onConflict) {
        case OnConflict::Skip:
            return "skip";
        case OnConflict::Rename:
            return "rename";
        case OnConflict::Overwrite:
            break;
    }
    // Overwrite, and any value outside the three, write "overwrite".
    return "overwrite";
}

// The suffix and the name template, checked by the naming rules that use them.
bool ReadSuffix(const JobField&, JobSettings& job, const std::string& value, std::string& why) {
    // "a/b" gives: "a/b": a name cannot hold "/": outputs stay in the output folder.
    const Utf8Text reason = CheckSuffix(value);
    if (!reason.empty()) {
        why = "\"" + value + "\": " + reason;
        return false;
    }
    job.naming.suffix = value;
    return true;
}
std::string WriteSuffix(const JobSettings& job) {
    return job.naming.suffix;
}
bool ReadNameTemplate(const JobField&, JobSettings& job, const std::string& value,
                      std::string& why) {
    // Fields and braces are checked here, so OutputPathFor meets only templates CheckNameTemplate
    // accepts.
    const Utf8Text reason = CheckNameTemplate(value);
    if (!reason.empty()) {
        why = "\"" + value + "\": " + reason;
        return false;
    }
    job.naming.nameTemplate = value;
    return true;
}
std::string WriteNameTemplate(const JobSettings& job) {
    return job.naming.nameTemplate;
}

// "WxH", "Wx" or "xH": the box each picture is fitted within before it is marked.
bool ReadMaxSize(const JobField& f, JobSettings& job, const std::string& value, std::string& why) {
    const QString text = Text(value);
    // A side in whole pixels, digits only (no sign, no spaces); empty leaves it free.
    const auto side = [&f](const QString& digits, std::int32_t& into) {
        if (digits.isEmpty()) return true;
        // Digits only: "+1600" and " 1600", which toLongLong would accept, are refused here.
        for (const QChar c : digits)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        bool ok = false;
        const qlonglong pixels = digits.toLongLong(&ok);
        // The range starts at 1, so "0x1200" is refused; a side is 0 only when left empty.
        if (!ok || pixels < f.range.min || pixels > f.range.max) return false;
        into = static_cast<std::int32_t>(pixels);
        return true;
    };
    // The first x or X splits: "1600X1200" gives 1600 and 1200, "1600x" a free height; with no x
    // at all the value is refused.
    const qsizetype cross = text.indexOf(QLatin1Char('x'), 0, Qt::CaseInsensitive);
    std::int32_t width = 0, height = 0;
    // "x" alone leaves both sides 0 and is refused.
    if (cross < 0 || !side(text.left(cross), width) || !side(text.mid(cross + 1), height) ||
        (width == 0 && height == 0)) {
        why = Refusal(QStringLiteral("WIDTHxHEIGHT in whole pixels above 0, or one side "
                                     "(1600x1200, 1600x, x1200)"),
                      value);
        return false;
    }
    job.output.maxWidth = width;
    job.output.maxHeight = height;
    return true;
}
std::string WriteMaxSize(const JobSettings& job) {
    const std::int32_t w = job.output.maxWidth, h = job.output.maxHeight;
    // 0 on a side means that side is free; with both free nothing is written.
    if (w <= 0 && h <= 0) return {};
    return (w > 0 ? std::to_string(w) : std::string()) + "x" +
           (h > 0 ? std::to_string(h) : std::string());
}

// The pixel bound for x, y (both signs) and a pixel margin.
constexpr double kCoordinate = 100000;

// Rows are kept in the order they are added, which FindJobField walks; members a row leaves out
// take JobField's own defaults.
std::vector<JobField> MakeFields() {
    using K = FieldKind;
    using G = FieldGroup;
    std::vector<JobField> f;
    const auto add = [&f](JobField field) { f.push_back(std::move(field)); };

    add({.name = "text",
         .kind = K::Text,
         .group = G::What,
         .marks = kForText,
         .valueName = "TEXT",
         .help = "The watermark text.",
         .read = ReadNonEmpty<MarkText, kAText>,
         .write = WriteText<MarkText>});
    add({.name = "fields",
         .kind = K::Bool,
         .group = G::What,
         .marks = kForText,
         .help = "Fill fields in the text for each picture: {name}, {ext}, {parent}, {n}, "
                 "{count} as --name has them; {date} (taken, else the file's date), {time}, "
                 "{year}; {make}, {model}, {lens}, {f}, {exposure}, {iso}, {focal}, {artist}, "
                 "{copyright} from EXIF or XMP; {width}, {height} of the output. A missing "
                 "value is empty, or the text after a bar: {lens|no lens}. \\n starts a new "
                 "line, \\\\ is a backslash, {{ and }} are braces. Without it the text is "
                 "drawn as typed.",
         .read = ReadFlag<Fields>,
         .write = WriteFlag<Fields>});
    add({.name = "image",
         .kind = K::Path,
         .group = G::What,
         .marks = kForPicture,
         .valueName = "PATH",
         .help = "The watermark picture.",
         .read = ReadNonEmpty<WatermarkPath, kAPath>,
         .write = WriteText<WatermarkPath>});

    // --position and --mode are two spellings of one member, place.mode; whichever is read last
    // stands.
    add({.name = "position",
         .kind = K::Choice,
         .group = G::Where,
         .marks = kForBoth,
         .choices = {std::begin(kPositions), std::end(kPositions)},
         .valueName = "WHERE",
         .help = "Where the text or watermark goes, --margin from the edges: top-left, top, "
                 "top-right, right, bottom-right, bottom, bottom-left, left, center; random "
                 "takes one of these for each copy. The same as --mode 1 to 10.",
         .unsetDefault = "at --x, --y",
         .read = ReadPosition,
         .write = WritePosition});
    // 0 places the mark at --x, --y; 1 to 9 are anchors; 10 uses --repeat.
    add({.name = "mode",
         .kind = K::Int,
         .group = G::Where,
         .marks = kForBoth,
         .range = {0, 10},
         .valueName = "0-10",
         .help = "Where the text or watermark goes: 0 at --x, --y; the anchors --margin from "
                 "the edges: 1 top-left, 2 top centre, 3 top-right, 4 right middle, "
                 "5 bottom-right, 6 bottom centre, 7 bottom-left, 8 left middle, 9 centre; "
                 "10 random anchors. Anchors place the mark's drawn box.",
         .read = ReadWhole<Mode>,
         .write = WriteWhole<Mode>});
    add({.name = "x",
         .kind = K::Int,
         .group = G::Where,
         .marks = kForBoth,
         .range = {-kCoordinate, kCoordinate},
         .valueName = "N",
         .help = "Left of the text or the watermark with --mode 0.",
         .read = ReadWhole<X>,
         .write = WriteWhole<X>});
    add({.name = "y",
         .kind = K::Int,
         .group = G::Where,
         .marks = kForBoth,
         .range = {-kCoordinate, kCoordinate},
         .valueName = "N",
         .help = "Top of the text or the watermark with --mode 0.",
         .read = ReadWhole<Y>,
         .write = WriteWhole<Y>});
    // A share over half the shorter side would put an anchored mark past the middle.
    add({.name = "margin",
         .kind = K::Length,
         .group = G::Where,
         .marks = kForBoth,
         .range = {0, kCoordinate},
         .share = ValueRange{0, 50},
         .valueName = "N|N%",
         .help = "The anchors' distance from the edges: N pixels or N% of the shorter side.",
         .read = ReadMargin,
         .write = WriteMargin});
    // The renderer draws at most nine copies, one per anchor.
    add({.name = "repeat",
         .kind = K::Int,
         .group = G::Where,
         .marks = kForBoth,
         .range = {1, 9},
         .valueName = "N",
         .help = "How many copies --mode 10 places, 1-9.",
         .read = ReadWhole<Repeat>,
         .write = WriteWhole<Repeat>});
    add({.name = "tile",
         .kind = K::Bool,
         .group = G::Where,
         .marks = kForBoth,
         .help = "Repeat the text or watermark in a grid over the whole picture.",
         .read = ReadFlag<Tile>,
         .write = WriteFlag<Tile>});
    add({.name = "spacing",
         .kind = K::Real,
         .group = G::Where,
         .marks = kForBoth,
         .range = {0, 100},
         .valueName = "N%",
         .help = "Gap between tiles, % of the shorter side.",
         .read = ReadShare<Spacing>,
         .write = WriteShare<Spacing>});

    // NoEffectReason drops --font when --font-file is set.
    add({.name = "font",
         .kind = K::Text,
         .group = G::Look,
         .marks = kForText,
         .valueName = "FACE",
         .help = "Font face, matched as desktop programs match names (sans-serif, 黑体 ...).",
         .read = ReadNonEmpty<Face, kAFaceName>,
         .write = WriteText<Face>});
    add({.name = "font-file",
         .kind = K::Path,
         .group = G::Look,
         .marks = kForText,
         .valueName = "PATH",
         .help = "Draw the text with the font in this file (TrueType or OpenType).",
         .read = ReadNonEmpty<FontFile, kAPath>,
         .write = WriteText<FontFile>});
    // Pixels are 1 to 10000, shares 0.1% to 100%; ReadSize picks by the "%".
    add({.name = "size",
         .kind = K::Length,
         .group = G::Look,
         .marks = kForText,
         .range = {1, 10000},
         .share = ValueRange{0.1, 100},
         .valueName = "N|N%",
         .help = "Text size: N pixels of em height, or N% of the picture's shorter side.",
         .read = ReadSize,
         .write = WriteSize});
    // --color, --alpha and --opacity all can set the text's alpha; when several are given,
    // whichever is read last stands.
    add({.name = "color",
         .kind = K::Colour,
         .group = G::Look,
         .marks = kForText,
         .valueName = "COLOUR",
         .help = "Text colour: #RGB, #RRGGBB, #RRGGBBAA (last two digits: opacity), RRGGBB or "
                 "a colour name such as white.",
         .read = ReadColour,
         .write = WriteColour});
    add({.name = "alpha",
         .kind = K::Int,
         .group = G::Look,
         .marks = kForText,
         .range = {0, 255},
         .valueName = "0-255",
         .help = "Text opacity, 0 clear to 255 opaque.",
         .read = ReadWhole<Alpha>,
         .write = WriteWhole<Alpha>});
    add({.name = "opacity",
         .kind = K::Real,
         .group = G::Look,
         .marks = kForBoth,
         .range = {0, 100},
         .valueName = "N%",
         .help = "Opacity of the text or the watermark, 0% clear to 100% opaque.",
         .read = ReadOpacity,
         .write = WriteOpacity});
    add({.name = "style",
         .kind = K::Choice,
         .group = G::Look,
         .marks = kForText,
         .choices = {"regular", "bold", "italic", "underline", "strikeout"},
         .valueName = "STYLE",
         .help = "regular, bold, italic, underline, strikeout, comma-separated.",
         .read = ReadStyle,
         .write = WriteStyle});
    // Its cost grows with its width; much wider it would swallow any text. Thinner than half a
    // pixel it does not show.
    add({.name = "outline",
         .kind = K::Colour,
         .group = G::Look,
         .marks = kForText,
         .range = {0.5, 100},
         .valueName = "COLOUR[:WIDTH]",
         .help = "A line around each glyph, WIDTH pixels wide, 2 when left out.",
         .unsetDefault = "none",
         .read = ReadOutline,
         .write = WriteOutline});
    add({.name = "shadow",
         .kind = K::Colour,
         .group = G::Look,
         .marks = kForText,
         .range = {0, 100},
         .valueName = "COLOUR[:OFFSET]",
         .help = "A copy of the text behind it, OFFSET pixels right and down, 3 when left out.",
         .unsetDefault = "none",
         .read = ReadShadow,
         .write = WriteShadow});
    // The range -1 to 5 is checked here; what each value draws is given by the help text.
    add({.name = "hint",
         .kind = K::Int,
         .group = G::Look,
         .marks = kForText,
         .range = {-1, 5},
         .valueName = "N",
         .help = "Text edges: 1 or 2 hard (not smoothed); 0, 3, 4, 5 smooth; -1 leaves the "
                 "drawing's own setting, which is smooth.",
         .read = ReadWhole<Hint>,
         .write = WriteWhole<Hint>});
    // Above 100 the watermark would keep its own size all the same.
    add({.name = "scale",
         .kind = K::Int,
         .group = G::Look,
         .marks = kForPicture,
         .range = {1, 100},
         .valueName = "P",
         .help = "Watermark size in percent of its own, never enlarged.",
         .read = ReadWhole<Scale>,
         .write = WriteWhole<Scale>});
    // The range is a share, not pixels: ReadWidth takes only "N%".
    add({.name = "width",
         .kind = K::Real,
         .group = G::Look,
         .marks = kForPicture,
         .range = {0.1, 100},
         .valueName = "N%",
         .help = "Watermark width as a share of the picture's width; may enlarge it.",
         .unsetDefault = "by --scale",
         .read = ReadWidth,
         .write = WriteWidth});
    add({.name = "rotate-flip",
         .kind = K::Int,
         .group = G::Look,
         .marks = kForPicture,
         .range = {0, 7},
         .valueName = "0-7",
         .help = "Turn or mirror the watermark: 0 as it is, 1 a quarter turn clockwise, 2 a "
                 "half turn, 3 a quarter turn anticlockwise; 4-7 the same turns, then mirrored "
                 "left to right.",
         .read = ReadWhole<RotateFlip>,
         .write = WriteWhole<RotateFlip>});
    add({.name = "angle",
         .kind = K::Real,
         .group = G::Look,
         .marks = kForBoth,
         .range = {-360, 360},
         .valueName = "DEG",
         .help = "Turn the text or watermark counter-clockwise by DEG degrees.",
         .read = ReadAngle,
         .write = WriteAngle});

    // output-dir, suffix, name and on-conflict are the only rows with changesOutput false: they
    // decide where an output goes and what it is called.
    add({.name = "output-dir",
         .kind = K::Path,
         .group = G::Output,
         .marks = kForBoth,
         .valueName = "DIR",
         .help = "Where outputs go.",
         .unsetDefault = "水印生成 in the Pictures folder when installed, beside the program in "
                         "a build",
         .changesOutput = false,
         .read = ReadNonEmpty<OutputDir, kAFolder>,
         .write = WriteText<OutputDir>});
    add({.name = "suffix",
         .kind = K::Text,
         .group = G::Output,
         .marks = kForBoth,
         .valueName = "TEXT",
         .help = "Add TEXT to each output's name: photo.png gives photo_wm.jpg with _wm.",
         .unsetDefault = "none",
         .changesOutput = false,
         .read = ReadSuffix,
         .write = WriteSuffix});
    add({.name = "name",
         .kind = K::Text,
         .group = G::Output,
         .marks = kForBoth,
         .valueName = "TEMPLATE",
         .help = "Name each output by TEMPLATE; the output's extension is added. Fields: {name} "
                 "the source's name without extension, {ext} its extension, {parent} its "
                 "folder's name, {n} its number in the order the files are given, from 1, with "
                 "leading zeros to the width of the file count (01-12 for 12 files).",
         .unsetDefault = "{name}",
         .changesOutput = false,
         .read = ReadNameTemplate,
         .write = WriteNameTemplate});
    add({.name = "on-conflict",
         .kind = K::Choice,
         .group = G::Output,
         .marks = kForBoth,
         .choices = {"overwrite", "skip", "rename"},
         .valueName = "POLICY",
         .help = "When an output's name is taken, before the run or by an earlier file of it: "
                 "overwrite it (default), skip the file, or rename the output \"name (2).jpg\", "
                 "\"name (3).jpg\"... A source is never replaced.",
         .changesOutput = false,
         .read = ReadOnConflict,
         .write = WriteOnConflict});
    // Each choice reads through ReadFormat; --quality and --background take effect only with some
    // formats, as NoEffectReason says.
    add({.name = "format",
         .kind = K::Choice,
         .group = G::Output,
         .marks = kForBoth,
         .choices = {"png", "jpeg", "webp"},
         .valueName = "FORMAT",
         .help = "Output format: png, jpeg or webp, each with its own extension.",
         .unsetDefault = "PNG data named .jpg, as the window writes",
         .read = ReadFormat,
         .write = WriteFormat});
    add({.name = "quality",
         .kind = K::Int,
         .group = G::Output,
         .marks = kForBoth,
         .range = {1, 100},
         .valueName = "1-100",
         .help = "JPEG or WebP quality.",
         .read = ReadWhole<Quality>,
         .write = WriteWhole<Quality>});
    add({.name = "background",
         .kind = K::Colour,
         .group = G::Output,
         .marks = kForBoth,
         .valueName = "COLOUR",
         .help = "Colour under transparent parts in JPEG outputs.",
         .read = ReadBackground,
         .write = WriteBackground});
    add({.name = "keep-metadata",
         .kind = K::Bool,
         .group = G::Output,
         .marks = kForBoth,
         .help = "Copy EXIF, XMP and IPTC from each source, as far as the format holds them; "
                 "the orientation becomes upright.",
         .read = ReadFlag<KeepMetadata>,
         .write = WriteFlag<KeepMetadata>});
    // Without --keep-metadata NoEffectReason drops this flag.
    add({.name = "strip-gps",
         .kind = K::Bool,
         .group = G::Output,
         .marks = kForBoth,
         .help = "With --keep-metadata: leave out the location (GPS) tags.",
         .read = ReadFlag<StripGps>,
         .write = WriteFlag<StripGps>});
    // Each side of the box is bounded by MaxImagePixels.
    add({.name = "max-size",
         .kind = K::Box,
         .group = G::Output,
         .marks = kForBoth,
         .range = {1, static_cast<double>(MaxImagePixels)},
         .valueName = "WxH",
         .help = "Make each picture smaller to fit within WIDTH x HEIGHT pixels (after turning "
                 "it upright), keeping its shape and never enlarging it, before the mark is "
                 "drawn: sizes given in % follow the smaller picture. 1600x or x1200 limit one "
                 "side.",
         .unsetDefault = "the picture's own size",
         .read = ReadMaxSize,
         .write = WriteMaxSize});
    return f;
}

}  // namespace

// Built on the first call and never changed, so the pointers FindJobField returns stay valid until
// exit.
const std::vector<JobField>& JobFields() {
    static const std::vector<JobField> fields = MakeFields();
    return fields;
}

// A linear search by exact name; null for a name that no row has.
const JobField* FindJobField(std::string_view name) {
    for (const JobField& f : JobFields())
        if (f.name == name) return &f;
    return nullptr;
}

// A flag has no default text; any other row shows what the default job writes, or its unsetDefault
// when that is empty.
std::string DefaultText(const JobField& field) {
    if (field.kind == FieldKind::Bool) return {};
    const std::string value = field.write(JobSettings{});
    return value.empty() ? std::string(field.unsetDefault) : value;
}

bool DiffersFromDefault(const JobField& field, const JobSettings& job) {
    JobSettings defaults;
    // The kind is copied so that opacity compares the same member, text alpha or picture opacity,
    // on both sides.
    defaults.mark.kind = job.mark.kind;
    // Written forms are compared, so two values that write alike count as no difference.
    return field.write(job) != field.write(defaults);
}

// Index i names mode i + 1: "random" gives 10; "centre" is taken beside "center" and gives 9.
std::optional<std::int32_t> PositionMode(std::string_view name) {
    for (std::int32_t i = 0; i < 10; ++i)
        if (kPositions[i] == name) return i + 1;
    if (name == "centre") return 9;
    return std::nullopt;
}

bool ParseColourArgb(const QString& text, std::uint32_t& argb) {
    const bool hash = text.startsWith('#');
    const QString hex = hash ? text.mid(1) : text;
    const auto hexDigit = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    };
    const bool isHex = !hex.isEmpty() && std::all_of(hex.begin(), hex.end(), hexDigit);
    // Six digits are taken with or without "#"; three and eight only after "#".
    if (isHex && (hex.size() == 6 || (hash && (hex.size() == 3 || hex.size() == 8)))) {
        bool ok = false;
        // Eight hex digits still fit the 32-bit unsigned value.
        const uint value = hex.toUInt(&ok, 16);
        if (!ok) return false;
        if (hex.size() == 3) {
            // #RGB: each digit doubled.
            const uint r = (value >> 8) & 0xF, g = (value >> 4) & 0xF, b = value & 0xF;
            // #F80 gives r = 15 * 17 = 255, g = 8 * 17 = 136, b = 0: 0xFFFF8800.
            argb = 0xFF000000u | (r * 17) << 16 | (g * 17) << 8 | (b * 17);
        } else if (hex.size() == 6) {
            argb = 0xFF000000u | value;
        } else {
            // #11223344 gives 0x00112233 | 0x44000000 = 0x44112233.
            argb = (value >> 8) | (value << 24);  // #RRGGBBAA: the alpha comes last
        }
        return true;
    }
    // A colour name as SVG and CSS know it ("navy", "white"); letters only.
    if (hash || text.isEmpty()) return false;
    for (const QChar c : text)
        if (!c.isLetter() || c.unicode() > 127) return false;
    const QColor named = QColor::fromString(text);
    if (!named.isValid()) return false;
    // rgba() is 0xAARRGGBB, the same layout as the hex forms.
    argb = named.rgba();
    return true;
}

bool ParseLength(const QString& text, double maxPixels, Length& length) {
    QString number = text.trimmed();
    // Only `percent` is written before the checks; `value` changes only when the text is taken.
    length.percent = number.endsWith('%');
    if (length.percent) number.chop(1);
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0) return false;
    // Negatives are already refused; shares stop at 100, pixels at `maxPixels`.
    if (length.percent ? value > 100 : value > maxPixels) return false;
    length.value = value;
    return true;
}

bool ParseStyle(const QString& text, std::int32_t& style) {
    // Reset first, so "" or "," (empty parts are skipped) gives regular.
    style = FontStyleRegular;
    for (const QString& part : text.split(',', Qt::SkipEmptyParts)) {
        // Parts are trimmed and case-folded: "Bold, italic" sets both bits.
        const QString name = part.trimmed().toLower();
        if (name == "regular") continue;
        if (name == "bold")
            style |= FontStyleBold;
        else if (name == "italic")
            style |= FontStyleItalic;
        else if (name == "underline")
            style |= FontStyleUnderline;
        else if (name == "strikeout")
            style |= FontStyleStrikeout;
        else
            return false;
    }
    return true;
}

}  // namespace zx
