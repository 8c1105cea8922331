// The window as the user meets it: controls, keyboard, window operations.

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>

#include "app/file_drop.h"
#include "app/main_window.h"
#include "batch/output_folder.h"
#include "batch/run_batch.h"
#include "platform/gdiplus.h"
#include "tests/app/app_test_support.h"

namespace zx {
namespace {

// Each test starts with its own MainWindow, shown and active. A test that needs a second fresh
// window, such as the loop in the Escape test or a window opened under a dark palette, calls SetUp
// again and replaces the first one.
class WindowTest : public ::testing::Test {
  protected:
    // Waiting for activation matters because the keyboard tests send keys to
    // QApplication::focusWidget(), and that only points into a window once the window is active.
    // If activation never happens, the ASSERT stops the test here instead of letting it fail later
    // on a null focus widget.
    void SetUp() override {
        window.reset();  // one window at a time, as in the program
        window = std::make_unique<MainWindow>();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // findChild searches every descendant by object name and casts with qobject_cast. It returns
    // null both when no object has the name and when the object is not a Widget. The default type
    // lets callers that only need focus or geometry leave out the template argument.
    template <class Widget = QWidget>
    Widget* Control(const char* name) {
        return window->findChild<Widget*>(QString::fromUtf8(name));
    }

    // Owns the window under test. Resetting it deletes the window together with every child
    // control, so pointers taken through Control go stale after SetUp runs again.
    std::unique_ptr<MainWindow> window;
};

// Each row names a control, the object name of its parent, its class, its geometry relative to
// that parent, and its caption or text. For example, 编辑框1 sits at (60, 24) inside 分组框2, which
// itself sits at (20, 104) inside 分组框1.
TEST_F(WindowTest, EveryControlSitsAtItsRectangleInsideItsParent) {
    struct Row {
        const char* name;
        const char* parent;
        const char* className;
        QRect rect;
        const char* text;
    };
    const Row table[] = {
        {"超级列表框1", "MainWindow", "QTableWidget", {8, 8, 576, 416}, ""},
        {"分组框1", "MainWindow", "QGroupBox", {600, 8, 240, 416}, "设置"},
        {"单选框1", "分组框1", "QRadioButton", {16, 32, 96, 32}, "文字水印"},
        {"单选框2", "分组框1", "QRadioButton", {133, 32, 96, 32}, "图片水印"},
        {"分组框2", "分组框1", "QGroupBox", {20, 104, 200, 112}, "文字水印"},
        {"标签1", "分组框2", "QLabel", {9, 24, 48, 32}, "内容："},
        {"编辑框1", "分组框2", "QLineEdit", {60, 24, 128, 32}, ""},
        {"按钮1", "分组框2", "QPushButton", {12, 68, 176, 32}, "确定"},
        {"分组框3", "分组框1", "QGroupBox", {20, 240, 200, 112}, "图片水印"},
        {"标签2", "分组框3", "QLabel", {8, 24, 44, 32}, "路径："},
        {"编辑框2", "分组框3", "QLineEdit", {60, 24, 128, 32}, ""},
        {"按钮2", "分组框3", "QPushButton", {8, 69, 180, 32}, "确定"},
    };
    for (const Row& row : table) {
        // Adds the control's name to every failure reported in this iteration.
        SCOPED_TRACE(row.name);
        QWidget* control = Control(row.name);
        // The ASSERT ends the test at the first missing control, because the lines below
        // dereference it.
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->inherits(row.className));
        ASSERT_NE(control->parentWidget(), nullptr);
        EXPECT_EQ(control->parentWidget()->objectName().toStdString(), row.parent);
        EXPECT_EQ(control->geometry(), row.rect);
        EXPECT_TRUE(control->isVisible());
        EXPECT_TRUE(control->isEnabled());
        // The text comes from whichever cast matches. The radio buttons and push buttons both
        // match through QAbstractButton, while the QTableWidget matches none and keeps an empty
        // string, which is why its row expects "".
        QString text;
        if (auto* group = qobject_cast<QGroupBox*>(control)) text = group->title();
        if (auto* button = qobject_cast<QAbstractButton*>(control)) text = button->text();
        if (auto* label = qobject_cast<QLabel*>(control)) text = label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(control)) text = edit->text();
        EXPECT_EQ(text.toStdString(), row.text);
    }
    // Every control of the window is in the table, and so is the drop object.
    QObject* drop = window->findChild<QObject*>(QStringLiteral("拖放对象1"));
    ASSERT_NE(drop, nullptr);
    // The drop object is a plain QObject held directly by the window, not a widget, so it has no
    // geometry to check.
    EXPECT_FALSE(drop->isWidgetType());
    EXPECT_EQ(drop->parent(), window.get());
}

// Depends on the test display: the frame must be exactly 2 pixels on each side and the primary
// screen must be 1366 x 768. The ASSERTs stop the test if either differs, rather than reporting
// wrong sizes.
TEST_F(WindowTest, WindowHasItsTitleSizePlaceAndFrame) {
    EXPECT_EQ(window->windowTitle().toStdString(),
              "ZandolexV1.0   by：Tivernak      使用说明：拖放图片到列表框（支持批量）");
    // With a frame of 2 pixels each side the outer size stays 854 x 472.
    const QMargins frame = window->windowHandle()->frameMargins();
    ASSERT_EQ(frame, QMargins(2, 2, 2, 2));
    // The client area is 850 x 468, and adding 2 + 2 pixels of frame on each axis gives 854 x 472.
    EXPECT_EQ(window->frameGeometry().size(), QSize(kWindowWidth, kWindowHeight));
    EXPECT_EQ(window->size(), QSize(850, 468));
    // Equal minimum and maximum sizes keep the window from being resized, which matches the
    // missing maximize button below.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(screen.size(), QSize(1366, 768));
    // Centred on the 1366 x 768 screen: (1366 − 854) / 2 = 256 and (768 − 472) / 2 = 148.
    EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(256, 148));
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowStaysOnTopHint));
    // The window background uses the same colour as button faces.
    EXPECT_EQ(window->palette().color(QPalette::Window), window->palette().color(QPalette::Button));
    const QList<QSize> iconSizes = window->windowIcon().availableSizes();
    // Each of these square sizes must be offered by the icon on its own, not only produced by
    // scaling.
    for (int size : {16, 32, 48, 64, 128}) {
        EXPECT_TRUE(iconSizes.contains(QSize(size, size))) << size;
    }
}

