/*
 * Turns a JobSettings into command-line words and reads such words back. NoEffectReason decides,
 * by the mark kind and then rule by rule, whether a field matters to a job. FieldTakesEffect and
 * CommandFields filter ValuesOf with it, and CommandLineOf joins what is left as "--name value"
 * with POSIX quoting. JobFromValues reads values into a fresh default job through ApplyValues.
 */
#include "batch/job_command.h"

#include <algorithm>
#include <string>

namespace zx {

// The kind test comes first, so a field of the other mark kind gets that reason whatever else the
// job holds.
std::string NoEffectReason(const JobField& field, const JobSettings& job) {
    const bool text = job.mark.kind == MarkKind::Text;
    if (!(field.marks & (text ? kForText : kForPicture)))
        return text ? "with --text" : "with --image";
    const MarkPlacement& place = job.mark.place;
    const OutputOptions& out = job.output;
    const std::string_view n = field.name;
    // A grid covers the whole picture: no anchor, position or margin.
    if (n == "mode" || n == "position" || n == "x" || n == "y" || n == "margin" || n == "repeat")
        if (place.tile) return "with --tile";
    if (n == "spacing" && !place.tile) return "without --tile";
    if (n == "repeat" && place.mode != PlacementRandom) return "without --mode 10";
    if (n == "margin" && place.mode == PlacementGiven) return "without --mode 1 to 10";
    // x and y count only at mode 0: mode 5 with --x gives "with --mode 5".
    if ((n == "x" || n == "y") && place.mode != PlacementGiven)
        return "with --mode " + std::to_string(place.mode);
    if (n == "font" && !job.mark.text.fontFile.empty()) return "with --font-file";
    if (n == "scale" && job.mark.picture.widthPercent > 0) return "with --width";
    if (n == "quality" && out.format != OutputFormat::Jpeg && out.format != OutputFormat::Webp)
        return "without --format jpeg or webp";
    if (n == "background" && out.format != OutputFormat::Jpeg) return "without --format jpeg";
    if (n == "strip-gps" && !out.keepMetadata) return "without --keep-metadata";
    // A template names the whole output; the suffix is not read.
    if (n == "suffix" && !job.naming.nameTemplate.empty()) return "with --name";
    return {};
}

bool FieldTakesEffect(const JobField& field, const JobSettings& job) {
    return NoEffectReason(field, job).empty();
}

PresetValues CommandFields(const JobSettings& job) {
    PresetValues values = ValuesOf(job);
    // Each name ValuesOf gives is looked up and dereferenced without a null test, so it must be a
    // row of JobFields.
    std::erase_if(values, [&job](const auto& value) {
        return !FieldTakesEffect(*FindJobField(value.first), job);
    });
    return values;
}

std::string ShellQuoted(std::string_view word) {
    const auto plain = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_-+=.,:/@%").find(static_cast<char>(c)) != std::string_view::npos;
    };
    // An empty word is quoted as '' so that the shell still passes an empty argument.
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return std::string(word);
    std::string quoted = "'";
    // Each quote closes the quoting, adds an escaped quote and reopens: it's becomes 'it'\''s'.
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string CommandLineOf(const JobSettings& job, std::string_view program) {
    std::string line(program);
    for (const auto& [name, value] : CommandFields(job)) {
        line += " --" + name;
        // A flag is written as its name alone; it takes no value word.
        if (FindJobField(name)->kind == FieldKind::Bool) continue;
        // A value that starts with "-" would be read as an option of its own.
        line += value.starts_with('-') ? "=" + ShellQuoted(value) : " " + ShellQuoted(value);
    }
    return line;
}

bool JobFromValues(const PresetValues& values, MarkKind kind, JobSettings& job, std::string& why) {
    // Reading into a fresh default job means absent fields keep their defaults and a refusal
    // leaves `job` untouched.
    JobSettings read;
    read.mark.kind = kind;
    // The kind is set before any value is applied because readers such as the opacity one store
    // into the member of that kind; with both names present, the later one in `values` wins.
    for (const auto& [name, value] : values) {
        if (name == "text") read.mark.kind = MarkKind::Text;
        if (name == "image") read.mark.kind = MarkKind::Picture;
    }
    if (!ApplyValues(values, read, why)) return false;
    job = std::move(read);
    return true;
}

}  // namespace zx
