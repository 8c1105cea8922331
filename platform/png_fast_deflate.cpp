#include "platform/png_fast_deflate.h"

#include "platform/png_fast_deflate_kernels.h"
#include "platform/png_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

namespace zx {
namespace {

constexpr int kLitLenSymbols = 286;  // 0-255 literals, 256 end of block, 257-285 lengths
constexpr int kEndOfBlock = 256;
// Only distance 1 is used; a second, unused code of one bit keeps the distance code complete,
// which every decoder accepts (a lone one-bit code is allowed, but some readers refuse it).
constexpr int kDistanceSymbols = 2;
constexpr int kCodeLengthSymbols = 19;
constexpr int kMaxCodeBits = 15;
constexpr int kMaxCodeLengthBits = 7;
// The literal code is fitted to 76 symbols: bytes 0-15, the fourteen groups of sixteen bytes
// 16-239, bytes 240-255, end of block and the lengths. A group's code is a prefix of at most
// 10 bits followed by the byte's low four bits, so no literal code passes 14 bits. Filtered
// photos seldom use the middle bytes, so sharing one length among sixteen of them costs little,
// and it lets the AVX2 writer find every code with 16-entry lookups; four codes of at most 14
// bits then fit in one 64-bit word with the 7 bits that may be waiting.
constexpr int kGroupedSymbols = 16 + 14 + 16 + (kLitLenSymbols - 256);
constexpr int kMaxGroupedBits = 10;
constexpr int kMaxLiteralBits = kMaxGroupedBits + 4;
static_assert(4 * kMaxLiteralBits + 7 <= 64, "the AVX2 writer puts four codes in one word");
// Repeats after a literal that make a run. Shorter runs (mostly zeros between Paeth's small
// residuals in photos) save next to nothing over the literals, whose code is then short, and
// each costs the coder a match: on the lomiri photos 8 took 0.40 CPU-s for 55.6 MB where 4
// took 0.48 for 56.5 MB.
constexpr std::size_t kMinRun = 8;
static_assert(kMinRun == 4 || kMinRun == 8, "the run mask checks 4 or 8 repeats");
constexpr std::size_t kMaxMatch = 258;
// One code per block: small enough to follow a picture that changes down the stripe, large
// enough that the code's own description (about 150 bytes) does not count.
constexpr std::size_t kBlockBytes = std::size_t{256} << 10;
// The code is fitted to pieces of kSamplePiece bytes every kSampleStride (one sixteenth), or
// to the whole block when it is small. One sixteenth took half the time of one eighth and gave
// 0.4 % fewer bytes on the lomiri photos (0.1 % more on the ukui wallpapers' photo stripes).
constexpr std::size_t kSamplePiece = 1024;
constexpr std::size_t kSampleStride = 16384;
constexpr std::size_t kWholeSampleBelow = std::size_t{32} << 10;
constexpr std::size_t kStoredMax = 65535;

constexpr std::uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

struct LengthCode {
    std::uint16_t symbol = 0;
    std::uint8_t extraBits = 0;
    std::uint16_t extra = 0;
};

// Every match length 3 to 258 with its symbol and extra bits.
constexpr std::array<LengthCode, kMaxMatch + 1> MakeLengthCodes() {
    constexpr std::uint16_t base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                        15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                        67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr std::uint8_t extraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::array<LengthCode, kMaxMatch + 1> codes{};
    for (int k = 0; k < 29; ++k) {
        const int end = k == 28 ? 259 : base[k] + (1 << extraBits[k]);
        for (int length = base[k]; length < end && length <= 258; ++length)
            codes[length] = {static_cast<std::uint16_t>(257 + k), extraBits[k],
                             static_cast<std::uint16_t>(length - base[k])};
    }
    return codes;
}
constexpr std::array<LengthCode, kMaxMatch + 1> kLengthCodes = MakeLengthCodes();

inline std::size_t FirstDifferentByteOf(std::uint64_t x) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(x)) >> 3;
    else
        return static_cast<std::size_t>(std::countl_zero(x)) >> 3;
}

