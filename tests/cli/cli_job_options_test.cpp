// Names of options, their short forms, suggestions for mistyped ones, and presets, through the
// built zandolex-cli; outputs are compared byte for byte and read back by strict decoders.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include "tests/support/run_program.h"
#include "tests/support/strict_png.h"

namespace zx {
namespace {

// Fixture: each test gets a fresh temporary folder holding a 240x160 solid-colour PNG and a config
// home inside it, so presets saved or looked up by name stay inside that folder.
class CliJobOptions : public testing::Test {
  protected:
    void SetUp() override {
        // Everything below writes into dir_, so a folder that could not be made ends the test here
        // instead of failing in confusing ways later.
        ASSERT_TRUE(dir_.isValid());
        QImage image(240, 160, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        photo_ = dir_.filePath("photo.png");
        ASSERT_TRUE(QImageWriter(photo_, "PNG").write(image));
        // Pointing XDG_CONFIG_HOME into the temporary folder makes named presets land under
        // config/zandolex/presets, the path PresetFile builds.
        environment_.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
    }

    // Runs the CLI with the temporary folder as its working folder, so relative paths such as
    // "./mine.ini" or "logo.png" resolve inside it; environment_ is read at each call, so a test
    // that changes it sees the change on its next run.
    test::ProgramRun Run(const QStringList& args) {
        test::ProgramOptions options;
        options.folder = dir_.path();
        options.environment = environment_;
        return test::RunProgram(test::CliUnderTest(ZX_CLI_PATH), args, options);
    }

    // Marks the photo into a folder of its own; the one output's bytes, empty when the run
    // failed or wrote anything but one picture its decoder reads whole.
    QByteArray Output(const QStringList& args) {
        // runs_ grows with every call, giving out1, out2 and so on, so each run writes into an
        // empty folder and the files found there are exactly what that run produced.
        const QString folder = dir_.filePath(QStringLiteral("out%1").arg(++runs_));
        const test::ProgramRun run = Run(QStringList(args) << "--output-dir" << folder << photo_);
        // A nonzero exit is reported but not fatal; the function still returns empty when no
        // single file came out, so the caller's comparison or isEmpty check fails as well.
        EXPECT_EQ(run.exitCode, 0) << args.join(' ').toStdString() << ": " << run.err.toStdString();
        const QStringList files = QDir(folder).entryList(QDir::Files);
        if (files.size() != 1) return {};
        QFile file(QDir(folder).filePath(files.front()));
        if (!file.open(QIODevice::ReadOnly)) return {};
        const QByteArray bytes = file.readAll();
        // Only PNG output starts with this signature; anything else is taken for JPEG, the only
        // other format these tests ask for.
        if (bytes.startsWith("\x89PNG")) {
            const test::StrictPng png = test::DecodePngStrictly(
                reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            EXPECT_TRUE(png.ok) << png.error;
            if (!png.ok) return {};
        } else {
            // JPEG: decoded whole by libjpeg through Qt's reader.
            QImage decoded;
            EXPECT_TRUE(decoded.loadFromData(bytes, "JPEG"));
            // The source photo is 240x160, so any other decoded size means the output is not the
            // whole picture.
            if (decoded.size() != QSize(240, 160)) return {};
        }
        return bytes;
    }

    // Makes any missing parent folders first, so a nested name like
    // "config/zandolex/presets/named.ini" is written in one call; the returned path is absolute.
    QString WriteFile(const QString& name, const QByteArray& text) {
        const QString path = dir_.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }

    // Where a named preset lives under the fixture's XDG_CONFIG_HOME; used to read saved presets
    // back and to build the expected error text.
    QString PresetFile(const QString& name) {
        return dir_.filePath("config/zandolex/presets/" + name + ".ini");
    }

    QTemporaryDir dir_;
    QString photo_;
    // Starts from the test process's own environment; SetUp and the tests then add or remove
    // single variables.
    QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
    // Counter behind the out%1 folder names; it only grows within a test.
    int runs_ = 0;
};

// Each pair of spellings must give identical bytes, and changesLook checks that the option really
// altered the picture, except -j, whose output must equal the plain run.
TEST_F(CliJobOptions, OtherSpellingsGiveTheSameOutput) {
    const QByteArray plain = Output({"--text", "Zx"});
    ASSERT_FALSE(plain.isEmpty());
    // For example, --opacity 50% is held to the same bytes as --alpha 128, so half of 255, which
    // is 127.5, must come out as 128.
    const struct {
        QStringList spelt, same;
        bool changesLook;
    } cases[] = {
        {{"--position", "bottom-right", "--margin", "4"}, {"--mode", "5", "--margin", "4"}, true},
        {{"--position", "center"}, {"--mode", "9"}, true},
        {{"--position", "left"}, {"--mode", "8"}, true},
        {{"--opacity", "50%"}, {"--alpha", "128"}, true},
        {{"--opacity", "0"}, {"--alpha", "0"}, true},
        {{"-q", "40", "--format", "jpeg"}, {"--quality", "40", "--format", "jpeg"}, true},
        {{"-j", "2"}, {"--jobs", "2"}, false},
    };
    // Both spellings go through Output, so each must also produce one fully decodable file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spelt.join(' ').toStdString());
        const QByteArray spelt = Output(QStringList{"--text", "Zx"} + c.spelt);
        const QByteArray same = Output(QStringList{"--text", "Zx"} + c.same);
        ASSERT_FALSE(spelt.isEmpty());
        EXPECT_EQ(spelt, same);
        // Comparing against the plain run catches both spellings being ignored, which would make
        // them equal without proving anything.
        EXPECT_EQ(spelt != plain, c.changesLook);
    }
}

// An unknown option ends the run with exit code 2; a close misspelling names the nearest known
// option, while one far from every option, like --frobnicate, gets no suggestion.
TEST_F(CliJobOptions, AMistypedOptionGetsTheNearestOne) {
    const struct {
        QStringList args;
        const char* says;  // nullptr: no suggestion
    } cases[] = {
        {{"--colr", "red"}, "Unknown option 'colr'. Did you mean --color?"},
        {{"--positon", "top"}, "Unknown option 'positon'. Did you mean --position?"},
        {{"--jbos", "2"}, "Unknown option 'jbos'. Did you mean --jobs?"},
        {{"--outputdir", "o"}, "Unknown option 'outputdir'. Did you mean --output-dir?"},
        {{"--frobnicate"}, nullptr},
    };
    for (const auto& c : cases) {
        // a.png does not exist; the run is expected to stop at the unknown option before any input
        // file is looked at.
        const test::ProgramRun run = Run(QStringList{"--text", "x"} + c.args << "a.png");
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(run.exitCode, 2);
        if (c.says != nullptr) {
            // startsWith checks only the first part of stderr, so any hint that follows does not
            // matter here.
            EXPECT_TRUE(run.err.startsWith(QByteArray("zandolex-cli: ") + c.says))
                << run.err.toStdString();
        } else {
            EXPECT_FALSE(run.err.contains("Did you mean")) << run.err.toStdString();
        }
    }
}

// Saving a preset marks nothing and writes an INI file; using that preset must then give the same
// bytes as the options it was saved from.
TEST_F(CliJobOptions, ASavedPresetGivesWhatItsOptionsGive) {
    const QStringList look = {"--text",    "水印",    "--position", "bottom-right",
                              "--size",    "12%",     "--color",    "white",
                              "--outline", "black:2", "--style",    "bold,italic"};
    const test::ProgramRun save = Run(QStringList{"--save-preset", "web"} + look);
    ASSERT_EQ(save.exitCode, 0) << save.err.toStdString();
    QFile file(PresetFile("web"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray kept = file.readAll();
    // The saved file must be plain INI: a [General] section with key=value lines.
    EXPECT_TRUE(kept.startsWith("[General]\n")) << kept.toStdString();
    EXPECT_TRUE(kept.contains("position=bottom-right\n")) << kept.toStdString();

    const QByteArray direct = Output(look);
    ASSERT_FALSE(direct.isEmpty());
    EXPECT_EQ(Output({"--preset", "web"}), direct);
    // The command line's options override the preset's.
    EXPECT_EQ(Output({"--preset", "web", "--color", "red"}),
              Output(look + QStringList{"--color", "red"}));
    // --mode on the command line takes the place of the preset's --position, so the expected run
    // gives --mode and leaves position out.
    EXPECT_EQ(Output({"--preset", "web", "--mode", "1"}),
              Output({"--text", "水印", "--mode", "1", "--size", "12%", "--color", "white",
                      "--outline", "black:2", "--style", "bold,italic"}));
    // A text with the INI file's own signs comes back as it was given.
    const QStringList awkward = {"--text", "© 2026; Ana, \"Lima\" 100% \\ #1 =", "--size", "8%"};
    ASSERT_EQ(Run(QStringList{"--save-preset", "awkward"} + awkward).exitCode, 0);
    EXPECT_EQ(Output({"--preset", "awkward"}), Output(awkward));
    // A picture mark on the command line replaces the preset's text.
    QImage logo(40, 30, QImage::Format_ARGB32);
    logo.fill(qRgba(200, 0, 0, 180));
    ASSERT_TRUE(logo.save(dir_.filePath("logo.png")));
    // With --image, the preset's text and its size, colour, outline and style are dropped, and
    // only its position remains, so the expected run names just the image and that position.
    EXPECT_EQ(Output({"--preset", "web", "--image", "logo.png"}),
              Output({"--image", "logo.png", "--position", "bottom-right"}));
}

// A --preset value may be a file path, absolute or relative to the working folder, or a bare name
// looked up under the config home.
TEST_F(CliJobOptions, PresetsAreFoundByNameOrPath) {
    const QByteArray text =
        "[General]\ntext=Zx\nposition=top-right\nsize=20%\nformat=jpeg\n"
        "quality=70\n";
    const QByteArray direct = Output({"--text", "Zx", "--position", "top-right", "--size", "20%",
                                      "--format", "jpeg", "--quality", "70"});
    ASSERT_FALSE(direct.isEmpty());
    // WriteFile returns an absolute path, so this is the absolute-path case.
    EXPECT_EQ(Output({"--preset", WriteFile("mine.ini", text)}), direct);
    // The leading ./ makes it a path, resolved against the working folder that Run sets.
    EXPECT_EQ(Output({"--preset", "./mine.ini"}), direct);
    WriteFile("config/zandolex/presets/named.ini", text);
    EXPECT_EQ(Output({"--preset", "named"}), direct);
    // Without XDG_CONFIG_HOME: ~/.config.
    environment_.remove("XDG_CONFIG_HOME");
    environment_.insert("HOME", dir_.filePath("home"));
    WriteFile("home/.config/zandolex/presets/athome.ini", text);
    EXPECT_EQ(Output({"--preset", "athome"}), direct);
}

// Each bad preset must end the run with exit code 2, print one line naming the file and the key
// plus the help hint, and create no output folder.
TEST_F(CliJobOptions, ABadPresetIsOneLineAndNothingIsWritten) {
    const struct {
        QByteArray text;
        const char* says;  // after "zandolex-cli: --preset: FILE: "
    } cases[] = {
        {"[General]\ntext=x\nformat=jpeg\nquality=500\n",
         "quality: takes a whole number from 1 to 100, not \"500\""},
        {"[General]\ntext=x\ncolour=red\n", "colour: not an option a preset can hold"},
        {"[General]\ntext=x\nmargin=60%\n",
         "margin: takes pixels from 0 to 100000 or a share from 0% to 50%, not \"60%\""},
        {"[General]\ntext=x\nimage=w.png\n", "text, image: give one of them, not both"},
        {"[mark]\nx=1\n", "mark/x: not an option a preset can hold"},
        {"[General]\ntext=\n", "text: needs a text"},
        {"[General]\ntext=x\nstrip-gps=true\n", "strip-gps: has no effect without keep-metadata"},
        {"[General]\ntext=Hello, world\n",
         "text: a value with \",\" or \";\" must be in double quotes"},
        {"[General]\ntext=a ; b\n", "text: a value with \",\" or \";\" must be in double quotes"},
    };
    // n numbers both the preset file and its output folder, so each case checks a folder of its
    // own.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString path = WriteFile(QStringLiteral("bad%1.ini").arg(++n), c.text);
        const QString folder = dir_.filePath(QStringLiteral("bad%1").arg(n));
        const test::ProgramRun run = Run({"--preset", path, "--output-dir", folder, photo_});
        EXPECT_EQ(run.exitCode, 2);
        // The whole of stderr is compared, so any extra line fails the case.
        EXPECT_EQ(run.err, "zandolex-cli: --preset: " + path.toUtf8() + ": " + c.says +
                               "\nTry 'zandolex-cli --help'.\n");
        // Even the output folder must be missing, so the preset has to be checked before anything
        // is written.
        EXPECT_FALSE(QFileInfo::exists(folder));
    }
    // A bare name that matches no file reports the full path it was looked for at, built the same
    // way as PresetFile.
    const test::ProgramRun missing = Run({"--preset", "nothing", photo_});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.err.startsWith("zandolex-cli: --preset: " + PresetFile("nothing").toUtf8() +
                                       ": no such preset"))
        << missing.err.toStdString();
}

// A refused --save-preset must leave an existing preset of the same name exactly as it was.
TEST_F(CliJobOptions, SavingAPresetRefusesWhatItCannotKeep) {
    ASSERT_EQ(Run({"--save-preset", "kept", "--text", "old"}).exitCode, 0);
    QFile file(PresetFile("kept"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"--text", "new", "--format", "jpeg", "--quality", "500"},
         "--quality takes a whole number from 1 to 100"},
        {{"--text", "new", "--jobs", "2"},
         "--save-preset keeps the job's options; it does not go with --jobs"},
        {{"--text", "new", "photo.png"}, "--save-preset marks nothing; give no FILE"},
        {{"--text", "new", "--quality", "50"},
         "--quality has no effect without --format jpeg or webp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const test::ProgramRun run = Run(QStringList{"--save-preset", "kept"} + c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.startsWith(QByteArray("zandolex-cli: ") + c.says))
            << run.err.toStdString();
        // The file is read again after every case, since each refused save must leave it
        // unchanged.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
        file.close();
    }
    // A preset folder that cannot be made: said, and nothing is left behind.
    WriteFile("blocked", "a file where the folder would go");
    const test::ProgramRun blocked =
        Run({"--save-preset", dir_.filePath("blocked/p.ini"), "--text", "x"});
    // This failure exits with code 3, apart from the code 2 used for bad options and presets.
    EXPECT_EQ(blocked.exitCode, 3);
    EXPECT_TRUE(blocked.err.contains("nothing written")) << blocked.err.toStdString();
}

}  // namespace
}  // namespace zx
