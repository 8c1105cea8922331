// zandolex-cli: the window's job without a window, for scripts and servers.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "batch/file_names.h"
#include "batch/output_folder.h"
#include "batch/pipeline.h"
#include "batch/reason_words.h"
#include "batch/safe_write.h"
#include "batch/whole_file.h"
#include "cli/exit_status.h"
#include "cli/file_list.h"
#include "cli/options.h"
#include "cli/output_names.h"
#include "cli/report.h"
#include "cli/resume.h"
#include "cli/summary.h"
#include "platform/buffer_reuse.h"
#include "platform/gdiplus.h"
#include "platform/output_note.h"
#include "platform/png_text.h"
#include "render/codec.h"
#include "render/output_encoding.h"
#include "render/prepared_watermark.h"
#include "render/render_mark.h"
#include "render/text_fields.h"
#include "render/text_watermark.h"

namespace zx::cli {
namespace {

struct Marked {
    ByteBuffer png;               // emptied once a worker has written it out
    std::optional<PngHead> head;  // the output's, for the report
    std::int64_t bytes = 0;       // the output's size
    Utf8Text reason;              // why there is no output
    Fault fault;                  // the same, where it came from a typed failure
    bool skipped = false;         // then `reason` says why, and there is nothing to write
    ExistingOutput existing;      // what the output's name held before the run (--skip-existing)
    Utf8Text upToDateOutput;      // skipped as up to date: the output that holds it
    bool outputTaken = false;  // skipped because --on-conflict skip found its output's name taken
    std::chrono::steady_clock::duration time{};
    std::uint32_t frames = 1;  // the source's frames or pages; only the first was marked
    Utf8Text drawnText;        // a text mark's text as drawn
};

// Skipped because its output, made without --skip-existing, is newer than the source.
constexpr char kUpToDateByTime[] = "up to date (by time: its output has no note)";

// A regular file this process can open: one that can be looked at, unlike one that fails.
bool IsReadableFile(const Utf8Text& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

Marked Failure(Utf8Text reason) {
    Marked marked;
    marked.reason = std::move(reason);
    return marked;
}

// Why `marked` has no output, in the words its lines and report give.
void SetFault(Marked& marked, const Fault& fault) {
    marked.reason = ReasonInEnglish(fault);
    marked.fault = fault;
}

Marked Failure(const Fault& fault) {
    Marked marked;
    SetFault(marked, fault);
    return marked;
}

// `watermark` is the run's watermark picture, made ready once; null for a text mark. `file`
// feeds the text's fields; null for standard input.
Marked MarkBytes(const Options& o, const ByteBuffer& source, const PreparedWatermark* watermark,
                 const FileFacts* file = nullptr) {
    Rendered rendered = RenderMark(source, o.mark, o.output, watermark, file);
    if (rendered.fault) return Failure(rendered.fault);
    Marked marked;
    marked.png = std::move(rendered.bytes);
    marked.frames = rendered.frames;
    marked.drawnText = std::move(rendered.drawnText);
    return marked;
}

Marked MarkOneFile(const Options& o, const Utf8Text& path, const PreparedWatermark* watermark,
                   std::size_t number = 1, std::size_t count = 1) {
    const FileRead read = ReadWholeFileOrWhy(path);
    if (read.fault) return Failure(read.fault);
    if (o.IsPictureMark() || !o.mark.text.fields) return MarkBytes(o, read.bytes, watermark);
    const FileFacts facts = FileFactsFor(path, number, count);
    return MarkBytes(o, read.bytes, watermark, &facts);
}

// What the report says of the output, noted before its bytes are let go.
void NoteOutput(Marked& marked) {
    marked.head = ReadPngHead(marked.png.data(), marked.png.size(), {});
    marked.bytes = static_cast<std::int64_t>(marked.png.size());
}

std::int64_t Milliseconds(std::chrono::steady_clock::duration time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
}

// The report's record of a file that has or would have had `output`.
// `isText`: the run draws a text mark, whose text the record gives.
FileRecord RecordOf(const Utf8Text& source, const Utf8Text& output, const Marked& marked,
                    bool isText) {
    FileRecord record;
    record.source = source;
    record.reason = marked.reason;
    record.milliseconds = Milliseconds(marked.time);
    if (marked.skipped) {
        record.status = "skipped";
        record.output = marked.existing.upToDate ? marked.upToDateOutput
                        : marked.outputTaken     ? output
                                                 : Utf8Text();
        record.width = marked.existing.width;
        record.height = marked.existing.height;
        record.bytes = marked.existing.bytes;
    } else if (!marked.reason.empty()) {
        record.status = "failed";
    } else {
        record.output = output;
        record.frames = marked.frames;
        if (marked.head) {
            record.width = marked.head->width;
            record.height = marked.head->height;
        }
        record.bytes = marked.bytes;
        if (isText) record.text = marked.drawnText;
    }
    return record;
}

// What a run over many files does beside marking them.
struct RunExtras {
    std::vector<char> listed;            // per file: 1 when it came from --files-from
    std::vector<std::size_t> numbers;    // per file: {n}, its place in the whole run
    std::size_t count = 0;               // the files of the whole run, all shards
    std::vector<PlannedOutput> outputs;  // per file: its output's name before any conflict
    std::vector<char> takenBefore;       // --on-conflict skip: the output's name was taken
    // Per file: another file of the whole run (any shard) is meant for the same output name.
    std::vector<char> sharedName;
    Utf8Text fingerprint;  // with --skip-existing: the options, kept in each output's note
    ReportWriter* report = nullptr;
    bool dryRun = false;
};

// The terminal's width in columns for the progress line; 80 when it does not say.
int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// Marks the files through the shared pipeline, `jobs` at once, and puts the results in place
// on this thread in the order the files were given, so outputs that share a name end as the
// last file says. Each output is written by the worker that made it and flushed to disk on a
// thread that waits for the disk, while the worker goes on to the next file; only its naming
// waits for its turn. At most 2 x jobs results that hold pictures wait, which bounds the
// memory whatever the order of finishing.
class MarkingRun {
  public:
    MarkingRun(const Options& options, std::vector<Utf8Text> files,
               const PreparedWatermark* watermark, const SourceFiles& sources,
               const RunExtras& extras)
        : o_(options),
          extras_(extras),
          files_(std::move(files)),
          watermark_(watermark),
          sources_(sources),
          placer_(options.onConflict, OutputExtension(options.output.format), files_, sources,
                  QuotedForReport) {}

    struct Counts : RunCounts {
        std::size_t notPictures = 0;
    };

    Counts Run() {
        Counts counts;
        counts.files = files_.size();
        progress_ = isatty(STDERR_FILENO);
        PipelineSteps<std::size_t, Work> steps;
        steps.handOver = [this](std::size_t index, std::size_t& file) {
            if (index >= files_.size()) return Handover::NoMore;
            file = index;
            return Handover::Item;
        };
        steps.work = [this](std::size_t& file) { return MarkAndPrepare(file); };
        // Flushing to disk uses no core: meanwhile the next files are marked.
        steps.settle = [](Work& work) {
            if (work.prepared.Ready() && !work.prepared.Flush())
                SetFault(work.marked, work.prepared.Failure().fault);
        };
        steps.take = [this, &counts](std::size_t file, Work& work) {
            Finish(file, work, counts);
            return true;
        };
        PipelineLimits limits = DefaultPipelineLimits(o_.jobs);
        limits.settling = kFlushesAtOnce;
        RunPipeline(steps, limits);
        if (progress_) std::fputs("\r\033[K", stderr);
        return counts;
    }

  private:
    // Outputs waiting on the disk at once, beyond the results that wait anyway: enough for
    // the disk to take many small files' flushes together.
    static constexpr std::size_t kFlushesAtOnce = 32;

    // One file's result; with overwrite, its output already written under a temporary name.
    struct Work {
        Marked marked;
        PreparedWrite prepared;
    };

    // With overwrite the worker writes and flushes each output; only its naming waits for its
    // turn. Skip and rename decide a name by what the files before it took, so those outputs
    // are written when they are placed.
    bool WritesOnWorkers() const {
        return o_.onConflict == OnConflict::Overwrite && !extras_.dryRun;
    }

    Work MarkAndPrepare(std::size_t i) {
        const auto start = std::chrono::steady_clock::now();
        Work work;
        try {
            work.marked = MarkOrSkip(i);
            Marked& marked = work.marked;
            if (!marked.skipped && marked.reason.empty()) NoteOutput(marked);
            if (!marked.skipped && marked.reason.empty() && WritesOnWorkers()) {
                const Utf8Text& output = extras_.outputs[i].path;
                OutputPlacer::MakeFolderFor(output);
                work.prepared = PrepareWrite(output, marked.png, &sources_);
                if (!work.prepared.Ready()) SetFault(marked, work.prepared.Failure().fault);
                // Written out: the waiting results hold no pictures, so many may wait on the
                // disk at once.
                ByteBuffer().swap(marked.png);
            }
        } catch (const std::bad_alloc&) {
            // One picture too big for the memory left fails alone; the next may fit.
            work = Work{Failure(Fault{Reason::OutOfMemory}), {}};
        }
        work.marked.time = std::chrono::steady_clock::now() - start;
        return work;
    }

    // On this thread, in the order of the files.
    void Finish(std::size_t i, Work& work, Counts& counts) {
        Marked& marked = work.marked;
        const Utf8Text shownFile = QuotedForReport(files_[i]);
        if (progress_) {
            const Utf8Text line = "[" + std::to_string(i + 1) + "/" +
                                  std::to_string(files_.size()) + "] " + shownFile;
            std::fprintf(stderr, "\r\033[K%s", FitToColumns(line, TerminalColumns()).c_str());
        }
        Utf8Text output = extras_.outputs[i].path;
        if (!marked.skipped && marked.reason.empty()) {
            const auto writeStart = std::chrono::steady_clock::now();
            const Placed placed = extras_.dryRun          ? placer_.Plan(output, i)
                                  : work.prepared.Ready() ? placer_.Commit(output, work.prepared, i)
                                                          : placer_.Place(output, marked.png, i);
            if (!extras_.dryRun) marked.time += std::chrono::steady_clock::now() - writeStart;
            if (placed.skipped) {
                marked.skipped = marked.outputTaken = true;
                marked.reason = placed.reason;
                // Two files of one run meant for one name: say which one lost it, as a
                // replaced output is named with overwrite.
                if (!extras_.dryRun && placed.reason != kOutputExists) {
                    if (progress_) std::fputs("\r\033[K", stderr);
                    std::fprintf(stderr, "zandolex-cli: %s: skipped, %s\n", shownFile.c_str(),
                                 placed.reason.c_str());
                }
            } else if (!placed.written) {
                marked.reason = placed.reason;
            } else {
                output = placed.output;
                if (extras_.dryRun) {
                    std::printf("%s -> %s\n", shownFile.c_str(), QuotedForReport(output).c_str());
                } else {
                    ++counts.written;
                }
                if (!placed.replaced && !extras_.dryRun && marked.existing.otherSource &&
                    o_.onConflict == OnConflict::Overwrite) {
                    // Made from another source by an earlier run or another shard: say so, as
                    // for two files of this run.
                    if (progress_) std::fputs("\r\033[K", stderr);
                    std::fprintf(stderr,
                                 "zandolex-cli: %s: replaced the output of %s (%s), made by an "
                                 "earlier run\n",
                                 shownFile.c_str(),
                                 QuotedForReport(*marked.existing.otherSource).c_str(),
                                 QuotedForReport(output).c_str());
                }
                if (placed.replaced && !extras_.dryRun) {
                    if (progress_) std::fputs("\r\033[K", stderr);
                    std::fprintf(stderr, "zandolex-cli: %s: replaced the output of %s (%s)\n",
                                 shownFile.c_str(),
                                 QuotedForReport(files_[*placed.replaced]).c_str(),
                                 QuotedForReport(output).c_str());
                }
            }
        }
        if (marked.skipped) {
            ++counts.skipped;
            if (extras_.dryRun)
                std::printf("%s: skipped (%s)\n", shownFile.c_str(), marked.reason.c_str());
        }
        if (extras_.report != nullptr)
            extras_.report->Write(RecordOf(files_[i], output, marked, !o_.IsPictureMark()));
        if (!marked.skipped && !marked.reason.empty()) {
            ++counts.failed;
            if (marked.fault.reason == Reason::NotAPicture) ++counts.notPictures;
            if (progress_) std::fputs("\r\033[K", stderr);
            std::fprintf(stderr, "zandolex-cli: %s: %s\n", shownFile.c_str(),
                         marked.reason.c_str());
        }
    }

    Marked MarkOrSkip(std::size_t i) {
        const Utf8Text& path = files_[i];
        const bool listed = extras_.listed[i] != 0;
        Marked marked;
        marked.skipped = true;
        std::error_code ec;
        // A list names files: a blank line or a folder there (find lists folders too) is
        // passed over, not marked.
        if (listed && path.empty()) {
            marked.reason = "empty line in the file list";
            return marked;
        }
        if (listed && std::filesystem::is_directory(path, ec)) {
            marked.reason = "a folder; a file list names files";
            return marked;
        }
        // With -r a list is read as a folder walk is: Thumbs.db and the like are passed over.
        if (listed && o_.recursive && IsReadableFile(path) && !LooksLikePicture(path)) {
            marked.reason = ReasonInEnglish({Reason::NotAPicture});
            return marked;
        }
        const PlannedOutput& output = extras_.outputs[i];
        if (!output.error.empty()) return Failure(output.error);
        if (!extras_.fingerprint.empty()) {
            if (FindUpToDateOutput(i, marked)) return marked;
        }
        // Its name was taken before the run: no need to mark it only to skip it. (Names that
        // this run or another process takes meanwhile are found when the output is placed.)
        if (!extras_.takenBefore.empty() && extras_.takenBefore[i] != 0 && !extras_.dryRun) {
            marked.reason = kOutputExists;
            marked.outputTaken = true;
            return marked;
        }
        marked.skipped = false;
        if (extras_.dryRun) return marked;
        const ExistingOutput seen = marked.existing;
        marked = MarkOneFile(o_, path, watermark_, extras_.numbers[i], extras_.count);
        marked.existing = seen;
        if (!extras_.fingerprint.empty() && marked.reason.empty()) {
            const Utf8Text note = OutputNoteFor(FingerprintFor(i), path);
            if (!note.empty()) InsertOutputNote(marked.png, note);
        }
        return marked;
    }

    // --skip-existing: whether file `i`'s output is already there, made from it with these
    // options; then `marked` says it is skipped and which output holds it. With rename, the
    // output may be under one of the numbered names. With overwrite, a name that another file
    // of the run is meant for is never taken as done: that file may have replaced it.
    bool FindUpToDateOutput(std::size_t i, Marked& marked) {
        const Utf8Text& path = files_[i];
        const Utf8Text& output = extras_.outputs[i].path;
        const bool shared = extras_.sharedName[i] != 0;
        if (shared && o_.onConflict == OnConflict::Overwrite) return false;
        const Utf8Text extension = OutputExtension(o_.output.format);
        for (int k = 1; k <= kMaxAlternatives; ++k) {
            const Utf8Text candidate = k == 1 ? output : NumberedAlternative(output, extension, k);
            if (k > 1 && !NameIsTaken(candidate)) break;
            const ExistingOutput existing =
                CheckExistingOutput(path, candidate, FingerprintFor(i), k == 1 && !shared);
            if (k == 1) marked.existing = existing;
            if (existing.upToDate) {
                marked.existing = existing;
                marked.reason = existing.byTimeOnly ? kUpToDateByTime : "up to date";
                marked.upToDateOutput = candidate;
                return true;
            }
            if (o_.onConflict != OnConflict::Rename) break;
        }
        return false;
    }

    // The options' fingerprint, and for a text whose fields name the file's place in the run
    // ({n}, {count}) that place too: a run over more files draws another count, so an output
    // of the earlier run is not up to date. The other fields come from the source, which the
    // note names by size and time.
    Utf8Text FingerprintFor(std::size_t i) const {
        const Utf8Text& text = o_.mark.text.text;
        if (o_.IsPictureMark() || !o_.mark.text.fields) return extras_.fingerprint;
        bool placed = false;
        for (const std::string_view field : {"{n}", "{n|", "{count}", "{count|"})
            placed = placed || text.find(field) != Utf8Text::npos;
        if (!placed) return extras_.fingerprint;
        return extras_.fingerprint + " " + std::to_string(extras_.numbers[i]) + "/" +
               std::to_string(extras_.count);
    }

    const Options& o_;
    const RunExtras& extras_;
    const std::vector<Utf8Text> files_;
    const PreparedWatermark* const watermark_;
    const SourceFiles& sources_;
    OutputPlacer placer_;  // used by the writing thread only
    bool progress_ = false;
};

// Qt's own chatter (libpng's complaints about a damaged file, a missing runtime folder) is not
// a report: each file's failure already gets one clear line. ZX_VERBOSE=1 shows it.
void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg || qEnvironmentVariableIsSet("ZX_VERBOSE"))
        std::fprintf(stderr, "zandolex-cli: %s\n", qPrintable(message));
}

// The FILE arguments with their folders expanded (all the way down with -r), then the
// --files-from list, numbered in that order, each with its output name; then only this
// process's shard. The names are planned over the whole list, so every shard knows which
// files of other shards are meant for the same name as one of its own. Why the list cannot be
// read, or "".
Utf8Text CollectFiles(const Options& o, const OutputNaming& naming, const Utf8Text& folder,
                      RunFiles& files, RunExtras& extras) {
    ExpandedFiles expanded = ExpandFolders(o.files, o.recursive);
    files.paths = std::move(expanded.paths);
    files.subfolders = std::move(expanded.subfolders);
    files.notPictures = std::move(expanded.notPictures);
    files.unreadable = std::move(expanded.unreadable);
    files.listed.assign(files.paths.size(), 0);
    if (!o.filesFrom.empty()) {
        FileList list = ReadFileList(o.filesFrom, o.listSeparator);
        if (!list.error.empty())
            return "cannot read the file list " + QuotedForReport(o.filesFrom) + ": " + list.error;
        files.paths.insert(files.paths.end(), std::make_move_iterator(list.paths.begin()),
                           std::make_move_iterator(list.paths.end()));
        files.listed.resize(files.paths.size(), 1);
        files.subfolders.resize(files.paths.size());
    }
    // Numbered before the shard is taken, so that every shard gives a file the same number.
    files.count = files.paths.size();
    files.numbers.resize(files.count);
    for (std::size_t i = 0; i < files.count; ++i) files.numbers[i] = i + 1;
    std::vector<char> outsideBase(files.count, 0);
    if (!o.base.empty()) {
        for (std::size_t i = 0; i < files.count; ++i) {
            const std::optional<Utf8Text> under = FolderUnder(o.base, files.paths[i]);
            if (under) files.subfolders[i] = *under;
            outsideBase[i] = under ? 0 : 1;
        }
    }
    std::vector<PlannedOutput> outputs = PlanOutputs(naming, folder, files);
    std::map<Utf8Text, std::vector<std::size_t>> byName;
    for (std::size_t i = 0; i < files.count; ++i) {
        if (outsideBase[i] != 0 && !files.paths[i].empty())
            outputs[i] = {{}, "not inside the --base folder " + QuotedForReport(o.base)};
        if (outputs[i].error.empty() && !files.paths[i].empty())
            byName[outputs[i].path].push_back(i);
    }
    std::vector<char> shared(files.count, 0);
    for (const auto& [name, users] : byName)
        if (users.size() > 1)
            for (const std::size_t i : users) shared[i] = 1;
    if (o.shard) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < files.paths.size(); ++i) {
            if (!InShard(*o.shard, files.paths[i])) continue;
            // Two shards writing one name replace each other's output in no set order.
            if (shared[i] != 0 && !o.dryRun) {
                for (const std::size_t j : byName[outputs[i].path]) {
                    const std::uint64_t other = Fnv1a64(files.paths[j]) % o.shard->count;
                    if (other == o.shard->index) continue;
                    std::fprintf(stderr,
                                 "zandolex-cli: %s: shard %llu marks %s for the same output %s; "
                                 "give --base so that their names do not meet\n",
                                 QuotedForReport(files.paths[i]).c_str(),
                                 static_cast<unsigned long long>(other),
                                 QuotedForReport(files.paths[j]).c_str(),
                                 QuotedForReport(outputs[i].path).c_str());
                    break;
                }
            }
            if (kept != i) {  // a string moved onto itself may come out empty
                files.paths[kept] = std::move(files.paths[i]);
                files.subfolders[kept] = std::move(files.subfolders[i]);
                files.listed[kept] = files.listed[i];
                files.numbers[kept] = files.numbers[i];
                outputs[kept] = std::move(outputs[i]);
                shared[kept] = shared[i];
            }
            ++kept;
        }
        files.paths.resize(kept);
        files.subfolders.resize(kept);
        files.listed.resize(kept);
        files.numbers.resize(kept);
        outputs.resize(kept);
        shared.resize(kept);
        std::erase_if(files.notPictures,
                      [&](const Utf8Text& path) { return !InShard(*o.shard, path); });
        std::erase_if(files.unreadable,
                      [&](const UnreadableFolder& f) { return !InShard(*o.shard, f.path); });
    }
    extras.outputs = std::move(outputs);
    extras.sharedName = std::move(shared);
    return {};
}

