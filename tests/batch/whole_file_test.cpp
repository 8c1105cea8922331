// Whole-file reading, plain writing and the safe write that every output goes through.
#include "batch/whole_file.h"
#include "batch/output_folder.h"
#include "batch/reason_words.h"
#include "batch/safe_write.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace zx {
namespace {

namespace fs = std::filesystem;

ByteBuffer Bytes(const std::string& text) {
    return ByteBuffer(text.begin(), text.end());
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class WholeFileTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string Path(const std::string& name) const {
        return dir_.path().toStdString() + "/" + name;
    }
    void Make(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    // Every entry of the folder, to show that no temporary file was left behind.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path().toStdString()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    QTemporaryDir dir_;
};

TEST_F(WholeFileTest, ReadsWholeRegularFiles) {
    std::string binary("\x89PNG\0\r\n", 7);
    binary += std::string(100000, 'x');
    Make("data.bin", binary);
    const FileRead read = ReadWholeFileOrWhy(Path("data.bin"));
    EXPECT_EQ(read.bytes, Bytes(binary));
    EXPECT_FALSE(read.fault);
    Make("水印.png", "mark");
    EXPECT_EQ(ReadWholeFile(Path("水印.png")), Bytes("mark"));
}

TEST_F(WholeFileTest, UnreadableThingsGiveEmptyWithAReason) {
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    Make("empty", "");
    fs::create_directory(Path("folder"));
    Make("nul", "x");
    {
        // Sparse: larger than the limit without using the disk.
        std::ofstream(Path("huge"));
        fs::resize_file(Path("huge"), MaxWholeFileBytes + 1);
    }
    Make("secret", "x");
    ::chmod(Path("secret").c_str(), 0);
    Make("file", "x");
    struct Case {
        std::string path;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"", "cannot read: No such file or directory"},
        {Path("missing"), "cannot read: No such file or directory"},
        {Path("file/below"), "cannot read: Not a directory"},
        {Path(std::string(300, 'n')), "cannot read: File name too long"},
        {Path("folder"), "cannot read: Is a directory"},
        // must neither wait for a writer nor read forever
        {Path("pipe"), "cannot read: not a regular file"},
        // a device would feed bytes without end
        {"/dev/zero", "cannot read: not a regular file"},
        {Path("huge"), "too large"},
        {Path("empty"), ""},  // read fine, holds nothing
        {Path("nul") + std::string(1, '\0') + "suffix", "cannot read: Invalid argument"},
    };
    // Root reads anything: the permission case only means something for other users.
    if (::geteuid() != 0) cases.push_back({Path("secret"), "cannot read: Permission denied"});
    for (const Case& c : cases) {
        const FileRead read = ReadWholeFileOrWhy(c.path);
        EXPECT_TRUE(read.bytes.empty()) << c.path;
        EXPECT_EQ(ReasonInEnglish(read.fault), c.reason) << c.path;
    }
}

TEST_F(WholeFileTest, SafeWriteCreatesAndReplacesWholeFiles) {
    for (const TemporaryFiles kind :
         {TemporaryFiles::UnnamedWherePossible, TemporaryFiles::Named}) {
        const std::string target = Path("照片.jpg");
        fs::remove(target);
        WriteOutcome outcome = WriteFileSafely(target, Bytes("first"), nullptr, kind);
        EXPECT_TRUE(outcome.written);
        EXPECT_EQ(ReasonInEnglish(outcome.fault), "");
        EXPECT_EQ(Contents(target), "first");
        outcome = WriteFileSafely(target, Bytes("second, longer"), nullptr, kind);
        EXPECT_TRUE(outcome.written);
        EXPECT_EQ(Contents(target), "second, longer");
        EXPECT_EQ(Entries(), std::vector<std::string>{"照片.jpg"});
    }
}

TEST_F(WholeFileTest, PreparedWritesReplaceTheTargetOnlyWhenCommittedInTheirOrder) {
    for (const TemporaryFiles kind :
         {TemporaryFiles::UnnamedWherePossible, TemporaryFiles::Named}) {
        SCOPED_TRACE(kind == TemporaryFiles::Named ? "named" : "unnamed");
        const std::string target = Path("out.jpg");
        Make("out.jpg", "older output");
        // Prepared (and the first flushed) on other threads, as the workers of a run do;
        // committed here in order. The second is flushed by its commit.
        PreparedWrite first, second, dropped;
        std::thread([&] {
            first = PrepareWrite(target, Bytes("first"), nullptr, kind);
            EXPECT_TRUE(first.Flush());
            EXPECT_TRUE(first.Flush());  // once flushed, a second call has nothing to do
        }).join();
        std::thread([&] { second = PrepareWrite(target, Bytes("second"), nullptr, kind); }).join();
        dropped = PrepareWrite(target, Bytes("never"), nullptr, kind);
        ASSERT_TRUE(dropped.Flush());
        ASSERT_TRUE(first.Ready());
        ASSERT_TRUE(second.Ready());
        EXPECT_EQ(Contents(target), "older output");
        EXPECT_TRUE(first.Commit().written);
        EXPECT_EQ(Contents(target), "first");
        EXPECT_TRUE(second.Commit().written);
        EXPECT_EQ(Contents(target), "second");
        // Once only.
        EXPECT_FALSE(second.Commit().written);
        // A prepared write dropped without its commit leaves nothing, named or not.
        dropped = PreparedWrite();
        EXPECT_EQ(Contents(target), "second");
        EXPECT_EQ(Entries(), std::vector<std::string>{"out.jpg"});
    }
    // A write refused before any data is written says why, and its commit does nothing.
    Make("read-only.jpg", "kept");
    ASSERT_EQ(::chmod(Path("read-only.jpg").c_str(), 0444), 0);
    PreparedWrite refused = PrepareWrite(Path("read-only.jpg"), Bytes("new"));
    EXPECT_FALSE(refused.Ready());
    EXPECT_EQ(ReasonInEnglish(refused.Failure().fault), "read-only");
    EXPECT_FALSE(refused.Flush());
    EXPECT_EQ(ReasonInEnglish(refused.Commit().fault), "read-only");
    EXPECT_EQ(Contents(Path("read-only.jpg")), "kept");
}

TEST_F(WholeFileTest, SafeWriteOfALongNameStillFindsATemporaryName) {
    // 240 bytes: the name itself is allowed, a temporary name with a tag must still fit.
    const std::string name = std::string(236, 'n') + ".jpg";
    EXPECT_TRUE(WriteFileSafely(Path(name), Bytes("data"), nullptr, TemporaryFiles::Named).written);
    EXPECT_TRUE(WriteFileSafely(Path(name), Bytes("data")).written);
    EXPECT_EQ(Entries(), std::vector<std::string>{name});
}

TEST_F(WholeFileTest, SafeWriteFailuresLeaveNothingBehind) {
    Make("kept.jpg", "old output");
    fs::create_directories(Path("taken.jpg/inner"));
    struct Case {
        std::string path;
        ByteBuffer data;
        std::string reason;
    };
    const Case cases[] = {
        {Path("missing/out.jpg"), Bytes("x"), "cannot write: No such file or directory"},
        {Path("taken.jpg"), Bytes("x"), "cannot write: Is a directory"},  // a folder's name
        {Path("kept.jpg/out.jpg"), Bytes("x"), "cannot write: Not a directory"},
        // The name alone is over 255 bytes.
        {Path(std::string(256, 'n') + ".jpg"), Bytes("x"), "cannot write: File name too long"},
        // No data: a 0-byte output is never written.
        {Path("kept.jpg"), {}, "cannot write: No data available"},
        {"", Bytes("x"), "cannot write: No such file or directory"},
        {Path(""), Bytes("x"), "cannot write: Is a directory"},  // names a folder
    };
    for (const Case& c : cases) {
        const WriteOutcome outcome = WriteFileSafely(c.path, c.data);
        EXPECT_FALSE(outcome.written) << c.path;
        EXPECT_EQ(ReasonInEnglish(outcome.fault), c.reason) << c.path;
    }
    EXPECT_EQ(Contents(Path("kept.jpg")), "old output");
    EXPECT_TRUE(fs::is_directory(Path("taken.jpg/inner")));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"kept.jpg", "taken.jpg"}));
}