// With the screen at origin (0, 0), the expected point is (screen size − 854 x 472) / 2 in
// integers. For 1920 x 1080 that gives 1066 / 2 = 533 and 608 / 2 = 304. For 1025 x 601 it gives
// 171 / 2 = 85 and 129 / 2 = 64. For 800 x 400 the window is larger than the screen, so the point
// is negative: −54 / 2 = −27 and −72 / 2 = −36.
TEST(WindowPlacement, CentresOnTheWholeScreenTruncatingTowardZero) {
    struct Case {
        QRect screen;
        QPoint expected;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {533, 304}},
        {{0, 0, 1366, 768}, {256, 148}},
        {{0, 0, 1025, 601}, {85, 64}},   // odd remainders are dropped
        {{0, 0, 800, 400}, {-27, -36}},  // a smaller screen: truncation toward zero
    };
    for (const Case& c : cases) {
        // The width is streamed to the failure message to tell the cases apart.
        EXPECT_EQ(CentredWindowPosition(c.screen), c.expected) << c.screen.width();
    }
}

TEST_F(WindowTest, ControlsHaveTheirSettings) {
    auto* list = Control<QTableWidget>("超级列表框1");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->rowCount(), 0);
    ASSERT_EQ(list->columnCount(), 2);
    EXPECT_EQ(list->horizontalHeaderItem(0)->text(), QStringLiteral("序号"));
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), QStringLiteral("文件"));
    // The two columns together are 570 pixels wide, which fits in the list's 576-pixel width. The
    // dark-palette test grabs a strip of that same width.
    EXPECT_EQ(list->columnWidth(0), 70);
    EXPECT_EQ(list->columnWidth(1), 500);
    EXPECT_TRUE(list->horizontalHeader()->isVisible());
    EXPECT_FALSE(list->horizontalHeader()->sectionsClickable());
    EXPECT_FALSE(list->horizontalHeader()->sectionsMovable());
    EXPECT_FALSE(list->isSortingEnabled());
    // Several rows at once, so that they can be removed together.
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    // With no edit triggers, neither a double click nor typing opens a cell editor. Rows change
    // only through WindowOperations.
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(list->showGrid());
    EXPECT_EQ(list->frameShadow(), QFrame::Plain);
    EXPECT_EQ(list->lineWidth(), 1);
    EXPECT_EQ(list->palette().color(QPalette::Base), QColor(Qt::white));

    for (const char* name : {"编辑框1", "编辑框2"}) {
        auto* edit = Control<QLineEdit>(name);
        ASSERT_NE(edit, nullptr) << name;
        // INT_MAX lifts the usual length cap, so long typed or pasted paths are not cut short.
        EXPECT_EQ(edit->maxLength(), INT_MAX) << name;
        EXPECT_FALSE(edit->hasFrame()) << name;  // drawn as a plain one-pixel border
        EXPECT_FALSE(edit->isReadOnly()) << name;
        EXPECT_EQ(edit->echoMode(), QLineEdit::Normal) << name;
    }
    for (const char* name : {"按钮1", "按钮2"}) {
        auto* button = Control<QPushButton>(name);
        ASSERT_NE(button, nullptr) << name;
        // Neither button may be default or auto-default, so Return pressed elsewhere in the window
        // does not click them. The Enter test relies on this.
        EXPECT_FALSE(button->isDefault()) << name;
        EXPECT_FALSE(button->autoDefault()) << name;
    }
    for (const char* name : {"分组框1", "分组框2", "分组框3"}) {
        auto* group = Control<QGroupBox>(name);
        ASSERT_NE(group, nullptr) << name;
        // A pixel size of 18 means the caption font was set in pixels. A font set in points
        // reports −1 here.
        EXPECT_EQ(group->font().pixelSize(), 18) << name;
        EXPECT_EQ(group->font().weight(), QFont::Normal) << name;
    }
    // The caption's font stays with the caption: the controls keep the default GUI font.
    EXPECT_EQ(Control("编辑框1")->font().pixelSize(), QApplication::font().pixelSize());
    EXPECT_EQ(Control("单选框1")->font().pointSizeF(), QApplication::font().pointSizeF());
    auto* progress = Control<QProgressBar>("进度条1");
    ASSERT_NE(progress, nullptr);
    // The bar exists from the start but stays hidden until ShowProgress is called.
    EXPECT_FALSE(progress->isVisible());
}