// `-` as the FILE, or --output: one picture, one result, for pipelines.
int MarkToOneOutput(const Options& o, const PreparedWatermark* watermark, ReportWriter& report) {
    const auto start = std::chrono::steady_clock::now();
    const Utf8Text& source = o.files.front();
    Marked marked;
    if (source == "-") {
        const FileRead read = ReadStandardInput();
        marked = read.fault ? Failure(read.fault) : MarkBytes(o, read.bytes, watermark);
    } else {
        std::error_code ec;
        marked = std::filesystem::is_directory(source, ec)
                     ? Failure("a folder; --output takes one picture")
                     : MarkOneFile(o, source, watermark);
    }
    if (marked.reason.empty()) NoteOutput(marked);
    if (marked.reason.empty() && o.dryRun) {
        std::printf(
            "%s -> %s\n", QuotedForReport(source).c_str(),
            o.outputFile == "-" ? "standard output" : QuotedForReport(o.outputFile).c_str());
    } else if (marked.reason.empty() && o.outputFile == "-") {
        if (std::fwrite(marked.png.data(), 1, marked.png.size(), stdout) != marked.png.size() ||
            std::fflush(stdout) != 0)
            SetFault(marked, {Reason::CannotWrite, errno});
    } else if (marked.reason.empty()) {
        // The result may not replace the picture or the watermark it was made from.
        std::vector<Utf8Text> read;
        if (source != "-") read.push_back(source);
        if (o.IsPictureMark()) read.push_back(o.watermarkPath);
        const SourceFiles sources(read);
        const WriteOutcome outcome = WriteFileSafely(o.outputFile, marked.png, &sources);
        if (!outcome.written) SetFault(marked, outcome.fault);
    }
    marked.time = std::chrono::steady_clock::now() - start;
    RunCounts counts;
    counts.files = 1;
    if (!marked.reason.empty()) {
        counts.failed = 1;
        std::fprintf(stderr, "zandolex-cli: %s: %s\n", QuotedForReport(source).c_str(),
                     marked.reason.c_str());
    } else if (!o.dryRun) {
        counts.written = 1;
    }
    const int status = counts.failed == 0 ? 0 : 1;
    if (report.IsOpen()) {
        report.Write(RecordOf(source, o.outputFile, marked, !o.IsPictureMark()));
        report.Summary(counts, status, Milliseconds(marked.time));
    }
    return status;
}

