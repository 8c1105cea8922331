#pragma once
// What the literal writer of our deflate coder shares with its AVX2 form: the literal code in a
// shape that 16-entry table lookups can follow, and the bit writer's state.

#include <cstddef>
#include <cstdint>

namespace zx {

// The literal code of a block. Bytes 0-15 and 240-255 have codes of their own; the bytes of
// each group 16h to 16h + 15 between them share a length, so their canonical codes are the
// group's first code plus the low four bits. Codes here are canonical (first bit highest), not
// yet reversed for the bit stream; no code is longer than 14 bits.
struct LiteralCodeTables {
    std::uint8_t groupFirstLow[16], groupFirstHigh[16], groupLength[16];  // 0 at h = 0 and 15
    std::uint8_t lowCodeLow[16], lowCodeHigh[16], lowLength[16];          // bytes 0-15
    std::uint8_t highCodeLow[16], highCodeHigh[16], highLength[16];       // bytes 240-255
    const std::uint32_t* literals;  // each byte's code reversed for the stream | length << 16
};

// Bits waiting to go out, lowest first; `count` is below 8 when handed over.
struct BitState {
    std::uint8_t* out;
    std::size_t pos;
    std::uint64_t buffer;
    int count;
};

// Writes the literals of d[i], d[i + 1], ... 32 at a time while i + 41 <= n (what the
// byte-by-byte rule needs to look ahead for the same 32 bytes) and returns where it stopped.
// Where a run of 8 repeats follows a literal, it writes up to that literal, sets `runFollows`
// and returns where the run starts. `out` needs 8 bytes of room past what is written.
using LiteralChunkWriter = std::size_t (*)(const std::uint8_t* d, std::size_t n, std::size_t i,
                                           BitState& bits, const LiteralCodeTables& code,
                                           bool& runFollows);

// Null where the AVX2 form is not built. Only to be called on a processor with AVX2.
LiteralChunkWriter Avx2LiteralChunkWriter();

}  // namespace zx
