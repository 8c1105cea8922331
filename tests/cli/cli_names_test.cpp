// Output names, taken names and folder trees, through the built zandolex-cli.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "batch/batch_settings.h"
#include "render/text_watermark.h"
#include "tests/support/run_program.h"
#include "tests/support/strict_png.h"

namespace zx {
namespace {

namespace fs = std::filesystem;
namespace bs = batch_settings;

// Reads the whole file as raw bytes; a path that cannot be opened gives an empty string rather
// than an error, so a missing output shows up as a failed comparison.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What one run of the program left behind: its exit code and everything it wrote to standard
// output and standard error, as text. The exit code stays -1 unless a run fills it in.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The report's file lines by source, and its summary.
struct Report {
    std::map<std::string, QJsonObject> bySource;
    QJsonObject summary;
};

// Splits a report into lines and parses each as one JSON object. A line whose "summary" is true
// becomes the summary, and every other line is filed under its "source" string. A later line with
// the same source replaces an earlier one.
Report ParseReport(const std::string& text) {
    Report report;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        // The last line may lack a newline: with no newline left, start jumps to the end so the
        // loop stops. A trailing newline ends the loop without parsing an empty line.
        start = end == std::string::npos ? text.size() : end + 1;
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        // A line that is not a JSON object fails the test here, yet it is still filed, under an
        // empty source.
        EXPECT_FALSE(object.isEmpty()) << line;
        if (object.value("summary").toBool())
            report.summary = object;
        else
            report.bySource[object.value("source").toString().toStdString()] = object;
    }
    return report;
}

class CliNames : public testing::Test {
  protected:
    // Each test gets a fresh temporary folder holding bin/ and in/. The program is copied into
    // bin/ so that it lives inside the test's folder, where a later test can look beside it.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString() + "/";
        fs::create_directories(root_ + "bin");
        fs::create_directories(root_ + "in");
        program_ = root_ + "bin/zandolex-cli";
        fs::copy_file(test::CliUnderTest(ZX_CLI_PATH).toStdString(), program_);
    }

    // A picture of one colour; the mark at (100, 100) leaves its top-left corner alone.
    std::string Picture(const std::string& relative, QColor colour, const char* format = "PNG",
                        QSize size = {240, 180}) {
        // The file's format comes from the format argument, not from the name's extension. For
        // example, "in/a.jpg" with "JPEG" gives a real JPEG, while a .png name with the default
        // gives a PNG.
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const std::string path = root_ + relative;
        // Parent folders are made first, so a relative path such as "in/t/a/b/c/deepest.bmp" can
        // name folders that do not exist yet.
        fs::create_directories(fs::path(path).parent_path());
        EXPECT_TRUE(image.save(QString::fromStdString(path), format)) << path;
        return path;
    }

    void Write(const std::string& relative, const std::string& bytes) {
        fs::create_directories(fs::path(root_ + relative).parent_path());
        // The temporary stream writes the bytes and closes at the end of this statement, before
        // the program is run.
        std::ofstream(root_ + relative, std::ios::binary) << bytes;
    }

    // Runs in the test's folder, so that relative paths name its files.
    Outcome Run(const std::vector<std::string>& args) {
        QStringList arguments;
        for (const std::string& a : args) arguments << QString::fromStdString(a);
        test::ProgramOptions options;
        options.folder = QString::fromStdString(root_);
        const test::ProgramRun run =
            test::RunProgram(QString::fromStdString(program_), arguments, options);
        // Standard output and standard error are kept apart, so reports on standard output can be
        // parsed while messages are compared on their own.
        return {run.exitCode, run.out.toStdString(), run.err.toStdString()};
    }

