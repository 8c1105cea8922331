// Decodes each file named on the command line through the imaging layer and prints, per
// file, one line: the status number and how far the decode raised the peak resident memory
// (KiB). With --headroom-mb N the address space is first limited to N MiB above what the
// process uses once the readers are loaded, so a decode that needs more must fail cleanly.
// A child process for the tests: its standard error and its memory are its own.

#include <QCoreApplication>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/gdiplus.h"

namespace {

long PeakKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long VirtualKib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

zx::GpStatus DecodeFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const zx::ByteBuffer bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    zx::GpBitmap* image = nullptr;
    const zx::GpStatus status = zx::GdipCreateBitmapFromMemory(bytes.data(), bytes.size(), &image);
    zx::GdipDisposeImage(image);
    return status;
}

// Qt's own warnings are the front end's to hide (zandolex-cli does); what is left on standard
// error is what the imaging libraries print by themselves.
void DropQtMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(DropQtMessage);
    QCoreApplication app(argc, argv);
    std::uintptr_t token = 0;
    zx::GdiplusStartupInput input;
    if (zx::GdiplusStartup(&token, &input, nullptr) != zx::Ok) return 2;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--headroom-mb") == 0) {
        // Load every reader once (a byte that is no picture asks them all), then limit.
        const std::uint8_t junk[16] = {};
        zx::GpBitmap* none = nullptr;
        zx::GdipCreateBitmapFromMemory(junk, sizeof junk, &none);
        const rlim_t limit = static_cast<rlim_t>(VirtualKib() + std::atol(argv[2]) * 1024L) * 1024;
        const rlimit r{limit, limit};
        if (setrlimit(RLIMIT_AS, &r) != 0) return 2;
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        const long before = PeakKib();
        const zx::GpStatus status = DecodeFile(argv[i]);
        std::printf("%d %ld\n", static_cast<int>(status), PeakKib() - before);
        std::fflush(stdout);
    }
    zx::GdiplusShutdown(token);
    return 0;
}
