// The batch run through the real window: its buttons, its boxes, its list and its messages.

#include <gtest/gtest.h>

#include <QApplication>

#include <QColorSpace>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <filesystem>
#include <memory>

#include "app/file_drop.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "batch/output_folder.h"
#include "batch/run_batch.h"
#include "platform/gdiplus.h"
#include "tests/app/app_test_support.h"
#include "tests/support/strict_png.h"

namespace zx {
namespace {

const QString kSamples = QStringLiteral(ZX_SAMPLES_DIR);

class RunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window.reset();  // one window at a time, as in the program
        ASSERT_TRUE(sources.isValid());
        window = std::make_unique<MainWindow>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Sources get names of their own, so outputs in the shared program folder are ours.
        prefix = QStringLiteral("zx-app-run-%1-").arg(QCoreApplication::applicationPid());
    }

    void TearDown() override {
        // Whatever a test wrote, the strict reader must take it.
        for (const QString& output : outputs) {
            if (QFile::exists(output)) {
                const test::StrictPng png = test::DecodePngFileStrictly(output.toStdString());
                EXPECT_TRUE(png.ok) << output.toStdString() << ": " << png.error;
            }
            QFile::remove(output);
        }
    }

    // A copy of a sample picture under a name of this test; its output in the program folder
    // is removed when the test ends.
    QString Source(const QString& sample, const QString& name) {
        const QString path = sources.filePath(prefix + name);
        EXPECT_TRUE(QFile::copy(kSamples + "/" + sample, path));
        outputs << ProgramOutput(name);
        return path;
    }

    QString ProgramOutput(const QString& name) const {
        return QString::fromStdString(ProgramFolder()) + "/水印生成/" + prefix +
               QFileInfo(name).completeBaseName() + ".jpg";
    }

    void List(const QStringList& paths) {
        std::vector<Utf8Text> texts;
        for (const QString& path : paths) texts.push_back(path.toStdString());
        OnFilesDropped(window->Operations(), BuildDroppedFilesText(texts));
    }

    template <class Widget = QWidget>
    Widget* Control(const char* name) {
        return window->findChild<Widget*>(QString::fromUtf8(name));
    }

    void Click(const char* button) { QTest::mouseClick(Control(button), Qt::LeftButton); }

    QTemporaryDir sources;
    std::unique_ptr<MainWindow> window;
    QString prefix;
    QStringList outputs;
};

// Size of the picture a file decodes to; invalid when it is no PNG. The strict reader must
// take the file, and Qt's reader must see the same pixels.
QSize DecodedPngSize(const QString& path) {
    const test::StrictPng strict = test::DecodePngFileStrictly(path.toStdString());
    EXPECT_TRUE(strict.ok) << path.toStdString() << ": " << strict.error;
    if (!strict.ok) return {};
    const QImage exact =
        QImage(strict.rgba.data(), static_cast<int>(strict.width), static_cast<int>(strict.height),
               static_cast<qsizetype>(strict.width) * 4, QImage::Format_RGBA8888)
            .copy();
    QImage lenient;
    EXPECT_TRUE(lenient.load(path, "PNG")) << path.toStdString();
    QImage pixels = lenient.convertToFormat(QImage::Format_RGBA8888);
    pixels.setColorSpace({});  // the pixels, not the profile that travels with them
    EXPECT_EQ(pixels, exact) << path.toStdString();
    return exact.size();
}

TEST_F(RunTest, EmptyListMakesTheFolderAndSaysDone) {
    QTemporaryDir program;
    test::MessageCatcher catcher;
    RunBatch(window->Operations(), OutputFolderPlaces{program.path().toStdString(), "", ""});
    const QDir output(program.path() + "/水印生成");
    EXPECT_TRUE(output.exists());
    EXPECT_TRUE(output.entryList(QDir::Files | QDir::Hidden).isEmpty());
    ASSERT_EQ(catcher.Messages().size(), 1u);
    EXPECT_EQ(catcher.Messages()[0].text, QStringLiteral("完成"));
    EXPECT_FALSE(Control("进度条1")->isVisible());
}