    // The names in a folder of the test, all the way down, relative to it.
    std::vector<std::string> Tree(const std::string& relative) const {
        std::vector<std::string> names;
        // Folders are listed as well as files, e.g. "a" and "a/b", and symlinks are listed by name
        // without being followed. A folder that does not exist makes the iterator throw, which
        // errors the test.
        for (const auto& entry : fs::recursive_directory_iterator(root_ + relative))
            names.push_back(entry.path().lexically_relative(root_ + relative).string());
        // Sorted so that comparisons do not depend on the order in which the file system lists
        // entries.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The output strictly decoded, and the colour of its top-left pixel, which no mark covers.
    std::uint32_t CornerOf(const std::string& relative) const {
        const test::StrictPng png = test::DecodePngFileStrictly(root_ + relative);
        EXPECT_TRUE(png.ok) << relative << ": " << png.error;
        // On a decode failure, 0 is returned, which equals neither kRed nor kBlue, so the colour
        // check fails too.
        return png.ok ? png.Argb(0, 0) : 0;
    }

    QTemporaryDir dir_;
    std::string root_;
    std::string program_;
};

// Opaque ARGB values, compared with what CornerOf reads from pixels filled with Qt::red and
// Qt::blue.
constexpr std::uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

// Three sources from two folders, one of them with an inner dot. Every case names the outputs with
// .jpg whatever the source's format, {ext} gives the source's extension without its dot, {parent}
// gives the folder directly above, and {n} counts the sources in the order given, from 1.
TEST_F(CliNames, SuffixAndEachTemplateFieldNameTheOutputs) {
    Picture("in/trip/beach.png", Qt::red);
    Picture("in/trip/hill.final.bmp", Qt::blue, "BMP");
    Picture("in/home/cat.png", Qt::red);
    const std::vector<std::string> sources = {"in/trip/beach.png", "in/trip/hill.final.bmp",
                                              "in/home/cat.png"};
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> names;  // in the order of the sources
    } cases[] = {
        {{"--suffix", "_wm"}, {"beach_wm.jpg", "hill.final_wm.jpg", "cat_wm.jpg"}},
        {{"--name", "{name}"}, {"beach.jpg", "hill.final.jpg", "cat.jpg"}},
        {{"--name", "{name}-{ext}"}, {"beach-png.jpg", "hill.final-bmp.jpg", "cat-png.jpg"}},
        {{"--name", "{parent}_{name}"}, {"trip_beach.jpg", "trip_hill.final.jpg", "home_cat.jpg"}},
        {{"--name", "photo {n}"}, {"photo 1.jpg", "photo 2.jpg", "photo 3.jpg"}},
        {{"--name", "水印-{n}-{parent}"},
         {"水印-1-trip.jpg", "水印-2-trip.jpg", "水印-3-home.jpg"}},
    };
    for (const auto& c : cases) {
        // The case's index in the array, from pointer arithmetic, so each case writes to its own
        // folder, out0 through out5.
        const std::string out = "out" + std::to_string(&c - cases);
        std::vector<std::string> args = {"--text", "Zx", "--output-dir", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), sources.begin(), sources.end());
        const Outcome run = Run(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> expected = c.names;
        std::sort(expected.begin(), expected.end());
        // Both sides are sorted, because Tree returns sorted names while c.names follows the
        // source order.
        EXPECT_EQ(Tree(out), expected) << c.options.back();
        // Each output is its own source's: names are not swapped.
        EXPECT_EQ(CornerOf(out + "/" + c.names[0]), kRed) << c.options.back();
        EXPECT_EQ(CornerOf(out + "/" + c.names[1]), kBlue) << c.options.back();
    }
}

