#pragma once
// What a job does, field by field: the mark's look and placement and how outputs are written.
// One row per field, below both front ends, so the command line, its help, the window's
// settings, presets and the resume note all take a field's name, default and range from the
// same place, and a new field is added here once.

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/file_names.h"
#include "platform/bytes.h"
#include "render/mark_options.h"

namespace zx {

// What happens when an output's name is taken.
enum class OnConflict { Overwrite, Skip, Rename };

// Everything a job's fields set. Default-constructed: the window's own run.
struct JobSettings {
    MarkOptions mark;
    Utf8Text watermarkPath;  // the watermark picture's file, for a picture mark
    OutputOptions output;
    Utf8Text outputDir;  // empty: the window's output folder
    OutputNaming naming;
    OnConflict onConflict = OnConflict::Overwrite;
};

// Box: "WxH", either side may be left out.
enum class FieldKind { Int, Real, Length, Colour, Choice, Bool, Text, Path, Box };

// Where --help lists a field.
enum class FieldGroup { What, Where, Look, Output };

// The mark kinds a field applies to.
enum FieldMarks : unsigned { kForText = 1, kForPicture = 2, kForBoth = 3 };

struct ValueRange {
    double min = 0, max = 0;
};

struct JobField {
    std::string_view name{};  // the long option, and the key in a preset
    FieldKind kind{};
    FieldGroup group{};
    unsigned marks = kForBoth;
    // Int and Real: the value; Length: its pixels; Colour: the number after "COLOUR:"; Box:
    // each side.
    ValueRange range{};
    // Length only: the range of its "N%" form.
    std::optional<ValueRange> share{};
    std::vector<std::string_view> choices{};  // Choice: the names it takes
    std::string_view valueName{};             // as --help shows it: "N|N%"
    // One or more sentences; the default is added unless they say "(default)" themselves.
    std::string_view help{};
    std::string_view unsetDefault{};  // shown as the default when the value is unset
    // Whether the pixels or bytes written depend on the field (not the output's path).
    bool changesOutput = true;

    // Reads `value`, written as on the command line (bytes, UTF-8 for texts), into `job`.
    // False with `why` ("takes ..., not \"x\"" or "needs a path") when it is not a value of
    // the field; `job` is then unchanged.
    bool (*read)(const JobField& self, JobSettings& job, const std::string& value,
                 std::string& why) = nullptr;
    // The field's value in `job` as `read` takes it; empty when unset (no outline, no font
    // file).
    std::string (*write)(const JobSettings& job) = nullptr;
};

// Every field, in the order --help lists them within their group.
const std::vector<JobField>& JobFields();

// The field of that long name, or nullptr.
const JobField* FindJobField(std::string_view name);

// The default as --help states it: the value of a default-constructed job.
std::string DefaultText(const JobField& field);

// Whether `job` holds a value other than the default for `field`.
bool DiffersFromDefault(const JobField& field, const JobSettings& job);

// A colour as ARGB: "#RGB", "#RRGGBB", "#RRGGBBAA" (alpha last), "RRGGBB", or an SVG colour
// name ("navy"); false for anything else.
bool ParseColourArgb(const QString& text, std::uint32_t& argb);

// "N" pixels (up to maxPixels) or "N%" (up to 100), not negative; false for anything else.
bool ParseLength(const QString& text, double maxPixels, Length& length);

// "bold,italic" to the sum of the font style values; false for an unknown name.
bool ParseStyle(const QString& text, std::int32_t& style);

// The placement mode of a --position name ("bottom-right" is 5); nullopt for another name.
std::optional<std::int32_t> PositionMode(std::string_view name);

}  // namespace zx
