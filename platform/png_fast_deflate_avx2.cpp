// The literal writer of our deflate coder with AVX2: 32 bytes become their codes with 16-entry
// table lookups, the codes are joined four at a time into 64-bit words with variable shifts,
// and the words go out with plain stores. The bits are exactly those of the portable writer.
// As with the row kernels, each function carries the target attribute instead of the file being
// built with -mavx2.
#include "platform/png_fast_deflate_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZX_HAVE_AVX2_LITERALS 1
#include <immintrin.h>
#endif

#include <cstring>

namespace zx {

#ifdef ZX_HAVE_AVX2_LITERALS
namespace {

#define ZX_AVX2 __attribute__((target("avx2")))

ZX_AVX2 inline __m256i Table(const std::uint8_t (&t)[16]) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

ZX_AVX2 inline __m256i Load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The bit writer's state, kept in registers through the loop.
struct Bits {
    std::uint8_t* out;
    std::size_t pos;
    std::uint64_t buffer;
    std::uint64_t count;  // below 8 between calls

    // Four codes of at most 14 bits after the at most 7 waiting: 63 bits, one 64-bit word.
    void Put(std::uint64_t word, std::uint64_t length) {
        buffer |= word << count;
        std::memcpy(out + pos, &buffer, 8);
        const std::uint64_t total = count + length;
        pos += total >> 3;
        buffer >>= total & ~std::uint64_t{7};
        count = total & 7;
    }
};

struct Tables {
    __m256i groupFirstLow, groupFirstHigh, groupLength;
    __m256i lowCodeLow, lowCodeHigh, lowLength;
    __m256i highCodeLow, highCodeHigh, highLength;
    __m256i powerLow, powerHigh;  // 1 << length, for lengths 0 to 15
    __m256i reverseNibble;
};

// Sixteen codes (16-bit lanes: canonical code, length) reversed for the bit stream and joined
// into four 64-bit words of at most 60 bits, stored with their lengths.
ZX_AVX2 inline void JoinSixteen(__m256i code, __m256i length, const Tables& t, std::uint64_t* words,
                                std::uint64_t* lengths) {
    const __m256i nibbles = _mm256_set1_epi8(0x0F);
    // Each byte reversed, then the two bytes swapped: the code's 16 bits reversed; the top
    // `length` bits of that are the code sent from its first bit, which a multiply by
    // 1 << length brings down (the high half of the product).
    const __m256i low = _mm256_shuffle_epi8(t.reverseNibble, _mm256_and_si256(code, nibbles));
    const __m256i high =
        _mm256_shuffle_epi8(t.reverseNibble, _mm256_and_si256(_mm256_srli_epi16(code, 4), nibbles));
    const __m256i bytesReversed = _mm256_or_si256(_mm256_slli_epi16(low, 4), high);
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                          0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    const __m256i reversed = _mm256_shuffle_epi8(bytesReversed, swap);
    // The lengths' high bytes are zero and look up entry 0 too: masked off, or shifted out.
    const __m256i power = _mm256_or_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(t.powerLow, length), _mm256_set1_epi16(0xFF)),
        _mm256_slli_epi16(_mm256_shuffle_epi8(t.powerHigh, length), 8));
    const __m256i sent = _mm256_mulhi_epu16(reversed, power);
    // Pairs into 32 bits, then pairs of those into 64.
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i length32 =
        _mm256_add_epi32(_mm256_and_si256(length, low16), _mm256_srli_epi32(length, 16));
    const __m256i pair = _mm256_or_si256(
        _mm256_and_si256(sent, low16),
        _mm256_sllv_epi32(_mm256_srli_epi32(sent, 16), _mm256_and_si256(length, low16)));
    const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFF);
    const __m256i length64 =
        _mm256_add_epi64(_mm256_and_si256(length32, low32), _mm256_srli_epi64(length32, 32));
    const __m256i four = _mm256_or_si256(
        _mm256_and_si256(pair, low32),
        _mm256_sllv_epi64(_mm256_srli_epi64(pair, 32), _mm256_and_si256(length32, low32)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words), four);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lengths), length64);
}

struct Nibbles {
    __m256i low, high, isLow, isHigh;  // isLow: bytes 0-15; isHigh: bytes 240-255
};

// Each byte's entry: from the group's table by the high nibble, or from the table of bytes 0-15
// or 240-255 by the low one.
ZX_AVX2 inline __m256i Pick(const Nibbles& x, __m256i group, __m256i lowTable, __m256i highTable) {
    const __m256i fromGroup = _mm256_shuffle_epi8(group, x.high);
    const __m256i fromLow = _mm256_shuffle_epi8(lowTable, x.low);
    const __m256i fromHigh = _mm256_shuffle_epi8(highTable, x.low);
    return _mm256_blendv_epi8(_mm256_blendv_epi8(fromGroup, fromLow, x.isLow), fromHigh, x.isHigh);
}

