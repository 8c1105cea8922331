#pragma once
// Reads a fuzz input as a sequence of choices; past the end every choice is 0.

#include <cstddef>
#include <cstdint>

namespace zx::fuzz {

class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t U16() { return Byte() | std::uint32_t{Byte()} << 8; }
    std::uint32_t U32() { return U16() | U16() << 16; }
    // A value in [0, n), n > 0.
    std::uint32_t Below(std::uint32_t n) { return (n <= 256 ? Byte() : U32()) % n; }
    bool Flag() { return (Byte() & 1) != 0; }

    const std::uint8_t* Rest() const { return data_ + at_; }
    std::size_t RestSize() const { return size_ - at_; }
    void Skip(std::size_t n) { at_ += n < RestSize() ? n : RestSize(); }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A small fast generator for noise that the input seeds.
inline std::uint64_t SplitMix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace zx::fuzz
