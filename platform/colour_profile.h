#pragma once
// Pixels described by a CMYK or grey colour profile, turned into sRGB through lcms2: an RGB
// output file can carry only an RGB profile, and dropping the profile would change the colours.

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <memory>

namespace zx {

enum class ProfileSpace { None, Rgb, Grey, Cmyk, Other };

// The colour space an ICC profile's header names; None when `icc` is too short to be one.
ProfileSpace SpaceOf(const QByteArray& icc);

// Rows of CMYK samples (four bytes a pixel) to sRGB through a CMYK profile.
class CmykToSrgb {
  public:
    // Null when `icc` is not a CMYK profile lcms2 can use. `inverted`: the samples are stored
    // as 255 minus the ink, as Adobe's programs write CMYK JPEGs.
    static std::unique_ptr<CmykToSrgb> For(const QByteArray& icc, bool inverted);
    ~CmykToSrgb();
    CmykToSrgb(const CmykToSrgb&) = delete;
    CmykToSrgb& operator=(const CmykToSrgb&) = delete;

    // `count` pixels from `cmyk` to opaque RGB32 words in `out`.
    void Convert(const std::uint8_t* cmyk, QRgb* out, int count) const;

  private:
    explicit CmykToSrgb(void* transform) : transform_(transform) {}
    void* transform_;
};

// A grey picture (RGB32 or ARGB32 with equal channels) whose grey profile is `icc`, made
// sRGB in place; alpha is kept. False, and the picture unchanged, when `icc` is not a grey
// profile lcms2 can use.
bool GreyToSrgb(QImage& image, const QByteArray& icc);

}  // namespace zx
