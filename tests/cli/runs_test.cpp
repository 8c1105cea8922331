// The pieces of runs over many files: list reading, the shard rule, the report's JSON, and
// the options fingerprint kept in a PNG.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "batch/job_fields.h"
#include "cli/file_list.h"
#include "cli/report.h"
#include "cli/resume.h"
#include "cli/shard.h"
#include "platform/output_note.h"
#include "platform/png_text.h"
#include "platform/png_writer.h"
#include "tests/support/strict_png.h"

namespace zx::cli {
namespace {

// SplitFileList cuts the bytes at each separator and keeps every piece unchanged; one trailing
// separator ends the last entry instead of starting an empty one, so "a.png\n" gives one path
// while two NUL bytes give two empty ones.
TEST(FileList, EntriesAreTheBytesBetweenSeparators) {
    const struct {
        std::string bytes;
        char separator;
        std::vector<Utf8Text> paths;
    } cases[] = {
        {"", '\n', {}},
        {"a.png", '\n', {"a.png"}},
        {"a.png\n", '\n', {"a.png"}},
        // A blank line inside the list is kept so that the run reports it.
        {"a.png\n\nb.png\n", '\n', {"a.png", "", "b.png"}},
        // Bytes stay as they are: a carriage return, spaces, bytes that are not UTF-8.
        {" a.png\r\n\xff.png\n", '\n', {" a.png\r", "\xff.png"}},
        {std::string("a\nb.png\0c.png\0", 14), '\0', {"a\nb.png", "c.png"}},
        {std::string("\0\0", 2), '\0', {"", ""}},
    };
    // PrintToString shows the input bytes, NULs included, when a case fails.
    for (const auto& c : cases)
        EXPECT_EQ(SplitFileList(c.bytes, c.separator), c.paths) << testing::PrintToString(c.bytes);
}

// ExpandFolders replaces each folder among the given paths with the files inside, in name order,
// and passes other paths through untouched, even one that does not exist.
TEST(FileList, FoldersStandForTheFilesInside) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    std::filesystem::create_directories(root + "/pics/nested/deeper");
    // The listing reads signatures only: a PNG signature is enough to count as a picture.
    const std::string png = "\x89PNG\r\n\x1a\n";
    // name[5] is the first letter after "pics/", so only pics/c gets plain text; every other file,
    // a.jpg included, gets the PNG signature.
    for (const char* name :
         {"pics/b.png", "pics/a.jpg", "pics/c", "pics/nested/deep.png", "pics/nested/deeper/d.png"})
        std::ofstream(root + "/" + name, std::ios::binary) << (name[5] == 'c' ? "text" : png);
    const Utf8Text pics = root + "/pics";
    // One level: every regular file, unfiltered, directly inside.
    ExpandedFiles files = ExpandFolders({"/missing.png", pics}, false);
    // Without recursion a folder yields each regular file directly in it, the non-picture c
    // included, and nothing from the nested folder; each path gets an empty subfolder, four in
    // all.
    EXPECT_EQ(files.paths, (std::vector<Utf8Text>{"/missing.png", pics + "/a.jpg", pics + "/b.png",
                                                  pics + "/c"}));
    EXPECT_EQ(files.subfolders, std::vector<Utf8Text>(4));
    EXPECT_TRUE(files.notPictures.empty());
    // All the way down: pictures only, each with its folder under the one given.
    files = ExpandFolders({pics + "/"}, true);
    // With recursion the trailing slash makes no difference, c moves to notPictures, and each
    // subfolder is relative to the given folder and ends in a slash, or is empty at the top.
    EXPECT_EQ(files.paths,
              (std::vector<Utf8Text>{pics + "/a.jpg", pics + "/b.png", pics + "/nested/deep.png",
                                     pics + "/nested/deeper/d.png"}));
    EXPECT_EQ(files.subfolders, (std::vector<Utf8Text>{"", "", "nested/", "nested/deeper/"}));
    EXPECT_EQ(files.notPictures, std::vector<Utf8Text>{pics + "/c"});
}

// ReadFileList reads and splits the whole file; when the file cannot be opened it returns no paths
// and an error starting with "cannot read:" followed by the system's reason.
TEST(FileList, ReadsAFileAndSaysWhyNot) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("list").toStdString();
    std::ofstream(path, std::ios::binary) << "x.png\ny.png\n";
    const FileList list = ReadFileList(path, '\n');
    EXPECT_EQ(list.error, "");
    EXPECT_EQ(list.paths, (std::vector<Utf8Text>{"x.png", "y.png"}));
    const FileList missing = ReadFileList(path + ".missing", '\n');
    EXPECT_EQ(missing.error, "cannot read: No such file or directory");
    EXPECT_TRUE(missing.paths.empty());
}

