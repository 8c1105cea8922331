/*
 * Encodes a picture into JPEG bytes through libjpeg and reports the outcome as a GpStatus.
 * EncodeJpeg checks the arguments and builds one heap-allocated Encode block. It installs an error
 * manager whose error_exit longjmps back into RunEncode, then runs the encode and destroys the
 * compressor on either outcome. Finally it copies libjpeg's malloc'd output into `out` and frees
 * it. RunEncode hands libjpeg the source rows directly when the picture is opaque, and otherwise
 * composites each row onto the background in a scratch row.
 */
#include "platform/jpeg_encoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <jpeglib.h>
// clang-format off
#include <jerror.h>
// clang-format on

#include "platform/library_messages.h"

namespace zx {
namespace {

// `base` has to stay the first member, because OnJpegEncodeError turns cinfo->err, which points at
// it, back into the whole ErrorManager.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    GpStatus failure = GenericError;
};

extern "C" void OnJpegEncodeError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    const int code = errors->base.msg_code;
    // Only the two allocation failures become OutOfMemory; every other fatal libjpeg error is
    // reported as GenericError.
    errors->failure =
        code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE ? OutOfMemory : GenericError;
    if (VerboseLibraryMessages()) {
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        std::fprintf(stderr, "libjpeg: %s\n", text);
    }
    // libjpeg's error_exit must not return; this jump makes setjmp in RunEncode yield 1.
    std::longjmp(errors->jump, 1);
}

// Warnings and trace output are dropped; only fatal errors reach OnJpegEncodeError.
extern "C" void IgnoreJpegMessage(j_common_ptr, int) {}

// Everything the encode touches lives here, outside the frame that calls setjmp, so nothing
// the longjmp skips over needs destroying or is left with an indeterminate value.
struct Encode {
    const EncoderPixels* picture = nullptr;
    int quality = 90;
    std::uint32_t background = 0xFFFFFFFF;
    jpeg_compress_struct cinfo;
    ErrorManager errors;
    unsigned char* buffer = nullptr;  // jpeg_mem_dest's, released with free()
    unsigned long size = 0;
    std::vector<std::uint8_t> row;
    GpStatus status = GenericError;
};

bool RunEncode(Encode& e) {
    jpeg_compress_struct& cinfo = e.cinfo;
    // Reached a second time after a libjpeg error: the recorded failure becomes the status, and
    // EncodeJpeg still destroys cinfo.
    if (setjmp(e.errors.jump)) {
        e.status = e.errors.failure;
        return false;
    }
    const EncoderPixels& p = *e.picture;
    jpeg_create_compress(&cinfo);
    // libjpeg allocates e.buffer itself and sets e.size when compression finishes; EncodeJpeg
    // frees it with free().
    jpeg_mem_dest(&cinfo, &e.buffer, &e.size);
    cinfo.image_width = p.width;
    cinfo.image_height = p.height;
    // Our words are B, G, R, A in memory: libjpeg reads them as they are.
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, e.quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // The profile is written between jpeg_start_compress and the first scanline, where libjpeg
    // accepts extra markers.
    if (IsRgbProfile(p.iccProfile))
        jpeg_write_icc_profile(&cinfo, p.iccProfile.data(),
                               static_cast<unsigned int>(p.iccProfile.size()));
    // Must match the condition that sizes e.row in EncodeJpeg; a non-direct encode with an empty
    // row would write out of bounds.
    const bool direct = p.opaque && p.pixels != nullptr;
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::uint32_t y = cinfo.next_scanline;
        JSAMPROW row;
        if (direct) {
            // Row y starts y * strideBytes into the pixels, e.g. y = 3 and stride 4000 give 12000;
            // the ptrdiff_t product avoids 32-bit overflow on large pictures.
            row = const_cast<JSAMPROW>(p.pixels + static_cast<std::ptrdiff_t>(y) * p.strideBytes);
        } else {
            auto* words = reinterpret_cast<std::uint32_t*>(e.row.data());
            for (std::uint32_t x = 0; x < p.width; ++x)
                words[x] = FlattenedOnto(PixelAt(p, x, y), e.background);
            row = e.row.data();
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    e.status = Ok;
    return true;
}

}  // namespace

GpStatus EncodeJpeg(const EncoderPixels& picture, int quality, std::uint32_t backgroundArgb,
                    ByteBuffer& out) {
    out.clear();
    // Argument errors are checked before size limits, so a zero-width picture gives
    // InvalidParameter.
    if (quality < 1 || quality > 100 || picture.width == 0 || picture.height == 0)
        return InvalidParameter;
    if (picture.width > JPEG_MAX_DIMENSION || picture.height > JPEG_MAX_DIMENSION)
        return ValueOverflow;
    try {
        auto e = std::make_unique<Encode>();
        e->picture = &picture;
        e->quality = quality;
        e->background = backgroundArgb;
        if (!picture.opaque || picture.pixels == nullptr)
            e->row.resize(std::size_t{picture.width} * 4);
        e->cinfo.err = jpeg_std_error(&e->errors.base);
        e->errors.base.error_exit = OnJpegEncodeError;
        e->errors.base.emit_message = IgnoreJpegMessage;
        const bool finished = RunEncode(*e);
        // Runs after success and after a longjmp alike.
        jpeg_destroy_compress(&e->cinfo);
        GpStatus status = e->status;
        try {
            // Only a finished encode is copied; if this copy throws, the buffer is still freed
            // below.
            if (finished) out.assign(e->buffer, e->buffer + e->size);
        } catch (const std::bad_alloc&) {
            status = OutOfMemory;
        }
        std::free(e->buffer);
        return status;
    } catch (const std::bad_alloc&) {
        out.clear();
        return OutOfMemory;
    }
}

}  // namespace zx
