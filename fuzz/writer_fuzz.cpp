// The PNG writer against an independent strict reader: the input chooses the picture's size,
// its pixels (noise that does not compress, flat areas, gradients, the input's own bytes),
// alpha, opaque by the flag or by alpha 255 in every pixel (RGB files), or all but one pixel
// (RGBA again), the filter, the level (and a second one for flat stripes), the stripe size
// down to one row, 1 to 4 threads, and which stripes our own coder takes (none, by sample, or
// all), on the portable or the AVX2 row kernels.
// Every file must be read back by the strict reader with exactly the pixels given, and the
// file must not depend on the number of threads nor on the kernels.
// ZX_WRITER_FUZZ_PATH=portable or =avx2 gives a whole run to one kernel set (the comparison
// with the other set is then left out); the CPU time spent writing on each set is printed at
// exit, so a campaign can say how long each set was fuzzed.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/png_writer.h"
#include "tests/support/strict_png.h"

namespace {

using zx::fuzz::FuzzInput;

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "writer_fuzz: %s %s\n", what, detail.c_str());
    std::abort();
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds inside WritePng on each kernel set, all threads of the writer included.
double gWriterSeconds[2] = {0, 0};
long gWrites[2] = {0, 0};

void PrintPathTimes() {
    std::fprintf(stderr,
                 "writer_fuzz: CPU seconds writing: portable %.1f (%ld files), avx2 %.1f (%ld "
                 "files)\n",
                 gWriterSeconds[0], gWrites[0], gWriterSeconds[1], gWrites[1]);
}

// Which kernel sets this run drives: -1 both, else the one forced by the environment.
int ForcedPath() {
    static const int forced = [] {
        std::atexit(PrintPathTimes);
        const char* v = std::getenv("ZX_WRITER_FUZZ_PATH");
        if (v == nullptr || *v == 0) return -1;
        const std::string_view s(v);
        if (s == "portable") return 0;
        if (s == "avx2") {
            if (!zx::SetPngEncoderPath(zx::PngEncoderPath::Avx2))
                Fail("ZX_WRITER_FUZZ_PATH=avx2 but this processor lacks AVX2");
            return 1;
        }
        Fail("ZX_WRITER_FUZZ_PATH must be portable or avx2, not", std::string(s));
    }();
    return forced;
}

bool TimedWrite(zx::PngEncoderPath path, const zx::EncoderPixels& picture, zx::ByteBuffer& png,
                const zx::PngOptions& options) {
    const int k = path == zx::PngEncoderPath::Avx2 ? 1 : 0;
    zx::SetPngEncoderPath(path);
    const double start = ProcessCpuSeconds();
    const bool ok = zx::WritePng(picture, png, options);
    gWriterSeconds[k] += ProcessCpuSeconds() - start;
    ++gWrites[k];
    return ok;
}

enum Pattern { kNoise, kFlat, kGradient, kInputBytes, kNoisyRows, kSparse, kPatternCount };

