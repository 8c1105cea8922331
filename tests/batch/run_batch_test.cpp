// The batch run against a scripted window: what it reads, visits, writes and says.
#include "batch/run_batch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QColorSpace>
#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "batch/file_names.h"
#include "batch/whole_file.h"
#include "render/render_mark.h"
#include "tests/support/strict_png.h"

namespace zx {
namespace {

namespace fs = std::filesystem;

// A window whose list, radio buttons and boxes the test scripts. A hook on every event pump
// lets a test act during a run as a user would.
class FakeWindow : public WindowOperations {
  public:
    // The fields down to outputChoices are the script: a test sets them before Run, and a hook set
    // through onPump may change them mid-run, as a user clicking in the window would.
    std::vector<Utf8Text> paths;  // column 1 of each row
    // With the text radio checked and the text box holding words, a window given only paths makes
    // a text-watermark run.
    bool textChecked = true;
    bool imageChecked = false;
    Utf8Text text = "水印";
    Utf8Text markPath;
    // Called at the end of every PumpPendingEvents, after the pump is counted; AtFirstPump is the
    // usual way to set it.
    std::function<void(FakeWindow&)> onPump;
    std::optional<MarkOptions> look;  // the settings dialog's look; the window's own when unset
    JobSettings outputChoices;        // the window's output fields

    // The fields from here on record what the run did to the window, in call order, for the tests
    // to compare afterwards.
    std::vector<Utf8Text> messages;
    std::vector<std::pair<std::int32_t, std::int32_t>> progress;
    int hides = 0;
    int rowCountCalls = 0;
    // Counts reads of every box other than the watermark text, that is of the mark path box: once
    // before the rows, and once more per row while the image radio is checked.
    int markPathReads = 0;
    int pumps = 0;
    // Read by WindowClosed without a Touch, so the run may keep asking whether the window closed
    // without that counting against it.
    bool closed = false;
    // Counts every call made through Touch once closed is true; tests that close the window expect
    // it to stay at zero.
    int touchedAfterClose = 0;
    bool stop = false;                                       // the user's 停止
    std::vector<std::pair<Utf8Text, std::int32_t>> details;  // file in flight, seconds left
    // Each SetRunUnderWay value in order; a single run that starts and ends records exactly true
    // then false.
    std::vector<bool> underWay;

    // Any box other than WatermarkText is answered with the mark path, so only those reads are
    // counted in markPathReads.
    Utf8Text ReadControlText(EditBox box) override {
        Touch();
        if (box == EditBox::WatermarkText) return text;
        ++markPathReads;
        return markPath;
    }
    // Any button other than TextWatermark answers imageChecked, so setting both flags false
    // scripts a window with neither radio checked.
    bool IsRadioChecked(RadioButton button) override {
        Touch();
        return button == RadioButton::TextWatermark ? textChecked : imageChecked;
    }
    // Counting the calls lets a test show the run reads the row count once, which is why a row
    // appended mid-run is never visited.
    std::int32_t ListRowCount() override {
        Touch();
        ++rowCountCalls;
        return static_cast<std::int32_t>(paths.size());
    }
    // A row out of range reads as an empty cell rather than failing; column 0 gives the 1-based
    // row number, so row 0 reads "1", and any column past 1 reads empty.
    Utf8Text ReadListCell(std::int32_t row, std::int32_t column) override {
        Touch();
        if (row < 0 || row >= static_cast<std::int32_t>(paths.size())) return {};
        if (column == 0) return std::to_string(row + 1);
        return column == 1 ? paths[row] : Utf8Text();
    }
    // Returns the new row's index: with two paths listed it returns 2, which WriteListCell can
    // then fill.
    std::int32_t AppendListRow() override {
        Touch();
        paths.emplace_back();
        return static_cast<std::int32_t>(paths.size()) - 1;
    }
    // Only column 1 of an existing row is stored; writes to other columns or rows out of range are
    // dropped.
    void WriteListCell(std::int32_t row, std::int32_t column, const Utf8Text& cell) override {
        Touch();
        if (column == 1 && row >= 0 && row < static_cast<std::int32_t>(paths.size()))
            paths[row] = cell;
    }
    void ShowMessage(const Utf8Text& message) override {
        Touch();
        messages.push_back(message);
    }
    // Touch comes before the hook, so a hook that sets closed makes only the calls after it count
    // as touches after closing.
    void PumpPendingEvents() override {
        Touch();
        ++pumps;
        if (onPump) onPump(*this);
    }
    bool WindowClosed() override { return closed; }
    void ShowProgress(std::int32_t done, std::int32_t total) override {
        Touch();
        progress.emplace_back(done, total);
    }
    void HideProgress() override {
        Touch();
        ++hides;
    }
    void ShowProgressDetail(const Utf8Text& file, std::int32_t secondsLeft) override {
        Touch();
        details.emplace_back(file, secondsLeft);
    }
    void SetRunUnderWay(bool value) override {
        Touch();
        underWay.push_back(value);
    }
    // MarkLook and OutputChoices skip Touch, so reading them never counts as a touch after
    // closing; an unset look answers default MarkOptions.
    MarkOptions MarkLook() override { return look.value_or(MarkOptions{}); }
    bool StopRequested() override {
        Touch();
        return stop;
    }
    JobSettings OutputChoices() override { return outputChoices; }

