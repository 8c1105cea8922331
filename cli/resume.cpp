#include "cli/resume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string_view>

#include "batch/job_fields.h"
#include "cli/shard.h"
#include "platform/output_note.h"

namespace zx::cli {
namespace {

// Each value with its length first, so that no two different option sets give the same text.
void Add(std::string& into, std::string_view value) {
    into += std::to_string(value.size());
    into += ':';
    into += value;
}
void Add(std::string& into, std::int64_t value) {
    Add(into, std::to_string(value));
}

// The fields the note held before the table of fields: noted above in their first form, which
// earlier outputs carry. ("position" sets the mode, and "opacity" of a text its alpha.)
constexpr std::string_view kNotedAbove[] = {
    "text",   "image",   "position",   "mode",          "x",           "y",
    "margin", "repeat",  "tile",       "spacing",       "font",        "font-file",
    "size",   "color",   "alpha",      "opacity",       "style",       "outline",
    "shadow", "hint",    "scale",      "width",         "rotate-flip", "angle",
    "format", "quality", "background", "keep-metadata", "strip-gps",   "max-size"};

bool Newer(const struct stat& a, const struct stat& b) {
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

}  // namespace

Utf8Text OptionsFingerprint(const Options& o, const ByteBuffer& watermark) {
    std::string all;
    Add(all, o.IsPictureMark() ? "image" : "text");
    const MarkPlacement& place = o.mark.place;
    if (o.IsPictureMark()) {
        Add(all, static_cast<std::int64_t>(Fnv1a64(std::string_view(
                     reinterpret_cast<const char*>(watermark.data()), watermark.size()))));
        for (const std::int64_t v : {place.mode, place.x, place.y, o.mark.picture.scalePercent,
                                     o.mark.picture.repetitions, o.mark.picture.rotateFlip})
            Add(all, v);
    } else {
        Add(all, o.mark.text.text);
        Add(all, o.mark.text.face);
        for (const std::int64_t v : {o.mark.text.emSize, o.mark.text.colour, o.mark.text.style,
                                     o.mark.text.alpha, o.mark.text.hint, place.x, place.y})
            Add(all, v);
    }
    // What the window cannot choose, only when chosen: with none of it, a fingerprint stays
    // what it was, and outputs made before these options still count as up to date.
    std::string look;
    const MarkPlacement defaults;
    const auto Real = [&look](double v) {
        Add(look, QByteArray::number(v, 'g', 17).toStdString());
    };
    if (place.margin.value != defaults.margin.value ||
        place.margin.percent != defaults.margin.percent) {
        Add(look, "margin");
        Real(place.margin.value);
        Add(look, place.margin.percent ? 1 : 0);
    }
    if (place.tile) {
        Add(look, "tile");
        Real(place.spacingPercent);
    }
    if (place.angle != 0) {
        Add(look, "angle");
        Real(place.angle);
    }
    if (o.IsPictureMark()) {
        if (o.mark.picture.widthPercent > 0) {
            Add(look, "width");
            Real(o.mark.picture.widthPercent);
        }
        if (o.mark.picture.opacityPercent != 100) {
            Add(look, "opacity");
            Add(look, o.mark.picture.opacityPercent);
        }
    } else {
        if (place.mode != PlacementGiven) {
            Add(look, "mode");
            Add(look, place.mode);
        }
        if (place.mode == PlacementRandom) {
            Add(look, "repeat");
            Add(look, o.mark.picture.repetitions);
        }
        if (o.mark.text.sizePercent > 0) {
            Add(look, "size%");
            Real(o.mark.text.sizePercent);
        }
        if (!o.mark.text.fontFile.empty()) {
            Add(look, "font-file");
            Add(look, o.mark.text.fontFile);
        }
        if (o.mark.text.outline) {
            Add(look, "outline");
            Add(look, o.mark.text.outline->argb);
            Real(o.mark.text.outline->width);
        }
        if (o.mark.text.shadow) {
            Add(look, "shadow");
            Add(look, o.mark.text.shadow->argb);
            Real(o.mark.text.shadow->offset);
        }
    }
    if (!look.empty()) Add(all, look);
    // Output choices other than the window's PNG data; none for it, so earlier outputs match.
    if (o.output.format != OutputFormat::PngData || o.output.keepMetadata)
        for (const std::int64_t v :
             {static_cast<std::int64_t>(o.output.format), std::int64_t{o.output.quality},
              std::int64_t{o.output.background}, std::int64_t{o.output.keepMetadata},
              std::int64_t{o.output.stripGps}})
            Add(all, v);
    // Only when given, so outputs made before the option existed still match.
    if (o.output.maxWidth > 0 || o.output.maxHeight > 0) {
        Add(all, "max-size");
        Add(all, std::int64_t{o.output.maxWidth});
        Add(all, std::int64_t{o.output.maxHeight});
    }
    // Fields that joined the job after the note's first form: each one set to other than its
    // default, by name and value. A new field in the table is noted without a line here, and
    // the notes of runs that do not use it stay as they were.
    std::string later;
    const JobSettings job = JobOf(o);
    const unsigned kind = o.IsPictureMark() ? kForPicture : kForText;
    for (const JobField& field : JobFields()) {
        if (!field.changesOutput || !(field.marks & kind) ||
            std::find(std::begin(kNotedAbove), std::end(kNotedAbove), field.name) !=
                std::end(kNotedAbove) ||
            !DiffersFromDefault(field, job))
            continue;
        Add(later, field.name);
        Add(later, field.write(job));
    }
    if (!later.empty()) Add(all, later);
    char text[24];
    std::snprintf(text, sizeof text, "1 %016llx", static_cast<unsigned long long>(Fnv1a64(all)));
    return text;
}

namespace {

struct SourceState {
    std::int64_t size = 0;
    std::int64_t seconds = 0, nanoseconds = 0;
};

Utf8Text StateText(const SourceState& state) {
    return std::to_string(state.size) + " " + std::to_string(state.seconds) + "." +
           std::to_string(state.nanoseconds);
}

SourceState StateOf(const struct stat& info) {
    return {static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
            static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

// "source SIZE SECONDS.NANOSECONDS BASE64-PATH options FINGERPRINT": the path in base64, since
// a path may hold any byte and the note must hold none that a format's text field refuses.
struct ParsedNote {
    Utf8Text source;
    Utf8Text state;
    Utf8Text options;
};

std::optional<ParsedNote> ParseNote(const std::string& note) {
    constexpr std::string_view kSource = "source ", kOptions = " options ";
    if (note.compare(0, kSource.size(), kSource) != 0) return std::nullopt;
    const std::size_t options = note.find(kOptions);
    if (options == std::string::npos) return std::nullopt;
    const std::string fields = note.substr(kSource.size(), options - kSource.size());
    const std::size_t lastSpace = fields.rfind(' ');
    if (lastSpace == std::string::npos) return std::nullopt;
    ParsedNote parsed;
    parsed.state = fields.substr(0, lastSpace);
    const QByteArray path =
        QByteArray::fromBase64(QByteArray::fromStdString(fields.substr(lastSpace + 1)),
                               QByteArray::AbortOnBase64DecodingErrors);
    if (path.isEmpty()) return std::nullopt;
    parsed.source = path.toStdString();
    parsed.options = note.substr(options + kOptions.size());
    return parsed;
}

}  // namespace

Utf8Text OutputNoteFor(const Utf8Text& optionsFingerprint, const Utf8Text& source) {
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) return {};
    const QByteArray path = QByteArray::fromStdString(source).toBase64();
    return "source " + StateText(StateOf(info)) + " " + path.toStdString() + " options " +
           optionsFingerprint;
}

ExistingOutput CheckExistingOutput(const Utf8Text& source, const Utf8Text& output,
                                   const Utf8Text& optionsFingerprint, bool mayGoByTime) {
    ExistingOutput existing;
    struct stat sourceStat {
    }, outputStat{};
    if (::stat(source.c_str(), &sourceStat) != 0 || ::stat(output.c_str(), &outputStat) != 0 ||
        !S_ISREG(outputStat.st_mode))
        return existing;
    const int fd = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return existing;
    const ReadAt read = [fd](std::uint64_t offset, std::uint8_t* into, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    };
    const std::optional<NotedOutput> noted =
        ReadOutputNote(read, static_cast<std::uint64_t>(outputStat.st_size));
    ::close(fd);
    if (!noted) return existing;  // not a picture of ours: never taken as up to date
    const std::optional<ParsedNote> note = noted->note ? ParseNote(*noted->note) : std::nullopt;
    const bool newer = Newer(outputStat, sourceStat);
    if (note && note->source != source) {
        existing.otherSource = note->source;
        return existing;
    }
    if (note) {
        if (!newer || note->options != optionsFingerprint ||
            note->state != StateText(StateOf(sourceStat)))
            return existing;
    } else {
        if (!newer || !mayGoByTime) return existing;
        existing.byTimeOnly = true;
    }
    existing.upToDate = true;
    if (noted->width != 0) existing.width = noted->width;
    if (noted->height != 0) existing.height = noted->height;
    existing.bytes = outputStat.st_size;
    return existing;
}

}  // namespace zx::cli
