#pragma once
// The window's chosen look of the mark, kept in the user's settings so it survives a restart.
// The text and the watermark picture are not kept here: they live in 编辑框1 and 编辑框2.

#include <QSettings>

#include "batch/job_fields.h"
#include "render/mark_options.h"

namespace zx {

// The settings file of the window: an INI file in the user's configuration folder (tests move
// it with QSettings::setPath).
QSettings::Format MarkSettingsFormat();
QString MarkSettingsOrganization();
QString MarkSettingsApplication();

// Values that are missing, of the wrong type or out of range take the window's defaults, so a
// damaged or hand-edited file never gives a look the renderers cannot draw.
MarkOptions LoadMarkSettings(QSettings& settings);
void SaveMarkSettings(QSettings& settings, const MarkOptions& mark);

// The same through the window's own settings file.
MarkOptions LoadMarkSettings();
void SaveMarkSettings(const MarkOptions& mark);

// How the window writes its outputs: the output fields of a job (format, quality, background,
// metadata, folder, names, conflicts) under their command-line names in the group [output].
// Only fields that differ from the defaults are written; a value the field refuses is read as
// its default. The mark fields of the result are the defaults'.
JobSettings LoadOutputSettings(QSettings& settings);
void SaveOutputSettings(QSettings& settings, const JobSettings& job);
JobSettings LoadOutputSettings();
void SaveOutputSettings(const JobSettings& job);

}  // namespace zx
