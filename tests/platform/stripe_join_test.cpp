// The stripe joiner, fed hand-made deflate streams and libdeflate's own; zlib is the
// independent judge of every joined stream.

#include "platform/stripe_join.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace zx::test {
namespace {

// Deflate's bit order: values least significant bit first, Huffman codes most significant
// bit first.
struct BitWriter {
    ByteBuffer bytes;
    std::uint64_t bits = 0;
    void Put(std::uint32_t value, int n) {
        for (int i = 0; i < n; ++i, ++bits) {
            if ((bits & 7) == 0) bytes.push_back(0);
            bytes.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << (bits & 7));
        }
    }
    void PutCode(std::uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) Put(code >> i, 1);
    }
};

// The canonical Huffman codes for the given code lengths.
std::vector<std::uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
    int count[16] = {};
    for (int l : lengths) ++count[l];
    count[0] = 0;
    std::uint32_t next[16] = {};
    for (int l = 1, code = 0; l < 16; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = static_cast<std::uint32_t>(code);
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    return codes;
}

// A fixed-code block of `literals` bytes 0xF0 (nine bits each), then end-of-block.
void PutFixedBlock(BitWriter& w, bool final, int literals) {
    w.Put(final ? 1 : 0, 1);
    w.Put(1, 2);
    for (int i = 0; i < literals; ++i) w.PutCode(0x190 + (0xF0 - 144), 9);
    w.PutCode(0, 7);
}

// The data a whole zlib stream holds, through zlib; `ok` false when zlib refuses it or it
// does not end exactly at the end of the bytes.
ByteBuffer InflateWithZlib(const ByteBuffer& zlibStream, bool& ok, std::size_t capacity) {
    ByteBuffer out(capacity + 1);
    uLongf outSize = out.size();
    uLong inSize = zlibStream.size();
    ok = uncompress2(out.data(), &outSize, zlibStream.data(), &inSize) == Z_OK &&
         inSize == zlibStream.size();
    out.resize(outSize);
    return out;
}