TEST(Shard, TheHashIsFnv1a64) {
    // The published FNV-1a 64 test values: other tools can compute the same shards.
    EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ull);
}

// For counts 1, 2, 3 and 7, each of 1000 paths must be claimed by exactly one shard index, and
// each shard must hold more than half an even share: with 7 shards that is more than 1000 / 7 / 2
// = 71 paths.
TEST(Shard, EveryPathIsInExactlyOneShard) {
    for (const std::uint64_t count : {1u, 2u, 3u, 7u}) {
        std::vector<int> sizes(count);
        for (int i = 0; i < 1000; ++i) {
            const std::string path = "photos/" + std::to_string(i) + ".jpg";
            int owners = 0;
            for (std::uint64_t s = 0; s < count; ++s) {
                // InShard sees only the shard and the path, so the split depends on nothing else.
                if (InShard(Shard{s, count}, path)) {
                    ++owners;
                    ++sizes[s];
                }
            }
            EXPECT_EQ(owners, 1) << path;
        }
        // Shares are roughly even, so N hosts finish at about the same time.
        for (const int size : sizes) EXPECT_GT(size, 1000 / static_cast<int>(count) / 2);
    }
}

TEST(Shard, ParsesIndexAndCount) {
    using Env = std::map<std::string, std::string>;
    const struct {
        const char* text;
        Env env;
        bool ok;
        std::uint64_t index, count;
    } cases[] = {
        {"0/1", {}, true, 0, 1},
        {"3/4", {}, true, 3, 4},
        {"4/4", {}, false, 0, 0},
        {"0/0", {}, false, 0, 0},
        {"-1/4", {}, false, 0, 0},
        {"1", {}, false, 0, 0},
        {"1/", {}, false, 0, 0},
        {"/4", {}, false, 0, 0},
        {"1/4x", {}, false, 0, 0},
        // Each engine's array index; SGE and LSF count from 1.
        {"auto/4", {{"JOB_COMPLETION_INDEX", "2"}}, true, 2, 4},
        {"auto/4", {{"SLURM_ARRAY_TASK_ID", "3"}}, true, 3, 4},
        {"auto/4", {{"AWS_BATCH_JOB_ARRAY_INDEX", "0"}}, true, 0, 4},
        {"auto/4", {{"CLOUD_RUN_TASK_INDEX", "1"}}, true, 1, 4},
        {"auto/4", {{"PBS_ARRAY_INDEX", "2"}}, true, 2, 4},
        {"auto/4", {{"SGE_TASK_ID", "1"}}, true, 0, 4},
        {"auto/4", {{"LSB_JOBINDEX", "4"}}, true, 3, 4},
        {"auto/4", {{"SGE_TASK_ID", "0"}}, false, 0, 0},
        {"auto/4", {{"LSB_JOBINDEX", "5"}}, false, 0, 0},
        // Two engines that agree are one index; two that disagree are an error.
        {"auto/4", {{"JOB_COMPLETION_INDEX", "1"}, {"SLURM_ARRAY_TASK_ID", "1"}}, true, 1, 4},
        {"auto/4", {{"SLURM_ARRAY_TASK_ID", "1"}, {"SGE_TASK_ID", "1"}}, false, 0, 0},
        {"auto/4", {}, false, 0, 0},
        {"auto/4", {{"JOB_COMPLETION_INDEX", "4"}}, false, 0, 0},
        {"auto/4", {{"JOB_COMPLETION_INDEX", ""}}, false, 0, 0},
        {"auto/4", {{"JOB_COMPLETION_INDEX", "x"}}, false, 0, 0},
    };
    for (const auto& c : cases) {
        std::string error;
        // Environment maps a variable name to its value or nullptr; here it answers from the
        // case's map.
        const Environment env = [&c](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        const std::optional<Shard> shard = ParseShard(c.text, env, error);
        // The failure message shows the shard text followed by every variable the case set.
        std::string shown = c.text;
        for (const auto& [name, value] : c.env) shown += " " + name + "=" + value;
        EXPECT_EQ(shard.has_value(), c.ok) << shown << ": " << error;
        if (shard) {
            EXPECT_EQ(shard->index, c.index) << shown;
            EXPECT_EQ(shard->count, c.count) << shown;
        } else {
            // Every refusal must come with a reason.
            EXPECT_FALSE(error.empty()) << shown;
        }
    }
    // With none set, the message names every variable it looked for.
    std::string error;
    // With a callback that finds nothing, the error must name each entry of kIndexVariables,
    // telling the user which variables were looked for.
    ParseShard(
        "auto/2", [](const char*) -> const char* { return nullptr; }, error);
    for (const IndexVariable& v : kIndexVariables) EXPECT_NE(error.find(v.name), std::string::npos);
}

// PutPath writes a path as a JSON string and, when its bytes are not valid UTF-8 or hold U+FEFF,
// adds source_base64 beside source with the exact bytes; PathFrom must return the same bytes after
// a round trip through compact JSON text, whichever field carried them.
TEST(Report, PathsComeBackAsTheSameBytes) {
    const struct {
        std::string path;
        bool base64;
    } cases[] = {
        {"plain/photo.jpg", false},
        {"水印/照片.png", false},
        {"quote\"back\\slash\nnewline\ttab", false},
        // U+FEFF is part of a name, but some JSON readers drop it: exact bytes beside it.
        {"\xef\xbb\xbf"
         "bom.png",
         true},
        {"in\xef\xbb\xbfside.png", true},
        {"latin1-\xe9t\xe9.png", true},
        {"\xff", true},
        {"cut-\xe6\xb0", true},
        {"\xed\xa0\x80surrogate", true},
        {"overlong-\xc0\xaf", true},
    };
    for (const auto& c : cases) {
        QJsonObject object;
        PutPath(object, "source", c.path);
        EXPECT_EQ(object.contains("source_base64"), c.base64) << c.path;
        // Through the JSON text and back.
        const QJsonObject read =
            QJsonDocument::fromJson(QJsonDocument(object).toJson(QJsonDocument::Compact)).object();
        EXPECT_EQ(PathFrom(read, "source"), c.path);
    }
}

// Writes one written record, one failed record and a summary, then reads the file back line by
// line, requiring each line to parse as a complete JSON object.
TEST(Report, LinesHoldEveryField) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("report.jsonl").toStdString();
    {
        // The writer is scoped to the block so it is destroyed before the file is opened for
        // reading.
        ReportWriter report;
        // Open returns an empty string on success and the system's reason on failure, as the last
        // check shows.
        ASSERT_EQ(report.Open(path), "");
        // The values map to output, status, reason, width, height, bytes, milliseconds, frames and
        // text as checked below; the text holds a newline that must be escaped for the record to
        // stay on one line.
        FileRecord written{"a.png", "out/a.jpg", "written", "", 40u, 30u, 812, 5, 3u, "f/2.8\n1"};
        // Empty optional values are written as JSON null, while an empty text is left out
        // altogether.
        FileRecord failed{"b.png", "", "failed", "not a picture", {}, {}, {}, 1, {}, {}};
        report.Write(written);
        report.Write(failed);
        // The summary's files 2, written 1, failed 1 and exit status 1 are read back from the
        // third line.
        report.Summary(RunCounts{2, 1, 0, 1}, 1, 9);
    }
    std::ifstream in(path);
    std::vector<QJsonObject> lines;
    for (std::string line; std::getline(in, line);) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        lines.push_back(doc.object());
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["status"].toString(), "written");
    EXPECT_EQ(lines[0]["output"].toString(), "out/a.jpg");
    EXPECT_EQ(lines[0]["width"].toInt(), 40);
    EXPECT_EQ(lines[0]["height"].toInt(), 30);
    EXPECT_EQ(lines[0]["bytes"].toInt(), 812);
    EXPECT_EQ(lines[0]["milliseconds"].toInt(), 5);
    EXPECT_EQ(lines[0]["frames"].toInt(), 3);
    EXPECT_EQ(lines[0]["text"].toString(), "f/2.8\n1");
    EXPECT_EQ(lines[1]["status"].toString(), "failed");
    EXPECT_EQ(lines[1]["reason"].toString(), "not a picture");
    EXPECT_TRUE(lines[1]["output"].isNull());
    EXPECT_TRUE(lines[1]["width"].isNull());
    EXPECT_TRUE(lines[1]["frames"].isNull());
    EXPECT_FALSE(lines[1].contains("text"));
    EXPECT_TRUE(lines[2]["summary"].toBool());
    EXPECT_EQ(lines[2]["files"].toInt(), 2);
    EXPECT_EQ(lines[2]["written"].toInt(), 1);
    EXPECT_EQ(lines[2]["failed"].toInt(), 1);
    EXPECT_EQ(lines[2]["exit_status"].toInt(), 1);

    ReportWriter unwritable;
    // A folder that does not exist makes Open fail with the system's reason.
    EXPECT_EQ(unwritable.Open(dir.filePath("missing/report").toStdString()),
              "No such file or directory");
}