    // Runs `action` at the first pump only, so a nested run does not nest again.
    void AtFirstPump(std::function<void(FakeWindow&)> action) {
        // done is set before the action runs, because the action may itself start a run that pumps
        // again; that pump reaches the same stored lambda, finds done true and returns, so the
        // action runs once.
        onPump = [action, done = false](FakeWindow& window) mutable {
            if (done) return;
            done = true;
            action(window);
        };
    }

  private:
    // Only counts; it never stops the call, so a test sees every touch made after closing rather
    // than the first.
    void Touch() {
        if (closed) ++touchedAfterClose;
    }
};

const QColor kWhite(255, 255, 255);
// A green that is neither white nor dark, so IsMarkGreen tells an image mark from the white
// background and from drawn text.
const QColor kMarkGreen(0, 200, 0);

class RunBatchTest : public testing::Test {
  protected:
    // Each test gets fresh program, pictures, home and src folders under one temporary folder that
    // is removed with the fixture.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString();
        for (const char* name : {"program", "pictures", "home", "src"})
            fs::create_directory(root_ + "/" + name);
        // outputFolder_ is the program place's output folder, the one chosen while that place can
        // take files; a test that blocks it names the fallback folder itself.
        places_ = {root_ + "/program", root_ + "/pictures", root_ + "/home"};
        outputFolder_ = root_ + "/program/水印生成/";
    }

    // Every output a test leaves must pass the strict reader; the files a test put there
    // itself (older outputs, not pictures) do not start as a PNG does.
    void TearDown() override {
        // Checks what is left in the output folder only, so outputs written through a symlink
        // elsewhere are checked by Decoded in their test instead.
        for (const std::string& name : Outputs()) {
            const std::string contents = Contents(Out(name));
            // The eight-byte PNG signature; a file without it was put there by the test, such as
            // "an older output" or "kept", and is not a render.
            if (!contents.starts_with("\x89PNG\r\n\x1a\n")) continue;
            const test::StrictPng png = test::DecodePngStrictly(contents);
            EXPECT_TRUE(png.ok) << name << ": " << png.error;
        }
    }