TEST_F(CliNames, ANameOptionChangesTheNameNotTheBytes) {
    const std::string source = Picture("in/photo.png", QColor(30, 160, 90));
    // A run with no naming option, into "plain". The second run, into the fresh folder "named",
    // has nothing to conflict with, so the rename policy leaves the suffixed name as it is.
    ASSERT_EQ(Run({"--text", "水印 Zx", "--output-dir", "plain", "in/photo.png"}).exitCode, 0);
    const Outcome named = Run({"--text", "水印 Zx", "--output-dir", "named", "--suffix", "_wm",
                               "--on-conflict", "rename", "in/photo.png"});
    ASSERT_EQ(named.exitCode, 0) << named.err;
    // The window's renderer with the window's values, in this run.
    const std::string bytes = ReadBytes(source);
    const ByteBuffer expected = RenderTextWatermark(
        ByteBuffer(bytes.begin(), bytes.end()), bs::kFaceName, bs::kEmSize, bs::kColour, bs::kStyle,
        bs::kAlpha, bs::kTextRenderingHint, "水印 Zx", bs::kX, bs::kY);
    // An empty buffer would mean rendering failed, which would make the byte comparisons below
    // meaningless.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ReadBytes(root_ + "plain/photo.jpg"), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(ReadBytes(root_ + "named/photo_wm.jpg"),
              std::string(expected.begin(), expected.end()));
    // The file under the .jpg name must also pass the strict PNG decoder.
    EXPECT_TRUE(test::DecodePngFileStrictly(root_ + "named/photo_wm.jpg").ok);
}

// Each case runs in a folder where a.jpg already exists with text contents. Only default and
// overwrite replace it, skip leaves it with the reason "output exists", and rename writes "a
// (2).jpg" beside it.
TEST_F(CliNames, EachPolicyOnAnOutputThatExistedBeforeTheRun) {
    Picture("in/a.png", Qt::red);
    const struct {
        const char* policy;  // nullptr: the default
        std::vector<std::string> tree;
        const char* status;
        const char* reason;
        const char* output;
    } cases[] = {
        {nullptr, {"a.jpg"}, "written", "", "a.jpg"},
        {"overwrite", {"a.jpg"}, "written", "", "a.jpg"},
        {"skip", {"a.jpg"}, "skipped", "output exists", "a.jpg"},
        {"rename", {"a (2).jpg", "a.jpg"}, "written", "", "a (2).jpg"},
    };
    for (const auto& c : cases) {
        const std::string out = std::string("out-") + (c.policy ? c.policy : "default");
        Write(out + "/a.jpg", "made before the run");
        std::vector<std::string> args = {"--text", "Zx", "--output-dir", out, "--report", "-"};
        // With no policy given, the program's default is what is being tested.
        if (c.policy) args.insert(args.end(), {"--on-conflict", c.policy});
        args.push_back("in/a.png");
        const Outcome run = Run(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Tree(out), c.tree) << out;
        // operator[] gives an empty object when the source is missing from the report, so every
        // field check below then fails.
        const QJsonObject line = ParseReport(run.out).bySource["in/a.png"];
        EXPECT_EQ(line.value("status").toString().toStdString(), c.status) << out;
        EXPECT_EQ(line.value("reason").toString().toStdString(), c.reason) << out;
        EXPECT_EQ(line.value("output").toString().toStdString(), out + "/" + c.output) << out;
        // For example, default and overwrite both write a.jpg, so it must now be red. For skip and
        // rename, a.jpg must still hold the text written before the run.
        const bool replaced =
            std::string(c.output) == "a.jpg" && std::string(c.status) == "written";
        if (replaced) {
            EXPECT_EQ(CornerOf(out + "/a.jpg"), kRed) << out;
        } else {
            EXPECT_EQ(ReadBytes(root_ + out + "/a.jpg"), "made before the run") << out;
        }
        // Only rename has an output under another name, and that output must carry the source's
        // red corner.
        if (std::string(c.output) != "a.jpg") {
            EXPECT_EQ(CornerOf(out + "/" + c.output), kRed);
        }
        // A dry run of the same says the same, and writes nothing.
        fs::remove_all(root_ + out);
        Write(out + "/a.jpg", "made before the run");
        // Removes args[4] and args[5], which are "--report" and "-".
        args.erase(args.begin() + 4, args.begin() + 6);  // no report with a dry run
        // Inserted just before the last argument, so the source stays last whatever options
        // precede it.
        args.insert(args.end() - 1, "--dry-run");
        const Outcome plan = Run(args);
        EXPECT_EQ(plan.exitCode, 0) << plan.err;
        // A dry run prints one line per source: either "source: skipped (reason)" or "source ->
        // output".
        EXPECT_EQ(plan.out, std::string(c.status) == "skipped"
                                ? "in/a.png: skipped (output exists)\n"
                                : "in/a.png -> " + out + "/" + c.output + "\n");
        // Only the file made before the run is left, which shows the dry run wrote nothing.
        EXPECT_EQ(Tree(out), std::vector<std::string>{"a.jpg"});
    }
}

