// Pictures brought in by the file chooser, the empty list's hint, the drag feedback of the
// list and the 路径 box, and Qt's own dialogs in the window's language.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <memory>

#include "app/file_drop.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "batch/output_folder.h"
#include "batch/run_batch.h"
#include "tests/app/app_test_support.h"

namespace zx {
namespace {

// The samples folder comes from the build, as the ZX_SAMPLES_DIR definition.
const QString kSamples = QStringLiteral(ZX_SAMPLES_DIR);

// Calls `act` with the file chooser once it is open and modal; the chooser's own loop runs
// this timer.
class WhenChooserOpens {
  public:
    // Every 10 ms the timer looks for a visible file chooser as the active modal widget; it stops
    // before calling `act`, so `act` runs at most once, and `opened` lets the test check that the
    // chooser appeared at all.
    explicit WhenChooserOpens(std::function<void(QFileDialog&)> act) : act_(std::move(act)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (chooser == nullptr || !chooser->isVisible()) return;
            timer_.stop();
            opened = true;
            act_(*chooser);
            // A chooser that its test could not close fails the test instead of hanging it.
            if (chooser->isVisible()) {
                ADD_FAILURE() << "the chooser stayed open";
                chooser->reject();
            }
        });
        timer_.start();
    }
    bool opened = false;

  private:
    std::function<void(QFileDialog&)> act_;
    QTimer timer_;
};

// Goes to `folder` and waits until the chooser lists `names` there: a name typed or picked
// before the chooser knows it is not taken, and the chooser then stays open.
bool GoTo(QFileDialog& chooser, const QString& folder, const QStringList& names) {
    // The model fills a folder in the background, so the wait re-reads its rows until every name
    // is there; the result is false when QTest::qWaitFor runs out of time or the chooser has no
    // file-system model.
    chooser.setDirectory(folder);
    auto* model = chooser.findChild<QFileSystemModel*>();
    if (model == nullptr) return false;
    return QTest::qWaitFor([&] {
        const QModelIndex parent = model->index(folder);
        QStringList listed;
        for (int row = 0; row < model->rowCount(parent); ++row) {
            listed << model->index(row, 0, parent).data().toString();
        }
        return std::all_of(names.begin(), names.end(),
                           [&](const QString& name) { return listed.contains(name); });
    });
}

// Picks `paths` in the chooser's list, as Ctrl+click does.
void Pick(QFileDialog& chooser, const QStringList& paths) {
    // "listView" is the object name of the list inside Qt's widget-based chooser; selecting whole
    // rows marks each file as a Ctrl+click would.
    auto* files = chooser.findChild<QAbstractItemView*>(QStringLiteral("listView"));
    auto* model = chooser.findChild<QFileSystemModel*>();
    ASSERT_TRUE(files != nullptr && model != nullptr);
    for (const QString& path : paths) {
        files->selectionModel()->select(model->index(path),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// The first button in the chooser's button box with the accept role, or null when there is none.
QPushButton* AcceptButton(QFileDialog& chooser) {
    auto* buttons = chooser.findChild<QDialogButtonBox*>();
    if (buttons == nullptr) return nullptr;
    for (QAbstractButton* button : buttons->buttons()) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
            return qobject_cast<QPushButton*>(button);
        }
    }
    return nullptr;
}

// The text of the rejecting button, or empty when the chooser has no button box or no such button.
QString RejectButtonText(QFileDialog& chooser) {
    const auto* buttons = chooser.findChild<QDialogButtonBox*>();
    if (buttons == nullptr) return {};
    for (QAbstractButton* button : buttons->buttons()) {
        if (buttons->buttonRole(button) == QDialogButtonBox::RejectRole) return button->text();
    }
    return {};
}

std::unique_ptr<QMimeData> FileList(const QStringList& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// Pixels of `area` that differ clearly from `ground`.
int InkPixels(const QImage& picture, const QRect& area, const QColor& ground) {
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // Lightness runs from 0 to 255 and a difference above 60 counts. Example: on a ground
            // of 255, a pixel of 180 differs by 75 and counts, one of 220 differs by 35 and does
            // not.
            if (std::abs(picture.pixelColor(x, y).lightness() - ground.lightness()) > 60) ++ink;
        }
    }
    return ink;
}

class IntakeTest : public ::testing::Test {
  protected:
    void SetUp() override { Open(); }

