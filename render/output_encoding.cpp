/*
 * Turns a marked canvas into an output file's bytes. EncodeAs reads the canvas's pixels once and
 * hands them to the PNG, JPEG or WebP encoder. When the run keeps metadata, EncodeOutput then
 * copies it from the source into those bytes. Any failure, including a thrown bad_alloc, gives
 * empty bytes with `status` set. OutputExtension maps each format to its file extension.
 */
#include "render/output_encoding.h"

#include <new>

#include "platform/jpeg_encoder.h"
#include "platform/metadata.h"
#include "platform/png_writer.h"
#include "platform/webp_encoder.h"

namespace zx {
namespace {

// One route for every format: the canvas's rows, read once, to the format's encoder.
ByteBuffer EncodeAs(ImageHandle image, const OutputOptions& output, GpStatus& status) {
    EncoderPixels pixels;
    status = GdipGetImagePixelsForEncoder(image, &pixels);
    if (status != Ok) return {};
    ByteBuffer bytes;
    switch (output.format) {
        case OutputFormat::PngData:
        case OutputFormat::Png:
            // WritePng reports only success or failure; failure counts as OutOfMemory.
            status = WritePng(pixels, bytes) ? Ok : OutOfMemory;
            break;
        case OutputFormat::Jpeg:
            status = EncodeJpeg(pixels, output.quality, output.background, bytes);
            break;
        case OutputFormat::Webp:
            status = EncodeWebp(pixels, output.quality, bytes);
            break;
    }
    // Bytes may be partial when `status` is not Ok; EncodeOutput discards them then.
    return bytes;
}

MetadataTarget TargetOf(OutputFormat format) {
    switch (format) {
        case OutputFormat::Jpeg:
            return MetadataTarget::Jpeg;
        case OutputFormat::Webp:
            return MetadataTarget::Webp;
        // PngData bytes are PNG despite their ".jpg" name, so they take PNG metadata.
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
            // The size given is the canvas's, which can differ from the source's after fitting.
            const MetadataChoice choice{output.stripGps,
                                        static_cast<std::uint32_t>(ImageWidthOf(image)),
                                        static_cast<std::uint32_t>(ImageHeightOf(image))};
            status = CopyMetadata(source, choice, TargetOf(output.format), bytes);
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
    // Reached only for a value outside the enumeration.
    return ".jpg";
}

}  // namespace zx