// Encodes an opaque PNG of one repeated colour; pixels must outlive WritePng because picture only
// points into it.
ByteBuffer SmallPng(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint32_t> pixels(width * height, 0xff336699u);
    EncoderPixels picture;
    picture.pixels = reinterpret_cast<const std::uint8_t*>(pixels.data());
    // Rows are packed: four bytes per pixel with no padding.
    picture.strideBytes = static_cast<std::ptrdiff_t>(width * 4);
    picture.width = width;
    picture.height = height;
    picture.opaque = true;
    ByteBuffer png;
    EXPECT_TRUE(WritePng(picture, png));
    return png;
}

// Inserting a text chunk right after the header must leave the decoded pixels unchanged, and
// ReadPngHead must then find the size and the note within the first kPngHeadBytes.
TEST(Fingerprint, ATextChunkAfterTheHeaderKeepsThePictureIntact) {
    const ByteBuffer plain = SmallPng(5, 3);
    ByteBuffer marked = plain;
    ASSERT_TRUE(InsertPngTextAfterHeader(marked, kOutputNoteKeyword, "1 0123456789abcdef"));
    const test::StrictPng before = test::DecodePngStrictly(plain);
    const test::StrictPng after = test::DecodePngStrictly(marked);
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.rgba, before.rgba);

    const std::optional<PngHead> head =
        ReadPngHead(marked.data(), std::min(marked.size(), kPngHeadBytes), kOutputNoteKeyword);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->width, 5u);
    EXPECT_EQ(head->height, 3u);
    EXPECT_EQ(head->text, "1 0123456789abcdef");
    // Another keyword, no chunk, a damaged chunk or a file that is no PNG give no text.
    EXPECT_FALSE(ReadPngHead(marked.data(), marked.size(), "other")->text);
    // The unmarked PNG still yields a head, only without text.
    EXPECT_FALSE(ReadPngHead(plain.data(), plain.size(), kOutputNoteKeyword)->text);
    ByteBuffer damaged = marked;
    // One flipped bit in the marked file must make the note unreadable rather than wrong.
    damaged[33 + 8 + 5] ^= 1;
    EXPECT_FALSE(ReadPngHead(damaged.data(), damaged.size(), kOutputNoteKeyword)->text);
    // Forty bytes hold the head but not the whole note, so the size is read while the text is not.
    EXPECT_FALSE(ReadPngHead(marked.data(), 40, kOutputNoteKeyword)->text);
    // Starting one byte late breaks the signature, so there is no head at all.
    EXPECT_FALSE(ReadPngHead(marked.data() + 1, marked.size() - 1, kOutputNoteKeyword));

    ByteBuffer notPng = {'G', 'I', 'F', '8'};
    // A buffer that is not a PNG is refused and left as it was; an empty keyword is refused too.
    EXPECT_FALSE(InsertPngTextAfterHeader(notPng, kOutputNoteKeyword, "x"));
    EXPECT_EQ(notPng.size(), 4u);
    EXPECT_FALSE(InsertPngTextAfterHeader(marked, "", "x"));
}

