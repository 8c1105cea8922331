#include "batch/presets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <cstdlib>

#include "batch/job_fields.h"

namespace zx {
namespace {

// A preset is a few lines; anything much larger is not one, and is not read into memory.
constexpr qint64 kLargestPreset = 1 << 20;

QString Text(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

PresetValues ValuesOf(const JobSettings& job) {
    PresetValues values;
    const unsigned kind = job.mark.kind == MarkKind::Text ? kForText : kForPicture;
    for (const JobField& field : JobFields()) {
        if (!(field.marks & kind) || !DiffersFromDefault(field, job)) continue;
        // Said once: the mode by its name, a text's opacity by its exact alpha.
        if (field.name == "mode" && !FindJobField("position")->write(job).empty()) continue;
        if (field.name == "opacity" && job.mark.kind == MarkKind::Text) continue;
        // A preset refuses strip-gps without keep-metadata, and the window keeps its box ticked
        // while greyed out: leave it out so that what is saved reads back.
        if (field.name == "strip-gps" && !job.output.keepMetadata) continue;
        values.emplace_back(field.name, field.write(job));
    }
    return values;
}

bool ApplyValues(const PresetValues& values, JobSettings& job, std::string& why) {
    for (const auto& [key, value] : values) {
        if (FindJobField(key) == nullptr) {
            why = key + ": not an option a preset can hold";
            return false;
        }
    }
    for (const JobField& field : JobFields()) {
        for (const auto& [key, value] : values) {
            if (key != field.name) continue;
            std::string reason;
            if (!field.read(field, job, value, reason)) {
                why = key + ": " + reason;
                return false;
            }
        }
    }
    return true;
}

Utf8Text PresetFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only as an absolute path; a relative or empty one is ignored.
    Utf8Text base = config != nullptr && config[0] == '/' ? Utf8Text(config) : Utf8Text();
    if (base.empty()) {
        const char* home = std::getenv("HOME");
        base = Utf8Text(home != nullptr ? home : "") + "/.config";
    }
    return base + "/zandolex/presets";
}

Utf8Text PresetPath(const Utf8Text& nameOrPath, std::string& why) {
    const bool path = nameOrPath.find('/') != Utf8Text::npos ||
                      (nameOrPath.size() >= 4 && nameOrPath.ends_with(".ini"));
    if (path) return nameOrPath;
    if (nameOrPath.empty() || nameOrPath == "." || nameOrPath == "..") {
        why = "\"" + nameOrPath + "\" is not a preset name";
        return {};
    }
    return PresetFolder() + "/" + nameOrPath + ".ini";
}

bool ReadPreset(const Utf8Text& path, PresetValues& values, std::string& why) {
    values.clear();
    const QString file = Text(path);
    const QFileInfo info(file);
    if (!info.exists()) {
        why = path + ": no such preset";
        return false;
    }
    if (!info.isFile()) {
        why = path + ": not a file";
        return false;
    }
    if (info.size() > kLargestPreset) {
        why = path + ": too large for a preset";
        return false;
    }
    if (QFile probe(file); !probe.open(QIODevice::ReadOnly)) {
        why = path + ": cannot be read (" + probe.errorString().toStdString() + ")";
        return false;
    }
    // A text with an unquoted "," or ";" would come back from QSettings as a list (without
    // its spaces) or cut at a comment: refused rather than drawn other than it was written.
    if (QFile raw(file); raw.open(QIODevice::ReadOnly)) {
        while (!raw.atEnd()) {
            const QString line = QString::fromUtf8(raw.readLine()).trimmed();
            const qsizetype equals = line.indexOf('=');
            if (equals <= 0) continue;
            const JobField* field = FindJobField(line.left(equals).trimmed().toStdString());
            const QString value = line.mid(equals + 1).trimmed();
            if (field != nullptr &&
                (field->kind == FieldKind::Text || field->kind == FieldKind::Path) &&
                !value.startsWith('"') && (value.contains(',') || value.contains(';'))) {
                why = path + ": " + std::string(field->name) +
                      ": a value with \",\" or \";\" must be in double quotes";
                return false;
            }
        }
    }
    QSettings settings(file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        why = path + ": not an INI file";
        return false;
    }
    JobSettings scratch;
    if (settings.contains(QStringLiteral("image"))) scratch.mark.kind = MarkKind::Picture;
    if (settings.contains(QStringLiteral("text")) && settings.contains(QStringLiteral("image"))) {
        why = path + ": text, image: give one of them, not both";
        return false;
    }
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys) {
        if (FindJobField(key.toStdString()) == nullptr) {
            why = path + ": " + key.toStdString() + ": not an option a preset can hold";
            return false;
        }
    }
    for (const JobField& field : JobFields()) {
        const QString key = QString::fromUtf8(field.name.data(), field.name.size());
        if (!settings.contains(key)) continue;
        const QVariant raw = settings.value(key);
        // An unquoted value with commas ("bold,italic") comes back as a list.
        const std::string value =
            (raw.typeId() == QMetaType::QStringList ? raw.toStringList().join(',') : raw.toString())
                .toStdString();
        std::string reason;
        if (!field.read(field, scratch, value, reason)) {
            why = path + ": " + std::string(field.name) + ": " + reason;
            return false;
        }
        values.emplace_back(field.name, value);
    }
    if (scratch.output.stripGps && !scratch.output.keepMetadata) {
        why = path + ": strip-gps: has no effect without keep-metadata";
        return false;
    }
    return true;
}

bool WritePreset(const Utf8Text& path, const PresetValues& values, std::string& why) {
    const QString file = Text(path);
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder)) {
        why = path + ": its folder cannot be made";
        return false;
    }
    // QSettings writes through a temporary file renamed into place (atomic syncs are its
    // default), so a preset is never left half written; the old keys go first.
    QSettings settings(file, QSettings::IniFormat);
    settings.setAtomicSyncRequired(true);
    settings.clear();
    for (const auto& [key, value] : values) settings.setValue(Text(key), Text(value));
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        why = path + ": cannot be written";
        return false;
    }
    return true;
}

}  // namespace zx
