#include "platform/metadata.h"

#include <exiv2/exiv2.hpp>

#include <mutex>
#include <new>
#include <string>

#include "platform/heif_decoder.h"
#include "platform/library_messages.h"
#include "platform/photo_tags.h"
#include "platform/png_text.h"
#include "platform/webp_encoder.h"

namespace zx {
namespace {

std::mutex xmpToolkitMutex;

// The XMP toolkit is shared by every thread and must be told how to take turns.
void LockXmpToolkit(void*, bool lock) {
    if (lock)
        xmpToolkitMutex.lock();
    else
        xmpToolkitMutex.unlock();
}

void StartExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize(LockXmpToolkit, nullptr);
        // HEIC and AVIF sources carry their EXIF and XMP in ISO media boxes.
        Exiv2::enableBMFF(true);
        // A file's odd metadata is not a report; ZX_VERBOSE=1 shows what Exiv2 says.
        if (!VerboseLibraryMessages()) Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

struct Kept {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
    Exiv2::ByteOrder byteOrder = Exiv2::littleEndian;
    bool Empty() const { return exif.empty() && xmp.empty() && iptc.empty(); }
};

bool IsGpsXmpKey(const std::string& key) {
    return key.rfind("Xmp.exif.GPS", 0) == 0 || key.rfind("Xmp.exifEX.GPS", 0) == 0;
}

// A size tag the source carries, made to say `pixels` where it says otherwise; an absent
// tag is not added.
void SetSizeTag(Exiv2::ExifData& exif, const char* key, std::uint32_t pixels) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || (it->count() == 1 && it->toLong() == static_cast<long>(pixels))) return;
    *it = pixels;  // LONG: a side may not fit the SHORT the source used for the other one
}
void SetSizeTag(Exiv2::XmpData& xmp, const char* key, std::uint32_t pixels) {
    const auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it == xmp.end() || it->toString() == std::to_string(pixels)) return;
    it->setValue(std::to_string(pixels));
}

// What the output keeps of the source's metadata, made true of the output's pixels.
void Adjust(Kept& kept, const MetadataChoice& choice) {
    if (choice.width > 0 && choice.height > 0) {
        SetSizeTag(kept.exif, "Exif.Photo.PixelXDimension", choice.width);
        SetSizeTag(kept.exif, "Exif.Photo.PixelYDimension", choice.height);
        SetSizeTag(kept.exif, "Exif.Image.ImageWidth", choice.width);
        SetSizeTag(kept.exif, "Exif.Image.ImageLength", choice.height);
        SetSizeTag(kept.xmp, "Xmp.exif.PixelXDimension", choice.width);
        SetSizeTag(kept.xmp, "Xmp.exif.PixelYDimension", choice.height);
        SetSizeTag(kept.xmp, "Xmp.tiff.ImageWidth", choice.width);
        SetSizeTag(kept.xmp, "Xmp.tiff.ImageLength", choice.height);
    }
    // The thumbnail shows the picture as it was before the mark.
    Exiv2::ExifThumb(kept.exif).erase();
    if (auto it = kept.exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        it != kept.exif.end())
        it->setValue("1");
    if (auto it = kept.xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")); it != kept.xmp.end())
        it->setValue("1");
    if (!choice.stripGps) return;
    for (auto it = kept.exif.begin(); it != kept.exif.end();) {
        if (it->groupName() == "GPSInfo" || it->key() == "Exif.Image.GPSTag")
            it = kept.exif.erase(it);
        else
            ++it;
    }
    for (auto it = kept.xmp.begin(); it != kept.xmp.end();) {
        if (IsGpsXmpKey(it->key()))
            it = kept.xmp.erase(it);
        else
            ++it;
    }
}

bool ReadFromHeif(ByteView source, Kept& kept) {
    const HeifMetadata heif = ReadHeifMetadata(source);
    try {
        if (!heif.exif.empty()) {
            kept.byteOrder = Exiv2::ExifParser::decode(
                kept.exif, heif.exif.data(), static_cast<std::uint32_t>(heif.exif.size()));
            if (kept.byteOrder != Exiv2::bigEndian) kept.byteOrder = Exiv2::littleEndian;
        }
        if (!heif.xmp.empty() && Exiv2::XmpParser::decode(kept.xmp, heif.xmp) != 0)
            kept.xmp.clear();
    } catch (const Exiv2::AnyError&) {
        return false;
    }
    return true;
}

bool ReadMetadata(ByteView source, Kept& kept) {
    // Exiv2 0.27 finds no EXIF in the HEIF files libheif writes; libheif reads it.
    if (SniffPictureKind(source) == PictureKind::Heif) return ReadFromHeif(source, kept);
    try {
        auto image = Exiv2::ImageFactory::open(source.data(), static_cast<long>(source.size()));
        if (image.get() == nullptr) return false;
        image->readMetadata();
        kept.exif = image->exifData();
        kept.xmp = image->xmpData();
        kept.iptc = image->iptcData();
        kept.byteOrder =
            image->byteOrder() == Exiv2::bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian;
        return true;
    } catch (const Exiv2::AnyError&) {
        return false;
    }
}

ByteBuffer ExifBlock(const Kept& kept) {
    if (kept.exif.empty()) return {};
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, kept.byteOrder, kept.exif);
    return ByteBuffer(blob.begin(), blob.end());
}

std::string XmpPacket(const Kept& kept) {
    std::string packet;
    if (kept.xmp.empty() || Exiv2::XmpParser::encode(packet, kept.xmp) != 0) return {};
    return packet;
}

