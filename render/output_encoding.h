#pragma once
// A marked canvas to the bytes of its output file, in the format the run asked for.

#include "platform/bytes.h"
#include "platform/gdiplus.h"
#include "render/codec.h"
#include "render/mark_options.h"

namespace zx {

// The output file's bytes for `image`; `source` is the source file's bytes, read for what the
// output keeps of it. Empty, with `status` saying why, when encoding failed.
ByteBuffer EncodeOutput(ImageHandle image, const OutputOptions& output, const ByteBuffer& source,
                        GpStatus& status);

// The output file's extension with its dot: ".jpg" for PNG data under the window's name.
const char* OutputExtension(OutputFormat format);

}  // namespace zx
