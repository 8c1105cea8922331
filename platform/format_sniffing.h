#pragma once
// What a file's first bytes say: which format it is, the size its header claims, and whether
// the bytes that format needs are all there. Reads only within the given bytes.

#include <cstdint>
#include <span>
#include <string_view>

namespace zx {

using ByteView = std::span<const std::uint8_t>;

enum class PictureKind { Png, Jpeg, Heif, Tiff, Other };

// PNG by its 8-byte signature, JPEG by its start-of-image marker (as Qt tells them apart),
// HEIF and AVIF by a HEIF brand in their file type box, TIFF (classic and big, either byte
// order) by its header; everything else is Other.
PictureKind SniffPictureKind(ByteView bytes);

// The `bytes`-byte (1 to 4) little-endian number at `at`; the caller checks the length.
std::uint32_t LittleEndian(ByteView b, std::size_t at, int bytes);

// The size that a PNG or BMP header claims; `known` is false for other formats.
struct ClaimedSize {
    bool known = false;
    std::int64_t width = 0;
    std::int64_t height = 0;
};
ClaimedSize SizeFromHeader(ByteView bytes);

// Type byte and depth of an uncompressed or run-length TGA header (TGA has no signature).
bool LooksLikeTga(ByteView bytes);

// Some of Qt's readers fill in whatever a cut-off file lacks and report success. For the
// formats common enough as photos and screenshots (Qt's names "jpeg", "jpg", "bmp", "gif"),
// whether the file holds all its data; true for every other format.
bool LooksComplete(std::string_view qtFormat, ByteView bytes);

// A JPEG's first scan is followed by its end-of-image marker.
bool JpegHasItsEnd(ByteView bytes);

}  // namespace zx
