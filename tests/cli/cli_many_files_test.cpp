// Runs of the built zandolex-cli over lists, in shards, interrupted and resumed, with a JSON
// report; and its standard streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/strict_png.h"

namespace zx {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The bytes of a path the report gives under `key`: the exact bytes from "<key>_base64" when
// the name is not plain UTF-8, else the text.
std::string PathIn(const QJsonObject& line, const QString& key) {
    const QJsonValue exact = line.value(key + "_base64");
    if (exact.isString()) return QByteArray::fromBase64(exact.toString().toLatin1()).toStdString();
    return line.value(key).toString().toStdString();
}

struct Report {
    std::vector<QJsonObject> files;  // one per file, in the order written
    QJsonObject summary;
    // Source bytes -> status, and source -> the line.
    std::map<std::string, QString> status;
    std::map<std::string, QJsonObject> bySource;
};

// Every line must parse as a JSON object; the last is the summary, whose counts must match
// the file lines and whose exit status must be the process's.
Report ParseReport(const std::string& text, int exitCode) {
    Report report;
    std::size_t start = 0;
    std::vector<QJsonObject> lines;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "the report's last line is not ended";
        const std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
        EXPECT_TRUE(doc.isObject()) << line;
        lines.push_back(doc.object());
    }
    if (lines.empty() || !lines.back().value("summary").toBool()) {
        ADD_FAILURE() << "no summary line at the end of the report";
        return report;
    }
    report.summary = lines.back();
    lines.pop_back();
    std::map<QString, int> counts;
    for (const QJsonObject& line : lines) {
        EXPECT_FALSE(line.contains("summary"));
        const QString status = line.value("status").toString();
        EXPECT_TRUE(status == "written" || status == "skipped" || status == "failed")
            << status.toStdString();
        ++counts[status];
        const std::string source = PathIn(line, "source");
        report.status[source] = status;
        report.bySource[source] = line;
    }
    report.files = lines;
    EXPECT_EQ(report.summary.value("files").toInt(), static_cast<int>(lines.size()));
    EXPECT_EQ(report.summary.value("written").toInt(), counts["written"]);
    EXPECT_EQ(report.summary.value("skipped").toInt(), counts["skipped"]);
    EXPECT_EQ(report.summary.value("failed").toInt(), counts["failed"]);
    EXPECT_EQ(report.summary.value("exit_status").toInt(), exitCode);
    const bool stopped = !report.summary.value("reason").toString().isEmpty();
    // 3: the run could do nothing at all; 1: some files failed.
    EXPECT_EQ(exitCode, stopped ? 3 : counts["failed"] == 0 ? 0 : 1);
    return report;
}

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class ManyFiles : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString() + "/";
        fs::create_directories(root_ + "in");
        fs::create_directories(root_ + "bin");
        // A copy of the program in a folder of our own, so its default output folder is ours.
        program_ = root_ + "bin/zandolex-cli";
        fs::copy_file(test::CliUnderTest(ZX_CLI_PATH).toStdString(), program_);
    }

    // A small opaque picture at `path` (bytes), its mtime a minute back so that outputs are
    // newer on any file system's clock.
    void Picture(const std::string& path, int width, int height, QRgb colour) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            ASSERT_TRUE(image.save(&buffer, "PNG"));
        }
        WriteBytes(path, png.toStdString());
        const timespec times[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    QStringList Common(const std::string& out) const {
        return {"--text", "x", "--size", "6", "--x",          "0",
                "--y",    "0", "--jobs", "1", "--output-dir", QString::fromStdString(out)};
    }

    // Arguments are handed over as bytes (QProcess takes them as UTF-8 text).
    Outcome Run(const QStringList& args, const std::string& input = {},
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
        test::ProgramOptions options;
        options.folder = QString::fromStdString(root_);
        options.input = QByteArray::fromStdString(input);
        options.environment = std::move(env);
        const test::ProgramRun run =
            test::RunProgram(QString::fromStdString(program_), args, options);
        return {run.exitCode, run.out.toStdString(), run.err.toStdString()};
    }

    // The names in `folder`, and each file there read by the strict PNG reader.
    std::set<std::string> StrictOutputs(const std::string& folder, QSize size) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
            const test::StrictPng png = test::DecodePngFileStrictly(entry.path().string());
            EXPECT_TRUE(png.ok) << entry.path() << ": " << png.error;
            EXPECT_EQ(png.width, static_cast<std::uint32_t>(size.width())) << entry.path();
            EXPECT_EQ(png.height, static_cast<std::uint32_t>(size.height())) << entry.path();
        }
        return names;
    }

    QTemporaryDir dir_;
    std::string root_, program_;
};