TEST_F(WholeFileTest, SafeWriteThatRunsOutOfSpaceKeepsTheOldOutput) {
    Make("out.jpg", "old output");
    // A file-size limit makes the write fail part-way, as a full disk would.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const WriteOutcome outcome = WriteFileSafely(Path("out.jpg"), ByteBuffer(100000, 7));
    const WriteOutcome named =
        WriteFileSafely(Path("out.jpg"), ByteBuffer(100000, 7), nullptr, TemporaryFiles::Named);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);
    EXPECT_EQ(ReasonInEnglish(named.fault), "cannot write: File too large");
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(ReasonInEnglish(outcome.fault), "cannot write: File too large");
    EXPECT_EQ(Contents(Path("out.jpg")), "old output");
    EXPECT_EQ(Entries(), std::vector<std::string>{"out.jpg"});
}

TEST_F(WholeFileTest, SafeWriteGivesOutputsTheModeTheUmaskAllows) {
    const mode_t previous = ::umask(022);
    EXPECT_TRUE(WriteFileSafely(Path("a.jpg"), Bytes("x")).written);
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(Path("a.jpg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(WholeFileTest, SafeWriteLeavesAReadOnlyOutputAlone) {
    Make("kept.jpg", "old output");
    ASSERT_EQ(::chmod(Path("kept.jpg").c_str(), 0444), 0);
    const WriteOutcome outcome = WriteFileSafely(Path("kept.jpg"), Bytes("new"));
    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(ReasonInEnglish(outcome.fault), "read-only");
    EXPECT_EQ(Contents(Path("kept.jpg")), "old output");
    EXPECT_EQ(Entries(), std::vector<std::string>{"kept.jpg"});
}

TEST_F(WholeFileTest, SafeWriteGoesThroughASymlinkToItsTarget) {
    fs::create_directory(Path("elsewhere"));
    Make("elsewhere/target.jpg", "old");
    fs::create_directory(Path("out"));
    fs::create_symlink("../elsewhere/target.jpg", Path("out/link.jpg"));
    fs::create_symlink(Path("elsewhere/new.jpg"), Path("out/dangling.jpg"));
    fs::create_symlink("loop.jpg", Path("out/loop.jpg"));

    EXPECT_TRUE(WriteFileSafely(Path("out/link.jpg"), Bytes("through")).written);
    EXPECT_TRUE(fs::is_symlink(Path("out/link.jpg")));
    EXPECT_EQ(Contents(Path("elsewhere/target.jpg")), "through");
    // A link to nothing yet makes its target.
    EXPECT_TRUE(WriteFileSafely(Path("out/dangling.jpg"), Bytes("made")).written);
    EXPECT_EQ(Contents(Path("elsewhere/new.jpg")), "made");
    const WriteOutcome loop = WriteFileSafely(Path("out/loop.jpg"), Bytes("x"));
    EXPECT_EQ(ReasonInEnglish(loop.fault), "cannot write: Too many levels of symbolic links");
    // Through a link to a device, writing would replace the device itself.
    fs::create_symlink("/dev/null", Path("out/null.jpg"));
    EXPECT_EQ(ReasonInEnglish(WriteFileSafely(Path("out/null.jpg"), Bytes("x")).fault),
              "cannot write: not a regular file");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    ASSERT_EQ(::mkfifo(Path("out/pipe.jpg").c_str(), 0600), 0);
    EXPECT_EQ(ReasonInEnglish(WriteFileSafely(Path("out/pipe.jpg"), Bytes("x")).fault),
              "cannot write: not a regular file");
    EXPECT_TRUE(fs::is_fifo(Path("out/pipe.jpg")));
    // The temporary files lived and died beside the targets.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"elsewhere", "out"}));
    std::vector<std::string> elsewhere;
    for (const auto& entry : fs::directory_iterator(Path("elsewhere")))
        elsewhere.push_back(entry.path().filename().string());
    std::sort(elsewhere.begin(), elsewhere.end());
    EXPECT_EQ(elsewhere, (std::vector<std::string>{"new.jpg", "target.jpg"}));
}

TEST_F(WholeFileTest, KeepingExistingFilesTakesOnlyFreeNames) {
    for (const TemporaryFiles kind :
         {TemporaryFiles::UnnamedWherePossible, TemporaryFiles::Named}) {
        fs::remove_all(Path("k"));
        fs::create_directory(Path("k"));
        Make("k/old.jpg", "old");
        fs::create_symlink("missing.jpg", Path("k/dangling.jpg"));
        const auto keep = [kind](const std::string& path, const char* text) {
            return WriteFileSafely(path, Bytes(text), nullptr, kind, OnExisting::Keep);
        };
        WriteOutcome outcome = keep(Path("k/old.jpg"), "new");
        EXPECT_FALSE(outcome.written);
        EXPECT_TRUE(outcome.existed);
        EXPECT_EQ(Contents(Path("k/old.jpg")), "old");
        // A link holds its name even when it leads nowhere; nothing is made at its target.
        outcome = keep(Path("k/dangling.jpg"), "new");
        EXPECT_TRUE(outcome.existed);
        EXPECT_FALSE(fs::exists(Path("k/missing.jpg")));
        outcome = keep(Path("k/free.jpg"), "new");
        EXPECT_TRUE(outcome.written);
        EXPECT_FALSE(outcome.existed);
        EXPECT_EQ(Contents(Path("k/free.jpg")), "new");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Path("k")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"dangling.jpg", "free.jpg", "old.jpg"}));
    }
}

