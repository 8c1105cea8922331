// Files dragged onto the window, delivered through the window's own routing of drag events
// (the way the platform hands a real drag to it).

#include <gtest/gtest.h>

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QMimeData>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <memory>

#include "app/file_drop.h"
#include "app/main_window.h"

namespace zx {
namespace {

// The samples folder comes from the build, as the ZX_SAMPLES_DIR definition.
const QString kSamples = QStringLiteral(ZX_SAMPLES_DIR);

// Every action a drag source may allow; the cases narrow it to check which one the window picks.
constexpr Qt::DropActions kAll = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

// Drag data holding only the file URLs of `paths`, in their order, as a file manager offers them.
std::unique_ptr<QMimeData> FileList(const QStringList& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

class DropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window.reset();  // one window at a time, as in the program
        window = std::make_unique<MainWindow>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Each action is IgnoreAction whenever its event was not accepted, so a refusal reads the same
    // whatever action the event carried.
    struct Outcome {
        bool enterAccepted = false;
        Qt::DropAction enterAction = Qt::IgnoreAction;
        bool dropAccepted = false;
        Qt::DropAction dropAction = Qt::IgnoreAction;
    };

    // Enter, move and drop at `at` (window coordinates) as the platform sends them.
    Outcome Drag(const QMimeData& data, QPoint at, Qt::KeyboardModifiers keys,
                 Qt::DropActions allowed, Qt::KeyboardModifiers keysAtDrop) {
        // Sending to the native window rather than to a widget lets the window's own routing find
        // the widget under `at`, as a real drag does.
        QWindow* handle = window->windowHandle();
        Outcome outcome;
        QDragEnterEvent enter(at, allowed, &data, Qt::LeftButton, keys);
        QCoreApplication::sendEvent(handle, &enter);
        outcome.enterAccepted = enter.isAccepted();
        outcome.enterAction = enter.isAccepted() ? enter.dropAction() : Qt::IgnoreAction;
        // The move's result is not kept; it only puts the window in the state a real drag has
        // before its drop.
        QDragMoveEvent move(at, allowed, &data, Qt::LeftButton, keys);
        QCoreApplication::sendEvent(handle, &move);
        QDropEvent drop(at, allowed, &data, Qt::LeftButton, keysAtDrop);
        // Events start out accepted, so without this a drop that no handler took would look taken.
        drop.setAccepted(false);
        QCoreApplication::sendEvent(handle, &drop);
        outcome.dropAccepted = drop.isAccepted();
        outcome.dropAction = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
        return outcome;
    }

    // The centre of the list's rectangle, used as a point in the window.
    QPoint ListPoint() const { return window->List()->geometry().center(); }

    // Each row as its ordinal (column 0) and path (column 1), read through the window's
    // operations.
    std::vector<std::pair<std::string, std::string>> Rows() const {
        std::vector<std::pair<std::string, std::string>> rows;
        WindowOperations& ops = window->Operations();
        for (std::int32_t r = 0; r < ops.ListRowCount(); ++r) {
            rows.emplace_back(ops.ReadListCell(r, 0), ops.ReadListCell(r, 1));
        }
        return rows;
    }

    std::unique_ptr<MainWindow> window;
};

TEST_F(DropTest, OnlyFileListsDroppedOnTheListAreTaken) {
    const QStringList files = {"/pics/a.png", "/pics/深 b.jpg", "/pics/c"};
    auto text = std::make_unique<QMimeData>();
    text->setText("/pics/a.png");
    auto link = std::make_unique<QMimeData>();
    link->setUrls({QUrl("https://example.com/a.png")});
    auto html = std::make_unique<QMimeData>();
    html->setHtml("<a href=\"file:///pics/a.png\">a</a>");
    auto mixed = std::make_unique<QMimeData>();
    mixed->setUrls({QUrl::fromLocalFile("/pics/a.png"), QUrl("http://example.com/b.png")});
    auto empty = std::make_unique<QMimeData>();
    empty->setUrls({});

    enum Where { List, Settings, Background };
    struct Case {
        const char* what;
        const QMimeData* data;
        Where where;
        Qt::KeyboardModifiers keys;
        Qt::DropActions allowed;
        Qt::DropAction effect;  // IgnoreAction: refused, no row
        Qt::KeyboardModifiers keysAtDrop;
    };
    const auto fileList = FileList(files);
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::ShiftModifier;
    // The chosen action follows the keys: none takes copy, else move, else link, from what is
    // allowed; Ctrl takes copy only, Shift move only, and Ctrl+Shift nothing. Example: no keys
    // with move and link allowed gives move, while Ctrl with the same allowed actions gives a
    // refusal.
    const Case cases[] = {
        {"files, no keys", fileList.get(), List, none, kAll, Qt::CopyAction, none},
        {"no keys, no copy", fileList.get(), List, none, Qt::MoveAction | Qt::LinkAction,
         Qt::MoveAction, none},
        {"no keys, link only", fileList.get(), List, none, Qt::LinkAction, Qt::LinkAction, none},
        {"no keys, nothing allowed", fileList.get(), List, none, Qt::IgnoreAction, Qt::IgnoreAction,
         none},
        {"ctrl", fileList.get(), List, ctrl, kAll, Qt::CopyAction, ctrl},
        {"ctrl, no copy", fileList.get(), List, ctrl, Qt::MoveAction | Qt::LinkAction,
         Qt::IgnoreAction, ctrl},
        {"shift", fileList.get(), List, shift, kAll, Qt::MoveAction, shift},
        {"shift, no move", fileList.get(), List, shift, Qt::CopyAction | Qt::LinkAction,
         Qt::IgnoreAction, shift},
        {"ctrl+shift", fileList.get(), List, both, kAll, Qt::IgnoreAction, both},
        {"ctrl+shift pressed before the drop", fileList.get(), List, none, kAll, Qt::IgnoreAction,
         both},
        {"plain text", text.get(), List, none, kAll, Qt::IgnoreAction, none},
        {"web link", link.get(), List, none, kAll, Qt::IgnoreAction, none},
        {"html", html.get(), List, none, kAll, Qt::IgnoreAction, none},
        {"files mixed with a web link", mixed.get(), List, none, kAll, Qt::IgnoreAction, none},
        {"an empty url list", empty.get(), List, none, kAll, Qt::IgnoreAction, none},
        {"files on the settings panel", fileList.get(), Settings, none, kAll, Qt::IgnoreAction,
         none},
        {"files beside the list", fileList.get(), Background, none, kAll, Qt::IgnoreAction, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh, empty window for each case, so rows from one case never reach the next.
        SetUp();
        // The two fixed points lie in the settings panel and in the window beside the list.
        const QPoint at = c.where == List       ? ListPoint()
                          : c.where == Settings ? QPoint(700, 380)
                                                : QPoint(592, 200);
        const bool accepted = c.effect != Qt::IgnoreAction;
        const Outcome outcome = Drag(*c.data, at, c.keys, c.allowed, c.keysAtDrop);
        // Where the keys change before the drop, the enter saw other keys than the drop, so only
        // the drop's result is checked for that case.
        if (c.keys == c.keysAtDrop) {
            EXPECT_EQ(outcome.enterAccepted, accepted);
            EXPECT_EQ(outcome.enterAction, c.effect);
        }
        EXPECT_EQ(outcome.dropAccepted, accepted);
        EXPECT_EQ(outcome.dropAction, c.effect);
        if (accepted) {
            // Every accepted case adds the same three rows, numbered from 1, with the non-ASCII
            // and extension-less names kept as given.
            const std::vector<std::pair<std::string, std::string>> expected = {
                {"1", "/pics/a.png"}, {"2", "/pics/深 b.jpg"}, {"3", "/pics/c"}};
            EXPECT_EQ(Rows(), expected);
        } else {
            EXPECT_TRUE(Rows().empty());
        }
    }
}

TEST_F(DropTest, OrdinalsStartAgainWithEveryDrop) {
    const QPoint at = ListPoint();
    const auto first = FileList({"/a/1.png", "/a/2.png", "/a/3.png"});
    const auto second = FileList({"/b/x.png", "/a/1.png"});
    const auto single = FileList({"/c/only.gif"});
    // Three drops into one window, without a fresh window between them: the rows of each drop are
    // appended to those before.
    Drag(*first, at, Qt::NoModifier, kAll, Qt::NoModifier);
    Drag(*second, at, Qt::NoModifier, kAll, Qt::NoModifier);
    Drag(*single, at, Qt::NoModifier, kAll, Qt::NoModifier);
    // Example: the first drop gives 1 to 3, the next gives 1 and 2 again, and the single file
    // gives 1; "/a/1.png", dropped twice, gets two rows.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"1", "/a/1.png"}, {"2", "/a/2.png"}, {"3", "/a/3.png"},
        {"1", "/b/x.png"}, {"2", "/a/1.png"}, {"1", "/c/only.gif"}};
    EXPECT_EQ(Rows(), expected);
}

TEST_F(DropTest, MissingLongAndNonUtf8PathsAreListedAsTheyCome) {
    const QString longPath = "/p/" + QString(300, QChar('n')) + "/长.png";
    auto data = FileList({"/pics", "/no such folder/", longPath, "/pics"});
    // A name in GBK bytes ("测试"), as unpacked from an archive made on another system.
    QList<QUrl> urls = data->urls();
    // fromEncoded keeps the escaped bytes as they are, so the path carries bytes that are not
    // UTF-8; the expected row holds those same bytes, unconverted.
    urls << QUrl::fromEncoded("file:///pics/%B2%E2%CA%D4.png");
    data->setUrls(urls);
    // The list takes these paths without checking them: the missing folder, the 300-character name
    // and the repeated "/pics" each get a row of their own.
    Drag(*data, ListPoint(), Qt::NoModifier, kAll, Qt::NoModifier);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"1", "/pics"},
        {"2", "/no such folder/"},
        {"3", longPath.toStdString()},
        {"4", "/pics"},
        {"5", "/pics/\xB2\xE2\xCA\xD4.png"}};
    EXPECT_EQ(Rows(), expected);
}

