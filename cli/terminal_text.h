#pragma once
// Names and lines as a terminal and a shell show them: paths are bytes, a terminal shows text.

#include "platform/bytes.h"

namespace zx::cli {

// A name as a report shows it: unchanged when it is valid UTF-8 without control characters;
// otherwise in the shell's quoting, which pastes back as the same bytes: 'a'$'\n''b' for
// "a", a newline, "b", and $'\377' for a byte that is not UTF-8.
Utf8Text QuotedForReport(const Utf8Text& name);

// The longest start of `line` that takes fewer than `columns` cells of a terminal (East Asian
// wide characters take two, combining marks none), cut on a character; `line` itself when it
// fits.
Utf8Text FitToColumns(const Utf8Text& line, int columns);

}  // namespace zx::cli
