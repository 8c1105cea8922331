/*
 * Quotes names for reports and fits lines to a terminal's width, decoding UTF-8 with utf8proc.
 * Both public functions walk the text through DecodeAt. They advance by the decoded length, or by
 * one byte where no valid sequence starts. QuotedForReport first checks whether any quoting is
 * needed, then alternates between single-quoted runs and $'...' runs. FitToColumns adds up cell
 * widths until the next character would reach the last column.
 */
#include "cli/terminal_text.h"

#include <utf8proc.h>

#include <cstdio>

namespace zx::cli {
namespace {

// The code point of the UTF-8 sequence at text[i] and its length; length 0 for a byte that
// does not start a valid sequence (stray continuation, overlong, surrogate, beyond U+10FFFF).
utf8proc_int32_t DecodeAt(const Utf8Text& text, std::size_t i, std::size_t& length) {
    // utf8proc_iterate returns a negative error for an invalid sequence, so -1 stays as the code
    // point whenever nothing was decoded.
    utf8proc_int32_t cp = -1;
    const utf8proc_ssize_t read =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                         static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    length = read > 0 && cp >= 0 ? static_cast<std::size_t>(read) : 0;
    return cp;
}

bool IsControl(utf8proc_int32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

Utf8Text QuotedForReport(const Utf8Text& name) {
    bool plain = true;
    // The first pass only decides; it stops at the first invalid byte or control character.
    for (std::size_t i = 0, length = 0; i < name.size() && plain; i += length) {
        const utf8proc_int32_t cp = DecodeAt(name, i, length);
        plain = length != 0 && !IsControl(cp);
    }
    if (plain) return name;

    Utf8Text quoted;
    // At most one run is open at a time: inPlain for a '...' run, inEscape for a $'...' run.
    bool inPlain = false, inEscape = false;
    for (std::size_t i = 0, length = 0; i < name.size(); i += length) {
        const utf8proc_int32_t cp = DecodeAt(name, i, length);
        const bool escaped = length == 0 || IsControl(cp);
        // An invalid byte is escaped alone and the walk moves on by one byte.
        if (length == 0) length = 1;
        if (escaped) {
            // For "a", newline, "b": 'a is open, so the newline closes it and opens $' to give
            // 'a'$'\n; then b closes that and opens ' to give 'a'$'\n''b, and the end adds the
            // last quote.
            if (inPlain) quoted += '\'';
            if (!inEscape) quoted += "$'";
            inPlain = false, inEscape = true;
            const auto byte = static_cast<unsigned char>(name[i]);
            if (length == 1 && byte == '\n') {
                quoted += "\\n";
            } else if (length == 1 && byte == '\t') {
                quoted += "\\t";
            } else if (length == 1 && byte == '\r') {
                quoted += "\\r";
            } else {
                // Every byte of the sequence becomes three octal digits: 0xFF gives \377, and
                // U+0085 (bytes C2 85) gives \302\205.
                for (std::size_t k = 0; k < length; ++k) {
                    char octal[8];
                    std::snprintf(octal, sizeof octal, "\\%03o",
                                  static_cast<unsigned char>(name[i + k]));
                    quoted += octal;
                }
            }
            continue;
        }
        if (inEscape) quoted += '\'';
        if (!inPlain) quoted += '\'';
        inPlain = true, inEscape = false;
        // A single quote cannot appear inside '...': the run is closed, the quote is escaped, and
        // the run is reopened.
        if (name[i] == '\'') {
            quoted += "'\\''";
        } else {
            quoted.append(name, i, length);
        }
    }
    // Closes whichever run is still open.
    if (inPlain || inEscape) quoted += '\'';
    return quoted;
}

Utf8Text FitToColumns(const Utf8Text& line, int columns) {
    int used = 0;
    for (std::size_t i = 0, length = 0; i < line.size(); i += length) {
        const utf8proc_int32_t cp = DecodeAt(line, i, length);
        // A stray byte shows as one replacement character.
        const int cells = length == 0 ? 1 : utf8proc_charwidth(cp);
        if (length == 0) length = 1;
        // The last column stays free: a character there makes some terminals wrap.
        if (used + cells >= columns) return line.substr(0, i);
        used += cells;
    }
    return line;
}

}  // namespace zx::cli
