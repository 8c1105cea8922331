#pragma once
// Test pictures with metadata as a camera writes it, through Exiv2 (not our own writer).

#include <QByteArray>
#include <exiv2/exiv2.hpp>
#include <functional>

namespace zx::test {

// `picture` (a JPEG's bytes) with the metadata `set` puts on Exiv2's image of it (setExifData,
// setXmpData, setIptcData), written by Exiv2.
QByteArray WithMetadata(const QByteArray& picture, const std::function<void(Exiv2::Image&)>& set);

}  // namespace zx::test
