// The row kernels with AVX2. Each function carries the target attribute instead of the whole
// file being built with -mavx2: that way no inline function of a shared header is compiled here
// with AVX2 and then picked by the linker for callers on processors without it.
#include "platform/png_row_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZX_HAVE_AVX2_KERNELS 1
#include <immintrin.h>
#endif

#include <cstring>

namespace zx {

#ifdef ZX_HAVE_AVX2_KERNELS
namespace {

#define ZX_AVX2 __attribute__((target("avx2")))

ZX_AVX2 inline __m256i Load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
ZX_AVX2 inline void Store(std::uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// 16 bytes to 16-bit lanes.
ZX_AVX2 inline __m256i Widen(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

ZX_AVX2 void RowToRgba(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                       bool opaque) {
    const std::size_t n = std::size_t{width} * 4;
    if (src == nullptr) {
        std::memset(dst, 0, n);
        return;
    }
    // Little-endian 0xAARRGGBB words are B, G, R, A in memory: swap bytes 0 and 2 of each.
    const __m256i swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2,
                                          1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const std::uint32_t alphaOr = opaque ? 0xFF000000u : 0u;
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(alphaOr));
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        Store(dst + i, _mm256_or_si256(_mm256_shuffle_epi8(Load(src + i), swap), alpha));
    for (; i < n; i += 4) {
        std::uint32_t v;
        std::memcpy(&v, src + i, 4);
        v |= alphaOr;
        const std::uint32_t out = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        std::memcpy(dst + i, &out, 4);
    }
}

ZX_AVX2 void RowToRgb(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    // In each 128-bit lane the R, G, B of four B, G, R, A pixels to its first 12 bytes, then
    // the two lanes' 12 bytes side by side: 8 pixels make 24 bytes.
    const __m256i pick = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                          1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    std::uint32_t i = 0;
    for (; i + 8 <= width; i += 8) {
        const __m256i rgb = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(Load(src + std::size_t{i} * 4), pick), join);
        std::uint8_t* d = dst + std::size_t{i} * 3;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(rgb));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_extracti128_si256(rgb, 1));
    }
    for (; i < width; ++i) {
        std::uint32_t v;
        std::memcpy(&v, src + std::size_t{i} * 4, 4);
        std::uint8_t* d = dst + std::size_t{i} * 3;
        d[0] = static_cast<std::uint8_t>(v >> 16);
        d[1] = static_cast<std::uint8_t>(v >> 8);
        d[2] = static_cast<std::uint8_t>(v);
    }
}

ZX_AVX2 bool RowOpaque(const std::uint8_t* src, std::uint32_t width) {
    const std::size_t n = std::size_t{width} * 4;
    __m256i all = _mm256_set1_epi8(-1);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) all = _mm256_and_si256(all, Load(src + i));
    // testc: every alpha bit set in `all`.
    if (!_mm256_testc_si256(all, _mm256_set1_epi32(static_cast<int>(0xFF000000u)))) return false;
    for (; i < n; i += 4)
        if (src[i + 3] != 0xFF) return false;
    return true;
}

// Each filter: the first pixel (no left neighbour) and the tail in scalar code with the same
// arithmetic as the portable kernels, the rest 32 bytes at a time.
template <unsigned Bpp>
ZX_AVX2 void FilterSub(const std::uint8_t* cur, std::uint8_t* out, std::size_t n) {
    std::size_t i = 0;
    for (; i < Bpp && i < n; ++i) out[i] = cur[i];
    for (; i + 32 <= n; i += 32)
        Store(out + i, _mm256_sub_epi8(Load(cur + i), Load(cur + i - Bpp)));
    for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - cur[i - Bpp]);
}

ZX_AVX2 void FilterUp(const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out,
                      std::size_t n) {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) Store(out + i, _mm256_sub_epi8(Load(cur + i), Load(prev + i)));
    for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
}

