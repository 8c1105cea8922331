// The job's fields written as a preset keeps them and read back give the same job, and a
// preset's keys are checked against the fields.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "batch/job_fields.h"
#include "batch/presets.h"

namespace zx {
namespace {

// Every member a field sets, compared one by one.
void ExpectSame(const JobSettings& a, const JobSettings& b) {
    // Compares member by member, so a failure names the exact field that did not survive the round
    // trip.
    const TextLook &s = a.mark.text, &t = b.mark.text;
    EXPECT_EQ(s.text, t.text);
    EXPECT_EQ(s.face, t.face);
    EXPECT_EQ(s.fontFile, t.fontFile);
    EXPECT_EQ(s.emSize, t.emSize);
    EXPECT_EQ(s.sizePercent, t.sizePercent);
    EXPECT_EQ(s.colour, t.colour);
    EXPECT_EQ(s.alpha, t.alpha);
    EXPECT_EQ(s.style, t.style);
    EXPECT_EQ(s.hint, t.hint);
    // Presence is asserted first, so the dereferences below run only when both sides hold a value.
    // A failed ASSERT leaves only this helper.
    ASSERT_EQ(s.outline.has_value(), t.outline.has_value());
    if (s.outline) {
        EXPECT_EQ(s.outline->argb, t.outline->argb);
        EXPECT_EQ(s.outline->width, t.outline->width);
    }
    ASSERT_EQ(s.shadow.has_value(), t.shadow.has_value());
    if (s.shadow) {
        EXPECT_EQ(s.shadow->argb, t.shadow->argb);
        EXPECT_EQ(s.shadow->offset, t.shadow->offset);
    }
    const PictureLook &p = a.mark.picture, &q = b.mark.picture;
    EXPECT_EQ(p.scalePercent, q.scalePercent);
    EXPECT_EQ(p.widthPercent, q.widthPercent);
    EXPECT_EQ(p.opacityPercent, q.opacityPercent);
    EXPECT_EQ(p.rotateFlip, q.rotateFlip);
    EXPECT_EQ(p.repetitions, q.repetitions);
    const MarkPlacement &m = a.mark.place, &n = b.mark.place;
    EXPECT_EQ(m.mode, n.mode);
    EXPECT_EQ(m.x, n.x);
    EXPECT_EQ(m.y, n.y);
    EXPECT_EQ(m.margin.value, n.margin.value);
    EXPECT_EQ(m.margin.percent, n.margin.percent);
    EXPECT_EQ(m.tile, n.tile);
    EXPECT_EQ(m.spacingPercent, n.spacingPercent);
    EXPECT_EQ(m.angle, n.angle);
    EXPECT_EQ(a.watermarkPath, b.watermarkPath);
    EXPECT_EQ(a.output.format, b.output.format);
    EXPECT_EQ(a.output.quality, b.output.quality);
    EXPECT_EQ(a.output.background, b.output.background);
    EXPECT_EQ(a.output.keepMetadata, b.output.keepMetadata);
    EXPECT_EQ(a.output.stripGps, b.output.stripGps);
    EXPECT_EQ(a.output.maxWidth, b.output.maxWidth);
    EXPECT_EQ(a.output.maxHeight, b.output.maxHeight);
    EXPECT_EQ(a.outputDir, b.outputDir);
    EXPECT_EQ(a.naming.suffix, b.naming.suffix);
    EXPECT_EQ(a.naming.nameTemplate, b.naming.nameTemplate);
    EXPECT_EQ(a.onConflict, b.onConflict);
}

// Each entry changes the default job in its own way. The job is turned into preset values, and
// those values are read onto a fresh job. Every member listed in ExpectSame must then come back
// unchanged.
TEST(JobFieldValues, WrittenAndReadBackGiveTheSameJob) {
    const std::vector<std::pair<const char*, std::function<void(JobSettings&)>>> jobs = {
        {"the defaults", [](JobSettings&) {}},
        {"a text's look",
         [](JobSettings& j) {
             TextLook& t = j.mark.text;
             t.text = "© 2026, \"Ana\"; 100%";
             t.face = "Noto Sans CJK SC";
             t.sizePercent = 4.5;
             t.colour = 0x3366CC;
             t.alpha = 7;  // 2.7 % would not give 7 back exactly
             t.style = 1 | 8;
             // A negative hint and an empty shadow offset test values at the edge of their ranges.
             t.hint = -1;
             t.outline = Outline{0x80FFFFFF, 1.5};
             t.shadow = Shadow{0xFF102030, 0};
         }},
        {"a text placed",
         [](JobSettings& j) {
             j.mark.text.text = "x";
             j.mark.text.fontFile = "/fonts/a b.ttf";
             j.mark.text.emSize = 48;
             j.mark.place.mode = 5;
             j.mark.place.margin = {2.5, true};
             j.mark.place.angle = -30.5;
         }},
        {"a text at random",
         [](JobSettings& j) {
             // Sets a picture-only member on a text job, so picture fields must round-trip even
             // when the mark is text.
             j.mark.place.mode = PlacementRandom;
             j.mark.picture.repetitions = 9;
         }},
        {"a text at x, y",
         [](JobSettings& j) {
             // A negative x and a very large y must come back exactly, without being clamped.
             j.mark.place.x = -20;
             j.mark.place.y = 100000;
         }},
        {"a picture tiled",
         [](JobSettings& j) {
             j.mark.kind = MarkKind::Picture;
             j.watermarkPath = "logo.png";
             j.mark.picture.widthPercent = 15;
             j.mark.picture.opacityPercent = 60;
             j.mark.picture.rotateFlip = 5;
             j.mark.place.tile = true;
             // A spacing of 0 is a valid value and must not be read back as the default.
             j.mark.place.spacingPercent = 0;
         }},
        {"a picture scaled",
         [](JobSettings& j) {
             j.mark.kind = MarkKind::Picture;
             j.mark.picture.scalePercent = 1;
             j.mark.place.mode = 9;
             // A margin of 0 given in pixels, not a percentage, checks both parts of the margin.
             j.mark.place.margin = {0, false};
         }},
        {"every output choice",
         [](JobSettings& j) {
             j.output.format = OutputFormat::Jpeg;
             j.output.quality = 55;
             j.output.background = 0xFF000080;
             j.output.keepMetadata = true;
             j.output.stripGps = true;
             j.output.maxWidth = 1600;
             j.outputDir = "/srv/out";
             j.naming.nameTemplate = "{n}-{name}";
             j.onConflict = OnConflict::Rename;
         }},
        {"a suffix, WebP",
         [](JobSettings& j) {
             j.output.format = OutputFormat::Webp;
             j.output.maxHeight = 1;
             j.naming.suffix = "_wm";
             j.onConflict = OnConflict::Skip;
         }},
    };
    for (const auto& [name, make] : jobs) {
        SCOPED_TRACE(name);
        JobSettings job;
        make(job);
        const PresetValues values = ValuesOf(job);
        JobSettings back;
        // The new job starts with the written job's kind, so the values are read onto a job of the
        // same kind. ExpectSame never compares the kind.
        back.mark.kind = job.mark.kind;
        std::string why;
        ASSERT_TRUE(ApplyValues(values, back, why)) << why;
        ExpectSame(job, back);
    }
}

// The window keeps "strip location" ticked while "keep metadata" is not (the box is only
// greyed out); a preset saved then must still be one that reads back.
TEST(JobFieldValues, APresetSavedWithoutKeptMetadataReadsBack) {
    // Goes through a real file with WritePreset and ReadPreset. "Strip location" is ticked in both
    // passes, but it comes back set only when metadata was kept. When metadata was not kept, the
    // preset is still accepted rather than refused.
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Utf8Text path = dir.filePath("p.ini").toStdString();
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "metadata kept" : "metadata not kept");
        JobSettings job;
        job.mark.text.text = "x";
        job.output.keepMetadata = keep;
        job.output.stripGps = true;
        std::string why;
        ASSERT_TRUE(WritePreset(path, ValuesOf(job), why)) << why;
        PresetValues values;
        ASSERT_TRUE(ReadPreset(path, values, why)) << why;
        JobSettings back;
        ASSERT_TRUE(ApplyValues(values, back, why)) << why;
        EXPECT_EQ(back.output.keepMetadata, keep);
        EXPECT_EQ(back.output.stripGps, keep);
    }
}

// Each refused value must give exactly this message, with the key first. For the suffix, the text
// after the key and value comes from the naming rules, so only its start is checked.
TEST(JobFieldValues, ApplyingRefusesUnknownKeysAndValuesOutOfRange) {
    const struct {
        PresetValues values;
        const char* why;
    } cases[] = {
        {{{"colour", "red"}}, "colour: not an option a preset can hold"},
        {{{"angle", "361"}}, "angle: takes degrees from -360 to 360, not \"361\""},
        {{{"position", "middle"}},
         "position: takes top-left, top, top-right, right, bottom-right, bottom, bottom-left, "
         "left, center or random, not \"middle\""},
        {{{"suffix", "a/b"}}, nullptr},  // the naming rules give the reason
    };
    for (const auto& c : cases) {
        JobSettings job;
        std::string why;
        // The key of each case's first value is printed on failure, to show which case failed.
        EXPECT_FALSE(ApplyValues(c.values, job, why)) << c.values.front().first;
        if (c.why != nullptr)
            EXPECT_EQ(why, c.why);
        else
            EXPECT_TRUE(why.starts_with("suffix: \"a/b\": ")) << why;
    }
}

}  // namespace
}  // namespace zx
