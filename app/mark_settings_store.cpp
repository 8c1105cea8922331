/*
 * Reads and writes the window's mark look and output choices in a QSettings file, under the groups
 * "mark" and "output". Every value is loaded through a small reader that takes it as text, checks
 * it against the range the command line's job fields give, and falls back to the default when it
 * is missing, malformed or out of range. The mark group carries a version key, and any other
 * version yields the default look. Each save first clears its group, so only the keys just written
 * remain. The overloads without a QSettings open the user-scope INI file, and the savers sync it.
 */
#include "app/mark_settings_store.h"

#include <QString>
#include <algorithm>
#include <cmath>

#include "batch/job_fields.h"

namespace zx {

namespace {

// Bumped when a key changes its meaning; a file of another version is read as empty.
constexpr int kVersion = 1;

// Bounds are inclusive: with low 0 and high 100, "12" gives 12, while "12.5", "", "abc" or "101"
// give the fallback.
std::int32_t ReadInt(const QSettings& s, const char* key, std::int32_t fallback, std::int32_t low,
                     std::int32_t high) {
    bool ok = false;
    // Read as text: a variant would round "-0.4" to 0, a value the command line refuses.
    const qlonglong value = s.value(QString::fromLatin1(key)).toString().toLongLong(&ok);
    if (!ok || value < low || value > high) return fallback;
    return static_cast<std::int32_t>(value);
}

// The finiteness test is needed because NaN compares false against both bounds and would otherwise
// pass the range check.
double ReadReal(const QSettings& s, const char* key, double fallback, double low, double high) {
    bool ok = false;
    const double value = s.value(QString::fromLatin1(key)).toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < low || value > high) return fallback;
    return value;
}

// Only these four exact spellings count, so "yes" or "TRUE" keeps the fallback, as a missing key
// does.
bool ReadBool(const QSettings& s, const char* key, bool fallback) {
    const QVariant value = s.value(QString::fromLatin1(key));
    if (!value.isValid()) return fallback;
    const QString text = value.toString();
    if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
    if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
    return fallback;
}

// Stored as hex digits, as Hex writes them: "ff000000" gives 0xFF000000, and "1ffffffff" is wider
// than 32 bits and gives the fallback.
std::uint32_t ReadArgb(const QSettings& s, const char* key, std::uint32_t fallback) {
    bool ok = false;
    const qulonglong value = s.value(QString::fromLatin1(key)).toString().toULongLong(&ok, 16);
    if (!ok || value > 0xFFFFFFFFULL) return fallback;
    return static_cast<std::uint32_t>(value);
}

// Any present value is taken, even an empty one, so callers that cannot use an empty text must
// check it.
Utf8Text ReadText(const QSettings& s, const char* key, const Utf8Text& fallback) {
    const QVariant value = s.value(QString::fromLatin1(key));
    if (!value.isValid()) return fallback;
    return value.toString().toStdString();
}

// A field's range as the command line takes it, so a stored look is one the command line
// would also accept.
ValueRange RangeOf(std::string_view field) {
    // Each name passed here must be a job field, because the lookup's result is used without a
    // check. ShareOf also needs the field to have a share range.
    return FindJobField(field)->range;
}
ValueRange ShareOf(std::string_view field) {
    return *FindJobField(field)->share;
}

std::int32_t ReadInt(const QSettings& s, const char* key, std::int32_t fallback, ValueRange r) {
    return ReadInt(s, key, fallback, static_cast<std::int32_t>(r.min),
                   static_cast<std::int32_t>(r.max));
}
double ReadReal(const QSettings& s, const char* key, double fallback, ValueRange r) {
    return ReadReal(s, key, fallback, r.min, r.max);
}
// A share that is 0 when unset, else within `r`.
double ReadShare(const QSettings& s, const char* key, double fallback, ValueRange r) {
    // Reads within 0 to the share's maximum, then lets 0 through as "unset" even though it is
    // below the minimum. For a range of 1 to 100: 0 stays 0, 0.5 gives the fallback, and 40 stays
    // 40.
    const double value = ReadReal(s, key, fallback, 0, r.max);
    return value == 0 || value >= r.min ? value : fallback;
}

// Eight lowercase hex digits, zero-padded, so 0x00FF0000 becomes "00ff0000", which ReadArgb reads
// back.
QString Hex(std::uint32_t value) {
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

}  // namespace

QSettings::Format MarkSettingsFormat() {
    return QSettings::IniFormat;
}
QString MarkSettingsOrganization() {
    return QStringLiteral("zandolex");
}
QString MarkSettingsApplication() {
    return QStringLiteral("zandolex");
}

MarkOptions LoadMarkSettings(QSettings& s) {
    MarkOptions mark;
    s.beginGroup(QStringLiteral("mark"));
    // A file never saved has no version and reads it as 0, so it yields the defaults. The group is
    // closed before returning to keep the settings object's group stack balanced.
    if (ReadInt(s, "version", 0, 0, 1000) != kVersion) {
        s.endGroup();
        return mark;
    }
    const MarkOptions d;
    TextLook& t = mark.text;
    t.face = ReadText(s, "text/face", d.text.face);
    // A stored empty face ("face=") falls back to the default face.
    if (t.face.empty()) t.face = d.text.face;
    t.emSize = ReadInt(s, "text/emSize", d.text.emSize, RangeOf("size"));
    t.sizePercent = ReadShare(s, "text/sizePercent", d.text.sizePercent, ShareOf("size"));
    t.colour = ReadInt(s, "text/colour", d.text.colour, 0, 0xFFFFFF);
    t.alpha = ReadInt(s, "text/alpha", d.text.alpha, RangeOf("alpha"));
    t.style = ReadInt(s, "text/style", d.text.style, 0, 15);
    t.fields = ReadBool(s, "text/fields", d.text.fields);
    // The outline exists only when its flag reads true. Its colour and width then fall back to
    // Outline{} separately, so a damaged width keeps a good colour.
    if (ReadBool(s, "text/outline", false)) {
        t.outline = Outline{ReadArgb(s, "text/outlineArgb", Outline{}.argb),
                            ReadReal(s, "text/outlineWidth", Outline{}.width, RangeOf("outline"))};
    }
    if (ReadBool(s, "text/shadow", false)) {
        t.shadow = Shadow{ReadArgb(s, "text/shadowArgb", Shadow{}.argb),
                          ReadReal(s, "text/shadowOffset", Shadow{}.offset, RangeOf("shadow"))};
    }
    PictureLook& p = mark.picture;
    p.scalePercent = ReadInt(s, "picture/scalePercent", d.picture.scalePercent, RangeOf("scale"));
    p.widthPercent = ReadShare(s, "picture/widthPercent", d.picture.widthPercent, RangeOf("width"));
    p.opacityPercent =
        ReadInt(s, "picture/opacityPercent", d.picture.opacityPercent, RangeOf("opacity"));
    p.rotateFlip = ReadInt(s, "picture/rotateFlip", d.picture.rotateFlip, RangeOf("rotate-flip"));
    MarkPlacement& place = mark.place;
    place.mode = ReadInt(s, "place/mode", d.place.mode, RangeOf("mode"));
    place.x = ReadInt(s, "place/x", d.place.x, RangeOf("x"));
    place.y = ReadInt(s, "place/y", d.place.y, RangeOf("y"));
    place.margin.value = ReadReal(s, "place/margin", d.place.margin.value, RangeOf("margin"));
    place.margin.percent = ReadBool(s, "place/marginPercent", d.place.margin.percent);
    // The margin was checked against the absolute range; a percentage must also stay within the
    // share's maximum. Otherwise the value and the percent flag both return to the default margin,
    // not just the value.
    if (place.margin.percent && place.margin.value > ShareOf("margin").max)
        place.margin = d.place.margin;
    place.tile = ReadBool(s, "place/tile", d.place.tile);
    place.spacingPercent =
        ReadReal(s, "place/spacingPercent", d.place.spacingPercent, RangeOf("spacing"));
    place.angle = ReadReal(s, "place/angle", d.place.angle, RangeOf("angle"));
    s.endGroup();
    return mark;
}

void SaveMarkSettings(QSettings& s, const MarkOptions& mark) {
    s.beginGroup(QStringLiteral("mark"));
    // An empty key removes every key in the current group.
    s.remove(QString());  // keys of an older look do not linger
    // Written on every save so that the next load accepts the group.
    s.setValue("version", kVersion);
    const TextLook& t = mark.text;
    s.setValue("text/face", QString::fromStdString(t.face));
    s.setValue("text/emSize", t.emSize);
    s.setValue("text/sizePercent", t.sizePercent);
    s.setValue("text/colour", t.colour);
    s.setValue("text/alpha", t.alpha);
    s.setValue("text/style", t.style);
    // The flags are always written, but the colour and size only when present. Because the group
    // was just cleared, an outline or shadow turned off leaves no stale keys.
    s.setValue("text/outline", t.outline.has_value());
    if (t.outline) {
        s.setValue("text/outlineArgb", Hex(t.outline->argb));
        s.setValue("text/outlineWidth", t.outline->width);
    }
    s.setValue("text/fields", t.fields);
    s.setValue("text/shadow", t.shadow.has_value());
    if (t.shadow) {
        s.setValue("text/shadowArgb", Hex(t.shadow->argb));
        s.setValue("text/shadowOffset", t.shadow->offset);
    }
    const PictureLook& p = mark.picture;
    s.setValue("picture/scalePercent", p.scalePercent);
    s.setValue("picture/widthPercent", p.widthPercent);
    s.setValue("picture/opacityPercent", p.opacityPercent);
    s.setValue("picture/rotateFlip", p.rotateFlip);
    const MarkPlacement& place = mark.place;
    s.setValue("place/mode", place.mode);
    s.setValue("place/x", place.x);
    s.setValue("place/y", place.y);
    s.setValue("place/margin", place.margin.value);
    s.setValue("place/marginPercent", place.margin.percent);
    s.setValue("place/tile", place.tile);
    s.setValue("place/spacingPercent", place.spacingPercent);
    s.setValue("place/angle", place.angle);
    s.endGroup();
}

// Keys are the fields' command-line names, and only output fields are looked at. Missing keys are
// skipped, so those fields keep the defaults of the fresh job.
JobSettings LoadOutputSettings(QSettings& s) {
    JobSettings job;
    s.beginGroup(QStringLiteral("output"));
    for (const JobField& field : JobFields()) {
        if (field.group != FieldGroup::Output) continue;
        const QVariant value = s.value(
            QString::fromUtf8(field.name.data(), static_cast<qsizetype>(field.name.size())));
        if (!value.isValid()) continue;
        // An unquoted value with a comma comes back as a list.
        const QString text = value.typeId() == QMetaType::QStringList
                                 ? value.toStringList().join(',')
                                 : value.toString();
        // Refused: the field keeps its default, as a damaged look does.
        std::string why;
        // The refusal reason in `why` is dropped.
        field.read(field, job, text.toStdString(), why);
    }
    s.endGroup();
    return job;
}

void SaveOutputSettings(QSettings& s, const JobSettings& job) {
    s.beginGroup(QStringLiteral("output"));
    s.remove(QString());  // a choice set back to its default does not linger
    for (const JobField& field : JobFields()) {
        // Fields at their default, and fields whose written form is empty, get no key. After the
        // clear, such a field loads as its default.
        if (field.group != FieldGroup::Output || !DiffersFromDefault(field, job)) continue;
        const std::string value = field.write(job);
        if (value.empty()) continue;
        s.setValue(QString::fromUtf8(field.name.data(), static_cast<qsizetype>(field.name.size())),
                   QString::fromStdString(value));
    }
    s.endGroup();
}

JobSettings LoadOutputSettings() {
    QSettings settings(MarkSettingsFormat(), QSettings::UserScope, MarkSettingsOrganization(),
                       MarkSettingsApplication());
    return LoadOutputSettings(settings);
}

void SaveOutputSettings(const JobSettings& job) {
    QSettings settings(MarkSettingsFormat(), QSettings::UserScope, MarkSettingsOrganization(),
                       MarkSettingsApplication());
    SaveOutputSettings(settings, job);
    // Flushes the changes to the file at once.
    settings.sync();
}

MarkOptions LoadMarkSettings() {
    QSettings settings(MarkSettingsFormat(), QSettings::UserScope, MarkSettingsOrganization(),
                       MarkSettingsApplication());
    return LoadMarkSettings(settings);
}

void SaveMarkSettings(const MarkOptions& mark) {
    QSettings settings(MarkSettingsFormat(), QSettings::UserScope, MarkSettingsOrganization(),
                       MarkSettingsApplication());
    SaveMarkSettings(settings, mark);
    settings.sync();
}

}  // namespace zx