TEST_F(WholeFileTest, OfWritersRacingForOneFreeNameExactlyOneGetsIt) {
    // Many threads, each with its own contents, all asking for the same new names: each name
    // ends with one writer's whole contents and every other writer is told it was taken.
    for (int round = 0; round < 20; ++round) {
        const std::string target = Path("race" + std::to_string(round) + ".jpg");
        std::vector<WriteOutcome> outcomes(8);
        std::vector<std::thread> writers;
        for (int i = 0; i < 8; ++i)
            writers.emplace_back([&, i] {
                outcomes[i] = WriteFileSafely(
                    target, Bytes("writer " + std::to_string(i)), nullptr,
                    i % 2 ? TemporaryFiles::Named : TemporaryFiles::UnnamedWherePossible,
                    OnExisting::Keep);
            });
        for (std::thread& writer : writers) writer.join();
        int winners = 0;
        for (int i = 0; i < 8; ++i) {
            EXPECT_NE(outcomes[i].written, outcomes[i].existed)
                << ReasonInEnglish(outcomes[i].fault);
            if (outcomes[i].written) {
                ++winners;
                EXPECT_EQ(Contents(target), "writer " + std::to_string(i));
            }
        }
        EXPECT_EQ(winners, 1);
    }
    // No temporary file was left behind.
    EXPECT_EQ(Entries().size(), 20u);
}

