/*
 * Fills a text mark's {field} placeholders from a photo's tags, its file facts and the output
 * size, and formats camera values for them. Walk is the single pass behind both CheckFieldText,
 * which only reports the first error, and ExpandFields, which builds the text. Both read kFields,
 * which also gives TextFieldNames its names and order. Date fields come from the taken tag, else
 * from the file's modification time, both through ParseExifDate. The exposure, aperture and focal
 * formatters reduce a rational with Positive and print it with OneDecimal.
 */
#include "render/text_fields.h"

#include <QDateTime>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace zx {
namespace {

// A positive value to one decimal, without a trailing ".0": 2.8, 8, 4.5.
Utf8Text OneDecimal(double value) {
    // Rounded to tenths first, so 2.76 gives 28 tenths and "2.8", and 7.96 gives 80 tenths and
    // "8".
    const long long tenths = std::llround(value * 10);
    if (tenths % 10 == 0) return std::to_string(tenths / 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// The rational as a positive fraction in lowest terms; nullopt when it is no positive number.
std::optional<Rational> Positive(const std::optional<Rational>& r) {
    // A zero numerator or denominator gives nullopt. The sign moves to the numerator, so {-10,
    // -40} becomes {10, 40}, then {1, 4} after dividing by their gcd of 10.
    if (!r || r->den == 0 || r->num == 0) return std::nullopt;
    Rational v = *r;
    if (v.den < 0) {
        v.num = -v.num;
        v.den = -v.den;
    }
    if (v.num < 0) return std::nullopt;
    const std::int64_t g = std::gcd(v.num, v.den);
    return Rational{v.num / g, v.den / g};
}

double ValueOf(const Rational& r) {
    return static_cast<double>(r.num) / static_cast<double>(r.den);
}

// Reads `count` digits from `at`. False when the text ends early or a character is no digit, so
// callers need no size check of their own.
bool Digits(const Utf8Text& text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Where each field's value comes from.
using Getter = Utf8Text (*)(const FieldValues&);

// The taken tag wins. Otherwise the modification time is written in local time in the same colon
// form, so one parser serves both.
std::optional<DateParts> DateOf(const FieldValues& v) {
    if (std::optional<DateParts> taken = ParseExifDate(v.tags.taken)) return taken;
    if (!v.file.modified) return std::nullopt;
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(*v.file.modified);
    return ParseExifDate(modified.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toStdString());
}

struct Field {
    std::string_view name;
    Getter get;
};

// This order is the order TextFieldNames gives and the unknown-field message lists. Names match
// exactly, case included.
const Field kFields[] = {
    {"name", [](const FieldValues& v) { return v.file.name; }},
    {"ext", [](const FieldValues& v) { return v.file.ext; }},
    {"parent", [](const FieldValues& v) { return v.file.parent; }},
    {"n", [](const FieldValues& v) { return v.file.number; }},
    {"count", [](const FieldValues& v) { return v.file.count; }},
    {"date", [](const FieldValues& v) { return DateOf(v) ? DateOf(v)->date : Utf8Text(); }},
    {"time", [](const FieldValues& v) { return DateOf(v) ? DateOf(v)->time : Utf8Text(); }},
    {"year", [](const FieldValues& v) { return DateOf(v) ? DateOf(v)->year : Utf8Text(); }},
    {"make", [](const FieldValues& v) { return v.tags.make; }},
    {"model", [](const FieldValues& v) { return v.tags.model; }},
    {"lens", [](const FieldValues& v) { return v.tags.lens; }},
    {"f", [](const FieldValues& v) { return FormatFNumber(v.tags.fNumber); }},
    {"exposure", [](const FieldValues& v) { return FormatExposure(v.tags.exposure); }},
    {"iso", [](const FieldValues& v) { return v.tags.iso ? std::to_string(*v.tags.iso) : ""; }},
    {"focal", [](const FieldValues& v) { return FormatFocal(v.tags.focal); }},
    {"artist", [](const FieldValues& v) { return v.tags.artist; }},
    {"copyright", [](const FieldValues& v) { return v.tags.copyright; }},
    {"width", [](const FieldValues& v) { return v.width > 0 ? std::to_string(v.width) : ""; }},
    {"height", [](const FieldValues& v) { return v.height > 0 ? std::to_string(v.height) : ""; }},
};

const Field* FindField(std::string_view name) {
    for (const Field& f : kFields)
        if (f.name == name) return &f;
    return nullptr;
}

// "\n" a line break, "\\" a backslash; any other backslash as typed.
void AppendWithEscapes(Utf8Text& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A pair is consumed as one, so backslash, backslash, n gives a backslash and then n, not
        // a line break.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
            out += text[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += text[i];
        }
    }
}

// One pass over the text: fills `out` when given, and says what is wrong when something is.
Utf8Text Walk(const Utf8Text& text, const FieldValues* values, Utf8Text* out) {
    std::size_t literal = 0;  // start of the plain text not yet copied
    const auto flush = [&](std::size_t end) {
        if (out != nullptr)
            AppendWithEscapes(*out, std::string_view(text).substr(literal, end - literal));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '{' && c != '}') continue;
        flush(i);
        // A doubled brace writes one brace and `literal` skips both, so "{{x}}" gives "{x}".
        if (i + 1 < text.size() && text[i + 1] == c) {
            if (out != nullptr) *out += c;
            literal = ++i + 1;
            continue;
        }
        if (c == '}') return "a \"}\" that closes no field (\"}}\" stands for a brace)";
        // A field ends at the next brace, so "{a{b}" is reported as an unclosed "{".
        const std::size_t close = text.find_first_of("{}", i + 1);
        if (close == Utf8Text::npos || text[close] == '{')
            return "a \"{\" that opens no field (\"{{\" stands for a brace)";
        const std::string_view inside = std::string_view(text).substr(i + 1, close - i - 1);
        // Text after the first '|' is the fallback. Without a '|', the whole inside is the name.
        const std::size_t bar = inside.find('|');
        const std::string_view name = inside.substr(0, bar);
        const Field* field = FindField(name);
        if (field == nullptr) {
            Utf8Text known;
            for (const Field& f : kFields)
                known += (known.empty() ? "{" : ", {") + Utf8Text(f.name) + "}";
            return "no field {" + Utf8Text(name) + "}; the fields are " + known;
        }
        // "{f|none} at {iso}" with an aperture of 28/10 and no ISO gives "f/2.8 at ": the empty
        // ISO has no fallback and adds nothing. Only fallbacks get escapes; values go in as they
        // are.
        if (out != nullptr) {
            const Utf8Text value = field->get(*values);
            if (!value.empty())
                *out += value;
            else if (bar != std::string_view::npos)
                AppendWithEscapes(*out, inside.substr(bar + 1));
        }
        i = close;
        literal = close + 1;
    }
    // Copies the plain text after the last brace. An empty message means success.
    flush(text.size());
    return {};
}

}  // namespace

// Built once, on the first call. The views point at kFields' literal names, so they stay valid.
const std::vector<std::string_view>& TextFieldNames() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> n;
        for (const Field& f : kFields) n.push_back(f.name);
        return n;
    }();
    return names;
}

