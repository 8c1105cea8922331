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
    struct Table {
        std::vector<std::uint16_t> entries;  // symbol << 4 | code length; 0 = no code
        std::uint32_t mask = 0;
    };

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

    static bool Build(const std::uint8_t* lengths, int count, Table& table) {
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
        table.mask = (1u << maxLength) - 1;
        table.entries.assign(std::size_t{1} << maxLength, 0);
        for (int sym = 0; sym < count; ++sym) {
            const int len = lengths[sym];
            if (len == 0) continue;
            const int code = nextCode[len]++;
            int reversed = 0;
            for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
            const auto entry = static_cast<std::uint16_t>(sym << 4 | len);
            for (std::size_t i = static_cast<std::size_t>(reversed); i < table.entries.size();
                 i += std::size_t{1} << len)
                table.entries[i] = entry;
        }
        return true;
    }

    // The next symbol, or -1 for a bit pattern that is no code. Needs 15 buffered bits.
    int Decode(const Table& table) {
        const std::uint16_t entry = table.entries[bits_ & table.mask];
        const int len = entry & 15;
        if (len == 0) return -1;
        bits_ >>= len;
        count_ -= len;
        return entry >> 4;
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
            if (!Build(lengths, 288, fixedLitLen_) || !Build(lengths + 288, 32, fixedDist_))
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
        Table lengthTable;
        if (!Build(codeLengths, 19, lengthTable)) return false;
        std::uint8_t lengths[286 + 30] = {};
        int n = 0;
        while (n < hlit + hdist) {
            Refill();
            if (overrun_) return false;
            const int sym = Decode(lengthTable);
            if (sym < 0) return false;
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
        if (!Build(lengths, hlit, litLen_) || !Build(lengths + hlit, hdist, dist_)) return false;
        return SkipCodes(litLen_, dist_);
    }

    bool SkipCodes(const Table& litLen, const Table& dist) {
        for (;;) {
            Refill();
            if (overrun_) return false;
            // Up to three literals (15 bits each at most) per refill of 56 bits.
            int sym = 0;
            int literals = 0;
            do {
                sym = Decode(litLen);
            } while (sym >= 0 && sym < 256 && ++literals < 3);
            if (sym < 0) return false;
            if (sym < 256) continue;
            if (sym == 256) return true;
            if (sym > 285) return false;
            // A length's extra bits, the distance code and its extra bits: 33 bits at most.
            if (count_ < 33) Refill();
            const int lengthCode = sym - 257;
            Take((lengthCode < 8 || lengthCode == 28) ? 0 : (lengthCode >> 2) - 1);
            const int distSym = Decode(dist);
            if (distSym < 0 || distSym > 29) return false;
            Take(distSym < 4 ? 0 : (distSym >> 1) - 1);
        }
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::uint64_t limit_;
    std::size_t next_ = 0;  // the next byte to load into the buffer
    std::uint64_t bits_ = 0;
    int count_ = 0;
    bool overrun_ = false;
    Table fixedLitLen_, fixedDist_, litLen_, dist_;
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
                         std::size_t size, ByteBuffer& out) {
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor, size);
    out.resize(bound + 8);
    const std::size_t written =
        libdeflate_deflate_compress(compressor, data, size, out.data(), bound);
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
