// The stripe joiner against zlib. Two kinds of input, chosen by the first byte:
// - any bytes as a raw deflate stream: the walker must not fail on a stream zlib inflates to
//   its last byte and must find the same end; a joined stream must hold what zlib read from
//   the original, and one that cannot be joined falls back to stored blocks that hold the data;
// - any bytes as data cut into stripes, each compressed by libdeflate at its own level into
//   one reused buffer: libdeflate's output must always be joined (never the stored fallback),
//   the last stripe either joined too or left to end the stream, and the joined stream with
//   the combined checksum must be what zlib reads back. Some stripes go to our own coder
//   instead, whose blocks join by concatenation.

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/png_fast_deflate.h"
#include "platform/stripe_join.h"

namespace {

using zx::ByteBuffer;
using zx::StripeForm;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "join_fuzz: %s\n", what);
    std::abort();
}

// How often each path ran; ZX_FUZZ_STATS=1 prints the counts at exit.
struct Stats {
    unsigned long walked = 0, zlibAgreed = 0, joined = 0, stored = 0, stripes = 0, ours = 0;
    ~Stats() {
        if (std::getenv("ZX_FUZZ_STATS") != nullptr)
            std::fprintf(stderr,
                         "join_fuzz: walked %lu, zlib-valid %lu, joined %lu, stored fallback %lu, "
                         "libdeflate stripes %lu, our coder's stripes %lu\n",
                         walked, zlibAgreed, joined, stored, stripes, ours);
    }
} stats;

constexpr std::size_t kMaxInflated = std::size_t{1} << 20;

// Inflates a raw deflate stream; false when zlib refuses it or it gives more than the limit.
bool InflateRaw(const std::uint8_t* in, std::size_t size, ByteBuffer& out, std::size_t& consumed) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.resize(kMaxInflated);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    consumed = size - z.avail_in;
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// The pieces as one zlib stream: header, pieces, the final empty block unless the last piece
// ended the stream, the checksum.
ByteBuffer ZlibStream(const std::vector<ByteBuffer>& pieces, std::uint32_t adler, bool ended) {
    ByteBuffer s = {0x78, 0x01};
    for (const ByteBuffer& p : pieces) s.insert(s.end(), p.begin(), p.end());
    if (!ended) s.insert(s.end(), zx::kFinalEmptyBlock, zx::kFinalEmptyBlock + 5);
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<std::uint8_t>(adler >> shift));
    return s;
}

std::uint32_t Adler(const ByteBuffer& data) {
    return data.empty() ? 1u
                        : static_cast<std::uint32_t>(
                              adler32(1, data.data(), static_cast<uInt>(data.size())));
}

// zlib must read back exactly `want` from the pieces.
void ExpectStream(const std::vector<ByteBuffer>& pieces, const ByteBuffer& want,
                  std::uint32_t adler, bool ended = false) {
    const ByteBuffer stream = ZlibStream(pieces, adler, ended);
    ByteBuffer out(want.size() + 1);
    uLongf outSize = out.size();
    uLong inSize = stream.size();
    if (uncompress2(out.data(), &outSize, stream.data(), &inSize) != Z_OK)
        Fail("zlib refused the joined stream");
    if (inSize != stream.size()) Fail("the joined stream ended early");
    out.resize(outSize);
    if (out != want) Fail("the joined stream holds other data");
}

