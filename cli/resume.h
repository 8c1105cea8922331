#pragma once
// --skip-existing: whether an output already holds what this run would write.

#include <cstdint>
#include <optional>

#include "cli/options.h"
#include "platform/bytes.h"

namespace zx::cli {

// A short text that changes whenever an option that shapes the output changes: the
// watermark (text, or the picture's bytes) and every drawing option. --jobs and the
// output folder do not count.
Utf8Text OptionsFingerprint(const Options& options, const ByteBuffer& watermark);

// The note an output made with --skip-existing carries: whose output it is (the source's path
// as given, its size and modification time) and the options' fingerprint. "" when the source
// cannot be looked at.
Utf8Text OutputNoteFor(const Utf8Text& optionsFingerprint, const Utf8Text& source);

struct ExistingOutput {
    bool upToDate = false;
    // Up to date with no note to prove it (made without --skip-existing): newer than the source.
    bool byTimeOnly = false;
    std::optional<Utf8Text> otherSource;  // the note says the output is this source's
    std::optional<std::uint32_t> width, height;
    std::optional<std::int64_t> bytes;
};

// What `output` holds for `source`. Up to date when it is a regular picture file modified after
// `source` whose note names `source` as it is now (same path, size and modification time) and
// `optionsFingerprint`. An output with no note (from a run without --skip-existing) that is
// newer than `source` counts too when `mayGoByTime`, as make would: the caller allows that only
// when no other source of the run is meant for the same name. An output whose note names
// another source is never up to date; `otherSource` says whose it is.
ExistingOutput CheckExistingOutput(const Utf8Text& source, const Utf8Text& output,
                                   const Utf8Text& optionsFingerprint, bool mayGoByTime);

}  // namespace zx::cli
