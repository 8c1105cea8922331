#pragma once
// Presets: a job's fields kept in an INI file under their long option names ("size=5%",
// "position=bottom-right" in QSettings' [General] section), the same files for the command
// line and the window.

#include <string>
#include <utility>
#include <vector>

#include "platform/bytes.h"

namespace zx {

// Field name and value, as the command line writes them, in the order of the job's fields.
using PresetValues = std::vector<std::pair<std::string, std::string>>;

struct JobSettings;

// The fields of `job` that apply to its mark and differ from their defaults, as a preset
// keeps them and the command line writes them: the anchors by --position's names, a text's
// opacity by its alpha.
PresetValues ValuesOf(const JobSettings& job);

// Reads `values` into `job` in the order of the job's fields. False with `why` ("KEY: reason")
// at the first key that is not a field or a value its field refuses; `job` may then be changed.
bool ApplyValues(const PresetValues& values, JobSettings& job, std::string& why);

// $XDG_CONFIG_HOME/zandolex/presets, or ~/.config/zandolex/presets when it is unset.
Utf8Text PresetFolder();

// The file a --preset argument names: a name with a slash or ending in ".ini" is a path, any
// other name the file NAME.ini in the preset folder. Empty with `why` for a name that can be
// neither ("", ".", "..").
Utf8Text PresetPath(const Utf8Text& nameOrPath, std::string& why);

// Reads and checks the file at `path`: every key a field of the job, every value one the field
// takes. False with `why` (the file, the key and the reason, in one line) otherwise.
bool ReadPreset(const Utf8Text& path, PresetValues& values, std::string& why);

// Writes `values` to `path` whole or not at all (a temporary file renamed over it), creating
// its folder. False with `why` when it cannot.
bool WritePreset(const Utf8Text& path, const PresetValues& values, std::string& why);

}  // namespace zx