TEST_F(WindowTest, RadioButtonsFormOneExclusivePair) {
    auto* text = Control<QRadioButton>("单选框1");
    auto* image = Control<QRadioButton>("单选框2");
    EXPECT_TRUE(text->isChecked());
    EXPECT_FALSE(image->isChecked());
    // Checking one radio clears the other, in both directions.
    QTest::mouseClick(image, Qt::LeftButton);
    EXPECT_FALSE(text->isChecked());
    EXPECT_TRUE(image->isChecked());
    QTest::mouseClick(text, Qt::LeftButton);
    EXPECT_TRUE(text->isChecked());
    EXPECT_FALSE(image->isChecked());
    // Keyboard: an arrow key moves the check within the pair.
    text->setFocus();
    QTest::keyClick(text, Qt::Key_Right);
    EXPECT_TRUE(image->isChecked());
    EXPECT_FALSE(text->isChecked());
}

// Five focus positions are tried. Each iteration calls SetUp first, because the previous iteration
// closed its window.
TEST_F(WindowTest, EscapeClosesTheWindowFromTheListAndFromAnEditBox) {
    for (const char* name : {"超级列表框1", "编辑框1", "编辑框2", "按钮2", "单选框2"}) {
        SCOPED_TRACE(name);
        SetUp();
        window->Operations().AppendListRow();  // rows listed: still no question
        QWidget* control = Control(name);
        control->setFocus();
        // Edit boxes are given selected text first, to show that Escape still closes the window
        // when a line edit might handle the key itself.
        if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            QTest::keyClicks(edit, QStringLiteral("abc"));
            edit->selectAll();
        }
        // The key goes to whatever widget actually holds focus, so the test exercises the real
        // focus routing.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_FALSE(window->isVisible());
        EXPECT_TRUE(window->Closed());
        EXPECT_TRUE(window->Operations().WindowClosed());
        // Closing the window also ends the session reported by GdiplusSessionOpen.
        EXPECT_FALSE(GdiplusSessionOpen());
    }
}