// Two sources from different folders, both named p, map to the same output p.jpg. The second
// source given is the one that conflicts, even with two jobs running at once.
TEST_F(CliNames, EachPolicyOnTwoSourcesOfOneName) {
    Picture("in/x/p.png", Qt::red);
    Picture("in/y/p.bmp", Qt::blue, "BMP");
    const struct {
        const char* policy;
        std::map<std::string, std::uint32_t> corners;
        const char* message;  // on standard error
    } cases[] = {
        {"overwrite",
         {{"p.jpg", kBlue}},
         "zandolex-cli: in/y/p.bmp: replaced the output of in/x/p.png (out-overwrite/p.jpg)\n"},
        {"skip",
         {{"p.jpg", kRed}},
         "zandolex-cli: in/y/p.bmp: skipped, output already written by in/x/p.png\n"},
        {"rename", {{"p.jpg", kRed}, {"p (2).jpg", kBlue}}, ""},
    };
    for (const auto& c : cases) {
        const std::string out = std::string("out-") + c.policy;
        const Outcome run = Run({"--text", "Zx", "--jobs", "2", "--output-dir", out,
                                 "--on-conflict", c.policy, "in/x/p.png", "in/y/p.bmp"});
        // A name conflict within the run is not a failure: overwrite and skip only print a
        // message, and rename prints nothing.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, c.message);
        std::vector<std::string> names;
        // Each expected name is checked for the colour of the source that should own it. For
        // example, under overwrite, p.jpg must be blue, from the second source in/y/p.bmp.
        for (const auto& [name, corner] : c.corners) {
            names.push_back(name);
            EXPECT_EQ(CornerOf(out + "/" + name), corner) << c.policy << " " << name;
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(Tree(out), names) << c.policy;
    }
}

TEST_F(CliNames, NoPolicyEverReplacesASource) {
    // The sources sit in the output folder under the outputs' names: a.jpg itself, and b.jpg
    // a symlink to the source b.png.
    const std::string a = Picture("in/a.jpg", Qt::red, "JPEG");
    Picture("in/b.png", Qt::blue);
    // The relative target resolves inside in/, so in/b.jpg points at the source in/b.png.
    fs::create_symlink("b.png", root_ + "in/b.jpg");
    const std::string aBefore = ReadBytes(a), bBefore = ReadBytes(root_ + "in/b.png");
    const struct {
        const char* policy;
        int exitCode;
        std::vector<std::string> tree;
    } cases[] = {
        {"overwrite", 1, {"a.jpg", "b.jpg", "b.png"}},
        {"skip", 0, {"a.jpg", "b.jpg", "b.png"}},
        {"rename", 0, {"a (2).jpg", "a.jpg", "b (2).jpg", "b.jpg", "b.png"}},
    };
    for (const auto& c : cases) {
        // The output folder is the sources' own folder. a.jpg would be written over the source
        // a.jpg, and b.jpg over the link to b.png.
        const Outcome run = Run({"--text", "Zx", "--output-dir", "in", "--on-conflict", c.policy,
                                 "in/a.jpg", "in/b.png"});
        // Under overwrite, both files are refused and the run exits 1. Skip leaves the sources
        // alone and exits 0, and rename writes beside them.
        EXPECT_EQ(run.exitCode, c.exitCode) << c.policy << ": " << run.err;
        EXPECT_EQ(Tree("in"), c.tree) << c.policy;
        EXPECT_EQ(ReadBytes(a), aBefore) << c.policy;
        EXPECT_EQ(ReadBytes(root_ + "in/b.png"), bBefore) << c.policy;
        // The link itself must survive, not just the bytes it points to.
        EXPECT_TRUE(fs::is_symlink(root_ + "in/b.jpg")) << c.policy;
        if (std::string(c.policy) == "overwrite") {
            EXPECT_EQ(run.err,
                      "zandolex-cli: in/a.jpg: output would replace a source file\n"
                      "zandolex-cli: in/b.png: output would replace a source file\n");
        }
    }
    // Only the last case, rename, made "a (2).jpg" and "b (2).jpg", and they stay after the loop
    // for these checks.
    EXPECT_EQ(CornerOf("in/b (2).jpg"), kBlue);
    EXPECT_TRUE(test::DecodePngFileStrictly(root_ + "in/a (2).jpg").ok);
}

TEST_F(CliNames, RenameNeverOverwritesAndCountsOnPastTakenNames) {
    Picture("in/a.png", Qt::red);
    Write("out/a.jpg", "first");
    Write("out/a (2).jpg", "second");
    fs::create_symlink("nowhere.jpg", root_ + "out/a (3).jpg");  // a dangling link takes a name
    // With a.jpg, "a (2).jpg" and "a (3).jpg" taken, the first run picks "a (4).jpg". The second
    // run finds "a (4).jpg" taken as well and picks "a (5).jpg".
    for (int run = 0; run < 2; ++run) {
        const Outcome outcome =
            Run({"--text", "Zx", "--output-dir", "out", "--on-conflict", "rename", "in/a.png"});
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    }
    EXPECT_EQ(Tree("out"), (std::vector<std::string>{"a (2).jpg", "a (3).jpg", "a (4).jpg",
                                                     "a (5).jpg", "a.jpg"}));
    EXPECT_EQ(ReadBytes(root_ + "out/a.jpg"), "first");
    EXPECT_EQ(ReadBytes(root_ + "out/a (2).jpg"), "second");
    // The dangling link is counted as taken but never followed, so nothing is created at its
    // target.
    EXPECT_FALSE(fs::exists(root_ + "out/nowhere.jpg"));
    EXPECT_EQ(CornerOf("out/a (4).jpg"), kRed);
    EXPECT_EQ(CornerOf("out/a (5).jpg"), kRed);
}

TEST_F(CliNames, RecursiveMirrorsAThreeLevelTreeAndSkipsWhatIsNoPicture) {
    Picture("in/t/top.png", Qt::red);
    Picture("in/t/a/mid.jpg", Qt::blue, "JPEG");
    Picture("in/t/a/b/deep.png", Qt::red);
    Picture("in/t/a/b/c/deepest.bmp", Qt::blue, "BMP");
    Write("in/t/a/notes.txt", "a shopping list, not a picture\n");
    Write("in/t/a/b/c/fake.png", "a text file with a picture's name\n");
    // Four pictures over three levels, plus a text file and a text file with a .png name.
    const Outcome run = Run({"--text", "Zx", "-r", "--output-dir", "out", "--report", "-", "in/t"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The folders are mirrored below out and only pictures get outputs, all as .jpg. No folder
    // level of in/t itself appears.
    EXPECT_EQ(Tree("out"), (std::vector<std::string>{"a", "a/b", "a/b/c", "a/b/c/deepest.jpg",
                                                     "a/b/deep.jpg", "a/mid.jpg", "top.jpg"}));
    EXPECT_EQ(CornerOf("out/top.jpg"), kRed);
    EXPECT_EQ(CornerOf("out/a/b/c/deepest.jpg"), kBlue);
    // mid.jpg comes from a JPEG source, so only its strict decode is checked, not its colour.
    EXPECT_TRUE(test::DecodePngFileStrictly(root_ + "out/a/mid.jpg").ok);
    EXPECT_EQ(CornerOf("out/a/b/deep.jpg"), kRed);
    // The files that are no pictures: once each, skipped, not failed.
    const Report report = ParseReport(run.out);
    // Six sources are reported: the four pictures and the two files that are not pictures.
    EXPECT_EQ(report.bySource.size(), 6u);
    for (const char* other : {"in/t/a/notes.txt", "in/t/a/b/c/fake.png"}) {
        const QJsonObject line = report.bySource.at(other);
        EXPECT_EQ(line.value("status").toString(), "skipped") << other;
        EXPECT_EQ(line.value("reason").toString(), "not a picture") << other;
        // A skipped file that is not a picture has a null output, not an empty string.
        EXPECT_TRUE(line.value("output").isNull()) << other;
    }
    EXPECT_EQ(report.bySource.at("in/t/a/b/deep.png").value("output").toString(),
              "out/a/b/deep.jpg");
    EXPECT_EQ(report.summary.value("files").toInt(), 6);
    EXPECT_EQ(report.summary.value("written").toInt(), 4);
    EXPECT_EQ(report.summary.value("skipped").toInt(), 2);
    EXPECT_EQ(report.summary.value("failed").toInt(), 0);

    // A dry run says the same and makes no folder.
    const Outcome plan = Run({"--text", "Zx", "-r", "--dry-run", "--output-dir", "plan", "in/t"});
    EXPECT_EQ(plan.exitCode, 0) << plan.err;
    // The two files that are not pictures are listed first, then the planned outputs. No line
    // appears for a folder.
    EXPECT_EQ(plan.out,
              "in/t/a/b/c/fake.png: skipped (not a picture)\n"
              "in/t/a/notes.txt: skipped (not a picture)\n"
              "in/t/a/b/c/deepest.bmp -> plan/a/b/c/deepest.jpg\n"
              "in/t/a/b/deep.png -> plan/a/b/deep.jpg\n"
              "in/t/a/mid.jpg -> plan/a/mid.jpg\n"
              "in/t/top.png -> plan/top.jpg\n");
    // Not even the output folder is created by a dry run.
    EXPECT_FALSE(fs::exists(root_ + "plan"));

    // Without -r, the folder stands for the files directly inside, as always.
    const Outcome flat = Run({"--text", "Zx", "--output-dir", "flat", "in/t"});
    EXPECT_EQ(flat.exitCode, 0) << flat.err;
    EXPECT_EQ(Tree("flat"), std::vector<std::string>{"top.jpg"});
}

TEST_F(CliNames, RecursiveFollowsALinkedFolderOnceAndNeverLoops) {
    Picture("in/t/a/p.png", Qt::red);
    // The link "up" inside in/t/a points back to in/t, so a walk that followed it without limit
    // would never end.
    fs::create_directory_symlink("..", root_ + "in/t/a/up");
    const Outcome run = Run({"--text", "Zx", "-r", "--output-dir", "out", "in/t"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Nothing appears under a/up in the output, so the linked folder was not walked a second time.
    EXPECT_EQ(Tree("out"), (std::vector<std::string>{"a", "a/p.jpg"}));
}

TEST_F(CliNames, AFolderThatCannotBeReadFailsWithTheSystemsReason) {
    Picture("in/t/open/p.png", Qt::red);
    Picture("in/t/shut/q.png", Qt::red);
    // With no permissions, the folder cannot be listed by anyone except root.
    fs::permissions(root_ + "in/t/shut", fs::perms::none);
    std::vector<std::string> args = {"--text", "Zx",       "-r", "--output-dir",
                                     "out",    "--report", "-",  "in/t"};
    if (::geteuid() == 0) {
        // Root reads every folder: the run is made as an unprivileged user.
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to drop privileges";
        // The test's folder is opened for reading and traversal by others, so the unprivileged
        // user can reach the sources and the program.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
        fs::create_directory(root_ + "out");
        // The output folder is made ahead of time and opened to all, so the unprivileged user can
        // write into it.
        fs::permissions(root_ + "out", fs::perms::all);
        // setpriv then gets its own options, followed by the program's path and the program's
        // arguments.
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program_});
    }
    const std::string program = program_;
    // program_ is swapped for setpriv just for this run and restored right after, so the rest of
    // the fixture sees the copied program again.
    if (::geteuid() == 0) program_ = "/usr/bin/setpriv";
    const Outcome run = Run(args);
    program_ = program;
    // Owner permissions are put back, so the folder and its contents can be listed and removed
    // when the temporary folder is cleaned up.
    fs::permissions(root_ + "in/t/shut", fs::perms::owner_all);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // The message carries the system's own reason, and the unreadable folder counts as a failed
    // source, which makes the exit code 1.
    EXPECT_EQ(run.err, "zandolex-cli: in/t/shut: cannot read: Permission denied\n");
    // The readable folder's picture is still written despite the failure beside it.
    EXPECT_EQ(Tree("out"), (std::vector<std::string>{"open", "open/p.jpg"}));
    const Report report = ParseReport(run.out);
    EXPECT_EQ(report.bySource.at("in/t/shut").value("status").toString(), "failed");
    EXPECT_EQ(report.summary.value("failed").toInt(), 1);
    EXPECT_EQ(report.summary.value("written").toInt(), 1);
}

TEST_F(CliNames, SkipExistingFindsTheOutputUnderItsNewName) {
    Picture("in/a.png", Qt::red);
    const std::vector<std::string> args = {"--text",   "Zx",      "--output-dir",    "out",
                                           "--suffix", "_wm",     "--skip-existing", "--report",
                                           "-",        "in/a.png"};
    // The first run writes out/a_wm.jpg. The second run must look for that suffixed name, not
    // a.jpg, to find it up to date.
    ASSERT_EQ(Run(args).exitCode, 0);
    const Outcome again = Run(args);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    const QJsonObject line = ParseReport(again.out).bySource["in/a.png"];
    EXPECT_EQ(line.value("status").toString(), "skipped");
    EXPECT_EQ(line.value("reason").toString(), "up to date");
    EXPECT_EQ(line.value("output").toString(), "out/a_wm.jpg");
}

TEST_F(CliNames, ANameThatATemplateLeavesEmptyFailsThatFileAlone) {
    Picture("in/.png", Qt::red);  // no base name
    Picture("in/b.png", Qt::blue);
    const Outcome run =
        Run({"--text", "Zx", "--output-dir", "out", "--name", "{name}", "in/.png", "in/b.png"});
    // Only the file with the empty name fails: b.png is still written, and the one failure makes
    // the exit code 1.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "zandolex-cli: in/.png: the name template gives this file an empty name\n");
    EXPECT_EQ(Tree("out"), std::vector<std::string>{"b.jpg"});
}

TEST_F(CliNames, UnusableNamingOptionsAreUsageErrors) {
    Picture("in/a.png", Qt::red);
    const struct {
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {{"--name", "../{name}"},
         "--name \"../{name}\": a name cannot hold \"/\": outputs stay in the output folder"},
        {{"--name", ""}, "--name \"\": the template is empty"},
        {{"--name", "{size}"},
         "--name \"{size}\": unknown field {size} (the fields are {name}, {ext}, {n} and "
         "{parent})"},
        {{"--suffix", "/x"},
         "--suffix \"/x\": a name cannot hold \"/\": outputs stay in the output folder"},
        {{"--suffix", "_a", "--name", "{name}"},
         "give --suffix or --name, not both (a template can hold the suffix)"},
        {{"--on-conflict", "keep"}, "--on-conflict takes overwrite, skip or rename, not \"keep\""},
        {{"--output", "o.jpg", "-r"},
         "--output writes one result; it does not go with --recursive"},
        {{"--output", "o.jpg", "--on-conflict", "skip"},
         "--output writes one result; it does not go with --on-conflict"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--text", "Zx"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("in/a.png");
        const Outcome run = Run(args);
        // Every unusable combination is refused with exit code 2 before any file is handled. The
        // message is followed by a line pointing to --help.
        EXPECT_EQ(run.exitCode, 2) << c.message;
        EXPECT_EQ(run.err,
                  "zandolex-cli: " + std::string(c.message) + "\nTry 'zandolex-cli --help'.\n");
    }
    // No usage error leaves a file of this name beside the program.
    EXPECT_FALSE(fs::exists(root_ + "bin/水印生成"));
}

TEST_F(CliNames, HelpGroupsTheOptionsAndExplainsTheCodes) {
    const Outcome help = Run({"--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    // The headings in order, each option under its own.
    const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
        {"What to draw:", {"--text", "--image"}},
        {"Where it goes:", {"--mode", "--x", "--y", "--repeat"}},
        {"How it looks:",
         {"--font", "--size", "--color", "--alpha", "--style", "--hint", "--scale",
          "--rotate-flip"}},
        {"Output:", {"--output-dir", "--suffix", "--name", "--on-conflict", "--output "}},
        {"The run:",
         {"--recursive", "--jobs", "--files-from", "--null", "--shard", "--skip-existing",
          "--report", "--dry-run", "--help", "--version"}},
    };
    std::size_t previous = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // The heading is searched with a newline on each side, so it matches only as a line of its
        // own.
        const std::size_t heading = help.out.find("\n" + groups[g].first + "\n");
        ASSERT_NE(heading, std::string::npos) << groups[g].first;
        // Each heading must come after the one before, so the groups appear in the listed order.
        EXPECT_GT(heading, previous) << groups[g].first;
        // A group ends at the next heading, and the last group ends at "Arguments:".
        const std::size_t next = g + 1 < groups.size()
                                     ? help.out.find("\n" + groups[g + 1].first + "\n")
                                     : help.out.find("\nArguments:\n");
        // "--output " keeps its trailing space so that it does not match "--output-dir".
        for (const std::string& option : groups[g].second) {
            // "  --text <TEXT>" or "  -r, --recursive"
            const std::size_t at = std::min(help.out.find("  " + option, heading),
                                            help.out.find(", " + option, heading));
            EXPECT_TRUE(at != std::string::npos && at < next)
                << option << " not under " << groups[g].first;
        }
        previous = heading;
    }
    // Codes in words; the text of a description may wrap, so spaces are compared loosely.
    std::string words;
    // Every run of spaces and newlines becomes a single space and leading ones are dropped. For
    // example, "0 as it is,\n      1 a quarter" becomes "0 as it is, 1 a quarter".
    for (std::size_t i = 0; i < help.out.size(); ++i) {
        const char c = help.out[i];
        if (c == '\n' || c == ' ') {
            if (!words.empty() && words.back() != ' ') words += ' ';
        } else {
            words += c;
        }
    }
    for (const char* phrase :
         {"1 top-left, 2 top centre, 3 top-right, 4 right middle, 5 bottom-right, 6 bottom "
          "centre, 7 bottom-left, 8 left middle, 9 centre; 10 random anchors",
          "0 as it is, 1 a quarter turn clockwise, 2 a half turn, 3 a quarter turn "
          "anticlockwise; 4-7 the same turns, then mirrored left to right",
          "overwrite it (default), skip the file, or rename",
          "{n} its number in the order the files are given, from 1, with leading zeros"})
        EXPECT_NE(words.find(phrase), std::string::npos) << phrase;
    // Every line fits a terminal of 80 columns (characters, not bytes).
    std::size_t start = 0;
    while (start < help.out.size()) {
        const std::size_t end = help.out.find('\n', start);
        // Length is measured in QString units, not bytes, so a multi-byte character counts once
        // against the 80.
        const QString line = QString::fromStdString(help.out.substr(start, end - start));
        EXPECT_LE(line.size(), 80) << line.toStdString();
        start = end + 1;
    }
}

}  // namespace
}  // namespace zx
