#include "platform/png_writer.h"

#include "platform/png_fast_deflate.h"
#include "platform/png_row_kernels.h"
#include "platform/stripe_join.h"
#include "platform/work_pool.h"

#include <libdeflate.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace zx {
namespace {

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu;

std::atomic<int> encoderThreads{0};

// Which row kernels run: decided once at start from the processor and ZX_PNG_PORTABLE.
bool ProcessorHasAvx2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Called from a static initialiser, which may run before the compiler's own detection.
    __builtin_cpu_init();
    return Avx2RowKernels() != nullptr && __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

PngEncoderPath StartingPath() {
    const char* portable = std::getenv("ZX_PNG_PORTABLE");
    const bool forced =
        portable != nullptr && portable[0] != '\0' && std::strcmp(portable, "0") != 0;
    return !forced && ProcessorHasAvx2() ? PngEncoderPath::Avx2 : PngEncoderPath::Portable;
}

std::atomic<PngEncoderPath> encoderPath{StartingPath()};

const PngRowKernels& ActiveRowKernels() {
    return encoderPath.load(std::memory_order_relaxed) == PngEncoderPath::Avx2
               ? *Avx2RowKernels()
               : PortableRowKernels();
}

std::atomic<std::uint64_t> fastStripes{0}, deflateStripes{0}, flatStripes{0};

void PutU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

void AppendU32(ByteBuffer& out, std::uint32_t v) {
    std::uint8_t b[4];
    PutU32(b, v);
    out.insert(out.end(), b, b + 4);
}

// Length, type, data, then the CRC of type and data.
void AppendChunk(ByteBuffer& out, const char (&type)[5], const std::uint8_t* data,
                 std::size_t size) {
    AppendU32(out, static_cast<std::uint32_t>(size));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (size != 0) out.insert(out.end(), data, data + size);
    AppendU32(out, libdeflate_crc32(0, out.data() + typeAt, size + 4));
}

// One stripe of rows, filtered and compressed into deflate blocks none of which is final, so
// that the stripes can follow one another in a single stream; ends byte-aligned.
struct Stripe {
    ByteBuffer deflated;
    std::uint32_t adler = 1;
    std::uint64_t filteredSize = 0;
    bool endsStream = false;  // the last stripe's final block closes the stream
    bool done = false;
    bool failed = false;
};

class StripeEncoder {
  public:
    StripeEncoder(const EncoderPixels& picture, const PngOptions& options, unsigned bpp)
        : picture_(picture),
          options_(options),
          bpp_(bpp),
          rowBytes_(std::size_t{picture.width} * bpp) {}

