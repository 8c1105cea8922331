// Fields in the watermark text, through the built program: a photo's EXIF drawn as a caption
// of two lines, fallbacks for a photo without it, and a text without --fields drawn as typed.
#include <gtest/gtest.h>
#include <utime.h>

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/metadata_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/strict_png.h"

namespace zx {
namespace {

struct Outcome {
    int exitCode = -1;
    QString err;
};

// Runs the built program with TZ set to UTC, so a date taken from a file's time comes out the same
// on any machine. The fallback test below relies on this when it expects the file date. Only the
// exit code and standard error are kept.
Outcome RunCli(const QStringList& args) {
    test::ProgramOptions options;
    options.environment.insert("TZ", "UTC");
    const test::ProgramRun run = test::RunProgram(test::CliUnderTest(ZX_CLI_PATH), args, options);
    return {run.exitCode, QString::fromUtf8(run.err)};
}

// A white JPEG of 600 x 300; with `exif`, a camera's tags as a photo carries them.
QByteArray Photo(bool exif) {
    // The picture is white in every channel, so any pixel whose red channel is below 128 after
    // marking can only be the text's ink. This is what Lines counts on.
    QImage picture(600, 300, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QByteArray jpeg;
    {
        // The buffer lives in its own block, so it is closed before the bytes are handed on or
        // returned.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        // Quality 95 keeps the white close to pure white. A failed save is recorded, but the
        // function still returns the empty bytes.
        EXPECT_TRUE(picture.save(&buffer, "JPEG", 95));
    }
    // Without EXIF the fields must fall back, as the fallback test checks.
    if (!exif) return jpeg;
    return test::WithMetadata(jpeg, [&](Exiv2::Image& image) {
        Exiv2::ExifData tags;
        tags["Exif.Image.Make"] = "Canon";
        tags["Exif.Image.Model"] = "EOS R5";
        tags["Exif.Image.Artist"] = "Ada Photographer";
        tags["Exif.Photo.LensModel"] = "RF24-70mm F2.8 L IS USM";
        // Stored as 28/10, it is drawn as "f/2.8" in kDrawn.
        tags["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
        tags["Exif.Photo.ExposureTime"] = Exiv2::URational(10, 2500);  // 1/250 s, unreduced
        tags["Exif.Photo.ISOSpeedRatings"] = std::uint16_t{400};
        // A focal length of 35/1 is drawn as "35 mm".
        tags["Exif.Photo.FocalLength"] = Exiv2::URational(35, 1);
        tags["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:20:30";
        image.setExifData(tags);
    });
}

// The ASSERT only returns from this helper, so a failed open leaves the test running. Its failure
// is still recorded.
void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// The report's line for the one file of a run.
QJsonObject ReportLine(const QString& path) {
    // A missing report gives an empty object. The text then reads as an empty string, and the
    // comparison fails instead of crashing.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Only the first line is read, because each Mark call writes a report for a single file.
    return QJsonDocument::fromJson(file.readLine()).object();
}

struct Marked {
    test::StrictPng png;
    QString drawn;  // the report's text
};

// Marks `source` with `args` into `dir`/`name`.png, read back strictly.
Marked Mark(const QTemporaryDir& dir, const QString& source, const QString& name,
            QStringList args) {
    // Both files are named after `name`, so several marks in one temporary folder never overwrite
    // each other.
    const QString output = dir.filePath(name + ".png"), report = dir.filePath(name + ".jsonl");
    // A fixed size of 24 is appended after the caller's options. This keeps two runs that differ
    // only in their text pixel-comparable.
    args << "--size"
         << "24"
         << "--report" << report << "--output" << output << source;
    const Outcome outcome = RunCli(args);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    Marked run;
    // The output is read by the strict decoder. A malformed PNG fails here, even if the program
    // exited with 0.
    run.png = test::DecodePngFileStrictly(output.toStdString());
    EXPECT_TRUE(run.png.ok) << run.png.error;
    run.drawn = ReportLine(report).value("text").toString();
    return run;
}

// The columns and rows where the picture is not white.
struct Ink {
    // The starting values make any real column replace them. A right of -1 after scanning a row
    // means that row holds no ink.
    int left = 1 << 30, right = -1;
};
// Per band of inked rows (a line of text), its leftmost and rightmost inked column.
std::vector<Ink> Lines(const test::StrictPng& png) {
    std::vector<Ink> lines;
    bool inLine = false;
    for (std::uint32_t y = 0; y < png.height; ++y) {
        Ink row;
        for (std::uint32_t x = 0; x < png.width; ++x) {
            const std::uint32_t p = png.Argb(x, y);
            // Only the red channel is tested. On the white picture, a drawn pixel with red below
            // 128 is ink.
            if (((p >> 16) & 0xFF) < 128) {
                row.left = std::min(row.left, static_cast<int>(x));
                row.right = std::max(row.right, static_cast<int>(x));
            }
        }
        // A blank row closes the current band, so the next inked row starts a new line.
        if (row.right < 0) {
            inLine = false;
            continue;
        }
        // Bands are merged row by row. For example, ink on rows 10–30, nothing on 31–35, then ink
        // on 36–60 gives two entries. Each entry's left and right are the extremes over its rows.
        if (!inLine) lines.push_back(row);
        inLine = true;
        lines.back().left = std::min(lines.back().left, row.left);
        lines.back().right = std::max(lines.back().right, row.right);
    }
    return lines;
}

// The escaped "\\n" leaves a backslash and an n in the argument. With --fields this becomes a line
// break, while kDrawn holds a real newline.
constexpr char kCaption[] = "{make} {model}\\n{f} {exposure} ISO {iso} {focal}";
// The expected expansion of kCaption for Photo(true). Exposure 10/2500 is reduced to 1/250, and
// ISO 400 is printed as stored.
constexpr char kDrawn[] = "Canon EOS R5\nf/2.8 1/250 s ISO 400 35 mm";

TEST(CliFields, CameraCaptionDrawsTheTagsOnTwoLinesAlignedByTheAnchor) {
    QTemporaryDir dir;
    const QString photo = dir.filePath("photo.jpg");
    Write(photo, Photo(true));
    // Each position is paired with how its two lines should line up against each other.
    const struct {
        const char* position;
        int lineAlign;  // -1 left edges meet, 0 centres, 1 right edges
    } cases[] = {{"bottom-left", -1}, {"bottom", 0}, {"bottom-right", 1}, {"top-right", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        // Each position gets its own output and report name, so the filled and typed marks of
        // every case survive side by side.
        const QString name = QString("fields-") + c.position;
        const Marked filled =
            Mark(dir, photo, name, {"--fields", "--text", kCaption, "--position", c.position});
        EXPECT_EQ(filled.drawn.toStdString(), kDrawn);
        // Exactly the pixels of the same words typed out with a line break.
        const Marked typed =
            Mark(dir, photo, name + "-typed", {"--text", kDrawn, "--position", c.position});
        EXPECT_EQ(typed.drawn.toStdString(), kDrawn);
        // The RGBA buffers must be identical. This proves that expanding fields changes only the
        // text, not the layout or rendering.
        EXPECT_TRUE(filled.png.rgba == typed.png.rgba);
        const std::vector<Ink> lines = Lines(filled.png);
        // Two ink bands mean the expanded line break really produced two lines of text.
        ASSERT_EQ(lines.size(), 2u);
        // The second line is the longer one: the lines differ, so the alignment shows.
        ASSERT_GT(lines[1].right - lines[1].left, lines[0].right - lines[0].left + 20);
        if (c.lineAlign < 0) {
            EXPECT_NEAR(lines[0].left, lines[1].left, 2);
        }
        if (c.lineAlign > 0) {
            EXPECT_NEAR(lines[0].right, lines[1].right, 2);
        }
        if (c.lineAlign == 0) {
            // The left and right sums are twice each line's centre. A tolerance of 3 therefore
            // allows the centres to differ by 1.5 pixels.
            EXPECT_NEAR(lines[0].left + lines[0].right, lines[1].left + lines[1].right, 3);
        }
        // In its corner, by the margin of 5 pixels.
        if (c.lineAlign > 0) {
            // 600 - 1 - 5 = 594: the last column index, 599, minus the margin of 5. This check
            // covers both right-anchored cases, bottom-right and top-right.
            EXPECT_NEAR(lines[1].right, 600 - 1 - 5, 2);
        }
        if (c.lineAlign < 0) {
            // The bottom case is centred and has no corner to check, so only the left and right
            // anchors are measured against the margin.
            EXPECT_NEAR(lines[1].left, 5, 2);
        }
    }
}

TEST(CliFields, PhotoWithoutExifGetsFallbacksAndTheFileDate) {
    QTemporaryDir dir;
    const QString photo = dir.filePath("plain.jpg");
    Write(photo, Photo(false));
    const utimbuf times{1714558830, 1714558830};  // 2024-05-01 10:20:30 UTC
    // The file's access and modification times are both set, giving the program a known file date
    // to fall back on.
    ASSERT_EQ(::utime(photo.toUtf8().constData(), &times), 0);
    const Marked run =
        Mark(dir, photo, "plain",
             {"--fields", "--position", "top-left", "--text",
              "{make|no camera} {lens|unknown lens} ISO {iso}\\n{date} {name}.{ext}"});
    // {name}.{ext} rebuilds the source's file name, plain.jpg, from its two parts.
    EXPECT_EQ(run.drawn.toStdString(), "no camera unknown lens ISO \n2024-05-01 plain.jpg");
    EXPECT_EQ(Lines(run.png).size(), 2u);
}

TEST(CliFields, WithoutFieldsTheTextIsDrawnAsTyped) {
    QTemporaryDir dir;
    const QString photo = dir.filePath("photo.jpg");
    Write(photo, Photo(true));
    // The argument holds a literal backslash before "new". Without --fields, that is neither a
    // field nor a line break.
    const Marked typed = Mark(dir, photo, "typed", {"--text", "{make} C:\\new {x"});
    // Without --fields, the report keeps the text exactly as typed: braces, backslash and all.
    EXPECT_EQ(typed.drawn.toStdString(), "{make} C:\\new {x");
    // The same characters asked for through the fields' own escapes.
    const Marked escaped =
        Mark(dir, photo, "escaped", {"--fields", "--text", "{{make}} C:\\\\new {{x"});
    EXPECT_EQ(escaped.drawn.toStdString(), "{make} C:\\new {x");
    // Equal pixels show the escapes lead to the same drawing, not merely the same report text.
    EXPECT_TRUE(typed.png.rgba == escaped.png.rgba);
    // A single band confirms that the backslash-n was drawn as characters, not taken as a line
    // break.
    EXPECT_EQ(Lines(typed.png).size(), 1u);
}

TEST(CliFields, NumbersAndSizesFollowTheRunAndTheOutput) {
    QTemporaryDir dir;
    // Both photos are 600 x 300 with no EXIF, so the only things that differ between them are
    // their place in the run and their name.
    for (const char* name : {"a.jpg", "b.jpg"}) Write(dir.filePath(name), Photo(false));
    const QString report = dir.filePath("run.jsonl");
    // --max-size 300x limits the width to 300. Keeping the 2:1 shape, the output is 300 x 150, and
    // {width}x{height} reports that size rather than the source's.
    const Outcome outcome =
        RunCli({"--fields", "--text", "{n}/{count} {width}x{height} {parent}", "--max-size", "300x",
                "--output-dir", dir.filePath("out"), "--report", report, dir.filePath("a.jpg"),
                dir.filePath("b.jpg")});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // {parent} expands to the name of the folder holding the source, here the temporary folder.
    const QString folder = QFileInfo(dir.path()).fileName();
    const QJsonObject first = QJsonDocument::fromJson(file.readLine()).object();
    const QJsonObject second = QJsonDocument::fromJson(file.readLine()).object();
    // {n} counts from 1 in the order the files are given, and {count} is the number of inputs.
    EXPECT_EQ(first.value("text").toString(), "1/2 300x150 " + folder);
    EXPECT_EQ(second.value("text").toString(), "2/2 300x150 " + folder);
    // The outputs keep their .jpg names, yet each must still decode as a strict PNG.
    for (const QString name : {"out/a.jpg", "out/b.jpg"})
        EXPECT_TRUE(test::DecodePngFileStrictly(dir.filePath(name).toStdString()).ok);
}

// A resumed run over more files draws another {count}: the earlier outputs are redone, while
// a text that names no place in the run keeps them.
TEST(CliFields, AResumedRunOverMoreFilesRedrawsTheCount) {
    QTemporaryDir dir;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) Write(dir.filePath(name), Photo(false));
    const struct {
        const char* text;
        const char* firstAfterGrowing;  // the report's reason for a.jpg in the second run
    } cases[] = {
        {"{n}/{count}", nullptr},
        {"{name}", "up to date"},
    };
    for (const auto& c : cases) {
        // The folder is out-0 for the counting case and out-1 for the name case, so the two cases
        // never share outputs or reports.
        const QString out = dir.filePath(QString("out-%1").arg(c.firstAfterGrowing != nullptr));
        const QString report = out + ".jsonl";
        const QStringList common{"--fields",     "--text", c.text,     "--skip-existing",
                                 "--output-dir", out,      "--report", report};
        // The first run over two files writes a.jpg and b.jpg. For the counting case, a.jpg is
        // drawn with "1/2".
        ASSERT_EQ(
            RunCli(common + QStringList{dir.filePath("a.jpg"), dir.filePath("b.jpg")}).exitCode, 0);
        // The same options over three files: --skip-existing now has to decide whether a.jpg's
        // output is still current.
        const Outcome grown =
            RunCli(common + QStringList{dir.filePath("a.jpg"), dir.filePath("b.jpg"),
                                        dir.filePath("c.jpg")});
        ASSERT_EQ(grown.exitCode, 0) << grown.err.toStdString();
        QFile file(report);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonObject again;  // the second run's line for a.jpg
        // The last line whose source ends in a.jpg wins, so the second run's entry is the one
        // checked.
        while (!file.atEnd()) {
            const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
            if (line.value("source").toString().endsWith("a.jpg")) again = line;
        }
        if (c.firstAfterGrowing == nullptr) {
            // The output was redone with the new total, so its text is "1/3" rather than the
            // earlier "1/2".
            EXPECT_EQ(again.value("text").toString(), "1/3") << c.text;
        } else {
            // {name} does not depend on the run's size, so the earlier output is kept and reported
            // as up to date.
            EXPECT_EQ(again.value("reason").toString(), c.firstAfterGrowing) << c.text;
        }
        // In both cases an output for a.jpg exists afterwards and decodes as a PNG.
        EXPECT_TRUE(test::DecodePngFileStrictly(QDir(out).filePath("a.jpg").toStdString()).ok);
    }
}

// Bad field syntax is a usage error, exit code 2, reported before anything is written.
TEST(CliFields, UnknownFieldsAndStrayBracesAreUsageErrors) {
    QTemporaryDir dir;
    const QString photo = dir.filePath("photo.jpg");
    Write(photo, Photo(true));
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"{camera}", "--text: no field {camera}; the fields are {name}, {ext}"},
        {"{make", "--text: a \"{\" that opens no field"},
    };
    for (const auto& c : cases) {
        const Outcome outcome =
            RunCli({"--fields", "--text", c.text, "--output", dir.filePath("x.png"), photo});
        // Exit code 2 separates usage errors from the exit code 1 that a damaged picture gets.
        EXPECT_EQ(outcome.exitCode, 2) << c.text;
        EXPECT_TRUE(outcome.err.contains(c.says)) << outcome.err.toStdString();
        // The output file must be absent, showing the text was checked before any picture was
        // written.
        EXPECT_FALSE(QFile::exists(dir.filePath("x.png")));
    }
}

TEST(CliFields, APresetKeepsTheChoice) {
    QTemporaryDir dir;
    const QString photo = dir.filePath("photo.jpg");
    Write(photo, Photo(true));
    const QString preset = dir.filePath("caption.ini");
    // With no input, --save-preset only writes the preset, including the --fields choice.
    ASSERT_EQ(RunCli({"--fields", "--text", "{model}", "--save-preset", preset}).exitCode, 0);
    QFile file(preset);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("fields=true"));
    // Only --preset is given. The expansion to the model tag shows that --fields and the text both
    // came back from the file.
    const Marked run = Mark(dir, photo, "preset", {"--preset", preset});
    EXPECT_EQ(run.drawn.toStdString(), "EOS R5");
}

}  // namespace
}  // namespace zx
