#include "platform/stripe_join.h"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace zx {
namespace {

// Finds where the last block of a complete raw deflate stream starts and where it ends, in
// bits. libdeflate only writes whole streams, so stripes compressed on their own are joined
// by turning each one's final block into an ordinary one; for that we must find it, which
// takes walking every block's codes (without producing any output).
class DeflateWalker {
  public:
    DeflateWalker(const std::uint8_t* data, std::size_t size)
        : data_(data), size_(size), limit_(std::uint64_t{size} * 8) {}

    bool FindFinalBlock(std::uint64_t& finalStart, std::uint64_t& end) {
        for (;;) {
            Refill();
            const std::uint64_t start = Position();
            const std::uint32_t header = Take(3);
            const bool final = (header & 1) != 0;
            const std::uint32_t type = header >> 1;
            bool ok = false;
            if (type == 0) {
                ok = SkipStored();
            } else if (type == 1) {
                ok = SkipFixed();
            } else if (type == 2) {
                ok = SkipDynamic();
            }
            if (!ok || Position() > limit_) return false;
            if (final) {
                finalStart = start;
                end = Position();
                return true;
            }
        }
    }

  private:
    // A code's table: a first level indexed by the next kPrimaryBits bits and, for longer
    // codes, second levels of one size for the whole table. An entry says what the symbol is
    // and how many bits it takes with its extra bits, which the walk never needs the value
    // of: each symbol costs one lookup (two for a long code) and a shift.
    enum Kind : std::uint32_t { kBad = 0, kLiteral, kLength, kEnd, kDistance, kLink, kCodeLength };
    static constexpr int kPrimaryBits = 10;
    struct Table {
        // kind | bits taken << 4 | value << 9: the second level's start for kLink, the
        // symbol for kCodeLength
        std::vector<std::uint32_t> entries;
        std::uint32_t primaryMask = 0;
        int primaryBits = 0;
        std::uint32_t secondMask = 0;
    };
    static std::uint32_t Entry(Kind kind, int bits, std::uint32_t value = 0) {
        return kind | static_cast<std::uint32_t>(bits) << 4 | value << 9;
    }

