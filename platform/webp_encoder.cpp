/*
 * Encodes a picture as lossy WebP through libwebp and edits the file's chunks through its muxer.
 * EncodeWebp imports the pixels into a WebPPicture owned by WebpPicture, encodes into a memory
 * writer and copies the result into the output. When the picture has an RGB profile, SetChunks
 * then rebuilds that file with an ICCP chunk. AddWebpMetadata runs the same muxer step on a copy,
 * so the caller's file changes only when the rebuild succeeds.
 */
#include "platform/webp_encoder.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>
#include <new>
#include <utility>

namespace zx {
namespace {

// The picture's pixels as libwebp's BGRA rows, which our words already are in memory.
struct WebpPicture {
    WebPPicture picture;
    bool ready = false;
    // When init fails, `ready` stays false and EncodeWebp gives up before touching the picture.
    WebpPicture() { ready = WebPPictureInit(&picture) != 0; }
    ~WebpPicture() { WebPPictureFree(&picture); }
    WebpPicture(const WebpPicture&) = delete;
    WebpPicture& operator=(const WebpPicture&) = delete;
};

struct MuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};
using MuxPtr = std::unique_ptr<WebPMux, MuxDeleter>;

// Sets `chunks` on the file in `webp` and assembles it anew.
bool SetChunks(ByteBuffer& webp, std::initializer_list<std::pair<const char*, ByteView>> chunks) {
    const WebPData input{webp.data(), webp.size()};
    // With copy_data 0 the mux refers to `webp`'s own bytes, so `webp` is replaced only after
    // assembly, from libwebp's separate buffer.
    MuxPtr mux(WebPMuxCreate(&input, 0));
    if (!mux) return false;
    for (const auto& [fourcc, bytes] : chunks) {
        // An empty chunk is skipped, so an empty EXIF or XMP argument leaves that chunk out rather
        // than writing it empty.
        if (bytes.empty()) continue;
        const WebPData data{bytes.data(), bytes.size()};
        if (WebPMuxSetChunk(mux.get(), fourcc, &data, 1) != WEBP_MUX_OK) return false;
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) return false;
    // If the copy throws, the assembled buffer is freed before the exception goes on, so it is not
    // leaked.
    try {
        webp.assign(assembled.bytes, assembled.bytes + assembled.size);
    } catch (const std::bad_alloc&) {
        WebPDataClear(&assembled);
        throw;
    }
    WebPDataClear(&assembled);
    return true;
}

}  // namespace

GpStatus EncodeWebp(const EncoderPixels& p, int quality, ByteBuffer& out) {
    out.clear();
    // `out` is cleared first, so every early return leaves it empty.
    if (quality < 1 || quality > 100 || p.width == 0 || p.height == 0) return InvalidParameter;
    // Checked before the casts to int below, so a huge size is reported rather than wrapped.
    if (p.width > WEBP_MAX_DIMENSION || p.height > WEBP_MAX_DIMENSION) return ValueOverflow;
    try {
        WebPConfig config;
        if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(quality)))
            return GenericError;
        WebpPicture holder;
        if (!holder.ready) return GenericError;
        WebPPicture& picture = holder.picture;
        picture.use_argb = 1;
        picture.width = static_cast<int>(p.width);
        picture.height = static_cast<int>(p.height);
        if (p.pixels == nullptr) {
            // A canvas never drawn on: all transparent.
            if (!WebPPictureAlloc(&picture)) return OutOfMemory;
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x)
                    picture.argb[static_cast<std::ptrdiff_t>(y) * picture.argb_stride + x] = 0;
        } else {
            const int stride = static_cast<int>(p.strideBytes);
            const int imported = p.opaque ? WebPPictureImportBGRX(&picture, p.pixels, stride)
                                          : WebPPictureImportBGRA(&picture, p.pixels, stride);
            // A failed import is reported as OutOfMemory.
            if (!imported) return OutOfMemory;
        }
        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &writer;
        const bool encoded = WebPEncode(&config, &picture) != 0;
        // The error code is read while the picture still holds it, to tell memory failures apart
        // from the rest.
        const WebPEncodingError error = picture.error_code;
        GpStatus status = Ok;
        try {
            if (encoded) out.assign(writer.mem, writer.mem + writer.size);
        } catch (const std::bad_alloc&) {
            status = OutOfMemory;
        }
        // The writer's buffer is freed on every path after encoding, including a failed copy.
        WebPMemoryWriterClear(&writer);
        if (!encoded)
            return error == VP8_ENC_ERROR_OUT_OF_MEMORY ||
                           error == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY
                       ? OutOfMemory
                       : GenericError;
        // The profile is added only when `out` holds the encoded file; if muxing fails, `out` is
        // emptied so no file goes out without its profile.
        if (status == Ok && IsRgbProfile(p.iccProfile) &&
            !SetChunks(out, {{"ICCP", p.iccProfile}})) {
            out.clear();
            return GenericError;
        }
        return status;
    } catch (const std::bad_alloc&) {
        out.clear();
        return OutOfMemory;
    }
}

bool AddWebpMetadata(ByteBuffer& webp, ByteView exif, ByteView xmp) {
    ByteBuffer copy = webp;
    if (!SetChunks(copy, {{"EXIF", exif}, {"XMP ", xmp}})) return false;
    webp = std::move(copy);
    return true;
}

}  // namespace zx