    bool Encode(std::uint32_t firstRow, std::uint32_t endRow, Stripe& stripe) {
        try {
            if (compressor_ == nullptr) {
                compressor_ = libdeflate_alloc_compressor(std::clamp(options_.level, 1, 12));
                if (compressor_ == nullptr) return false;
                if (options_.flatLevel > 0 && options_.flatLevel != options_.level) {
                    flatCompressor_ =
                        libdeflate_alloc_compressor(std::clamp(options_.flatLevel, 1, 12));
                    if (flatCompressor_ == nullptr) return false;
                }
                rows_[0].resize(rowBytes_);
                rows_[1].resize(rowBytes_);
                if (options_.filter == PngFilter::Adaptive) scratch_.resize(rowBytes_ * 4);
            }
            const PngRowKernels& kernels = ActiveRowKernels();
            const std::size_t rowCount = endRow - firstRow;
            filtered_.resize(rowCount * (rowBytes_ + 1));
            std::uint8_t* prev = rows_[0].data();
            std::uint8_t* cur = rows_[1].data();
            const auto toBytes = [&](std::uint32_t y, std::uint8_t* dst) {
                if (bpp_ == 3) {
                    kernels.toRgb(RowAt(y), dst, picture_.width);
                } else {
                    kernels.toRgba(RowAt(y), dst, picture_.width, picture_.opaque);
                }
            };
            if (firstRow == 0) {
                std::memset(prev, 0, rowBytes_);
            } else {
                toBytes(firstRow - 1, prev);
            }
            for (std::uint32_t y = firstRow; y < endRow; ++y) {
                toBytes(y, cur);
                kernels.filterRow(options_.filter, cur, prev,
                                  filtered_.data() + (y - firstRow) * (rowBytes_ + 1), rowBytes_,
                                  bpp_, scratch_.data());
                std::swap(prev, cur);
            }
            stripe.filteredSize = filtered_.size();
            stripe.adler = libdeflate_adler32(1, filtered_.data(), filtered_.size());

            const bool last = endRow == picture_.height;
            libdeflate_compressor* compressor = ChooseCompressor();
            if (compressor == nullptr) {
                fastStripes.fetch_add(1, std::memory_order_relaxed);
                fast_.Compress(filtered_.data(), filtered_.size(), last, stripe.deflated);
                stripe.endsStream = last;
            } else {
                (compressor == flatCompressor_ ? flatStripes : deflateStripes)
                    .fetch_add(1, std::memory_order_relaxed);
                stripe.endsStream = DeflateStripe(compressor, filtered_.data(), filtered_.size(),
                                                  stripe.deflated, last) == StripeForm::Final;
            }
            if (filtered_.capacity() > options_.stripeBytes * 2) ByteBuffer().swap(filtered_);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    ~StripeEncoder() {
        if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
        if (flatCompressor_ != nullptr) libdeflate_free_compressor(flatCompressor_);
    }
    StripeEncoder(const StripeEncoder&) = delete;
    StripeEncoder& operator=(const StripeEncoder&) = delete;

  private:
    // A sample from the middle of the stripe, compressed at the fast level, tells which coder
    // suits it. Our own coder takes it unless libdeflate makes the sample much smaller
    // (graphics, screenshots and text, where matches far back pay): smooth gradients that
    // sample as flat code smaller and several times faster with ours. Of what libdeflate
    // keeps, flat graphics gain much from a slower level, photos only a few per cent. Null
    // stands for our coder.
    libdeflate_compressor* ChooseCompressor() {
        const bool fast = options_.fastRatio > 0;
        if (flatCompressor_ == nullptr && !fast) return compressor_;
        // Our coder takes a few milliseconds a stripe, so its choice takes a smaller sample.
        const std::size_t sampleBytes =
            std::min<std::size_t>(filtered_.size(), fast ? kFastSampleBytes : kSampleBytes);
        const std::uint8_t* sample = filtered_.data() + (filtered_.size() - sampleBytes) / 2;
        sample_.resize(libdeflate_deflate_compress_bound(compressor_, sampleBytes));
        const std::size_t n = libdeflate_deflate_compress(compressor_, sample, sampleBytes,
                                                          sample_.data(), sample_.size());
        const bool flat = n != 0 && static_cast<double>(n) <
                                        options_.flatRatio * static_cast<double>(sampleBytes);
        libdeflate_compressor* chosen =
            flat && flatCompressor_ != nullptr ? flatCompressor_ : compressor_;
        if (!fast) return chosen;
        // Against what libdeflate would write: at the flat level when the stripe is flat.
        std::size_t theirs = n;
        if (chosen != compressor_ && n != 0)
            theirs = libdeflate_deflate_compress(chosen, sample, sampleBytes, sample_.data(),
                                                 sample_.size());
        if (theirs == 0 || static_cast<double>(EstimateFastDeflateSize(sample, sampleBytes)) <=
                               options_.fastRatio * static_cast<double>(theirs))
            return nullptr;
        return chosen;
    }

    static constexpr std::size_t kSampleBytes = std::size_t{128} << 10;
    static constexpr std::size_t kFastSampleBytes = std::size_t{32} << 10;

    const std::uint8_t* RowAt(std::uint32_t y) const {
        if (picture_.pixels == nullptr) return nullptr;
        return picture_.pixels + static_cast<std::ptrdiff_t>(y) * picture_.strideBytes;
    }

    const EncoderPixels& picture_;
    const PngOptions& options_;
    unsigned bpp_;  // 3 for RGB, 4 for RGBA
    std::size_t rowBytes_;
    libdeflate_compressor* compressor_ = nullptr;
    libdeflate_compressor* flatCompressor_ = nullptr;
    ByteBuffer sample_;
    FastDeflater fast_;
    ByteBuffer rows_[2];
    ByteBuffer scratch_;
    ByteBuffer filtered_;
};

int AvailableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Compresses the stripes, on several threads when asked, and hands each finished stripe to
// `sink` in row order. At most a few stripes wait at any time, so memory stays bounded.
template <typename Sink>
bool EncodeStripes(const EncoderPixels& picture, const PngOptions& options, unsigned bpp,
                   std::uint32_t rowsPerStripe, Sink sink) {
    const std::uint32_t stripeCount = (picture.height + rowsPerStripe - 1) / rowsPerStripe;
    int threads = options.threads > 0 ? options.threads : AvailableProcessors();
    threads =
        static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(threads), stripeCount));
    const auto rowsOf = [&](std::uint32_t i, std::uint32_t& first, std::uint32_t& end) {
        first = i * rowsPerStripe;
        end = std::min(picture.height, first + rowsPerStripe);
    };

