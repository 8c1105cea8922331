#pragma once
// A strict PNG reader for tests, independent of the code under test: zlib inflates the image
// data and checks its Adler-32, every chunk's CRC is checked, and anything a lenient reader
// would forgive (bytes after IEND, data after the zlib stream, a short or long image data
// stream, an unknown filter type, IDAT chunks that are not consecutive) is an error.

#include <cstdint>
#include <string>
#include <vector>

namespace zx::test {

struct StrictPng {
    bool ok = false;
    std::string error;  // why the file was refused; empty when ok
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colourType = 0;  // as in IHDR
    bool hasIccp = false;
    std::vector<std::uint8_t> iccProfile;  // inflated, when hasIccp
    // Unfiltered pixels as R, G, B, A bytes, 4 * width per row (RGB pictures get A = 255).
    std::vector<std::uint8_t> rgba;

    // The pixel at (x, y) as 0xAARRGGBB.
    std::uint32_t Argb(std::uint32_t x, std::uint32_t y) const;
};

// Reads a whole PNG file. Only 8-bit RGB and RGBA, not interlaced, are decoded (all that
// our writer produces); other kinds are refused with an error that says so.
StrictPng DecodePngStrictly(const std::uint8_t* data, std::size_t size);

template <typename Bytes>
StrictPng DecodePngStrictly(const Bytes& bytes) {
    return DecodePngStrictly(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             static_cast<std::size_t>(bytes.size()));
}

// Reads the file at `path` and decodes it strictly; a file that cannot be read is an error.
StrictPng DecodePngFileStrictly(const std::string& path);

}  // namespace zx::test
