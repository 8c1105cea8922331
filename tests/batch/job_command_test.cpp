// A job written as the command line's options, and read back.

#include <gtest/gtest.h>

#include "batch/job_command.h"

namespace zx {
namespace {

TEST(JobCommandTest, ShellQuotingPastesBackAsTheSameWord) {
    const struct {
        const char* word;
        const char* quoted;
    } cases[] = {
        {"bottom-right", "bottom-right"},
        {"5%", "5%"},
        {"/tmp/out", "/tmp/out"},
        {"", "''"},
        {"© 2026", "'© 2026'"},
        {"it's", "'it'\\''s'"},
        {"$HOME `x` \"y\"", "'$HOME `x` \"y\"'"},
        {"a\nb", "'a\nb'"},
        {"*.png", "'*.png'"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShellQuoted(c.word), c.quoted) << c.word;
}

TEST(JobCommandTest, LineHoldsWhatDiffersAndTakesEffect) {
    JobSettings job;
    // The window's own job: nothing but the program.
    EXPECT_EQ(CommandLineOf(job), "zandolex-cli");

    job.mark.text.text = "-it's";
    job.mark.place.mode = 5;
    job.mark.place.x = 300;  // not read at an anchor
    job.mark.text.alpha = 128;
    job.mark.picture.scalePercent = 50;  // for a picture mark only
    job.output.format = OutputFormat::Png;
    job.output.quality = 50;     // not read for PNG
    job.output.stripGps = true;  // not read without kept metadata
    job.naming.suffix = "_wm";
    EXPECT_EQ(CommandLineOf(job),
              "zandolex-cli --text='-it'\\''s' --position bottom-right --alpha 128 "
              "--suffix _wm --format png");

    JobSettings picture;
    picture.mark.kind = MarkKind::Picture;
    picture.watermarkPath = "/marks/logo.png";
    picture.mark.place.tile = true;
    picture.mark.place.mode = 3;  // not read in a grid
    picture.mark.picture.widthPercent = 10;
    picture.mark.picture.scalePercent = 50;  // not read with a width
    picture.output.keepMetadata = true;
    EXPECT_EQ(CommandLineOf(picture),
              "zandolex-cli --image /marks/logo.png --tile --width 10% --keep-metadata");
}

// The kind comes from the values' text or picture; a refused value leaves the job alone.
TEST(JobCommandTest, ValuesReadBackOntoTheDefaultsOfTheirKind) {
    const struct {
        PresetValues values;
        MarkKind kind;  // what the job had
        bool read;
        MarkKind readKind;
    } cases[] = {
        {{{"image", "/m.png"}, {"opacity", "40%"}}, MarkKind::Text, true, MarkKind::Picture},
        {{{"text", "x"}, {"opacity", "40%"}}, MarkKind::Picture, true, MarkKind::Text},
        {{{"opacity", "40%"}}, MarkKind::Picture, true, MarkKind::Picture},
        {{{"text", "x"}, {"quality", "0"}}, MarkKind::Text, false, MarkKind::Text},
        {{{"colour", "red"}}, MarkKind::Text, false, MarkKind::Text},
    };
    for (const auto& c : cases) {
        JobSettings job;
        job.mark.text.text = "kept";
        std::string why;
        EXPECT_EQ(JobFromValues(c.values, c.kind, job, why), c.read) << why;
        if (!c.read) {
            EXPECT_FALSE(why.empty());
            EXPECT_EQ(job.mark.text.text, "kept");
            continue;
        }
        EXPECT_EQ(job.mark.kind, c.readKind);
        // A picture's opacity is its own; a text's is its alpha.
        if (c.readKind == MarkKind::Picture) {
            EXPECT_EQ(job.mark.picture.opacityPercent, 40);
        } else {
            EXPECT_EQ(job.mark.text.alpha, 102);
        }
    }
}

}  // namespace
}  // namespace zx
