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
              "zandolex-cli --text='-it'\\''s' --position bottom-right --opacity 50.2% "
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

TEST(JobCommandTest, ValuesReadBackOntoTheDefaults) {
    JobSettings job;
    job.mark.text.text = "© Ada";
    job.mark.text.alpha = 77;
    job.mark.text.sizePercent = 5;
    job.mark.place.mode = 9;
    job.output.format = OutputFormat::Webp;
    job.output.quality = 60;
    job.onConflict = OnConflict::Rename;
    JobSettings read;
    std::string why;
    ASSERT_TRUE(JobFromValues(ChangedFields(job), MarkKind::Picture, read, why)) << why;
    EXPECT_EQ(read.mark.kind, MarkKind::Text);  // the values name a text
    EXPECT_EQ(ChangedFields(read), ChangedFields(job));
    EXPECT_EQ(read.mark.text.alpha, 77);

    const struct {
        JobValues values;
        const char* why;
    } refused[] = {
        {{{"text", "x"}, {"colour", "red"}}, "colour: not an option of the job"},
        {{{"quality", "0"}}, "quality: takes a whole number from 1 to 100, not \"0\""},
        {{{"position", "middle"}}, "position: takes "},
    };
    for (const auto& r : refused) {
        JobSettings untouched;
        untouched.mark.text.text = "kept";
        EXPECT_FALSE(JobFromValues(r.values, MarkKind::Text, untouched, why));
        EXPECT_TRUE(why.starts_with(r.why)) << why;
        EXPECT_EQ(untouched.mark.text.text, "kept");
    }
}

}  // namespace
}  // namespace zx
