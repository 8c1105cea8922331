/*
 * Converts pixels described by an embedded ICC profile to sRGB with lcms2. SpaceOf reads the
 * profile's colour-space signature from its header. CmykToSrgb::For builds a CMYK-to-BGRA
 * transform that the object keeps for repeated Convert calls. GreyToSrgb builds one for a single
 * image and frees it through TransformPtr. Both go through TransformFrom, which returns null when
 * the profile does not parse, is of another colour space, or yields no transform.
 */
#include "platform/colour_profile.h"

#include <lcms2.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace zx {
namespace {

// lcms2 reports through a global handler; a profile it cannot use shows in the results.
void QuietLcms(cmsContext, cmsUInt32Number, const char*) {}

// Lets unique_ptr release an lcms2 transform handle.
struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using TransformPtr = std::unique_ptr<std::remove_pointer_t<cmsHTRANSFORM>, TransformDeleter>;

cmsHTRANSFORM TransformFrom(const QByteArray& icc, cmsUInt32Number inputFormat,
                            cmsUInt32Number outputFormat, cmsColorSpaceSignature expected) {
    // call_once installs the silent handler only once, even when several threads build transforms
    // at the same time.
    static std::once_flag quiet;
    std::call_once(quiet, [] { cmsSetLogErrorHandler(QuietLcms); });
    cmsHPROFILE source =
        cmsOpenProfileFromMem(icc.constData(), static_cast<cmsUInt32Number>(icc.size()));
    if (source == nullptr) return nullptr;
    cmsHTRANSFORM transform = nullptr;
    // A profile of another space would not match the input format's channel count, so it gives
    // null instead of a transform.
    if (cmsGetColorSpace(source) == expected) {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        if (srgb != nullptr)
            transform = cmsCreateTransform(source, inputFormat, srgb, outputFormat,
                                           INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
        cmsCloseProfile(srgb);
    }
    // An lcms2 transform does not need its profiles once it is built, so the source profile is
    // closed here.
    cmsCloseProfile(source);
    return transform;
}

}  // namespace

ProfileSpace SpaceOf(const QByteArray& icc) {
    // 132 bytes is the 128-byte ICC header plus the tag count; anything shorter counts as no
    // profile.
    if (icc.size() < 132) return ProfileSpace::None;
    const char* space = icc.constData() + 16;
    if (std::memcmp(space, "RGB ", 4) == 0) return ProfileSpace::Rgb;
    if (std::memcmp(space, "GRAY", 4) == 0) return ProfileSpace::Grey;
    if (std::memcmp(space, "CMYK", 4) == 0) return ProfileSpace::Cmyk;
    return ProfileSpace::Other;
}

std::unique_ptr<CmykToSrgb> CmykToSrgb::For(const QByteArray& icc, bool inverted) {
    // Our RGB32 words are B, G, R, A in memory.
    cmsHTRANSFORM transform =
        TransformFrom(icc, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, TYPE_BGRA_8, cmsSigCmykData);
    if (transform == nullptr) return nullptr;
    return std::unique_ptr<CmykToSrgb>(new CmykToSrgb(transform));
}

CmykToSrgb::~CmykToSrgb() {
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

void CmykToSrgb::Convert(const std::uint8_t* cmyk, QRgb* out, int count) const {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), cmyk, out,
                   static_cast<cmsUInt32Number>(count));
    // The alpha byte of each output word is set to 255 whatever the transform left there.
    for (int i = 0; i < count; ++i) out[i] |= 0xFF000000u;
}

bool GreyToSrgb(QImage& image, const QByteArray& icc) {
    // Only these two formats store each pixel as one QRgb word per scan line.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        return false;
    const TransformPtr transform(TransformFrom(icc, TYPE_GRAY_8, TYPE_BGRA_8, cmsSigGrayData));
    if (!transform) return false;
    const int width = image.width();
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width));
    std::vector<QRgb> converted(static_cast<std::size_t>(width));
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        // The green channel is taken as the grey level.
        for (int x = 0; x < width; ++x) grey[static_cast<std::size_t>(x)] = qGreen(row[x]);
        cmsDoTransform(transform.get(), grey.data(), converted.data(),
                       static_cast<cmsUInt32Number>(width));
        for (int x = 0; x < width; ++x)
            row[x] = (row[x] & 0xFF000000u) | (converted[static_cast<std::size_t>(x)] & 0xFFFFFF);
    }
    return true;
}

}  // namespace zx
