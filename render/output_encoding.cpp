#include "render/output_encoding.h"

#include <new>

#include "platform/jpeg_encoder.h"
#include "platform/metadata.h"
#include "platform/webp_encoder.h"

namespace zx {
namespace {

ByteBuffer EncodeAs(ImageHandle image, const OutputOptions& output, GpStatus& status) {
    if (output.format == OutputFormat::PngData || output.format == OutputFormat::Png)
        return EncodePngBytes(image, status);
    EncoderPixels pixels;
    status = GdipGetImagePixelsForEncoder(image, &pixels);
    if (status != Ok) return {};
    ByteBuffer bytes;
    status = output.format == OutputFormat::Jpeg
                 ? EncodeJpeg(pixels, output.quality, output.background, bytes)
                 : EncodeWebp(pixels, output.quality, bytes);
    return bytes;
}

MetadataTarget TargetOf(OutputFormat format) {
    switch (format) {
        case OutputFormat::Jpeg:
            return MetadataTarget::Jpeg;
        case OutputFormat::Webp:
            return MetadataTarget::Webp;
        case OutputFormat::PngData:
        case OutputFormat::Png:
            break;
    }
    return MetadataTarget::Png;
}

}  // namespace

ByteBuffer EncodeOutput(ImageHandle image, const OutputOptions& output, const ByteBuffer& source,
                        GpStatus& status) {
    try {
        ByteBuffer bytes = EncodeAs(image, output, status);
        if (status != Ok) return {};
        if (output.keepMetadata) {
            status = CopyMetadata(source, {output.stripGps}, TargetOf(output.format), bytes);
            if (status != Ok) return {};
        }
        return bytes;
    } catch (const std::bad_alloc&) {
        status = OutOfMemory;
        return {};
    }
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
