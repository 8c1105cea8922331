#include "render/prepared_watermark.h"

#include <algorithm>
#include <utility>

#include "render/codec.h"

namespace zx {
namespace {

// Sizes kept at once: a run with --width N% over photos of many widths makes one per width;
// beyond these the scaled copy is made for its photo and let go.
constexpr std::size_t kMostSizes = 8;

}  // namespace

PreparedWatermark::PreparedWatermark(const PictureLook& look)
    : rotateFlip_(look.rotateFlip), opacityPercent_(look.opacityPercent) {
    DecodedImage decoded = DecodeImage(look.watermark);
    image_ = std::move(decoded.image);
    decodeFault_ = decoded.fault;
    if (image_ == nullptr) return;
    // The same steps in the same order as for one photo, so every pixel comes out the same.
    GdipImageRotateFlip(image_.get(), look.rotateFlip);
    if (look.opacityPercent < 100)
        failed_ = RenderStepFailed(GdipScaleImageOpacity(
            image_.get(), static_cast<float>(std::max(look.opacityPercent, 0)) / 100.0f));
}

std::shared_ptr<GpImage> PreparedWatermark::ScaledTo(std::int32_t width,
                                                     std::int32_t height) const {
    if (image_ == nullptr) return nullptr;
    const auto key = std::make_pair(width, height);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (const auto it = scaled_.find(key); it != scaled_.end()) return it->second;
    }
    // Scaled outside the lock: two workers may both make the first copy of a size; one is kept.
    GpBitmap* made = nullptr;
    if (GdipCreateScaledBitmap(image_.get(), width, height, &made) != Ok) return nullptr;
    std::shared_ptr<GpImage> scaled(made, GdiplusRelease());
    const std::lock_guard<std::mutex> lock(mutex_);
    if (scaled_.size() >= kMostSizes) return scaled;
    return scaled_.try_emplace(key, std::move(scaled)).first->second;
}

}  // namespace zx
