#pragma once
// A job written as the command line's options: what a preset keeps and what "copy as command"
// gives, so that a look chosen in the window can be run by the command line, byte for byte.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/job_fields.h"
#include "batch/presets.h"

namespace zx {

// Why `field` changes nothing in a run of `job`, in the words the command line refuses it
// with: "with --text" (the other kind of mark), "with --tile", "without --mode 10",
// "with --mode 5" (x and y at an anchor), "without --format jpeg or webp", "with --name"...
// Empty when the field takes effect. The window's "copy as command" and the command line's
// refusals both read this, so that a line built from a job is one the command line accepts.
std::string NoEffectReason(const JobField& field, const JobSettings& job);

// Whether `field` changes what a run of `job` does: NoEffectReason is empty.
bool FieldTakesEffect(const JobField& field, const JobSettings& job);

// The preset's values of `job` (ValuesOf) that take effect: what a command line gives.
PresetValues CommandFields(const JobSettings& job);

// `word` as a POSIX shell reads it back: unchanged when it holds only characters no shell
// treats specially, else in single quotes ('it'\''s').
std::string ShellQuoted(std::string_view word);

// The command line of CommandFields: "zandolex-cli --text '© 2026' --position bottom-right".
// Files are left for the user to add.
std::string CommandLineOf(const JobSettings& job, std::string_view program = "zandolex-cli");

// A job from the defaults with `values` read into it (ApplyValues); its mark is the kind
// whose text or picture `values` name, else `kind`. False with `why` ("KEY: reason") and
// `job` unchanged when a value cannot be read.
bool JobFromValues(const PresetValues& values, MarkKind kind, JobSettings& job, std::string& why);

}  // namespace zx