template <unsigned Bpp>
ZX_AVX2 void FilterAverage(const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out,
                           std::size_t n) {
    std::size_t i = 0;
    for (; i < Bpp && i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - (prev[i] >> 1));
    const __m256i one = _mm256_set1_epi8(1);
    for (; i + 32 <= n; i += 32) {
        const __m256i left = Load(cur + i - Bpp), up = Load(prev + i);
        // avg_epu8 rounds up; taking back the odd bit gives the filter's rounding down.
        const __m256i avg = _mm256_sub_epi8(_mm256_avg_epu8(left, up),
                                            _mm256_and_si256(_mm256_xor_si256(left, up), one));
        Store(out + i, _mm256_sub_epi8(Load(cur + i), avg));
    }
    for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - ((cur[i - Bpp] + prev[i]) >> 1));
}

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
ZX_AVX2 void FilterPaeth(const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out,
                         std::size_t n) {
    std::size_t i = 0;
    for (; i < Bpp && i < n; ++i)
        out[i] = static_cast<std::uint8_t>(cur[i] - PaethPredict(0, prev[i], 0));
    // 16 bytes at a time in 16-bit lanes, where a + b - 2c cannot overflow.
    for (; i + 16 <= n; i += 16) {
        const __m256i a = Widen(cur + i - Bpp), b = Widen(prev + i), c = Widen(prev + i - Bpp);
        const __m256i bc = _mm256_sub_epi16(b, c), ac = _mm256_sub_epi16(a, c);
        const __m256i pa = _mm256_abs_epi16(bc), pb = _mm256_abs_epi16(ac);
        const __m256i pc = _mm256_abs_epi16(_mm256_add_epi16(ac, bc));
        // Ties go to a, then b, as in the scalar code.
        const __m256i ab = _mm256_blendv_epi8(a, b, _mm256_cmpgt_epi16(pa, pb));
        const __m256i pab = _mm256_min_epi16(pa, pb);
        const __m256i predicted = _mm256_blendv_epi8(ab, c, _mm256_cmpgt_epi16(pab, pc));
        // Back to bytes: packus works within 128-bit lanes, so gather the two low halves.
        const __m256i packed =
            _mm256_permute4x64_epi64(_mm256_packus_epi16(predicted, predicted), 0x08);
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_sub_epi8(row, _mm256_castsi256_si128(packed)));
    }
    for (; i < n; ++i)
        out[i] =
            static_cast<std::uint8_t>(cur[i] - PaethPredict(cur[i - Bpp], prev[i], prev[i - Bpp]));
}

// Sums of the bytes as unsigned (signedAbs false) or of their absolute values as signed bytes;
// abs_epi8 of -128 is 0x80, which sad_epu8 counts as 128, as the scalar code does.
ZX_AVX2 std::uint64_t SumBytes(const std::uint8_t* p, std::size_t n, bool signedAbs) {
    __m256i acc = _mm256_setzero_si256();
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i v = Load(p + i);
        if (signedAbs) v = _mm256_abs_epi8(v);
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(v, zero));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    std::uint64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; i < n; ++i) {
        const int v = signedAbs ? static_cast<std::int8_t>(p[i]) : p[i];
        sum += static_cast<std::uint64_t>(v < 0 ? -v : v);
    }
    return sum;
}

template <unsigned Bpp>
ZX_AVX2 void FilterRowOf(PngFilter filter, const std::uint8_t* cur, const std::uint8_t* prev,
                         std::uint8_t* out, std::size_t n, std::uint8_t* scratch) {
    switch (filter) {
        case PngFilter::None:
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
    // The same choice as the portable kernel: smallest sum, earlier filter on ties.
    std::uint8_t* candidates[4] = {scratch, scratch + n, scratch + 2 * n, scratch + 3 * n};
    FilterSub<Bpp>(cur, candidates[0], n);
    FilterUp(cur, prev, candidates[1], n);
    FilterAverage<Bpp>(cur, prev, candidates[2], n);
    FilterPaeth<Bpp>(cur, prev, candidates[3], n);
    std::uint64_t best = SumBytes(cur, n, false);
    int bestFilter = 0;
    for (int f = 0; f < 4; ++f) {
        const std::uint64_t sum = SumBytes(candidates[f], n, true);
        if (sum < best) {
            best = sum;
            bestFilter = f + 1;
        }
    }
    out[0] = static_cast<std::uint8_t>(bestFilter);
    std::memcpy(out + 1, bestFilter == 0 ? cur : candidates[bestFilter - 1], n);
}

ZX_AVX2 void FilterRow(PngFilter filter, const std::uint8_t* cur, const std::uint8_t* prev,
                       std::uint8_t* out, std::size_t n, unsigned bpp, std::uint8_t* scratch) {
    if (bpp == 3) {
        FilterRowOf<3>(filter, cur, prev, out, n, scratch);
    } else {
        FilterRowOf<4>(filter, cur, prev, out, n, scratch);
    }
}

constexpr PngRowKernels kAvx2{RowToRgba, RowToRgb, RowOpaque, FilterRow};

}  // namespace

const PngRowKernels* Avx2RowKernels() {
    return &kAvx2;
}

#else

const PngRowKernels* Avx2RowKernels() {
    return nullptr;
}

#endif

}  // namespace zx
