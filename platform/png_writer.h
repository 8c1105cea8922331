#pragma once
// Our PNG writer: 8-bit RGB (colour type 2) when the picture has no alpha, 8-bit RGBA (colour
// type 6) otherwise, an optional iCCP chunk, the image data compressed in stripes by our own
// fast coder (photos) or libdeflate (flat graphics). Knows nothing of Qt: it reads rows of
// 32-bit pixels.

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"
#include "platform/encoder_pixels.h"

namespace zx {

// Row filters as PNG numbers them, plus the per-row choice by the smallest sum of absolute
// differences.
enum class PngFilter { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4, Adaptive = 5 };

struct PngOptions {
    PngFilter filter = PngFilter::Up;
    int level = 3;  // libdeflate's compression level, 1 to 12
    // Effort spent where it buys bytes: a stripe whose sample `level` shrinks to less than
    // `flatRatio` of its size (flat graphics, not photos) is compressed at `flatLevel`
    // instead. 0 keeps `level` everywhere.
    int flatLevel = 0;
    double flatRatio = 0.25;
    // The other stripes go to our own coder (runs and a fitted Huffman code, no search for
    // earlier strings) when its estimate for the sample is at most `fastRatio` times what
    // libdeflate at `level` makes of it; 0 leaves every stripe to libdeflate.
    double fastRatio = 0;
    // Worker threads for one picture; 0 means the processors this process may run on.
    int threads = 0;
    // Rows are compressed in stripes of about this many filtered bytes.
    std::size_t stripeBytes = std::size_t{2} << 20;
};

// The options the imaging layer uses, chosen by measurement on large photographs.
PngOptions DefaultPngOptions();

// Sets how many threads one encode may use from now on (0: one per available processor).
// Benchmarks set 1 to measure a single thread.
void SetPngEncoderThreads(int threads);

// Which row kernels the writer runs: AVX2 where the processor has it, unless ZX_PNG_PORTABLE=1
// was set when the process started. Both write the same bytes.
enum class PngEncoderPath { Portable, Avx2 };
PngEncoderPath CurrentPngEncoderPath();
// Forces a path from now on; false, and nothing changes, when this processor cannot run it.
bool SetPngEncoderPath(PngEncoderPath path);

// How many stripes each coder took since the last call, for the benchmarks.
struct PngStripeCounts {
    std::uint64_t fast = 0;     // our own coder
    std::uint64_t deflate = 0;  // libdeflate at `level`
    std::uint64_t flat = 0;     // libdeflate at `flatLevel`
};
PngStripeCounts TakePngStripeCounts();

// Replaces `out` with a complete PNG file of the picture, the same rows every encoder reads: RGB
// when the picture is opaque or every pixel has alpha 255, RGBA otherwise (also for null
// `pixels`). Its colour profile is written as iCCP only when it describes RGB data, the only
// kind that fits an RGB or RGBA file. False (and `out` empty) when the picture has no pixels, is
// larger than PNG allows, or memory runs out.
bool WritePng(const EncoderPixels& picture, ByteBuffer& out,
              const PngOptions& options = DefaultPngOptions());

}  // namespace zx
