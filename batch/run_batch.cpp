#include "batch/run_batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "batch/batch_settings.h"
#include "batch/file_names.h"
#include "batch/output_placer.h"
#include "batch/pipeline.h"
#include "batch/reason_words.h"
#include "batch/run_wording.h"
#include "batch/safe_write.h"
#include "batch/whole_file.h"
#include "platform/buffer_reuse.h"
#include "platform/gdiplus.h"
#include "platform/work_pool.h"
#include "render/codec.h"
#include "render/image_watermark.h"
#include "render/output_encoding.h"
#include "render/prepared_watermark.h"
#include "render/render_mark.h"
#include "render/text_watermark.h"

namespace zx {

namespace {

// ---- Renders in flight, counted across every run so the window can wait for them all.

std::mutex gInFlightMutex;
std::condition_variable gInFlightIdle;
int gInFlight = 0;

// Counts one render from its creation (on the window's thread, before the render starts)
// to its destruction (on the render's thread, when the render and its write are done).
class InFlightGuard {
  public:
    InFlightGuard() {
        std::lock_guard lock(gInFlightMutex);
        ++gInFlight;
    }
    InFlightGuard(InFlightGuard&& other) noexcept
        : counted_(std::exchange(other.counted_, false)) {}
    InFlightGuard(const InFlightGuard&) = delete;
    InFlightGuard& operator=(const InFlightGuard&) = delete;
    InFlightGuard& operator=(InFlightGuard&&) = delete;
    ~InFlightGuard() {
        if (!counted_) return;
        std::lock_guard lock(gInFlightMutex);
        if (--gInFlight == 0) gInFlightIdle.notify_all();
    }

  private:
    bool counted_ = true;
};

// Bumped by AwaitRendersInFlight: rows handed over before it and not yet started never start.
std::atomic<std::uint64_t> gCloseEpoch{0};

// ---- One row's work off the window's thread: read the source, render, and write the
// result to disk under a temporary; the window's thread only gives it its name, in row order.

// The run's watermark picture, made ready by the first row that draws it (on a worker, not
// the window's thread) and shared read-only by the rows after it. A row whose turn or opacity
// was changed in the settings meanwhile gets one made for those.
class RunWatermark {
  public:
    explicit RunWatermark(std::shared_ptr<const ByteBuffer> bytes) : bytes_(std::move(bytes)) {}

    std::shared_ptr<const PreparedWatermark> For(const PictureLook& look) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!prepared_ || !prepared_->Serves(look)) {
            PictureLook withBytes = look;
            withBytes.watermark = *bytes_;
            prepared_ = std::make_shared<const PreparedWatermark>(withBytes);
        }
        return prepared_;
    }

  private:
    const std::shared_ptr<const ByteBuffer> bytes_;
    std::mutex mutex_;
    std::shared_ptr<const PreparedWatermark> prepared_;
};

struct RowJob {
    Utf8Text sourcePath;
    std::size_t number = 0, count = 0;  // the row from 1, of the rows at the start
    Utf8Text outputPath;
    bool text = false;  // 单选框1 was checked and 编辑框1 held this text
    Utf8Text watermarkText;
    MarkOptions look;           // read from the window for this row
    OutputOptions output;       // the run's format, quality, size and metadata
    bool writeOnWorker = true;  // overwrite: the worker writes the output under a temporary
    bool unnamed = false;       // the naming gives this row's file no name: nothing is rendered
    bool image = false;         // 单选框2 was checked and 编辑框2 was not empty
    std::shared_ptr<const ByteBuffer> watermark;
    std::shared_ptr<RunWatermark> prepared;      // the same picture, made ready once
    bool checkWatermark = false;                 // the watermark picture has not been tried yet
    bool write = true;                           // false when the run ends after this render
    std::shared_ptr<const SourceFiles> sources;  // every file of the run: never replaced
    std::uint64_t closeEpoch = 0;
    std::optional<InFlightGuard> inFlight;  // counted from the hand-over to the end of the work
};

struct RowOutcome {
    bool started = false;   // false when the window closed before the row could start
    bool rendered = false;  // a renderer ran; its result replaces LastResult
    ByteBuffer result;
    PreparedWrite prepared;      // the output written under a temporary, waiting for its name
    bool useLastResult = false;  // no watermark chosen: the window's thread writes LastResult
    Fault readFault;             // why the source could not be read, if it could not
    bool written = false;
    bool skipped = false;      // the conflict policy passed over it
    bool takenBefore = false;  // skipped: the name was taken before the run, not by a row
    bool unnamed = false;      // the naming gives the file no name
    Utf8Text output;           // where it was written: a numbered name with rename
    Fault fault;               // why the row has no output
    Fault watermarkProblem;    // the watermark picture cannot be used; nothing was done
    bool checkedWatermark = false;
    bool endAfterRender = false;
    std::uint32_t frames = 1;  // the source's frames or pages; only the first is marked
};

