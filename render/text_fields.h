#pragma once
// Fields in a watermark text, filled for each picture: "{make} {model}\n{f} {exposure}" gives
// "Canon EOS R5" on one line and "f/2.8 1/250 s" on the next. Only a text the user marked as
// holding fields is read this way; any other is drawn exactly as typed.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/photo_tags.h"

namespace zx {

// What the run knows of the file, as its output name has it.
struct FileFacts {
    Utf8Text name;                         // the base name, without extension
    Utf8Text ext;                          // without its dot
    Utf8Text parent;                       // the name of the folder holding it
    Utf8Text number;                       // {n}, with the leading zeros the output names give it
    Utf8Text count;                        // {count}: the files of the run
    std::optional<std::int64_t> modified;  // seconds since 1970, for a photo with no date taken
};

struct FieldValues {
    FileFacts file;
    PhotoTags tags;
    std::int32_t width = 0, height = 0;  // the output's, after any resize
};

// Every field name, in the order a refusal lists them.
const std::vector<std::string_view>& TextFieldNames();

// "" when `text` can be filled; else why not: an unknown field (with the names there are), or
// a brace that opens or closes none ("{{" and "}}" stand for braces).
Utf8Text CheckFieldText(const Utf8Text& text);

// `text` with each field filled from `values`. "\n" is a line break and "\\" a backslash; any
// other backslash stays as typed. A field with no value gives "" or the fallback after its
// bar: "{lens|unknown lens}". Text that CheckFieldText refuses is kept as typed where it fails.
Utf8Text ExpandFields(const Utf8Text& text, const FieldValues& values);

// How the fields show the photo's values; "" for a missing or meaningless value.
Utf8Text FormatExposure(const std::optional<Rational>& seconds);  // "1/250 s", "2 s", "0.5 s"
Utf8Text FormatFNumber(const std::optional<Rational>& f);         // "f/2.8", "f/8"
Utf8Text FormatFocal(const std::optional<Rational>& mm);          // "35 mm", "4.5 mm"

// A date as EXIF writes it ("2024:05:01 10:20:30"), split for {date} ("2024-05-01"), {time}
// ("10:20:30") and {year} ("2024"); nullopt for a blank or impossible date.
struct DateParts {
    Utf8Text date, time, year;
};
std::optional<DateParts> ParseExifDate(const Utf8Text& text);

}  // namespace zx