// Only a bare Escape closes the window; Shift or Ctrl with Escape leave it open.
TEST_F(WindowTest, EscapeWithModifiersDoesNotClose) {
    Control("编辑框1")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape, Qt::ShiftModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->Closed());
}

TEST_F(WindowTest, TabVisitsExactlyTheFocusableControls) {
    // The expected Tab order, ten stops in all, including controls that the geometry table does
    // not list.
    const std::vector<std::string> order = {"超级列表框1",    "单选框1", "单选框2", "添加图片按钮",
                                            "添加文件夹按钮", "编辑框1", "按钮1",   "编辑框2",
                                            "按钮2",          "按钮3"};
    window->Operations().AppendListRow();
    Control(order[0].c_str())->setFocus();
    // Starting at order[0], ten Tab presses visit the other nine stops and wrap back to order[0].
    // That gives eleven names, which is why order[0] is appended to the expected list.
    std::vector<std::string> forward{QApplication::focusWidget()->objectName().toStdString()};
    for (std::size_t i = 0; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward.push_back(QApplication::focusWidget()->objectName().toStdString());
    }
    std::vector<std::string> expected = order;
    expected.push_back(order[0]);  // round again
    EXPECT_EQ(forward, expected);

    // Ten Shift+Tab presses from order[0] should walk the same cycle backwards. Qt delivers
    // Shift+Tab as Key_Backtab with the Shift modifier.
    std::vector<std::string> backward{QApplication::focusWidget()->objectName().toStdString()};
    for (std::size_t i = 0; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        backward.push_back(QApplication::focusWidget()->objectName().toStdString());
    }
    std::vector<std::string> reversed(expected.rbegin(), expected.rend());
    EXPECT_EQ(backward, reversed);
}

// On each focusable control, Return, Enter and F1 leave focus in place, click no button, keep the
// window open and leave the radio selection unchanged.
TEST_F(WindowTest, EnterAndF1DoNothingAtWindowLevel) {
    int clicks = 0;
    for (const char* name : {"按钮1", "按钮2"}) {
        // Counts clicks on both push buttons, so even Return pressed on a focused button must not
        // click it.
        QObject::connect(Control<QPushButton>(name), &QPushButton::clicked, [&] { ++clicks; });
    }
    window->Operations().AppendListRow();
    for (const char* name :
         {"超级列表框1", "单选框1", "单选框2", "编辑框1", "按钮1", "编辑框2", "按钮2"}) {
        SCOPED_TRACE(name);
        QWidget* control = Control(name);
        control->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_F1}) {
            // The key is sent to the control itself. The next line checks that focus did not move.
            QTest::keyClick(control, key);
            EXPECT_EQ(QApplication::focusWidget(), control);
        }
    }
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(window->isVisible());
    // 单选框2 also had focus and received the keys, yet 单选框1 stays checked.
    EXPECT_TRUE(Control<QRadioButton>("单选框1")->isChecked());
}

