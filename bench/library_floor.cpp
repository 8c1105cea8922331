// The floor: what the fastest libraries take for the steps of our job, one thread each, none
// of our own code. Per file: TurboJPEG (JPEG) or libspng (PNG) decoding to RGBA, then the Up
// filter and libdeflate in stripes of about 2 MiB at the levels our writer chooses: level
// LEVEL, and FLAT for a stripe whose middle 128 KiB LEVEL shrinks below RATIO, as our writer
// chooses. Reading the file is not counted. Times are this process's CPU seconds, which other
// work on a shared machine disturbs far less than wall time. Prints per file the decode and
// encode seconds and the compressed bytes, then the totals.
// With --ours the encode is our own PNG writer at its defaults on one thread instead (whole
// files, so the bytes include the chunks): the floor of the machine for our job, TurboJPEG's
// decode and our encode. ZX_PNG_PORTABLE=1 makes it use the portable row kernels.
//
//   zx-bench-floor [--level 1] [--flat 3] [--ratio 0.25] [--ours] FILE...
// Exit status 0 when every file decoded, 1 when any did not, 2 for a usage error.

#include <libdeflate.h>
#include <spng.h>
#include <turbojpeg.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#ifdef ZX_FLOOR_WITH_OURS
#include "platform/png_writer.h"
#endif

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<unsigned char> ReadFileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool DecodeJpeg(const std::vector<unsigned char>& bytes, std::vector<unsigned char>& rgba,
                int& width, int& height, int pixelFormat = TJPF_RGBA) {
    tjhandle tj = tjInitDecompress();
    if (tj == nullptr) return false;
    int subsampling = 0, colourspace = 0;
    bool ok = tjDecompressHeader3(tj, bytes.data(), static_cast<unsigned long>(bytes.size()),
                                  &width, &height, &subsampling, &colourspace) == 0;
    if (ok) {
        rgba.resize(static_cast<std::size_t>(width) * height * 4);
        ok = tjDecompress2(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), rgba.data(),
                           width, width * 4, height, pixelFormat, 0) == 0;
    }
    tjDestroy(tj);
    return ok;
}

