#include "platform/jpeg_decoder.h"

#include <QColorSpace>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

// jpeglib.h needs FILE and size_t declared first, and its configuration decides which
// messages jerror.h declares.
#include <jpeglib.h>
// clang-format off
#include <jerror.h>
// clang-format on

#include "platform/colour_profile.h"
#include "platform/exif_orientation.h"
#include "platform/library_messages.h"
#include "platform/pixel_ops.h"

namespace zx {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool damaged = false;
    GpStatus failure = GenericError;
};

// The warnings that say the picture's data is corrupt or missing; the decoder fills in what is
// lacking and carries on, but the result is not the picture. Stray bytes between segments
// (JWRN_EXTRANEOUS_DATA, left by a damaged EXIF or other APPn segment, or by a writer) and
// the other warnings about headers cost no pixel: those pictures are marked.
bool IsDamageWarning(int code) {
    switch (code) {
        case JWRN_ARITH_BAD_CODE:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_JPEG_EOF:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
            return true;
        default:
            return false;
    }
}

extern "C" void OnJpegError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    const int code = errors->base.msg_code;
    errors->failure =
        code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE ? OutOfMemory : GenericError;
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(errors->jump, 1);
}

extern "C" void OnJpegMessage(j_common_ptr cinfo, int level) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level >= 0) return;  // trace messages
    if (IsDamageWarning(errors->base.msg_code)) errors->damaged = true;
    (*cinfo->err->output_message)(cinfo);
}

extern "C" void PrintJpegMessage(j_common_ptr cinfo) {
    if (!VerboseLibraryMessages()) return;
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    std::fprintf(stderr, "libjpeg: %s\n", text);
}

// Everything the decode touches lives here, outside the frame that calls setjmp, so nothing
// the longjmp skips over needs destroying or is left with an indeterminate value.
struct Decode {
    ByteView bytes;
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    QImage image;
    QByteArray exif;  // the APP1 segments other than XMP's, one after the other
    QByteArray xmp;
    QByteArray icc;
    // CMYK samples through their profile; without one, as Qt has always read them.
    std::unique_ptr<CmykToSrgb> cmykProfile;
    GpStatus status = GenericError;
};

void CollectMarkers(Decode& d) {
    for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m != nullptr; m = m->next) {
        const auto* data = reinterpret_cast<const char*>(m->data);
        static constexpr char kXmp[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= sizeof kXmp &&
            std::memcmp(data, kXmp, sizeof kXmp) == 0) {
            if (d.xmp.isEmpty()) d.xmp = QByteArray(data, m->data_length);
        } else if (m->marker == JPEG_APP0 + 1) {
            d.exif.append(data, m->data_length);
        } else if (m->marker == JPEG_APP0 + 2 && m->data_length > 128 + 4 + 14 &&
                   std::memcmp(data, "ICC_PROFILE", 12) == 0) {
            // The chunks in file order, each after its 14-byte tag and sequence numbers.
            d.icc.append(data + 14, m->data_length - 14);
        }
    }
}

// The entropy-coded data follows the first scan header; it must be able to describe every
// block of at least the component with the fewest blocks.
bool ScanDataCanDescribe(const jpeg_decompress_struct& cinfo, std::size_t scanBytes) {
    std::uint64_t fewest = UINT64_MAX;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        fewest = std::min<std::uint64_t>(
            fewest, std::uint64_t{comp.width_in_blocks} * comp.height_in_blocks);
    }
    if (fewest == UINT64_MAX) return false;
    return scanBytes >= LeastJpegScanBytes(fewest, cinfo.arith_code != 0);
}

