#include "render/codec.h"

#include <memory>
#include <new>
#include <utility>

#include "platform/picture_decoding.h"

namespace zx {

ImageHandle DecodeImageBytes(const ByteBuffer& bytes, GpStatus& status) {
    GpBitmap* image = nullptr;
    // An empty input never yields a picture; nothing is allocated for it.
    if (bytes.empty()) {
        status = UnknownImageFormat;
        return nullptr;
    }
    status = GdipCreateBitmapFromMemory(bytes.data(), bytes.size(), &image);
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
        if (status != Ok) return {};
        return stream->TakeBytes();
    } catch (const std::bad_alloc&) {
        status = OutOfMemory;
        return {};
    }
}

ByteBuffer EncodePngBytes(ImageHandle image) {
    GpStatus status = Ok;
    return EncodePngBytes(image, status);
}

bool RenderStepFailed(GpStatus status) {
    if (status != OutOfMemory) return false;
    return true;
}

namespace {

// The reasons a status names of its own; None for Ok and for those that name none.
Reason ReasonOf(GpStatus status) {
    switch (status) {
        case Ok:
            return Reason::None;
        case UnknownImageFormat:
            return Reason::NotAPicture;
        case ValueOverflow:
            return Reason::PictureTooLarge;
        case OutOfMemory:
            return Reason::OutOfMemory;
        case GdiplusNotInitialized:
            return Reason::ImagingNotStarted;
        case GenericError:
            return Reason::DamagedPicture;
        default:
            return Reason::None;
    }
}

}  // namespace

Fault DecodeFault(GpStatus status) {
    if (status == Ok) return {};
    const Reason reason = ReasonOf(status);
    // Bytes that start like a picture and then fail in some other way are a damaged one.
    return {reason == Reason::None ? Reason::DamagedPicture : reason};
}

Fault EncodeFault(GpStatus status) {
    // Only memory and a canvas too large explain a picture that decoded but gave no output.
    if (status == Ok) return {};
    if (status == OutOfMemory || status == ValueOverflow) return {ReasonOf(status)};
    return {Reason::CannotEncode};
}

DecodedImage DecodeImage(const ByteBuffer& bytes) {
    if (bytes.empty()) return {nullptr, {Reason::EmptyFile}};
    GpStatus status = Ok;
    OwnedImage image(DecodeImageBytes(bytes, status));
    if (image == nullptr && status == Ok) status = GenericError;
    return {std::move(image), DecodeFault(status)};
}

}  // namespace zx