inline std::uint64_t LoadLittle64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// One bit per byte of `x`, set where the byte is zero (bit k for byte k, lowest first).
inline unsigned ZeroBytes(std::uint64_t x) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
    const std::uint64_t nonZero = ((x & kLow7) + kLow7) | x;
    // Gathers the eight high bits into the top byte.
    return static_cast<unsigned>(((~nonZero & kHigh) >> 7) * 0x0102040810204080ull >> 56);
}

// The run that starts after the literal at d[i - 1]: how many of the bytes from d[i] on repeat
// it, at least kMinRun (checked by the caller).
inline std::size_t RunLength(const std::uint8_t* d, std::size_t n, std::size_t i) {
    const std::uint8_t b = d[i - 1];
    std::size_t run = kMinRun;
    const std::uint64_t pattern = b * std::uint64_t{0x0101010101010101};
    while (n - i - run >= 8) {
        std::uint64_t word;
        std::memcpy(&word, d + i + run, 8);
        word ^= pattern;
        if (word != 0) return run + FirstDifferentByteOf(word);
        run += 8;
    }
    while (i + run < n && d[i + run] == b) ++run;
    return run;
}

// The run from d[i] on, which repeats the literal before it, as matches; returns where it ends.
template <class Sink>
std::size_t PutRun(const std::uint8_t* d, std::size_t n, std::size_t i, Sink& sink) {
    std::size_t run = RunLength(d, n, i);
    i += run;
    // Matches of at most 258; a remainder of 1 or 2 would be too short, so the match before it
    // leaves 3.
    while (run > kMaxMatch) {
        const std::size_t m = run - kMaxMatch >= 3 ? kMaxMatch : run - 3;
        sink.Match(m);
        run -= m;
    }
    sink.Match(run);
    return i;
}

// Splits the data into literals and runs: a byte repeated at least kMinRun more times becomes
// the literal and then matches at distance 1 covering the repeats. Every coder and counter below
// sees the same tokens, so the code fitted to them fits what is written.
template <class Sink>
void Tokenize(const std::uint8_t* d, std::size_t n, Sink& sink) {
    std::size_t i = 0;
    while (i < n) {
        if constexpr (requires(bool run) { sink.Chunks(d, n, i, run); }) {
            // Literals 32 at a time where the sink can, up to the next run or near the end,
            // by the same rule as below.
            bool runFollows = false;
            i = sink.Chunks(d, n, i, runFollows);
            if (runFollows) {
                i = PutRun(d, n, i, sink);
                continue;
            }
            if (i >= n) break;
        }
        std::size_t literals;  // how many literals before the next run, or to the end
        if (i + 17 <= n) {
            // Eight positions at once: bit t of `equal` says d[i + 1 + t] == d[i + t], and a
            // run follows the literal at i + j when bits j to j + kMinRun - 1 are all set. Photos
            // seldom have one, so most bytes go out eight literals at a time.
            const unsigned equal = ZeroBytes(LoadLittle64(d + i + 1) ^ LoadLittle64(d + i)) |
                                   ZeroBytes(LoadLittle64(d + i + 9) ^ LoadLittle64(d + i + 8))
                                       << 8;
            unsigned runs = equal & (equal >> 1);           // bits j and j + 1 set
            runs &= runs >> 2;                              // j to j + 3
            if constexpr (kMinRun == 8) runs &= runs >> 4;  // j to j + 7
            runs &= 0xFF;
            if (runs == 0) {
                sink.Literals8(d + i);
                i += 8;
                continue;
            }
            literals = static_cast<std::size_t>(std::countr_zero(runs)) + 1;
        } else {
            // The tail, byte by byte with the same rule.
            literals = 1;
            bool run = n - i - 1 >= kMinRun;
            for (std::size_t k = 1; run && k <= kMinRun; ++k) run = d[i + k] == d[i];
            if (!run) {
                sink.Literal(d[i++]);
                continue;
            }
        }
        for (std::size_t k = 0; k < literals; ++k) sink.Literal(d[i + k]);
        i = PutRun(d, n, i + literals, sink);
    }
}