// Also run on X and under a Wayland compositor (e2e_end_message.sh): there a box without an
// owner opens apart from the window it blocks.
TEST_F(RunTest, EndMessageCountsTheRunAndBelongsToTheWindow) {
    QTemporaryDir program;
    ASSERT_TRUE(program.isValid());
    const QString good = Source("dusk.png", "counted.png");
    const QString missing = sources.filePath(prefix + "missing.png");
    List({good, missing, good});
    Control<QLineEdit>("编辑框1")->insert(QStringLiteral("水印"));
    test::MessageCatcher catcher;
    const QWindow* handle = window->windowHandle();
    bool ownedByWindow = false;
    catcher.onMessage = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ownedByWindow = box != nullptr && box->windowHandle() != nullptr &&
                        box->windowHandle()->transientParent() == handle;
    };
    RunBatch(window->Operations(), OutputFolderPlaces{program.path().toStdString(), "", ""});
    ASSERT_EQ(catcher.Messages().size(), 1u);
    const test::CaughtMessage& box = catcher.Messages()[0];
    const QStringList lines = box.text.split(u'\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("完成"));
    EXPECT_EQ(lines[1], QStringLiteral("已加水印 2 张，1 个失败"));
    EXPECT_EQ(lines[3], QStringLiteral("1 个文件没有生成输出："));
    EXPECT_EQ(box.owner, window.get());
    EXPECT_TRUE(ownedByWindow);
    // Where the program places windows itself (not under Wayland), centred on its owner; on
    // an X server without a window manager Qt guesses the frames, within some 50 pixels.
    if (QGuiApplication::platformName() != QLatin1String("wayland")) {
        EXPECT_LE((box.centre - box.ownerCentre).manhattanLength(), 80)
            << box.centre.x() << "," << box.centre.y() << " on " << box.ownerCentre.x() << ","
            << box.ownerCentre.y();
    }
}

TEST_F(RunTest, SourcesAndReadOnlyOutputsAreNeverReplaced) {
    QTemporaryDir program;
    const QString folder = program.path() + "/水印生成/";
    ASSERT_TRUE(QDir().mkpath(folder));
    // A source in the output folder itself, and an older output that is read-only.
    const QString inside = folder + "meadow.jpg";
    ASSERT_TRUE(QFile::copy(kSamples + "/meadow.jpg", inside));
    const QString dusk = sources.filePath("dusk.png");
    ASSERT_TRUE(QFile::copy(kSamples + "/dusk.png", dusk));
    QFile older(folder + "dusk.jpg");
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("older output");
    older.close();
    ASSERT_TRUE(QFile::setPermissions(folder + "dusk.jpg", QFile::ReadOwner));
    const QString mark = sources.filePath("mark.png");
    ASSERT_TRUE(QFile::copy(kSamples + "/mark.png", mark));
    const QByteArray before = [&] {
        QFile file(inside);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    List({inside, dusk, mark});
    Control<QLineEdit>("编辑框1")->insert(QStringLiteral("水印"));
    test::MessageCatcher catcher;
    RunBatch(window->Operations(), OutputFolderPlaces{program.path().toStdString(), "", ""});
    ASSERT_EQ(catcher.Messages().size(), 1u);
    EXPECT_EQ(catcher.Messages()[0].text,
              "完成\n已加水印 1 张，2 个失败\n\n2 个文件没有生成输出：\n第 1 行 " + inside +
                  "：输出会覆盖源文件\n第 2 行 " + dusk + "：输出文件是只读的");
    QFile after(inside);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
    QFile kept(folder + "dusk.jpg");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("older output"));
    EXPECT_EQ(DecodedPngSize(folder + "mark.jpg"), QImage(mark).size());
}