TEST_F(WholeFileTest, NoOutputReplacesASourceHoweverItIsReached) {
    fs::create_directory(Path("src"));
    Make("src/photo.jpg", "source bytes");
    Make("src/other.jpg", "other source");
    fs::create_directory_symlink(Path("src"), Path("via-link"));
    fs::create_hard_link(Path("src/other.jpg"), Path("hard.jpg"));
    fs::create_symlink(Path("src/photo.jpg"), Path("to-source.jpg"));
    const SourceFiles sources(
        {Path("src/photo.jpg"), Path("src/other.jpg"), Path("src/not-yet.jpg")});

    const std::string refused[] = {
        Path("src/photo.jpg"),           // the same path
        Path("src/./../src/photo.jpg"),  // spelled otherwise
        Path("via-link/photo.jpg"),      // through a symlinked folder
        Path("hard.jpg"),                // another name of the same file
        Path("to-source.jpg"),           // a symlink to a source
        Path("via-link/not-yet.jpg"),    // a source that does not exist (yet)
    };
    for (const std::string& path : refused) {
        const WriteOutcome outcome = WriteFileSafely(path, Bytes("output"), &sources);
        EXPECT_FALSE(outcome.written) << path;
        EXPECT_EQ(ReasonInEnglish(outcome.fault), "output would replace a source file") << path;
    }
    EXPECT_EQ(Contents(Path("src/photo.jpg")), "source bytes");
    EXPECT_EQ(Contents(Path("src/other.jpg")), "other source");
    EXPECT_FALSE(fs::exists(Path("src/not-yet.jpg")));
    EXPECT_TRUE(WriteFileSafely(Path("src/photo.out.jpg"), Bytes("output"), &sources).written);
}

// Mounts a small tmpfs for a test, when the test may (root, a kernel that allows it).
class SmallFileSystem {
  public:
    SmallFileSystem(const std::string& where, const char* options) : where_(where) {
        fs::create_directory(where);
        const std::string command =
            "mount -t tmpfs -o " + std::string(options) + " tmpfs '" + where + "' 2>/dev/null";
        mounted_ = ::geteuid() == 0 && std::system(command.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) std::system(("umount '" + where_ + "'").c_str());
    }
    bool mounted() const { return mounted_; }

  private:
    std::string where_;
    bool mounted_ = false;
};

TEST_F(WholeFileTest, AFullDiskSaysSoAndKeepsTheOldOutput) {
    const SmallFileSystem disk(Path("disk"), "size=64k");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    Make("disk/out.jpg", "old output");
    const WriteOutcome outcome = WriteFileSafely(Path("disk/out.jpg"), ByteBuffer(200000, 7));
    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(ReasonInEnglish(outcome.fault), "cannot write: No space left on device");
    EXPECT_EQ(Contents(Path("disk/out.jpg")), "old output");
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("disk")), fs::directory_iterator()), 1);
}