TEST_F(DropTest, TheWholeListTakesDropsHeaderScrollBarsAndFrameToo) {
    QTableWidget* list = window->List();
    // Enough rows for both scroll bars.
    for (int i = 0; i < 60; ++i) window->Operations().AppendListRow();
    // A 900-pixel second column makes the rows wider than the list, so the horizontal bar appears.
    list->horizontalHeader()->resizeSection(1, 900);
    // Lets the list lay itself out and show its scroll bars before they are checked.
    QCoreApplication::processEvents();
    ASSERT_TRUE(list->verticalScrollBar()->isVisible());
    ASSERT_TRUE(list->horizontalScrollBar()->isVisible());
    // The centre of a part of the list, mapped into the window coordinates that Drag expects.
    const auto inWindow = [&](QWidget* part) {
        return part->mapTo(window.get(), part->rect().center());
    };
    const struct {
        const char* what;
        QPoint at;
    } places[] = {
        {"header", inWindow(list->horizontalHeader())},
        {"vertical scroll bar", inWindow(list->verticalScrollBar())},
        {"horizontal scroll bar", inWindow(list->horizontalScrollBar())},
        {"left frame line", list->geometry().topLeft() + QPoint(0, 200)},
        {"bottom frame line", list->geometry().bottomLeft() + QPoint(100, 0)},
        {"rows", ListPoint()},
    };
    const auto file = FileList({"/pics/a.png"});
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        // Each point must lie inside the list's rectangle, or the case would be aimed at some
        // other widget.
        ASSERT_TRUE(list->geometry().contains(place.at));
        const std::int32_t before = window->Operations().ListRowCount();
        const Outcome outcome = Drag(*file, place.at, Qt::NoModifier, kAll, Qt::NoModifier);
        EXPECT_TRUE(outcome.enterAccepted);
        EXPECT_TRUE(outcome.dropAccepted);
        EXPECT_EQ(outcome.dropAction, Qt::CopyAction);
        // Exactly one row per drop, at the index the row count had before it.
        ASSERT_EQ(window->Operations().ListRowCount(), before + 1);
        EXPECT_EQ(window->Operations().ReadListCell(before, 1), "/pics/a.png");
    }
    // Just outside the frame nothing is taken.
    const std::int32_t before = window->Operations().ListRowCount();
    // QRect's right edge is its last pixel column, so one pixel further right is the first point
    // outside the frame.
    const Outcome outside = Drag(*file, list->geometry().topRight() + QPoint(1, 100),
                                 Qt::NoModifier, kAll, Qt::NoModifier);
    EXPECT_FALSE(outside.dropAccepted);
    EXPECT_EQ(window->Operations().ListRowCount(), before);
}

