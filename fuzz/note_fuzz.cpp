// The note that outputs carry: reading the heads of PNG, JPEG and WebP files of any bytes, and
// adding a note that is then read back.
#include <cstdlib>

#include "fuzz/note_property.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!zx::fuzz::OutputNoteHolds(data, size)) std::abort();
    return 0;
}
