#pragma once
// Picture bytes to image and back. Works in memory only and keeps no state between calls:
// why a call failed comes back with its result.

#include <cstdint>

#include "platform/bytes.h"
#include "platform/gdiplus.h"
#include "platform/gdiplus_handles.h"
#include "platform/reason.h"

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

// The picture, owned, or why there is none (EmptyFile, NotAPicture, DamagedPicture,
// PictureTooLarge, OutOfMemory, ImagingNotStarted).
struct DecodedImage {
    OwnedImage image;
    Fault fault;
};
DecodedImage DecodeImage(const ByteBuffer& bytes);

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

// A drawing step of a render that failed with `status`. For want of memory the render must
// give no output rather than a picture without its mark: true then, and the render's fault
// is OutOfMemory.
bool RenderStepFailed(GpStatus status);

// Why a decode that ended with `status` gave no picture (Reason::None for Ok).
Fault DecodeFault(GpStatus status);

// Why an encode that ended with `status` gave no bytes (Reason::None for Ok): OutOfMemory,
// PictureTooLarge, or CannotEncode.
Fault EncodeFault(GpStatus status);

}  // namespace zx
