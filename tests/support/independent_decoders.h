#pragma once
// JPEG and WebP read back by their reference libraries, not by our code or Qt's plugins, so a
// test sees a file as other programs will.

#include <QByteArray>
#include <QImage>

namespace zx::test {

// libjpeg's own reading of a JPEG file as RGB32; null when it refuses the file.
QImage DecodeWithLibjpeg(const QByteArray& bytes);

// libwebp's reading of a WebP file as ARGB32; null when it refuses the file.
QImage DecodeWithLibwebp(const QByteArray& bytes);

}  // namespace zx::test