struct Counter {
    std::uint32_t* counts;
    std::uint64_t extraBits = 0;
    void Literal(std::uint8_t b) { ++counts[b]; }
    void Literals8(const std::uint8_t* p) {
        for (int k = 0; k < 8; ++k) ++counts[p[k]];
    }
    void Match(std::size_t length) {
        ++counts[kLengthCodes[length].symbol];
        extraBits += kLengthCodes[length].extraBits + 1;  // and the one-bit distance
    }
};

// The depth of each symbol with a count in the unlimited Huffman tree of `counts`; 0 for
// symbols without one. The heap takes (count, node), so ties go the same way every time.
std::vector<int> HuffmanDepths(const std::uint32_t* counts, int n) {
    using Node = std::pair<std::uint64_t, int>;
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> heap;
    std::vector<int> parent(static_cast<std::size_t>(2 * n), -1);
    for (int s = 0; s < n; ++s)
        if (counts[s] != 0) heap.emplace(counts[s], s);
    int nextNode = n;
    while (heap.size() > 1) {
        const Node a = heap.top();
        heap.pop();
        const Node b = heap.top();
        heap.pop();
        parent[static_cast<std::size_t>(a.second)] = nextNode;
        parent[static_cast<std::size_t>(b.second)] = nextNode;
        heap.emplace(a.first + b.first, nextNode++);
    }
    std::vector<int> depths(static_cast<std::size_t>(n), 0);
    for (int s = 0; s < n; ++s)
        for (int p = parent[static_cast<std::size_t>(s)]; p != -1;
             p = parent[static_cast<std::size_t>(p)])
            ++depths[static_cast<std::size_t>(s)];
    return depths;
}

// Code lengths of at most `limit` bits for the symbols with a count, a complete prefix code
// (every decoder refuses incomplete literal/length codes). Ties are broken by symbol number,
// so the same counts always give the same code.
void BuildLengths(const std::uint32_t* counts, int n, int limit, std::uint8_t* lengths) {
    std::fill(lengths, lengths + n, std::uint8_t{0});
    int used = 0, some = -1;
    for (int s = 0; s < n; ++s)
        if (counts[s] != 0) {
            ++used;
            some = s;
        }
    if (used < 2) {
        // One symbol or none: two one-bit codes keep the code complete.
        const int a = some < 0 ? 0 : some;
        lengths[a] = 1;
        lengths[a == 0 ? 1 : 0] = 1;
        return;
    }
    const std::vector<int> depths = HuffmanDepths(counts, n);
    // How many codes of each length, the deepest cut at the limit; then the lengths are made a
    // complete code again by moving codes between lengths, a few steps of `limit` each.
    int perLength[kMaxCodeBits + 1] = {};
    std::vector<int> symbols;
    symbols.reserve(static_cast<std::size_t>(used));
    for (int s = 0; s < n; ++s) {
        if (counts[s] == 0) continue;
        ++perLength[std::min(depths[static_cast<std::size_t>(s)], limit)];
        symbols.push_back(s);
    }
    const std::uint64_t full = std::uint64_t{1} << limit;
    std::uint64_t kraft = 0;
    for (int len = 1; len <= limit; ++len)
        kraft += static_cast<std::uint64_t>(perLength[len]) << (limit - len);
    // Over-full after the cut: lengthen a code of the longest length below the limit, which
    // gives back the least, until it fits.
    while (kraft > full) {
        int len = limit - 1;
        while (perLength[len] == 0) --len;
        --perLength[len];
        ++perLength[len + 1];
        kraft -= std::uint64_t{1} << (limit - len - 1);
    }
    // Then fill what is left unused by shortening a code of the longest length: each step adds
    // the smallest amount there is, so it never overshoots.
    while (kraft < full) {
        int len = limit;
        while (perLength[len] == 0) --len;
        --perLength[len];
        ++perLength[len - 1];
        kraft += std::uint64_t{1} << (limit - len);
    }
    // The rarest symbols take the longest codes; ties by symbol number.
    std::sort(symbols.begin(), symbols.end(),
              [&](int a, int b) { return counts[a] != counts[b] ? counts[a] < counts[b] : a > b; });
    std::size_t next = 0;
    for (int len = limit; len >= 1; --len)
        for (int k = 0; k < perLength[len]; ++k)
            lengths[symbols[next++]] = static_cast<std::uint8_t>(len);
}