    // A picture file in the sources folder (or at a path below the root), its format taken
    // from the extension.
    std::string Picture(const std::string& name, QColor colour = kWhite, int width = 320,
                        int height = 240) {
        // Parent folders are made first so a name such as "a/x.png" works; QImage::save picks the
        // format from the extension, so "b.bmp" is a BMP file.
        const std::string path = root_ + "/src/" + name;
        fs::create_directories(fs::path(path).parent_path());
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        EXPECT_TRUE(image.save(QString::fromStdString(path))) << path;
        return path;
    }
    // Writes the text byte for byte; an empty text gives a 0-byte file, which the run reports as
    // an empty file.
    std::string TextFile(const std::string& name, const std::string& text) {
        const std::string path = root_ + "/src/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Always the same path, so calling it again replaces the mark with the same opaque 200 x 200
    // green picture.
    std::string Mark() {
        const std::string path = root_ + "/src/mark.png";
        QImage image(200, 200, QImage::Format_ARGB32);
        image.fill(kMarkGreen);
        EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
        return path;
    }

    // Every run of the fixture uses the same places, so outputs land in outputFolder_ unless the
    // program place is blocked.
    void Run(FakeWindow& window) { RunBatch(window, places_); }

    // outputFolder_ already ends with "/", so a plain append gives the output's path.
    std::string Out(const std::string& name) const { return outputFolder_ + name; }
    // Names are sorted so tests can compare whole vectors; a missing folder gives an empty list
    // rather than an error.
    std::vector<std::string> Outputs() const {
        std::vector<std::string> names;
        if (!fs::is_directory(outputFolder_)) return names;
        for (const auto& entry : fs::directory_iterator(outputFolder_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Outputs hold PNG data whatever their extension says. The strict reader must take the
    // file, and Qt's reader must see the same pixels.
    static QImage Decoded(const std::string& path) {
        // A failed strict read returns an empty QImage, so checks on size or pixels that follow
        // fail instead of reading bad data.
        const test::StrictPng strict = test::DecodePngFileStrictly(path);
        EXPECT_TRUE(strict.ok) << path << ": " << strict.error;
        if (!strict.ok) return {};
        // This QImage constructor wraps strict.rgba without copying it; copy() gives the image its
        // own pixels before strict goes out of scope.
        const QImage exact =
            QImage(strict.rgba.data(), static_cast<int>(strict.width),
                   static_cast<int>(strict.height), static_cast<qsizetype>(strict.width) * 4,
                   QImage::Format_RGBA8888)
                .copy();
        QImage lenient;
        lenient.load(QString::fromStdString(path), "PNG");
        QImage pixels = lenient.convertToFormat(QImage::Format_RGBA8888);
        pixels.setColorSpace({});  // the pixels, not the profile that travels with them
        EXPECT_EQ(pixels, exact) << path;
        return exact.convertToFormat(QImage::Format_RGB32);
    }
    // The whole file as raw bytes; a missing file gives an empty string.
    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Pixels of the text's region that are dark: the text watermark was drawn.
    static int DarkPixels(const QImage& image) {
        // Scans from (100, 100) to the bottom-right corner and counts pixels with grey below 100;
        // a 320 x 240 picture gives 220 x 140, so 30800 pixels are looked at, and text tests want
        // more than 200 dark.
        int dark = 0;
        for (int y = 100; y < image.height(); ++y)
            for (int x = 100; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 100;
        return dark;
    }
    static bool IsMarkGreen(const QImage& image) {
        // One pixel in the middle of the square the image tests expect the mark in, from 100 to
        // 160 on each axis.
        return QColor(image.pixel(130, 130)) == kMarkGreen;
    }

    QTemporaryDir dir_;
    std::string root_;
    OutputFolderPlaces places_;
    std::string outputFolder_;
};

// Even with no rows the output folder is made and the mark path read once, though the text radio
// is the checked one.
TEST_F(RunBatchTest, EmptyListMakesTheFolderAndSaysDone) {
    FakeWindow window;
    window.markPath = Mark();
    Run(window);
    EXPECT_TRUE(fs::is_directory(outputFolder_));
    EXPECT_TRUE(Outputs().empty());
    EXPECT_EQ(window.messages, std::vector<Utf8Text>{"完成"});
    EXPECT_EQ(window.markPathReads, 1);
    EXPECT_EQ(window.hides, 1);
}

// An empty text box, or an empty mark path with the image radio, ends the run before any row: no
// output and no message, yet the progress is still hidden once.
TEST_F(RunBatchTest, EmptyBoxOfTheChosenWatermarkEndsSilently) {
    struct Case {
        const char* name;
        bool image;
    };
    for (const Case c : {Case{"text", false}, Case{"image", true}}) {
        FakeWindow window;
        window.paths = {Picture("a.png"), Picture("b.png")};
        window.textChecked = !c.image;
        window.imageChecked = c.image;
        window.text = c.image ? "水印" : "";
        window.markPath = "";
        Run(window);
        EXPECT_TRUE(Outputs().empty()) << c.name;
        EXPECT_TRUE(window.messages.empty()) << c.name;
        EXPECT_EQ(window.hides, 1) << c.name;
    }
}

// Only the last extension is replaced: "photo.final.png" becomes "photo.final.jpg", and a BMP
// source gets ".jpg" too.
TEST_F(RunBatchTest, MarksEveryRowUnderItsBaseName) {
    FakeWindow window;
    window.paths = {Picture("photo.final.png"), Picture("b.bmp", kWhite, 400, 300)};
    Run(window);
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"b.jpg", "photo.final.jpg"}));
    const QImage first = Decoded(Out("photo.final.jpg"));
    const QImage second = Decoded(Out("b.jpg"));
    EXPECT_EQ(first.size(), QSize(320, 240));
    EXPECT_EQ(second.size(), QSize(400, 300));
    EXPECT_GT(DarkPixels(first), 200);
    EXPECT_EQ(QColor(first.pixel(50, 50)), kWhite);  // above and left of the text
    EXPECT_EQ(window.messages, std::vector<Utf8Text>{"完成"});
    EXPECT_EQ(window.rowCountCalls, 1);
    EXPECT_EQ(window.markPathReads, 1);  // once before the rows; the image radio is unchecked
    // One progress report before any row and one after each row: two rows give (0,2), (1,2),
    // (2,2).
    EXPECT_EQ(window.progress,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 2}, {1, 2}, {2, 2}}));
    EXPECT_EQ(window.hides, 1);
    // The last render is what LastResult holds after the run.
    const std::string last = Contents(Out("b.jpg"));
    EXPECT_EQ(LastResult(), ByteBuffer(last.begin(), last.end()));
}

// Each output is compared byte for byte with a direct RenderMark whose text is already filled in,
// so row 1 of 2 from a.png turns "{n}/{count} {name}" into "1/2 a".
TEST_F(RunBatchTest, FieldsAreFilledPerRowOnlyWhenTheLookAsksForThem) {
    FakeWindow window;
    window.paths = {Picture("a.png"), Picture("b.png")};
    window.text = "{n}/{count} {name}";
    MarkOptions look;
    look.text.emSize = 30;
    look.text.fields = true;
    window.look = look;
    Run(window);
    // Each output is the same look drawn with its own row's words.
    for (const auto& [name, words] : {std::pair{"a", "1/2 a"}, std::pair{"b", "2/2 b"}}) {
        const std::string source = Contents(root_ + "/src/" + name + ".png");
        MarkOptions typed = look;
        typed.text.fields = false;
        typed.text.text = words;
        const Rendered expected =
            RenderMark(ByteBuffer(source.begin(), source.end()), typed, OutputOptions{});
        const std::string written = Contents(Out(std::string(name) + ".jpg"));
        EXPECT_TRUE(ByteBuffer(written.begin(), written.end()) == expected.bytes) << name;
    }
    // Without the choice the braces are drawn as typed.
    window.look->text.fields = false;
    // The second run reads the changed look and overwrites a.jpg with the braces drawn literally.
    Run(window);
    const std::string source = Contents(root_ + "/src/a.png");
    MarkOptions typed = look;
    typed.text.fields = false;
    typed.text.text = "{n}/{count} {name}";
    const Rendered expected =
        RenderMark(ByteBuffer(source.begin(), source.end()), typed, OutputOptions{});
    const std::string written = Contents(Out("a.jpg"));
    EXPECT_TRUE(ByteBuffer(written.begin(), written.end()) == expected.bytes);
}

