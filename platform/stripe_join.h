#pragma once
// How stripes compressed on their own become one zlib stream. Our own coder's stripes already
// end on an empty stored block and need nothing from here but the checksum. libdeflate only
// writes whole raw deflate streams, each ending in a final block, and does not say where it
// starts; a stripe can be followed by the next once that block is found (by walking the codes),
// made an ordinary one and an empty stored block brings it to a byte boundary.
// The last stripe keeps its final block, which ends the stream (or, when it could not, a final
// empty stored block does); the Adler-32 of all the data, combined from the stripes' own,
// follows.

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

struct libdeflate_compressor;

namespace zx {

enum class StripeForm {
    Compressed,  // libdeflate's blocks, joined
    Stored,      // the data as it is, when libdeflate's output could not be joined
    Final,       // libdeflate's whole stream, its final block ending the stream
};

// Replaces `out` with `size` bytes at `data` as deflate blocks none of which is final, ending
// on a byte boundary; or, for the `last` stripe, as libdeflate's stream whose final block ends
// the whole stream, which needs no walk through its codes (Stored when libdeflate failed).
// `out` may be reused from call to call. Throws std::bad_alloc.
StripeForm DeflateStripe(libdeflate_compressor* compressor, const std::uint8_t* data,
                         std::size_t size, ByteBuffer& out, bool last = false);

// The second half of DeflateStripe, apart so that tests can feed it any stream: the first
// `written` bytes of `out` should be a complete raw deflate stream of `data`. Makes them
// joinable, or replaces them with `data` in stored blocks when they cannot be walked.
StripeForm JoinOrStore(const std::uint8_t* data, std::size_t size, ByteBuffer& out,
                       std::size_t written);

// Where the final block of a complete raw deflate stream starts and where it ends, in bits from
// the start. False when the stream is not one that can be walked to its end.
bool FindFinalDeflateBlock(const std::uint8_t* data, std::size_t size, std::uint64_t& finalStart,
                           std::uint64_t& end);

// Appends the data as non-final stored blocks of at most 65535 bytes (at least one block).
void AppendStoredBlocks(const std::uint8_t* data, std::size_t size, ByteBuffer& out);

// The five bytes that close a stream of joined stripes: a final, empty stored block. The
// big-endian Adler-32 follows them.
inline constexpr std::uint8_t kFinalEmptyBlock[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};

// Unsigned counterpart of zlib's adler32_combine: the checksum of A followed by B from the
// checksums of A and B and the length of B.
std::uint32_t CombineAdler32(std::uint32_t adlerA, std::uint32_t adlerB, std::uint64_t lengthB);

}  // namespace zx
