#pragma once
// What every encoder reads (PNG, JPEG, WebP): rows of 32-bit pixels and their colour profile.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/bytes.h"
#include "platform/format_sniffing.h"

namespace zx {

// Rows of 32-bit words 0xAARRGGBB in native byte order with straight alpha. With `opaque` the
// alpha byte is ignored. A null `pixels` stands for an all-transparent picture.
struct EncoderPixels {
    const std::uint8_t* pixels = nullptr;
    std::ptrdiff_t strideBytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool opaque = false;
    ByteView iccProfile;  // written with the picture when not empty
};

// A colour profile fits a file of RGB pixels only when it describes RGB data.
inline bool IsRgbProfile(ByteView icc) {
    return icc.size() >= 132 && std::memcmp(icc.data() + 16, "RGB ", 4) == 0;
}

// The pixel at (x, y) as 0xAARRGGBB, alpha 255 when the picture is opaque.
inline std::uint32_t PixelAt(const EncoderPixels& p, std::uint32_t x, std::uint32_t y) {
    if (p.pixels == nullptr) return 0;
    std::uint32_t v;
    const std::uint8_t* at = p.pixels + static_cast<std::ptrdiff_t>(y) * p.strideBytes + x * 4;
    std::memcpy(&v, at, 4);
    return p.opaque ? (v | 0xFF000000u) : v;
}

// The pixel laid over an opaque background `backgroundArgb` (its alpha is ignored): what a
// format without alpha shows.
inline std::uint32_t FlattenedOnto(std::uint32_t argb, std::uint32_t backgroundArgb) {
    const std::uint32_t a = argb >> 24;
    if (a == 255) return argb;
    std::uint32_t out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        const std::uint32_t s = (argb >> shift) & 0xFF, b = (backgroundArgb >> shift) & 0xFF;
        out |= ((s * a + b * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

}  // namespace zx