RowOutcome RenderAndPrepareOrThrow(const RowJob& job) {
    RowOutcome outcome;
    outcome.started = true;
    outcome.checkedWatermark = job.checkWatermark;
    outcome.endAfterRender = !job.write;
    if (job.image && job.checkWatermark) {
        // A watermark that does not decode would leave every source unmarked: refuse it
        // rather than write copies that look like results.
        const std::shared_ptr<const PreparedWatermark> prepared =
            job.prepared->For(job.look.picture);
        if (prepared->Image() == nullptr) {
            outcome.watermarkProblem = prepared->DecodeFailure();
            return outcome;
        }
    }

    if (job.unnamed) {
        outcome.unnamed = true;
        return outcome;
    }
    // The window's look through the renderer that the settings dialog's preview uses.
    FileRead read = ReadWholeFileOrWhy(job.sourcePath);
    outcome.readFault = read.fault;
    const ByteBuffer source = std::move(read.bytes);
    Rendered rendered;
    if (job.text) {
        MarkOptions mark = job.look;
        mark.kind = MarkKind::Text;
        mark.text.text = job.watermarkText;
        const FileFacts facts =
            mark.text.fields ? FileFactsFor(job.sourcePath, job.number, job.count) : FileFacts{};
        rendered = RenderMark(source, mark, job.output, nullptr, &facts);
        outcome.rendered = true;
    }
    if (job.image) {
        MarkOptions mark = job.look;
        mark.kind = MarkKind::Picture;
        const std::shared_ptr<const PreparedWatermark> prepared = job.prepared->For(mark.picture);
        rendered = RenderMark(source, mark, job.output, prepared.get());
        outcome.rendered = true;
    }
    if (outcome.rendered) {
        outcome.result = std::move(rendered.bytes);
        outcome.frames = rendered.frames;
    }
    if (!job.write) return outcome;
    if (!outcome.rendered) {
        // What LastResult holds is known only when the rows before have been handed back.
        outcome.useLastResult = true;
        return outcome;
    }
    if (outcome.result.empty()) {
        // Nothing to write: never leave a 0-byte file or replace an existing output.
        outcome.fault = outcome.readFault ? outcome.readFault : rendered.fault;
        return outcome;
    }
    // Skip and rename take a name by what the rows before took: placed on the window's turn.
    if (!job.writeOnWorker) return outcome;
    outcome.prepared = PrepareWrite(job.outputPath, outcome.result, job.sources.get());
    if (!outcome.prepared.Ready()) outcome.fault = outcome.prepared.Failure().fault;
    return outcome;
}

RowOutcome RenderAndPrepare(RowJob& job) {
    RowOutcome outcome;
    if (job.closeEpoch == gCloseEpoch.load()) {
        try {
            outcome = RenderAndPrepareOrThrow(job);
        } catch (const std::bad_alloc&) {
            // One picture too big for the memory left fails its row alone; the next may fit.
            outcome = RowOutcome();
            outcome.started = true;
            outcome.fault = {Reason::OutOfMemory};
        }
    }
    job.inFlight.reset();
    return outcome;
}

// Runs `step` on the pipeline's threads for waiting (it waits on the disk, not a core) and
// keeps the window answering until it is done. False when the window closed meanwhile: the
// caller must then touch nothing. Either way `step` has finished when this returns, so it
// may use the caller's values.
bool OffWindowThread(WindowOperations& window, std::function<void()> step) {
    const auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    StartWaitingTask([finished, step = std::move(step)] {
        try {
            step();
            finished->set_value();
        } catch (...) {
            finished->set_exception(std::current_exception());
        }
    });
    // Short waits keep every pause of the window well below what a user notices.
    bool closed = false;
    while (done.wait_for(std::chrono::milliseconds(4)) != std::future_status::ready) {
        if (closed) continue;
        window.PumpPendingEvents();
        closed = window.WindowClosed();
    }
    done.wait();
    return !closed;
}

