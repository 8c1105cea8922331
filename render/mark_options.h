#pragma once
// How a mark looks and where it goes, and how the marked picture is written: one set for both
// front ends, so the window and the command line never draw the same choice differently.
// Default-constructed values are the window's own: 宋体 100 px opaque black at (100, 100), or
// the watermark picture at 30 % of its size with its corner at (100, 100), PNG data.

#include <cstdint>
#include <optional>

#include "platform/bytes.h"
#include "render/placement.h"

namespace zx {

enum class MarkKind { Text, Picture };

// A length in pixels, or a share (percent) of a length the field's comment names.
struct Length {
    double value = 0;
    bool percent = false;
};

// A line drawn around each glyph, outside it.
struct Outline {
    std::uint32_t argb = 0xFF000000;
    double width = 2;  // pixels
};

// A copy of the text drawn behind it, moved right and down.
struct Shadow {
    std::uint32_t argb = 0x80000000;
    double offset = 3;  // pixels
};

struct TextLook {
    Utf8Text text;
    // Fields ("{model}"), "\n" line breaks and "{{" braces in `text` filled for each picture;
    // otherwise it is drawn exactly as typed.
    bool fields = false;
    Utf8Text face = "宋体";     // matched by name as the platform's font rules say
    Utf8Text fontFile;          // when set: this font file, and `face` is not looked up
    std::int32_t emSize = 100;  // pixels, unless sizePercent is set
    double sizePercent = 0;     // > 0: the text's height as a share of the picture's shorter side
    std::int32_t colour = 0;    // 0x00BBGGRR
    std::int32_t alpha = 255;
    std::int32_t style = 0;  // FontStyle* values added
    std::int32_t hint = 0;   // text rendering hint
    std::optional<Outline> outline;
    std::optional<Shadow> shadow;
};

struct PictureLook {
    ByteBuffer watermark;            // the watermark picture's file bytes
    std::int32_t scalePercent = 30;  // of its own size, never enlarged
    double widthPercent = 0;         // > 0: its width as a share of the picture's (may enlarge)
    std::int32_t opacityPercent = 100;
    std::int32_t rotateFlip = 0;   // the eight turn and mirror codes
    std::int32_t repetitions = 1;  // copies for the random placement
};

struct MarkPlacement {
    PlacementMode mode = PlacementGiven;  // text and picture alike; 0 uses x and y
    std::int32_t x = 100;
    std::int32_t y = 100;
    Length margin{5, false};     // anchors' distance from the edges; percent of the shorter side
    bool tile = false;           // the mark repeated over the whole picture
    double spacingPercent = 10;  // gap between tiles, percent of the picture's shorter side
    double angle = 0;            // degrees, counter-clockwise
};

struct MarkOptions {
    MarkKind kind = MarkKind::Text;
    TextLook text;
    PictureLook picture;
    MarkPlacement place;
};

enum class OutputFormat {
    PngData,  // PNG data under the source's name with ".jpg", as the window writes
    Png,
    Jpeg,
    Webp,
};

struct OutputOptions {
    OutputFormat format = OutputFormat::PngData;
    std::int32_t quality = 90;              // JPEG and WebP, 1 to 100
    std::uint32_t background = 0xFFFFFFFF;  // ARGB under transparent pixels for JPEG
    bool keepMetadata = false;              // EXIF, XMP and IPTC copied from the source
    bool stripGps = false;                  // location tags left out of what is kept
    // Each picture fitted within maxWidth x maxHeight (upright, aspect kept, never enlarged)
    // before the mark is drawn; 0 leaves that side free, both 0 keep the picture's size.
    std::int32_t maxWidth = 0;
    std::int32_t maxHeight = 0;
};

}  // namespace zx
