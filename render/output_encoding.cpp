#include "render/output_encoding.h"

namespace zx {

ByteBuffer EncodeOutput(ImageHandle image, const OutputOptions& output, const ByteBuffer& source,
                        GpStatus& status) {
    (void)source;
    switch (output.format) {
        case OutputFormat::PngData:
        case OutputFormat::Png:
            return EncodePngBytes(image, status);
        case OutputFormat::Jpeg:
        case OutputFormat::Webp:
            break;
    }
    status = NotImplemented;
    return {};
}

const char* OutputExtension(OutputFormat format) {
    switch (format) {
        case OutputFormat::PngData:
            return ".jpg";
        case OutputFormat::Png:
            return ".png";
        case OutputFormat::Jpeg:
            return ".jpg";
        case OutputFormat::Webp:
            return ".webp";
    }
    return ".jpg";
}

}  // namespace zx