// Puts a row's output in place, in row order, under the run's conflict policy: the window's
// thread waits for it, answering events, because even a rename can wait seconds for a disk
// that is busy flushing. False when the window closed meanwhile.
bool FinishWrite(WindowOperations& window, OutputPlacer& placer, std::size_t index,
                 const Utf8Text& outputPath, RowOutcome& outcome) {
    auto placed = std::make_shared<Placed>();
    if (outcome.prepared.Ready()) {
        auto prepared = std::make_shared<PreparedWrite>(std::move(outcome.prepared));
        if (!OffWindowThread(window, [&placer, placed, prepared, outputPath, index] {
                *placed = placer.Commit(outputPath, *prepared, index);
            }))
            return false;
    } else if (outcome.useLastResult || (outcome.rendered && !outcome.fault)) {
        // The rendered picture is in LastResult by now, or the row writes what it holds.
        if (LastResult().empty()) {
            outcome.fault =
                outcome.readFault ? outcome.readFault : Fault{Reason::NoWatermarkChosen};
            return true;
        }
        auto data = std::make_shared<const ByteBuffer>(LastResult());
        if (!OffWindowThread(window, [&placer, placed, data, outputPath, index] {
                *placed = placer.Place(outputPath, *data, index);
            }))
            return false;
    } else {
        return true;  // the reason is already known
    }
    outcome.written = placed->written;
    outcome.skipped = placed->skipped;
    outcome.takenBefore = placed->skipped && placed->reason == kOutputExists;
    outcome.fault = placed->fault;
    if (placed->written) outcome.output = placed->output;
    return true;
}

// The system's reason a folder check gives, as a fault the window can word.
Fault FolderFault(const Utf8Text& reason) {
    for (int error = 1; error < 256; ++error)
        if (SystemReason(error) == reason) return {Reason::CannotWrite, error};
    return {Reason::CannotWrite};
}

// ---- Progress: the innermost run shows its own; when it ends, the run it interrupted
// shows again. Touched on the window's thread only.

struct ProgressState {
    std::int32_t done = 0;
    std::int32_t total = 0;
    Utf8Text file;
    std::int32_t secondsLeft = -1;
};
std::vector<ProgressState*> gProgressStack;

class ProgressScope {
  public:
    ProgressScope(WindowOperations& window, std::int32_t total) : window_(window) {
        state_.total = total;
        if (gProgressStack.empty()) window_.SetRunUnderWay(true);
        gProgressStack.push_back(&state_);
        window_.ShowProgress(0, total);
    }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;
    ~ProgressScope() { Leave(); }

    void Advance(std::int32_t done) {
        state_.done = done;
        window_.ShowProgress(state_.done, state_.total);
    }

    // The file whose row is awaited now and, once a few rows have shown the pace, the time
    // left.
    void ShowFileInFlight(const Utf8Text& path) {
        state_.file = path;
        std::int32_t secondsLeft = -1;
        if (state_.done >= kRowsBeforeEstimate && state_.done < state_.total) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            secondsLeft = static_cast<std::int32_t>(
                std::ceil(elapsed / state_.done * (state_.total - state_.done)));
        }
        state_.secondsLeft = secondsLeft;
        window_.ShowProgressDetail(path, secondsLeft);
    }

    // The run is over: hide the bar, or give it back to the run this one interrupted.
    void End() {
        if (!Leave()) return;
        if (gProgressStack.empty()) {
            window_.HideProgress();
            window_.SetRunUnderWay(false);
        } else {
            const ProgressState& outer = *gProgressStack.back();
            window_.ShowProgress(outer.done, outer.total);
            window_.ShowProgressDetail(outer.file, outer.secondsLeft);
        }
    }

    // The window is gone: forget the run without touching any control.
    void Abandon() { Leave(); }

  private:
    bool Leave() {
        if (left_) return false;
        left_ = true;
        std::erase(gProgressStack, &state_);
        return true;
    }

    // Rows done before the time left is estimated: the first rows also pay for starting the
    // pool and reading the watermark.
    static constexpr std::int32_t kRowsBeforeEstimate = 3;

    WindowOperations& window_;
    ProgressState state_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    bool left_ = false;
};

// The look's face, as the text renderer will look it up.
bool FaceIsInstalled(const TextLook& look) {
    GpFont* font = CreateFontFromFace(look.face, static_cast<float>(batch_settings::kEmSize),
                                      look.style, UnitPixel);
    GdipDeleteFont(font);
    return font != nullptr;
}

}  // namespace

ByteBuffer& LastResult() {
    static ByteBuffer result;
    return result;
}

