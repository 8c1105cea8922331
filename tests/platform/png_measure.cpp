// Measures the PNG writer's choices on real pictures: for each filter and compression level,
// the seconds and bytes over all files given. Not a test; its figures chose the defaults.
//
//   zx_png_measure [--threads N] [--filters none,sub,up,avg,paeth,adaptive] [--levels 1,2,6]
//                  [--flat-ratio R] [--fast-ratios 0,1.1] [--portable] FILE...
//
// A level written 1+6 is level 1 with stripes that it shrinks below R (default 0.25)
// compressed again at 6. Each fast ratio F runs every filter and level again with our own coder
// taking the other stripes whose sample it codes within F times libdeflate's bytes (0: never);
// the lines say how many stripes each coder took. --portable forces the portable row kernels.

#include <QColorSpace>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QStringList>

#include <QFile>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/gdiplus.h"
#include "platform/png_writer.h"
#include "tests/support/strict_png.h"

namespace {

// CPU time is what others' work on a shared machine disturbs least. With --verify it counts
// the checks too.
double CpuSeconds() {
    // Uses CLOCK_PROCESS_CPUTIME_ID, which adds up the time of every thread in this process. With
    // --threads above 1, the CPU seconds can therefore exceed the wall seconds printed beside
    // them.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One decoded input: its pixels converted to ARGB32 or RGB32, and the ICC profile bytes taken from
// its colour space. Those bytes are handed to the writer as iccProfile on every run.
struct Picture {
    QImage image;
    QByteArray icc;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    int threads = 1;
    bool verify = false;
    QStringList filters = {"none", "sub", "up", "avg", "paeth", "adaptive"};
    QStringList levels = {"1", "2", "3", "4", "6"};
    // Both defaults come from a default-constructed PngOptions. Unless --stripe-kb or --flat-ratio
    // is given, the figures use the writer's own settings.
    std::size_t stripeBytes = zx::PngOptions().stripeBytes;
    double flatRatio = zx::PngOptions().flatRatio;
    QStringList fastRatios = {"0"};
    std::vector<Picture> pictures;
    // Options and files may come in any order. An option given last with no value falls through to
    // the file branch, fails to decode and ends the run with status 1.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--verify") {
            verify = true;
        } else if (args[i] == "--threads" && i + 1 < args.size()) {
            threads = args[++i].toInt();
        } else if (args[i] == "--filters" && i + 1 < args.size()) {
            filters = args[++i].split(',');
        } else if (args[i] == "--levels" && i + 1 < args.size()) {
            levels = args[++i].split(',');
        } else if (args[i] == "--flat-ratio" && i + 1 < args.size()) {
            flatRatio = args[++i].toDouble();
        } else if (args[i] == "--fast-ratios" && i + 1 < args.size()) {
            fastRatios = args[++i].split(',');
        } else if (args[i] == "--portable") {
            // Changes the encoder path for the whole process, including every run below. The path
            // in use is reported on the "path:" line.
            zx::SetPngEncoderPath(zx::PngEncoderPath::Portable);
        } else if (args[i] == "--stripe-kb" && i + 1 < args.size()) {
            // For example, --stripe-kb 64 gives 65536 bytes a stripe.
            stripeBytes = std::size_t(args[++i].toULongLong()) * 1024;
        } else {
            QImageReader reader(args[i]);
            // Applies any orientation stored in the file, so the encoded pixels are the picture as
            // it displays.
            reader.setAutoTransform(true);
            // Raises Qt's allocation limit to 2048 MB, so large photographs decode instead of
            // being refused by the reader.
            reader.setAllocationLimit(2048);
            QImage image = reader.read();
            if (image.isNull()) {
                std::fprintf(stderr, "%s: not decoded\n", qPrintable(args[i]));
                return 1;
            }
            QByteArray icc = image.colorSpace().iccProfile();
            // Pictures without an alpha channel become RGB32, which later sets px.opaque for the
            // writer.
            image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            pictures.push_back({image, icc});
        }
    }
    // The floor: decoding the same files through the imaging layer, on this thread.
    {
        std::uintptr_t token = 0;
        zx::GdiplusStartupInput input;
        zx::GdiplusStartup(&token, &input, nullptr);
        double seconds = 0;
        // Walks the raw arguments a second time. Anything starting with "--" is skipped, and so is
        // an option value that is not an existing file, such as the N of --threads.
        for (const QString& path : args) {
            if (path.startsWith("--") || !QFile::exists(path)) continue;
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            const QByteArray bytes = file.readAll();
            auto stream =
                std::make_shared<zx::MemoryStream>(zx::ByteBuffer(bytes.begin(), bytes.end()));
            zx::GpBitmap* image = nullptr;
            // Only bitmap creation from the in-memory stream is timed. Reading the file and
            // disposing of the bitmap stay outside the sum.
            const auto start = std::chrono::steady_clock::now();
            zx::GdipCreateBitmapFromStream(stream, &image);
            seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            zx::GdipDisposeImage(image);
        }
        zx::GdiplusShutdown(token);
        std::printf("decode only: %.3f s\n", seconds);
    }
    // The position of a name here is the value cast to zx::PngFilter below, and also the name
    // printed in the first column.
    const char* names[] = {"none", "sub", "up", "avg", "paeth", "adaptive"};
    std::printf("path: %s\n",
                zx::CurrentPngEncoderPath() == zx::PngEncoderPath::Avx2 ? "avx2" : "portable");
    // Total picture area over all inputs; for example, two 12-megapixel photos give 24. Divided by
    // each run's CPU seconds, it fills the MP/cpu-s column.
    double megapixels = 0;
    for (const Picture& p : pictures)
        megapixels += p.image.width() * double(p.image.height()) / 1e6;
    std::printf(
        "filter\tlevel\tfast\tthreads\tseconds\tcpu s\tbytes\tMP/cpu-s\tstripes "
        "fast/deflate/flat\n");
    for (const QString& f : filters) {
        int filter = -1;
        for (int k = 0; k < 6; ++k)
            if (f == names[k]) filter = k;
        // An unknown filter name ends the program with status 2, after any lines already printed
        // for earlier filters.
        if (filter < 0) return 2;
        for (const QString& fr : fastRatios)
            for (const QString& l : levels) {
                zx::PngOptions options;
                options.fastRatio = fr.toDouble();
                options.filter = static_cast<zx::PngFilter>(filter);
                // A level written "1+6" splits into level 1 and flatLevel 6. A plain "2" has an
                // empty second section, which toInt turns into flatLevel 0.
                options.level = l.section('+', 0, 0).toInt();
                options.flatLevel = l.section('+', 1, 1).toInt();
                options.flatRatio = flatRatio;
                options.threads = threads;
                options.stripeBytes = stripeBytes;
                double seconds = 0;
                std::size_t bytes = 0;
                // The result is dropped. This call and the one after the picture loop bracket this
                // combination, so the printed counts cover only its stripes.
                zx::TakePngStripeCounts();
                // Process CPU time spans the whole picture loop, so with --verify it includes both
                // decoders and the pixel comparisons.
                const double cpuStart = CpuSeconds();
                for (const Picture& p : pictures) {
                    zx::EncoderPixels px;
                    px.pixels = p.image.constBits();
                    px.strideBytes = p.image.bytesPerLine();
                    px.width = p.image.width();
                    px.height = p.image.height();
                    px.opaque = p.image.format() == QImage::Format_RGB32;
                    zx::ByteBuffer out;
                    // Wall time covers only building the profile view and the WritePng call,
                    // summed over all pictures.
                    const auto start = std::chrono::steady_clock::now();
                    px.iccProfile =
                        zx::ByteView(reinterpret_cast<const std::uint8_t*>(p.icc.constData()),
                                     static_cast<std::size_t>(p.icc.size()));
                    // A failed write ends the program with status 1.
                    if (!zx::WritePng(px, out, options)) return 1;
                    seconds +=
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                            .count();
                    bytes += out.size();
                    // Each output is checked twice. Qt's decoder must give the same ARGB32 image,
                    // then the strict reader must accept the file and match every pixel.
                    if (verify) {
                        QImage back = QImage::fromData(out.data(), int(out.size()), "PNG")
                                          .convertToFormat(QImage::Format_ARGB32);
                        QImage want = p.image.convertToFormat(QImage::Format_ARGB32);
                        if (back != want) {
                            std::fprintf(stderr, "decoded pixels differ\n");
                            return 1;
                        }
                        const zx::test::StrictPng strict = zx::test::DecodePngStrictly(out);
                        if (!strict.ok) {
                            std::fprintf(stderr, "strict reader: %s\n", strict.error.c_str());
                            return 1;
                        }
                        for (int y = 0; y < want.height(); ++y)
                            for (int x = 0; x < want.width(); ++x)
                                if (strict.Argb(x, y) != want.pixel(x, y)) {
                                    std::fprintf(stderr, "strict reader: pixels differ\n");
                                    return 1;
                                }
                    }
                }
                const double cpu = CpuSeconds() - cpuStart;
                const zx::PngStripeCounts counts = zx::TakePngStripeCounts();
                // One tab-separated line per filter, fast ratio and level, in the column order of
                // the header printed above.
                std::printf("%s\t%s\t%s\t%d\t%.3f\t%.3f\t%zu\t%.1f\t%llu/%llu/%llu\n",
                            names[filter], qPrintable(l), qPrintable(fr), threads, seconds, cpu,
                            bytes, megapixels / cpu, static_cast<unsigned long long>(counts.fast),
                            static_cast<unsigned long long>(counts.deflate),
                            static_cast<unsigned long long>(counts.flat));
                // Flushed per line, so each combination's figures appear at once even when output
                // goes to a pipe or a file.
                std::fflush(stdout);
            }
    }
    return 0;
}
