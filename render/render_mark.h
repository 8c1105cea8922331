#pragma once
// One picture marked as MarkOptions describe and written as OutputOptions ask: the single
// entry point for every look the command line and the window's settings can choose.

#include <cstdint>

#include "platform/bytes.h"
#include "platform/reason.h"
#include "render/mark_options.h"

namespace zx {

class PreparedWatermark;
struct FileFacts;

// The marked picture's output bytes. With default-constructed options these are exactly the
// bytes that RenderTextWatermark or RenderImageWatermark give with the window's values.
// No bytes, and a fault that says why, when the source does not decode, a drawing step runs
// out of memory or encoding fails. A watermark picture that does not decode, or a font that
// cannot be found, leaves the source unmarked. With `prepared` (made from the same watermark
// bytes), the watermark picture is taken from it wherever it serves `mark`'s turn and
// opacity, and mark.picture.watermark is not read.
struct Rendered {
    ByteBuffer bytes;
    Fault fault;
    std::uint32_t frames = 1;  // the source's frames or pages; only the first is marked
    Utf8Text drawnText;        // a text mark's text, its fields filled
};
// With mark.text.fields the text's fields are filled from the source's tags, the output's
// size and `file` (the picture's name, number and date; no values when null).
Rendered RenderMark(const ByteBuffer& source, const MarkOptions& mark, const OutputOptions& output,
                    const PreparedWatermark* prepared = nullptr, const FileFacts* file = nullptr);

// The size a W x H picture takes within a box of maxW x maxH (0: that side is free): the
// same aspect, rounded to whole pixels, never larger than W x H, at least 1 x 1.
void FitWithin(std::int32_t W, std::int32_t H, std::int32_t maxW, std::int32_t maxH,
               std::int32_t& w, std::int32_t& h);

// The em size in pixels that `text` asks for on a picture of W x H: its percentage of the
// shorter side when it has one, else its pixel size. At least 1.
std::int32_t EmSizeFor(const TextLook& text, std::int32_t W, std::int32_t H);

}  // namespace zx
