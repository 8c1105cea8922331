// The note outputs carry, on a small output of each format (the fuzz target's corpus, which
// tests/fuzz also replays whole).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/note_property.h"

namespace zx {
namespace {

// Each format's note is found where a reader of its head looks, and says nothing of a file
// that has none; what is not PNG, JPEG or WebP is left alone.
TEST(OutputNote, EachFormatKeepsItsNoteAndItsSize) {
    for (const char* name : {"png_data.png", "out.jpg", "lossy.webp", "lossless.webp"}) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(ZX_NOTE_CORPUS) + "/" + name, std::ios::binary);
        const ByteBuffer plain{std::istreambuf_iterator<char>(in), {}};
        const std::optional<NotedOutput> before =
            ReadOutputNote(fuzz::ReaderOver(plain), plain.size());
        ASSERT_TRUE(before);
        EXPECT_FALSE(before->note);
        EXPECT_EQ(before->width, 8u);
        EXPECT_EQ(before->height, 6u);
        ByteBuffer noted = plain;
        ASSERT_TRUE(InsertOutputNote(noted, "a note"));
        const std::optional<NotedOutput> after =
            ReadOutputNote(fuzz::ReaderOver(noted), noted.size());
        ASSERT_TRUE(after);
        EXPECT_EQ(after->note, "a note");
        EXPECT_EQ(after->width, 8u);
        EXPECT_EQ(after->height, 6u);
    }
    ByteBuffer gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
    EXPECT_FALSE(InsertOutputNote(gif, "x"));
    EXPECT_EQ(gif.size(), 8u);
    EXPECT_FALSE(ReadOutputNote(fuzz::ReaderOver(gif), gif.size()));
}

}  // namespace
}  // namespace zx