// OptionsFingerprint must differ for each option that shapes the output and stay equal for those
// that do not. seen collects each fingerprint, so a change that collides with the reference or any
// earlier change fails its insert.
TEST(Fingerprint, EveryOptionThatShapesTheOutputChangesIt) {
    Options base;
    base.mark.text.text = "水印";
    base.mark.text.face = "Noto Sans";
    const ByteBuffer none;
    const Utf8Text reference = OptionsFingerprint(base, none);
    std::set<Utf8Text> seen{reference};
    const std::function<void(Options&)> changes[] = {
        [](Options& o) { o.mark.text.text = "水"; },
        [](Options& o) { o.mark.text.face = "Other"; },
        [](Options& o) { o.mark.text.emSize = 1; },
        [](Options& o) { o.mark.text.colour = 1; },
        [](Options& o) { o.mark.text.style = 1; },
        [](Options& o) { o.mark.text.alpha = 1; },
        [](Options& o) { o.mark.text.hint = 1; },
        [](Options& o) { o.mark.place.x = 1; },
        [](Options& o) { o.mark.place.y = 1; },
        [](Options& o) { o.mark.kind = MarkKind::Picture; },
        [](Options& o) { o.mark.place.mode = 3; },
        [](Options& o) {
            o.mark.place.margin = {3, true};
        },
        [](Options& o) { o.mark.text.sizePercent = 5; },
        [](Options& o) { o.mark.text.fontFile = "a.ttf"; },
        [](Options& o) { o.mark.text.outline = Outline{}; },
        [](Options& o) { o.mark.text.shadow = Shadow{}; },
        [](Options& o) { o.mark.place.tile = true; },
        [](Options& o) { o.mark.place.angle = 30; },
    };
    for (const auto& change : changes) {
        Options o = base;
        change(o);
        EXPECT_TRUE(seen.insert(OptionsFingerprint(o, none)).second);
    }
    Options image = base;
    image.mark.kind = MarkKind::Picture;
    // For a picture mark the watermark's bytes count: one differing byte changes the fingerprint.
    EXPECT_NE(OptionsFingerprint(image, ByteBuffer{1, 2}),
              OptionsFingerprint(image, ByteBuffer{1, 3}));
    // Picture changes are compared only with the unchanged picture and are not added to seen.
    for (const auto& change : std::vector<std::function<void(Options&)>>{
             [](Options& o) { o.mark.place.mode = 3; },
             [](Options& o) { o.mark.picture.scalePercent = 1; },
             [](Options& o) { o.mark.picture.repetitions = 2; },
             [](Options& o) { o.mark.picture.rotateFlip = 1; },
             [](Options& o) { o.mark.picture.widthPercent = 15; },
             [](Options& o) { o.mark.picture.opacityPercent = 60; },
             [](Options& o) {
                 o.mark.place.margin = {9, false};
             },
             [](Options& o) { o.mark.place.angle = -45; },
             [](Options& o) {
                 o.mark.place.tile = true;
                 o.mark.place.spacingPercent = 3;
             }}) {
        Options o = image;
        change(o);
        EXPECT_NE(OptionsFingerprint(o, none), OptionsFingerprint(image, none));
    }
    // The output's format and what it keeps shape its bytes as much as the mark does.
    Options jpeg = base;
    jpeg.output.format = OutputFormat::Jpeg;
    // The JPEG output is itself a change from the base, and each change below is checked against
    // every fingerprint seen so far.
    EXPECT_TRUE(seen.insert(OptionsFingerprint(jpeg, none)).second);
    for (const auto& change : std::vector<std::function<void(Options&)>>{
             [](Options& o) { o.output.format = OutputFormat::Webp; },
             [](Options& o) { o.output.quality = 50; },
             [](Options& o) { o.output.background = 0xFF000000u; },
             [](Options& o) { o.output.keepMetadata = true; },
             [](Options& o) {
                 o.output.keepMetadata = true;
                 o.output.stripGps = true;
             }}) {
        Options o = jpeg;
        change(o);
        EXPECT_TRUE(seen.insert(OptionsFingerprint(o, none)).second);
    }
    // Where the outputs go and how many files run at once change nothing in them; nor does
    // what the other kind of mark would use.
    Options elsewhere = base;
    elsewhere.outputDir = "/elsewhere/";
    elsewhere.jobs = 7;
    elsewhere.mark.picture.scalePercent = 80;
    elsewhere.mark.picture.rotateFlip = 3;
    elsewhere.mark.picture.opacityPercent = 40;
    // Output folder, job count and picture fields on a text mark leave the fingerprint at the
    // reference, even with watermark bytes passed in.
    EXPECT_EQ(OptionsFingerprint(elsewhere, ByteBuffer{1, 2}), reference);
    Options otherText = image;
    otherText.mark.text.text = "别的";
    otherText.mark.text.face = "Other";
    // For a picture mark the text fields make no difference.
    EXPECT_EQ(OptionsFingerprint(otherText, none), OptionsFingerprint(image, none));
}