std::uint32_t PixelAt(Pattern pattern, std::uint32_t x, std::uint32_t y, std::uint64_t& rng,
                      const std::uint8_t* bytes, std::size_t byteCount, std::size_t index) {
    switch (pattern) {
        case kNoise:
            return static_cast<std::uint32_t>(zx::fuzz::SplitMix64(rng));
        case kFlat:
            return 0x8C0CC863u;
        case kGradient:
            return (((x * 7 + y * 3) & 255u) << 24) | (((x * 3 + y) & 255u) << 16) |
                   (((y * 2) & 255u) << 8) | ((x + y * 5) & 255u);
        case kInputBytes: {
            if (byteCount == 0) return 0;
            std::uint32_t v = 0;
            for (std::size_t k = 0; k < 4; ++k) v = v << 8 | bytes[(index * 4 + k) % byteCount];
            return v;
        }
        case kNoisyRows:
            return (y & 1) != 0 ? static_cast<std::uint32_t>(zx::fuzz::SplitMix64(rng))
                                : 0xFF204060u;
        case kSparse:
            return (zx::fuzz::SplitMix64(rng) & 31) == 0 ? 0x80FFFFFFu : 0u;
        default:
            return 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    // Bounded so that one run stays quick: at most 256 x 256 and 16384 pixels.
    const std::uint32_t width = 1 + in.Below(256);
    std::uint32_t height = 1 + in.Below(256);
    if (std::uint64_t{width} * height > 16384) height = std::max(1u, 16384 / width);
    const auto pattern = static_cast<Pattern>(in.Below(kPatternCount));
    const std::uint8_t flags = in.Byte();
    const bool opaque = (flags & 1) != 0;
    const bool nullPixels = (flags & 0x0E) == 0x0E;  // one in eight: an all-transparent picture
    const bool bottomUp = (flags & 0x10) != 0;       // negative stride
    const std::uint32_t padWords = (flags >> 5) & 3;
    const bool fullAlpha = (flags & 0x80) != 0;  // alpha 255 everywhere, without the flag
    zx::PngOptions options;
    options.filter = static_cast<zx::PngFilter>(in.Below(6));
    options.level = 1 + static_cast<int>(in.Below(12));
    options.threads = 1 + static_cast<int>(in.Below(4));
    // A second level for stripes that sample as flat, from never to always.
    options.flatLevel = static_cast<int>(in.Below(13));
    options.flatRatio = in.Byte() / 128.0;
    switch (in.Below(4)) {
        case 0:
            options.fastRatio = 0;  // libdeflate only
            break;
        case 1:
            options.fastRatio = 1e9;  // our coder for every stripe
            break;
        default:
            options.fastRatio = in.Byte() / 64.0;
            break;
    }
    const bool portableFirst = in.Flag();
    const std::size_t rowBytes = std::size_t{width} * 4 + 1;
    switch (in.Below(4)) {
        case 0:
            options.stripeBytes = 1;  // one row a stripe
            break;
        case 1:
            options.stripeBytes = rowBytes * (1 + in.Below(8));
            break;
        case 2:
            options.stripeBytes = 1 + in.Below(static_cast<std::uint32_t>(rowBytes * height));
            break;
        default:
            options.stripeBytes = std::size_t{2} << 20;
            break;
    }
    std::uint64_t rng = in.U32();
    std::vector<std::uint8_t> profile;
    if (in.Below(4) == 0) {
        profile.resize(132 + in.Below(200));
        for (auto& b : profile) b = static_cast<std::uint8_t>(zx::fuzz::SplitMix64(rng));
        if (in.Flag()) std::memcpy(profile.data() + 16, "RGB ", 4);
    }
    const std::uint8_t* bytes = in.Rest();
    const std::size_t byteCount = in.RestSize();

    // The picture, with padding after each row and possibly stored bottom-up.
    const std::size_t strideWords = width + padWords;
    std::vector<std::uint32_t> words(strideWords * height, 0xDEADBEEFu);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            words[y * strideWords + x] =
                PixelAt(pattern, x, y, rng, bytes, byteCount, std::size_t{y} * width + x) |
                (fullAlpha ? 0xFF000000u : 0u);
    // Half the time one pixel anywhere drops to 254: the scan has to find it.
    if (fullAlpha && (zx::fuzz::SplitMix64(rng) & 1) != 0) {
        const std::uint64_t at = zx::fuzz::SplitMix64(rng) % (std::uint64_t{width} * height);
        words[(at / width) * strideWords + at % width] &= 0xFEFFFFFFu;
    }
    // What the file must be, found independently of the writer's own scan.
    bool every255 = true;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            every255 &= (words[y * strideWords + x] >> 24) == 255;
    const int colourType = !nullPixels && (opaque || every255) ? 2 : 6;
    zx::EncoderPixels picture;
    picture.iccProfile = zx::ByteView(profile.data(), profile.size());
    picture.width = width;
    picture.height = height;
    picture.opaque = opaque;
    const auto strideBytes = static_cast<std::ptrdiff_t>(strideWords * 4);
    if (!nullPixels) {
        // Bottom-up: row y lives at words[(height - 1 - y) * stride].
        if (bottomUp) {
            std::vector<std::uint32_t> flipped(words.size());
            for (std::uint32_t y = 0; y < height; ++y)
                std::memcpy(&flipped[(height - 1 - y) * strideWords], &words[y * strideWords],
                            strideWords * 4);
            words.swap(flipped);
            picture.pixels =
                reinterpret_cast<const std::uint8_t*>(words.data() + (height - 1) * strideWords);
            picture.strideBytes = -strideBytes;
        } else {
            picture.pixels = reinterpret_cast<const std::uint8_t*>(words.data());
            picture.strideBytes = strideBytes;
        }
    }

    const int forced = ForcedPath();
    const bool haveBoth = forced < 0 && zx::SetPngEncoderPath(zx::PngEncoderPath::Avx2);
    zx::PngEncoderPath firstPath =
        portableFirst ? zx::PngEncoderPath::Portable : zx::PngEncoderPath::Avx2;
    if (forced >= 0)
        firstPath = forced == 1 ? zx::PngEncoderPath::Avx2 : zx::PngEncoderPath::Portable;
    else if (!haveBoth)
        firstPath = zx::PngEncoderPath::Portable;
    zx::ByteBuffer png;
    if (!TimedWrite(firstPath, picture, png, options)) Fail("WritePng refused a valid picture");
    const zx::test::StrictPng strict = zx::test::DecodePngStrictly(png);
    if (!strict.ok) Fail("strict reader refused the file:", strict.error);
    if (strict.width != width || strict.height != height || strict.colourType != colourType)
        Fail("wrong header");
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t* row =
            picture.pixels == nullptr
                ? nullptr
                : reinterpret_cast<const std::uint32_t*>(picture.pixels + y * picture.strideBytes);
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t want = row == nullptr ? 0u : row[x];
            if (row != nullptr && opaque) want |= 0xFF000000u;
            if (strict.Argb(x, y) != want) Fail("pixel differs");
        }
    }
    const bool rgbProfile = !profile.empty() && std::memcmp(profile.data() + 16, "RGB ", 4) == 0;
    if (strict.hasIccp != rgbProfile) Fail("iCCP present or missing");
    if (rgbProfile && strict.iccProfile != profile) Fail("iCCP differs");

    // The same file from the other kernels.
    if (haveBoth) {
        const zx::PngEncoderPath otherPath = firstPath == zx::PngEncoderPath::Avx2
                                                 ? zx::PngEncoderPath::Portable
                                                 : zx::PngEncoderPath::Avx2;
        zx::ByteBuffer other;
        if (!TimedWrite(otherPath, picture, other, options) || other != png)
            Fail("the other row kernels wrote a different file");
    }

    // The same file whatever the number of threads.
    if (options.threads != 1) {
        zx::PngOptions one = options;
        one.threads = 1;
        zx::ByteBuffer single;
        if (!TimedWrite(firstPath, picture, single, one) || single != png)
            Fail("one thread wrote a different file");
    }
    return 0;
}
