// Writes a PNG of W x H pixels of noise: it does not compress, so its outputs are large and
// take long enough to write that a kill lands in the middle of writes.
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <random>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT OUT.png\n", argv[0]);
        return 2;
    }
    QImage image(std::atoi(argv[1]), std::atoi(argv[2]), QImage::Format_RGB32);
    std::mt19937 random(42);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) row[x] = random() | 0xFF000000u;
    }
    return image.save(QString::fromLocal8Bit(argv[3]), "PNG") ? 0 : 1;
}