TEST_F(WindowTest, ListOperationsReadAppendAndWriteCells) {
    WindowOperations& ops = window->Operations();
    EXPECT_EQ(ops.ListRowCount(), 0);
    // Reading a cell of an empty list returns "" rather than failing.
    EXPECT_EQ(ops.ReadListCell(0, 0), "");
    EXPECT_EQ(ops.ReadListCell(0, 1), "");
    // AppendListRow returns the index of the new row: 0, then 1, then 2.
    for (std::int32_t n = 0; n < 3; ++n) EXPECT_EQ(ops.AppendListRow(), n);
    EXPECT_EQ(ops.ListRowCount(), 3);
    EXPECT_EQ(ops.ReadListCell(2, 1), "");  // a new row is empty in every column

    // A path over 1000 bytes with non-ASCII characters must round-trip through a cell unchanged
    // and untrimmed.
    const std::string longPath = "/深/" + std::string(1000, 'x') + ".png";
    ops.WriteListCell(1, 0, "2");
    ops.WriteListCell(1, 1, longPath);
    EXPECT_EQ(ops.ReadListCell(1, 0), "2");
    EXPECT_EQ(ops.ReadListCell(1, 1), longPath);
    // Cells that do not exist read as empty and are left alone.
    ops.WriteListCell(3, 0, "x");
    ops.WriteListCell(-1, 0, "x");
    ops.WriteListCell(0, 2, "x");
    // None of the out-of-range writes added a row or a column.
    EXPECT_EQ(ops.ListRowCount(), 3);
    EXPECT_EQ(window->List()->columnCount(), 2);
    // Covers reads past the last row, a negative row, past the last column, and a negative column.
    for (auto [row, column] : {std::pair{3, 0}, {-1, 0}, {0, 2}, {0, -1}}) {
        EXPECT_EQ(ops.ReadListCell(row, column), "") << row << "," << column;
    }
    // Rows cannot be edited in place.
    EXPECT_FALSE(window->List()->item(1, 1)->flags().testFlag(Qt::ItemIsEditable));
}

// ReadControlText and IsRadioChecked report live widget state, so typed input and mouse clicks
// show up at once.
TEST_F(WindowTest, ControlOperationsReadTheBoxesAndRadios) {
    WindowOperations& ops = window->Operations();
    EXPECT_EQ(ops.ReadControlText(EditBox::WatermarkText), "");
    EXPECT_EQ(ops.ReadControlText(EditBox::WatermarkPath), "");
    Control("编辑框1")->setFocus();
    // Leading and trailing spaces are kept: the read text is not trimmed.
    QTest::keyClicks(Control("编辑框1"), QStringLiteral("  Z "));
    // insert() adds at the cursor, which is at the end after the typing, so the text reads "  Z 水印
    // ".
    Control<QLineEdit>("编辑框1")->insert(
        QStringLiteral("水印 "));  // typed through an input method
    // keyClicks sends the keys directly to 编辑框2, so this works even though focus is still in 编辑框1.
    QTest::keyClicks(Control("编辑框2"), QStringLiteral("wm.png"));
    EXPECT_EQ(ops.ReadControlText(EditBox::WatermarkText), "  Z 水印 ");
    EXPECT_EQ(ops.ReadControlText(EditBox::WatermarkPath), "wm.png");
    // The text radio starts checked in a new window.
    EXPECT_TRUE(ops.IsRadioChecked(RadioButton::TextWatermark));
    EXPECT_FALSE(ops.IsRadioChecked(RadioButton::ImageWatermark));
    QTest::mouseClick(Control("单选框2"), Qt::LeftButton);
    EXPECT_FALSE(ops.IsRadioChecked(RadioButton::TextWatermark));
    EXPECT_TRUE(ops.IsRadioChecked(RadioButton::ImageWatermark));
}

TEST_F(WindowTest, ShowMessageIsAModalBoxOfTheMainWindowWithOneButton) {
    // The catcher records each message box. Its onMessage callback runs while the box is still
    // open.
    test::MessageCatcher catcher;
    bool windowBlocked = false;
    // Records whether a modal widget is active while the box is showing.
    catcher.onMessage = [&] { windowBlocked = QApplication::activeModalWidget() != nullptr; };
    window->Operations().ShowMessage("完成\n\n<b>not markup</b>");
    ASSERT_EQ(catcher.Messages().size(), 1u);
    const test::CaughtMessage& box = catcher.Messages().front();
    EXPECT_EQ(box.title, QStringLiteral("信息："));
    // Newlines and markup-like text come back exactly as passed.
    EXPECT_EQ(box.text, QStringLiteral("完成\n\n<b>not markup</b>"));
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("确定")});
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.modality, Qt::ApplicationModal);
    // Owned by the main window, which keeps it above itself and centres it there.
    EXPECT_EQ(box.owner, window.get());
    // Allows up to 4 pixels of combined x and y offset between the box centre and the owner
    // centre, to absorb rounding.
    EXPECT_LE((box.centre - box.ownerCentre).manhattanLength(), 4);
    EXPECT_TRUE(windowBlocked);
    // Once the box has been dismissed, no modal widget is left.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // gone once dismissed
}

