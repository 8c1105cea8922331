#pragma once
// Our imaging layer. It keeps the names and contracts of the GDI+ flat functions that the
// renderers call, implemented over Qt's imaging classes:
//  - every output handle is set to 0 before the work starts, so a failed call leaves 0;
//  - a 0 handle given to a call makes it fail with a status and no effect;
//  - between GdiplusStartup and GdiplusShutdown calls work; outside a session every call
//    that would create, draw or encode fails with GdiplusNotInitialized and has no effect.
//    Dispose/Delete always release the handle's memory, so nothing leaks across a shutdown.
// Calls may be made from several threads at once as long as no handle is used by two
// threads at the same time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/bytes.h"
#include "platform/encoder_pixels.h"
#include "platform/gdiplus_status.h"

namespace zx {

// Opaque handles. A bitmap is an image.
struct GpImage;
struct GpGraphics;
struct GpFontFamily;
struct GpFont;
struct GpBrush;
using GpBitmap = GpImage;

// A seekable in-memory stream over a private copy of bytes. A decoded image keeps its own
// reference, so whoever made the stream may release it at once.
class MemoryStream {
  public:
    MemoryStream() = default;
    explicit MemoryStream(ByteBuffer bytes) : bytes_(std::move(bytes)) {}
    const ByteBuffer& Bytes() const { return bytes_; }
    ByteBuffer& Bytes() { return bytes_; }
    // Hands the contents over and leaves the stream empty.
    ByteBuffer TakeBytes() { return std::move(bytes_); }