    // Bits come from a 64-bit buffer refilled to at least 56 bits, enough for a length code
    // with its extra bits and a distance code with its extra bits. Past the end it reads
    // zeros; Position() then exceeds the limit and the walk fails.
    void Refill() {
        if (next_ + 8 <= size_) {
            std::uint64_t word;
            std::memcpy(&word, data_ + next_, 8);
            if constexpr (std::endian::native == std::endian::big) word = Swap64(word);
            bits_ |= word << count_;
            next_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        while (count_ <= 56) {
            const std::uint64_t byte = next_ < size_ ? data_[next_] : 0;
            bits_ |= byte << count_;
            ++next_;
            count_ += 8;
        }
        // Zeros decode as codes too: stop the loops once reading is clearly past the end.
        if (next_ > size_ + 8) overrun_ = true;
    }
    std::uint64_t Position() const { return std::uint64_t{next_} * 8 - count_; }
    // The caller has made sure that n bits are buffered: fewer would drive the count below
    // zero and the next refill would shift by a negative amount.
    std::uint32_t Take(int n) {
        const auto v = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
        bits_ >>= n;
        count_ -= n;
        return v;
    }
    void MoveTo(std::uint64_t position) {
        next_ = static_cast<std::size_t>(std::min(position, limit_ + 64) >> 3);
        bits_ = 0;
        count_ = 0;
        Refill();
        Take(static_cast<int>(position & 7));
    }
    static std::uint64_t Swap64(std::uint64_t v) {
        std::uint64_t r = 0;
        for (int i = 0; i < 8; ++i) r = (r << 8) | ((v >> (8 * i)) & 0xFF);
        return r;
    }

    // Extra bits after a literal/length symbol, and after a distance symbol.
    static int LengthExtra(int sym) {
        const int code = sym - 257;
        return (code < 8 || code == 28) ? 0 : (code >> 2) - 1;
    }
    static int DistanceExtra(int sym) { return sym < 4 ? 0 : (sym >> 1) - 1; }

    // `entryOf(symbol, codeLength)` gives a symbol's entry, bits taken counted from the start
    // of its code. False for lengths that are no prefix code (over-subscribed); an incomplete
    // code leaves entries kBad, which fail the walk when met.
    template <class EntryOf>
    static bool Build(const std::uint8_t* lengths, int count, Table& table, EntryOf entryOf) {
        int lengthCount[16] = {};
        int maxLength = 0;
        for (int i = 0; i < count; ++i) {
            ++lengthCount[lengths[i]];
            maxLength = std::max<int>(maxLength, lengths[i]);
        }
        if (maxLength == 0) maxLength = 1;  // a block that never uses this code
        lengthCount[0] = 0;
        int left = 1;
        for (int len = 1; len <= 15; ++len) {
            left = (left << 1) - lengthCount[len];
            if (left < 0) return false;  // over-subscribed
        }
        int nextCode[16] = {};
        for (int len = 1, code = 0; len <= 15; ++len) {
            code = (code + lengthCount[len - 1]) << 1;
            nextCode[len] = code;
        }
        const int primary = std::min(maxLength, kPrimaryBits);
        const int second = maxLength - primary;  // 0: one level
        table.primaryBits = primary;
        table.primaryMask = (1u << primary) - 1;
        table.secondMask = (1u << second) - 1;
        table.entries.assign(std::size_t{1} << primary, Entry(kBad, 0));
        for (int sym = 0; sym < count; ++sym) {
            const int len = lengths[sym];
            if (len == 0) continue;
            const int code = nextCode[len]++;
            std::uint32_t reversed = 0;
            for (int b = 0; b < len; ++b)
                reversed |= static_cast<std::uint32_t>((code >> b) & 1) << (len - 1 - b);
            const std::uint32_t entry = entryOf(sym, len);
            if (len <= primary) {
                for (std::size_t i = reversed; i < (std::size_t{1} << primary);
                     i += std::size_t{1} << len)
                    table.entries[i] = entry;
                continue;
            }
            // A long code: its first `primary` bits lead to a second level, which takes the
            // rest; the entry's bit count then counts from the second level's start.
            const std::size_t slot = reversed & table.primaryMask;
            if ((table.entries[slot] & 15) != kLink) {
                const auto start = static_cast<std::uint32_t>(table.entries.size());
                table.entries.resize(table.entries.size() + (std::size_t{1} << second),
                                     Entry(kBad, 0));
                table.entries[slot] = Entry(kLink, primary, start);
            }
            const std::uint32_t at = table.entries[slot] >> 9;
            const std::uint32_t rest = entry - (static_cast<std::uint32_t>(primary) << 4);
            for (std::size_t i = reversed >> primary; i < (std::size_t{1} << second);
                 i += std::size_t{1} << (len - primary))
                table.entries[at + i] = rest;
        }
        return true;
    }
    static bool BuildLitLen(const std::uint8_t* lengths, int count, Table& table) {
        return Build(lengths, count, table, [](int sym, int len) {
            if (sym < 256) return Entry(kLiteral, len);
            if (sym == 256) return Entry(kEnd, len);
            if (sym > 285) return Entry(kBad, 0);
            return Entry(kLength, len + LengthExtra(sym));
        });
    }
    static bool BuildDistance(const std::uint8_t* lengths, int count, Table& table) {
        return Build(lengths, count, table, [](int sym, int len) {
            if (sym > 29) return Entry(kBad, 0);
            return Entry(kDistance, len + DistanceExtra(sym));
        });
    }

    // Takes the next symbol with its extra bits and gives its kind. Needs 15 buffered bits,
    // plus the extra bits (5 after a length, 13 after a distance).
    std::uint32_t Next(const Table& table) {
        std::uint32_t entry = table.entries[bits_ & table.primaryMask];
        if ((entry & 15) == kLink) {
            bits_ >>= table.primaryBits;
            count_ -= table.primaryBits;
            entry = table.entries[(entry >> 9) + (bits_ & table.secondMask)];
        }
        const int taken = static_cast<int>((entry >> 4) & 31);
        bits_ >>= taken;
        count_ -= taken;
        return entry & 15;
    }

    bool SkipStored() {
        const std::uint64_t aligned = (Position() + 7) & ~std::uint64_t{7};
        if (aligned + 32 > limit_) return false;
        MoveTo(aligned);
        const std::uint32_t len = Take(16);
        const std::uint32_t nlen = Take(16);
        if ((len ^ 0xFFFF) != nlen) return false;
        const std::uint64_t after = Position() + std::uint64_t{len} * 8;
        if (after > limit_) return false;
        MoveTo(after);
        return true;
    }

    bool SkipFixed() {
        if (fixedLitLen_.entries.empty()) {
            std::uint8_t lengths[288 + 32];
            std::fill(lengths, lengths + 144, std::uint8_t{8});
            std::fill(lengths + 144, lengths + 256, std::uint8_t{9});
            std::fill(lengths + 256, lengths + 280, std::uint8_t{7});
            std::fill(lengths + 280, lengths + 288, std::uint8_t{8});
            std::fill(lengths + 288, lengths + 320, std::uint8_t{5});
            if (!BuildLitLen(lengths, 288, fixedLitLen_) ||
                !BuildDistance(lengths + 288, 32, fixedDist_))
                return false;
        }
        return SkipCodes(fixedLitLen_, fixedDist_);
    }

    bool SkipDynamic() {
        Refill();
        const int hlit = static_cast<int>(Take(5)) + 257;
        const int hdist = static_cast<int>(Take(5)) + 1;
        const int hclen = static_cast<int>(Take(4)) + 4;
        if (hlit > 286 || hdist > 30) return false;
        static constexpr int kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
        std::uint8_t codeLengths[19] = {};
        // Up to 19 of 3 bits: 57, one more than a refill guarantees.
        for (int i = 0; i < hclen; ++i) {
            if (count_ < 3) Refill();
            codeLengths[kOrder[i]] = static_cast<std::uint8_t>(Take(3));
        }
        // Codes of at most 7 bits: one level, each entry holding its symbol.
        if (!Build(codeLengths, 19, lengthCode_,
                   [](int sym, int len) { return Entry(kCodeLength, len, sym); }))
            return false;
        std::uint8_t lengths[286 + 30] = {};
        int n = 0;
        while (n < hlit + hdist) {
            Refill();
            if (overrun_) return false;
            const std::uint32_t entry = lengthCode_.entries[bits_ & lengthCode_.primaryMask];
            if ((entry & 15) != kCodeLength) return false;
            Take(static_cast<int>((entry >> 4) & 31));
            const int sym = static_cast<int>(entry >> 9);
            if (sym < 16) {
                lengths[n++] = static_cast<std::uint8_t>(sym);
                continue;
            }
            int repeat = 0;
            std::uint8_t value = 0;
            if (sym == 16) {
                if (n == 0) return false;
                value = lengths[n - 1];
                repeat = 3 + static_cast<int>(Take(2));
            } else if (sym == 17) {
                repeat = 3 + static_cast<int>(Take(3));
            } else {
                repeat = 11 + static_cast<int>(Take(7));
            }
            if (n + repeat > hlit + hdist) return false;
            std::fill(lengths + n, lengths + n + repeat, value);
            n += repeat;
        }
        if (lengths[256] == 0) return false;  // no end-of-block code
        if (!BuildLitLen(lengths, hlit, litLen_) || !BuildDistance(lengths + hlit, hdist, dist_))
            return false;
        return SkipCodes(litLen_, dist_);
    }

    bool SkipCodes(const Table& litLen, const Table& dist) {
        for (;;) {
            // 56 bits hold a literal/length code with its extra bits and a distance code with
            // its extra bits (48 bits at most), or three literals.
            Refill();
            if (overrun_) return false;
            std::uint32_t kind = Next(litLen);
            if (kind == kLiteral) {
                kind = Next(litLen);
                if (kind == kLiteral) {
                    if (count_ < 20) continue;  // room for a length code and its extra bits
                    kind = Next(litLen);
                    if (kind == kLiteral) continue;
                }
            }
            if (kind == kLength) {
                if (count_ < 28) Refill();
                if (Next(dist) != kDistance) return false;
                continue;
            }
            return kind == kEnd;
        }
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::uint64_t limit_;
    std::size_t next_ = 0;  // the next byte to load into the buffer
    std::uint64_t bits_ = 0;
    int count_ = 0;
    bool overrun_ = false;
    Table fixedLitLen_, fixedDist_, lengthCode_, litLen_, dist_;
};

}  // namespace

bool FindFinalDeflateBlock(const std::uint8_t* data, std::size_t size, std::uint64_t& finalStart,
                           std::uint64_t& end) {
    return DeflateWalker(data, size).FindFinalBlock(finalStart, end);
}

// Stored blocks carry the data as it is: the way out when a stripe's compressed form cannot
// be joined, and always valid.
void AppendStoredBlocks(const std::uint8_t* data, std::size_t size, ByteBuffer& out) {
    do {
        const std::size_t n = std::min<std::size_t>(size, 65535);
        const std::uint8_t header[5] = {
            0, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)};
        out.insert(out.end(), header, header + 5);
        out.insert(out.end(), data, data + n);
        data += n;
        size -= n;
    } while (size != 0);
}

StripeForm JoinOrStore(const std::uint8_t* data, std::size_t size, ByteBuffer& out,
                       std::size_t written) {
    std::uint64_t finalStart = 0, end = 0;
    // The final block must end in the last byte written: anything after it would be dropped.
    if (written == 0 || written > out.size() ||
        !FindFinalDeflateBlock(out.data(), written, finalStart, end) || (end + 7) >> 3 != written) {
        out.clear();
        AppendStoredBlocks(data, size, out);
        return StripeForm::Stored;
    }
    // An empty stored block after the last code: three 0 bits (not final, stored), zeros up to
    // the byte boundary, then its length 0 and the length's complement.
    const std::size_t joined = static_cast<std::size_t>((end + 3 + 7) >> 3);
    if (out.size() < joined) out.resize(joined);
    std::uint8_t* d = out.data();
    d[finalStart >> 3] &= static_cast<std::uint8_t>(~(1u << (finalStart & 7)));
    // Everything after the last code is cleared, also when it ends on a byte boundary: a
    // reused buffer holds an earlier stripe's bytes there.
    const std::size_t endByte = static_cast<std::size_t>(end >> 3);
    d[endByte] &= static_cast<std::uint8_t>((1u << (end & 7)) - 1);
    for (std::size_t i = endByte + 1; i < joined; ++i) d[i] = 0;
    out.resize(joined);
    const std::uint8_t empty[4] = {0, 0, 0xFF, 0xFF};
    out.insert(out.end(), empty, empty + 4);
    return StripeForm::Compressed;
}

StripeForm DeflateStripe(libdeflate_compressor* compressor, const std::uint8_t* data,
                         std::size_t size, ByteBuffer& out, bool last) {
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor, size);
    out.resize(bound + 8);
    const std::size_t written =
        libdeflate_deflate_compress(compressor, data, size, out.data(), bound);
    if (last && written != 0) {
        out.resize(written);
        return StripeForm::Final;
    }
    return JoinOrStore(data, size, out, written);
}

std::uint32_t CombineAdler32(std::uint32_t adlerA, std::uint32_t adlerB, std::uint64_t lengthB) {
    constexpr std::uint32_t kBase = 65521;
    const std::uint32_t rem = static_cast<std::uint32_t>(lengthB % kBase);
    std::uint32_t sum1 = adlerA & 0xFFFF;
    std::uint32_t sum2 = static_cast<std::uint32_t>((std::uint64_t{rem} * sum1) % kBase);
    sum1 += (adlerB & 0xFFFF) + kBase - 1;
    sum2 += ((adlerA >> 16) & 0xFFFF) + ((adlerB >> 16) & 0xFFFF) + kBase - rem;
    if (sum1 >= kBase) sum1 -= kBase;
    if (sum1 >= kBase) sum1 -= kBase;
    if (sum2 >= (kBase << 1)) sum2 -= (kBase << 1);
    if (sum2 >= kBase) sum2 -= kBase;
    return sum1 | (sum2 << 16);
}

}  // namespace zx
