// Runs the built zandolex-cli on real files and reads what it wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "batch/batch_settings.h"
#include "render/text_watermark.h"
#include "tests/support/run_program.h"
#include "tests/support/strict_png.h"

namespace zx {
namespace {

namespace bs = batch_settings;

// The result of one child run: the exit code and both output streams decoded from UTF-8. exitCode
// starts at -1 so that a default Outcome never passes for a success.
struct Outcome {
    int exitCode = -1;
    QString err;
    QString out;
};

// Hands the working folder and environment to test::RunProgram through its options, and converts
// the captured bytes as UTF-8. An empty workingDirectory is passed on unchanged.
Outcome RunCli(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
               const QString& workingDirectory = {}) {
    test::ProgramOptions options;
    options.folder = workingDirectory;
    options.environment = env;
    const test::ProgramRun run = test::RunProgram(program, args, options);
    return {run.exitCode, QString::fromUtf8(run.err), QString::fromUtf8(run.out)};
}

// Each test gets a fresh temporary folder holding bin/, which has a copy of the program, and in/,
// which holds the sources. Output() names files in the folder the program writes into beside
// itself when no --output-dir is given.
class CliRun : public testing::Test {
  protected:
    void SetUp() override {
        // Every path below lies inside dir_, so a folder that could not be made would leave every
        // later step meaningless.
        ASSERT_TRUE(dir_.isValid());
        // A copy of the program in a folder of our own, so its output folder is ours too.
        program_ = dir_.filePath("bin/zandolex-cli");
        // bin/ is made before the copy, because QFile::copy does not create missing parent
        // folders.
        QDir().mkpath(dir_.filePath("bin"));
        // ZX_CLI_UNDER_TEST runs these tests against another build, an older one for instance.
        ASSERT_TRUE(QFile::copy(test::CliUnderTest(ZX_CLI_PATH), program_));
        // Makes the copy readable, writable and runnable by its owner, whatever permissions it
        // came with.
        QFile::setPermissions(program_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // in/ is where Picture and File write every source.
        QDir().mkpath(dir_.filePath("in"));
    }

    // Writes a picture of one colour, in the given Qt format, under in/ and returns its path. name
    // may hold subfolders, which must already exist. A failed write is only an EXPECT, so the test
    // goes on and fails later on the absent file.
    QString Picture(const QString& name, QSize size, QColor colour, const char* format) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = dir_.filePath("in/" + name);
        QImageWriter writer(path, format);
        EXPECT_TRUE(writer.write(image)) << path.toStdString();
        return path;
    }

