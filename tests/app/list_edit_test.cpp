// The list as a user edits it: several rows picked with Ctrl and Shift, Delete and Backspace,
// and the context menu.

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "app/file_drop.h"
#include "app/main_window.h"
#include "tests/app/app_test_support.h"

namespace zx {
namespace {

class ListEditTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window.reset();  // one window at a time, as in the program
        window = std::make_unique<MainWindow>();
        window->SetFolderOpener([this](const QString& folder) {
            opened << folder;
            return true;
        });
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        opened.clear();
    }

    // Rows "/p/a.png" ... one per letter, listed as one drop.
    void List(const std::string& letters) {
        std::vector<Utf8Text> paths;
        for (char letter : letters) paths.push_back(std::string("/p/") + letter + ".png");
        OnFilesDropped(window->Operations(), BuildDroppedFilesText(paths));
    }

    // The letters of the rows left, in order.
    std::string Letters() const {
        std::string letters;
        WindowOperations& ops = window->Operations();
        for (std::int32_t r = 0; r < ops.ListRowCount(); ++r) {
            const Utf8Text path = ops.ReadListCell(r, 1);
            letters += path.size() == 8 ? path[3] : '?';
        }
        return letters;
    }

    QPoint RowPoint(int row) const {
        return window->List()->visualRect(window->List()->model()->index(row, 1)).center();
    }

    void ClickRow(int row, Qt::KeyboardModifiers keys = Qt::NoModifier) {
        QTest::mouseClick(window->List()->viewport(), Qt::LeftButton, keys, RowPoint(row));
    }

    // Opens the list's context menu at `row` (or below the rows for -1), as a right click does,
    // and picks the entry `entry`; records which entries were enabled.
    void PickFromMenu(int row, const QString& entry) {
        QTableWidget* list = window->List();
        const QPoint at = row >= 0 ? RowPoint(row) : QPoint(20, list->viewport()->height() - 5);
        if (row >= 0) {
            // A right press picks the row under it unless it is already selected.
            QTest::mousePress(list->viewport(), Qt::RightButton, Qt::NoModifier, at);
            QTest::mouseRelease(list->viewport(), Qt::RightButton, Qt::NoModifier, at);
        }
        enabled.clear();
        bool shown = false;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) return;
            shown = true;
            QAction* pick = nullptr;
            for (QAction* action : menu->actions()) {
                if (action->isSeparator()) continue;
                if (action->isEnabled()) enabled << action->text();
                if (action->text() == entry) pick = action;
            }
            if (pick != nullptr && pick->isEnabled()) {
                menu->setActiveAction(pick);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                menu->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list->viewport(), &event);
        EXPECT_TRUE(shown) << "no context menu";
    }

    std::unique_ptr<MainWindow> window;
    QStringList opened;
    QStringList enabled;
};

TEST_F(ListEditTest, DeleteAndBackspaceRemoveTheRowsPickedWithCtrlAndShift) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, Qt::KeyboardModifiers>> clicks;
        Qt::Key key;
        const char* left;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Case cases[] = {
        {"one row", {{2, none}}, Qt::Key_Delete, "abdef"},
        {"first row, Backspace", {{0, none}}, Qt::Key_Backspace, "bcdef"},
        {"last row", {{5, none}}, Qt::Key_Delete, "abcde"},
        {"rows apart with Ctrl", {{1, none}, {3, ctrl}, {5, ctrl}}, Qt::Key_Delete, "ace"},
        {"a range with Shift", {{1, none}, {4, shift}}, Qt::Key_Backspace, "af"},
        {"a range and one more", {{0, none}, {1, shift}, {4, ctrl}}, Qt::Key_Delete, "cdf"},
        {"Ctrl takes a row back", {{1, none}, {2, ctrl}, {1, ctrl}}, Qt::Key_Delete, "abdef"},
        {"every row", {{0, none}, {5, shift}}, Qt::Key_Delete, ""},
        {"nothing picked", {}, Qt::Key_Delete, "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        List("abcdef");
        window->List()->setFocus();
        for (const auto& [row, keys] : c.clicks) ClickRow(row, keys);
        QTest::keyClick(window->List(), c.key);
        EXPECT_EQ(Letters(), c.left);
        // What is left is still a working list: the ordinals and paths stay with their rows.
        if (!Letters().empty()) {
            EXPECT_EQ(window->Operations().ReadListCell(0, 0),
                      std::to_string(std::string("abcdef").find(Letters()[0]) + 1));
        }
    }
}

TEST_F(ListEditTest, DeleteElsewhereOrWithModifiersLeavesTheRows) {
    List("abc");
    ClickRow(1);
    // In an edit box Delete and Backspace edit the text.
    auto* edit = window->findChild<QLineEdit*>(QStringLiteral("编辑框1"));
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("xyz"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Delete);
    EXPECT_EQ(edit->text(), QStringLiteral("y"));
    EXPECT_EQ(Letters(), "abc");
    // Shift+Delete is no removal key.
    window->List()->setFocus();
    QTest::keyClick(window->List(), Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(Letters(), "abc");
    QTest::keyClick(window->List(), Qt::Key_Delete);
    EXPECT_EQ(Letters(), "ac");
}

TEST_F(ListEditTest, MenuRemovesThePickedRowsClearsTheListAndOpensTheFolder) {
    List("abcdef");
    window->List()->setFocus();
    ClickRow(1);
    ClickRow(2, Qt::ControlModifier);
    ClickRow(4, Qt::ControlModifier);
    // A right click on a picked row keeps the rows picked.
    PickFromMenu(2, QStringLiteral("移除所选"));
    EXPECT_EQ(enabled, (QStringList{"移除所选", "清空列表", "打开所在文件夹"}));
    EXPECT_EQ(Letters(), "adf");

    // A right click on a row not picked picks it alone.
    ClickRow(0);
    PickFromMenu(2, QStringLiteral("移除所选"));
    EXPECT_EQ(Letters(), "ad");

    PickFromMenu(1, QStringLiteral("打开所在文件夹"));
    EXPECT_EQ(opened, QStringList{"/p"});
    EXPECT_EQ(Letters(), "ad");

    // Below the rows nothing is picked: only 清空列表 is offered.
    window->List()->clearSelection();
    PickFromMenu(-1, QStringLiteral("清空列表"));
    EXPECT_EQ(enabled, QStringList{"清空列表"});
    EXPECT_EQ(Letters(), "");
    EXPECT_EQ(window->Operations().ListRowCount(), 0);

    // An empty list offers nothing, and later drops are listed as usual.
    PickFromMenu(-1, QStringLiteral("清空列表"));
    EXPECT_TRUE(enabled.isEmpty());
    List("xy");
    EXPECT_EQ(Letters(), "xy");
    EXPECT_EQ(window->Operations().ReadListCell(1, 0), "2");
}

TEST_F(ListEditTest, AFolderThatCannotBeOpenedSaysSo) {
    window->SetFolderOpener([](const QString&) { return false; });
    List("a");
    test::MessageCatcher catcher;
    PickFromMenu(0, QStringLiteral("打开所在文件夹"));
    ASSERT_EQ(catcher.Messages().size(), 1u);
    EXPECT_EQ(catcher.Messages()[0].text, QStringLiteral("无法打开文件夹：/p"));
    EXPECT_EQ(Letters(), "a");
}

}  // namespace
}  // namespace zx
