// From bad input to the words a user sees: the command line's English (its lines and report,
// which scripts read) and the window's words, both from the one table of reasons.
#include "batch/reason_words.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <QTemporaryDir>
#include <cerrno>
#include <fstream>
#include <functional>

#include "batch/safe_write.h"
#include "batch/whole_file.h"
#include "render/render_mark.h"
#include "tests/render/picture_helpers.h"

namespace zx {
namespace {

using test::EncodeWithQt;
using test::Patterned;

// A real PNG whose header claims a size no canvas may have (CRC mended with zlib's).
ByteBuffer PngClaiming(std::uint32_t w, std::uint32_t h) {
    ByteBuffer png = EncodeWithQt(Patterned(4, 4));
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    }
    const uLong crc = crc32(0, png.data() + 12, 17);
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

void Write(const Utf8Text& path, const ByteBuffer& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// What a row of the run meets: the file read, then marked; the first fault is the reason.
Fault MarkingFault(const Utf8Text& path) {
    const FileRead read = ReadWholeFileOrWhy(path);
    if (read.fault) return read.fault;
    return RenderMark(read.bytes, MarkOptions{}, {}).fault;
}

TEST(ReasonWords, FromBadInputToTheUsersWords) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Utf8Text root = dir.path().toStdString();
    ByteBuffer cut = EncodeWithQt(Patterned(64, 64));
    cut.resize(cut.size() / 2);
    Write(root + "/empty.png", {});
    Write(root + "/notes.png", {'h', 'e', 'l', 'l', 'o'});
    Write(root + "/cut.png", cut);
    Write(root + "/huge.png", PngClaiming(100000, 100000));
    Write(root + "/kept.jpg", {'o', 'l', 'd'});
    ASSERT_EQ(::chmod((root + "/kept.jpg").c_str(), 0444), 0);

    const ByteBuffer fine = EncodeWithQt(Patterned(8, 8));
    const struct {
        const char* what;
        std::function<Fault()> attempt;
        const char* english;
        const char* window;
    } cases[] = {
        {"missing source", [&] { return MarkingFault(root + "/gone.png"); },
         "cannot read: No such file or directory", "无法读取：文件或文件夹不存在"},
        {"a folder", [&] { return MarkingFault(root); }, "cannot read: Is a directory",
         "无法读取：这是一个文件夹"},
        {"a device", [&] { return MarkingFault("/dev/null"); }, "cannot read: not a regular file",
         "无法读取：不是普通文件"},
        {"empty file", [&] { return MarkingFault(root + "/empty.png"); }, "empty file", "空文件"},
        {"text file", [&] { return MarkingFault(root + "/notes.png"); }, "not a picture",
         "不是图片"},
        {"cut picture", [&] { return MarkingFault(root + "/cut.png"); }, "damaged picture",
         "图片已损坏"},
        {"claims too many pixels", [&] { return MarkingFault(root + "/huge.png"); }, "too large",
         "文件过大"},
        {"output in a missing folder",
         [&] { return WriteFileSafely(root + "/no/out.jpg", fine).fault; },
         "cannot write: No such file or directory", "无法写入：文件或文件夹不存在"},
        {"read-only output", [&] { return WriteFileSafely(root + "/kept.jpg", fine).fault; },
         "read-only", "输出文件是只读的"},
        {"output onto its source",
         [&] {
             const SourceFiles sources({root + "/cut.png"});
             return WriteFileSafely(root + "/cut.png", fine, &sources).fault;
         },
         "output would replace a source file", "输出会覆盖源文件"},
        // A system reason the window has no words of its own for is shown as the system says.
        {"untranslated errno",
         [] {
             return Fault{Reason::CannotWrite, ETXTBSY};
         },
         "cannot write: Text file busy", "无法写入：Text file busy"},
        {"nothing wrong", [] { return Fault{}; }, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Fault fault = c.attempt();
        EXPECT_EQ(ReasonInEnglish(fault), c.english);
        EXPECT_EQ(ReasonForUser(fault), c.window);
    }
}

}  // namespace
}  // namespace zx