    // Writes the given bytes exactly as they are, for empty, cut or non-picture files. The file is
    // closed when QFile leaves scope.
    QString File(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath("in/" + name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Output("") is the output folder itself, with a trailing slash.
    QString Output(const QString& name) const { return dir_.filePath("bin/水印生成/" + name); }

    // A shell command with $CLI naming the program and the test's folder as working folder:
    // the way to hand it arguments whose bytes are not UTF-8.
    Outcome RunShell(const QString& command,
                     QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
        // Commands refer to the program as "$CLI", so its path needs no quoting inside the command
        // string. Running in dir_ lets commands use relative paths such as in/.
        env.insert("CLI", program_);
        return RunCli("/bin/sh", {"-c", command}, env, dir_.path());
    }

    // By default QTemporaryDir removes the folder and everything in it when the fixture is
    // destroyed.
    QTemporaryDir dir_;
    QString program_;
};

// Returns the whole file, or an empty array when the file cannot be opened, so a missing file
// compares equal to an empty one.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An output read by the strict PNG reader, which must take it, and by Qt's reader, which must
// see the same pixels; the null image when it is refused.
QImage StrictlyDecoded(const std::string& path) {
    // The strict result is RGBA at four bytes a pixel with rows packed together, which is what the
    // stride of width * 4 below assumes.
    const test::StrictPng strict = test::DecodePngFileStrictly(path);
    EXPECT_TRUE(strict.ok) << path << ": " << strict.error;
    if (!strict.ok) return {};
    // The wrapping QImage only borrows strict.rgba, which dies when this function returns; copy()
    // gives the image its own pixels.
    const QImage exact =
        QImage(strict.rgba.data(), static_cast<int>(strict.width), static_cast<int>(strict.height),
               static_cast<qsizetype>(strict.width) * 4, QImage::Format_RGBA8888)
            .copy();
    // Read as bytes: Qt cannot open a path whose name is not UTF-8.
    std::ifstream in(path, std::ios::binary);
    // istreambuf_iterator takes every byte, zero bytes and newlines included, so the data reaches
    // Qt whole.
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const QImage lenient = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                                            static_cast<int>(bytes.size()), "PNG");
    // Converts to the same format as exact so that == compares pixels. An opaque PNG, for
    // instance, loads as RGB32 and would never equal an RGBA8888 image.
    QImage pixels = lenient.convertToFormat(QImage::Format_RGBA8888);
    pixels.setColorSpace({});  // the pixels, not the profile that travels with them
    // A mismatch is reported, but exact is still returned, so the size checks in callers still
    // run.
    EXPECT_EQ(pixels, exact) << path;
    return exact;
}
// toStdString gives UTF-8 bytes, which is right for every name that the tests create through Qt.
QImage StrictlyDecoded(const QString& path) {
    return StrictlyDecoded(path.toStdString());
}

// True only when the compiler defines __SANITIZE_ADDRESS__. It is used to skip the test that caps
// address space with ulimit -v.
bool SanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

TEST_F(CliRun, WritesWhatTheWindowsRunWrites) {
    const QString photo = Picture("photo.final.jpg", {400, 300}, QColor(30, 160, 90), "JPEG");
    const QString drawing = Picture("drawing.png", {320, 240}, Qt::white, "PNG");
    // With no --output-dir, both outputs go to the default folder beside the copy in bin/.
    const Outcome run = RunCli(program_, {"--text", "水印 Zx", photo, drawing});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();

    for (const QString& source : {photo, drawing}) {
        // completeBaseName drops only the last suffix: "photo.final.jpg" becomes "photo.final", so
        // the output is "photo.final.jpg" even though its bytes are PNG.
        const QString out = Output(QFileInfo(source).completeBaseName() + ".jpg");
        const QByteArray written = ReadAll(out);
        // Checks the eight-byte PNG signature. The ASSERT ends the test, so the byte comparison
        // never runs on something that is not PNG at all.
        ASSERT_TRUE(written.startsWith("\x89PNG\r\n\x1a\n")) << out.toStdString();
        // The same renderer call with the window's fixed values gives the same bytes.
        const QByteArray sourceBytes = ReadAll(source);
        const ByteBuffer expected = RenderTextWatermark(
            ByteBuffer(sourceBytes.begin(), sourceBytes.end()), bs::kFaceName, bs::kEmSize,
            bs::kColour, bs::kStyle, bs::kAlpha, bs::kTextRenderingHint, "水印 Zx", bs::kX, bs::kY);
        EXPECT_EQ(ByteBuffer(written.begin(), written.end()), expected) << out.toStdString();
        // The watermark keeps the source's size: 400x300 for the photo and 320x240 for the
        // drawing.
        EXPECT_EQ(StrictlyDecoded(out).size(), QImage(source).size());
    }
    EXPECT_TRUE(QFile::exists(Output("photo.final.jpg")));
}

// Exit code 1 means the run went on past failed files: good.png sits between the bad ones and is
// still written.
TEST_F(CliRun, BadFilesAreReportedAndWriteNothing) {
    const QString good = Picture("good.png", {200, 200}, Qt::white, "PNG");
    // The PNG is encoded in memory so that a prefix of it can serve as a damaged picture that
    // still starts like a real one.
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage image(300, 300, QImage::Format_RGB32);
        image.fill(Qt::blue);
        image.save(&buffer, "PNG");
    }
    const QString notPicture = File("notes.jpg", "just some text, not a picture\n");
    // A cut prefix keeps the PNG signature but stops partway, so it must be reported as damaged
    // rather than as not a picture.
    const QString truncated = File("cut.png", png.left(60));
    const QString empty = File("empty.png", "");
    // This file is never created, so reading it fails and the system's "No such file or directory"
    // text ends up in the report.
    const QString missing = dir_.filePath("in/missing.png");
    // An earlier good output of the same name must survive a failed file.
    QDir().mkpath(dir_.filePath("bin/水印生成"));
    // An earlier output with the same name as cut.png's output; the failed file must leave it
    // untouched.
    QFile keep(Output("cut.jpg"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("earlier output");
    keep.close();

    const Outcome run =
        RunCli(program_, {"--text", "x", notPicture, truncated, good, empty, missing});
    EXPECT_EQ(run.exitCode, 1);
    // Reports are matched as "path: reason" substrings, because the prefix and the line count are
    // checked separately below.
    const struct {
        QString file, reason;
    } reports[] = {{notPicture, "not a picture"},
                   {truncated, "damaged picture"},
                   {empty, "empty file"},
                   {missing, "cannot read: No such file or directory"}};
    for (const auto& r : reports)
        EXPECT_TRUE(run.err.contains(r.file + ": " + r.reason)) << run.err.toStdString();
    // One line per failed file, each ours from its first byte: no library adds its own
    // complaint about the damaged one.
    EXPECT_EQ(run.err.count("zandolex-cli: "), 4) << run.err.toStdString();
    // Every non-empty line must be one of ours, so any extra message from a decoding library fails
    // here.
    for (const QString& line : run.err.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(line.startsWith("zandolex-cli: ")) << line.toStdString();
    // Each failed file, whatever its reason, leaves no output of its own.
    EXPECT_FALSE(QFile::exists(Output("notes.jpg")));
    EXPECT_FALSE(QFile::exists(Output("empty.jpg")));
    EXPECT_FALSE(QFile::exists(Output("missing.jpg")));
    // The earlier cut.jpg still holds its original bytes.
    EXPECT_EQ(ReadAll(Output("cut.jpg")), QByteArray("earlier output"));
    EXPECT_EQ(StrictlyDecoded(Output("good.jpg")).size(), QSize(200, 200));
    // Nothing half-written is left behind in the output folder.
    EXPECT_EQ(QDir(dir_.filePath("bin/水印生成")).entryList(QDir::Files).size(), 2);
}

// Each case's watermark picture is refused with exit code 3 and one exact line, and photo.jpg is
// never written.
TEST_F(CliRun, AnUnusableWatermarkPictureSaysWhyAndWritesNothing) {
    const QString photo = Picture("photo.png", {120, 90}, Qt::white, "PNG");
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(Qt::red);
        image.save(&buffer, "PNG");
    }
    const struct {
        QString watermark, reason;
    } cases[] = {
        {File("mark-empty.png", ""), "empty file"},
        {File("mark-notes.png", "not a picture at all"), "not a picture"},
        {File("mark-cut.png", png.left(60)), "damaged picture"},
        {dir_.filePath("in/mark-missing.png"), "cannot read: No such file or directory"},
        {dir_.filePath("in"), "cannot read: Is a directory"},
    };
    // The folder in/ exists but cannot be read as a file, which gives the "Is a directory" case.
    for (const auto& c : cases) {
        // SCOPED_TRACE labels any failure with its case, since one loop runs all five.
        SCOPED_TRACE(c.reason.toStdString());
        const Outcome run = RunCli(program_, {"--image", c.watermark, photo});
        EXPECT_EQ(run.exitCode, 3);
        // The whole of stderr is compared, so the report must be this one line and nothing else.
        EXPECT_EQ(run.err, "zandolex-cli: watermark picture " + c.watermark + ": " + c.reason +
                               "; nothing written\n");
        EXPECT_FALSE(QFile::exists(Output("photo.jpg")));
    }
}

// Eight sources are all named x.png in different subfolders, so all map to the one output x.jpg.
// The last one on the command line must win.
TEST_F(CliRun, SameNamesEndAsTheLastFileSaysWithSeveralJobs) {
    QStringList files;
    for (int i = 0; i < 8; ++i) {
        QDir().mkpath(dir_.filePath(QString("in/%1").arg(i)));
        // Big first files finish last, so a run that wrote in finishing order would fail.
        files << Picture(QString("%1/x.png").arg(i), {900 - i * 100, 300 + i}, Qt::gray, "PNG");
    }
    // files[0] also serves as the watermark picture. --jobs 3 lets three files be worked on at
    // once.
    const Outcome run = RunCli(program_, QStringList{"--jobs", "3", "--image", files[0]} + files);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // 200x307 is the size of files[7], the last file given.
    EXPECT_EQ(StrictlyDecoded(Output("x.jpg")).size(), QSize(200, 307));
}

// A folder argument expands to the pictures in it, and --output-dir creates both missing levels,
// out/ and out/deeper/.
TEST_F(CliRun, OutputDirAndFolderArguments) {
    Picture("a.png", {150, 120}, Qt::red, "PNG");
    Picture("b.bmp", {150, 120}, Qt::green, "BMP");
    const QString target = dir_.filePath("out/deeper");
    const Outcome run =
        RunCli(program_, {"--text", "x", "--output-dir", target, dir_.filePath("in")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(StrictlyDecoded(target + "/a.jpg").size(), QSize(150, 120));
    // b.bmp also ends as b.jpg: the output name takes .jpg whatever the source format.
    EXPECT_EQ(StrictlyDecoded(target + "/b.jpg").size(), QSize(150, 120));
    // With --output-dir given, the default folder is not used.
    EXPECT_FALSE(QFile::exists(Output("a.jpg")));
}

// Exit code 3 is for an unusable watermark picture or font, and exit code 2 is for usage errors.
TEST_F(CliRun, UnusableWatermarkOrFontWritesNothing) {
    const QString good = Picture("good.png", {200, 200}, Qt::white, "PNG");
    const QString notPicture = File("wm.png", "not a picture");
    for (const QString& mark : {notPicture, dir_.filePath("in/none.png")}) {
        const Outcome run = RunCli(program_, {"--image", mark, good});
        EXPECT_EQ(run.exitCode, 3) << mark.toStdString();
        EXPECT_TRUE(run.err.contains("nothing written")) << run.err.toStdString();
    }
    // A face name that no installed font matches is refused before any file is written.
    const Outcome noFont = RunCli(program_, {"--text", "x", "--font", "No Such Face 12345", good});
    EXPECT_EQ(noFont.exitCode, 3);
    EXPECT_TRUE(noFont.err.contains("nothing written")) << noFont.err.toStdString();
    EXPECT_FALSE(QFile::exists(Output("good.jpg")));
    // --text with no files at all is a usage error.
    EXPECT_EQ(RunCli(program_, {"--text", "x"}).exitCode, 2);
    // An unaccepted --mode value is exit code 2, even though the files given are valid.
    EXPECT_EQ(RunCli(program_, {"--mode", "12", "--image", good, good}).exitCode, 2);
    // The folder was neither made nor written.
    EXPECT_FALSE(QFile::exists(Output("")));
}

// Three ways for an output path to land on a source itself. Each is refused with exit code 1, and
// both JPEG sources keep their bytes.
TEST_F(CliRun, NeverReplacesASource) {
    const QString holiday = Picture("holiday.jpg", {120, 90}, Qt::red, "JPEG");
    const QString other = Picture("other.jpg", {120, 90}, Qt::blue, "JPEG");
    const QString drawing = Picture("drawing.png", {120, 90}, Qt::white, "PNG");
    const QByteArray holidayBefore = ReadAll(holiday), otherBefore = ReadAll(other);
    // link points at in/, so an output folder named through it is the same folder under a
    // different path.
    ASSERT_TRUE(QFile::link(dir_.filePath("in"), dir_.filePath("link")));
    struct Case {
        QString workingDirectory, outputDir;
        QStringList files;
        // The name as the report shows it: relative in the first case, because it was given that
        // way.
        QString failed;  // as reported
    };
    const Case cases[] = {
        // In the pictures' folder: "--output-dir ." on a file named as it was given.
        {dir_.filePath("in"), ".", {"holiday.jpg"}, "holiday.jpg"},
        // Through a symlink to the same folder.
        {{}, dir_.filePath("link"), {other}, other},
        // A folder argument expanded into files of the output folder itself.
        {{}, dir_.filePath("in"), {dir_.filePath("in")}, dir_.filePath("in/holiday.jpg")},
    };
    // The sources are shared by all cases, so after each run they must still hold their original
    // bytes.
    for (const Case& c : cases) {
        const Outcome run =
            RunCli(program_, QStringList{"--text", "hi", "--output-dir", c.outputDir} + c.files,
                   QProcessEnvironment::systemEnvironment(), c.workingDirectory);
        // Exit code 1 rather than 3: the refusal is per file and the run continues.
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.failed + ": output would replace a source file\n"))
            << run.err.toStdString();
        EXPECT_EQ(ReadAll(holiday), holidayBefore);
        EXPECT_EQ(ReadAll(other), otherBefore);
    }
    // The PNG among them did get its output beside it.
    EXPECT_EQ(StrictlyDecoded(dir_.filePath("in/drawing.jpg")).size(), QSize(120, 90));
    // The third case expands in/, which includes drawing.png; its output, drawing.jpg, lands
    // beside it while the source keeps its PNG signature.
    EXPECT_EQ(ReadAll(drawing).left(4), QByteArray("\x89PNG"));
}

// a/x.jpg and b/x.png both map to x.jpg, and same.png and same.bmp both map to same.jpg. The later
// file wins, a notice names both files and the output, and the exit code stays 0.
TEST_F(CliRun, OutputsReplacedWithinTheRunAreNamed) {
    QDir().mkpath(dir_.filePath("in/a"));
    QDir().mkpath(dir_.filePath("in/b"));
    const QString first = Picture("a/x.jpg", {100, 80}, Qt::red, "JPEG");
    const QString second = Picture("b/x.png", {90, 70}, Qt::green, "PNG");
    const QString same1 = Picture("same.png", {60, 50}, Qt::gray, "PNG");
    const QString same2 = Picture("same.bmp", {40, 30}, Qt::gray, "BMP");
    const Outcome run = RunCli(program_, {"--text", "x", first, second, same1, same2});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The two notices appear in command-line order and nothing else is printed.
    EXPECT_EQ(run.err, "zandolex-cli: " + second + ": replaced the output of " + first + " (" +
                           Output("x.jpg") + ")\n" + "zandolex-cli: " + same2 +
                           ": replaced the output of " + same1 + " (" + Output("same.jpg") + ")\n")
        << run.err.toStdString();
    // 90x70 is the second file's size, so the later output is the one that remains.
    EXPECT_EQ(StrictlyDecoded(Output("x.jpg")).size(), QSize(90, 70));
    EXPECT_EQ(StrictlyDecoded(Output("same.jpg")).size(), QSize(40, 30));
}

// A read-only output already present is reported and kept, with exit code 1. An output path that
// is a symlink is written through to its target and stays a link.
TEST_F(CliRun, ReadOnlyOutputsAreKeptAndSymlinksWrittenThrough) {
    const QString a = Picture("a.png", {100, 80}, Qt::red, "PNG");
    const QString b = Picture("b.png", {90, 70}, Qt::green, "PNG");
    QDir().mkpath(Output(""));
    QFile keep(Output("a.jpg"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("read-only output");
    keep.close();
    // Leaves only read bits for owner and group, with no write bit for anyone.
    ASSERT_TRUE(QFile::setPermissions(Output("a.jpg"), QFile::ReadOwner | QFile::ReadGroup));
    QDir().mkpath(dir_.filePath("kept"));
    // The link at b.jpg points at a file that does not exist yet, so writing through it must
    // create kept/b-output.png.
    ASSERT_TRUE(QFile::link(dir_.filePath("kept/b-output.png"), Output("b.jpg")));

    const Outcome run = RunCli(program_, {"--text", "x", a, b});
    EXPECT_EQ(run.exitCode, 1);
    // Only a.png is reported; writing through the link is not a failure.
    EXPECT_EQ(run.err, "zandolex-cli: " + a + ": read-only\n");
    EXPECT_EQ(ReadAll(Output("a.jpg")), QByteArray("read-only output"));
    EXPECT_TRUE(QFileInfo(Output("b.jpg")).isSymLink());
    EXPECT_EQ(StrictlyDecoded(dir_.filePath("kept/b-output.png")).size(), QSize(90, 70));
    // Hidden and System are included so that stray dot-files or dangling links would also be
    // counted; exactly a.jpg and the link b.jpg remain.
    EXPECT_EQ(QDir(Output("")).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
    // kept/ holds only the link's target.
    EXPECT_EQ(QDir(dir_.filePath("kept")).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(CliRun, FailuresCarryTheSystemsReason) {
    const QString good = Picture("good.png", {100, 80}, Qt::white, "PNG");
    // 255 bytes is the most a name may have; its output's name, with ".jpg", has 257.
    const QString longName = Picture(QString(253, 'n') + ".p", {50, 40}, Qt::white, "PNG");
    const QString missing = dir_.filePath("in/missing.png");
    const Outcome run = RunCli(program_, {"--text", "x", missing, longName, good});
    EXPECT_EQ(run.exitCode, 1);
    // The lines come in command-line order, and each reason is the system's text for its error.
    EXPECT_EQ(run.err, "zandolex-cli: " + missing + ": cannot read: No such file or directory\n" +
                           "zandolex-cli: " + longName + ": cannot write: File name too long\n")
        << run.err.toStdString();
    EXPECT_EQ(StrictlyDecoded(Output("good.jpg")).size(), QSize(100, 80));

    // A full disk, where the test may mount a small one.
    const QString disk = dir_.filePath("disk");
    QDir().mkpath(disk);
    // Mounting needs root. If the user is not root or the mount fails, the rest is skipped, but
    // the checks above have already run.
    if (::geteuid() != 0 ||
        std::system(("mount -t tmpfs -o size=16k tmpfs '" + disk.toStdString() + "' 2>/dev/null")
                        .c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // Pixel values mixed from both coordinates so the picture barely compresses and its output
    // will not fit on the 16 KiB disk.
    QImage noise(300, 300, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, static_cast<QRgb>((x * 2654435761u) ^ (y * 40503u * 7919u)));
    ASSERT_TRUE(noise.save(dir_.filePath("in/noise.png"), "PNG"));
    // good.png comes second and is written to the same full disk; only the first line, for
    // noise.png, is pinned below.
    const Outcome full = RunCli(
        program_, {"--text", "x", "--output-dir", disk, dir_.filePath("in/noise.png"), good});
    // Unmounted straight after the run, before any check, whatever the run returned.
    std::system(("umount '" + disk.toStdString() + "'").c_str());
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_TRUE(full.err.startsWith("zandolex-cli: " + dir_.filePath("in/noise.png") +
                                    ": cannot write: No space left on device\n"))
        << full.err.toStdString();
}

// An output folder that cannot take files ends the run with exit code 3 and one line for the whole
// run, not one line per file.
TEST_F(CliRun, AnOutputFolderThatCannotTakeFilesStopsTheRunAtOnce) {
    const QString a = Picture("a.png", {100, 80}, Qt::white, "PNG");
    const QString b = Picture("b.png", {100, 80}, Qt::white, "PNG");
    // A regular file in in/ stands in the way both as the output folder and as the parent of one.
    File("plain-file", "in the way");
    struct Case {
        QString folder, reason;
    };
    std::vector<Case> cases = {
        {dir_.filePath("in/plain-file"), "Not a directory"},
        {dir_.filePath("in/plain-file/below"), "Not a directory"},
    };
    const QString readOnly = dir_.filePath("ro");
    QDir().mkpath(readOnly);
    // The read-only tmpfs case is added only when running as root and the mount succeeds.
    const bool mounted = ::geteuid() == 0 && std::system(("mount -t tmpfs -o ro,size=16k tmpfs '" +
                                                          readOnly.toStdString() + "' 2>/dev/null")
                                                             .c_str()) == 0;
    if (mounted) cases.push_back({readOnly, "Read-only file system"});
    for (const Case& c : cases) {
        const Outcome run = RunCli(program_, {"--text", "x", "--output-dir", c.folder, a, b});
        EXPECT_EQ(run.exitCode, 3);
        // The report shows the given folder with a slash appended.
        QString shown = c.folder + "/";
        EXPECT_EQ(run.err, "zandolex-cli: cannot write into the output folder " + shown + ": " +
                               c.reason + "\n");
    }
    // Unmounts only what was mounted above.
    if (mounted) std::system(("umount '" + readOnly.toStdString() + "'").c_str());
}

TEST_F(CliRun, OurOptionsReachOurParser) {
    const QString white = Picture("white.png", {400, 260}, Qt::white, "PNG");
    // Qt would take these for itself before the parser saw them.
    EXPECT_EQ(RunCli(program_, {"--text", "x", "--style", "bogus", white}).exitCode, 2);
    // --reverse and --platform are not options of this program, so reaching the parser means a
    // usage error.
    EXPECT_EQ(RunCli(program_, {"--text", "x", "--reverse", white}).exitCode, 2);
    EXPECT_EQ(RunCli(program_, {"--text", "x", "--platform", "xcb", white}).exitCode, 2);

    // --style underline draws a line under the text that the plain text lacks.
    ASSERT_EQ(
        RunCli(program_, {"--text", "___", "--output-dir", dir_.filePath("plain"), white}).exitCode,
        0);
    // The same text goes into separate folders, so both outputs are named white.jpg and can be
    // compared.
    ASSERT_EQ(RunCli(program_, {"--text", "___", "--style", "underline,bold", "--output-dir",
                                dir_.filePath("styled"), white})
                  .exitCode,
              0);
    const QImage plain = StrictlyDecoded(dir_.filePath("plain/white.jpg"));
    const QImage styled = StrictlyDecoded(dir_.filePath("styled/white.jpg"));
    ASSERT_EQ(plain.size(), styled.size());
    // Same size but different pixels: the style options changed what was drawn.
    EXPECT_NE(plain, styled);

    // Options the watermark never reads are refused, through the real program too.
    const Outcome unused = RunCli(program_, {"--text", "x", "--scale", "3", white});
    // --scale does nothing with --text, and the refusal names the option.
    EXPECT_EQ(unused.exitCode, 2);
    EXPECT_TRUE(unused.err.contains("--scale has no effect with --text"))
        << unused.err.toStdString();
    // --font with --image is refused the same way.
    EXPECT_EQ(RunCli(program_, {"--image", white, "--font", "Noto Sans", white}).exitCode, 2);
}

// Run in dir_, so "new/sub" resolves there and both missing levels must be created.
TEST_F(CliRun, RelativeOutputFolderIsMadeLevelByLevel) {
    const QString a = Picture("a.png", {100, 80}, Qt::white, "PNG");
    const Outcome run = RunCli(program_, {"--text", "x", "--output-dir", "new/sub", a},
                               QProcessEnvironment::systemEnvironment(), dir_.path());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(StrictlyDecoded(dir_.filePath("new/sub/a.jpg")).size(), QSize(100, 80));
}

TEST_F(CliRun, NeedsNoDisplayWhateverTheEnvironmentSays) {
    const QString a = Picture("a.png", {100, 80}, Qt::white, "PNG");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // xcb needs an X server, and with DISPLAY and WAYLAND_DISPLAY removed none can be found, so
    // neither --help nor a run may depend on the display platform.
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    const Outcome help = RunCli(program_, {"--help"}, env);
    EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
    const Outcome run = RunCli(program_, {"--text", "x", a}, env);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(StrictlyDecoded(Output("a.jpg")).size(), QSize(100, 80));
}

TEST_F(CliRun, NamesKeepTheirBytesAndAreQuotedInReports) {
    Picture("source.png", {100, 80}, Qt::white, "PNG");
    File("notes.png", "no picture");
    // A file and an output folder whose names are Latin-1 bytes, not UTF-8, and a file whose
    // name holds a newline.
    const Outcome run = RunShell(
        "cp in/source.png \"$(printf 'in/caf\\351.png')\" && cp in/notes.png \"$(printf "
        "'in/a\\nb.png')\" && exec \"$CLI\" --text x --output-dir \"$(printf 'out\\377')\" "
        "\"$(printf 'in/caf\\351.png')\" \"$(printf 'in/a\\nb.png')\"");
    // Exit code 1 comes from the notes copy with a newline in its name; the Latin-1-named copy
    // succeeds.
    EXPECT_EQ(run.exitCode, 1);
    // The newline appears as shell-style quoting, and the report holds a backslash and n rather
    // than a raw newline.
    EXPECT_EQ(run.err, "zandolex-cli: 'in/a'$'\\n''b.png': not a picture\n");
    // The folder and output names keep the raw \xff and \xe9 bytes exactly, so they are built as
    // std::string.
    const std::string output = dir_.path().toStdString() + "/out\xff/caf\xe9.jpg";
    EXPECT_EQ(StrictlyDecoded(output).size(), QSize(100, 80));
    // Exactly one entry in the folder: the file that is not a picture got no output.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(dir_.path().toStdString() + "/out\xff"),
                      std::filesystem::directory_iterator()),
        1);
}

TEST_F(CliRun, ProgressStaysOnOneRowAndTheSummaryCountsPictures) {
    const QString script = QStandardPaths::findExecutable("script");
    if (script.isEmpty()) GTEST_SKIP() << "no script(1) to give the program a terminal";
    // A 60-character folder and a 50-character name make the path far wider than 30 columns, so
    // progress rows must shorten it to fit.
    const QString deep = "in/" + QString(60, 'd');
    QDir().mkpath(dir_.filePath(deep));
    const QString a =
        Picture(QString(60, 'd') + "/" + QString(50, 'p') + ".png", {100, 80}, Qt::white, "PNG");
    File("notes.txt", "no picture");
    // A terminal 30 columns wide: every progress row must fit in it.
    const Outcome run = RunShell(
        "exec script -qec 'stty cols 30; exec \"$CLI\" --text x "
        "--output-dir out " +
        deep + "/" + QString(50, 'p') + ".png in/notes.txt' /dev/null");
    // script(1) relays the terminal on its standard output.
    QString terminal = run.out;
    // Removes the erase-to-end-of-line sequence so that row lengths count only printed characters.
    terminal.replace("\x1b[K", "");
    EXPECT_EQ(run.exitCode, 1) << terminal.toStdString();
    int progressRows = 0;
    // Splits on \r as well as \n, since progress rows are redrawn in place on one terminal row.
    for (const QString& row : terminal.split(QRegularExpression("[\r\n]"), Qt::SkipEmptyParts)) {
        // Only rows starting with '[' are counted as progress rows.
        if (!row.startsWith('[')) continue;
        ++progressRows;
        // Each progress row must be at most 29 characters.
        EXPECT_LT(row.size(), 30) << row.toStdString();
    }
    EXPECT_GE(progressRows, 2) << terminal.toStdString();
    EXPECT_TRUE(terminal.contains("zandolex-cli: in/notes.txt: not a picture"))
        << terminal.toStdString();
    // The summary counts pictures ("1 of 1") and reports the text file separately.
    EXPECT_TRUE(terminal.contains("1 of 1 pictures marked into out/; 1 file was not a picture"))
        << terminal.toStdString();
}

TEST_F(CliRun, OneFileOutOfMemoryFailsAloneAndTheRunGoesOn) {
    // ulimit -v below caps address space far lower than the address sanitizer needs.
    if (SanitizerBuild()) GTEST_SKIP() << "the address sanitizer needs far more address space";
    const QString good = Picture("good.png", {100, 80}, Qt::white, "PNG");
    // Sparse: 1 GiB, the most a file may have, without using the disk.
    File("huge.png", "");
    // 1 << 30 bytes is 1 GiB; resize_file extends the empty file without writing data.
    std::filesystem::resize_file(dir_.filePath("in/huge.png").toStdString(), std::int64_t{1} << 30);
    // ulimit -v counts KiB: 800000 KiB is about 781 MiB, less than the file's 1 GiB. --jobs 1
    // handles the files one after another, huge.png first.
    const Outcome run =
        RunShell("ulimit -v 800000 && exec \"$CLI\" --jobs 1 --text x in/huge.png in/good.png");
    EXPECT_EQ(run.exitCode, 1);
    // Only the huge file fails, and good.png is still written after it.
    EXPECT_EQ(run.err, "zandolex-cli: in/huge.png: out of memory\n");
    EXPECT_EQ(StrictlyDecoded(Output("good.jpg")).size(), QSize(100, 80));
}

// Outputs of pictures that compress well and not at all, with and without alpha, from one
// pixel to a 12-MP photo's size, on one to four files at once (which decides how many threads
// each encode gets): every one must pass the strict reader and keep the source's pixels
// wherever the text did not reach.
TEST_F(CliRun, EveryOutputReadsStrictlyAndKeepsTheSourceWhereNothingWasDrawn) {
    // Three patterns, two alpha settings and three small sizes give 18 cases; the two full-size
    // cases below make 20.
    enum class Pattern { Noise, Flat, Gradient };
    struct Case {
        Pattern pattern;
        bool alpha;
        QSize size;
    };
    std::vector<Case> cases;
    for (Pattern p : {Pattern::Noise, Pattern::Flat, Pattern::Gradient})
        for (bool alpha : {false, true})
            for (QSize size : {QSize(1, 1), QSize(97, 3), QSize(333, 211)})
                cases.push_back({p, alpha, size});
    // Full size only where it matters most: noise does not compress, so its stripes take the
    // joiner's hardest path, and its last stripe is shorter than the others.
    cases.push_back({Pattern::Noise, true, QSize(4000, 3000)});
    cases.push_back({Pattern::Gradient, false, QSize(4000, 3000)});

    // A fixed seed gives the same noise on every run.
    std::mt19937 random(7);
    QStringList files;
    std::vector<QImage> sources;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // ARGB32 is not premultiplied, so each alpha value stays exactly as written.
        QImage image(c.size, QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                QRgb v = 0;
                switch (c.pattern) {
                    case Pattern::Noise:
                        v = static_cast<QRgb>(random());
                        break;
                    case Pattern::Flat:
                        v = qRgba(200, 40, 90, 128);
                        break;
                    case Pattern::Gradient:
                        // The gradient divides by the full width and height, so a 1x1 picture gets
                        // 0 in its first two channels.
                        v = qRgba(x * 255 / image.width(), y * 255 / image.height(), (x + y) & 0xFF,
                                  (x * 7 + y) & 0xFF);
                        break;
                }
                // Without alpha, the top byte is forced to 0xFF and every pixel is opaque.
                row[x] = c.alpha ? v : (v | 0xFF000000u);
            }
        }
        const QString path = dir_.filePath(QString("in/case%1.png").arg(i));
        ASSERT_TRUE(image.save(path, "PNG", 0)) << path.toStdString();
        files << path;
        // Kept in RGBA8888, the same format that StrictlyDecoded returns.
        sources.push_back(image.convertToFormat(QImage::Format_RGBA8888));
    }

    // Each --jobs value writes into its own folder, out1 to out4.
    for (int jobs = 1; jobs <= 4; ++jobs) {
        const QString outDir = dir_.filePath(QString("out%1").arg(jobs));
        const Outcome run = RunCli(
            program_,
            QStringList{"--text", "水印", "--jobs", QString::number(jobs), "--output-dir", outDir} +
                files);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const QString out = outDir + QString("/case%1.jpg").arg(i);
            const QImage got = StrictlyDecoded(out);
            const QImage& want = sources[i];
            ASSERT_EQ(got.size(), want.size()) << out.toStdString();
            // The text's layout box starts at (100, 100): nothing above or left of it changes.
            int differing = 0;
            for (int y = 0; y < want.height(); ++y)
                for (int x = 0; x < want.width(); ++x)
                    if ((x < 100 || y < 100) && got.pixel(x, y) != want.pixel(x, y)) ++differing;
            EXPECT_EQ(differing, 0) << out.toStdString() << " with --jobs " << jobs;
        }
    }
}

}  // namespace
}  // namespace zx
