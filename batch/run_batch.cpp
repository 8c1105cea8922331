#include "batch/run_batch.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "batch/batch_settings.h"
#include "batch/file_names.h"
#include "batch/output_placer.h"
#include "batch/pipeline.h"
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

inline constexpr char kNoWatermarkChosen[] = "no watermark chosen";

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
    Utf8Text outputPath;
    bool text = false;  // 单选框1 was checked and 编辑框1 held this text
    Utf8Text watermarkText;
    MarkOptions look;           // read from the window for this row
    OutputOptions output;       // the run's format, quality and metadata
    bool writeOnWorker = true;  // overwrite: the worker writes the output under a temporary
    Utf8Text outputError;       // why the row's output has no name; nothing is rendered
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
    Utf8Text readReason;         // why the source could not be read, if it could not
    bool written = false;
    bool skipped = false;       // the conflict policy passed over it; `reason` says why
    Utf8Text output;            // where it was written: a numbered name with rename
    Utf8Text reason;            // why the row has no output
    Utf8Text watermarkProblem;  // the watermark picture cannot be used; nothing was done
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
        if (job.prepared->For(job.look.picture)->Image() == nullptr) {
            outcome.watermarkProblem = DescribeUndecodable(*job.watermark);
            return outcome;
        }
    }

    if (!job.outputError.empty()) {
        outcome.reason = job.outputError;
        return outcome;
    }
    // The window's look through the renderer that the settings dialog's preview uses.
    const ByteBuffer source = ReadWholeFile(job.sourcePath, outcome.readReason);
    if (job.text) {
        MarkOptions mark = job.look;
        mark.kind = MarkKind::Text;
        mark.text.text = job.watermarkText;
        RenderNotes notes;
        outcome.result = RenderMark(source, mark, job.output, nullptr, &notes);
        outcome.frames = notes.frames;
        outcome.rendered = true;
    }
    if (job.image) {
        MarkOptions mark = job.look;
        mark.kind = MarkKind::Picture;
        const std::shared_ptr<const PreparedWatermark> prepared = job.prepared->For(mark.picture);
        RenderNotes notes;
        outcome.result = RenderMark(source, mark, job.output, prepared.get(), &notes);
        outcome.frames = notes.frames;
        outcome.rendered = true;
    }
    if (!job.write) return outcome;
    if (!outcome.rendered) {
        // What LastResult holds is known only when the rows before have been handed back.
        outcome.useLastResult = true;
        return outcome;
    }
    if (outcome.result.empty()) {
        // Nothing to write: never leave a 0-byte file or replace an existing output.
        outcome.reason = !outcome.readReason.empty() ? outcome.readReason
                                                     : Utf8Text(DescribeUndecodable(source));
        return outcome;
    }
    // Skip and rename take a name by what the rows before took: placed on the window's turn.
    if (!job.writeOnWorker) return outcome;
    outcome.prepared = PrepareWrite(job.outputPath, outcome.result, job.sources.get());
    if (!outcome.prepared.Ready()) outcome.reason = outcome.prepared.Failure().reason;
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
            outcome.reason = kNoMemory;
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
    } else if (outcome.useLastResult || (outcome.rendered && outcome.reason.empty())) {
        // The rendered picture is in LastResult by now, or the row writes what it holds.
        if (LastResult().empty()) {
            outcome.reason =
                !outcome.readReason.empty() ? outcome.readReason : Utf8Text(kNoWatermarkChosen);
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
    outcome.reason = placed->reason;
    if (placed->written) outcome.output = placed->output;
    return true;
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

// ---- The message at the end of a run.

// The message's fixed texts are the source strings of the window's translations.
Utf8Text Tr(const char* source) {
    return QCoreApplication::translate("RunBatch", source).toStdString();
}

// The translated `source` with %1, %2, ... replaced by `values`, in one pass, so a path's
// bytes are kept exactly and a "%" inside a value is never read as a place.
Utf8Text TrFill(const char* source, const std::vector<Utf8Text>& values) {
    const Utf8Text text = Tr(source);
    Utf8Text filled;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' &&
            static_cast<std::size_t>(text[i + 1] - '1') < values.size()) {
            filled += values[static_cast<std::size_t>(text[i + 1] - '1')];
            ++i;
        } else {
            filled += text[i];
        }
    }
    return filled;
}

// One entry serves a file too large to read and a picture too large to decode.
static_assert(std::string_view(kTooLarge) == std::string_view(kPictureTooLarge));