    // Shared by SetUp and by tests that need a new window; the tests press keys and look for the
    // active modal widget, so the window must be active first.
    void Open() {
        window.reset();  // one window at a time, as in the program
        window = std::make_unique<MainWindow>();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The temporary folder lives as long as the fixture, so the pictures copied into it stay
        // for every window the test opens.
        ASSERT_TRUE(folder.isValid());
    }

    // A child widget found by its object name, given as UTF-8; null when no child has that name
    // and type.
    template <class Widget = QWidget>
    Widget* Control(const char* name) {
        return window->findChild<Widget*>(QString::fromUtf8(name));
    }

    QString Copy(const QString& sample, const QString& name) {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(QFile::copy(kSamples + "/" + sample, path));
        return path;
    }

    // Each row as "ordinal path", read straight from the table's first two columns.
    QStringList Rows() {
        QStringList rows;
        for (int row = 0; row < window->List()->rowCount(); ++row) {
            rows << window->List()->item(row, 0)->text() + ' ' +
                        window->List()->item(row, 1)->text();
        }
        return rows;
    }

    QTemporaryDir folder;
    std::unique_ptr<MainWindow> window;
};

TEST_F(IntakeTest, CtrlOChoosesPicturesByATypedPathAndTheRunMarksThem) {
    const QString dusk = Copy("dusk.png", "dusk.png");
    const QString meadow = Copy("meadow.jpg", "meadow.jpg");
    WhenChooserOpens typePath([&](QFileDialog& chooser) {
        EXPECT_EQ(chooser.windowTitle(), QStringLiteral("添加图片"));
        EXPECT_EQ(chooser.fileMode(), QFileDialog::ExistingFiles);
        EXPECT_EQ(chooser.parentWidget(), window.get());
        const QStringList filters = chooser.nameFilters();
        ASSERT_FALSE(filters.isEmpty());
        // The first filter must name every one of these patterns, the upper-case "*.JPG" among
        // them.
        for (const char* pattern : {"*.png", "*.jpg", "*.JPG", "*.heic", "*.avif", "*.webp"}) {
            EXPECT_TRUE(filters.front().contains(QLatin1String(pattern))) << pattern;
        }
        auto* name = chooser.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        // The user goes to the folder, then types the picture's name.
        ASSERT_TRUE(GoTo(chooser, folder.path(), {"dusk.png"}));
        QTest::keyClicks(name, QStringLiteral("dusk.png"));
        // The chooser's completion list would take the Return; its own button opens.
        if (name->completer() != nullptr) name->completer()->popup()->hide();
        QPushButton* open = AcceptButton(chooser);
        ASSERT_NE(open, nullptr);
        EXPECT_TRUE(open->isEnabled());
        open->click();
    });
    // Ctrl+O pressed in the list opens the chooser; its modal loop runs the timer above, so the
    // call returns only after the chooser has closed.
    QTest::keyClick(window->List(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(typePath.opened);
    EXPECT_EQ(Rows(), QStringList{"1 " + dusk});

    // Several at once, by the button: numbered as one drop, after the rows already there.
    WhenChooserOpens pickTwo([&](QFileDialog& chooser) {
        ASSERT_TRUE(GoTo(chooser, folder.path(), {"dusk.png", "meadow.jpg"}));
        Pick(chooser, {dusk, meadow});
        ASSERT_NE(AcceptButton(chooser), nullptr);
        AcceptButton(chooser)->click();
    });
    Control<QPushButton>("添加图片按钮")->click();
    ASSERT_TRUE(pickTwo.opened);
    // The two picked files are numbered 1 and 2 after the existing row, which keeps its own 1.
    EXPECT_EQ(Rows(), (QStringList{"1 " + dusk, "1 " + dusk, "2 " + meadow}));

    // A cancelled chooser adds nothing.
    // From an edit box too, once the window is active again.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    Control("编辑框1")->setFocus();
    WhenChooserOpens cancel([](QFileDialog& chooser) { chooser.reject(); });
    QTest::keyClick(Control("编辑框1"), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(cancel.opened);
    // The cancelled chooser changed nothing: the three rows from before remain.
    EXPECT_EQ(window->List()->rowCount(), 3);

    // One row and a watermark text make a run small enough to check by its output.
    window->List()->setRowCount(1);
    Control<QLineEdit>("编辑框1")->setText(QStringLiteral("水印"));
    QTemporaryDir program;
    // Made before the run, so it is already polling when the run's message box opens.
    test::MessageCatcher catcher;
    RunBatch(window->Operations(), OutputFolderPlaces{program.path().toStdString(), "", ""});
    ASSERT_EQ(catcher.Messages().size(), 1u);
    EXPECT_EQ(catcher.Messages()[0].text, QStringLiteral("完成"));
    // The output sits in "水印生成" under the given folder, with the picture's base name and a .jpg
    // extension.
    const QImage marked(program.path() + "/水印生成/dusk.jpg");
    const QImage source(dusk);
    ASSERT_FALSE(marked.isNull());
    EXPECT_EQ(marked.size(), source.size());
    // Both are converted to one format, so only their pixels are compared.
    EXPECT_NE(marked.convertToFormat(QImage::Format_ARGB32),
              source.convertToFormat(QImage::Format_ARGB32));
}

TEST_F(IntakeTest, AddFolderListsThePicturesInsideItAsADroppedFolderDoes) {
    QDir(folder.path()).mkdir("pics");
    const QString a = Copy("meadow.jpg", "pics/a.jpg");
    const QString b = Copy("dusk.png", "pics/b.png");
    QFile notes(folder.filePath("pics/notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("no picture");
    notes.close();
    WhenChooserOpens choose([&](QFileDialog& chooser) {
        EXPECT_EQ(chooser.windowTitle(), QStringLiteral("添加文件夹"));
        EXPECT_EQ(chooser.fileMode(), QFileDialog::Directory);
        ASSERT_TRUE(GoTo(chooser, folder.path(), {"pics"}));
        Pick(chooser, {folder.filePath("pics")});
        ASSERT_NE(AcceptButton(chooser), nullptr);
        AcceptButton(chooser)->click();
    });
    Control<QPushButton>("添加文件夹按钮")->click();
    ASSERT_TRUE(choose.opened);
    // Only the pictures directly inside the folder are listed, numbered as one drop; "notes.txt"
    // is left out.
    EXPECT_EQ(Rows(), (QStringList{"1 " + a, "2 " + b}));
}

TEST_F(IntakeTest, NewButtonsSitBetweenTheRadioButtonsAndTheTextGroup) {
    const QRect radios = Control("单选框1")->geometry().united(Control("单选框2")->geometry());
    const QRect textGroup = Control("分组框2")->geometry();
    for (const char* name : {"添加图片按钮", "添加文件夹按钮"}) {
        SCOPED_TRACE(name);
        QWidget* button = Control(name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->parentWidget(), Control("分组框1"));
        // Each button sits inside the first group box, below both radio buttons and above the text
        // group.
        EXPECT_GT(button->geometry().top(), radios.bottom());
        EXPECT_LT(button->geometry().bottom(), textGroup.top());
        // The text fits: nothing of the button's words is cut.
        const auto* push = static_cast<QPushButton*>(button);
        // Eight pixels are left for the button's margins beyond the width of its words.
        EXPECT_LE(push->fontMetrics().horizontalAdvance(push->text()) + 8, push->width());
    }
    EXPECT_FALSE(
        Control("添加图片按钮")->geometry().intersects(Control("添加文件夹按钮")->geometry()));
}

TEST_F(IntakeTest, EmptyListShowsAHintThatTheFirstRowTakesAway) {
    QWidget* rows = window->List()->viewport();
    const QColor base = rows->palette().color(QPalette::Base);
    // A band 60 pixels tall across the middle of the rows area, where the hint is drawn.
    const QRect middle(0, rows->height() / 2 - 30, rows->width(), 60);
    // More than 50 differing pixels count as the hint being shown; zero means nothing is drawn in
    // the band.
    EXPECT_GT(InkPixels(rows->grab().toImage(), middle, base), 50);
    window->Operations().WriteListCell(window->Operations().AppendListRow(), 1, "/p/a.png");
    // The repaint is processed before the viewport is grabbed, so the image shows the new state.
    QCoreApplication::processEvents();
    EXPECT_EQ(InkPixels(rows->grab().toImage(), middle, base), 0);
    // Clearing the list brings the hint back.
    window->ClearList();
    QCoreApplication::processEvents();
    EXPECT_GT(InkPixels(rows->grab().toImage(), middle, base), 50);
}

TEST_F(IntakeTest, ListIsHighlightedOnlyWhileADragItWouldTakeIsOverIt) {
    QWidget* rows = window->List()->viewport();
    const QColor highlight = window->List()->palette().color(QPalette::Highlight);
    const auto edgeIsHighlighted = [&] {
        QCoreApplication::processEvents();
        // The highlight is read from one pixel at the left edge, halfway down, and must match the
        // palette's Highlight colour exactly.
        return rows->grab().toImage().pixelColor(1, rows->height() / 2) == highlight;
    };
    const QPoint at = rows->rect().center();
    const struct {
        const char* what;
        std::function<std::unique_ptr<QMimeData>()> data;
        bool highlighted;
    } cases[] = {
        {"files", [&] { return FileList({kSamples + "/dusk.png"}); }, true},
        {"text",
         [] {
             auto text = std::make_unique<QMimeData>();
             text->setText("dusk.png");
             return text;
         },
         false},
        {"web link",
         [] {
             auto link = std::make_unique<QMimeData>();
             link->setUrls({QUrl("https://example.org/a.png")});
             return link;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<QMimeData> data = c.data();
        // Here the events go straight to the viewport, not through the window's routing used in
        // the drop tests.
        QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(rows, &enter);
        EXPECT_EQ(edgeIsHighlighted(), c.highlighted);
        QDragLeaveEvent leave;
        QApplication::sendEvent(rows, &leave);
        // Leaving must clear the highlight whether or not it was shown.
        EXPECT_FALSE(edgeIsHighlighted());
    }
    // A drop ends the highlight too.
    const std::unique_ptr<QMimeData> files = FileList({kSamples + "/dusk.png"});
    QDragEnterEvent enter(at, Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rows, &enter);
    ASSERT_TRUE(edgeIsHighlighted());
    QDropEvent drop(at, Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rows, &drop);
    EXPECT_FALSE(edgeIsHighlighted());
    // The drop was taken as well: one row.
    EXPECT_EQ(window->List()->rowCount(), 1);
}

TEST_F(IntakeTest, OnePictureDroppedOnThePathBoxFillsIt) {
    auto* path = Control<QLineEdit>("编辑框2");
    const QPoint at = path->rect().center();
    // Sends the drop only when the enter was accepted, so a refused enter reports false with no
    // drop at all.
    const auto dropOn = [&](const QMimeData& data) {
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(path, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(path, &drop);
        return drop.isAccepted();
    };
    path->setText(QStringLiteral("old.png"));
    // Two files name no one watermark picture: refused, the box keeps its text.
    EXPECT_FALSE(dropOn(*FileList({kSamples + "/mark.png", kSamples + "/dusk.png"})));
    EXPECT_EQ(path->text(), QStringLiteral("old.png"));
    EXPECT_TRUE(dropOn(*FileList({kSamples + "/mark.png"})));
    EXPECT_EQ(path->text(), kSamples + "/mark.png");
    EXPECT_EQ(window->List()->rowCount(), 0);  // the list takes nothing from it
}

TEST_F(IntakeTest, QtsOwnDialogsSpeakTheWindowsLanguage) {
    struct Case {
        const char* language;
        const char* title;
        const char* cancel;
        const char* button;
    };
    for (const Case& c : {Case{"en", "Add Pictures", "Cancel", "Add Pictures…"},
                          Case{"zh", "添加图片", "取消", "添加图片…"}}) {
        SCOPED_TRACE(c.language);
        // InstallTranslation returns the language it put in place, which must be the one asked
        // for.
        ASSERT_EQ(InstallTranslation(QString::fromUtf8(c.language), QString()),
                  QString::fromUtf8(c.language));
        Open();  // the window's words are set when it is made
        EXPECT_EQ(Control<QPushButton>("添加图片按钮")->text(), QString::fromUtf8(c.button));
        WhenChooserOpens look([&](QFileDialog& chooser) {
            EXPECT_EQ(chooser.windowTitle(), QString::fromUtf8(c.title));
            // The '&' marks a keyboard mnemonic and is removed before comparing.
            EXPECT_EQ(RejectButtonText(chooser).remove(u'&'), QString::fromUtf8(c.cancel));
            chooser.reject();
        });
        // The same Ctrl+O as above opens the chooser whose title and cancel text are checked.
        QTest::keyClick(window->List(), Qt::Key_O, Qt::ControlModifier);
        EXPECT_TRUE(look.opened);
    }
}

}  // namespace
}  // namespace zx