TEST_F(DropTest, FoldersBringThePicturesDirectlyInsideInNameOrder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    // Puts a file at `name` under the temporary folder, making its folders; an empty `sample`
    // writes text instead of a picture, so a picture's extension alone proves nothing.
    const auto put = [&](const QString& name, const QString& sample) {
        const QString path = root + "/" + name;
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        if (sample.isEmpty()) {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("not a picture, whatever its name says");
        } else {
            EXPECT_TRUE(QFile::copy(kSamples + "/" + sample, path));
        }
    };
    put("pics/b.png", "dusk.png");
    put("pics/A.jpg", "meadow.jpg");
    put("pics/10 晚霞.png", "mark.png");
    put("pics/9.png", "mark.png");
    put("pics/photo", "meadow.jpg");       // a picture without an extension
    put("pics/fake.png", "");              // a name that lies
    put("pics/notes.txt", "");             // no picture at all
    put("pics/deeper/c.png", "dusk.png");  // inside a subfolder: not listed
    put("nothing/readme.txt", "");
    ASSERT_TRUE(QDir().mkpath(root + "/empty"));
    put("loose.txt", "");
    const std::string r = root.toStdString();

    // A file, a folder, a folder with no pictures and an empty one, in one drop.
    const auto mixed = FileList({root + "/loose.txt", root + "/pics", root + "/nothing",
                                 root + "/empty", root + "/pics/deeper/c.png"});
    // Only the dropped folders are read, one level deep: pictures are known by content, so "photo"
    // is listed while "fake.png" and "notes.txt" are not, and "deeper/c.png" appears only because
    // it was dropped itself; "loose.txt" is listed though it holds text.
    EXPECT_TRUE(Drag(*mixed, ListPoint(), Qt::NoModifier, kAll, Qt::NoModifier).dropAccepted);
    // Name order is byte order; a file dropped itself is listed as it comes, as before.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"1", r + "/loose.txt"},        {"2", r + "/pics/10 晚霞.png"}, {"3", r + "/pics/9.png"},
        {"4", r + "/pics/A.jpg"},       {"5", r + "/pics/b.png"},       {"6", r + "/pics/photo"},
        {"7", r + "/pics/deeper/c.png"}};
    // Example: "10 晚霞.png" comes before "9.png" because '1' is below '9', and "A.jpg" before
    // "b.png" because capital letters come before small ones.
    EXPECT_EQ(Rows(), expected);

    // Folders with nothing to list add nothing.
    SetUp();
    const auto none = FileList({root + "/nothing", root + "/empty"});
    Drag(*none, ListPoint(), Qt::NoModifier, kAll, Qt::NoModifier);
    EXPECT_TRUE(Rows().empty());
    // A folder path given with its trailing "/", as some file managers send it.
    EXPECT_EQ(ListedPaths({r + "/pics/deeper/"}), std::vector<Utf8Text>{r + "/pics/deeper/c.png"});
}