std::string Joined(const std::vector<std::string>& paths, char separator) {
    std::string list;
    for (const std::string& path : paths) list += path + separator;
    return list;
}

TEST_F(ManyFiles, FourShardsAtOnceWriteEveryOutputExactlyOnce) {
    std::vector<std::string> paths;
    std::set<std::string> expected;
    for (int i = 0; i < 400; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%03d", i);
        paths.push_back(root_ + "in/" + name + ".png");
        expected.insert(std::string(name) + ".jpg");
        Picture(paths.back(), 6, 4, qRgb(i % 256, 90, 30));
    }
    // Each shard gets the list in an order of its own; two read their index as a pod would.
    std::vector<std::unique_ptr<QProcess>> shards;
    for (int s = 0; s < 4; ++s) {
        std::vector<std::string> order = paths;
        std::shuffle(order.begin(), order.end(), std::mt19937(s));
        const std::string list = root_ + "list" + std::to_string(s);
        WriteBytes(list, Joined(order, '\n'));
        QStringList args = Common(root_ + "out");
        const bool pod = s >= 2;
        args << "--files-from" << QString::fromStdString(list) << "--shard"
             << (pod ? "auto/4" : QString("%1/4").arg(s)) << "--report"
             << QString::fromStdString(root_ + "report" + std::to_string(s));
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (pod) env.insert("JOB_COMPLETION_INDEX", QString::number(s));
        shards.push_back(std::make_unique<QProcess>());
        shards.back()->setProcessEnvironment(env);
        shards.back()->start(QString::fromStdString(program_), args);
    }
    std::map<std::string, int> writtenBy;
    for (int s = 0; s < 4; ++s) {
        QProcess& shard = *shards[s];
        ASSERT_TRUE(shard.waitForFinished(120000));
        EXPECT_EQ(shard.exitCode(), 0) << shard.readAllStandardError().toStdString();
        const Report report = ParseReport(ReadBytes(root_ + "report" + std::to_string(s)), 0);
        EXPECT_GT(report.files.size(), 50u) << "shard " << s << " took almost nothing";
        for (const QJsonObject& line : report.files) {
            EXPECT_EQ(line.value("status").toString(), "written")
                << QJsonDocument(line).toJson().toStdString();
            EXPECT_EQ(line.value("width").toInt(), 6);
            EXPECT_EQ(line.value("height").toInt(), 4);
            ++writtenBy[PathIn(line, "source")];
        }
    }
    EXPECT_EQ(writtenBy.size(), paths.size());
    for (const auto& [source, times] : writtenBy) EXPECT_EQ(times, 1) << source;
    EXPECT_EQ(StrictOutputs(root_ + "out", {6, 4}), expected);
}