void AwaitRendersInFlight() {
    // Rows handed over and not yet started would only be thrown away: they never start.
    gCloseEpoch.fetch_add(1);
    std::unique_lock lock(gInFlightMutex);
    gInFlightIdle.wait(lock, [] { return gInFlight == 0; });
}

namespace {
// True while a click's run is under way; touched on the window's thread only.
bool gClickRunUnderWay = false;
}  // namespace

void OnConfirmClicked(WindowOperations& window) {
    // One run at a time: a click that reaches the window during a run (a double-click, or a
    // button that the window could not disable in time) would otherwise start a second run
    // nested in the first and write every file twice.
    if (gClickRunUnderWay) return;
    gClickRunUnderWay = true;
    struct Reset {
        ~Reset() { gClickRunUnderWay = false; }
    } reset;
    RunBatch(window);
}

void RunBatch(WindowOperations& window) {
    RunBatch(window, CurrentOutputFolderPlaces());
}

void RunBatch(WindowOperations& window, const OutputFolderPlaces& places) {
    // 1. The output folder, made before anything else.
    // How outputs are written, the same for every row of the run.
    const JobSettings choices = window.OutputChoices();
    OutputNaming naming = choices.naming;
    naming.extension = OutputExtension(choices.output.format);

    // A folder the user chose must take files: otherwise every row would fail alike.
    const OutputFolderChoice output = JobOutputFolder(choices.outputDir, places);
    if (!choices.outputDir.empty()) {
        if (const Utf8Text reason = PrepareOutputFolder(output.folder); !reason.empty()) {
            window.ShowMessage(OutputFolderMessage(output.folder, FolderFault(reason)));
            return;
        }
    }

    // 2. The watermark picture, read once whichever radio button is checked.
    const Utf8Text watermarkPath = window.ReadControlText(EditBox::WatermarkPath);
    FileRead watermarkRead = ReadWholeFileOrWhy(watermarkPath);
    const auto watermark = std::make_shared<const ByteBuffer>(std::move(watermarkRead.bytes));
    // Set once the watermark picture has been tried: no fault when it decodes.
    std::optional<Fault> watermarkProblem;
    if (watermark->empty())
        watermarkProblem = watermarkRead.fault ? watermarkRead.fault : Fault{Reason::EmptyFile};

    const auto preparedWatermark = std::make_shared<RunWatermark>(watermark);

    // 3. The row count and the rows' paths, once: rows added while the run pumps events are
    // not visited, and rows removed meanwhile are visited all the same, by the paths they had.
    const std::int32_t rowCount = window.ListRowCount();
    std::vector<Utf8Text> paths;
    paths.reserve(static_cast<std::size_t>(std::max(rowCount, 0)));
    for (std::int32_t row = 0; row < rowCount; ++row) paths.push_back(window.ReadListCell(row, 1));
    ProgressScope progress(window, rowCount);
    // Each row's output name, by the rule the command line names its files with.
    std::vector<OutputPath> outputs;
    outputs.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        outputs.push_back(OutputPathFor(naming, output.folder, {}, paths[i], i + 1, paths.size()));
    RunReport report;
    RemoveDeadTemporaries(output.folder);

    // Every file the run reads, known before its first write: no output may replace one.
    std::vector<Utf8Text> read = paths;
    if (!watermarkPath.empty()) read.push_back(watermarkPath);
    const auto sources = std::make_shared<const SourceFiles>(read);
    OutputPlacer placer(choices.onConflict, naming.extension, paths, *sources);
    bool fontFound = false;
    if (rowCount > 0) progress.ShowFileInFlight(paths[0]);

    // How the run ends besides going through every row.
    bool endedEarly = false;  // silently, or with `endMessage`
    std::optional<Utf8Text> endMessage;
    bool lastHandedOver = false;  // the row handed over last ends the run after its render
    bool abandoned = false;       // the window is gone
    std::int32_t done = 0;

    PipelineSteps<RowJob, RowOutcome> steps;
    steps.handOver = [&](std::size_t index, RowJob& job) {
        const auto row = static_cast<std::int32_t>(index);
        if (lastHandedOver || row >= rowCount) return Handover::NoMore;
        // Between two rows the window answers: settings changed meanwhile take effect from
        // the row handed over next.
        if (row > 0) {
            window.PumpPendingEvents();
            if (window.WindowClosed()) return Handover::Abort;
        }
        if (window.StopRequested()) return Handover::NoMore;
        job.sources = sources;
        job.sourcePath = paths[index];
        job.number = index + 1;
        job.count = paths.size();
        job.outputPath = outputs[index].path;
        job.unnamed = !outputs[index].error.empty();
        job.output = choices.output;
        job.writeOnWorker = choices.onConflict == OnConflict::Overwrite;
        job.look = window.MarkLook();

        // The radio buttons and boxes are read afresh for every row; an empty box of the
        // chosen watermark ends the run without a message.
        if (window.IsRadioChecked(RadioButton::TextWatermark)) {
            if (window.ReadControlText(EditBox::WatermarkText).empty()) {
                endedEarly = true;
                return Handover::NoMore;
            }
            job.text = true;
            job.watermarkText = window.ReadControlText(EditBox::WatermarkText);
            // Without the face every output would be an unmarked copy that looks like a result.
            if (!fontFound && !(fontFound = FaceIsInstalled(job.look.text))) {
                endedEarly = true;
                endMessage = MissingFontMessage(job.look.text.face);
                return Handover::NoMore;
            }
        }
        if (window.IsRadioChecked(RadioButton::ImageWatermark)) {
            if (window.ReadControlText(EditBox::WatermarkPath).empty()) {
                // The text watermark, when also chosen, is still drawn before the run ends.
                if (!job.text) {
                    endedEarly = true;
                    return Handover::NoMore;
                }
                lastHandedOver = true;
                job.write = false;
            } else if (watermarkProblem && *watermarkProblem) {
                endedEarly = true;
                endMessage = WatermarkMessage(watermarkPath, *watermarkProblem);
                return Handover::NoMore;
            } else {
                job.image = true;
                job.watermark = watermark;
                job.prepared = preparedWatermark;
                job.checkWatermark = !watermarkProblem.has_value();
            }
        }
        job.closeEpoch = gCloseEpoch.load();
        job.inFlight.emplace();
        return Handover::Item;
    };
    steps.work = [](RowJob& job) { return RenderAndPrepare(job); };
    // Flushing to disk uses no core: meanwhile the next rows render.
    steps.settle = [](RowOutcome& outcome) {
        if (outcome.prepared.Ready() && !outcome.prepared.Flush())
            outcome.fault = outcome.prepared.Failure().fault;
    };
    steps.take = [&](std::size_t index, RowOutcome& outcome) {
        const auto row = static_cast<std::int32_t>(index);
        if (!outcome.started) {
            // Only a closing window keeps rows from starting.
            abandoned = true;
            return false;
        }
        if (outcome.watermarkProblem) {
            endedEarly = true;
            endMessage = WatermarkMessage(watermarkPath, outcome.watermarkProblem);
            return false;
        }
        if (outcome.checkedWatermark) watermarkProblem = Fault();
        if (outcome.rendered) LastResult() = std::move(outcome.result);
        if (outcome.endAfterRender) {
            endedEarly = true;
            return false;
        }
        const Utf8Text& outputPath = outputs[index].path;
        if (outcome.unnamed) {
            report.Unnamed(row, paths[index]);
        } else {
            if (!FinishWrite(window, placer, index, outputPath, outcome)) return false;
            if (outcome.skipped) {
                report.Skipped(row, paths[index], outcome.takenBefore);
            } else {
                report.Record(row, paths[index], outcome.written ? outcome.output : outputPath,
                              outcome.written, outcome.fault, outcome.frames);
            }
        }
        done = row + 1;
        progress.Advance(done);
        if (done < rowCount) progress.ShowFileInFlight(paths[index + 1]);
        // The user's stop ends the run after the row in flight: nothing after it is written.
        return !window.StopRequested();
    };
    steps.whileWaiting = [&] {
        window.PumpPendingEvents();
        return !window.WindowClosed();
    };

    const PipelineEnd end = RunPipeline(steps, DefaultPipelineLimits());
    // The pictures' buffers were kept for reuse between rows; the window stays open after.
    ReturnFreeMemory();
    if (end == PipelineEnd::Abandoned || window.WindowClosed()) {
        progress.Abandon();
        return;
    }
    progress.End();
    if (abandoned) return;
    if (endedEarly) {
        if (endMessage) window.ShowMessage(*endMessage);
        return;
    }
    const bool stopped = end == PipelineEnd::Stopped && done < rowCount;
    window.ShowRunEndMessage(
        stopped ? report.Message(output, std::pair{done, rowCount}) : report.Message(output),
        output.folder);
}

}  // namespace zx