int Main(int argc, char** argv) {
    qInstallMessageHandler(QuietQtMessages);
    KeepLargeBuffersForReuse();
    RemoveTemporariesOnTerminationSignals();
    // Never shows a window, whatever the environment asks for: fonts and drawing work
    // without a display, and a script must not fail for want of one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QGuiApplication app(qtArgc, qtArgv);
    QGuiApplication::setApplicationName("zandolex-cli");
    QGuiApplication::setApplicationVersion("1.0.0");
    // Our options come from the bytes of argv, and Qt sees only the program's name: it would
    // take --style, --reverse and the like for itself, and would turn bytes that are not
    // UTF-8 into U+FFFD.
    const ParseResult parsed = ParseOptions(std::vector<std::string>(argv, argv + argc));

    switch (parsed.outcome) {
        case ParseResult::ShowHelp:
        case ParseResult::ShowVersion:
            std::fputs(qPrintable(parsed.message + '\n'), stdout);
            return 0;
        case ParseResult::UsageError:
            std::fprintf(stderr, "zandolex-cli: %s\nTry 'zandolex-cli --help'.\n",
                         qPrintable(parsed.message));
            return kExitUsage;
        case ParseResult::SavePreset: {
            std::string why;
            if (!WritePreset(parsed.options.presetPath, parsed.options.presetValues, why)) {
                std::fprintf(stderr, "zandolex-cli: %s; nothing written\n", why.c_str());
                return kExitNothingDone;
            }
            return 0;
        }
        case ParseResult::Summarize:
            return SummarizeReports(parsed.options.reports, parsed.options.failedList, stdout,
                                    stderr);
        case ParseResult::Run:
            break;
    }
    // A copy: the watermark picture's bytes join its mark once they are read.
    Options o = parsed.options;

    // The imaging session stays open until every picture made in it is let go: declared
    // first, it is closed last, whichever way Main returns.
    struct Session {
        Session() { GdiplusStartup(&token, &input, nullptr); }
        ~Session() { GdiplusShutdown(token); }
        std::uintptr_t token = 0;
        const GdiplusStartupInput input;
    } session;

    if (!o.IsPictureMark() && !o.mark.text.fontFile.empty()) {
        GpFontFamily* family = nullptr;
        const GpStatus status = GdipCreateFontFamilyFromFile(o.mark.text.fontFile.c_str(), &family);
        GdipDeleteFontFamily(family);
        if (status != Ok) {
            std::fprintf(stderr, "zandolex-cli: font file %s: %s; nothing written\n",
                         QuotedForReport(o.mark.text.fontFile).c_str(),
                         status == FileNotFound ? "cannot be read" : "holds no usable font");
            return kExitNothingDone;
        }
    } else if (!o.IsPictureMark()) {
        // An unknown face would give unmarked copies that look like results.
        GpFont* font = CreateFontFromFace(o.mark.text.face, static_cast<float>(o.mark.text.emSize),
                                          o.mark.text.style, UnitPixel);
        GdipDeleteFont(font);
        if (font == nullptr) {
            std::fprintf(stderr,
                         "zandolex-cli: no installed font for the face %s; nothing written\n",
                         QuotedForReport(o.mark.text.face).c_str());
            return kExitNothingDone;
        }
    }

    ByteBuffer watermark;
    std::unique_ptr<PreparedWatermark> prepared;
    if (o.IsPictureMark()) {
        FileRead read = ReadWholeFileOrWhy(o.watermarkPath);
        watermark = std::move(read.bytes);
        o.mark.picture.watermark = watermark;
        prepared = std::make_unique<PreparedWatermark>(o.mark.picture);
        const Fault fault = read.fault ? read.fault : prepared->DecodeFailure();
        if (fault) {
            std::fprintf(stderr, "zandolex-cli: watermark picture %s: %s; nothing written\n",
                         QuotedForReport(o.watermarkPath).c_str(), ReasonInEnglish(fault).c_str());
            return kExitNothingDone;
        }
    }

    ReportWriter report;
    if (!o.reportPath.empty()) {
        // A resumed run adds its lines to the earlier attempts' report.
        if (const Utf8Text reason = report.Open(o.reportPath, o.skipExisting); !reason.empty()) {
            std::fprintf(stderr, "zandolex-cli: cannot write the report %s: %s; nothing written\n",
                         QuotedForReport(o.reportPath).c_str(), reason.c_str());
            return kExitNothingDone;
        }
    }
    if (!o.outputFile.empty()) {
        return MarkToOneOutput(o, prepared.get(), report);
    }

    // The output folder is made and tried before anything is rendered: a folder that cannot
    // take files is one line, not one failure per file after all the work.
    // A dry run names the folder a real run would use, and makes nothing.
    const OutputFolderChoice choice =
        JobOutputFolder(o.outputDir, CurrentOutputFolderPlaces(),
                        o.dryRun ? FolderChoice::LookOnly : FolderChoice::Make);
    const Utf8Text folder = choice.folder;
    if (choice.fallback)
        std::fprintf(stderr, "zandolex-cli: the program folder is not writable; writing into %s\n",
                     QuotedForReport(folder).c_str());
    if (const Utf8Text reason = o.dryRun ? Utf8Text() : PrepareOutputFolder(folder);
        !reason.empty()) {
        const Utf8Text why =
            "cannot write into the output folder " + QuotedForReport(folder) + ": " + reason;
        std::fprintf(stderr, "zandolex-cli: %s\n", why.c_str());
        report.Summary({}, kExitNothingDone, 0, why);
        return kExitNothingDone;
    }
    if (!o.dryRun) RemoveDeadTemporaries(folder);

    const auto runStart = std::chrono::steady_clock::now();
    RunExtras extras;
    RunFiles runFiles;
    OutputNaming naming = o.naming;
    naming.extension = OutputExtension(o.output.format);
    if (const Utf8Text why = CollectFiles(o, naming, folder, runFiles, extras); !why.empty()) {
        std::fprintf(stderr, "zandolex-cli: %s; nothing written\n", why.c_str());
        report.Summary({}, kExitNothingDone, 0, why);
        return kExitNothingDone;
    }
    if (o.skipExisting) extras.fingerprint = OptionsFingerprint(o, watermark);
    extras.report = report.IsOpen() ? &report : nullptr;
    extras.dryRun = o.dryRun;
    extras.listed = std::move(runFiles.listed);
    extras.numbers = std::move(runFiles.numbers);
    extras.count = runFiles.count;
    if (o.onConflict == OnConflict::Skip) {
        extras.takenBefore.resize(extras.outputs.size());
        for (std::size_t i = 0; i < extras.outputs.size(); ++i)
            extras.takenBefore[i] = NameIsTaken(extras.outputs[i].path) ? 1 : 0;
    }
    // Files that -r found but that are no pictures: each is reported once, as skipped.
    for (const Utf8Text& other : runFiles.notPictures) {
        if (o.dryRun)
            std::printf("%s: skipped (%s)\n", QuotedForReport(other).c_str(),
                        ReasonInEnglish({Reason::NotAPicture}).c_str());
        FileRecord record;
        record.source = other;
        record.status = "skipped";
        record.reason = ReasonInEnglish({Reason::NotAPicture});
        if (extras.report != nullptr) extras.report->Write(record);
    }
    // Folders that could not be read: their pictures are missing from the run, a failure.
    for (const UnreadableFolder& folder : runFiles.unreadable) {
        std::fprintf(stderr, "zandolex-cli: %s: %s\n", QuotedForReport(folder.path).c_str(),
                     ReasonInEnglish(folder.fault).c_str());
        FileRecord record;
        record.source = folder.path;
        record.status = "failed";
        record.reason = ReasonInEnglish(folder.fault);
        if (extras.report != nullptr) extras.report->Write(record);
    }
    std::vector<Utf8Text> files = std::move(runFiles.paths);
    // Every file the run reads, known before the first write: no output may replace one.
    std::vector<Utf8Text> read;
    std::copy_if(files.begin(), files.end(), std::back_inserter(read),
                 [](const Utf8Text& f) { return !f.empty(); });
    if (o.IsPictureMark()) read.push_back(o.watermarkPath);
    const SourceFiles sources(read);
    const std::size_t total = files.size();
    const MarkingRun::Counts counts =
        MarkingRun(o, std::move(files), prepared.get(), sources, extras).Run();
    const int status =
        counts.failed == 0 && runFiles.unreadable.empty() ? kExitDone : kExitFilesFailed;
    const std::size_t otherFiles = runFiles.notPictures.size();
    RunCounts reported = counts;
    reported.files += otherFiles + runFiles.unreadable.size();
    reported.skipped += otherFiles;
    reported.failed += runFiles.unreadable.size();
    report.Summary(reported, status, Milliseconds(std::chrono::steady_clock::now() - runStart));
    if (isatty(STDERR_FILENO) && !o.dryRun) {
        const std::size_t pictures = total - counts.notPictures - counts.skipped;
        std::fprintf(stderr, "%zu of %zu pictures marked into %s",
                     pictures - (counts.failed - counts.notPictures), pictures,
                     QuotedForReport(folder).c_str());
        if (const std::size_t others = counts.notPictures + otherFiles; others > 0)
            std::fprintf(stderr, "; %zu %s", others,
                         others == 1 ? "file was not a picture" : "files were not pictures");
        if (counts.skipped > 0) std::fprintf(stderr, "; %zu skipped", counts.skipped);
        std::fputc('\n', stderr);
    }
    return status;
}

}  // namespace
}  // namespace zx::cli

int main(int argc, char** argv) {
    return zx::cli::Main(argc, argv);
}