TEST_F(ManyFiles, AKilledRunStartedAgainWritesOnlyWhatIsMissing) {
    // Long names make long report lines: a killed run whose report is not read any further
    // blocks on the full pipe long before its last file, so the kill lands half-way.
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i) {
        paths.push_back(root_ + "in/" + std::string(200, 'a' + i % 26) + std::to_string(i) +
                        ".png");
        Picture(paths.back(), 8, 6, qRgb(20, i % 256, 200));
    }
    WriteBytes(root_ + "list", Joined(paths, '\n'));
    QStringList args = Common(root_ + "out");
    args << "--files-from"
         << "list"
         << "--skip-existing"
         << "--report"
         << "-";

    QProcess first;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(QString::fromStdString(root_));
    first.start(QString::fromStdString(program_), args);
    int lines = 0;
    while (lines < 20 && first.waitForReadyRead(60000))
        while (first.canReadLine() && lines < 20) lines += first.readLine().endsWith('\n') ? 1 : 0;
    ASSERT_EQ(lines, 20);
    first.kill();  // SIGKILL
    ASSERT_TRUE(first.waitForFinished(60000));

    std::map<std::string, std::string> before;  // output name -> bytes
    for (const auto& entry : fs::directory_iterator(root_ + "out"))
        before[entry.path().filename().string()] = ReadBytes(entry.path().string());
    ASSERT_GE(before.size(), 20u);
    ASSERT_LT(before.size(), paths.size()) << "the run ended before it was killed";

    const Outcome again = Run(args);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    const Report report = ParseReport(again.out, again.exitCode);
    ASSERT_EQ(report.files.size(), paths.size());
    for (const std::string& path : paths) {
        const std::string name = fs::path(path).stem().string() + ".jpg";
        const bool existed = before.count(name) != 0;
        EXPECT_EQ(report.status.at(path), existed ? "skipped" : "written") << name;
        if (existed) {
            EXPECT_EQ(report.bySource.at(path).value("reason").toString(), "up to date");
            EXPECT_EQ(ReadBytes(root_ + "out/" + name), before[name]) << name;
        }
    }
    // Every output is whole, and nothing else (no temporary) is left in the folder.
    EXPECT_EQ(StrictOutputs(root_ + "out", {8, 6}).size(), paths.size());
}

TEST_F(ManyFiles, SkipExistingRedoesWhatChanged) {
    for (const char* name : {"a", "b", "c"})
        Picture(root_ + "in/" + name + ".png", 9, 7, qRgb(1, 2, 3));
    const QStringList files = {"in/a.png", "in/b.png", "in/c.png"};
    const auto status = [&](const QStringList& extra) {
        const Outcome run = Run(Common(root_ + "out") + extra +
                                QStringList{"--skip-existing", "--report", "-"} + files);
        const Report report = ParseReport(run.out, run.exitCode);
        std::string letters;
        for (const char* name : {"a", "b", "c"})
            letters += report.status.at(std::string("in/") + name + ".png").at(0).toLatin1();
        return letters;
    };
    // Outputs of a run without the option carry no note: newer than their sources and meant
    // for no other file, they count as done, as make would take them.
    const Outcome plain = Run(Common(root_ + "out") + files);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const std::string plainBytes = ReadBytes(root_ + "out/a.jpg");
    EXPECT_EQ(status({}), "sss");
    const Outcome byTime =
        Run(Common(root_ + "out") + QStringList{"--skip-existing", "--report", "-", "in/a.png"});
    EXPECT_EQ(ParseReport(byTime.out, byTime.exitCode).bySource.at("in/a.png").value("reason"),
              "up to date (by time: its output has no note)");
    // Made with the option, each output notes its source and options.
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(QFile::remove(QString::fromStdString(root_ + "out/" + name + ".jpg")));
    EXPECT_EQ(status({}), "www");
    EXPECT_EQ(status({}), "sss");
    // The fingerprint is the only difference: the pixels are the same.
    const test::StrictPng withPrint = test::DecodePngStrictly(ReadBytes(root_ + "out/a.jpg"));
    const test::StrictPng without = test::DecodePngStrictly(plainBytes);
    ASSERT_TRUE(withPrint.ok && without.ok);
    EXPECT_EQ(withPrint.rgba, without.rgba);
    // A source changed after its output is made again.
    const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + "in/b.png").c_str(), now, 0), 0);
    const timespec past[2] = {{::time(nullptr) - 30, 0}, {::time(nullptr) - 30, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + "out/b.jpg").c_str(), past, 0), 0);
    EXPECT_EQ(status({}), "sws");
    // Other options give other outputs: all are made again, then kept.
    EXPECT_EQ(status({"--alpha", "100"}), "www");
    EXPECT_EQ(status({"--alpha", "100"}), "sss");
    EXPECT_EQ(StrictOutputs(root_ + "out", {9, 7}).size(), 3u);
}