// The mark is 200 pixels wide, so at thirty percent it covers 60 pixels, which places it within
// 100..160 and leaves (165, 165) white.
TEST_F(RunBatchTest, ImageWatermarkAtThirtyPercentAtTheGivenCorner) {
    FakeWindow window;
    window.textChecked = false;
    window.imageChecked = true;
    window.markPath = Mark();
    window.paths = {Picture("a.png"), Picture("b.png")};
    Run(window);
    for (const char* name : {"a.jpg", "b.jpg"}) {
        const QImage image = Decoded(Out(name));
        EXPECT_TRUE(IsMarkGreen(image)) << name;                   // inside 100..160
        EXPECT_EQ(QColor(image.pixel(165, 165)), kWhite) << name;  // past 60 x 60
        EXPECT_EQ(QColor(image.pixel(50, 50)), kWhite) << name;
    }
    EXPECT_EQ(window.messages, std::vector<Utf8Text>{"完成"});
    EXPECT_EQ(window.markPathReads, 3);  // once before the rows, then each row's test
}

// Red a/x.png and blue b/x.bmp both map to x.jpg; blue at (5, 5) shows the later row's output
// stayed, and the end message names the overwritten path.
TEST_F(RunBatchTest, SameBaseNameLaterRowWinsAndIsNamed) {
    FakeWindow window;
    window.paths = {Picture("a/x.png", QColor(255, 0, 0)), Picture("b/x.bmp", QColor(0, 0, 255)),
                    Picture("c/y.png")};
    Run(window);
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"x.jpg", "y.jpg"}));
    EXPECT_EQ(QColor(Decoded(Out("x.jpg")).pixel(5, 5)), QColor(0, 0, 255));
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0],
              "完成\n\n1 个输出被本次运行中后面同名的文件覆盖：\n" + Out("x.jpg"));
}

// An animation or a document of several pages is marked as its first frame, and the end
// message says so for each such row.
TEST_F(RunBatchTest, RowsOfSeveralFramesAreNamedInTheMessage) {
    const std::string made = ZX_MADE_PICTURES;
    FakeWindow window;
    // A prepared two-frame GIF beside one ordinary picture: both are written, and only the GIF's
    // row is listed in the message.
    window.paths = {made + "/gif-two-frames.gif", Picture("one.png")};
    Run(window);
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"gif-two-frames.jpg", "one.jpg"}));
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0], "完成\n\n1 个文件有多帧或多页，只为第一帧加了水印：\n第 1 行 " +
                                      made + "/gif-two-frames.gif：2 帧（页）中的第一帧");
}

// Under the default conflict policy the older file is replaced, and replacing a file made before
// the run adds nothing to the message.
TEST_F(RunBatchTest, ExistingOutputIsOverwritten) {
    fs::create_directories(outputFolder_);
    std::ofstream(Out("a.jpg")) << "an older output";
    FakeWindow window;
    window.paths = {Picture("a.png")};
    Run(window);
    EXPECT_EQ(Decoded(Out("a.jpg")).size(), QSize(320, 240));
    EXPECT_EQ(window.messages, std::vector<Utf8Text>{"完成"});
}

// One good row and four that fail differently: a missing file, text, an empty cell and an empty
// file.
TEST_F(RunBatchTest, RowsWithoutOutputWriteNothingAndAreListed) {
    fs::create_directories(outputFolder_);
    std::ofstream(Out("garbage.jpg")) << "kept";
    FakeWindow window;
    const std::string missing = root_ + "/src/missing.png";
    const std::string garbage = TextFile("garbage.png", "this is no picture");
    const std::string empty = TextFile("empty.png", "");
    window.paths = {Picture("good.png"), missing, garbage, "", empty};
    Run(window);
    // No 0-byte files, ".jpg" for the empty cell included; the older output stays.
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"garbage.jpg", "good.jpg"}));
    // A failed row leaves an older output of its name untouched rather than replacing it.
    EXPECT_EQ(Contents(Out("garbage.jpg")), "kept");
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0],
              "完成\n已加水印 1 张，4 个失败\n\n4 个文件没有生成输出：\n第 2 行 " + missing +
                  "：无法读取：文件或文件夹不存在\n第 3 行 " + garbage +
                  "：不是图片\n第 4 行 （空）：无法读取：文件或文件夹不存在\n第 5 行 " + empty +
                  "：空文件");
}

// Only the first twenty failures are listed by path; the rest are counted.
TEST_F(RunBatchTest, LongFailureListShowsTwentyLinesAndACount) {
    FakeWindow window;
    for (int i = 0; i < 25; ++i) window.paths.push_back(root_ + "/src/gone" + std::to_string(i));
    Run(window);
    ASSERT_EQ(window.messages.size(), 1u);
    const Utf8Text& message = window.messages[0];
    EXPECT_EQ(message.rfind("完成\n已加水印 0 张，25 个失败\n\n25 个文件没有生成输出：\n", 0), 0u);
    // Four newlines come before the first listed row and one after each of the twenty, with none
    // after the last line "……另有 5 个" (25 − 20 = 5), giving 24 in all.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 3 + 20 + 1);
    EXPECT_NE(message.find("第 20 行 " + root_ + "/src/gone19：无法读取"), Utf8Text::npos);
    EXPECT_EQ(message.find("第 21 行"), Utf8Text::npos);
    EXPECT_EQ(message.substr(message.rfind('\n') + 1), "……另有 5 个");
}

