// Output names and folder creation.
#include "batch/file_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

namespace zx {
namespace {

namespace fs = std::filesystem;

struct BaseNameCase {
    const char* path;
    const char* expected;
};

class FileBaseNameTest : public testing::TestWithParam<BaseNameCase> {};

TEST_P(FileBaseNameTest, GivesTheNameWithoutItsLastExtension) {
    EXPECT_EQ(FileBaseName(GetParam().path), GetParam().expected) << "path: " << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileBaseNameTest,
    testing::Values(
        BaseNameCase{"/pics/summer.png", "summer"}, BaseNameCase{"summer.png", "summer"},
        BaseNameCase{"/pics/photo.final.png", "photo.final"},
        BaseNameCase{"/pics/README", "README"}, BaseNameCase{"/pics/archive.", "archive"},
        BaseNameCase{"/pics/.png", ""}, BaseNameCase{"/pics/my.photo copy", "my.photo copy"},
        BaseNameCase{"/pics/album", "album"}, BaseNameCase{"/pics/", ""}, BaseNameCase{"/", ""},
        BaseNameCase{"", ""},
        // A dot in a folder is no extension of the file.
        BaseNameCase{"/pics/a.b/c", "c"},
        // Repeated separators and a trailing run of them.
        BaseNameCase{"//pics//x.png", "x"}, BaseNameCase{"/pics/album//", ""},
        // Multi-byte UTF-8 names and folders are cut on their bytes safely.
        BaseNameCase{"/图片/夏天.照片.png", "夏天.照片"}, BaseNameCase{"/图片/水印", "水印"},
        // ":" and "\" are ordinary characters in POSIX names.
        BaseNameCase{"/pics/a:b.png", "a:b"}, BaseNameCase{"/pics/a\\b.png", "a\\b"}));

TEST(OutputNamesTest, OutputFileIsFolderBaseNameAndJpg) {
    EXPECT_EQ(OutputFolderSuffix(), "/水印生成/");
    EXPECT_EQ(OutputFilePath("/opt/tools" + OutputFolderSuffix(), "/pics/summer.png"),
              "/opt/tools/水印生成/summer.jpg");
    // A program in "/" has the program folder "".
    EXPECT_EQ(OutputFilePath("" + OutputFolderSuffix(), "/pics/photo.final.png"),
              "/水印生成/photo.final.jpg");
    // Two sources with the same base name share an output.
    EXPECT_EQ(OutputFilePath("/o/", "/a/x.png"), OutputFilePath("/o/", "/b/x.bmp"));
    // An empty path cell still gives a name: ".jpg" in the folder.
    EXPECT_EQ(OutputFilePath("/o/", ""), "/o/.jpg");
}

TEST(OutputNamesTest, TheDefaultNamingIsTheWindowsRule) {
    const OutputNaming plain;
    for (const char* source : {"/pics/summer.png", "/pics/photo.final.png", "/pics/.png", "x"})
        EXPECT_EQ(OutputPathFor(plain, "/o/", "", source, 1, 1).path, OutputFilePath("/o/", source))
            << source;
}

TEST(OutputNamesTest, SuffixTemplateFieldsSubfolderAndExtension) {
    const struct {
        const char* suffix;
        const char* nameTemplate;
        const char* extension;
        const char* subfolder;
        const char* source;
        std::size_t number, count;
        const char* expected;
    } cases[] = {
        {"_wm", "", ".jpg", "", "/p/photo.png", 1, 1, "/o/photo_wm.jpg"},
        {"_wm", "", ".webp", "", "/p/photo.final.png", 1, 1, "/o/photo.final_wm.webp"},
        {"", "{name}", ".png", "", "/p/photo.png", 1, 1, "/o/photo.png"},
        {"", "{name}.{ext}", ".jpg", "", "/p/photo.tif", 1, 1, "/o/photo.tif.jpg"},
        {"", "{ext}", ".jpg", "", "/p/README.md", 1, 1, "/o/md.jpg"},
        {"", "{parent}_{name}", ".jpg", "", "/trip/2024/a.png", 1, 1, "/o/2024_a.jpg"},
        // {n} has the width of the file count, from 1.
        {"", "img-{n}", ".jpg", "", "/p/a.png", 3, 12, "/o/img-03.jpg"},
        {"", "img-{n}", ".jpg", "", "/p/a.png", 7, 7, "/o/img-7.jpg"},
        {"", "{n}{n}", ".jpg", "", "/p/a.png", 12, 100, "/o/012012.jpg"},
        // Text around the fields, braces-free, and multi-byte names are kept as they are.
        {"", "水印 {name} (final)", ".jpg", "", "/图片/夏天.png", 1, 1, "/o/水印 夏天 (final).jpg"},
        // A mirrored folder goes between the output folder and the name.
        {"_wm", "", ".jpg", "a/b/", "/t/a/b/x.png", 1, 1, "/o/a/b/x_wm.jpg"},
    };
    for (const auto& c : cases) {
        const OutputNaming naming{c.suffix, c.nameTemplate, c.extension};
        const OutputPath out =
            OutputPathFor(naming, "/o/", c.subfolder, c.source, c.number, c.count);
        EXPECT_EQ(out.path, c.expected) << c.nameTemplate << " " << c.source;
        EXPECT_EQ(out.error, "") << c.nameTemplate << " " << c.source;
    }
}

TEST(OutputNamesTest, ATemplateThatGivesAFileNoNameFailsThatFile) {
    // "/p/.png" has an empty base name and no extension after it; "/a.png" is in no folder.
    for (const auto& [nameTemplate, source] : std::vector<std::pair<std::string, std::string>>{
             {"{name}", "/p/.png"}, {"{ext}", "/p/README"}, {"{parent}", "/a.png"}}) {
        const OutputPath out = OutputPathFor({"", nameTemplate, ".jpg"}, "/o/", "", source, 1, 1);
        EXPECT_EQ(out.path, "") << nameTemplate;
        EXPECT_NE(out.error, "") << nameTemplate;
    }
}

TEST(OutputNamesTest, TemplatesAndSuffixesThatCouldNotNameFilesAreRefused) {
    for (const char* good : {"{name}", "x", "{parent}-{n}-{name}.{ext}", "a b", "..", "{n}.."})
        EXPECT_EQ(CheckNameTemplate(good), "") << good;
    const struct {
        const char* nameTemplate;
        const char* why;
    } bad[] = {
        {"", "the template is empty"},
        {"../{name}", "a name cannot hold \"/\": outputs stay in the output folder"},
        {"/etc/{name}", "a name cannot hold \"/\": outputs stay in the output folder"},
        {"{nam}", "unknown field {nam} (the fields are {name}, {ext}, {n} and {parent})"},
        {"{NAME}", "unknown field {NAME} (the fields are {name}, {ext}, {n} and {parent})"},
        {"{name", "unknown field {name (the fields are {name}, {ext}, {n} and {parent})"},
        {"name}", "a \"}\" closes no field"},
    };
    for (const auto& c : bad) EXPECT_EQ(CheckNameTemplate(c.nameTemplate), c.why) << c.nameTemplate;
    EXPECT_EQ(CheckSuffix("_wm"), "");
    EXPECT_EQ(CheckSuffix(""), "the suffix is empty");
    EXPECT_NE(CheckSuffix("/../x"), "");
}

TEST(OutputNamesTest, RunningNumbersAndFreeNameCandidates) {
    EXPECT_EQ(RunningNumber(1, 1), "1");
    EXPECT_EQ(RunningNumber(1, 9), "1");
    EXPECT_EQ(RunningNumber(1, 10), "01");
    EXPECT_EQ(RunningNumber(100, 100), "100");
    EXPECT_EQ(RunningNumber(42, 12345), "00042");
    EXPECT_EQ(NumberedAlternative("/o/photo.jpg", ".jpg", 2), "/o/photo (2).jpg");
    EXPECT_EQ(NumberedAlternative("/o/a.b.webp", ".webp", 10), "/o/a.b (10).webp");
    EXPECT_EQ(NumberedAlternative("/o/.jpg", ".jpg", 2), "/o/ (2).jpg");
    EXPECT_EQ(NumberedAlternative("/o/x.png", ".jpg", 3), "/o/x.png (3)");
}

TEST(OutputNamesTest, ParentAndExtensionOfASource) {
    EXPECT_EQ(FileExtension("/p/photo.final.PNG"), "PNG");
    EXPECT_EQ(FileExtension("/p.d/README"), "");
    EXPECT_EQ(FileExtension("/p/archive."), "");
    EXPECT_EQ(ParentFolderName("photos/2024/a.png"), "2024");
    EXPECT_EQ(ParentFolderName("/photos//a.png"), "photos");
    EXPECT_EQ(ParentFolderName("/a.png"), "");
    // No folder, ".", "..": the folder they stand for, by its own name.
    QTemporaryDir dir;
    const fs::path previous = fs::current_path();
    fs::create_directories(dir.path().toStdString() + "/相册/inner");
    fs::current_path(dir.path().toStdString() + "/相册/inner");
    EXPECT_EQ(ParentFolderName("a.png"), "inner");
    EXPECT_EQ(ParentFolderName("./a.png"), "inner");
    EXPECT_EQ(ParentFolderName("../a.png"), "相册");
    fs::current_path(previous);
}

class EnsureFolderPathTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string Root() const { return dir_.path().toStdString(); }
    QTemporaryDir dir_;
};

TEST_F(EnsureFolderPathTest, CreatesEveryMissingLevel) {
    struct Case {
        std::string relative;
        std::string expectDirectory;
    };
    const Case cases[] = {
        {"/a/b/c", "/a/b/c"},                   // no trailing separator
        {"/程序/水印生成/", "/程序/水印生成"},  // the output folder's shape, multi-byte
        {"/x//y/", "/x/y"},                     // a doubled separator
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(EnsureFolderPath(Root() + c.relative)) << c.relative;
        EXPECT_TRUE(fs::is_directory(Root() + c.expectDirectory)) << c.relative;
    }
}

TEST_F(EnsureFolderPathTest, ExistingFolderIsTrueAndUnchanged) {
    const std::string folder = Root() + "/here/";
    ASSERT_TRUE(fs::create_directory(folder));
    std::ofstream(folder + "keep.txt") << "kept";
    EXPECT_TRUE(EnsureFolderPath(folder));
    EXPECT_TRUE(fs::exists(folder + "keep.txt"));
}

TEST_F(EnsureFolderPathTest, FileInTheWayGivesFalse) {
    std::ofstream(Root() + "/水印生成") << "a file";
    EXPECT_FALSE(EnsureFolderPath(Root() + "/水印生成/"));
    EXPECT_TRUE(fs::is_regular_file(Root() + "/水印生成"));
    // A file as a parent stops the levels below it too.
    EXPECT_FALSE(EnsureFolderPath(Root() + "/水印生成/below/"));
}

TEST_F(EnsureFolderPathTest, ShortEmptyAndNulPathsCreateNothing) {
    const fs::path previous = fs::current_path();
    fs::current_path(Root());
    EXPECT_FALSE(EnsureFolderPath(""));
    EXPECT_FALSE(EnsureFolderPath("ab"));
    EXPECT_FALSE(fs::exists(Root() + "/ab"));
    // Two characters of several bytes each are still two characters.
    EXPECT_FALSE(EnsureFolderPath("水印"));
    EXPECT_FALSE(fs::exists(Root() + "/水印"));
    // A NUL would cut the path short: nothing is made for it.
    EXPECT_FALSE(EnsureFolderPath(std::string("nul\0tail", 8)));
    EXPECT_FALSE(fs::exists(Root() + "/nul"));
    // Three characters without a separator: one folder, relative to the current directory.
    EXPECT_TRUE(EnsureFolderPath("abc"));
    EXPECT_TRUE(fs::is_directory(Root() + "/abc"));
    // An existing two-character folder is reported as it is, though nothing is made.
    ASSERT_TRUE(fs::create_directory(Root() + "/de"));
    EXPECT_TRUE(EnsureFolderPath("de"));
    fs::current_path(previous);
}

TEST_F(EnsureFolderPathTest, RelativePathsMakeTheirFirstLevelToo) {
    const fs::path previous = fs::current_path();
    fs::current_path(Root());
    EXPECT_TRUE(EnsureFolderPath("new/sub/"));
    EXPECT_TRUE(EnsureFolderPath("other/a/b"));
    fs::current_path(previous);
    EXPECT_TRUE(fs::is_directory(Root() + "/new/sub"));
    EXPECT_TRUE(fs::is_directory(Root() + "/other/a/b"));
}

TEST_F(EnsureFolderPathTest, NewFoldersFollowTheUmask) {
    const mode_t previous = ::umask(027);
    EXPECT_TRUE(EnsureFolderPath(Root() + "/masked/inner"));
    ::umask(previous);
    for (const char* folder : {"/masked", "/masked/inner"}) {
        struct stat info {};
        ASSERT_EQ(::stat((Root() + folder).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0750u) << folder;
    }
}

}  // namespace
}  // namespace zx
