#pragma once
// A tEXt chunk right after a PNG file's header, where a reader of the file's first bytes
// finds it: the command line keeps the options an output was made with there.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/format_sniffing.h"

namespace zx {

// Inserts a tEXt chunk `keyword` = `text` right after IHDR. `keyword` is 1 to 79 Latin-1
// characters without NUL; `text` holds no NUL. False, and `png` unchanged, when `png` does
// not start with a PNG signature and an IHDR chunk or the keyword is unusable.
bool InsertPngTextAfterHeader(ByteBuffer& png, std::string_view keyword, std::string_view text);

// Inserts a chunk of type `type` (four letters) holding `data` right before the first IDAT
// chunk, where chunks that describe the picture belong (eXIf, iTXt). False, and `png`
// unchanged, when `png` is not a PNG file whose chunks lead whole to an IDAT.
bool InsertPngChunkBeforeImageData(ByteBuffer& png, std::string_view type, ByteView data);

// An iTXt chunk's data: `keyword`, uncompressed UTF-8 `text`, no language.
ByteBuffer PngInternationalText(std::string_view keyword, std::string_view text);

// What a file starting with `head` says about itself in its first bytes.
struct PngHead {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::string> text;  // the tEXt `keyword` right after IHDR, when there is one
};

// Reads the signature, IHDR and, when the next chunk is a tEXt chunk for `keyword` held
// whole in `head` with a correct CRC, its text. Nothing when `head` is not the start of a
// PNG file.
std::optional<PngHead> ReadPngHead(const std::uint8_t* head, std::size_t size,
                                   std::string_view keyword);

// Enough of a file's start for ReadPngHead with a short text.
inline constexpr std::size_t kPngHeadBytes = 256;

}  // namespace zx