// Canonical codes, bit-reversed because deflate sends Huffman codes from their first bit while
// the writer fills bytes from the lowest bit.
void CanonicalCodes(const std::uint8_t* lengths, int n, std::uint32_t* codes, bool reverse = true) {
    std::uint32_t count[kMaxCodeBits + 1] = {}, next[kMaxCodeBits + 1] = {};
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    std::uint32_t code = 0;
    for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int s = 0; s < n; ++s) {
        const int len = lengths[s];
        codes[s] = 0;
        if (len == 0) continue;
        const std::uint32_t c = next[len]++;
        if (!reverse) {
            codes[s] = c;
            continue;
        }
        std::uint32_t reversed = 0;
        for (int k = 0; k < len; ++k) reversed |= ((c >> k) & 1u) << (len - 1 - k);
        codes[s] = reversed;
    }
}

// Huffman code lengths for `counts` (all non-zero), each at most its own limit, as a complete
// prefix code. The unlimited code's lengths are cut to the limits; then, while the code is
// over-full, the length that costs the fewest bits for the room it frees grows by one, and while
// room is left, the length that gains the most for the room it takes shrinks by one. Ties go to
// the lower symbol, so the same counts always give the same code.
void BuildLimitedLengths(const std::uint32_t* counts, int n, const std::uint8_t* limits,
                         std::uint8_t* lengths) {
    const std::vector<int> depths = HuffmanDepths(counts, n);
    // Room in units of 2^-kMaxCodeBits: a code of length L takes 2^(kMaxCodeBits - L).
    constexpr std::uint64_t kFull = std::uint64_t{1} << kMaxCodeBits;
    std::uint64_t used = 0;
    for (int s = 0; s < n; ++s) {
        lengths[s] = static_cast<std::uint8_t>(
            std::clamp(depths[static_cast<std::size_t>(s)], 1, int{limits[s]}));
        used += kFull >> lengths[s];
    }
    while (used > kFull) {
        int best = -1;
        for (int s = 0; s < n; ++s)
            if (lengths[s] < limits[s] &&
                (best < 0 || (std::uint64_t{counts[s]} << lengths[s]) <
                                 (std::uint64_t{counts[best]} << lengths[best])))
                best = s;
        used -= kFull >> (lengths[best] + 1);
        ++lengths[best];
    }
    for (;;) {
        int best = -1;
        for (int s = 0; s < n; ++s)
            if (lengths[s] > 1 && used + (kFull >> lengths[s]) <= kFull &&
                (best < 0 || (std::uint64_t{counts[s]} << lengths[s]) >
                                 (std::uint64_t{counts[best]} << lengths[best])))
                best = s;
        if (best < 0) break;
        used += kFull >> lengths[best];
        --lengths[best];
    }
}

// Literal/length code lengths for `counts` in the grouped shape described at the top.
void FitLiteralCode(const std::uint32_t* counts, std::uint8_t* lengths) {
    std::uint32_t grouped[kGroupedSymbols] = {};
    for (int b = 0; b < 256; ++b) {
        const int h = b >> 4;
        grouped[h == 0 ? b : h == 15 ? 30 + (b - 240) : 15 + h] += counts[b];
    }
    for (int s = 256; s < kLitLenSymbols; ++s) grouped[46 + (s - 256)] = counts[s];
    // Groups take a prefix of at most 10 bits, the other literals at most 14 bits, end of block
    // and lengths the 15 that deflate allows.
    std::uint8_t limits[kGroupedSymbols];
    for (int k = 0; k < kGroupedSymbols; ++k)
        limits[k] = k >= 16 && k < 30 ? kMaxGroupedBits : k < 46 ? kMaxLiteralBits : kMaxCodeBits;
    std::uint8_t groupedLengths[kGroupedSymbols];
    BuildLimitedLengths(grouped, kGroupedSymbols, limits, groupedLengths);
    for (int b = 0; b < 256; ++b) {
        const int h = b >> 4;
        lengths[b] = h == 0    ? groupedLengths[b]
                     : h == 15 ? groupedLengths[30 + (b - 240)]
                               : static_cast<std::uint8_t>(groupedLengths[15 + h] + 4);
    }
    for (int s = 256; s < kLitLenSymbols; ++s) lengths[s] = groupedLengths[46 + (s - 256)];
}