TEST_F(WindowTest, RunEndMessageNamesTheOutputFolderAndOpensItOnRequest) {
    QStringList opened;
    bool openerWorks = true;
    // Replaces how folders are opened: each request is recorded, and openerWorks decides whether
    // the opening is reported as successful.
    window->SetFolderOpener([&](const QString& folder) {
        opened << folder;
        return openerWorks;
    });
    QTemporaryDir program;
    ASSERT_TRUE(program.isValid());
    // The output folder is 水印生成 inside the first place given in OutputFolderPlaces.
    const QString folder = program.path() + "/水印生成";
    const OutputFolderPlaces places{program.path().toStdString(), "", ""};
    // A file that does not exist is dropped into the list, so every run ends with 0 done and 1
    // failed.
    std::vector<Utf8Text> rows = {(program.path() + "/missing.png").toStdString()};
    OnFilesDropped(window->Operations(), BuildDroppedFilesText(rows));
    // Watermark text is set, so the run goes ahead with the text watermark checked.
    Control<QLineEdit>("编辑框1")->setText(QStringLiteral("水印"));

    // 确定 (or Return) dismisses the box and opens nothing.
    {
        test::MessageCatcher catcher;
        RunBatch(window->Operations(), places);
        ASSERT_EQ(catcher.Messages().size(), 1u);
        const test::CaughtMessage& box = catcher.Messages().front();
        EXPECT_EQ(box.title, QStringLiteral("信息："));
        // The run's own words first, with the file it could not read; the folder line last.
        EXPECT_TRUE(box.text.startsWith(
            QStringLiteral("完成\n已加水印 0 张，1 个失败\n\n1 个文件没有生成输出：")))
            << box.text.toStdString();
        // The folder line is the box's informative text, kept apart from the run's own words.
        EXPECT_EQ(box.informativeText, QStringLiteral("输出文件夹：") + folder);
        EXPECT_EQ(box.buttons, (QStringList{"确定", "打开文件夹"}));
        EXPECT_EQ(box.defaultButton, QStringLiteral("确定"));
        EXPECT_EQ(box.icon, QMessageBox::NoIcon);
        EXPECT_EQ(box.modality, Qt::ApplicationModal);
        EXPECT_EQ(box.owner, window.get());

        // Return presses the default button, 确定, which opens nothing.
        catcher.onMessage = [] {
            QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return);
        };
        RunBatch(window->Operations(), places);
        // The same catcher recorded both runs, hence two messages.
        EXPECT_EQ(catcher.Messages().size(), 2u);
        EXPECT_TRUE(opened.isEmpty());
    }
    // 打开文件夹 opens the folder, which exists: the run made it.
    {
        test::MessageCatcher catcher;
        catcher.clickButton = QStringLiteral("打开文件夹");
        RunBatch(window->Operations(), places);
        EXPECT_EQ(catcher.Messages().size(), 1u);
        EXPECT_EQ(opened, QStringList{folder});
        // The folder exists after the run, since opening is requested for a folder the run
        // created.
        EXPECT_TRUE(QFileInfo(folder).isDir());
    }
    // A desktop that cannot open it gets one line that says so.
    {
        // With the opener now reporting failure, clicking 打开文件夹 produces a second box.
        openerWorks = false;
        test::MessageCatcher catcher;
        catcher.clickButton = QStringLiteral("打开文件夹");
        RunBatch(window->Operations(), places);
        ASSERT_EQ(catcher.Messages().size(), 2u);
        EXPECT_EQ(catcher.Messages()[1].text, QStringLiteral("无法打开文件夹：") + folder);
        EXPECT_EQ(catcher.Messages()[1].buttons, QStringList{"确定"});
    }
    // Ctrl+C copies the words with the folder line, so that the path can be pasted.
    {
        test::MessageCatcher catcher;
        // Ctrl+C pressed on the open box puts the message text plus a newline and the folder line
        // on the clipboard.
        catcher.onMessage = [] {
            QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_C, Qt::ControlModifier);
        };
        RunBatch(window->Operations(), places);
        ASSERT_EQ(catcher.Messages().size(), 1u);
        EXPECT_EQ(QGuiApplication::clipboard()->text(),
                  catcher.Messages()[0].text + "\n输出文件夹：" + folder);
    }
    // Other messages keep their single 确定.
    {
        test::MessageCatcher catcher;
        window->Operations().ShowMessage("x");
        ASSERT_EQ(catcher.Messages().size(), 1u);
        // A plain ShowMessage box has no informative text.
        EXPECT_TRUE(catcher.Messages()[0].informativeText.isEmpty());
    }
}