// The row count is read once before the rows, so a row appended at the first pump stays in the
// list but is never marked.
TEST_F(RunBatchTest, RowDroppedDuringARunIsNotVisited) {
    FakeWindow window;
    window.paths = {Picture("a.png"), Picture("b.png")};
    const std::string late = Picture("late.png");
    window.AtFirstPump([late](FakeWindow& w) { w.WriteListCell(w.AppendListRow(), 1, late); });
    Run(window);
    EXPECT_EQ(window.paths.size(), 3u);
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(window.rowCountCalls, 1);
    EXPECT_EQ(window.messages, std::vector<Utf8Text>{"完成"});
}

// The first pump flips the radios while row 1 is under way: a.jpg carries the text and b.jpg the
// green mark.
TEST_F(RunBatchTest, SettingsChangedDuringARunApplyFromTheNextRow) {
    {
        FakeWindow window;
        window.markPath = Mark();
        window.paths = {Picture("a.png"), Picture("b.png")};
        window.AtFirstPump([](FakeWindow& w) {
            w.textChecked = false;
            w.imageChecked = true;
        });
        Run(window);
        const QImage first = Decoded(Out("a.jpg"));
        EXPECT_GT(DarkPixels(first), 200);
        EXPECT_FALSE(IsMarkGreen(first));
        EXPECT_TRUE(IsMarkGreen(Decoded(Out("b.jpg"))));
        EXPECT_EQ(window.messages, std::vector<Utf8Text>{"完成"});
    }
    fs::remove_all(outputFolder_);
    {
        // The text box emptied during the run ends it at the next row, silently.
        FakeWindow window;
        window.paths = {Picture("a.png"), Picture("b.png")};
        // Row 1 was already under way and is written; the emptied box is found before row 2.
        window.AtFirstPump([](FakeWindow& w) { w.text.clear(); });
        Run(window);
        EXPECT_EQ(Outputs(), std::vector<std::string>{"a.jpg"});
        EXPECT_TRUE(window.messages.empty());
    }
}

// The outer run's first pump starts a whole nested run on the same window, which marks both rows
// and shows its own message before control returns.
TEST_F(RunBatchTest, ClickDuringARunStartsANestedRunThatFinishesFirst) {
    FakeWindow window;
    window.paths = {Picture("a.png"), Picture("b.png")};
    std::size_t messagesWhenNestedReturned = 99;
    window.AtFirstPump([&](FakeWindow& w) {
        RunBatch(w, places_);
        messagesWhenNestedReturned = w.messages.size();
    });
    Run(window);
    EXPECT_EQ(messagesWhenNestedReturned, 1u);
    EXPECT_EQ(window.messages, (std::vector<Utf8Text>{"完成", "完成"}));
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    // The nested run hands the bar back to the outer run instead of hiding it.
    EXPECT_EQ(window.hides, 1);
    EXPECT_EQ(window.progress.back(), (std::pair<std::int32_t, std::int32_t>{2, 2}));
}

TEST_F(RunBatchTest, ClosingTheWindowStopsTheRunAtOnce) {
    FakeWindow window;
    window.paths = {Picture("a.png"), Picture("b.png"), Picture("c.png")};
    // Closing at the first pump must stop every later call on the window; AwaitRendersInFlight
    // lets renders still under way end before the checks.
    window.AtFirstPump([](FakeWindow& w) { w.closed = true; });
    Run(window);
    AwaitRendersInFlight();
    EXPECT_EQ(window.touchedAfterClose, 0);
    EXPECT_TRUE(window.messages.empty());
    EXPECT_FALSE(fs::exists(Out("b.jpg")));
    EXPECT_FALSE(fs::exists(Out("c.jpg")));
}

TEST_F(RunBatchTest, AwaitRendersInFlightWaitsForTheRowsUnderWayAndStartsNoOther) {
    FakeWindow window;
    // Large 3000 x 2000 pictures keep renders under way when the first pump comes, so the wait has
    // something to wait for.
    for (int i = 0; i < 6; ++i)
        window.paths.push_back(Picture("big" + std::to_string(i) + ".png", kWhite, 3000, 2000));
    bool returned = false;
    window.AtFirstPump([&](FakeWindow& w) {
        // As the window does on closing: wait, then the run touches nothing more.
        AwaitRendersInFlight();
        returned = true;
        w.closed = true;
    });
    Run(window);
    EXPECT_TRUE(returned);
    EXPECT_EQ(window.touchedAfterClose, 0);
    EXPECT_TRUE(window.messages.empty());
    // The rows rendered meanwhile were never named: no output, and no temporary left.
    EXPECT_TRUE(Outputs().empty());
}

TEST_F(RunBatchTest, StopEndsTheRunAfterTheRowInFlight) {
    FakeWindow window;
    for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png", "f.png"})
        window.paths.push_back(Picture(name));
    // The stop is seen after row 1, which is written; the message counts rows handled against rows
    // listed, 1 of 6.
    window.AtFirstPump([](FakeWindow& w) { w.stop = true; });
    Run(window);
    // Row 1 was in flight when the stop came: it is written, and nothing after it.
    EXPECT_EQ(Outputs(), std::vector<std::string>{"a.jpg"});
    EXPECT_TRUE(Decoded(Out("a.jpg")).size().isValid());
    EXPECT_EQ(window.messages, std::vector<Utf8Text>{"已停止：已处理 1 行，共 6 行"});
    EXPECT_EQ(window.underWay, (std::vector<bool>{true, false}));
    EXPECT_EQ(window.hides, 1);
}