    if (threads <= 1) {
        StripeEncoder encoder(picture, options, bpp);
        Stripe stripe;
        for (std::uint32_t i = 0; i < stripeCount; ++i) {
            std::uint32_t first, end;
            rowsOf(i, first, end);
            if (!encoder.Encode(first, end, stripe) || !sink(stripe)) return false;
        }
        return true;
    }

    // Workers take stripes in order, no further ahead of the sink than `window`. Whichever
    // worker finishes the stripe at the front hands every finished stripe in order to the
    // sink; the workers are the calling thread and helpers from the shared pool.
    const std::uint32_t window = static_cast<std::uint32_t>(threads) * 2;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Stripe> pending;  // stripes [written, written + pending.size())
    std::uint32_t next = 0, written = 0;
    bool failed = false;
    bool draining = false;  // one worker at a time feeds the sink

    const auto work = [&](int) {
        std::optional<StripeEncoder> encoder;
        std::unique_lock lock(mutex);
        for (;;) {
            // Room opens when the front stripe is finished, and the worker running it is
            // never waiting here: no wait depends on a task that has not started.
            changed.wait(lock,
                         [&] { return failed || next >= stripeCount || next < written + window; });
            if (failed || next >= stripeCount) return;
            const std::uint32_t index = next++;
            pending.emplace_back();
            Stripe* slot = &pending[index - written];
            lock.unlock();
            Stripe stripe;
            std::uint32_t first, end;
            rowsOf(index, first, end);
            if (!encoder) encoder.emplace(picture, options, bpp);
            const bool ok = encoder->Encode(first, end, stripe);
            lock.lock();
            // The deque may have moved the slot's neighbours but never the slot itself:
            // elements are only added at the back and removed at the front, behind it.
            *slot = std::move(stripe);
            slot->done = true;
            slot->failed = !ok;
            if (!draining) {
                draining = true;
                while (!failed && !pending.empty() && pending.front().done) {
                    // Taken off the queue and counted at once: workers index it by `written`.
                    Stripe ready = std::move(pending.front());
                    pending.pop_front();
                    ++written;
                    lock.unlock();
                    const bool sunk = !ready.failed && sink(ready);
                    lock.lock();
                    if (!sunk) failed = true;
                    changed.notify_all();
                }
                draining = false;
            }
            changed.notify_all();
        }
    };
    RunOnWorkPoolAndWait(threads, work, threads - 1);
    return !failed && written == stripeCount;
}

// Whether the picture can go out as RGB: opaque by its flag, or with alpha 255 in every pixel.
// Pictures with alpha usually show it early, so the scan stops at the first row that has some;
// an opaque one is read once more here, a fraction of what filtering and coding it cost.
bool WritableAsRgb(const EncoderPixels& picture) {
    if (picture.pixels == nullptr) return false;
    if (picture.opaque) return true;
    const PngRowKernels& kernels = ActiveRowKernels();
    for (std::uint32_t y = 0; y < picture.height; ++y)
        if (!kernels.rowOpaque(
                picture.pixels + static_cast<std::ptrdiff_t>(y) * picture.strideBytes,
                picture.width))
            return false;
    return true;
}

}  // namespace

PngOptions DefaultPngOptions() {
    PngOptions options;
    // Measured with zx_png_measure, one thread: on three large photos level 1 takes 0.6 of
    // level 3's time for 5 % more bytes; on flat wallpapers level 3 costs little more than
    // level 1 and saves much more, so stripes that level 1 shrinks below a ratio take it.
    // Our own coder then takes the rest: on the three lomiri photos it wrote 56.5 MB in 0.47
    // CPU-s where libdeflate alone wrote 56.3 MB in 1.2 CPU-s, and on the ukui wallpapers 37.2
    // MB where libdeflate alone wrote 38.0. Paeth suits it best (Up gave 62.1 MB on the
    // photos); with it a ratio of 0.15 leaves libdeflate only the really flat stripes (at 0.25,
    // sky and smooth gradients in the photos went to level 3: a third more time for 0.6 % of
    // the bytes).
    options.filter = PngFilter::Paeth;
    options.level = 1;
    options.flatLevel = 3;
    options.flatRatio = 0.15;
    options.fastRatio = 1.10;
    options.threads = encoderThreads.load(std::memory_order_relaxed);
    return options;
}

PngEncoderPath CurrentPngEncoderPath() {
    return encoderPath.load(std::memory_order_relaxed);
}

bool SetPngEncoderPath(PngEncoderPath path) {
    if (path == PngEncoderPath::Avx2 && !ProcessorHasAvx2()) return false;
    encoderPath.store(path, std::memory_order_relaxed);
    return true;
}

