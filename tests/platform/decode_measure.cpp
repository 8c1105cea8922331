// Decodes each file given with Qt's readers (what every picture decoded to before) and with
// the layer's own decoders, in turns, best of three each, and checks that both give the same
// pixels and profile. Prints per file the two times and their ratio, and the time of the
// JPEG end-marker scan (the only check that reads the whole file); not a test.
//
//   zx_decode_measure FILE...

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/format_sniffing.h"
#include "platform/gdiplus.h"
#include "platform/picture_decoding.h"

namespace {

using Clock = std::chrono::steady_clock;

zx::ByteBuffer ReadFileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return zx::ByteBuffer(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename F>
double BestOfThree(F&& f) {
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

bool Same(const zx::DecodedPicture& a, const zx::DecodedPicture& b) {
    if (a.pixels.format() != b.pixels.format() || a.pixels.size() != b.pixels.size() ||
        a.iccProfile != b.iccProfile)
        return false;
    for (int y = 0; y < a.pixels.height(); ++y)
        if (std::memcmp(a.pixels.constScanLine(y), b.pixels.constScanLine(y),
                        static_cast<std::size_t>(a.pixels.width()) * 4) != 0)
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::uintptr_t token = 0;
    zx::GdiplusStartupInput input;
    if (zx::GdiplusStartup(&token, &input, nullptr) != zx::Ok) return 2;
    double qtTotal = 0, oursTotal = 0, checkTotal = 0, megapixels = 0;
    int differing = 0;
    std::printf("file\tMP\tqt s\tours s\tqt/ours\tend-scan s\n");
    for (int i = 1; i < argc; ++i) {
        const zx::ByteBuffer bytes = ReadFileBytes(argv[i]);
        const zx::ByteView view(bytes.data(), bytes.size());
        zx::DecodedPicture qt, ours;
        zx::GpStatus qtStatus = zx::GenericError, ourStatus = zx::GenericError;
        const double tq = BestOfThree([&] { qtStatus = zx::DecodeWithQt(view, qt); });
        const double to = BestOfThree([&] { ourStatus = zx::DecodePicture(view, ours); });
        bool ended = false;
        const double tc = zx::SniffPictureKind(view) == zx::PictureKind::Jpeg
                              ? BestOfThree([&] { ended = zx::JpegHasItsEnd(view); })
                              : 0.0;
        const bool same = qtStatus == ourStatus && (qtStatus != zx::Ok || Same(qt, ours));
        if (!same) ++differing;
        const double mp = qt.pixels.width() * double(qt.pixels.height()) / 1e6;
        std::printf("%s\t%.1f\t%.4f\t%.4f\t%.2f\t%.5f%s\n", argv[i], mp, tq, to, tq / to, tc,
                    same ? "" : "\tDIFFERENT");
        qtTotal += tq;
        oursTotal += to;
        checkTotal += tc;
        megapixels += mp;
    }
    std::printf("total\t%.1f\t%.3f\t%.3f\t%.2f\t%.4f\t(%d differing)\n", megapixels, qtTotal,
                oursTotal, qtTotal / oursTotal, checkTotal, differing);
    zx::GdiplusShutdown(token);
    return differing == 0 ? 0 : 1;
}
