/*
 * Portable row kernels: turn rows of native 32-bit 0xAARRGGBB words into R, G, B, A or R, G, B
 * bytes, test a row for full opacity, and apply the PNG row filters. FilterRow picks the 3- or
 * 4-byte template of FilterRowOf. That either writes one fixed filter after its type byte, or
 * fills the four filtered candidates in `scratch` and keeps the one with the smallest score.
 * kPortable gathers these functions into the table that PortableRowKernels returns.
 */
#include "platform/png_row_kernels.h"

#include <bit>
#include <cstring>

namespace zx {
namespace {

void RowToRgba(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, bool opaque) {
    if (src == nullptr) {
        // `opaque` is not applied on this path, so even an opaque picture gets alpha 0 here.
        std::memset(dst, 0, std::size_t{width} * 4);
        return;
    }
    // With `opaque` the alpha byte is forced to 255, whatever the source words hold.
    const std::uint32_t alphaOr = opaque ? 0xFF000000u : 0u;
    if constexpr (std::endian::native == std::endian::little) {
        // Swapping the red and blue bytes of each word gives R, G, B, A in memory order.
        for (std::uint32_t i = 0; i < width; ++i) {
            std::uint32_t v;
            std::memcpy(&v, src + 4 * std::size_t{i}, 4);
            v |= alphaOr;
            // Example: v = 0xFF112233 (R 0x11, G 0x22, B 0x33) becomes 0xFF332211, stored as 11 22
            // 33 FF.
            const std::uint32_t out = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
            std::memcpy(dst + 4 * std::size_t{i}, &out, 4);
        }
    } else {
        for (std::uint32_t i = 0; i < width; ++i) {
            std::uint32_t v;
            std::memcpy(&v, src + 4 * std::size_t{i}, 4);
            v |= alphaOr;
            std::uint8_t* d = dst + 4 * std::size_t{i};
            // Byte by byte from the word's shifts, so the memory order matches the little-endian
            // path.
            d[0] = static_cast<std::uint8_t>(v >> 16);
            d[1] = static_cast<std::uint8_t>(v >> 8);
            d[2] = static_cast<std::uint8_t>(v);
            d[3] = static_cast<std::uint8_t>(v >> 24);
        }
    }
}

void RowToRgb(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    for (std::uint32_t i = 0; i < width; ++i) {
        std::uint32_t v;
        std::memcpy(&v, src + 4 * std::size_t{i}, 4);
        std::uint8_t* d = dst + 3 * std::size_t{i};
        d[0] = static_cast<std::uint8_t>(v >> 16);
        d[1] = static_cast<std::uint8_t>(v >> 8);
        d[2] = static_cast<std::uint8_t>(v);
    }
}

bool RowOpaque(const std::uint8_t* src, std::uint32_t width) {
    // Native-endian words, so the alpha byte sits at the top whatever the byte order.
    std::uint32_t all = 0xFFFFFFFFu;
    for (std::uint32_t i = 0; i < width; ++i) {
        std::uint32_t v;
        std::memcpy(&v, src + 4 * std::size_t{i}, 4);
        all &= v;
    }
    // The AND keeps a bit only if every word has it set; width 0 leaves all bits set and gives
    // true.
    return (all >> 24) == 0xFF;
}

// The filters read the unfiltered current and previous rows; written as plain loops without
// carried dependencies so the compiler can vectorise them. Bpp is a template argument so the
// left neighbour's offset is a constant.
template <unsigned Bpp>
void FilterSub(const std::uint8_t* cur, std::uint8_t* out, std::size_t n) {
    // The first pixel has no left neighbour, which counts as 0; `i < n` covers rows shorter than a
    // pixel.
    for (std::size_t i = 0; i < Bpp && i < n; ++i) out[i] = cur[i];
    for (std::size_t i = Bpp; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - cur[i - Bpp]);
}

void FilterUp(const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
}

template <unsigned Bpp>
void FilterAverage(const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out,
                   std::size_t n) {
    for (std::size_t i = 0; i < Bpp && i < n; ++i)
        out[i] = static_cast<std::uint8_t>(cur[i] - (prev[i] >> 1));
    // The sum is taken in int, so up to 510 fits before the halving. Example: cur 100, left 50, up
    // 31 gives 81 >> 1 = 40, out 60.
    for (std::size_t i = Bpp; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(cur[i] - ((cur[i - Bpp] + prev[i]) >> 1));
}

// Ties go to a, then b, then c. Example: a 10, b 20, c 12 gives pa 8, pb 2, pc 6, so b (20) is
// predicted.
inline std::uint8_t PaethPredict(int a, int b, int c) {
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int pc0 = a + b - 2 * c;
    const int pc = pc0 < 0 ? -pc0 : pc0;
    const int ab = pa <= pb ? a : b;
    const int pab = pa <= pb ? pa : pb;
    return static_cast<std::uint8_t>(pab <= pc ? ab : c);
}

template <unsigned Bpp>
void FilterPaeth(const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out,
                 std::size_t n) {
    for (std::size_t i = 0; i < Bpp && i < n; ++i)
        out[i] = static_cast<std::uint8_t>(cur[i] - PaethPredict(0, prev[i], 0));
    for (std::size_t i = Bpp; i < n; ++i)
        out[i] =
            static_cast<std::uint8_t>(cur[i] - PaethPredict(cur[i - Bpp], prev[i], prev[i - Bpp]));
}

std::uint64_t SumAbs(const std::uint8_t* p, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Read as signed, 255 scores 1 and 128 scores 128.
        const int v = static_cast<std::int8_t>(p[i]);
        sum += static_cast<std::uint64_t>(v < 0 ? -v : v);
    }
    return sum;
}

template <unsigned Bpp>
void FilterRowOf(PngFilter filter, const std::uint8_t* cur, const std::uint8_t* prev,
                 std::uint8_t* out, std::size_t n, std::uint8_t* scratch) {
    switch (filter) {
        case PngFilter::None:
            // The type byte is the PNG filter number, 0 to 4.
            out[0] = 0;
            std::memcpy(out + 1, cur, n);
            return;
        case PngFilter::Sub:
            out[0] = 1;
            FilterSub<Bpp>(cur, out + 1, n);
            return;
        case PngFilter::Up:
            out[0] = 2;
            FilterUp(cur, prev, out + 1, n);
            return;
        case PngFilter::Average:
            out[0] = 3;
            FilterAverage<Bpp>(cur, prev, out + 1, n);
            return;
        case PngFilter::Paeth:
            out[0] = 4;
            FilterPaeth<Bpp>(cur, prev, out + 1, n);
            return;
        case PngFilter::Adaptive:
            break;
    }
    // The smallest sum of absolute values, as signed bytes, wins; "None" counts unsigned.
    std::uint8_t* candidates[4] = {scratch, scratch + n, scratch + 2 * n, scratch + 3 * n};
    FilterSub<Bpp>(cur, candidates[0], n);
    FilterUp(cur, prev, candidates[1], n);
    FilterAverage<Bpp>(cur, prev, candidates[2], n);
    FilterPaeth<Bpp>(cur, prev, candidates[3], n);
    std::uint64_t best = 0;
    // "None" is scored on the raw bytes as unsigned. The strict `<` below keeps the earlier filter
    // on a tie.
    for (std::size_t i = 0; i < n; ++i) best += cur[i];
    int bestFilter = 0;
    for (int f = 0; f < 4; ++f) {
        const std::uint64_t sum = SumAbs(candidates[f], n);
        if (sum < best) {
            best = sum;
            bestFilter = f + 1;
        }
    }
    out[0] = static_cast<std::uint8_t>(bestFilter);
    std::memcpy(out + 1, bestFilter == 0 ? cur : candidates[bestFilter - 1], n);
}

void FilterRow(PngFilter filter, const std::uint8_t* cur, const std::uint8_t* prev,
               std::uint8_t* out, std::size_t n, unsigned bpp, std::uint8_t* scratch) {
    // Any bpp other than 3 takes the 4-byte path.
    if (bpp == 3) {
        FilterRowOf<3>(filter, cur, prev, out, n, scratch);
    } else {
        FilterRowOf<4>(filter, cur, prev, out, n, scratch);
    }
}

constexpr PngRowKernels kPortable{RowToRgba, RowToRgb, RowOpaque, FilterRow};

}  // namespace

const PngRowKernels& PortableRowKernels() {
    return kPortable;
}

}  // namespace zx
