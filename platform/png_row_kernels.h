#pragma once
// The work the PNG writer does on every row before compression: pixels to R, G, B, A bytes (or
// R, G, B for opaque pictures) and the row filter. A portable set and, on x86-64, an AVX2 set; both
// give the same bytes, so the file never depends on the processor.

#include <cstddef>
#include <cstdint>

#include "platform/png_writer.h"

namespace zx {

struct PngRowKernels {
    // One row of 0xAARRGGBB words to R, G, B, A bytes; a null `src` gives a transparent row.
    void (*toRgba)(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, bool opaque);
    // One row of 0xAARRGGBB words to R, G, B bytes (3 * width), the alpha byte dropped.
    void (*toRgb)(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width);
    // Whether every word of the row has alpha 255.
    bool (*rowOpaque)(const std::uint8_t* src, std::uint32_t width);
    // The filter byte and the filtered row to `out` (1 + n bytes), from the unfiltered current
    // and previous rows of `bpp` (3 or 4) bytes a pixel. `scratch` holds 4 * n bytes, used by
    // the adaptive choice only.
    void (*filterRow)(PngFilter filter, const std::uint8_t* cur, const std::uint8_t* prev,
                      std::uint8_t* out, std::size_t n, unsigned bpp, std::uint8_t* scratch);
};

const PngRowKernels& PortableRowKernels();
// Null where the AVX2 set is not built (not x86-64). Only to be called when the processor has
// AVX2.
const PngRowKernels* Avx2RowKernels();

}  // namespace zx