bool IntoPng(const Kept& kept, ByteBuffer& png) {
    ByteBuffer out = png;
    const ByteBuffer exif = ExifBlock(kept);
    if (!exif.empty() && !InsertPngChunkBeforeImageData(out, "eXIf", exif)) return false;
    const std::string xmp = XmpPacket(kept);
    if (!xmp.empty() &&
        !InsertPngChunkBeforeImageData(out, "iTXt", PngInternationalText("XML:com.adobe.xmp", xmp)))
        return false;
    png = std::move(out);
    return true;
}

bool IntoWebp(const Kept& kept, ByteBuffer& webp) {
    const ByteBuffer exif = ExifBlock(kept);
    const std::string xmp = XmpPacket(kept);
    if (exif.empty() && xmp.empty()) return true;
    return AddWebpMetadata(webp, exif,
                           ByteView(reinterpret_cast<const std::uint8_t*>(xmp.data()), xmp.size()));
}

bool IntoJpeg(const Kept& kept, ByteBuffer& jpeg) {
    auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
    if (image.get() == nullptr) return false;
    // Read first, so the profile the encoder wrote stays with the picture.
    image->readMetadata();
    image->setExifData(kept.exif);
    image->setXmpData(kept.xmp);
    image->setIptcData(kept.iptc);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    if (io.open() != 0) return false;
    const long size = io.size();
    if (size <= 0) return false;
    Exiv2::DataBuf written = io.read(size);
    io.close();
    if (written.size_ != size) return false;
    jpeg.assign(written.pData_, written.pData_ + written.size_);
    return true;
}

}  // namespace

GpStatus CopyMetadata(ByteView source, const MetadataChoice& choice, MetadataTarget target,
                      ByteBuffer& output) {
    if (source.empty()) return Ok;
    try {
        StartExiv2();
        Kept kept;
        // Metadata that cannot be read is not carried; the picture itself is fine.
        if (!ReadMetadata(source, kept)) return Ok;
        Adjust(kept, choice);
        if (kept.Empty()) return Ok;
        ByteBuffer out = output;
        bool done = false;
        try {
            switch (target) {
                case MetadataTarget::Png:
                    done = IntoPng(kept, out);
                    break;
                case MetadataTarget::Jpeg:
                    done = IntoJpeg(kept, out);
                    break;
                case MetadataTarget::Webp:
                    done = IntoWebp(kept, out);
                    break;
            }
        } catch (const Exiv2::AnyError&) {
            done = false;
        }
        if (!done) return GenericError;
        output = std::move(out);
        return Ok;
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
}

namespace {

// A tag's text without the NULs and blanks that cameras pad their fields with; "" when absent.
Utf8Text Trimmed(std::string text) {
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

Utf8Text ExifText(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() == 0) return {};
    return Trimmed(it->toString());
}

Utf8Text XmpText(const Exiv2::XmpData& xmp, const char* key) {
    const auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it == xmp.end() || it->count() == 0) return {};
    // The first creator of a list; the default language of a text in several.
    return Trimmed(it->toString(0));
}

std::optional<Rational> ExifRational(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() == 0) return std::nullopt;
    const Exiv2::TypeId type = it->typeId();
    if (type != Exiv2::unsignedRational && type != Exiv2::signedRational) {
        // A whole number stored as such: some writers use SHORT for the focal length.
        if (type != Exiv2::unsignedShort && type != Exiv2::unsignedLong) return std::nullopt;
        return Rational{it->toLong(0), 1};
    }
    const Exiv2::Rational r = it->toRational(0);
    // The unsigned form read as signed: a numerator past 2^31 comes back negative.
    if (type == Exiv2::unsignedRational) {
        const auto v = dynamic_cast<const Exiv2::URationalValue*>(&it->value());
        if (v != nullptr && !v->value_.empty())
            return Rational{static_cast<std::int64_t>(v->value_.front().first),
                            static_cast<std::int64_t>(v->value_.front().second)};
    }
    return Rational{r.first, r.second};
}

}  // namespace

PhotoTags ReadPhotoTags(ByteView source) {
    PhotoTags tags;
    if (source.empty()) return tags;
    try {
        StartExiv2();
        Kept kept;
        if (!ReadMetadata(source, kept)) return tags;
        const Exiv2::ExifData& exif = kept.exif;
        tags.make = ExifText(exif, "Exif.Image.Make");
        tags.model = ExifText(exif, "Exif.Image.Model");
        tags.lens = ExifText(exif, "Exif.Photo.LensModel");
        if (tags.lens.empty()) tags.lens = XmpText(kept.xmp, "Xmp.exifEX.LensModel");
        if (tags.lens.empty()) tags.lens = XmpText(kept.xmp, "Xmp.aux.Lens");
        tags.artist = ExifText(exif, "Exif.Image.Artist");
        if (tags.artist.empty()) tags.artist = XmpText(kept.xmp, "Xmp.dc.creator");
        tags.copyright = ExifText(exif, "Exif.Image.Copyright");
        if (tags.copyright.empty()) tags.copyright = XmpText(kept.xmp, "Xmp.dc.rights");
        tags.taken = ExifText(exif, "Exif.Photo.DateTimeOriginal");
        tags.fNumber = ExifRational(exif, "Exif.Photo.FNumber");
        tags.exposure = ExifRational(exif, "Exif.Photo.ExposureTime");
        tags.focal = ExifRational(exif, "Exif.Photo.FocalLength");
        if (const auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.ISOSpeedRatings"));
            it != exif.end() && it->count() > 0 && it->toLong(0) > 0)
            tags.iso = static_cast<std::uint32_t>(it->toLong(0));
    } catch (const std::exception&) {
        // Exiv2's faults and want of memory alike: what was read before is kept, the rest
        // stays empty, and the photo is marked all the same.
    }
    return tags;
}

}  // namespace zx
