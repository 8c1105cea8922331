/*
 * Puts metadata on a JPEG by a round trip through Exiv2 in memory: open the bytes, read the
 * metadata already there, let set edit the image, write it back, then read the whole of Exiv2's io
 * to return the rewritten file.
 */
#include "tests/support/metadata_fixture.h"

#include <mutex>

namespace zx::test {

QByteArray WithMetadata(const QByteArray& picture, const std::function<void(Exiv2::Image&)>& set) {
    // XMP needs its parser started once per process before any image is written.
    static std::once_flag xmp;
    std::call_once(xmp, [] { Exiv2::XmpParser::initialize(); });
    auto image =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(picture.constData()),
                                  static_cast<long>(picture.size()));
    image->readMetadata();
    set(*image);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.open();
    const Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
    io.close();
    return QByteArray(reinterpret_cast<const char*>(written.pData_), written.size_);
}

}  // namespace zx::test
