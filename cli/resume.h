#pragma once
// --skip-existing: whether an output already holds what this run would write.

#include <cstdint>
#include <optional>

#include "cli/options.h"
#include "platform/bytes.h"

namespace zx::cli {

// The tEXt keyword under which an output made with --skip-existing keeps its fingerprint.
inline constexpr char kFingerprintKeyword[] = "zandolex-cli options";

// A short text that changes whenever an option that shapes the output changes: the
// watermark (text, or the picture's bytes) and every drawing option. --jobs and the
// output folder do not count.
Utf8Text OptionsFingerprint(const Options& options, const ByteBuffer& watermark);

struct ExistingOutput {
    bool upToDate = false;
    std::optional<std::uint32_t> width, height;
    std::optional<std::int64_t> bytes;
};

// Up to date when `output` is a regular file modified after `source` was, and starts as a
// PNG file whose fingerprint is `fingerprint`. Only the output's first bytes are read.
ExistingOutput CheckExistingOutput(const Utf8Text& source, const Utf8Text& output,
                                   const Utf8Text& fingerprint);

}  // namespace zx::cli
