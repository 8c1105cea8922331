// --keep-metadata from sources turned upright by an orientation outside JPEG: the output's
// pixels are upright and its EXIF orientation is 1, so no viewer turns them again.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>

namespace zx {
namespace {

TEST(KeptMetadata, OrientationBecomesOneWithUprightPixels) {
    struct Case {
        const char* source;
        QSize upright;
    };
    const Case cases[] = {
        {"made/png-exif-6.png", {40, 24}},            // eXIf chunk
        {"made/webp-exif-8.webp", {40, 24}},          // EXIF chunk
        {"made/tiff-orient-RightTop.tif", {24, 40}},  // the TIFF's own tag
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        for (const char* format : {"jpeg", "png", "webp"}) {
            SCOPED_TRACE(std::string(c.source) + " to " + format);
            const QString output = dir.filePath(QString("out.") + format);
            QProcess cli;
            cli.start(ZX_CLI_PATH,
                      {"--text", "x", "--alpha", "0", "--format", format, "--keep-metadata",
                       "--output", output, QStringLiteral(ZX_WORLD_DIR "/files/") + c.source});
            ASSERT_TRUE(cli.waitForFinished(60000));
            ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
            EXPECT_EQ(QImage(output).size(), c.upright);
            auto image = Exiv2::ImageFactory::open(output.toStdString());
            image->readMetadata();
            const auto it = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
            ASSERT_NE(it, image->exifData().end()) << "the source's EXIF was not kept";
            EXPECT_EQ(it->toLong(), 1);
        }
    }
}

}  // namespace
}  // namespace zx