// Runs the decode; false when libjpeg gave up (the status says why).
bool RunDecode(Decode& d) {
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (setjmp(d.errors.jump)) {
        d.status = d.errors.failure;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, d.bytes.data(), static_cast<unsigned long>(d.bytes.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);  // EXIF
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);  // ICC profile
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
    // Saved markers live in the image's memory pool, which finishing the decode releases.
    CollectMarkers(d);

    if (TooManyPixels(cinfo.image_width, cinfo.image_height)) {
        d.status = ValueOverflow;
        return false;
    }
    if (!JpegHasItsEnd(d.bytes) || d.errors.damaged ||
        !ScanDataCanDescribe(cinfo, cinfo.src->bytes_in_buffer))
        return false;

    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    const bool rgb = cinfo.num_components == 3 || cinfo.num_components == 1;
    if (!cmyk && !rgb) return false;
    // Greyscale and colour land in RGB32 directly; CMYK goes through a row of its own.
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    jpeg_calc_output_dimensions(&cinfo);
    d.image = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                     QImage::Format_RGB32);
    if (d.image.isNull()) {
        d.status = OutOfMemory;
        return false;
    }
    JSAMPARRAY cmykRow = cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                           JPOOL_IMAGE, cinfo.output_width * 4, 1)
                              : nullptr;
    // Adobe's programs store CMYK inverted and mark the file as theirs.
    if (cmyk && SpaceOf(d.icc) == ProfileSpace::Cmyk)
        d.cmykProfile = CmykToSrgb::For(d.icc, cinfo.saw_Adobe_marker != 0);
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        if (!cmyk) {
            JSAMPROW row = d.image.scanLine(y);
            jpeg_read_scanlines(&cinfo, &row, 1);
            continue;
        }
        jpeg_read_scanlines(&cinfo, cmykRow, 1);
        if (d.cmykProfile) {
            d.cmykProfile->Convert(cmykRow[0], reinterpret_cast<QRgb*>(d.image.scanLine(y)),
                                   static_cast<int>(cinfo.output_width));
            continue;
        }
        // As Qt has always read CMYK: each ink channel scaled by the fourth, as stored.
        const JSAMPLE* in = cmykRow[0];
        auto* px = reinterpret_cast<QRgb*>(d.image.scanLine(y));
        for (JDIMENSION i = 0; i < cinfo.output_width; ++i, in += 4) {
            const int k = in[3];
            px[i] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
        }
    }
    jpeg_finish_decompress(&cinfo);
    d.status = d.errors.damaged ? GenericError : Ok;
    return d.status == Ok;
}

}  // namespace

std::uint64_t LeastJpegScanBytes(std::uint64_t fewestBlocks, bool arithmeticCoded) {
    // Huffman coding spends at least one bit on every block's DC difference in the first scan
    // that holds the component, sequential or progressive (an AC scan before it is reported
    // as corrupt). Arithmetic coding has no such floor; those rare files only have to give a
    // byte to every 512 blocks.
    return arithmeticCoded ? fewestBlocks / 512 : (fewestBlocks + 7) / 8;
}

GpStatus DecodeJpeg(ByteView bytes, DecodedPicture& out) {
    auto d = std::make_unique<Decode>();
    d->bytes = bytes;
    d->cinfo.err = jpeg_std_error(&d->errors.base);
    d->errors.base.error_exit = OnJpegError;
    d->errors.base.emit_message = OnJpegMessage;
    d->errors.base.output_message = PrintJpegMessage;
    const bool finished = RunDecode(*d);
    jpeg_destroy_decompress(&d->cinfo);
    if (!finished) return d->status;

    const auto view = [](const QByteArray& b) {
        return ByteView(reinterpret_cast<const std::uint8_t*>(b.constData()),
                        static_cast<std::size_t>(b.size()));
    };
    // EXIF's orientation, or failing that XMP's.
    int orientation = ExifOrientation(view(d->exif));
    if (orientation == 0) orientation = XmpOrientation(view(d->xmp));
    const Uprighting turn = UprightingFor(orientation);
    if (turn.quarterTurns != 0 || turn.mirror) {
        QImage turned = TurnedImage(d->image, turn.quarterTurns, turn.mirror);
        if (turned.isNull()) return OutOfMemory;
        d->image = std::move(turned);
    }
    // The pixels are sRGB now; the CMYK or grey profile has no place in an RGB output.
    if (d->cmykProfile || (SpaceOf(d->icc) == ProfileSpace::Grey && GreyToSrgb(d->image, d->icc)))
        d->icc.clear();
    if (!d->icc.isEmpty()) {
        const QColorSpace space = QColorSpace::fromIccProfile(d->icc);
        if (space.isValid()) out.iccProfile = space.iccProfile();
    }
    out.pixels = std::move(d->image);
    return Ok;
}

}  // namespace zx
