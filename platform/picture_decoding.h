#pragma once
// From file bytes to pixels in our working formats (RGB32 without alpha, straight ARGB32
// with): PNG and JPEG through our own decoders, HEIF and AVIF through libheif, TIFF through
// libtiff, every other format through Qt's readers. Every picture comes out upright: by the
// format's own orientation where it has one (TIFF's tag, HEIF's transforms), otherwise by its
// EXIF orientation (JPEG, PNG, WebP), otherwise by the XMP tiff:Orientation.

#include <QByteArray>
#include <QImage>

#include "platform/bytes.h"
#include "platform/format_sniffing.h"
#include "platform/gdiplus_status.h"

namespace zx {

struct DecodedPicture {
    QImage pixels;          // upright, in a working format
    QByteArray iccProfile;  // empty when the file carries none (or one Qt cannot parse)
    int frames = 1;         // frames or pages in the file; only the first is decoded
};

// Ok, UnknownImageFormat, ValueOverflow (above MaxImagePixels, or a header claiming so),
// GenericError (damaged: cut off, corrupt data, or a size its bytes cannot describe) or
// OutOfMemory. Never throws; `bytes` are read in place.
GpStatus DecodePicture(ByteView bytes, DecodedPicture& out);

// Only Qt's readers, for every format: what every picture decoded to before our own decoders.
// The PNG and JPEG decoders are held to it.
GpStatus DecodeWithQt(ByteView bytes, DecodedPicture& out);

bool TooManyPixels(std::int64_t w, std::int64_t h);

// Whether a reader knows the format that a file's first bytes announce (its signature), without
// decoding anything. `head` is the start of a file; a few hundred bytes are enough.
bool KnownPictureFormat(ByteView head);

// The most memory one picture may take in Qt's readers, in MiB; by default enough for the
// largest picture in 16-bit channels. The decode fuzz target lowers it so that a tiny file
// claiming a huge picture in one of Qt's formats cannot exhaust a run's memory.
void SetQtReaderAllocationLimitMb(int mb);

}  // namespace zx