TEST_F(WholeFileTest, OutputFolderIsTriedBeforeAnyWork) {
    Make("file", "x");
    EXPECT_EQ(PrepareOutputFolder(Path("new/deeper/")), "");
    EXPECT_TRUE(fs::is_directory(Path("new/deeper")));
    EXPECT_EQ(PrepareOutputFolder(Path("file/")), "Not a directory");
    EXPECT_EQ(PrepareOutputFolder(Path("file/below/")), "Not a directory");
    EXPECT_EQ(PrepareOutputFolder(Path(std::string(300, 'n') + "/")), "File name too long");
    const SmallFileSystem readOnly(Path("ro"), "ro,size=64k");
    if (readOnly.mounted()) {
        EXPECT_EQ(PrepareOutputFolder(Path("ro/")), "Read-only file system");
    }
    // Nothing is left behind by the tries.
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("new/deeper")), fs::directory_iterator()),
              0);
}

TEST_F(WholeFileTest, TemporariesOfDeadProcessesAreRemovedAndNoOthers) {
    // A PID that is surely gone: a child that has ended and been waited for.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child), alive = std::to_string(::getppid());
    const std::string kept[] = {
        ".a.jpg." + alive + ".0.1f.tmp",  // a write in flight in a running process
        "a.jpg",
        "." + dead + ".0.1f.tmp",             // no name before the tag
        ".a.jpg." + dead + ".0.zz.tmp",       // not hex
        ".a.jpg." + dead + ".0.1f.tmp.keep",  // not the end of the name
        "a.jpg." + dead + ".0.1f.tmp",        // not hidden
    };
    for (const std::string& name : kept) Make(name, "x");
    Make(".a.jpg." + dead + ".3.1f.tmp", "a dead write");
    Make(".照片.jpg." + dead + ".4a.c0ffee.tmp", "another");
    fs::create_directory(Path(".dir.jpg." + dead + ".5.1.tmp"));  // not a file

    RemoveDeadTemporaries(dir_.path().toStdString());
    std::vector<std::string> expected(std::begin(kept), std::end(kept));
    expected.push_back(".dir.jpg." + dead + ".5.1.tmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected);
}

// Run by ATerminationSignalRemovesTheTemporaryInFlight in a child process: writes through a
// named temporary file and signals itself as soon as that file shows in the folder.
TEST(WholeFileSignalChild, WriteThatIsInterrupted) {
    const QByteArray folder = qgetenv("ZX_SIGNAL_CHILD_FOLDER");
    if (folder.isEmpty()) GTEST_SKIP() << "child only";
    const int signal = qEnvironmentVariableIntValue("ZX_SIGNAL_CHILD_SIGNAL");
    RemoveTemporariesOnTerminationSignals();
    std::thread watcher([&] {
        for (;;) {
            for (const auto& entry : fs::directory_iterator(folder.toStdString())) {
                if (entry.path().filename().string().ends_with(".tmp")) {
                    ::kill(::getpid(), signal);
                    return;
                }
            }
        }
    });
    watcher.detach();
    // Large enough that the write lasts well beyond the watcher's first look.
    WriteFileSafely(folder.toStdString() + "/out.jpg", ByteBuffer(std::size_t{256} << 20, 7),
                    nullptr, TemporaryFiles::Named);
    ADD_FAILURE() << "the write ended before the signal";
}

TEST_F(WholeFileTest, ATerminationSignalRemovesTheTemporaryInFlight) {
    for (const int signal : {SIGINT, SIGTERM}) {
        fs::remove_all(Path("out"));
        fs::create_directory(Path("out"));
        Make("out/out.jpg", "old output");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZX_SIGNAL_CHILD_FOLDER", QString::fromStdString(Path("out")));
        env.insert("ZX_SIGNAL_CHILD_SIGNAL", QString::number(signal));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=WholeFileSignalChild.WriteThatIsInterrupted"});
        ASSERT_TRUE(child.waitForFinished(120000));
        // Ended by the signal itself, not by a normal exit.
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit)
            << (child.readAllStandardOutput() + child.readAllStandardError()).toStdString();
        EXPECT_EQ(Contents(Path("out/out.jpg")), "old output");
        EXPECT_EQ(std::distance(fs::directory_iterator(Path("out")), fs::directory_iterator()), 1)
            << "signal " << signal;
    }
}

}  // namespace
}  // namespace zx
