#include "render/codec.h"

#include <memory>
#include <new>

#include "platform/picture_decoding.h"

namespace zx {
namespace {

// The last failed decode or encode on this thread, for DescribeUndecodable: the renderers
// hand back only bytes, and this is how their callers learn what went wrong.
thread_local GpStatus lastFailure = Ok;

void Remember(GpStatus status) {
    if (status != Ok) lastFailure = status;
}

}  // namespace

ImageHandle DecodeImageBytes(const ByteBuffer& bytes, GpStatus& status) {
    GpBitmap* image = nullptr;
    // An empty input never yields a picture; nothing is allocated for it.
    if (bytes.empty()) {
        status = UnknownImageFormat;
        return nullptr;
    }
    status = GdipCreateBitmapFromMemory(bytes.data(), bytes.size(), &image);
    Remember(status);
    return image;
}

bool LooksLikePictureStart(const std::uint8_t* bytes, std::size_t size) {
    return KnownPictureFormat(ByteView(bytes, size));
}

ImageHandle DecodeImageBytes(const ByteBuffer& bytes) {
    GpStatus status = Ok;
    return DecodeImageBytes(bytes, status);
}

std::int32_t ImageWidthOf(ImageHandle image) {
    std::uint32_t width = 0;
    GdipGetImageWidth(image, &width);
    return static_cast<std::int32_t>(width);
}

std::int32_t ImageHeightOf(ImageHandle image) {
    std::uint32_t height = 0;
    GdipGetImageHeight(image, &height);
    return static_cast<std::int32_t>(height);
}

ByteBuffer EncodePngBytes(ImageHandle image, GpStatus& status) {
    try {
        auto stream = std::make_shared<MemoryStream>();
        status = GdipSaveImageToStream(image, stream, &PngEncoderClsid, nullptr);
        Remember(status);
        if (status != Ok) return {};
        return stream->TakeBytes();
    } catch (const std::bad_alloc&) {
        status = OutOfMemory;
        Remember(status);
        return {};
    }
}

ByteBuffer EncodePngBytes(ImageHandle image) {
    GpStatus status = Ok;
    return EncodePngBytes(image, status);
}

bool RenderStepFailed(GpStatus status) {
    if (status != OutOfMemory) return false;
    Remember(status);
    return true;
}

const char* DescribeStatus(GpStatus status) {
    switch (status) {
        case UnknownImageFormat:
            return kNotAPicture;
        case ValueOverflow:
            return kPictureTooLarge;
        case OutOfMemory:
            return kOutOfMemory;
        case GdiplusNotInitialized:
            return kImagingNotStarted;
        case GenericError:
            return kDamagedPicture;
        default:
            return kCannotEncode;
    }
}

const char* DescribeUndecodable(const ByteBuffer& bytes) {
    if (bytes.empty()) return kEmptyFile;
    GpBitmap* image = nullptr;
    const GpStatus status = GdipCreateBitmapFromMemory(bytes.data(), bytes.size(), &image);
    GdipDisposeImage(image);
    const GpStatus earlier = lastFailure;
    lastFailure = Ok;
    if (status != Ok) {
        // A decode that failed for want of memory may fail differently now that the run has
        // let go of the rest; the first failure is the one the user saw.
        if (earlier == OutOfMemory) return kOutOfMemory;
        const char* reason = DescribeStatus(status);
        return reason == kCannotEncode ? kDamagedPicture : reason;
    }
    // The bytes decode, so only a failure that depends on the moment or on the canvas (memory,
    // a size too large to draw or encode) can explain the missing output.
    return earlier == OutOfMemory || earlier == ValueOverflow ? DescribeStatus(earlier)
                                                              : kCannotEncode;
}

}  // namespace zx