TEST_F(RunTest, EitherButtonMarksEveryListedPicture) {
    struct Case {
        const char* button;
        const char* radio;
        const char* box;
        QString boxText;
    };
    const Case cases[] = {
        {"按钮1", "单选框1", "编辑框1", QStringLiteral("水印 Zandolex")},
        {"按钮2", "单选框2", "编辑框2", kSamples + "/mark.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        SetUp();
        const QString png = Source("dusk.png", QStringLiteral("dusk-%1.png").arg(c.button));
        const QString jpg = Source("meadow.jpg", QStringLiteral("meadow-%1.jpg").arg(c.button));
        List({png, jpg});
        Control<QRadioButton>(c.radio)->click();
        Control<QLineEdit>(c.box)->insert(c.boxText);
        test::MessageCatcher catcher;
        Click(c.button);
        ASSERT_EQ(catcher.Messages().size(), 1u);
        EXPECT_EQ(catcher.Messages()[0].text, QStringLiteral("完成"));
        const QString pngOut = outputs[outputs.size() - 2];
        const QString jpgOut = outputs[outputs.size() - 1];
        EXPECT_EQ(DecodedPngSize(pngOut), QImage(png).size());
        EXPECT_EQ(DecodedPngSize(jpgOut), QImage(jpg).size());
        // The mark changed the picture: the output is not the source re-encoded.
        EXPECT_NE(QImage(pngOut).convertToFormat(QImage::Format_ARGB32),
                  QImage(png).convertToFormat(QImage::Format_ARGB32));
        EXPECT_FALSE(Control("进度条1")->isVisible());
    }
}

TEST_F(RunTest, EmptyBoxOfTheChosenWatermarkWritesNothingAndSaysNothing) {
    for (const char* radio : {"单选框1", "单选框2"}) {
        SCOPED_TRACE(radio);
        SetUp();
        List({Source("dusk.png", QStringLiteral("empty-box-%1.png").arg(radio))});
        Control<QRadioButton>(radio)->click();
        test::MessageCatcher catcher;
        Click("按钮1");
        EXPECT_TRUE(catcher.Messages().empty());
        EXPECT_FALSE(QFile::exists(outputs.back()));
        EXPECT_FALSE(Control("进度条1")->isVisible());
    }
}

TEST_F(RunTest, ClosingTheWindowDuringARunStopsIt) {
    QStringList rows;
    for (int i = 0; i < 6; ++i) rows << Source("meadow.jpg", QStringLiteral("close-%1.jpg").arg(i));
    List(rows);
    Control<QLineEdit>("编辑框1")->insert(QStringLiteral("水印"));
    test::MessageCatcher catcher;
    // As in the program: the click comes from the main loop, which ends when the last window
    // closes; Esc arrives while the run lets the first row's events through.
    QApplication::setQuitOnLastWindowClosed(true);
    bool runReturned = false;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [this] { QTest::keyClick(window->List(), Qt::Key_Escape); });
        Click("按钮1");
        runReturned = true;
    });
    // Should the loop not end, this ends it with a failing code instead of hanging.
    // A timer of this test's own: a later test's loop must not be ended by it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(60000);
    const int exitCode = QCoreApplication::exec();
    QApplication::setQuitOnLastWindowClosed(false);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(runReturned);
    EXPECT_TRUE(window->Closed());
    EXPECT_FALSE(GdiplusSessionOpen());
    EXPECT_TRUE(catcher.Messages().empty());
    // At most the row whose render was under way was finished; the rest were not visited.
    int written = 0;
    for (const QString& output : outputs) written += QFile::exists(output) ? 1 : 0;
    EXPECT_LE(written, 1);
    // The window's controls were left as they were.
    EXPECT_EQ(window->List()->rowCount(), 6);
}

TEST_F(RunTest, DropAndSecondClickWhileARunPumpsEvents) {
    const QString a = Source("dusk.png", "nested-a.png");
    const QString b = Source("dusk.png", "nested-b.png");
    const QString c = Source("meadow.jpg", "nested-c.jpg");
    List({a, b});
    Control<QLineEdit>("编辑框1")->insert(QStringLiteral("水印"));
    std::int32_t rowsAfterDrop = -1;
    bool buttonsEnabledDuringRun = true;
    QTimer::singleShot(0, [&] {
        // A real drop through the window's routing, then clicks on both buttons: one run at
        // a time, so neither starts another.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(c)});
        QWindow* handle = window->windowHandle();
        const QPoint at = window->List()->geometry().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &drop);
        rowsAfterDrop = window->Operations().ListRowCount();
        buttonsEnabledDuringRun = Control("按钮1")->isEnabled() || Control("按钮2")->isEnabled();
        QTest::mouseClick(Control("按钮2"), Qt::LeftButton);
        QTest::mouseClick(Control("按钮1"), Qt::LeftButton);
    });
    test::MessageCatcher catcher;
    Click("按钮1");
    EXPECT_EQ(rowsAfterDrop, 3);
    EXPECT_FALSE(buttonsEnabledDuringRun);
    ASSERT_EQ(catcher.Messages().size(), 1u);
    EXPECT_EQ(catcher.Messages()[0].text, QStringLiteral("完成"));
    // The rows counted at the start are written; the dropped one waits for the next run.
    EXPECT_TRUE(QFile::exists(outputs[0]));
    EXPECT_TRUE(QFile::exists(outputs[1]));
    EXPECT_FALSE(QFile::exists(outputs[2]));
    EXPECT_FALSE(Control("进度条1")->isVisible());
    EXPECT_TRUE(Control("按钮1")->isEnabled());
    EXPECT_TRUE(Control("按钮2")->isEnabled());
}

