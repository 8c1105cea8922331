#include "platform/exif_orientation.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace zx {
namespace {

// A cursor that never reads outside the block; a read past the end gives nothing.
class Reader {
  public:
    explicit Reader(ByteView bytes) : bytes_(bytes) {}
    void SetBigEndian(bool big) { big_ = big; }
    std::size_t Pos() const { return pos_; }
    std::size_t Remaining() const { return pos_ <= bytes_.size() ? bytes_.size() - pos_ : 0; }
    void Seek(std::size_t pos) { pos_ = pos; }
    std::optional<std::uint32_t> Read(int size) {
        if (Remaining() < static_cast<std::size_t>(size)) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < size; ++i) {
            const std::uint32_t b = bytes_[pos_ + static_cast<std::size_t>(i)];
            v = big_ ? (v << 8) | b : v | (b << (8 * i));
        }
        pos_ += static_cast<std::size_t>(size);
        return v;
    }

  private:
    ByteView bytes_;
    std::size_t pos_ = 0;
    bool big_ = true;
};

}  // namespace

int ExifOrientation(ByteView app1) {
    constexpr std::size_t kHeader = 6;  // "Exif\0\0"
    // The standard allows five directories; a few more leave room for extensions.
    constexpr int kMaxDirectories = 10;
    if (app1.size() < kHeader || std::memcmp(app1.data(), "Exif\0\0", kHeader) != 0) return 0;
    Reader r(app1);
    r.Seek(kHeader);
    const auto order = r.Read(2);
    if (!order) return 0;
    if (*order == 0x4949) {
        r.SetBigEndian(false);
    } else if (*order != 0x4D4D) {
        return 0;
    }
    const auto magic = r.Read(2);
    auto offset = r.Read(4);
    if (!magic || *magic != 0x2A || !offset) return 0;

    for (int n = 0; n < kMaxDirectories; ++n) {
        // Only forwards, and only to a place inside the block.
        const std::uint64_t target = std::uint64_t{*offset} + kHeader;
        if (target < r.Pos() || target >= app1.size()) return 0;
        r.Seek(static_cast<std::size_t>(target));
        const auto entries = r.Read(2);
        if (!entries) return 0;
        for (std::uint32_t i = 0; i < *entries; ++i) {
            // Tag, type, count and the first value; the entry's last two bytes may be cut off.
            const auto tag = r.Read(2);
            const auto type = r.Read(2);
            const auto count = r.Read(4);
            const auto value = r.Read(2);
            if (!tag || !type || !count || !value) return 0;
            if (*tag == 0x0112) {
                if (*count != 1 || *type != 3 || *value < 1 || *value > 8) return 0;
                return static_cast<int>(*value);
            }
            if (!r.Read(2)) return 0;
        }
        offset = r.Read(4);
        if (!offset || *offset == 0) return 0;
    }
    return 0;
}

int XmpOrientation(ByteView xmp) {
    const std::string_view text(reinterpret_cast<const char*>(xmp.data()), xmp.size());
    static constexpr std::string_view kName = "tiff:Orientation";
    for (std::size_t at = text.find(kName); at != std::string_view::npos;
         at = text.find(kName, at + 1)) {
        // `tiff:Orientation="6"` or `<tiff:Orientation>6</tiff:Orientation>`.
        std::size_t v = at + kName.size();
        if (v < text.size() && text[v] == '=') {
            ++v;
            if (v < text.size() && (text[v] == '"' || text[v] == '\'')) ++v;
        } else if (v < text.size() && text[v] == '>') {
            ++v;
        } else {
            continue;
        }
        if (v + 1 < text.size() && text[v] >= '1' && text[v] <= '8' &&
            (text[v + 1] == '"' || text[v + 1] == '\'' || text[v + 1] == '<'))
            return text[v] - '0';
    }
    return 0;
}

Uprighting UprightingFor(int orientation) {
    switch (orientation) {
        case 2:  // mirrored left-right
            return {0, true};
        case 3:  // upside down
            return {2, false};
        case 4:  // mirrored top-bottom
            return {2, true};
        case 5:  // mirrored along the main diagonal
            return {1, true};
        case 6:  // turned a quarter anticlockwise
            return {1, false};
        case 7:  // mirrored along the other diagonal
            return {3, true};
        case 8:  // turned a quarter clockwise
            return {3, false};
        default:
            return {};
    }
}

}  // namespace zx
