#pragma once
// The few layouts of simple formats that Qt's readers get wrong: 16-bit BMP pixels (widened
// without repeating their high bits), 32-bit ones in bit fields after a version-3 header and plain
// (ASCII) Netpbm files (digits of a plain bitmap may run together). Everything else in these
// formats stays with Qt's readers.

#include "platform/picture_decoding.h"

namespace zx {

// NotImplemented when the file is not a BMP with a Windows header and 16-bit pixels, or
// 32-bit ones in bit fields; otherwise Ok, ValueOverflow, GenericError (pixels missing, masks
// that describe nothing) or OutOfMemory.
GpStatus DecodeBmpFields(ByteView bytes, DecodedPicture& out);

// NotImplemented when the file is not a plain PBM, PGM or PPM (P1, P2, P3); otherwise Ok,
// ValueOverflow, GenericError (too few samples, a sample above the maximum) or OutOfMemory.
GpStatus DecodePlainPnm(ByteView bytes, DecodedPicture& out);

// NotImplemented when the file is not a PAM (P7); otherwise Ok, ValueOverflow, GenericError
// or OutOfMemory. Qt has no reader for it.
GpStatus DecodePam(ByteView bytes, DecodedPicture& out);

// Whether the file starts like a PAM.
inline bool LooksLikePam(ByteView b) {
    return b.size() >= 3 && b[0] == 'P' && b[1] == '7' &&
           (b[2] == '\n' || b[2] == ' ' || b[2] == '\r');
}

}  // namespace zx