  private:
    ByteBuffer bytes_;
};
using StreamRef = std::shared_ptr<MemoryStream>;

struct GdiplusStartupInput {
    std::uint32_t GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    std::int32_t SuppressBackgroundThread = 0;
    std::int32_t SuppressExternalCodecs = 0;
};

struct RectF {
    float X;
    float Y;
    float Width;
    float Height;
};

// A 16-byte class identifier in the standard GUID byte order.
struct Clsid {
    std::uint8_t Bytes[16];
};

// {557CF406-1A04-11D3-9A73-0000F81EF32E}: the PNG encoder.
inline constexpr Clsid PngEncoderClsid{{0x06, 0xF4, 0x7C, 0x55, 0x04, 0x1A, 0xD3, 0x11, 0x9A, 0x73,
                                        0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

inline constexpr std::int32_t PixelFormat32bppARGB = 0x26200A;
inline constexpr std::int32_t UnitPixel = 2;

// Font styles, added together.
inline constexpr std::int32_t FontStyleRegular = 0;
inline constexpr std::int32_t FontStyleBold = 1;
inline constexpr std::int32_t FontStyleItalic = 2;
inline constexpr std::int32_t FontStyleUnderline = 4;
inline constexpr std::int32_t FontStyleStrikeout = 8;

// Text rendering hints; 1 and 2 draw without antialiasing, every other value antialiases.
inline constexpr std::int32_t TextRenderingHintSystemDefault = 0;
inline constexpr std::int32_t TextRenderingHintSingleBitPerPixelGridFit = 1;
inline constexpr std::int32_t TextRenderingHintSingleBitPerPixel = 2;

// Largest picture that decodes or can be made: 2^28 pixels (16384 x 16384).
inline constexpr std::int64_t MaxImagePixels = std::int64_t{1} << 28;

// Session.
GpStatus GdiplusStartup(std::uintptr_t* token, const GdiplusStartupInput* input, void* output);
void GdiplusShutdown(std::uintptr_t token);
bool GdiplusSessionOpen();

// Decoding: every format Qt reads (PNG, JPEG, GIF first frame, BMP, TIFF, WebP, ICO, TGA).
// EXIF orientation is applied, the ICC profile is kept with the image. Pictures above
// MaxImagePixels, or whose header claims more, give 0 with ValueOverflow; bytes in no known
// format give 0 with UnknownImageFormat; a known format that fails to decode gives 0 with
// GenericError.
// Corrupt or missing data (a cut-off file, a decoder's warning about corrupt data, a size the
// file's bytes cannot describe) gives GenericError; memory running out gives OutOfMemory.
GpStatus GdipCreateBitmapFromStream(const StreamRef& stream, GpBitmap** bitmap);
// Ours, beside the GDI+ names: the same decode from bytes the caller keeps, read in place and
// not copied; the image does not refer to them once this returns.
GpStatus GdipCreateBitmapFromMemory(const std::uint8_t* data, std::size_t size, GpBitmap** bitmap);
GpStatus GdipGetImageWidth(GpImage* image, std::uint32_t* width);
GpStatus GdipGetImageHeight(GpImage* image, std::uint32_t* height);
// The frames (of an animation) or pages of the file the image was decoded from, 1 for any
// other image; only the first is decoded. `dimensionId` must be null: there is one dimension.
GpStatus GdipImageGetFrameCount(GpImage* image, const void* dimensionId, std::uint32_t* count);
// A new blank bitmap (all pixels 0, transparent black) owning its pixels. Only stride 0,
// format PixelFormat32bppARGB and no pixel buffer are supported.
GpStatus GdipCreateBitmapFromScan0(std::int32_t width, std::int32_t height, std::int32_t stride,
                                   std::int32_t format, std::uint8_t* scan0, GpBitmap** bitmap);
GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
GpStatus GdipSetTextRenderingHint(GpGraphics* graphics, std::int32_t hint);
// Source over, through the image's own alpha; scaled with a good filter (area averaging when
// shrinking). Only unit pixel; attributes and callback must be null.
GpStatus GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, float dstx, float dsty,
                               float dstwidth, float dstheight, float srcx, float srcy,
                               float srcwidth, float srcheight, std::int32_t srcUnit,
                               const void* imageAttributes, void* callback, void* callbackData);
// The installed family that GdipCreateFontFamilyFromName draws for `name` (UTF-8), after its
// substitutions and matching; empty when there is none. The window names it to the user.
Utf8Text ResolvedFontFamily(const Utf8Text& name);
// A family of the given UTF-16 name (NUL-terminated); when none is installed, the
// substitution table's first installed substitute; otherwise 0 with FontFamilyNotFound.
GpStatus GdipCreateFontFamilyFromName(const char16_t* name, void* fontCollection,
                                      GpFontFamily** family);
// The family's name as installed, up to 31 UTF-16 units and a NUL; the language is ignored.
GpStatus GdipGetFamilyName(const GpFontFamily* family, char16_t name[32], std::uint16_t language);
GpStatus GdipCreateFont(const GpFontFamily* family, float emSize, std::int32_t style,
                        std::int32_t unit, GpFont** font);
GpStatus GdipCreateSolidFill(std::uint32_t argb, GpBrush** brush);
// Text from the layout rectangle's corner; a rectangle of zero size neither wraps nor clips.
// No ink lands left of the corner: a line whose first glyph reaches left of its origin (a
// "j", an italic letter) moves the text right by as much. length -1: up to the terminating
// NUL.
GpStatus GdipDrawString(GpGraphics* graphics, const char16_t* text, std::int32_t length,
                        const GpFont* font, const RectF* layoutRect, const void* stringFormat,
                        const GpBrush* brush);
// The same with the text in UTF-8, as the rest of the program holds it, up to its first NUL:
// converted here, once, on its way to the glyphs.
GpStatus GdipDrawString(GpGraphics* graphics, std::string_view utf8Text, const GpFont* font,
                        const RectF* layoutRect, const void* stringFormat, const GpBrush* brush);
GpStatus GdipImageRotateFlip(GpImage* image, std::int32_t rotateFlipType);

// ---- Ours, beside the GDI+ names: what the command line's looks need ----
// A family from a font file (TrueType, OpenType, collections), registered for this process
// once per path; FileNotFound when the file cannot be read, FontFamilyNotFound when it holds
// no usable font.
GpStatus GdipCreateFontFamilyFromFile(const char* utf8Path, GpFontFamily** family);

// How a text layer looks: each colour ARGB, a colour with alpha 0 draws nothing.
struct TextLayerLook {
    std::uint32_t fillArgb = 0xFF000000;
    std::uint32_t outlineArgb = 0;  // a line of outlineWidth pixels around each glyph
    float outlineWidth = 0;
    std::uint32_t shadowArgb = 0;  // a copy of text and outline moved right and down
    float shadowOffset = 0;
    // Where the lines of a text of several lines sit against each other, as a string format's
    // alignment: StringAlignmentNear (left), StringAlignmentCenter or StringAlignmentFar.
    std::int32_t lineAlignment = 0;
};
enum StringAlignment : std::int32_t {
    StringAlignmentNear = 0,
    StringAlignmentCenter = 1,
    StringAlignmentFar = 2
};
// The text drawn alone (shadow, outline, fill) onto a new bitmap cut to the pixels it inks,
// as GdipDrawString would draw it with the same hint. originX and originY say where the
// layout corner lies relative to the bitmap's top-left corner: drawn at (x - originX,
// y - originY), the text sits as GdipDrawString with the corner (x, y) puts it. A text that
// inks nothing gives Ok and no bitmap.
GpStatus GdipCreateTextBitmap(const char16_t* text, std::int32_t length, const GpFont* font,
                              std::int32_t textRenderingHint, const TextLayerLook* look,
                              GpBitmap** bitmap, std::int32_t* originX, std::int32_t* originY);
// The same with the text in UTF-8, up to its first NUL.
GpStatus GdipCreateTextBitmap(std::string_view utf8Text, const GpFont* font,
                              std::int32_t textRenderingHint, const TextLayerLook* look,
                              GpBitmap** bitmap, std::int32_t* originX, std::int32_t* originY);
// Multiplies every pixel's alpha by opacity (0 to 1).
GpStatus GdipScaleImageOpacity(GpImage* image, float opacity);
// A new bitmap holding the image scaled to width x height exactly as GdipDrawImageRectRect
// scales it, so that drawing the copy at its own size puts the same pixels on a canvas as
// drawing the image at that size: a picture drawn many times is scaled once.
GpStatus GdipCreateScaledBitmap(GpImage* image, std::int32_t width, std::int32_t height,
                                GpBitmap** scaled);
// Ours: a new bitmap holding the image made smaller (or of another size) for the output,
// with a resampling filter in linear light (see platform/resample.h) rather than the quick
// area average that drawing uses; it keeps the image's profile. OutOfMemory when memory runs
// out.
GpStatus GdipCreateResampledBitmap(GpImage* image, std::int32_t width, std::int32_t height,
                                   GpBitmap** resampled);
// A new bitmap holding the image turned counter-clockwise by `degrees` about its centre,
// as large as the turned picture's bounding box, transparent around it.
GpStatus GdipCreateTurnedBitmap(GpImage* image, float degrees, GpBitmap** turned);
// With PngEncoderClsid: the stream's contents are replaced by a PNG file (8-bit RGBA, iCCP
// when the image carries a profile). Any other encoder: UnknownImageFormat.
GpStatus GdipSaveImageToStream(GpImage* image, const StreamRef& stream, const Clsid* encoder,
                               const void* encoderParams);
// Ours, beside the GDI+ names: the image's pixels and profile as the JPEG and WebP encoders
// read them, valid while the image lives and is not drawn on (a blank canvas has none).
GpStatus GdipGetImagePixelsForEncoder(GpImage* image, EncoderPixels* pixels);
GpStatus GdipDisposeImage(GpImage* image);
GpStatus GdipDeleteGraphics(GpGraphics* graphics);
GpStatus GdipDeleteFont(GpFont* font);
GpStatus GdipDeleteBrush(GpBrush* brush);
GpStatus GdipDeleteFontFamily(GpFontFamily* family);

}  // namespace zx