// Markup in a folder name must be shown literally, and the trailing slash of the path is dropped.
TEST_F(WindowTest, RunEndMessageShowsAFolderNameAsPlainText) {
    test::MessageCatcher catcher;
    QString shown;
    catcher.onMessage = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // qt_msgbox_informativelabel is the object name QMessageBox gives the label that shows the
        // informative text.
        auto* line = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->textFormat(), Qt::PlainText);
        shown = line->text();
    };
    window->Operations().ShowRunEndMessage("完成", "/home/u/<b>x</b>/");
    EXPECT_EQ(shown, QStringLiteral("输出文件夹：/home/u/<b>x</b>"));
}

// A dark desktop theme's palette: light text on dark faces.
QPalette DarkPalette() {
    const QColor face(0x35, 0x35, 0x35), base(0x2a, 0x2a, 0x2a), text(0xee, 0xee, 0xee);
    // QPalette's constructor takes window text, button, light, dark, mid, text, bright text, base
    // and window, in that order. So both the window and button faces are the 0x35 grey, base is
    // 0x2a, and all text is 0xee.
    QPalette dark(text, face, face.lighter(), face.darker(), face, text, text, base, face);
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

// Sets the application's palette while it lives.
class AppPalette {
  public:
    // Saves the current application palette before replacing it. The destructor puts it back, even
    // when a failed ASSERT returns early out of the scope.
    explicit AppPalette(const QPalette& palette) : saved_(QApplication::palette()) {
        QApplication::setPalette(palette);
    }
    ~AppPalette() { QApplication::setPalette(saved_); }

  private:
    QPalette saved_;
};

// Pixels of `area` whose lightness stands out from the area's commonest colour: the strokes
// of a text a reader can make out.
int ReadablePixels(const QImage& picture, QRect area) {
    // Counts how many pixels of each exact colour appear in the area.
    std::map<QRgb, int> counts;
    // Clipping keeps pixel() inside the image. If the area misses the image entirely, the map
    // stays empty and the function returns 0.
    area &= picture.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) ++counts[picture.pixel(x, y)];
    }
    if (counts.empty()) return 0;
    // The commonest colour is taken as the background. If several colours tie, max_element keeps
    // the first one, which is the lowest QRgb value.
    const QRgb ground =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    int readable = 0;
    for (const auto& [colour, n] : counts) {
        // Lightness runs from 0 to 255. On the dark palette the 0x35 face has lightness 53 and the
        // 0xee text has 238, a difference of 185, so text pixels count. A mid grey of 128 differs
        // by only 75 and does not count.
        if (std::abs(QColor(colour).lightness() - QColor(ground).lightness()) > 100) readable += n;
    }
    return readable;
}

