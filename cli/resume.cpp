#include "cli/resume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <cstdio>

#include "cli/shard.h"
#include "platform/png_text.h"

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
    char text[24];
    std::snprintf(text, sizeof text, "1 %016llx", static_cast<unsigned long long>(Fnv1a64(all)));
    return text;
}

ExistingOutput CheckExistingOutput(const Utf8Text& source, const Utf8Text& output,
                                   const Utf8Text& fingerprint) {
    ExistingOutput existing;
    struct stat sourceStat {
    }, outputStat{};
    if (::stat(source.c_str(), &sourceStat) != 0 || ::stat(output.c_str(), &outputStat) != 0 ||
        !S_ISREG(outputStat.st_mode) || !Newer(outputStat, sourceStat))
        return existing;
    const int fd = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return existing;
    std::uint8_t head[kPngHeadBytes];
    std::size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const std::optional<PngHead> png = ReadPngHead(head, got, kFingerprintKeyword);
    if (!png || png->text != fingerprint) return existing;
    existing.upToDate = true;
    existing.width = png->width;
    existing.height = png->height;
    existing.bytes = outputStat.st_size;
    return existing;
}

}  // namespace zx::cli