// The run keeps the paths it read at the start, so all three rows are marked though two were
// removed from the list at the first pump.
TEST_F(RunBatchTest, RowsRemovedDuringARunAreVisitedByTheirPaths) {
    FakeWindow window;
    window.paths = {Picture("a.png"), Picture("b.png"), Picture("c.png")};
    window.AtFirstPump([](FakeWindow& w) { w.paths.erase(w.paths.begin(), w.paths.begin() + 2); });
    Run(window);
    EXPECT_EQ(window.paths.size(), 1u);
    EXPECT_EQ(Outputs(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(window.messages, std::vector<Utf8Text>{"完成"});
}

// One detail per row, naming that row's path; the time left stays -1 for the first three rows.
TEST_F(RunBatchTest, ProgressNamesTheFileInFlightAndLaterTheTimeLeft) {
    FakeWindow window;
    for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png"})
        window.paths.push_back(Picture(name));
    Run(window);
    ASSERT_EQ(window.details.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(window.details[i].first, window.paths[i]) << i;
        // Unknown until three rows have shown the pace.
        if (i < 3) {
            EXPECT_EQ(window.details[i].second, -1) << i;
        } else {
            EXPECT_GE(window.details[i].second, 0) << i;
        }
    }
    EXPECT_EQ(window.underWay, (std::vector<bool>{true, false}));
}

// Missing, non-picture and empty mark files each stop the run before any output; the single
// message names the mark file and is not the usual "完成".
TEST_F(RunBatchTest, UnusableWatermarkPictureWritesNothingAndSaysSo) {
    const std::string missing = root_ + "/src/no-mark.png";
    const std::string garbage = TextFile("bad-mark.png", "not a picture at all");
    const std::string empty = TextFile("empty-mark.png", "");
    for (const std::string& mark : {missing, garbage, empty}) {
        FakeWindow window;
        window.textChecked = false;
        window.imageChecked = true;
        window.markPath = mark;
        window.paths = {Picture("a.png"), Picture("b.png")};
        Run(window);
        EXPECT_TRUE(Outputs().empty()) << mark;
        ASSERT_EQ(window.messages.size(), 1u) << mark;
        EXPECT_NE(window.messages[0].find(mark), Utf8Text::npos) << window.messages[0];
        EXPECT_EQ(window.messages[0].find("完成"), Utf8Text::npos) << window.messages[0];
    }
}

TEST_F(RunBatchTest, UnwritableProgramFolderFallsBackAndSaysWhere) {
    // A file named like the output folder blocks the program place, so the run falls back to the
    // pictures place and names it in the message.
    std::ofstream(root_ + "/program/水印生成") << "a file in the way";
    FakeWindow window;
    window.paths = {Picture("a.png")};
    Run(window);
    const std::string fallback = root_ + "/pictures/水印生成/";
    EXPECT_TRUE(fs::exists(fallback + "a.jpg"));
    EXPECT_EQ(window.messages,
              std::vector<Utf8Text>{"完成\n\n程序所在的文件夹无法写入，输出保存在：" + fallback});
}

// The first run leaves its render in LastResult; a window with neither radio checked then writes
// those bytes unchanged under the new row's name.
TEST_F(RunBatchTest, NeitherRadioCheckedWritesTheLastResult) {
    FakeWindow window;
    window.paths = {Picture("a.png")};
    Run(window);
    const ByteBuffer last = LastResult();
    ASSERT_FALSE(last.empty());

    FakeWindow neither;
    neither.textChecked = false;
    neither.paths = {Picture("z.png")};
    Run(neither);
    const std::string written = Contents(Out("z.jpg"));
    EXPECT_EQ(ByteBuffer(written.begin(), written.end()), last);
    EXPECT_EQ(neither.messages, std::vector<Utf8Text>{"完成"});

    // With nothing rendered since start there is nothing to write: no 0-byte file.
    LastResult().clear();
    fs::remove(Out("z.jpg"));
    Run(neither);
    EXPECT_FALSE(fs::exists(Out("z.jpg")));
    ASSERT_EQ(neither.messages.size(), 2u);
    EXPECT_EQ(neither.messages[1],
              "完成\n已加水印 0 张，1 个失败\n\n1 个文件没有生成输出：\n第 1 行 " +
                  neither.paths[0] + "：未选择水印");
}

// photo.jpg would be written onto itself, and link/pic.jpg reaches pic.jpg through the symlinked
// folder; both are refused, while other.png becomes other.jpg.
TEST_F(RunBatchTest, NoOutputReplacesASource) {
    // Sources inside the output folder itself, reached directly and through a symlinked folder.
    fs::create_directories(outputFolder_);
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(Out("photo.jpg")), "JPEG"));
    ASSERT_TRUE(image.save(QString::fromStdString(Out("pic.jpg")), "JPEG"));
    ASSERT_TRUE(image.save(QString::fromStdString(Out("other.png")), "PNG"));
    const std::string photoBefore = Contents(Out("photo.jpg"));
    const std::string picBefore = Contents(Out("pic.jpg"));
    fs::create_directory_symlink(outputFolder_, root_ + "/link");

    FakeWindow window;
    window.paths = {Out("photo.jpg"), root_ + "/link/pic.jpg", Out("other.png")};
    Run(window);
    EXPECT_EQ(Contents(Out("photo.jpg")), photoBefore);
    EXPECT_EQ(Contents(Out("pic.jpg")), picBefore);
    EXPECT_EQ(Decoded(Out("other.jpg")).size(), QSize(64, 48));
    EXPECT_EQ(
        window.messages,
        std::vector<Utf8Text>{"完成\n已加水印 1 张，2 个失败\n\n2 个文件没有生成输出：\n第 1 行 " +
                              Out("photo.jpg") + "：输出会覆盖源文件\n第 2 行 " + root_ +
                              "/link/pic.jpg：输出会覆盖源文件"});
}

