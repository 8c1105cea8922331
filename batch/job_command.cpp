#include "batch/job_command.h"

#include <algorithm>

namespace zx {

bool FieldTakesEffect(const JobField& field, const JobSettings& job) {
    const MarkKind kind = job.mark.kind;
    if (!(field.marks & (kind == MarkKind::Text ? kForText : kForPicture))) return false;
    const MarkPlacement& place = job.mark.place;
    const OutputOptions& out = job.output;
    const std::string_view n = field.name;
    // A grid covers the whole picture: no anchor, position or margin.
    if (n == "mode" || n == "position" || n == "x" || n == "y" || n == "margin" || n == "repeat")
        if (place.tile) return false;
    if (n == "x" || n == "y") return place.mode == PlacementGiven;
    if (n == "margin") return place.mode != PlacementGiven;
    if (n == "repeat") return place.mode == PlacementRandom;
    if (n == "spacing") return place.tile;
    if (n == "font") return job.mark.text.fontFile.empty();
    if (n == "scale") return job.mark.picture.widthPercent <= 0;
    if (n == "quality") return out.format == OutputFormat::Jpeg || out.format == OutputFormat::Webp;
    if (n == "background") return out.format == OutputFormat::Jpeg;
    if (n == "strip-gps") return out.keepMetadata;
    if (n == "suffix") return job.naming.nameTemplate.empty();
    return true;
}

PresetValues CommandFields(const JobSettings& job) {
    PresetValues values = ValuesOf(job);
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
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return std::string(word);
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string CommandLineOf(const JobSettings& job, std::string_view program) {
    std::string line(program);
    for (const auto& [name, value] : CommandFields(job)) {
        line += " --" + name;
        if (FindJobField(name)->kind == FieldKind::Bool) continue;
        // A value that starts with "-" would be read as an option of its own.
        line += value.starts_with('-') ? "=" + ShellQuoted(value) : " " + ShellQuoted(value);
    }
    return line;
}

bool JobFromValues(const PresetValues& values, MarkKind kind, JobSettings& job, std::string& why) {
    JobSettings read;
    read.mark.kind = kind;
    for (const auto& [name, value] : values) {
        if (name == "text") read.mark.kind = MarkKind::Text;
        if (name == "image") read.mark.kind = MarkKind::Picture;
    }
    if (!ApplyValues(values, read, why)) return false;
    job = std::move(read);
    return true;
}

}  // namespace zx