// Example: one path comes back unchanged, two come back each followed by CRLF, and no paths give
// an empty text.
TEST(DroppedFilesText, OnePathAloneOthersEachEndedByCrLf) {
    EXPECT_EQ(BuildDroppedFilesText({}), "");
    EXPECT_EQ(BuildDroppedFilesText({"/a.png"}), "/a.png");
    EXPECT_EQ(BuildDroppedFilesText({"/a.png", "/b c.png"}), "/a.png\r\n/b c.png\r\n");
}

TEST(DroppedFilesText, SplitsAtEveryCrLf) {
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    };
    // A final CRLF ends the last piece without adding an empty one, two CRLFs in a row give an
    // empty piece, and text after the last CRLF is a piece of its own.
    const Case cases[] = {
        {"", {}},
        {"/a.png", {"/a.png"}},
        {"/a.png\r\n", {"/a.png"}},
        {"/a\r\n/b\r\n", {"/a", "/b"}},
        {"/a\r\n/b", {"/a", "/b"}},
        {"/a\r\n\r\n/b\r\n", {"/a", "", "/b"}},
        {"/a\n/b\r/c", {"/a\n/b\r/c"}},  // lone LF or CR do not split
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitDroppedFilesText(c.text), c.pieces) << c.text;
    }
}

}  // namespace
}  // namespace zx