TEST_F(ManyFiles, OddListEntriesAreEachReportedAsDocumented) {
    Picture(root_ + "in/ok.png", 5, 5, qRgb(200, 10, 10));
    Picture(root_ + "in/p\xff\xfe.png", 5, 5, qRgb(10, 200, 10));
    Picture(root_ + "in/new\nline.png", 5, 5, qRgb(10, 10, 200));
    fs::create_directories(root_ + "in/sub");
    Picture(root_ + "in/sub/inside.png", 5, 5, qRgb(0, 0, 0));

    for (const char separator : {'\n', '\0'}) {
        SCOPED_TRACE(separator == '\0' ? "NUL-separated" : "one a line");
        fs::remove_all(root_ + "out");
        std::vector<std::string> list = {"in/ok.png", "", "in/p\xff\xfe.png", "in/gone.png",
                                         "in/sub"};
        if (separator == '\0') list.push_back("in/new\nline.png");
        QStringList args = Common(root_ + "out");
        args << "--files-from"
             << "-"
             << "--report"
             << "-";
        if (separator == '\0') args << "-0";
        const Outcome run = Run(args, Joined(list, separator));
        EXPECT_EQ(run.exitCode, 1);  // the missing file
        const Report report = ParseReport(run.out, run.exitCode);
        ASSERT_EQ(report.files.size(), list.size()) << run.out;
        const struct {
            std::string source;
            QString status, reason;
        } expected[] = {
            {"in/ok.png", "written", ""},
            {"", "skipped", "empty line in the file list"},
            {"in/p\xff\xfe.png", "written", ""},
            {"in/gone.png", "failed", "cannot read: No such file or directory"},
            {"in/sub", "skipped", "a folder; a file list names files"},
            {"in/new\nline.png", "written", ""},
        };
        for (std::size_t i = 0; i < list.size(); ++i) {
            const QJsonObject& line = report.files[i];
            EXPECT_EQ(PathIn(line, "source"), expected[i].source);
            EXPECT_EQ(line.value("status").toString(), expected[i].status);
            EXPECT_EQ(line.value("reason").toString(), expected[i].reason);
        }
        // The name that is not UTF-8 reads back as its bytes, and so does its output's.
        EXPECT_TRUE(report.files[2].contains("source_base64"));
        EXPECT_EQ(PathIn(report.files[2], "output"), root_ + "out/p\xff\xfe.jpg");
        std::set<std::string> outputs = {"ok.jpg", "p\xff\xfe.jpg"};
        if (separator == '\0') outputs.insert("new\nline.jpg");
        // The folder's picture is not marked: a list from find names it on its own line.
        EXPECT_EQ(StrictOutputs(root_ + "out", {5, 5}), outputs);
    }
}