// The system's reasons that a file operation of the run may give, in the window's words.
const std::map<Utf8Text, Utf8Text>& SystemReasonsForUser() {
    static const std::map<Utf8Text, Utf8Text> translations = [] {
        const std::pair<int, const char*> known[] = {
            {ENOENT, QT_TRANSLATE_NOOP("RunBatch", "文件或文件夹不存在")},
            {EACCES, QT_TRANSLATE_NOOP("RunBatch", "没有权限")},
            {EPERM, QT_TRANSLATE_NOOP("RunBatch", "操作不被允许")},
            {ENOSPC, QT_TRANSLATE_NOOP("RunBatch", "磁盘空间不足")},
            {EDQUOT, QT_TRANSLATE_NOOP("RunBatch", "超出磁盘配额")},
            {ENAMETOOLONG, QT_TRANSLATE_NOOP("RunBatch", "文件名过长")},
            {EROFS, QT_TRANSLATE_NOOP("RunBatch", "只读文件系统")},
            {EISDIR, QT_TRANSLATE_NOOP("RunBatch", "这是一个文件夹")},
            {ENOTDIR, QT_TRANSLATE_NOOP("RunBatch", "路径中有一部分不是文件夹")},
            {ELOOP, QT_TRANSLATE_NOOP("RunBatch", "符号链接层数过多")},
            {EIO, QT_TRANSLATE_NOOP("RunBatch", "输入输出错误")},
            {EMFILE, QT_TRANSLATE_NOOP("RunBatch", "打开的文件过多")},
            {ENFILE, QT_TRANSLATE_NOOP("RunBatch", "打开的文件过多")},
            {ENOMEM, QT_TRANSLATE_NOOP("RunBatch", "内存不足")},
            {EFBIG, QT_TRANSLATE_NOOP("RunBatch", "文件过大")},
            {EXDEV, QT_TRANSLATE_NOOP("RunBatch", "不在同一个文件系统上")},
            {EBUSY, QT_TRANSLATE_NOOP("RunBatch", "设备或资源忙")},
            {EINVAL, QT_TRANSLATE_NOOP("RunBatch", "无效的参数")},
            {ENODATA, QT_TRANSLATE_NOOP("RunBatch", "没有数据")},
        };
        std::map<Utf8Text, Utf8Text> map;
        for (const auto& [error, words] : known) map.emplace(SystemReason(error), words);
        map.emplace("not a regular file", QT_TRANSLATE_NOOP("RunBatch", "不是普通文件"));
        return map;
    }();
    return translations;
}

Utf8Text ReasonForUser(const Utf8Text& reason) {
    // "what: the system's reason" is translated in its two parts.
    if (const std::size_t colon = reason.find(": "); colon != Utf8Text::npos) {
        const Utf8Text system = reason.substr(colon + 2);
        const auto& systemWords = SystemReasonsForUser();
        const auto found = systemWords.find(system);
        return ReasonForUser(reason.substr(0, colon)) + Tr(QT_TRANSLATE_NOOP("RunBatch", "：")) +
               (found == systemWords.end() ? system : Tr(found->second.c_str()));
    }
    static const std::map<Utf8Text, Utf8Text> translations = {
        {kCannotRead, QT_TRANSLATE_NOOP("RunBatch", "无法读取")},
        {kTooLarge, QT_TRANSLATE_NOOP("RunBatch", "文件过大")},
        {kCannotWrite, QT_TRANSLATE_NOOP("RunBatch", "无法写入")},
        {kReadOnly, QT_TRANSLATE_NOOP("RunBatch", "输出文件是只读的")},
        {kWouldReplaceSource, QT_TRANSLATE_NOOP("RunBatch", "输出会覆盖源文件")},
        {kNoMemory, QT_TRANSLATE_NOOP("RunBatch", "内存不足")},
        {kNoWatermarkChosen, QT_TRANSLATE_NOOP("RunBatch", "未选择水印")},
        {kNotAPicture, QT_TRANSLATE_NOOP("RunBatch", "不是图片")},
        {kDamagedPicture, QT_TRANSLATE_NOOP("RunBatch", "图片已损坏")},
        {kEmptyFile, QT_TRANSLATE_NOOP("RunBatch", "空文件")},
        {kCannotEncode, QT_TRANSLATE_NOOP("RunBatch", "无法编码")},
        {kImagingNotStarted, QT_TRANSLATE_NOOP("RunBatch", "图像功能未启动")},
        {kEmptyOutputName, QT_TRANSLATE_NOOP("RunBatch", "文件名模板给这个文件的名字是空的")},
    };
    const auto found = translations.find(reason);
    if (found != translations.end()) return Tr(found->second.c_str());
    // The system's reason alone, as a folder check gives it.
    const auto& systemWords = SystemReasonsForUser();
    const auto system = systemWords.find(reason);
    return system == systemWords.end() ? reason : Tr(system->second.c_str());
}

Utf8Text ShownPath(const Utf8Text& path) {
    return path.empty() ? Tr(QT_TRANSLATE_NOOP("RunBatch", "（空）")) : path;
}

