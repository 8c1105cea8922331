#include "tests/support/independent_decoders.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>
#include <webp/decode.h>

namespace zx::test {
namespace {

struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

extern "C" void TestJpegError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

}  // namespace

// libjpeg's own reading of a JPEG file as RGB32; null when it refuses the file.
QImage DecodeWithLibjpeg(const QByteArray& bytes) {
    // Static so that nothing the longjmp skips over needs destroying.
    static jpeg_decompress_struct cinfo;
    static JpegErrors errors;
    static QImage image;
    image = QImage();
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = TestJpegError;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    image = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                   QImage::Format_RGB32);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.scanLine(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

// libwebp's reading of a WebP file as ARGB32; null when it refuses the file.
QImage DecodeWithLibwebp(const QByteArray& bytes) {
    int width = 0, height = 0;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    if (!WebPGetInfo(data, static_cast<std::size_t>(bytes.size()), &width, &height)) return {};
    QImage image(width, height, QImage::Format_ARGB32);
    if (!WebPDecodeBGRAInto(data, static_cast<std::size_t>(bytes.size()), image.bits(),
                            static_cast<std::size_t>(image.sizeInBytes()),
                            static_cast<int>(image.bytesPerLine())))
        return {};
    return image;
}

}  // namespace zx::test
