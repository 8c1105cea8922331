/*
 * Checks the text-field functions against fixed tables: the exposure, f-number and focal-length
 * formatters over shared rationals, ParseExifDate, ExpandFields over the FieldValues from Camera,
 * and the messages CheckFieldText gives for refused text. Each row runs in a loop with its input
 * as the failure label, so one run reports every wrong row. The date-fallback test sets TZ to UTC
 * for the rest of the process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "render/text_fields.h"

namespace zx {
namespace {

// An optional Rational, so case tables can put present values beside std::nullopt.
std::optional<Rational> R(std::int64_t num, std::int64_t den) {
    return Rational{num, den};
}

// One rational feeds all three formatters, so each row pins how they differ: 10/1600 reduces to
// 1/160 and prints as 1/160 s, but at 0.00625 it is below 0.05, so f and focal stay empty, while
// 28/10 gives 2.8 in all three.
TEST(TextFieldFormats, ExposureFNumberAndFocal) {
    struct Case {
        std::optional<Rational> value;
        const char* exposure;
        const char* f;
        const char* focal;
    };
    const Case cases[] = {
        {R(1, 250), "1/250 s", "", ""},    // below 0.05: no f-number or focal length
        {R(10, 1600), "1/160 s", "", ""},  // reduced before it is shown
        {R(2, 1), "2 s", "f/2", "2 mm"},
        {R(30, 1), "30 s", "f/30", "30 mm"},
        {R(28, 10), "2.8 s", "f/2.8", "2.8 mm"},
        {R(5, 10), "1/2 s", "f/0.5", "0.5 mm"},  // reduced to 1/2: a plain fraction
        {R(3, 10), "0.3 s", "f/0.3", "0.3 mm"},  // slow fractions as decimals
        {R(333, 100000), "1/300 s", "", ""},     // no exact 1/N: N rounded
        {R(350, 10), "35 s", "f/35", "35 mm"},
        {R(45, 10), "4.5 s", "f/4.5", "4.5 mm"},
        {R(-28, -10), "2.8 s", "f/2.8", "2.8 mm"},  // signed rational, same value
        {R(1, 0), "", "", ""},                      // zero denominator: missing
        {R(0, 1), "", "", ""},                      // zero: meaningless
        {R(0, 0), "", "", ""},
        {R(-1, 250), "", "", ""},  // negative
        {std::nullopt, "", "", ""},
    };
    for (const Case& c : cases) {
        // The label keeps the unreduced num/den, or missing, since the reduced output alone would
        // not show which row failed.
        const std::string what =
            c.value ? std::to_string(c.value->num) + "/" + std::to_string(c.value->den) : "missing";
        EXPECT_EQ(FormatExposure(c.value), c.exposure) << what;
        EXPECT_EQ(FormatFNumber(c.value), c.f) << what;
        EXPECT_EQ(FormatFocal(c.value), c.focal) << what;
    }
    // 2/3 is not 1/N, so it prints as a decimal: 0.666... rounded to one place.
    EXPECT_EQ(FormatExposure(R(2, 3)), "0.7 s");
    // 4294967295 is the largest unsigned 32-bit value and must come out as a whole number of
    // seconds.
    EXPECT_EQ(FormatExposure(R(4294967295, 1)), "4294967295 s");  // the largest EXIF value
}

TEST(TextFieldFormats, ExifDates) {
    struct Case {
        const char* text;
        bool valid;
        const char* date;
        const char* time;
        const char* year;
    };
    const Case cases[] = {
        {"2024:05:01 10:20:30", true, "2024-05-01", "10:20:30", "2024"},
        {"2024-05-01T10:20:30", true, "2024-05-01", "10:20:30", "2024"},
        {"2024:05:01", true, "2024-05-01", "", "2024"},           // no time
        {"2024:05:01 25:00:00", true, "2024-05-01", "", "2024"},  // impossible time dropped
        {"    :  :     :  :  ", false, "", "", ""},               // blank, as cameras leave it
        {"0000:00:00 00:00:00", false, "", "", ""},
        {"2024:13:01 10:20:30", false, "", "", ""},
        {"2024/05/01 10:20:30", false, "", "", ""},
        {"2024:5:1", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const Case& c : cases) {
        const std::optional<DateParts> parts = ParseExifDate(c.text);
        // ASSERT ends the test at the first row whose validity is wrong, so fields of an
        // unexpected result are never compared.
        ASSERT_EQ(parts.has_value(), c.valid) << c.text;
        if (!parts) continue;
        EXPECT_EQ(parts->date, c.date) << c.text;
        EXPECT_EQ(parts->time, c.time) << c.text;
        EXPECT_EQ(parts->year, c.year) << c.text;
    }
}

// A picture with make, model, exposure settings and taken date set but lens and artist left unset,
// so the fallback rows have missing fields to work on.
FieldValues Camera() {
    FieldValues v;
    v.file = {"IMG_0001", "jpg", "2024", "07", "12", std::nullopt};
    v.tags.make = "Canon";
    v.tags.model = "EOS R5";
    v.tags.fNumber = Rational{28, 10};
    v.tags.exposure = Rational{1, 250};
    v.tags.iso = 400;
    v.tags.focal = Rational{35, 1};
    v.tags.taken = "2024:05:01 10:20:30";
    v.width = 1600;
    v.height = 1067;
    return v;
}

// Texts hold escapes as typed: \\n in the C++ literal is backslash-n in the text and becomes a
// line break, a doubled backslash becomes one, other escapes stay, and doubled braces are literal
// braces. Every text must also pass CheckFieldText with an empty message.
TEST(ExpandFields, FillsFieldsBracesFallbacksAndLineBreaks) {
    const FieldValues v = Camera();
    const struct {
        const char* text;
        const char* drawn;
    } cases[] = {
        {"{make} {model}\\n{f} {exposure} ISO {iso} {focal}",
         "Canon EOS R5\nf/2.8 1/250 s ISO 400 35 mm"},
        {"{name}.{ext} in {parent}: {n} of {count}", "IMG_0001.jpg in 2024: 07 of 12"},
        {"{date} {time} {year}", "2024-05-01 10:20:30 2024"},
        {"{width}x{height}", "1600x1067"},
        {"{lens}|{lens|unknown lens}|{artist|}", "|unknown lens|"},  // missing: empty or fallback
        {"{make|no make}", "Canon"},                                 // present: no fallback
        {"{{make}} }}{{", "{make} }{"},
        {"a\\\\n b\\t", "a\\n b\\t"},  // "\\" a backslash, other escapes as typed
        {"{lens|one\\ntwo}", "one\ntwo"},
        {"no fields", "no fields"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckFieldText(c.text), "") << c.text;
        EXPECT_EQ(ExpandFields(c.text, v), c.drawn) << c.text;
    }
}

// The date's sources in order: a readable taken tag, else the file's modification time, else the
// field's fallback; the three expansions step through them.
TEST(ExpandFields, DateFallsBackToTheFileModificationDate) {
    FieldValues v;
    v.tags.taken = "    :  :     :  :  ";
    EXPECT_EQ(ExpandFields("{date|undated}", v), "undated");
    v.file.modified = 1714558830;  // 2024-05-01 10:20:30 UTC
    // TZ is set and tzset called so 1714558830 reads as 2024-05-01 whatever the host's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(ExpandFields("{date} {year}", v), "2024-05-01 2024");
    v.tags.taken = "2019:01:02 03:04:05";
    EXPECT_EQ(ExpandFields("{date}", v), "2019-01-02");
}

TEST(CheckFieldText, RefusesUnknownNamesAndStrayBraces) {
    const struct {
        const char* text;
        const char* startsWith;
    } cases[] = {
        {"{camera}", "no field {camera}; the fields are {name}, {ext}, {parent}, {n}, {count}"},
        {"{Make}", "no field {Make}"},
        {"{}", "no field {}"},
        {"{make", "a \"{\" that opens no field"},
        {"{ma{ke}", "a \"{\" that opens no field"},
        {"make}", "a \"}\" that closes no field"},
    };
    for (const auto& c : cases) {
        const Utf8Text why = CheckFieldText(c.text);
        // rfind from position 0 can only match at the start, so this is a prefix test.
        EXPECT_EQ(why.rfind(c.startsWith, 0), 0u) << c.text << ": " << why;
        // Refused text is never half-filled.
        EXPECT_EQ(ExpandFields(c.text, Camera()), c.text);
    }
    // The field list runs past the prefixes checked above, so its end is searched for anywhere in
    // the message.
    EXPECT_NE(CheckFieldText("{x}").find("{width}, {height}"), Utf8Text::npos);
}

}  // namespace
}  // namespace zx