// Each field of the job that shapes the output changes the note, for each mark it applies to:
// a field added to the table is noted without a line of its own.
TEST(Fingerprint, EveryFieldOfTheJobThatShapesTheOutputChangesIt) {
    // Drives the check from the field table: for each field that changes output and each kind of
    // mark it applies to, some value read into the job must differ from the default and change the
    // fingerprint.
    const ByteBuffer none;
    // Some fields count only beside others: quality with a lossy format, spacing with tiles,
    // a text's copies with random anchors.
    const std::vector<std::function<void(Options&)>> bases = {
        [](Options&) {},
        [](Options& o) {
            o.output.format = OutputFormat::Jpeg;
            o.output.keepMetadata = true;
        },
        [](Options& o) { o.mark.place.tile = true; },
        [](Options& o) { o.mark.place.mode = PlacementRandom; },
    };
    for (const JobField& field : JobFields()) {
        // The watermark is noted by its bytes, not by its file's name.
        if (!field.changesOutput || field.name == "image") continue;
        for (const MarkKind kind : {MarkKind::Text, MarkKind::Picture}) {
            if (!(field.marks & (kind == MarkKind::Text ? kForText : kForPicture))) continue;
            SCOPED_TRACE(std::string(field.name) + (kind == MarkKind::Text ? " (text)" : ""));
            // Candidates cover file, flag, colour, outline and size fields, then the range's ends
            // as numbers and as shares, the share maximum, and each named choice; a field uses
            // whichever its read accepts.
            std::vector<std::string> values = {"zz.ttf", "true", "#123456", "#123456:7",
                                               "1600x1200"};
            for (const double v : {field.range.max, field.range.min}) {
                // The 'g' format with 12 digits writes whole numbers without a decimal point.
                values.push_back(QString::number(v, 'g', 12).toStdString());
                values.push_back(values.back() + "%");
            }
            if (field.share)
                values.push_back(QString::number(field.share->max).toStdString() + "%");
            for (const std::string_view choice : field.choices) values.emplace_back(choice);
            bool changed = false, tried = false;
            // Every value is tried on every base, and a single change anywhere is enough.
            for (const auto& makeBase : bases) {
                Options base;
                base.mark.kind = kind;
                base.mark.text.text = "水印";
                makeBase(base);
                for (const std::string& value : values) {
                    JobSettings job = JobOf(base);
                    std::string why;
                    // Values the field refuses, or that leave it at its default, prove nothing and
                    // are skipped.
                    if (!field.read(field, job, value, why) || !DiffersFromDefault(field, job))
                        continue;
                    tried = true;
                    Options o = base;
                    // Only mark and output are copied back from the job; the rest of base stays as
                    // it was.
                    o.mark = job.mark;
                    o.output = job.output;
                    changed |= OptionsFingerprint(o, none) != OptionsFingerprint(base, none);
                }
            }
            // tried fails a field for which no candidate differs from its default, so the test
            // cannot pass by checking nothing.
            EXPECT_TRUE(tried) << "no value other than the default was found to try";
            EXPECT_TRUE(changed);
        }
    }
}

}  // namespace
}  // namespace zx::cli