PngStripeCounts TakePngStripeCounts() {
    PngStripeCounts counts;
    counts.fast = fastStripes.exchange(0, std::memory_order_relaxed);
    counts.deflate = deflateStripes.exchange(0, std::memory_order_relaxed);
    counts.flat = flatStripes.exchange(0, std::memory_order_relaxed);
    return counts;
}

void SetPngEncoderThreads(int threads) {
    encoderThreads.store(std::max(0, threads), std::memory_order_relaxed);
}

bool WritePng(const EncoderPixels& picture, ByteBuffer& out, const PngOptions& options) {
    out.clear();
    if (picture.width == 0 || picture.height == 0 || picture.width > kMaxChunkLength ||
        picture.height > kMaxChunkLength)
        return false;
    try {
        const unsigned bpp = WritableAsRgb(picture) ? 3 : 4;
        const std::size_t rowBytes = std::size_t{picture.width} * bpp + 1;
        if (rowBytes > std::numeric_limits<std::size_t>::max() / picture.height) return false;
        const std::uint64_t filteredTotal = std::uint64_t{rowBytes} * picture.height;
        // Reserved address space only: pages are touched as the stream is written.
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
            filteredTotal + filteredTotal / 1000 + 4096, std::uint64_t{1} << 34)));
        out.insert(out.end(), kSignature, kSignature + 8);

        std::uint8_t header[13];
        PutU32(header, picture.width);
        PutU32(header + 4, picture.height);
        header[8] = 8;                 // bits per channel
        header[9] = bpp == 3 ? 2 : 6;  // RGB or RGBA
        header[10] = 0;                // deflate
        header[11] = 0;                // adaptive filtering
        header[12] = 0;                // not interlaced
        AppendChunk(out, "IHDR", header, sizeof header);

        // Only an RGB profile fits RGB or RGBA pixels; a grey or CMYK one would make the file
        // invalid.
        if (IsRgbProfile(picture.iccProfile)) {
            const std::uint8_t* iccProfile = picture.iccProfile.data();
            const std::size_t iccSize = picture.iccProfile.size();
            libdeflate_compressor* c = libdeflate_alloc_compressor(9);
            if (c == nullptr) throw std::bad_alloc();
            ByteBuffer data = {'I', 'C', 'C', ' ', 'p', 'r', 'o', 'f', 'i', 'l', 'e', 0, 0};
            const std::size_t bound = libdeflate_zlib_compress_bound(c, iccSize);
            data.resize(13 + bound);
            const std::size_t n =
                libdeflate_zlib_compress(c, iccProfile, iccSize, data.data() + 13, bound);
            libdeflate_free_compressor(c);
            if (n != 0) AppendChunk(out, "iCCP", data.data(), 13 + n);
        }

        // Each stripe goes out as one IDAT chunk; the zlib header leads the first, the
        // checksum (after a final empty block unless the last stripe ended the stream) makes
        // the last.
        std::uint32_t rowsPerStripe = static_cast<std::uint32_t>(
            std::clamp<std::size_t>(options.stripeBytes / rowBytes, 1, picture.height));
        std::uint32_t adler = 1;
        bool first = true;
        bool ended = false;
        const auto sink = [&](const Stripe& stripe) {
            ended = stripe.endsStream;
            std::size_t size = stripe.deflated.size() + (first ? 2 : 0);
            if (size > kMaxChunkLength) return false;
            AppendU32(out, static_cast<std::uint32_t>(size));
            const std::size_t typeAt = out.size();
            const std::uint8_t type[4] = {'I', 'D', 'A', 'T'};
            out.insert(out.end(), type, type + 4);
            if (first) {
                // CM 8, window 32 KiB, no dictionary, "fastest" level flag; FCHECK makes it
                // a multiple of 31.
                const std::uint8_t zlibHeader[2] = {0x78, 0x01};
                out.insert(out.end(), zlibHeader, zlibHeader + 2);
                first = false;
            }
            out.insert(out.end(), stripe.deflated.begin(), stripe.deflated.end());
            AppendU32(out, libdeflate_crc32(0, out.data() + typeAt, size + 4));
            adler = CombineAdler32(adler, stripe.adler, stripe.filteredSize);
            return true;
        };
        if (!EncodeStripes(picture, options, bpp, rowsPerStripe, sink)) {
            out.clear();
            return false;
        }
        std::uint8_t tail[9];
        std::size_t tailSize = 0;
        if (!ended) {
            std::memcpy(tail, kFinalEmptyBlock, 5);
            tailSize = 5;
        }
        PutU32(tail + tailSize, adler);
        AppendChunk(out, "IDAT", tail, tailSize + 4);
        AppendChunk(out, "IEND", nullptr, 0);
        return true;
    } catch (const std::bad_alloc&) {
        ByteBuffer().swap(out);
        return false;
    }
}

}  // namespace zx