// A read-only a.jpg keeps its contents and fails its row; b.jpg stays a symlink, and the PNG data
// lands in its target kept/b.png.
TEST_F(RunBatchTest, ReadOnlyOutputIsKeptAndSymlinkedOneWrittenThrough) {
    fs::create_directories(outputFolder_);
    std::ofstream(Out("a.jpg")) << "read-only output";
    ASSERT_EQ(::chmod(Out("a.jpg").c_str(), 0444), 0);
    fs::create_directory(root_ + "/kept");
    fs::create_symlink(root_ + "/kept/b.png", Out("b.jpg"));
    FakeWindow window;
    window.paths = {Picture("a.png"), Picture("b.png", kWhite, 200, 100)};
    Run(window);
    EXPECT_EQ(Contents(Out("a.jpg")), "read-only output");
    EXPECT_TRUE(fs::is_symlink(Out("b.jpg")));
    EXPECT_EQ(Decoded(root_ + "/kept/b.png").size(), QSize(200, 100));
    EXPECT_EQ(
        window.messages,
        std::vector<Utf8Text>{"完成\n已加水印 1 张，1 个失败\n\n1 个文件没有生成输出：\n第 1 行 " +
                              window.paths[0] + "：输出文件是只读的"});
}

// Needs root and a mountable tmpfs of 16 KiB over the output folder; anywhere else the test is
// skipped.
TEST_F(RunBatchTest, AFullDiskIsNamedInTheWindowsWords) {
    fs::create_directories(outputFolder_);
    const std::string command =
        "mount -t tmpfs -o size=16k tmpfs '" + outputFolder_ + "' 2>/dev/null";
    if (::geteuid() != 0 || std::system(command.c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // Noise does not compress: its output cannot fit.
    QImage noise(300, 300, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, static_cast<QRgb>((x * 2654435761u) ^ (y * 40503u * 7919u)));
    const std::string big = root_ + "/src/big.png";
    ASSERT_TRUE(noise.save(QString::fromStdString(big), "PNG"));
    FakeWindow window;
    window.paths = {big};
    Run(window);
    // Unmounted before the checks, so the output folder is the plain one again whatever the
    // outcome.
    std::system(("umount '" + outputFolder_ + "'").c_str());
    EXPECT_EQ(
        window.messages,
        std::vector<Utf8Text>{"完成\n已加水印 0 张，1 个失败\n\n1 个文件没有生成输出：\n第 1 行 " +
                              window.paths[0] + "：无法写入：磁盘空间不足"});
}

// The huge row must fail alone with "内存不足" while the small row after it is still written.
TEST_F(RunBatchTest, OneFileOutOfMemoryFailsAloneAndTheRunGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs far more address space than a limit leaves";
#else
    // A source of exactly the largest size read: 1 GiB, sparse, so no disk is used.
    const std::string huge = root_ + "/src/huge.png";
    std::ofstream(huge).close();
    fs::resize_file(huge, MaxWholeFileBytes);
    const std::string small = Picture("small.png");

    // Room for the run's ordinary work, not for 1 GiB more.
    long pages = 0;
    // The first field of statm is the process's total size in pages; the limit adds 400 MiB to it,
    // that is 400 << 20 = 419430400 bytes.
    std::ifstream("/proc/self/statm") >> pages;
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &previous), 0);
    rlimit limited = previous;
    limited.rlim_cur = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t{400} << 20);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);
    FakeWindow window;
    window.paths = {huge, small};
    Run(window);
    // The old limit is restored straight after the run, so the checks and teardown work without
    // it.
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &previous), 0);

    EXPECT_EQ(Outputs(), std::vector<std::string>{"small.jpg"});
    EXPECT_EQ(Decoded(Out("small.jpg")).size(), QSize(320, 240));
    EXPECT_EQ(
        window.messages,
        std::vector<Utf8Text>{"完成\n已加水印 1 张，1 个失败\n\n1 个文件没有生成输出：\n第 1 行 " +
                              huge + "：内存不足"});
#endif
}

