#pragma once
// EXIF, XMP and IPTC carried from a source file to its output, through Exiv2.

#include <cstdint>

#include "platform/bytes.h"
#include "platform/format_sniffing.h"
#include "platform/gdiplus_status.h"

namespace zx {

enum class MetadataTarget { Png, Jpeg, Webp };

// What of the source's metadata an output keeps.
struct MetadataChoice {
    bool stripGps = false;  // location tags (EXIF GPS and XMP's GPS properties) left out
    // The output's size in pixels; the size tags the source carries are made to say it (the
    // picture may have been turned upright or made smaller). 0: left as they are.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Copies the EXIF, XMP and IPTC of the file in `source` into the encoded `output`, as far as
// the target format holds them: PNG takes EXIF (eXIf) and XMP (iTXt XML:com.adobe.xmp); JPEG
// takes all three (APP1, APP13); WebP takes EXIF and XMP chunks. The EXIF orientation becomes
// 1, since the pixels are already upright, the size tags present (EXIF and XMP) take the
// choice's width and height, and the EXIF thumbnail is left out: it would show
// the picture without its mark. A source whose metadata cannot be read, or that carries none,
// leaves `output` unchanged and gives Ok. OutOfMemory, or GenericError when `output` could not
// take the metadata (then it is unchanged).
GpStatus CopyMetadata(ByteView source, const MetadataChoice& choice, MetadataTarget target,
                      ByteBuffer& output);

}  // namespace zx
