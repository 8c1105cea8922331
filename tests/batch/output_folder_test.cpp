// The program folder and the choice of the output folder.
#include "batch/output_folder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <vector>

#include "batch/file_names.h"

namespace zx {
namespace {

namespace fs = std::filesystem;

TEST(ProgramFolderTest, IsTheFolderOfThisExecutable) {
    const Utf8Text folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '/');
    EXPECT_EQ(fs::path(folder), fs::canonical("/proc/self/exe").parent_path());
}

class ChooseOutputFolderTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        for (const char* name : {"program", "pictures", "home"}) fs::create_directory(Path(name));
    }
    std::string Path(const std::string& name) const {
        return dir_.path().toStdString() + "/" + name;
    }
    // A file where the output folder should go: the folder cannot be made.
    void Block(const std::string& base) const { std::ofstream(Path(base) + "/水印生成") << "file"; }
    OutputFolderPlaces Places(bool installed = false) const {
        return {Path("program"), Path("pictures"), Path("home"), installed};
    }
    QTemporaryDir dir_;
};

TEST_F(ChooseOutputFolderTest, ProgramFolderWhenItTakesFiles) {
    const OutputFolderChoice choice = ChooseOutputFolder(Places());
    EXPECT_EQ(choice.folder, Path("program") + "/水印生成/");
    EXPECT_FALSE(choice.fallback);
    EXPECT_TRUE(fs::is_directory(choice.folder));
    EXPECT_FALSE(fs::exists(Path("pictures") + "/水印生成"));
}

TEST_F(ChooseOutputFolderTest, FallsBackToPicturesThenHome) {
    Block("program");
    EXPECT_EQ(ChooseOutputFolder(Places(), FolderChoice::LookOnly).folder,
              Path("pictures") + "/水印生成/");
    EXPECT_FALSE(fs::exists(Path("pictures") + "/水印生成"));
    OutputFolderChoice choice = ChooseOutputFolder(Places());
    EXPECT_EQ(choice.folder, Path("pictures") + "/水印生成/");
    EXPECT_TRUE(choice.fallback);
    EXPECT_TRUE(fs::is_directory(choice.folder));

    fs::remove_all(choice.folder);
    Block("pictures");
    choice = ChooseOutputFolder(Places());
    EXPECT_EQ(choice.folder, Path("home") + "/水印生成/");
    EXPECT_TRUE(choice.fallback);

    // No pictures folder known: straight to home; a trailing "/" on a place is harmless.
    OutputFolderPlaces places = Places();
    places.picturesFolder.clear();
    places.homeFolder += "/";
    choice = ChooseOutputFolder(places);
    EXPECT_EQ(choice.folder, Path("home") + "/水印生成/");
}

TEST_F(ChooseOutputFolderTest, NothingWorksKeepsTheProgramFolderChoice) {
    for (const char* base : {"program", "pictures", "home"}) Block(base);
    const OutputFolderChoice choice = ChooseOutputFolder(Places());
    EXPECT_EQ(choice.folder, Path("program") + "/水印生成/");
    EXPECT_FALSE(choice.fallback);
}

// An installed copy never writes into its program folder, even one it could write into (root),
// and the personal folders are its normal place, not a fallback.
TEST_F(ChooseOutputFolderTest, InstalledCopyUsesThePersonalFolders) {
    struct Case {
        const char* what;
        std::vector<const char*> blocked;
        bool noPictures;
        const char* expected;
    };
    const Case cases[] = {
        {"pictures first", {}, false, "pictures"},
        {"home when pictures cannot take files", {"pictures"}, false, "home"},
        {"home when there is no pictures folder", {}, true, "home"},
        {"nothing works: the last tried, never the program folder",
         {"pictures", "home"},
         false,
         "home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* base : {"program", "pictures", "home"})
            fs::remove_all(Path(base) + "/水印生成");
        for (const char* base : c.blocked) Block(base);
        OutputFolderPlaces places = Places(true);
        if (c.noPictures) places.picturesFolder.clear();
        // A dry run looks without making anything, and names the folder the run would make.
        const OutputFolderChoice look = ChooseOutputFolder(places, FolderChoice::LookOnly);
        EXPECT_EQ(look.folder, Path(c.expected) + "/水印生成/");
        if (c.blocked.empty()) {
            EXPECT_FALSE(fs::exists(look.folder));
        }
        const OutputFolderChoice choice = ChooseOutputFolder(places);
        EXPECT_EQ(choice.folder, Path(c.expected) + "/水印生成/");
        EXPECT_FALSE(choice.fallback);
        EXPECT_FALSE(fs::exists(Path("program") + "/水印生成"));
    }
    // No personal folder at all: an absolute folder, never a name relative to the current
    // (program) folder.
    const OutputFolderChoice none = ChooseOutputFolder({Path("program"), "", "", true});
    EXPECT_EQ(none.folder, OutputFolderSuffix());
}

TEST(IsInstalledProgramFolderTest, TheInstalledMenuEntryBesideTheExecutablesDecides) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string bin = dir.path().toStdString() + "/usr/bin";
    fs::create_directories(bin);
    EXPECT_FALSE(IsInstalledProgramFolder(bin));
    EXPECT_FALSE(IsInstalledProgramFolder(""));
    const fs::path marker = fs::path(bin) / ZX_INSTALLED_MARKER;
    // A folder by the entry's name is not the entry.
    fs::create_directories(marker);
    EXPECT_FALSE(IsInstalledProgramFolder(bin));
    fs::remove(marker);
    std::ofstream(marker) << "[Desktop Entry]\n";
    EXPECT_TRUE(IsInstalledProgramFolder(bin));
    // This test runs from the build folder, which is not installed.
    EXPECT_FALSE(IsInstalledProgramFolder(ProgramFolder()));
    EXPECT_FALSE(CurrentOutputFolderPlaces().installed);
}

}  // namespace
}  // namespace zx