TEST_F(RunTest, DoubleClickGivesOneRunAndOneBox) {
    QStringList rows;
    for (int i = 0; i < 3; ++i) rows << Source("dusk.png", QStringLiteral("double-%1.png").arg(i));
    List(rows);
    Control<QLineEdit>("编辑框1")->insert(QStringLiteral("水印"));
    // The second click of a double-click arrives while the first click's run lets events
    // through, as it does from a real mouse.
    QTimer::singleShot(0, [this] {
        QTest::mouseDClick(Control("按钮1"), Qt::LeftButton);
        QTest::mouseClick(Control("按钮1"), Qt::LeftButton);
    });
    test::MessageCatcher catcher;
    Click("按钮1");
    ASSERT_EQ(catcher.Messages().size(), 1u);
    EXPECT_EQ(catcher.Messages()[0].text, QStringLiteral("完成"));
    for (const QString& output : outputs) EXPECT_TRUE(DecodedPngSize(output).isValid());
}

TEST_F(RunTest, StopEndsTheRunAfterTheRowInFlightAndWritesNothingAfterIt) {
    auto* stop = Control<QPushButton>("停止按钮");
    ASSERT_NE(stop, nullptr);
    EXPECT_FALSE(stop->isVisible());
    // Beside the progress bar, inside 分组框1, below 分组框3: no control of the window moves.
    auto* bar = Control("进度条1");
    EXPECT_EQ(stop->parentWidget(), Control("分组框1"));
    EXPECT_EQ(stop->geometry().top(), bar->geometry().top());
    EXPECT_GT(stop->geometry().left(), bar->geometry().right());
    EXPECT_LE(stop->geometry().right(), Control("分组框3")->geometry().right());
    EXPECT_GE(stop->geometry().top(), Control("分组框3")->geometry().bottom());

    QStringList rows;
    for (int i = 0; i < 6; ++i) rows << Source("meadow.jpg", QStringLiteral("stop-%1.jpg").arg(i));
    List(rows);
    Control<QLineEdit>("编辑框1")->insert(QStringLiteral("水印"));
    bool stopShown = false;
    QTimer::singleShot(0, [&] {
        stopShown = stop->isVisible() && stop->isEnabled();
        QTest::mouseClick(stop, Qt::LeftButton);
    });
    test::MessageCatcher catcher;
    Click("按钮1");
    EXPECT_TRUE(stopShown);
    ASSERT_EQ(catcher.Messages().size(), 1u);
    EXPECT_EQ(catcher.Messages()[0].text, QStringLiteral("已停止：已处理 1 行，共 6 行"));
    EXPECT_TRUE(DecodedPngSize(outputs[0]).isValid());
    for (int i = 1; i < 6; ++i) EXPECT_FALSE(QFile::exists(outputs[i])) << i;
    EXPECT_FALSE(stop->isVisible());
    EXPECT_FALSE(Control("进度条1")->isVisible());

    // The next run starts afresh: the stop was for the run that ended.
    Click("按钮1");
    ASSERT_EQ(catcher.Messages().size(), 2u);
    EXPECT_EQ(catcher.Messages()[1].text, QStringLiteral("完成"));
    for (const QString& output : outputs) EXPECT_TRUE(QFile::exists(output));
}

TEST_F(RunTest, RemovingRowsDuringARunLeavesTheRunItsRows) {
    QStringList rows;
    for (int i = 0; i < 4; ++i) rows << Source("dusk.png", QStringLiteral("remove-%1.png").arg(i));
    List(rows);
    Control<QLineEdit>("编辑框1")->insert(QStringLiteral("水印"));
    QTimer::singleShot(0, [this] {
        window->List()->model()->removeRow(0);
        window->List()->model()->removeRows(1, 2);
    });
    test::MessageCatcher catcher;
    Click("按钮1");
    EXPECT_EQ(window->List()->rowCount(), 1);
    ASSERT_EQ(catcher.Messages().size(), 1u);
    EXPECT_EQ(catcher.Messages()[0].text, QStringLiteral("完成"));
    for (const QString& output : outputs) EXPECT_TRUE(DecodedPngSize(output).isValid());
}