// Joined pieces made one zlib stream, as the writer does; `ended` when the last piece's final
// block ends the stream.
ByteBuffer ZlibStreamOf(const std::vector<ByteBuffer>& pieces, const ByteBuffer& data,
                        bool ended = false) {
    ByteBuffer s = {0x78, 0x01};
    for (const ByteBuffer& p : pieces) s.insert(s.end(), p.begin(), p.end());
    if (!ended) s.insert(s.end(), kFinalEmptyBlock, kFinalEmptyBlock + 5);
    const uLong adler = adler32(1, data.data(), static_cast<uInt>(data.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<std::uint8_t>(adler >> shift));
    return s;
}

TEST(StripeJoin, WalksADynamicBlockWithAllNineteenCodeLengthCodes) {
    // A fixed block of 55 bits puts the next block's 57 bits of code-length code lengths on a
    // byte boundary, where the walker's bit buffer holds exactly 56 bits.
    BitWriter w;
    PutFixedBlock(w, false, 5);
    ASSERT_EQ(w.bits, 55u);
    w.Put(1, 1);   // final
    w.Put(2, 2);   // dynamic
    w.Put(0, 5);   // 257 literal/length codes
    w.Put(0, 5);   // 1 distance code
    w.Put(15, 4);  // 19 code-length codes
    static constexpr int kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::vector<int> clLengths(19);
    for (int s = 0; s < 19; ++s) clLengths[s] = s < 13 ? 4 : 5;  // complete: 13/16 + 6/32
    for (int s : kOrder) w.Put(static_cast<std::uint32_t>(clLengths[s]), 3);
    const std::vector<std::uint32_t> cl = CanonicalCodes(clLengths);
    const auto zeros = [&](int n) {
        w.PutCode(cl[18], clLengths[18]);
        w.Put(static_cast<std::uint32_t>(n - 11), 7);
    };
    zeros(65);                       // literals 0 to 64
    w.PutCode(cl[1], clLengths[1]);  // 'A' gets one bit
    zeros(138);
    zeros(52);                                      // up to 255
    w.PutCode(cl[1], clLengths[1]);                 // end-of-block gets one bit
    w.PutCode(cl[0], clLengths[0]);                 // no distance codes
    for (int i = 0; i < 200; ++i) w.PutCode(0, 1);  // 'A'
    w.PutCode(1, 1);                                // end of block
    const std::uint64_t end = w.bits;

    ByteBuffer data(5, 0xF0);
    data.insert(data.end(), 200, 'A');
    std::uint64_t foundStart = 0, foundEnd = 0;
    ASSERT_TRUE(FindFinalDeflateBlock(w.bytes.data(), w.bytes.size(), foundStart, foundEnd));
    EXPECT_EQ(foundStart, 55u);
    EXPECT_EQ(foundEnd, end);

    ByteBuffer piece = w.bytes;
    ASSERT_EQ(JoinOrStore(data.data(), data.size(), piece, piece.size()), StripeForm::Compressed);
    bool ok = false;
    EXPECT_EQ(InflateWithZlib(ZlibStreamOf({piece}, data), ok, data.size()), data);
    EXPECT_TRUE(ok);
}

TEST(StripeJoin, StaleBytesAfterThePieceDoNotLeakIn) {
    // A reused buffer holds an earlier piece's bytes after the new one; whichever bit the last
    // block ends on, including a byte boundary, the joining block must come out clean.
    for (int literals = 0; literals < 8; ++literals) {
        SCOPED_TRACE(literals);
        BitWriter w;
        PutFixedBlock(w, true, literals);
        const ByteBuffer data(static_cast<std::size_t>(literals), 0xF0);
        ByteBuffer piece = w.bytes;
        const std::size_t written = piece.size();
        piece.insert(piece.end(), 8, 0xFF);
        ASSERT_EQ(JoinOrStore(data.data(), data.size(), piece, written), StripeForm::Compressed);
        ByteBuffer second = w.bytes;
        ASSERT_EQ(JoinOrStore(data.data(), data.size(), second, second.size()),
                  StripeForm::Compressed);
        ByteBuffer both = data;
        both.insert(both.end(), data.begin(), data.end());
        bool ok = false;
        EXPECT_EQ(InflateWithZlib(ZlibStreamOf({piece, second}, both), ok, both.size()), both);
        EXPECT_TRUE(ok);
    }
}

TEST(StripeJoin, StreamsThatCannotBeWalkedFallBackToStoredBlocks) {
    struct Case {
        const char* name;
        ByteBuffer stream;
    };
    BitWriter noFinal;
    PutFixedBlock(noFinal, false, 3);
    BitWriter cut;
    PutFixedBlock(cut, true, 40);
    cut.bytes.resize(cut.bytes.size() / 2);
    const Case cases[] = {
        {"empty", {}},
        {"reserved block type", {0x07}},
        {"stored lengths disagree", {0x01, 0x03, 0x00, 0xFF, 0xFF, 'a', 'b', 'c'}},
        {"stored block cut short", {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a'}},
        {"dynamic header cut short", {0x05, 0x00}},
        {"no final block", noFinal.bytes},
        {"codes cut short", cut.bytes},
        {"zeros", ByteBuffer(64, 0)},
        {"bytes after the final block", {0x01, 0x01, 0x00, 0xFE, 0xFF, 'a', 'b'}},
    };
    // More than one stored block's worth.
    ByteBuffer data(70000);
    std::mt19937 random(3);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t start = 0, end = 0;
        if (std::string(c.name) != "bytes after the final block") {
            EXPECT_FALSE(FindFinalDeflateBlock(c.stream.data(), c.stream.size(), start, end));
        }
        ByteBuffer piece = c.stream;
        ASSERT_EQ(JoinOrStore(data.data(), data.size(), piece, piece.size()), StripeForm::Stored);
        bool ok = false;
        EXPECT_EQ(InflateWithZlib(ZlibStreamOf({piece}, data), ok, data.size()), data);
        EXPECT_TRUE(ok);
    }
}

TEST(StripeJoin, LibdeflatePiecesJoinAtEveryLevel) {
    // Noise makes stored blocks, text Huffman codes, runs long matches.
    std::mt19937 random(5);
    ByteBuffer noise(3000), text, runs(5000, 7);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    for (int i = 0; i < 400; ++i)
        text.push_back(static_cast<std::uint8_t>("stripe "[i % 7] + i % 3));
    for (int level = 1; level <= 12; ++level) {
        // The last piece joined like the others, or left to end the stream as the writer's is.
        for (const bool lastEnds : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "level " << level << (lastEnds ? ", last ends" : ""));
            libdeflate_compressor* c = libdeflate_alloc_compressor(level);
            ASSERT_NE(c, nullptr);
            const std::vector<const ByteBuffer*> data = {&noise, &text, &runs, &noise, &text};
            std::vector<ByteBuffer> pieces;
            ByteBuffer all, reused;
            for (std::size_t i = 0; i < data.size(); ++i) {
                const ByteBuffer& d = *data[i];
                const bool last = lastEnds && i + 1 == data.size();
                // One buffer for every piece, as one thread uses it.
                EXPECT_EQ(DeflateStripe(c, d.data(), d.size(), reused, last),
                          last ? StripeForm::Final : StripeForm::Compressed);
                pieces.push_back(reused);
                all.insert(all.end(), d.begin(), d.end());
            }
            libdeflate_free_compressor(c);
            bool ok = false;
            EXPECT_EQ(InflateWithZlib(ZlibStreamOf(pieces, all, lastEnds), ok, all.size()), all);
            EXPECT_TRUE(ok);
        }
    }
}

TEST(StripeJoin, CombinedChecksumsMatchZlib) {
    std::mt19937 random(9);
    for (std::size_t lengthB : {std::size_t{0}, std::size_t{1}, std::size_t{65520},
                                std::size_t{65521}, std::size_t{200000}}) {
        SCOPED_TRACE(lengthB);
        ByteBuffer a(777), b(lengthB);
        for (auto& x : a) x = static_cast<std::uint8_t>(random());
        for (auto& x : b) x = static_cast<std::uint8_t>(random() | 0xF0);
        const uLong adlerA = adler32(1, a.data(), static_cast<uInt>(a.size()));
        const uLong adlerB = adler32(1, b.data(), static_cast<uInt>(b.size()));
        // zlib takes a null buffer as a request for the initial value.
        const uLong whole =
            b.empty() ? adlerA : adler32(adlerA, b.data(), static_cast<uInt>(b.size()));
        EXPECT_EQ(CombineAdler32(static_cast<std::uint32_t>(adlerA),
                                 static_cast<std::uint32_t>(adlerB), lengthB),
                  whole);
    }
}

}  // namespace
}  // namespace zx::test
