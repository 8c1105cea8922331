#pragma once
// A deflate coder for filtered photographs: no search for earlier strings, only runs of a
// repeated byte (as matches at distance 1) and a Huffman code per block fitted to a sample of
// the block's bytes. Several times faster than libdeflate's fastest level on photos, for a few
// per cent more bytes; flat graphics, where matches far back pay, stay with libdeflate.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/bytes.h"

namespace zx {

class FastDeflater {
  public:
    // Replaces `out` with `size` bytes at `data` as raw deflate blocks. Unless `last`, none is
    // final and an empty stored block brings the end to a byte boundary, so that the next
    // stripe's blocks can follow; with `last` the final block ends the stream. Throws
    // std::bad_alloc.
    void Compress(const std::uint8_t* data, std::size_t size, bool last, ByteBuffer& out);

  private:
    std::unique_ptr<std::uint8_t[]> scratch_;  // left uninitialised: only pages written count
    std::size_t capacity_ = 0;
};

// About how many bytes FastDeflater takes for `size` bytes at `data`, for choosing between it
// and libdeflate on a sample.
std::size_t EstimateFastDeflateSize(const std::uint8_t* data, std::size_t size);

}  // namespace zx