TEST_F(RunTest, ProgressNamesTheFileInFlight) {
    QStringList rows;
    for (int i = 0; i < 3; ++i) rows << Source("dusk.png", QStringLiteral("p%1.png").arg(i));
    List(rows);
    Control<QLineEdit>("编辑框1")->insert(QStringLiteral("水印"));
    auto* bar = Control<QProgressBar>("进度条1");
    QString text, tip;
    QTimer::singleShot(0, [&] {
        text = bar->text();
        tip = bar->toolTip();
    });
    test::MessageCatcher catcher;
    Click("按钮1");
    const QString first = QFileInfo(rows[0]).fileName();
    EXPECT_EQ(tip, first);
    // The name may be cut in its middle to fit the bar; its start stays.
    EXPECT_TRUE(text.startsWith(QStringLiteral("0 / 3 ") + first.left(4))) << text.toStdString();
    EXPECT_EQ(catcher.Messages().size(), 1u);
}

TEST_F(RunTest, SettingsChangedDuringARunTakeEffectFromTheNextRow) {
    const QString first = Source("dusk.png", "settings-first.png");
    const QString second = Source("dusk.png", "settings-second.png");
    List({first, second});
    Control<QLineEdit>("编辑框1")->insert(QStringLiteral("水印"));
    // While the first row renders, the user picks the image watermark with 编辑框2 empty:
    // the second row ends the run, silently.
    QTimer::singleShot(0, [this] { QTest::mouseClick(Control("单选框2"), Qt::LeftButton); });
    test::MessageCatcher catcher;
    Click("按钮1");
    EXPECT_TRUE(Control<QRadioButton>("单选框2")->isChecked());
    EXPECT_TRUE(catcher.Messages().empty());
    EXPECT_TRUE(DecodedPngSize(outputs[0]).isValid());
    EXPECT_FALSE(QFile::exists(outputs[1]));
    EXPECT_FALSE(Control("进度条1")->isVisible());
}

TEST_F(RunTest, SourceWhoseNameIsNotUtf8IsMarked) {
    // "测试" in GBK bytes: the row keeps the bytes, so the file opens and its output is named
    // with the same bytes.
    const std::string base = prefix.toStdString() + "\xB2\xE2\xCA\xD4";
    const std::string source = sources.path().toStdString() + "/" + base + ".png";
    std::filesystem::copy_file((kSamples + "/dusk.png").toStdString(), source);
    const std::filesystem::path output = ProgramFolder() + "/水印生成/" + base + ".jpg";
    OnFilesDropped(window->Operations(), source);
    EXPECT_EQ(window->Operations().ReadListCell(0, 1), source);
    Control<QLineEdit>("编辑框1")->insert(QStringLiteral("水印"));
    test::MessageCatcher catcher;
    Click("按钮1");
    ASSERT_EQ(catcher.Messages().size(), 1u);
    EXPECT_EQ(catcher.Messages()[0].text, QStringLiteral("完成"));
    EXPECT_TRUE(std::filesystem::is_regular_file(output));
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
}

TEST_F(RunTest, RelativeWatermarkPathIsReadFromTheProgramFolder) {
    // Started from elsewhere, the program makes its own folder current.
    QDir::setCurrent(QDir::tempPath());
    EXPECT_EQ(PrepareProcess(), ProgramFolder());
    EXPECT_EQ(QDir::currentPath().toStdString(), ProgramFolder());

    const QString mark = prefix + "mark.png";
    const QString markInProgramFolder = QString::fromStdString(ProgramFolder()) + "/" + mark;
    ASSERT_TRUE(QFile::copy(kSamples + "/mark.png", markInProgramFolder));
    List({Source("dusk.png", "relative-mark.png")});
    Control<QRadioButton>("单选框2")->click();
    Control<QLineEdit>("编辑框2")->insert(mark);  // a bare file name
    test::MessageCatcher catcher;
    Click("按钮2");
    QFile::remove(markInProgramFolder);
    ASSERT_EQ(catcher.Messages().size(), 1u);
    EXPECT_EQ(catcher.Messages()[0].text, QStringLiteral("完成"));
    EXPECT_TRUE(DecodedPngSize(outputs.back()).isValid());
}

}  // namespace
}  // namespace zx