// The same code as 16-entry tables for the AVX2 writer.
LiteralCodeTables LiteralTables(const std::uint8_t* lengths, const std::uint32_t* canonical) {
    LiteralCodeTables t{};
    for (int k = 0; k < 16; ++k) {
        if (k != 0 && k != 15) {
            t.groupFirstLow[k] = static_cast<std::uint8_t>(canonical[16 * k]);
            t.groupFirstHigh[k] = static_cast<std::uint8_t>(canonical[16 * k] >> 8);
            t.groupLength[k] = lengths[16 * k];
        }
        t.lowCodeLow[k] = static_cast<std::uint8_t>(canonical[k]);
        t.lowCodeHigh[k] = static_cast<std::uint8_t>(canonical[k] >> 8);
        t.lowLength[k] = lengths[k];
        t.highCodeLow[k] = static_cast<std::uint8_t>(canonical[240 + k]);
        t.highCodeHigh[k] = static_cast<std::uint8_t>(canonical[240 + k] >> 8);
        t.highLength[k] = lengths[240 + k];
    }
    return t;
}

// Bits go into a 64-bit buffer, lowest first; at 32 or more the buffer goes out as eight bytes
// and the pointer moves by the whole bytes in it. `out` needs 8 bytes of room past the end.
struct BitWriter {
    std::uint8_t* out;
    std::size_t pos = 0;
    std::uint64_t buffer = 0;
    int count = 0;

    // At most 32 bits at a time: with fewer than 32 waiting the buffer never overflows.
    void Put(std::uint64_t bits, int n) {
        buffer |= bits << count;
        count += n;
        if (count >= 32) Flush();
    }
    void Flush() {
        std::uint64_t word = buffer;
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        std::memcpy(out + pos, &word, 8);
        pos += static_cast<std::size_t>(count >> 3);
        buffer >>= (count & ~7);
        count &= 7;
    }
    // Zero bits up to the next byte boundary, all of it written out.
    void AlignToByte() {
        count = (count + 7) & ~7;
        Flush();
    }
    void PutBytes(const std::uint8_t* p, std::size_t n) {  // only when aligned
        std::memcpy(out + pos, p, n);
        pos += n;
    }
    std::uint64_t BitPosition() const {
        return std::uint64_t{pos} * 8 + static_cast<unsigned>(count);
    }
};

void PutStored(BitWriter& w, const std::uint8_t* data, std::size_t size, bool final) {
    do {
        const std::size_t n = std::min(size, kStoredMax);
        w.Put(final && n == size ? 1 : 0, 3);  // BFINAL, then type 00
        w.AlignToByte();
        const std::uint8_t header[4] = {
            static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)};
        w.PutBytes(header, 4);
        w.PutBytes(data, n);
        data += n;
        size -= n;
    } while (size != 0);
}

