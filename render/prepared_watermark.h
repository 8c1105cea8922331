#pragma once
// The watermark picture made ready once for a whole run: decoded, turned or mirrored and given
// its opacity once, and scaled once per size it is drawn at, then shared read-only by every
// worker. Without it each photo decoded and scaled the watermark again, which on a large
// watermark and small photos took most of the run.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/bytes.h"
#include "platform/gdiplus.h"
#include "platform/gdiplus_handles.h"
#include "platform/reason.h"
#include "render/mark_options.h"

namespace zx {

class PreparedWatermark {
  public:
    // `look`'s watermark bytes, turn and opacity; the other fields are read per photo.
    explicit PreparedWatermark(const PictureLook& look);
    PreparedWatermark(const PreparedWatermark&) = delete;
    PreparedWatermark& operator=(const PreparedWatermark&) = delete;

    // Whether `look` asks for the picture this was made for: the same turn and opacity (the
    // window's settings may change during a run). Its bytes are the run's.
    bool Serves(const PictureLook& look) const {
        return look.rotateFlip == rotateFlip_ && look.opacityPercent == opacityPercent_;
    }
    // The turned picture with its opacity; null when the bytes do not decode. Read-only.
    GpImage* Image() const { return image_.get(); }
    // Why the bytes give no picture, when Image() is null.
    const Fault& DecodeFailure() const { return decodeFault_; }
    // A step of the preparation failed, as it would have failed for each photo.
    bool Failed() const { return failed_; }
    // The picture scaled to width x height as drawing would scale it; made at the first call
    // for a size and kept for the next photos. Safe on any thread. Null when out of memory.
    std::shared_ptr<GpImage> ScaledTo(std::int32_t width, std::int32_t height) const;

  private:
    OwnedImage image_;
    Fault decodeFault_;
    std::int32_t rotateFlip_ = 0;
    std::int32_t opacityPercent_ = 100;
    bool failed_ = false;  // a step failed: drawing it would differ from the photo-by-photo way
    mutable std::mutex mutex_;
    mutable std::map<std::pair<std::int32_t, std::int32_t>, std::shared_ptr<GpImage>> scaled_;
};

}  // namespace zx
