#pragma once
// Picture bytes to image and back. Works in memory only and keeps no state between calls,
// except the reason for the last failure on each thread (see DescribeUndecodable).

#include <cstdint>

#include "platform/bytes.h"
#include "platform/gdiplus.h"

namespace zx {

// A decoded picture; 0 means none. Whoever receives a non-zero handle disposes of it with
// GdipDisposeImage.
using ImageHandle = GpImage*;

// The picture in `bytes` (any format the platform reads), upright as its EXIF orientation
// says, with its colour profile; 0 when nothing could be decoded. The bytes are read in place
// (never copied) and may be freed as soon as this returns.
ImageHandle DecodeImageBytes(const ByteBuffer& bytes);
// The same, with the status of the decode (Ok with a picture; otherwise 0 and why).
ImageHandle DecodeImageBytes(const ByteBuffer& bytes, GpStatus& status);

// Whether the start of a file (a few hundred bytes) announces a format that decodes here.
// Looks at the signature only: a damaged picture passes, a text file does not.
bool LooksLikePictureStart(const std::uint8_t* bytes, std::size_t size);

// Width and height in pixels; 0 for a 0 handle or when the query fails.
std::int32_t ImageWidthOf(ImageHandle image);
std::int32_t ImageHeightOf(ImageHandle image);

// A PNG file of the image; empty when encoding failed or the handle is 0.
ByteBuffer EncodePngBytes(ImageHandle image);
// The same, with the status of the encode.
ByteBuffer EncodePngBytes(ImageHandle image, GpStatus& status);

// The reasons DescribeUndecodable gives; front ends show or translate them.
inline constexpr char kEmptyFile[] = "empty file";
inline constexpr char kNotAPicture[] = "not a picture";
inline constexpr char kDamagedPicture[] = "damaged picture";
inline constexpr char kPictureTooLarge[] = "too large";
inline constexpr char kOutOfMemory[] = "out of memory";
inline constexpr char kImagingNotStarted[] = "imaging not started";
inline constexpr char kCannotEncode[] = "cannot encode";

// A drawing step of a render that failed with `status`. For want of memory the render must
// give no output rather than a picture without its mark; true then, and DescribeUndecodable
// names the reason.
bool RenderStepFailed(GpStatus status);

// The reason for a failed decode or encode with this status (kCannotEncode for a status that
// names no reason of its own).
const char* DescribeStatus(GpStatus status);

// Why `bytes` give no picture (or no output), as one of the reasons above. Only meaningful
// after a decode or a render gave nothing. When the bytes decode now, the reason is that of
// the last failed decode or encode on this thread since the last call (memory that ran out,
// a canvas too large), and kCannotEncode when there was none.
const char* DescribeUndecodable(const ByteBuffer& bytes);

}  // namespace zx
