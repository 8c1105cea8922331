#pragma once
// The orientation tag of an EXIF block, read the way Qt's JPEG reader has always read it, so
// pictures turn exactly as they did. Every read is bounds-checked.

#include "platform/format_sniffing.h"

namespace zx {

// How to turn a picture upright, as clockwise quarter turns followed by a left-right mirror.
struct Uprighting {
    int quarterTurns = 0;
    bool mirror = false;
};

// `app1` is the data of the file's APP1 segments, one after the other. The orientation value
// 1 to 8 from the first image directory chain that has one, or 0 when there is none or the
// block is malformed.
int ExifOrientation(ByteView app1);

// The tiff:Orientation of an XMP packet, as an attribute or an element; 0 when there is none.
int XmpOrientation(ByteView xmp);

// The turn that puts a picture stored with this orientation upright (none for 0 or 1).
Uprighting UprightingFor(int orientation);

}  // namespace zx
