#pragma once
// The few tags of a photo that a watermark text can show: camera, lens, exposure, date and
// owner, read from EXIF (and XMP for the owner) as plain values.

#include <cstdint>
#include <optional>

#include "platform/bytes.h"
#include "platform/format_sniffing.h"

namespace zx {

// A rational as EXIF stores it; den may be 0 in a damaged file.
struct Rational {
    std::int64_t num = 0;
    std::int64_t den = 1;
};

struct PhotoTags {
    Utf8Text make, model, lens, artist, copyright;  // trimmed; "" when absent
    Utf8Text taken;  // DateTimeOriginal as EXIF writes it, "YYYY:MM:DD HH:MM:SS"; "" when absent
    std::optional<Rational> fNumber, exposure, focal;
    std::optional<std::uint32_t> iso;
};

// The tags of the picture file in `source`; all empty when it carries none or its metadata
// cannot be read. Safe on any thread.
PhotoTags ReadPhotoTags(ByteView source);

}  // namespace zx