struct Emitter {
    BitWriter w;  // a copy, so that its state can live in registers through the loop
    const std::uint32_t* literals;    // code | length << 16
    const std::uint32_t* matchCodes;  // length code, extra bits, distance code, all in one
    const std::uint8_t* matchLengths;
    LiteralChunkWriter chunkWriter;  // null on the portable path
    const LiteralCodeTables* tables;
    std::size_t Chunks(const std::uint8_t* d, std::size_t n, std::size_t i, bool& runFollows) {
        static_assert(kMinRun == 8, "the AVX2 writer looks for runs of 8 repeats");
        if (chunkWriter == nullptr || i + 41 > n) return i;
        w.Flush();
        BitState state{w.out, w.pos, w.buffer, w.count};
        i = chunkWriter(d, n, i, state, *tables, runFollows);
        w.pos = state.pos;
        w.buffer = state.buffer;
        w.count = state.count;
        return i;
    }
    void Literal(std::uint8_t b) {
        w.Put(literals[b] & 0xFFFF, static_cast<int>(literals[b] >> 16));
    }
    // Three literals of at most 15 bits each go in at once after the buffer is emptied to its
    // last partial byte (at most 7 bits), and the buffer is emptied again after each: no
    // branch on how full it is, which photos' irregular code lengths would mispredict.
    void Literals8(const std::uint8_t* p) {
        w.Flush();
        PutThree(p);
        PutThree(p + 3);
        const std::uint32_t a = literals[p[6]], b = literals[p[7]];
        const int lengthA = static_cast<int>(a >> 16);
        w.buffer |= ((a & 0xFFFF) | std::uint64_t{b & 0xFFFF} << lengthA) << w.count;
        w.count += lengthA + static_cast<int>(b >> 16);
        w.Flush();
    }
    void PutThree(const std::uint8_t* p) {
        const std::uint32_t a = literals[p[0]], b = literals[p[1]], c = literals[p[2]];
        const int lengthA = static_cast<int>(a >> 16), lengthB = static_cast<int>(b >> 16);
        w.buffer |= ((a & 0xFFFF) | std::uint64_t{b & 0xFFFF} << lengthA |
                     std::uint64_t{c & 0xFFFF} << (lengthA + lengthB))
                    << w.count;
        w.count += lengthA + lengthB + static_cast<int>(c >> 16);
        w.Flush();
    }
    void Match(std::size_t length) { w.Put(matchCodes[length], matchLengths[length]); }
};

LiteralChunkWriter ChunkWriterForPath() {
    return CurrentPngEncoderPath() == PngEncoderPath::Avx2 ? Avx2LiteralChunkWriter() : nullptr;
}

// One block with a dynamic code fitted to a sample of it; stored instead when that would be
// smaller (tiny blocks, or noise).
void PutBlock(BitWriter& w, const std::uint8_t* data, std::size_t size, bool final) {
    std::uint32_t counts[kLitLenSymbols] = {};
    Counter counter{counts};
    if (size <= kWholeSampleBelow) {
        Tokenize(data, size, counter);
    } else {
        for (std::size_t at = 0; at < size; at += kSampleStride)
            Tokenize(data + at, std::min(kSamplePiece, size - at), counter);
    }
    // Whatever the sample missed may still occur: every symbol gets a code.
    for (auto& c : counts) ++c;

    std::uint8_t lengths[kLitLenSymbols + kDistanceSymbols];
    FitLiteralCode(counts, lengths);
    lengths[kLitLenSymbols] = 1;
    lengths[kLitLenSymbols + 1] = 1;
    std::uint32_t codes[kLitLenSymbols];
    CanonicalCodes(lengths, kLitLenSymbols, codes);

    // The code lengths are sent with a code of their own; all are 1 to 15, sent one by one.
    std::uint32_t lengthCounts[kCodeLengthSymbols] = {};
    for (int s = 0; s < kLitLenSymbols + kDistanceSymbols; ++s) ++lengthCounts[lengths[s]];
    std::uint8_t lengthLengths[kCodeLengthSymbols];
    BuildLengths(lengthCounts, kCodeLengthSymbols, kMaxCodeLengthBits, lengthLengths);
    std::uint32_t lengthCodes[kCodeLengthSymbols];
    CanonicalCodes(lengthLengths, kCodeLengthSymbols, lengthCodes);

    // Each match length's code, extra bits and the distance code (symbol 0: one 0 bit).
    std::uint32_t matchCodes[kMaxMatch + 1] = {};
    std::uint8_t matchLengths[kMaxMatch + 1] = {};
    for (std::size_t m = 3; m <= kMaxMatch; ++m) {
        const LengthCode& lc = kLengthCodes[m];
        const int codeLength = lengths[lc.symbol];
        matchCodes[m] = codes[lc.symbol] | std::uint32_t{lc.extra} << codeLength;
        matchLengths[m] = static_cast<std::uint8_t>(codeLength + lc.extraBits + 1);
    }

    const BitWriter start = w;
    w.Put(final ? 1 : 0, 1);
    w.Put(2, 2);  // dynamic Huffman codes
    w.Put(kLitLenSymbols - 257, 5);
    w.Put(kDistanceSymbols - 1, 5);
    int sentLengths = kCodeLengthSymbols;
    while (sentLengths > 4 && lengthLengths[kCodeLengthOrder[sentLengths - 1]] == 0) --sentLengths;
    w.Put(static_cast<std::uint64_t>(sentLengths - 4), 4);
    for (int k = 0; k < sentLengths; ++k) w.Put(lengthLengths[kCodeLengthOrder[k]], 3);
    for (int s = 0; s < kLitLenSymbols + kDistanceSymbols; ++s)
        w.Put(lengthCodes[lengths[s]], lengthLengths[lengths[s]]);

    std::uint32_t literals[256];
    for (int b = 0; b < 256; ++b) literals[b] = codes[b] | std::uint32_t{lengths[b]} << 16;
    LiteralCodeTables tables{};
    const LiteralChunkWriter chunkWriter = ChunkWriterForPath();
    if (chunkWriter != nullptr) {
        std::uint32_t canonical[kLitLenSymbols];
        CanonicalCodes(lengths, kLitLenSymbols, canonical, false);
        tables = LiteralTables(lengths, canonical);
    }
    tables.literals = literals;
    Emitter emitter{w, literals, matchCodes, matchLengths, chunkWriter, &tables};
    Tokenize(data, size, emitter);
    w = emitter.w;
    w.Put(codes[kEndOfBlock], lengths[kEndOfBlock]);

    const std::uint64_t storedBits =
        (std::uint64_t{size} + 5 * ((size + kStoredMax - 1) / kStoredMax)) * 8 + 8;
    if (w.BitPosition() - start.BitPosition() > storedBits) {
        w = start;
        PutStored(w, data, size, final);
    }
}

}  // namespace

