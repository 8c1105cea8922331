// The files a folder stands for, and which of them start like pictures.
#include "batch/folder_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <cerrno>
#include <filesystem>
#include <fstream>

namespace zx {
namespace {

namespace fs = std::filesystem;

// Encodes a 4 by 3 red RGB32 image into memory in the named Qt format and returns the bytes, so
// the tests get real picture signatures without fixture files on disk.
std::string Encoded(const char* format) {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

// Each test gets its own temporary folder. Root() gives its path, and every file a test makes
// lives beneath it.
class FolderListingTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string Root() const { return dir_.path().toStdString(); }
    // Writes the bytes in binary under Root(), making any missing parent folders first, so a
    // nested layout takes one call per file.
    void Put(const std::string& relative, const std::string& bytes) {
        const fs::path path = Root() + "/" + relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    QTemporaryDir dir_;
};

// Listing one level takes only the regular files directly in the folder, sorted by name. The file
// in "nested" is left out.
TEST_F(FolderListingTest, OneLevelGivesEveryRegularFileInNameOrder) {
    Put("pics/b.png", Encoded("PNG"));
    Put("pics/a.jpg", Encoded("JPEG"));
    Put("pics/c", "plain text");
    Put("pics/nested/deep.png", Encoded("PNG"));
    const std::string pics = Root() + "/pics";
    EXPECT_EQ(ListFolder(pics, false),
              (std::vector<Utf8Text>{pics + "/a.jpg", pics + "/b.png", pics + "/c"}));
    // A trailing separator gives the same paths, not a doubled one.
    EXPECT_EQ(ListFolder(pics + "/", false).front(), pics + "/a.jpg");
    // Asked for, the text file is set apart.
    std::vector<Utf8Text> others;
    // Given a vector for the others, only files whose first bytes look like a picture stay in the
    // result. "c" holds plain text, so it moves to the others.
    EXPECT_EQ(ListFolder(pics, false, &others),
              (std::vector<Utf8Text>{pics + "/a.jpg", pics + "/b.png"}));
    EXPECT_EQ(others, std::vector<Utf8Text>{pics + "/c"});
    // A missing folder, a path to a file and an empty path each give an empty list rather than an
    // error.
    EXPECT_TRUE(ListFolder(Root() + "/missing", true).empty());
    EXPECT_TRUE(ListFolder(pics + "/a.jpg", true).empty());
    EXPECT_TRUE(ListFolder("", true).empty());
}

// The expected list fixes the order for a recursive listing: everything under folder "a" comes
// before "a.png" and "z.png". Only the text file goes to the others.
TEST_F(FolderListingTest, RecursiveReadsThreeLevelsInNameOrderAndSetsNonPicturesApart) {
    Put("t/z.png", Encoded("PNG"));
    Put("t/a/x.jpg", Encoded("JPEG"));
    Put("t/a/b/notes.txt", "not a picture");
    Put("t/a/b/y.png", Encoded("PNG"));
    Put("t/a/b/c/w.bmp", Encoded("BMP"));
    Put("t/a.png", Encoded("PNG"));  // "a.png" sorts before the folder "a/" ('.' < '/')
    const std::string t = Root() + "/t";
    std::vector<Utf8Text> others;
    EXPECT_EQ(ListFolder(t, true, &others),
              (std::vector<Utf8Text>{t + "/a/b/c/w.bmp", t + "/a/b/y.png", t + "/a/x.jpg",
                                     t + "/a.png", t + "/z.png"}));
    EXPECT_EQ(others, std::vector<Utf8Text>{t + "/a/b/notes.txt"});
    // Without the filter the text file is listed too.
    EXPECT_EQ(ListFolder(t, true).size(), 6u);
}

// "up" and "self" both lead back to t, so t's files must not be listed again and the walk must
// end. "link" leads outside t and is listed under the link's path. The dangling link adds nothing.
TEST_F(FolderListingTest, SymlinkedFoldersAreReadOnceAndNeverLoop) {
    Put("t/sub/p.png", Encoded("PNG"));
    Put("elsewhere/q.png", Encoded("PNG"));
    const std::string t = Root() + "/t";
    ASSERT_EQ(::symlink("..", (t + "/sub/up").c_str()), 0);          // back to t: a loop
    ASSERT_EQ(::symlink(t.c_str(), (t + "/self").c_str()), 0);       // t again
    ASSERT_EQ(::symlink("../elsewhere", (t + "/link").c_str()), 0);  // outside: followed
    ASSERT_EQ(::symlink("missing", (t + "/dangling").c_str()), 0);
    EXPECT_EQ(ListFolder(t, true), (std::vector<Utf8Text>{t + "/link/q.png", t + "/sub/p.png"}));
}

// "shut" gets mode 0, so it can be neither listed nor entered. The listing must still go on past
// it, and report it with the reason.
TEST_F(FolderListingTest, AFolderThatCannotBeReadIsNamedWithTheReason) {
    Put("t/open/p.png", Encoded("PNG"));
    Put("t/shut/q.png", Encoded("PNG"));
    const std::string t = Root() + "/t";
    ASSERT_EQ(::chmod((t + "/shut").c_str(), 0), 0);
    // Root reads every folder: the listing is done by an unprivileged child then.
    const auto list = [&] {
        // True only when the one readable file is listed and exactly one folder, "shut", is
        // reported as CannotRead with EACCES.
        std::vector<UnreadableFolder> unreadable;
        const std::vector<Utf8Text> files = ListFolder(t, true, nullptr, &unreadable);
        return files == std::vector<Utf8Text>{t + "/open/p.png"} && unreadable.size() == 1 &&
               unreadable[0].path == t + "/shut" &&
               unreadable[0].fault == Fault{Reason::CannotRead, EACCES};
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(list());
    } else {
        // Opens the temporary root to other users, so the child can still reach t after it gives
        // up root.
        ASSERT_EQ(::chmod(Root().c_str(), 0755), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child drops its group before its user, because once the user is dropped it could no
        // longer change the group. It leaves by _exit, which skips atexit handlers and stdio
        // flushing. The exit code carries the result back to the parent.
        if (child == 0) {
            const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
            ::_exit(dropped ? (list() ? 0 : 1) : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong listing, 2: could not drop privileges";
    }
    ::chmod((t + "/shut").c_str(), 0700);
}

// The decision rests on the leading bytes alone. A cut-off PNG or GIF still counts, while text or
// HTML named ".png" does not, and neither does an empty file.
TEST_F(FolderListingTest, LooksLikePictureReadsTheSignatureOnly) {
    const struct {
        const char* name;
        std::string bytes;
        bool picture;
    } cases[] = {
        {"p.png", Encoded("PNG"), true},
        {"p.jpg", Encoded("JPEG"), true},
        {"p.bmp", Encoded("BMP"), true},
        {"p.gif", "GIF89a\x04\x00\x03\x00", true},  // a cut-off GIF: its signature is enough
        {"cut.png", Encoded("PNG").substr(0, 40), true},
        {"notes.txt", "hello, this is text\n", false},
        {"empty.png", "", false},
        {"html.png", "<html><body>not a picture</body></html>", false},
    };
    for (const auto& c : cases) {
        Put(c.name, c.bytes);
        EXPECT_EQ(LooksLikePicture(Root() + "/" + c.name), c.picture) << c.name;
    }
    EXPECT_FALSE(LooksLikePicture(Root()));  // a folder
    EXPECT_FALSE(LooksLikePicture(Root() + "/missing.png"));
    EXPECT_FALSE(LooksLikePicture(""));
    // Opening a FIFO for reading blocks until a writer appears, so this check passes only if the
    // FIFO is never read.
    const std::string fifo = Root() + "/pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(LooksLikePicture(fifo));  // and does not wait for a writer
}

}  // namespace
}  // namespace zx
