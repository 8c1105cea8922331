#include "platform/heif_decoder.h"

#include <QColorSpace>

#include <dav1d/dav1d.h>
#include <dlfcn.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/colour_profile.h"
#include "platform/library_messages.h"

// libheif hands AV1 pictures to dav1d, which prints its complaints about damaged data on
// standard error by itself: through its default logger, and with a bare fprintf when handed
// an empty buffer (which libheif then also leaks). These two stand in front of dav1d's own
// (libheif's references to them resolve to the program's definitions first): every decoder
// libheif opens logs through us, quiet unless ZX_VERBOSE is set, and an empty buffer is
// refused and freed here.
namespace {

extern "C" void ZxAv1Message(void*, const char* format, va_list args) {
    if (!zx::VerboseLibraryMessages()) return;
    std::fputs("dav1d: ", stderr);
    std::vfprintf(stderr, format, args);
}

template <typename F>
F RealDav1d(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" DAV1D_API void dav1d_default_settings(Dav1dSettings* s) {
    static const auto real = RealDav1d<void (*)(Dav1dSettings*)>("dav1d_default_settings");
    if (real != nullptr) real(s);
    s->logger.cookie = nullptr;
    s->logger.callback = ZxAv1Message;
}

extern "C" DAV1D_API int dav1d_send_data(Dav1dContext* c, Dav1dData* in) {
    static const auto real = RealDav1d<int (*)(Dav1dContext*, Dav1dData*)>("dav1d_send_data");
    static const auto unref = RealDav1d<void (*)(Dav1dData*)>("dav1d_data_unref");
    if (in != nullptr && in->data != nullptr && in->sz == 0) {
        if (unref != nullptr) unref(in);
        return DAV1D_ERR(EINVAL);
    }
    return real != nullptr ? real(c, in) : DAV1D_ERR(ENOSYS);
}

namespace zx {
namespace {

struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

GpStatus StatusOf(const heif_error& error) {
    // A canvas beyond the limits set below is a damaged file, not a lack of memory.
    if (error.subcode == heif_suberror_Security_limit_exceeded) return GenericError;
    return error.code == heif_error_Memory_allocation_error ? OutOfMemory : GenericError;
}

// The pixels libheif gives, interleaved 8-bit RGB or RGBA, in our working formats.
QImage WorkingImage(const heif_image* image, bool alpha) {
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int width = heif_image_get_primary_width(image);
    const int height = heif_image_get_primary_height(image);
    if (plane == nullptr || width <= 0 || height <= 0) return {};
    QImage result(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (result.isNull()) return {};
    const int step = alpha ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = plane + static_cast<std::ptrdiff_t>(y) * stride;
        auto* px = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x, in += step)
            px[x] = qRgba(in[0], in[1], in[2], alpha ? in[3] : 255);
    }
    return result;
}

void StartLibheif() {
    static std::once_flag started;
    std::call_once(started, [] { heif_init(nullptr); });
}

// The bytes of each metadata block of `type` ("Exif", or "mime" for XMP) of the picture.
std::vector<ByteBuffer> MetadataBlocks(heif_image_handle* handle, const char* type) {
    std::vector<ByteBuffer> blocks;
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, type);
    if (count <= 0 || count > 64) return blocks;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    const int listed =
        heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), count);
    for (int i = 0; i < listed; ++i) {
        const heif_item_id id = ids[static_cast<std::size_t>(i)];
        if (std::strcmp(type, "mime") == 0) {
            const char* content = heif_image_handle_get_metadata_content_type(handle, id);
            if (content == nullptr || std::strcmp(content, "application/rdf+xml") != 0) continue;
        }
        ByteBuffer block(heif_image_handle_get_metadata_size(handle, id));
        if (!block.empty() &&
            heif_image_handle_get_metadata(handle, id, block.data()).code == heif_error_Ok)
            blocks.push_back(std::move(block));
    }
    return blocks;
}

}  // namespace

HeifMetadata ReadHeifMetadata(ByteView bytes) {
    StartLibheif();
    HeifMetadata result;
    const std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context || heif_context_read_from_memory_without_copy(context.get(), bytes.data(),
                                                               bytes.size(), nullptr)
                            .code != heif_error_Ok)
        return result;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return result;
    const std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
    for (const ByteBuffer& block : MetadataBlocks(handle.get(), "Exif")) {
        // Four bytes give the offset of the TIFF header after them.
        if (block.size() < 4) continue;
        const std::uint32_t offset = std::uint32_t{block[0]} << 24 | std::uint32_t{block[1]} << 16 |
                                     std::uint32_t{block[2]} << 8 | block[3];
        if (offset >= block.size() - 4) continue;
        result.exif.assign(block.begin() + 4 + offset, block.end());
        break;
    }
    for (const ByteBuffer& block : MetadataBlocks(handle.get(), "mime")) {
        result.xmp.assign(block.begin(), block.end());
        break;
    }
    return result;
}

GpStatus DecodeHeif(ByteView bytes, DecodedPicture& out) {
    StartLibheif();

    const std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context) return OutOfMemory;
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), bytes.data(),
                                                                  bytes.size(), nullptr);
    if (error.code != heif_error_Ok) return StatusOf(error);
    heif_image_handle* rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    const std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
    if (error.code != heif_error_Ok || !handle) return StatusOf(error);

    // The sizes, before anything large is allocated: the coded picture's (ispe) and the shown
    // one's after cropping; turning does not change the count.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) return GenericError;
    if (TooManyPixels(width, height) ||
        TooManyPixels(heif_image_handle_get_ispe_width(handle.get()),
                      heif_image_handle_get_ispe_height(handle.get())))
        return ValueOverflow;

    // A derived picture (a grid or an overlay) states its canvas apart from these sizes, and
    // libheif allocates that canvas as stated; a coded frame states its own size too. Neither
    // may be much larger than the picture: a file of a few hundred bytes could otherwise
    // cost gigabytes before it is found damaged. Coded sizes are rounded up to whole coding
    // blocks (64 pixels for HEVC, up to 128 for AV1), hence the margin.
    const int sideLimit = std::max({width, height, heif_image_handle_get_ispe_width(handle.get()),
                                    heif_image_handle_get_ispe_height(handle.get())});
    heif_context_set_maximum_image_size_limit(context.get(), sideLimit + 256);
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const std::unique_ptr<heif_decoding_options, OptionsDeleter> options(
        heif_decoding_options_alloc());
    if (!options) return OutOfMemory;
    options->ignore_transformations = 0;  // irot and imir applied: the picture comes upright
    heif_image* rawImage = nullptr;
    error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                              options.get());
    const std::unique_ptr<heif_image, ImageDeleter> image(rawImage);
    if (error.code != heif_error_Ok || !image) return StatusOf(error);
    QImage pixels = WorkingImage(image.get(), alpha);
    if (pixels.isNull()) return OutOfMemory;

    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle.get());
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle.get());
        QByteArray icc(static_cast<qsizetype>(size), Qt::Uninitialized);
        if (size > 0 && heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code ==
                            heif_error_Ok) {
            if (SpaceOf(icc) == ProfileSpace::Grey) {
                GreyToSrgb(pixels, icc);
            } else if (const QColorSpace space = QColorSpace::fromIccProfile(icc);
                       space.isValid()) {
                out.iccProfile = space.iccProfile();
            }
        }
    }
    out.pixels = std::move(pixels);
    return Ok;
}

}  // namespace zx