// At most this many lines per list in the message; the rest are counted.
inline constexpr std::size_t kListedLines = 20;

class RunReport {
  public:
    void Record(std::int32_t row, const Utf8Text& sourcePath, const Utf8Text& outputPath,
                const RowOutcome& outcome) {
        if (outcome.written) ++marked_;
        if (outcome.skipped) {
            // The policy's own reason names a file of the run; the window names the row.
            skipped_.push_back(
                TrFill(QT_TRANSLATE_NOOP("RunBatch", "第 %1 行 %2：%3"),
                       {std::to_string(row + 1), ShownPath(sourcePath),
                        Tr(outcome.reason == kOutputExists
                               ? QT_TRANSLATE_NOOP("RunBatch", "输出文件已存在")
                               : QT_TRANSLATE_NOOP("RunBatch", "同名输出已由前面的行写入"))}));
            return;
        }
        if (!outcome.written) {
            failures_.push_back(TrFill(
                QT_TRANSLATE_NOOP("RunBatch", "第 %1 行 %2：%3"),
                {std::to_string(row + 1), ShownPath(sourcePath), ReasonForUser(outcome.reason)}));
            return;
        }
        if (outcome.frames > 1) {
            firstFrames_.push_back(TrFill(
                QT_TRANSLATE_NOOP("RunBatch", "第 %1 行 %2：%3 帧（页）中的第一帧"),
                {std::to_string(row + 1), ShownPath(sourcePath), std::to_string(outcome.frames)}));
        }
        if (!written_.insert(outputPath).second &&
            std::find(replaced_.begin(), replaced_.end(), outputPath) == replaced_.end()) {
            replaced_.push_back(outputPath);
        }
    }

    // Exactly "完成" for a run where every row produced its own output in the program folder.
    // A run stopped by the user begins with "已停止" and says how far it came. Where rows
    // failed, the second line counts them beside the marked ones, so a run that half failed
    // does not read as a success at first glance.
    Utf8Text Message(const OutputFolderChoice& output,
                     std::optional<std::pair<std::int32_t, std::int32_t>> stoppedAt = {}) const {
        Utf8Text text = Tr(QT_TRANSLATE_NOOP("RunBatch", "完成"));
        if (stoppedAt) {
            text = TrFill(QT_TRANSLATE_NOOP("RunBatch", "已停止：已处理 %1 行，共 %2 行"),
                          {std::to_string(stoppedAt->first), std::to_string(stoppedAt->second)});
        }
        if (!failures_.empty()) {
            text += "\n" + TrFill(QT_TRANSLATE_NOOP("RunBatch", "已加水印 %1 张，%2 个失败"),
                                  {std::to_string(marked_), std::to_string(failures_.size())});
        }
        if (output.fallback) {
            text += "\n\n" + TrFill(QT_TRANSLATE_NOOP("RunBatch",
                                                      "程序所在的文件夹无法写入，输出保存在：%1"),
                                    {output.folder});
        }
        AppendList(text,
                   TrFill(QT_TRANSLATE_NOOP("RunBatch", "%1 个文件没有生成输出："),
                          {std::to_string(failures_.size())}),
                   failures_);
        AppendList(text,
                   TrFill(QT_TRANSLATE_NOOP("RunBatch", "%1 个文件因输出文件名已被占用而跳过："),
                          {std::to_string(skipped_.size())}),
                   skipped_);
        AppendList(
            text,
            TrFill(QT_TRANSLATE_NOOP("RunBatch", "%1 个输出被本次运行中后面同名的文件覆盖："),
                   {std::to_string(replaced_.size())}),
            replaced_);
        AppendList(
            text,
            TrFill(QT_TRANSLATE_NOOP("RunBatch", "%1 个文件有多帧或多页，只为第一帧加了水印："),
                   {std::to_string(firstFrames_.size())}),
            firstFrames_);
        return text;
    }

  private:
    static void AppendList(Utf8Text& text, const Utf8Text& heading,
                           const std::vector<Utf8Text>& lines) {
        if (lines.empty()) return;
        text += "\n\n" + heading;
        const std::size_t shown = std::min(lines.size(), kListedLines);
        for (std::size_t i = 0; i < shown; ++i) text += "\n" + lines[i];
        if (lines.size() > shown) {
            text += "\n" + TrFill(QT_TRANSLATE_NOOP("RunBatch", "……另有 %1 个"),
                                  {std::to_string(lines.size() - shown)});
        }
    }

    std::size_t marked_ = 0;  // rows whose output was written
    std::vector<Utf8Text> failures_;
    std::vector<Utf8Text> skipped_;  // rows the conflict policy passed over
    std::vector<Utf8Text> replaced_;
    std::vector<Utf8Text> firstFrames_;  // written rows of animations or documents
    std::set<Utf8Text> written_;         // outputs this run has written
};