TEST_F(WindowTest, TextsStayReadableOnADarkPalette) {
    // Puts a list row and edit text in place, then moves focus to the list. processEvents lets
    // pending repaints run before each grab.
    const auto readableTexts = [&](const char* moment) {
        SCOPED_TRACE(moment);
        window->Operations().WriteListCell(window->Operations().AppendListRow(), 1, "/p/a.png");
        Control<QLineEdit>("编辑框1")->setText(QStringLiteral("水印水印"));
        window->List()->setFocus();
        QCoreApplication::processEvents();
        // The captions of the three groups, over their frame line at the left.
        for (const char* name : {"分组框1", "分组框2", "分组框3"}) {
            const QImage group = Control(name)->grab().toImage();
            // The strip is 60 pixels wide and 22 high from x = 4, covering the start of the
            // caption. At least 21 contrasting pixels count as readable text.
            EXPECT_GT(ReadablePixels(group, QRect(4, 0, 60, 22)), 20) << name;
        }
        for (const char* name : {"标签1", "编辑框1", "单选框1"}) {
            EXPECT_GT(ReadablePixels(Control(name)->grab().toImage(), Control(name)->rect()), 20)
                << name;
        }
        const QImage rows = window->List()->viewport()->grab().toImage();
        // The top 20 pixels of the list viewport hold the one appended row.
        EXPECT_GT(ReadablePixels(rows, QRect(0, 0, 570, 20)), 20) << "list";
    };
    // Captured on the light palette, before any row or text is added, for the comparison after the
    // switch back.
    const QImage light = window->grab().toImage();
    {
        // A desktop switched to dark while the window is open.
        AppPalette dark(DarkPalette());
        readableTexts("switched to dark");
        // The surfaces take the palette's colours too.
        EXPECT_EQ(window->palette().color(QPalette::Window), DarkPalette().color(QPalette::Button));
        EXPECT_EQ(window->List()->palette().color(QPalette::Base),
                  DarkPalette().color(QPalette::Base));
    }
    // Back on the light palette the window looks as it did before.
    window->List()->setRowCount(0);
    Control<QLineEdit>("编辑框1")->clear();
    window->List()->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->grab().toImage(), light);
    {
        AppPalette dark(DarkPalette());
        // The new window is built while the dark palette is set. The old palette comes back when
        // `dark` leaves scope.
        SetUp();  // a window opened on a dark desktop
        readableTexts("opened on dark");
    }
}

TEST_F(WindowTest, PumpDispatchesWhatIsWaitingAndLeavesQuitToTheLoop) {
    WindowOperations& ops = window->Operations();
    int fired = 0;
    // A zero-delay timer is due at once, so a single pump runs it.
    QTimer::singleShot(0, [&] { ++fired; });
    ops.PumpPendingEvents();
    EXPECT_EQ(fired, 1);

    // A quit requested while a handler pumps ends the loop only after the handler returns.
    bool handlerFinished = false;
    // The handler posts a Quit and then pumps. The quit must not end exec() from inside that pump;
    // otherwise handlerFinished would stay false.
    QTimer::singleShot(0, [&] {
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
        ops.PumpPendingEvents();
        handlerFinished = true;
    });
    // Should the quit be lost, this ends the loop with a failing code instead of hanging.
    // A timer of this test's own: a later test's loop must not be ended by it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(10000);
    // exec() returns 0 when it ends because of the Quit event, and 1 when the guard timer ends it.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(handlerFinished);
}

TEST_F(WindowTest, ProgressBarShowsRowsDoneOnlyDuringARun) {
    auto* progress = Control<QProgressBar>("进度条1");
    auto* settings = Control("分组框1");
    auto* imageGroup = Control("分组框3");
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->parentWidget(), settings);
    // In the free space of 分组框1 below 分组框3.
    EXPECT_GE(progress->geometry().top(), imageGroup->geometry().bottom());
    EXPECT_LE(progress->geometry().bottom(), settings->height() - 1);
    // ShowProgress takes rows done and total rows, which the bar shows as value 2 out of a maximum
    // of 5.
    window->Operations().ShowProgress(2, 5);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->value(), 2);
    EXPECT_EQ(progress->maximum(), 5);
    window->Operations().HideProgress();
    EXPECT_FALSE(progress->isVisible());
}

}  // namespace
}  // namespace zx