// Run by MissingFontRefusesTheRunAndWritesNothing in a child process that sees no fonts.
TEST_F(RunBatchTest, MissingFontChild) {
    // Skipped in a normal test run; it only runs in the child process started below, which sets
    // the variable.
    if (!qEnvironmentVariableIsSet("ZX_MISSING_FONT_CHILD")) GTEST_SKIP() << "child only";
    FakeWindow window;
    window.paths = {Picture("a.png"), Picture("b.png")};
    Run(window);
    EXPECT_TRUE(Outputs().empty());
    EXPECT_EQ(window.messages,
              std::vector<Utf8Text>{"找不到字体“宋体”（需要安装 Noto Serif CJK SC 或 AR PL UMing "
                                    "CN），没有生成任何文件。"});
    EXPECT_EQ(window.hides, 1);
}

// The child runs this same test binary against a font configuration that lists no font.
TEST_F(RunBatchTest, MissingFontRefusesTheRunAndWritesNothing) {
    // A font configuration that lists no font at all.
    const std::string config = root_ + "/fonts.conf";
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FONTCONFIG_FILE", QString::fromStdString(config));
    env.insert("ZX_MISSING_FONT_CHILD", "1");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=RunBatchTest.MissingFontChild"});
    // Waits up to 120000 ms, that is two minutes, for the child.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAllStandardOutput() + child.readAllStandardError();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // An exit code of 0 alone would also accept a child that skipped; the passed line shows the
    // child test actually ran.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// The conflict policy the window chose, over an output made before the run and two rows of
// one name: the same placing as the command line's.
TEST_F(RunBatchTest, ConflictPolicyDecidesTakenNames) {
    // Each case starts from one older a.jpg and two rows named a.png in different folders.
    const struct {
        OnConflict policy;
        std::vector<std::string> outputs;
        const char* older;  // what a.jpg holds afterwards: "" when a picture replaced it
        std::string message;
    } cases[] = {
        {OnConflict::Overwrite, {"a.jpg"}, "", ""},
        {OnConflict::Skip, {"a.jpg"}, "an older output", ""},
        {OnConflict::Rename, {"a (2).jpg", "a (3).jpg", "a.jpg"}, "an older output", "完成"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.policy));
        fs::remove_all(outputFolder_);
        fs::create_directories(outputFolder_);
        std::ofstream(Out("a.jpg")) << "an older output";
        FakeWindow window;
        window.outputChoices.onConflict = c.policy;
        const std::string first = Picture("one/a.png");
        const std::string second = Picture("two/a.png", kWhite, 200, 100);
        window.paths = {first, second};
        Run(window);
        EXPECT_EQ(Outputs(), c.outputs);
        // Checks a.jpg's contents only when the case names them; an empty string marks the case
        // where a picture replaced it.
        if (*c.older != 0) {
            EXPECT_EQ(Contents(Out("a.jpg")), c.older);
        }
        ASSERT_EQ(window.messages.size(), 1u);
        // Under Rename the older file keeps a.jpg, and the rows take "a (2).jpg" and "a (3).jpg"
        // in row order.
        if (c.policy == OnConflict::Overwrite) {
            // The later row's picture stays, and the message says whose output it replaced.
            EXPECT_EQ(Decoded(Out("a.jpg")).size(), QSize(200, 100));
            EXPECT_NE(window.messages[0].find(Out("a.jpg")), std::string::npos);
        } else if (c.policy == OnConflict::Skip) {
            EXPECT_EQ(window.messages[0], "完成\n\n2 个文件因输出文件名已被占用而跳过：\n第 1 行 " +
                                              first + "：输出文件已存在\n第 2 行 " + second +
                                              "：输出文件已存在");
        } else {
            EXPECT_EQ(window.messages[0], c.message);
            EXPECT_EQ(Decoded(Out("a (2).jpg")).size(), QSize(320, 240));
            EXPECT_EQ(Decoded(Out("a (3).jpg")).size(), QSize(200, 100));
        }
    }
}

// A folder the user named that cannot take files: one message, nothing marked, nothing
// written anywhere.
TEST_F(RunBatchTest, UnusableOutputFolderWritesNothingAndSaysWhy) {
    // blocker is a file, so blocker/out can never be made; the run reports it once and stops
    // before any row.
    const std::string blocker = TextFile("not-a-folder", "a file");
    FakeWindow window;
    window.outputChoices.outputDir = blocker + "/out";
    window.paths = {Picture("a.png")};
    Run(window);
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0],
              "无法写入输出文件夹“" + blocker +
                  "/out/”（无法写入：路径中有一部分不是文件夹），没有生成任何文件。");
    EXPECT_FALSE(fs::exists(outputFolder_));
    // Unlike a run that ends for an empty box, this one never hides the progress bar.
    EXPECT_EQ(window.hides, 0);
}

// A template that names one row's file with nothing fails that row alone, in the window's
// words; the others are named by it.
TEST_F(RunBatchTest, TemplateThatNamesNothingFailsItsRow) {
    // "/a.png" has no parent folder name, so "{parent}" names it with nothing; the row fails with
    // the naming reason, not a read failure, while day1/b.png becomes day1.jpg.
    FakeWindow window;
    window.outputChoices.naming.nameTemplate = "{parent}";
    window.paths = {"/a.png", Picture("day1/b.png")};
    Run(window);
    EXPECT_EQ(Outputs(), std::vector<std::string>{"day1.jpg"});
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0],
              "完成\n已加水印 1 张，1 个失败\n\n1 个文件没有生成输出：\n第 1 行 "
              "/a.png：文件名模板给这个文件的名字是空的");
}

}  // namespace
}  // namespace zx