// The look's face, as the text renderer will look it up.
bool FaceIsInstalled(const TextLook& look) {
    GpFont* font = CreateFontFromFace(look.face, static_cast<float>(batch_settings::kEmSize),
                                      look.style, UnitPixel);
    GdipDeleteFont(font);
    return font != nullptr;
}

Utf8Text MissingFontMessage(const Utf8Text& face) {
    // The packages named hold the fixed face 宋体; another face is the user's own choice.
    if (face == batch_settings::kFaceName) {
        return TrFill(QT_TRANSLATE_NOOP("RunBatch",
                                        "找不到字体“%1”（需要安装 Noto Serif CJK SC 或 AR PL UMing "
                                        "CN），没有生成任何文件。"),
                      {face});
    }
    return TrFill(QT_TRANSLATE_NOOP("RunBatch", "找不到字体“%1”，没有生成任何文件。"), {face});
}

Utf8Text OutputFolderMessage(const Utf8Text& folder, const Utf8Text& reason) {
    return TrFill(QT_TRANSLATE_NOOP("RunBatch", "无法写入输出文件夹“%1”（%2），没有生成任何文件。"),
                  {folder, ReasonForUser(reason)});
}

Utf8Text WatermarkMessage(const Utf8Text& watermarkPath, const Utf8Text& reason) {
    return TrFill(
        QT_TRANSLATE_NOOP("RunBatch", "水印图片“%1”无法使用（%2），没有生成带图片水印的文件。"),
        {watermarkPath, ReasonForUser(reason)});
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
    // How outputs are written, the same for every row of the run.
    const JobSettings choices = window.OutputChoices();
    OutputNaming naming = choices.naming;
    naming.extension = OutputExtension(choices.output.format);

    // 1. The output folder, made before anything else. A folder the user chose must take
    // files: otherwise every row would fail with the same reason.
    const OutputFolderChoice output = JobOutputFolder(choices.outputDir, places);
    if (!choices.outputDir.empty()) {
        if (const Utf8Text reason = PrepareOutputFolder(output.folder); !reason.empty()) {
            window.ShowMessage(OutputFolderMessage(output.folder, reason));
            return;
        }
    }

    // 2. The watermark picture, read once whichever radio button is checked.
    const Utf8Text watermarkPath = window.ReadControlText(EditBox::WatermarkPath);
    Utf8Text watermarkReadReason;
    const auto watermark =
        std::make_shared<const ByteBuffer>(ReadWholeFile(watermarkPath, watermarkReadReason));
    // Set once the watermark picture has been tried: empty when it decodes.
    std::optional<Utf8Text> watermarkProblem;
    if (watermark->empty()) {
        watermarkProblem = watermarkReadReason.empty() ? Utf8Text(DescribeUndecodable(*watermark))
                                                       : watermarkReadReason;
    }

    const auto preparedWatermark = std::make_shared<RunWatermark>(watermark);

    // 3. The row count and the rows' paths, once: rows added while the run pumps events are
    // not visited, and rows removed meanwhile are visited all the same, by the paths they had.
    const std::int32_t rowCount = window.ListRowCount();
    std::vector<Utf8Text> paths;
    paths.reserve(static_cast<std::size_t>(std::max(rowCount, 0)));
    for (std::int32_t row = 0; row < rowCount; ++row) paths.push_back(window.ReadListCell(row, 1));
    // Each row's output name, by the rule the command line names its files with.
    std::vector<OutputPath> outputs;
    outputs.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        outputs.push_back(OutputPathFor(naming, output.folder, {}, paths[i], i + 1, paths.size()));
    ProgressScope progress(window, rowCount);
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
        job.outputPath = outputs[index].path;
        job.outputError = outputs[index].error;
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
            } else if (watermarkProblem && !watermarkProblem->empty()) {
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
            outcome.reason = outcome.prepared.Failure().reason;
    };
    steps.take = [&](std::size_t index, RowOutcome& outcome) {
        const auto row = static_cast<std::int32_t>(index);
        if (!outcome.started) {
            // Only a closing window keeps rows from starting.
            abandoned = true;
            return false;
        }
        if (!outcome.watermarkProblem.empty()) {
            endedEarly = true;
            endMessage = WatermarkMessage(watermarkPath, outcome.watermarkProblem);
            return false;
        }
        if (outcome.checkedWatermark) watermarkProblem = Utf8Text();
        if (outcome.rendered) LastResult() = std::move(outcome.result);
        if (outcome.endAfterRender) {
            endedEarly = true;
            return false;
        }
        const Utf8Text& outputPath = outputs[index].path;
        if (!FinishWrite(window, placer, index, outputPath, outcome)) return false;
        report.Record(row, paths[index], outcome.written ? outcome.output : outputPath, outcome);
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