bool DecodePng(const std::vector<unsigned char>& bytes, std::vector<unsigned char>& rgba,
               int& width, int& height) {
    spng_ctx* ctx = spng_ctx_new(0);
    if (ctx == nullptr) return false;
    spng_ihdr ihdr{};
    std::size_t size = 0;
    bool ok = spng_set_png_buffer(ctx, bytes.data(), bytes.size()) == 0 &&
              spng_get_ihdr(ctx, &ihdr) == 0 &&
              spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        width = static_cast<int>(ihdr.width);
        height = static_cast<int>(ihdr.height);
        rgba.resize(size);
        ok = spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
    }
    spng_ctx_free(ctx);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int level = 1, flat = 3;
    double ratio = 0.25;
    bool ours = false;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--level" && i + 1 < argc) {
            level = std::atoi(argv[++i]);
        } else if (a == "--flat" && i + 1 < argc) {
            flat = std::atoi(argv[++i]);
        } else if (a == "--ratio" && i + 1 < argc) {
            ratio = std::atof(argv[++i]);
        } else if (a == "--ours") {
#ifdef ZX_FLOOR_WITH_OURS
            ours = true;
            zx::SetPngEncoderThreads(1);
#else
            std::fprintf(stderr, "built without our writer\n");
            return 2;
#endif
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [--level N] [--flat N] [--ratio R] FILE...\n", argv[0]);
        return 2;
    }
    libdeflate_compressor* fast = libdeflate_alloc_compressor(level);
    libdeflate_compressor* slow = flat > 0 ? libdeflate_alloc_compressor(flat) : nullptr;
    double decodeTotal = 0, encodeTotal = 0, megapixels = 0;
    std::uint64_t bytesTotal = 0;
    int failed = 0;
    std::vector<unsigned char> rgba, filtered, deflated, second;
    for (const char* path : files) {
        const std::vector<unsigned char> bytes = ReadFileBytes(path);
        int width = 0, height = 0;
        double start = CpuSeconds();
        const bool jpeg = bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
        // Our writer reads 0xAARRGGBB words: B, G, R, A in memory, which TurboJPEG writes as
        // cheaply as RGBA; a PNG's bytes are swapped, counted with the decode.
        bool ok = jpeg ? DecodeJpeg(bytes, rgba, width, height, ours ? TJPF_BGRA : TJPF_RGBA)
                       : DecodePng(bytes, rgba, width, height);
        if (ok && ours && !jpeg)
            for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
        const double decode = CpuSeconds() - start;
        if (!ok) {
            std::fprintf(stderr, "%s: not decoded\n", path);
            ++failed;
            continue;
        }
        start = CpuSeconds();
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
        const std::size_t rowsPerStripe =
            std::max<std::size_t>(1, (std::size_t{2} << 20) / (rowBytes + 1));
        std::uint64_t out = 0;
#ifdef ZX_FLOOR_WITH_OURS
        if (ours) {
            zx::EncoderPixels picture;
            picture.pixels = rgba.data();
            picture.strideBytes = static_cast<std::ptrdiff_t>(rowBytes);
            picture.width = static_cast<std::uint32_t>(width);
            picture.height = static_cast<std::uint32_t>(height);
            zx::ByteBuffer png;
            if (!zx::WritePng(picture, png)) {
                std::fprintf(stderr, "%s: not encoded\n", path);
                ++failed;
                continue;
            }
            out = png.size();
        }
#endif
        for (std::size_t first = 0; !ours && first < static_cast<std::size_t>(height);
             first += rowsPerStripe) {
            const std::size_t end = std::min<std::size_t>(height, first + rowsPerStripe);
            filtered.resize((end - first) * (rowBytes + 1));
            for (std::size_t y = first; y < end; ++y) {
                unsigned char* f = filtered.data() + (y - first) * (rowBytes + 1);
                const unsigned char* cur = rgba.data() + y * rowBytes;
                f[0] = 2;
                if (y == 0) {
                    std::memcpy(f + 1, cur, rowBytes);
                } else {
                    const unsigned char* up = cur - rowBytes;
                    for (std::size_t i = 0; i < rowBytes; ++i)
                        f[1 + i] = static_cast<unsigned char>(cur[i] - up[i]);
                }
            }
            libdeflate_compressor* chosen = fast;
            if (slow != nullptr) {
                const std::size_t sampleBytes = std::min<std::size_t>(filtered.size(), 128 << 10);
                const unsigned char* sample = filtered.data() + (filtered.size() - sampleBytes) / 2;
                second.resize(libdeflate_deflate_compress_bound(fast, sampleBytes));
                const std::size_t n = libdeflate_deflate_compress(fast, sample, sampleBytes,
                                                                  second.data(), second.size());
                if (n != 0 && static_cast<double>(n) < ratio * static_cast<double>(sampleBytes))
                    chosen = slow;
            }
            deflated.resize(libdeflate_deflate_compress_bound(chosen, filtered.size()));
            out += libdeflate_deflate_compress(chosen, filtered.data(), filtered.size(),
                                               deflated.data(), deflated.size());
        }
        const double encode = CpuSeconds() - start;
        decodeTotal += decode;
        encodeTotal += encode;
        bytesTotal += out;
        megapixels += double(width) * height / 1e6;
        std::printf("%s\t%d\t%d\t%.4f\t%.4f\t%llu\n", path, width, height, decode, encode,
                    static_cast<unsigned long long>(out));
    }
    std::printf("total\t%.2f MP\t%.4f\t%.4f\t%llu\n", megapixels, decodeTotal, encodeTotal,
                static_cast<unsigned long long>(bytesTotal));
#ifdef ZX_FLOOR_WITH_OURS
    if (ours) {
        // Which coder took the stripes: ours, libdeflate at the photo level, at the flat level.
        const zx::PngStripeCounts counts = zx::TakePngStripeCounts();
        std::printf("stripes\t%llu\t%llu\t%llu\n", static_cast<unsigned long long>(counts.fast),
                    static_cast<unsigned long long>(counts.deflate),
                    static_cast<unsigned long long>(counts.flat));
    }
#endif
    libdeflate_free_compressor(fast);
    if (slow != nullptr) libdeflate_free_compressor(slow);
    return failed == 0 ? 0 : 1;
}