void FastDeflater::Compress(const std::uint8_t* data, std::size_t size, bool last,
                            ByteBuffer& out) {
    // The worst case: every byte a 15-bit literal, or stored blocks, plus each block's code and
    // the closing empty block, plus the writer's 8 bytes of room.
    const std::size_t blocks = size / kBlockBytes + 1;
    const std::size_t bound = size * 2 + blocks * 512 + 64;
    if (bound > capacity_) {
        scratch_.reset(new std::uint8_t[bound]);
        capacity_ = bound;
    }
    BitWriter w{scratch_.get()};
    std::size_t at = 0;
    while (at < size) {
        const std::size_t n = std::min(kBlockBytes, size - at);
        PutBlock(w, data + at, n, last && at + n == size);
        at += n;
    }
    if (!last || size == 0) {
        // An empty stored block: the sync point where the next stripe's blocks begin, or the
        // stream's final block when there was nothing to write.
        w.Put(last ? 1 : 0, 3);
        w.AlignToByte();
        const std::uint8_t empty[4] = {0, 0, 0xFF, 0xFF};
        w.PutBytes(empty, 4);
    } else {
        w.AlignToByte();
    }
    out.assign(scratch_.get(), scratch_.get() + w.pos);
}

std::size_t EstimateFastDeflateSize(const std::uint8_t* data, std::size_t size) {
    std::uint32_t counts[kLitLenSymbols] = {};
    Counter counter{counts};
    Tokenize(data, size, counter);
    for (auto& c : counts) ++c;
    std::uint8_t lengths[kLitLenSymbols];
    FitLiteralCode(counts, lengths);
    std::uint64_t bits = counter.extraBits;
    for (int s = 0; s < kLitLenSymbols; ++s) bits += std::uint64_t{counts[s] - 1} * lengths[s];
    // Each block's code costs about 150 bytes, a sample its share of that.
    return static_cast<std::size_t>(bits / 8) + 150 * size / kBlockBytes + 1;
}

}  // namespace zx