TEST_F(ManyFiles, FilesFromCombinesWithArgumentsAndFolders) {
    Picture(root_ + "in/listed.png", 4, 4, qRgb(1, 1, 1));
    fs::create_directories(root_ + "dir");
    Picture(root_ + "dir/inside.png", 4, 4, qRgb(2, 2, 2));
    Picture(root_ + "in/given.png", 4, 4, qRgb(3, 3, 3));
    WriteBytes(root_ + "list", "in/listed.png\n");
    const Outcome run =
        Run(Common(root_ + "out") + QStringList{"--files-from", "list", "in/given.png", "dir"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(StrictOutputs(root_ + "out", {4, 4}),
              (std::set<std::string>{"listed.jpg", "inside.jpg", "given.jpg"}));

    const Outcome missing =
        Run(Common(root_ + "out") + QStringList{"--files-from", "no-list", "--report", "-"});
    EXPECT_EQ(missing.exitCode, 3);
    const Report stopped = ParseReport(missing.out, missing.exitCode);
    EXPECT_EQ(stopped.summary.value("reason").toString().toStdString(),
              "cannot read the file list no-list: cannot read: No such file or directory");
    EXPECT_TRUE(stopped.files.empty());
    EXPECT_NE(missing.err.find("cannot read the file list no-list: cannot read: No such file or "
                               "directory; nothing written"),
              std::string::npos)
        << missing.err;
}

TEST_F(ManyFiles, ADryRunSaysWhatWouldBeWrittenAndWritesNothing) {
    Picture(root_ + "in/a.png", 4, 4, qRgb(1, 1, 1));
    Picture(root_ + "in/b.png", 4, 4, qRgb(1, 1, 1));
    // Into the default folder beside the program, and into a folder that does not exist yet.
    const Outcome beside = Run({"--text", "x", "--dry-run", "in/a.png"});
    EXPECT_EQ(beside.exitCode, 0) << beside.err;
    EXPECT_EQ(beside.out, "in/a.png -> " + root_ + "bin/水印生成/a.jpg\n");
    EXPECT_FALSE(fs::exists(root_ + "bin/水印生成"));

    const Outcome run =
        Run(Common(root_ + "new/out") + QStringList{"--dry-run", "in/a.png", "in/b.png"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "in/a.png -> " + root_ + "new/out/a.jpg\nin/b.png -> " + root_ + "new/out/b.jpg\n");
    EXPECT_FALSE(fs::exists(root_ + "new"));

    // With --skip-existing it names what is already done.
    ASSERT_EQ(Run(Common(root_ + "out") + QStringList{"--skip-existing", "in/a.png"}).exitCode, 0);
    const Outcome rest = Run(Common(root_ + "out") +
                             QStringList{"--skip-existing", "--dry-run", "in/a.png", "in/b.png"});
    EXPECT_EQ(rest.out, "in/a.png: skipped (up to date)\nin/b.png -> " + root_ + "out/b.jpg\n");
    EXPECT_FALSE(fs::exists(root_ + "out/b.jpg"));

    // An installed copy (its menu entry beside its executables) writes under Pictures, never
    // beside itself: its dry run names that folder too, and makes it no more than before.
    const fs::path marker = fs::path(root_ + "bin") / ZX_INSTALLED_MARKER;
    fs::create_directories(marker.parent_path());
    std::ofstream(marker) << "[Desktop Entry]\n";
    fs::create_directories(root_ + "home/Pictures");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(root_ + "home"));
    env.remove("XDG_CONFIG_HOME");
    const Outcome installed = Run({"--text", "x", "--dry-run", "in/a.png"}, {}, env);
    EXPECT_EQ(installed.exitCode, 0) << installed.err;
    EXPECT_EQ(installed.out, "in/a.png -> " + root_ + "home/Pictures/水印生成/a.jpg\n");
    EXPECT_FALSE(fs::exists(root_ + "home/Pictures/水印生成"));
    EXPECT_FALSE(fs::exists(root_ + "bin/水印生成"));
}

TEST_F(ManyFiles, StandardInputAndOutputCarryOnePicture) {
    Picture(root_ + "in/photo.png", 12, 9, qRgb(50, 60, 70));
    ASSERT_EQ(Run(Common(root_ + "out") + QStringList{"in/photo.png"}).exitCode, 0);
    const std::string reference = ReadBytes(root_ + "out/photo.jpg");
    ASSERT_TRUE(test::DecodePngStrictly(reference).ok);

    const QStringList look = {"--text", "x", "--size", "6", "--x", "0", "--y", "0"};
    const Outcome piped =
        Run(look + QStringList{"--output", "-", "-"}, ReadBytes(root_ + "in/photo.png"));
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, reference);

    const Outcome toFile = Run(look + QStringList{"--output", "result.png", "--report", "-", "-"},
                               ReadBytes(root_ + "in/photo.png"));
    EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
    EXPECT_EQ(ReadBytes(root_ + "result.png"), reference);
    const Report report = ParseReport(toFile.out, toFile.exitCode);
    ASSERT_EQ(report.files.size(), 1u);
    EXPECT_EQ(report.files[0].value("output").toString(), "result.png");
    EXPECT_EQ(report.files[0].value("bytes").toInt(), static_cast<int>(reference.size()));

    // Not a picture on standard input; an output that would replace its own source.
    const Outcome garbage = Run(look + QStringList{"--output", "-", "-"}, "not a picture");
    EXPECT_EQ(garbage.exitCode, 1);
    EXPECT_TRUE(garbage.out.empty());
    EXPECT_NE(garbage.err.find("zandolex-cli: -: not a picture"), std::string::npos) << garbage.err;
    const std::string source = ReadBytes(root_ + "in/photo.png");
    const Outcome onto = Run(look + QStringList{"--output", "in/photo.png", "in/photo.png"});
    EXPECT_EQ(onto.exitCode, 1);
    EXPECT_NE(onto.err.find("output would replace a source file"), std::string::npos) << onto.err;
    EXPECT_EQ(ReadBytes(root_ + "in/photo.png"), source);
}

// A file of several frames or pages is marked as its first, and the report says how many it
// had, so that nobody takes the output for the whole animation or document.
TEST_F(ManyFiles, TheReportCountsTheFramesOfWhatWasMarked) {
    const std::string made = ZX_MADE_PICTURES;
    const Outcome run =
        Run(Common(root_ + "out") +
            QStringList{"--report", "-", QString::fromStdString(made + "/gif-two-frames.gif"),
                        QString::fromStdString(made + "/tiff-two-pages.tif"),
                        QString::fromStdString(made + "/upright.png")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const Report report = ParseReport(run.out, run.exitCode);
    EXPECT_EQ(report.bySource.at(made + "/gif-two-frames.gif").value("frames").toInt(), 2);
    EXPECT_EQ(report.bySource.at(made + "/tiff-two-pages.tif").value("frames").toInt(), 2);
    EXPECT_EQ(report.bySource.at(made + "/upright.png").value("frames").toInt(), 1);
}

// ---- Camera names that repeat across folders ----------------------------------------------

// The colour of an output's far corner, where the mark never reaches: whose picture it holds.
std::uint32_t CornerOf(const std::string& path) {
    const test::StrictPng png = test::DecodePngFileStrictly(path);
    EXPECT_TRUE(png.ok) << path << ": " << png.error;
    return png.ok ? png.Argb(png.width - 1, png.height - 1) & 0xFFFFFFu : 0;
}

class SameNames : public ManyFiles {
  protected:
    // day1/IMG_000k.png and day2/IMG_000k.png are different photos of one name.
    void SetUp() override {
        ManyFiles::SetUp();
        for (const char* day : {"day1", "day2"}) {
            fs::create_directories(root_ + "in/" + day);
            for (int k = 1; k <= 6; ++k) {
                const std::string path =
                    std::string("in/") + day + "/IMG_000" + std::to_string(k) + ".png";
                const QRgb colour = qRgb(day[3] == '1' ? 10 : 200, 20 * k, 7);
                Picture(root_ + path, 40, 30, colour);
                colour_[path] = colour & 0xFFFFFFu;
                list_ += path + '\n';
            }
        }
        WriteBytes(root_ + "list", list_);
    }

    // Every line of `report` that says "up to date" names an output holding its own source's
    // picture; gives how many said so.
    int CheckUpToDateLines(const Report& report) {
        int upToDate = 0;
        for (const QJsonObject& line : report.files) {
            if (!line.value("reason").toString().startsWith("up to date")) continue;
            ++upToDate;
            const std::string source = PathIn(line, "source");
            EXPECT_EQ(CornerOf(PathIn(line, "output")), colour_.at(source)) << source;
        }
        return upToDate;
    }

    std::map<std::string, std::uint32_t> colour_;
    std::string list_;
};

// Two shards over one list into one flat folder, run twice: no file is ever reported up to
// date while its output holds the other day's photo; each shard says which files of other
// shards are meant for its names.
TEST_F(SameNames, ShardsNeverTakeAnotherSourcesOutputForTheirOwn) {
    for (int round = 0; round < 2; ++round) {
        for (int shard = 0; shard < 2; ++shard) {
            const Outcome run =
                Run(Common(root_ + "out") + QStringList{"--files-from", "list", "--shard",
                                                        QString("%1/2").arg(shard),
                                                        "--skip-existing", "--report", "-"});
            EXPECT_EQ(run.exitCode, 0) << run.err;
            const Report report = ParseReport(run.out, run.exitCode);
            CheckUpToDateLines(report);
            // A shard without all 12 has names that the other shard's files are meant for.
            if (report.files.size() < 12) {
                EXPECT_NE(run.err.find("give --base so that their names do not meet"),
                          std::string::npos)
                    << run.err;
            }
        }
    }
}

// Yesterday day1 was marked; today day2 goes into the same folder: its outputs are remade,
// and each line names the photo whose output it replaced.
TEST_F(SameNames, AnEarlierRunsOutputOfAnotherSourceIsReplacedAndNamed) {
    const QStringList resume{"--skip-existing", "--report", "-"};
    ASSERT_EQ(Run(Common(root_ + "out") + resume + QStringList{"in/day1"}).exitCode, 0);
    const Outcome today = Run(Common(root_ + "out") + resume + QStringList{"in/day2"});
    EXPECT_EQ(today.exitCode, 0) << today.err;
    const Report report = ParseReport(today.out, today.exitCode);
    EXPECT_EQ(CheckUpToDateLines(report), 0);
    for (int k = 1; k <= 6; ++k) {
        const std::string name = "IMG_000" + std::to_string(k);
        EXPECT_EQ(report.status.at("in/day2/" + name + ".png"), "written");
        EXPECT_EQ(CornerOf(root_ + "out/" + name + ".jpg"), colour_.at("in/day2/" + name + ".png"));
        EXPECT_NE(today.err.find("in/day2/" + name + ".png: replaced the output of in/day1/" +
                                 name + ".png"),
                  std::string::npos)
            << today.err;
    }
}

// With rename, a resumed run finds each output under the name it was given, and makes no
// third copy.
TEST_F(SameNames, RenameResumesUnderTheNumberedNames) {
    const QStringList args =
        Common(root_ + "out") + QStringList{"--on-conflict", "rename", "--skip-existing",
                                            "--report",      "-",      "--files-from",
                                            "list"};
    ASSERT_EQ(Run(args).exitCode, 0);
    const Outcome again = Run(args);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(CheckUpToDateLines(ParseReport(again.out, again.exitCode)), 12);
    EXPECT_EQ(StrictOutputs(root_ + "out", {40, 30}).size(), 12u);
}

// --base keeps each day's folder under the output folder, for listed files and arguments
// alike; a source outside it fails alone.
TEST_F(SameNames, BaseKeepsTheFoldersApart) {
    Picture(root_ + "elsewhere.png", 40, 30, qRgb(1, 2, 3));
    const Outcome run =
        Run(Common(root_ + "out") +
            QStringList{"--base", "in", "--report", "-", "--files-from", "list", "elsewhere.png"});
    EXPECT_EQ(run.exitCode, 1);
    const Report report = ParseReport(run.out, run.exitCode);
    EXPECT_EQ(report.bySource.at("elsewhere.png").value("reason").toString(),
              "not inside the --base folder in");
    for (const auto& [source, colour] : colour_) {
        const std::string output = root_ + "out/" + source.substr(3, source.size() - 7) + ".jpg";
        EXPECT_EQ(PathIn(report.bySource.at(source), "output"), output);
        EXPECT_EQ(CornerOf(output), colour) << source;
    }
    EXPECT_EQ(Run(Common(root_ + "o2") + QStringList{"--base", "", "in/day1"}).exitCode, 2);
}

// A list from find names Thumbs.db and .DS_Store too: with -r they are skipped as a folder
// walk skips them; without it they fail as any file that is no picture.
TEST_F(ManyFiles, ListEntriesThatAreNoPicturesAreSkippedWithRecursive) {
    Picture(root_ + "in/a.png", 5, 5, qRgb(1, 1, 1));
    WriteBytes(root_ + "in/Thumbs.db", std::string("\xd0\xcf\x11\xe0 not a picture", 18));
    WriteBytes(root_ + "in/.DS_Store", "Bud1 nothing here");
    WriteBytes(root_ + "list", "in/Thumbs.db\nin/a.png\nin/.DS_Store\nin/gone.png\n");
    const QStringList args =
        Common(root_ + "out") + QStringList{"--files-from", "list", "--report", "-"};
    const Outcome walk = Run(args + QStringList{"-r"});
    const Report report = ParseReport(walk.out, walk.exitCode);
    EXPECT_EQ(report.status.at("in/Thumbs.db"), "skipped");
    EXPECT_EQ(report.bySource.at("in/.DS_Store").value("reason").toString(), "not a picture");
    EXPECT_EQ(report.status.at("in/a.png"), "written");
    // A missing file still fails: it is not passed over as "no picture".
    EXPECT_EQ(report.status.at("in/gone.png"), "failed");
    EXPECT_EQ(walk.exitCode, 1);
    const Outcome plain = Run(args);
    EXPECT_EQ(ParseReport(plain.out, plain.exitCode).status.at("in/Thumbs.db"), "failed");
}

// Shards that report into files: a resumed run adds to its report; --summarize adds the
// shards up, names a report without its summary line and lists the failed sources for a
// retry.
TEST_F(ManyFiles, ShardReportsAddUpAndNameWhatIsMissing) {
    std::string list;
    for (int k = 0; k < 8; ++k) {
        const std::string path = "in/p" + std::to_string(k) + ".png";
        Picture(root_ + path, 6, 6, qRgb(k, k, k));
        list += path + '\n';
    }
    WriteBytes(root_ + "in/broken.png", std::string("\x89PNG\r\n\x1a\n broken", 16));
    list += "in/broken.png\n";
    WriteBytes(root_ + "list", list);
    const auto shard = [&](int i) {
        return Run(Common(root_ + "out") + QStringList{"--files-from", "list", "--shard",
                                                       QString("%1/2").arg(i), "--skip-existing",
                                                       "--report", QString("r%1.jsonl").arg(i)});
    };
    int failedShard = -1;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 2; ++i)
            if (shard(i).exitCode == 1) failedShard = i;
    ASSERT_NE(failedShard, -1);
    // Two attempts, each ending with its summary line.
    const std::string r0 = ReadBytes(root_ + "r0.jsonl");
    std::size_t summaries = 0;
    for (std::size_t at = r0.find("\"summary\":true"); at != std::string::npos;
         at = r0.find("\"summary\":true", at + 1))
        ++summaries;
    EXPECT_EQ(summaries, 2u);

    const Outcome sum = Run({"--summarize", "--failed-list", "failed", "r0.jsonl", "r1.jsonl"});
    EXPECT_EQ(sum.exitCode, 1) << sum.err;
    EXPECT_NE(sum.out.find("total: 9 files, 0 written, 8 skipped, 1 failed"), std::string::npos)
        << sum.out;
    EXPECT_EQ(ReadBytes(root_ + "failed"), std::string("in/broken.png", 13) + '\0');
    // The failed list feeds the retry as it is.
    const Outcome retry =
        Run(Common(root_ + "out") + QStringList{"--files-from", "failed", "-0", "--report", "-"});
    EXPECT_EQ(ParseReport(retry.out, retry.exitCode).status.at("in/broken.png"), "failed");

    // A shard killed before its summary line: named, and the status says a retry may help.
    std::string cut = ReadBytes(root_ + "r1.jsonl");
    cut.resize(cut.rfind('\n', cut.size() - 2) + 1);
    WriteBytes(root_ + "r1.jsonl", cut);
    const Outcome incomplete = Run({"--summarize", "r0.jsonl", "r1.jsonl", "gone.jsonl"});
    EXPECT_EQ(incomplete.exitCode, 3);
    EXPECT_NE(incomplete.err.find("r1.jsonl: no summary line at its end"), std::string::npos)
        << incomplete.err;
    EXPECT_NE(incomplete.err.find("gone.jsonl: cannot read: No such file or directory"),
              std::string::npos)
        << incomplete.err;
    EXPECT_EQ(Run({"--summarize"}).exitCode, 2);
    EXPECT_EQ(Run({"--summarize", "--text", "x", "r0.jsonl"}).exitCode, 2);
}

}  // namespace
}  // namespace zx
