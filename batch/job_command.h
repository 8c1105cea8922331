#pragma once
// A job written as the command line's options: what a preset keeps and what "copy as command"
// gives, so that a look chosen in the window can be run by the command line, byte for byte.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/job_fields.h"

namespace zx {

// Field name and value, as the command line writes them, in the order of the job's fields.
using JobValues = std::vector<std::pair<std::string, std::string>>;

// Whether `field` changes what a run of `job` does: it is for the job's kind of mark and the
// job's other choices read it (x and y only at the given position, the margin only at an
// anchor, the quality only for JPEG or WebP...). The command line refuses an option given
// without effect, so a line built from a job must leave those out.
bool FieldTakesEffect(const JobField& field, const JobSettings& job);

// The fields of `job` that differ from the defaults and take effect, the text or the
// watermark picture first when set; each choice once (--position rather than --mode, the
// text's --opacity rather than --alpha).
JobValues ChangedFields(const JobSettings& job);

// `word` as a POSIX shell reads it back: unchanged when it holds only characters no shell
// treats specially, else in single quotes ('it'\''s').
std::string ShellQuoted(std::string_view word);

// The command line of ChangedFields: "zandolex-cli --text '© 2026' --position bottom-right".
// Files are left for the user to add.
std::string CommandLineOf(const JobSettings& job, std::string_view program = "zandolex-cli");

// A job from the defaults with `values` read into it; the mark's kind is the one whose text
// or picture `values` name (`kind` when neither). False with `why` ("KEY: reason") for a key
// that is no field or a value the field refuses.
bool JobFromValues(const JobValues& values, MarkKind kind, JobSettings& job, std::string& why);

}  // namespace zx