void AnyStream(zx::fuzz::FuzzInput& in) {
    const ByteBuffer stream(in.Rest(), in.Rest() + in.RestSize());
    std::uint64_t start = 0, end = 0;
    const bool walked = zx::FindFinalDeflateBlock(stream.data(), stream.size(), start, end);
    if (walked) {
        ++stats.walked;
        if (start >= end || end > std::uint64_t{stream.size()} * 8) Fail("walker out of range");
    }
    ByteBuffer inflated;
    std::size_t consumed = 0;
    const bool valid =
        InflateRaw(stream.data(), stream.size(), inflated, consumed) && consumed == stream.size();
    if (valid) {
        ++stats.zlibAgreed;
        if (!walked) Fail("walker refused a stream zlib reads");
        if ((end + 7) >> 3 != stream.size()) Fail("walker found another end than zlib");
    }
    // What the stripe is said to hold: zlib's reading when there is one, else any bytes.
    const ByteBuffer data = valid ? inflated : ByteBuffer(stream.rbegin(), stream.rend());
    ByteBuffer piece = stream;
    piece.insert(piece.end(), in.Byte() % 4, 0xFF);  // stale bytes of an earlier stripe
    const StripeForm form = zx::JoinOrStore(data.data(), data.size(), piece, stream.size());
    if (form == StripeForm::Stored) {
        ++stats.stored;
        if (valid) Fail("a stream zlib reads was not joined");
    } else {
        ++stats.joined;
        if (!walked) Fail("joined a stream the walker refused");
        if (!valid) return;  // lenient walker, nothing to compare the data with
    }
    // Twice in a row, so the joining block is read as a block boundary too.
    ByteBuffer twice = data;
    twice.insert(twice.end(), data.begin(), data.end());
    const std::uint32_t adler = zx::CombineAdler32(Adler(data), Adler(data), data.size());
    if (adler != Adler(twice)) Fail("combined checksum differs from zlib's");
    ExpectStream({piece, piece}, twice, adler);
}

void DataInStripes(zx::fuzz::FuzzInput& in) {
    const int pieces = 1 + static_cast<int>(in.Below(8));
    const int baseLevel = static_cast<int>(in.Below(13));  // 0: a level per stripe
    ByteBuffer data;
    if (in.Flag()) {
        // Noise, which libdeflate stores; large enough for several stored blocks.
        std::uint64_t rng = in.U32();
        data.resize(in.Below(200000));
        for (auto& b : data) b = static_cast<std::uint8_t>(zx::fuzz::SplitMix64(rng) >> 13);
        if (in.Flag())  // or runs broken by noise
            for (std::size_t i = 0; i < data.size(); ++i)
                if ((i / 1024) % 2 == 0) data[i] = 0;
    } else {
        data.assign(in.Rest(), in.Rest() + in.RestSize());
    }
    // The last stripe keeps its final block, as the writer's does, or, for some inputs, is
    // joined too and the final empty block ends the stream.
    const bool lastEnds = in.Flag();
    std::vector<ByteBuffer> joined;
    ByteBuffer reused;  // one buffer for every stripe, as one thread has
    zx::FastDeflater fast;
    std::uint32_t adler = 1;
    std::size_t at = 0;
    bool ended = false;
    for (int p = 0; p < pieces && at < data.size(); ++p) {
        const std::size_t left = data.size() - at;
        const std::size_t n =
            p == pieces - 1
                ? left
                : 1 + in.Below(static_cast<std::uint32_t>(std::min<std::size_t>(left, 1u << 20)));
        const bool last = lastEnds && n == left;
        if (in.Below(3) == 0) {
            fast.Compress(data.data() + at, n, last, reused);
            ++stats.ours;
        } else {
            const int level = baseLevel != 0 ? baseLevel : 1 + static_cast<int>(in.Below(12));
            libdeflate_compressor* c = libdeflate_alloc_compressor(level);
            if (c == nullptr) Fail("no compressor");
            const StripeForm form = zx::DeflateStripe(c, data.data() + at, n, reused, last);
            libdeflate_free_compressor(c);
            ++stats.stripes;
            if (form != (last ? StripeForm::Final : StripeForm::Compressed))
                Fail("libdeflate's output could not be joined");
        }
        ended = last;
        joined.push_back(reused);
        const ByteBuffer part(data.begin() + static_cast<std::ptrdiff_t>(at),
                              data.begin() + static_cast<std::ptrdiff_t>(at + n));
        adler = zx::CombineAdler32(adler, Adler(part), n);
        at += n;
    }
    if (adler != Adler(data)) Fail("combined checksum differs from zlib's");
    ExpectStream(joined, data, adler, ended);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zx::fuzz::FuzzInput in(data, size);
    if ((in.Byte() & 1) == 0) {
        AnyStream(in);
    } else {
        DataInStripes(in);
    }
    return 0;
}
