#include "platform/metadata.h"

#include <exiv2/exiv2.hpp>

#include <mutex>
#include <new>
#include <string>

#include "platform/heif_decoder.h"
#include "platform/library_messages.h"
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

}  // namespace zx