Utf8Text CheckFieldText(const Utf8Text& text) {
    return Walk(text, nullptr, nullptr);
}

Utf8Text ExpandFields(const Utf8Text& text, const FieldValues& values) {
    Utf8Text out;
    // Any error returns the text exactly as typed, braces included, rather than half filled.
    if (Walk(text, &values, &out).empty()) return out;
    return text;
}

Utf8Text FormatExposure(const std::optional<Rational>& seconds) {
    const std::optional<Rational> t = Positive(seconds);
    if (!t) return {};
    // 2/1 gives "2 s". 1/4 has numerator 1 and skips the decimal form, giving "1/4 s". 3/1000 does
    // not reduce to 1/N and gives "1/333 s", from 333.3 rounded.
    if (t->den == 1) return std::to_string(t->num) + " s";
    const double value = ValueOf(*t);
    // Cameras show a second and more, and the slow fractions from 0.3 s up, as decimals;
    // faster times as 1/N, with N rounded when the fraction does not reduce to 1/N.
    if (value >= 0.25 && t->num != 1) return OneDecimal(value) + " s";
    if (t->num == 1) return "1/" + std::to_string(t->den) + " s";
    return "1/" + std::to_string(std::llround(1.0 / value)) + " s";
}

Utf8Text FormatFNumber(const std::optional<Rational>& f) {
    // 28/10 gives "f/2.8". A missing, zero or negative value gives empty text, so the field's
    // fallback is used if it has one.
    const std::optional<Rational> v = Positive(f);
    // Below f/0.05 (or 0.05 mm) it is no lens's value but a broken tag.
    return v && ValueOf(*v) >= 0.05 ? "f/" + OneDecimal(ValueOf(*v)) : Utf8Text();
}

Utf8Text FormatFocal(const std::optional<Rational>& mm) {
    const std::optional<Rational> v = Positive(mm);
    // 500/10 gives "50 mm", with the same 0.05 floor as the f-number.
    return v && ValueOf(*v) >= 0.05 ? OneDecimal(ValueOf(*v)) + " mm" : Utf8Text();
}

std::optional<DateParts> ParseExifDate(const Utf8Text& text) {
    int year = 0, month = 0, day = 0;
    // Year, month and day sit at fixed offsets 0, 5 and 8. Once all three are read, the text has
    // at least ten characters, so the separator checks stay in range.
    if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day))
        return std::nullopt;
    const auto separator = [&](std::size_t at) { return text[at] == ':' || text[at] == '-'; };
    if (!separator(4) || !separator(7)) return std::nullopt;
    // Only ranges are checked: month 1 to 12, day 1 to 31 whatever the month, and year 0000
    // refused.
    if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    // "2021:07:04 18:30:05" gives "2021-07-04", "18:30:05" and the text's own first four
    // characters, "2021".
    DateParts parts{buffer, {}, text.substr(0, 4)};
    int h = 0, m = 0, s = 0;
    // A time is kept only when a full HH:MM:SS follows a space or 'T', with seconds allowed up to
    // 60. Otherwise the time stays empty.
    if (text.size() >= 19 && (text[10] == ' ' || text[10] == 'T') && Digits(text, 11, 2, h) &&
        text[13] == ':' && Digits(text, 14, 2, m) && text[16] == ':' && Digits(text, 17, 2, s) &&
        h < 24 && m < 60 && s < 61) {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", h, m, s);
        parts.time = buffer;
    }
    return parts;
}

}  // namespace zx