// The constant tables: 1 << length for lengths 0 to 15, and each nibble's bits reversed.
constexpr std::uint8_t kPowerLow[16] = {1, 2, 4, 8, 16, 32, 64, 128, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kPowerHigh[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, 128};
constexpr std::uint8_t kReverseNibble[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

ZX_AVX2 std::size_t WriteLiteralChunks(const std::uint8_t* d, std::size_t n, std::size_t i,
                                       BitState& state, const LiteralCodeTables& code,
                                       bool& runFollows) {
    runFollows = false;
    if (i + 41 > n) return i;
    Tables t;
    t.groupFirstLow = Table(code.groupFirstLow);
    t.groupFirstHigh = Table(code.groupFirstHigh);
    t.groupLength = Table(code.groupLength);
    t.lowCodeLow = Table(code.lowCodeLow);
    t.lowCodeHigh = Table(code.lowCodeHigh);
    t.lowLength = Table(code.lowLength);
    t.highCodeLow = Table(code.highCodeLow);
    t.highCodeHigh = Table(code.highCodeHigh);
    t.highLength = Table(code.highLength);
    t.powerLow = Table(kPowerLow);
    t.powerHigh = Table(kPowerHigh);
    t.reverseNibble = Table(kReverseNibble);
    const __m256i nibbles = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i fifteen = _mm256_set1_epi8(15);
    Bits bits{state.out, state.pos, state.buffer, static_cast<std::uint64_t>(state.count)};

    alignas(32) std::uint64_t words[8], lengths[8];
    for (; i + 41 <= n; i += 32) {
        // Bit t says d[i + t + 1] == d[i + t], for t = 0 to 39; a run starts after the literal
        // at i + j when bits j to j + 7 are all set, as the byte-by-byte rule says.
        const std::uint32_t equalLow = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(Load(d + i + 1), Load(d + i))));
        const std::uint32_t equalHigh = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(Load(d + i + 9), Load(d + i + 8))));
        std::uint64_t runs = std::uint64_t{equalLow} | std::uint64_t{equalHigh} << 8;
        runs &= runs >> 1;
        runs &= runs >> 2;
        runs &= runs >> 4;
        runs &= 0xFFFFFFFFu;
        if (runs != 0) {
            // The literals up to the one the run repeats, then the caller writes the run.
            const std::size_t literals = static_cast<std::size_t>(__builtin_ctzll(runs)) + 1;
            for (std::size_t k = 0; k < literals; ++k) {
                const std::uint32_t c = code.literals[d[i + k]];
                bits.Put(c & 0xFFFF, c >> 16);
            }
            i += literals;
            runFollows = true;
            break;
        }

        // Lanes in the order 0-7, 16-23 | 8-15, 24-31, so that widening the low and high halves
        // of each 128-bit lane gives bytes 0-15 and 16-31 in order.
        const __m256i v = _mm256_permute4x64_epi64(Load(d + i), 0xD8);
        const __m256i lowNibble = _mm256_and_si256(v, nibbles);
        const __m256i highNibble = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibbles);
        const __m256i isLow = _mm256_cmpeq_epi8(highNibble, zero);
        const __m256i isHigh = _mm256_cmpeq_epi8(highNibble, fifteen);
        const Nibbles x{lowNibble, highNibble, isLow, isHigh};
        const __m256i codeLow = Pick(x, t.groupFirstLow, t.lowCodeLow, t.highCodeLow);
        const __m256i codeHigh = Pick(x, t.groupFirstHigh, t.lowCodeHigh, t.highCodeHigh);
        const __m256i length = Pick(x, t.groupLength, t.lowLength, t.highLength);
        // Within a group the code is the group's first plus the low nibble.
        const __m256i offset = _mm256_andnot_si256(_mm256_or_si256(isLow, isHigh), lowNibble);

        JoinSixteen(_mm256_add_epi16(_mm256_unpacklo_epi8(codeLow, codeHigh),
                                     _mm256_unpacklo_epi8(offset, zero)),
                    _mm256_unpacklo_epi8(length, zero), t, words, lengths);
        JoinSixteen(_mm256_add_epi16(_mm256_unpackhi_epi8(codeLow, codeHigh),
                                     _mm256_unpackhi_epi8(offset, zero)),
                    _mm256_unpackhi_epi8(length, zero), t, words + 4, lengths + 4);
        for (int k = 0; k < 8; ++k) bits.Put(words[k], lengths[k]);
    }
    state.pos = bits.pos;
    state.buffer = bits.buffer;
    state.count = static_cast<int>(bits.count);
    return i;
}

}  // namespace

LiteralChunkWriter Avx2LiteralChunkWriter() {
    return WriteLiteralChunks;
}

#else

LiteralChunkWriter Avx2LiteralChunkWriter() {
    return nullptr;
}

#endif

}  // namespace zx
