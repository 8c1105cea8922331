/*
 * Checks how the command-line parser turns an argument list into options, a usage error, a help
 * request or a version request, and how report helpers quote names and fit progress lines to a
 * terminal. Most tests pass strings through the Parse helper, which prepends a program name and
 * calls ParseOptions, then read fields of the returned ParseResult. Other tests call ParseStyle,
 * ParseColourArgb, ParseLength, QuotedForReport and FitToColumns directly with tables of inputs
 * and expected results. One test builds JobSettings, turns them into command fields with
 * CommandFields and parses them back, so the window's copied command and the parser are held to
 * one rule. The test that sets JOB_COMPLETION_INDEX unsets it at its end.
 */
#include "cli/options.h"

#include "batch/job_command.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>

namespace zx::cli {
namespace {

// Builds argv as the program receives it: element 0 is the program name, then each QString
// converted with toStdString, which yields UTF-8 bytes.
ParseResult Parse(const QStringList& args) {
    std::vector<std::string> argv{"zandolex-cli"};
    for (const QString& arg : args) argv.push_back(arg.toStdString());
    // Going through QString limits these arguments to valid UTF-8; ArgumentsKeepTheirBytes calls
    // ParseOptions itself for other bytes.
    return ParseOptions(argv);
}

// A text mark given with nothing else must come out with every field at the window's starting
// value, the one file in files and no output folder set.
TEST(CliOptions, DefaultsAreTheWindowsValues) {
    const ParseResult text = Parse({"--text", "水印", "a.png"});
    ASSERT_EQ(text.outcome, ParseResult::Run) << text.message.toStdString();
    const Options& o = text.options;
    EXPECT_FALSE(o.IsPictureMark());
    EXPECT_EQ(o.mark.text.text, "水印");
    // The window's fixed values, written out: a constant changed by mistake changes both the
    // window and the command line, and only literal values notice.
    EXPECT_EQ(o.mark.text.face, "宋体");
    EXPECT_EQ(o.mark.text.emSize, 100);
    EXPECT_EQ(o.mark.text.colour, 0);  // black
    EXPECT_EQ(o.mark.text.alpha, 255);
    EXPECT_EQ(o.mark.text.style, 0);
    EXPECT_EQ(o.mark.text.hint, 0);
    EXPECT_EQ(o.mark.place.x, 100);
    EXPECT_EQ(o.mark.place.y, 100);
    // With the default placement the given x and y are used, which is why both are checked as 100.
    EXPECT_EQ(o.mark.place.mode, PlacementGiven);
    // Picture fields hold their defaults even when the mark is text.
    EXPECT_EQ(o.mark.picture.scalePercent, 30);
    EXPECT_EQ(o.mark.picture.repetitions, 1);
    EXPECT_EQ(o.mark.picture.rotateFlip, 0);
    EXPECT_TRUE(o.outputDir.empty());
    EXPECT_EQ(o.files, std::vector<Utf8Text>{"a.png"});
}

// Each option's value must reach its field unchanged, with no clamping or scaling. The options are
// split over two runs because the parser refuses options that belong to the other kind of mark.
TEST(CliOptions, ValuesAreTakenAsGiven) {
    const ParseResult r =
        Parse({"--image", "wm.png", "--output-dir", "/tmp/o", "--mode", "10", "--scale", "75",
               "--repeat", "3", "--rotate-flip", "5", "--jobs", "3", "a.png", "b.jpg"});
    ASSERT_EQ(r.outcome, ParseResult::Run) << r.message.toStdString();
    const Options& o = r.options;
    EXPECT_TRUE(o.IsPictureMark());
    EXPECT_EQ(o.watermarkPath, "wm.png");
    EXPECT_EQ(o.outputDir, "/tmp/o");
    // Mode 10 is the top of the 0 to 10 range and the only mode that allows --repeat, so 3
    // repetitions are accepted here.
    EXPECT_EQ(o.mark.place.mode, 10);
    EXPECT_EQ(o.mark.picture.scalePercent, 75);
    EXPECT_EQ(o.mark.picture.repetitions, 3);
    EXPECT_EQ(o.mark.picture.rotateFlip, 5);
    EXPECT_EQ(o.jobs, 3);
    EXPECT_EQ(o.files, (std::vector<Utf8Text>{"a.png", "b.jpg"}));

    // Values may follow their option as a separate argument or be joined with =, as --x=-20 shows;
    // --style takes a comma-separated list.
    const ParseResult t = Parse({"--text", "水印", "--color", "FF8000", "--alpha", "7", "--style",
                                 "bold,underline", "--x=-20", "--y", "5000", "--font", "Noto Sans",
                                 "--size", "48", "--hint", "-1", "a.png"});
    ASSERT_EQ(t.outcome, ParseResult::Run) << t.message.toStdString();
    const Options& p = t.options;
    EXPECT_EQ(p.mark.text.text, "水印");
    // Trace: FF8000 reads as red FF, green 80, blue 00; stored as 0x00BBGGRR that is blue 00,
    // green 80, red FF, giving 0x0080FF. The opacity is kept apart in alpha, set here by --alpha
    // to 7.
    EXPECT_EQ(p.mark.text.colour, 0x0080FF);  // 0x00BBGGRR
    EXPECT_EQ(p.mark.text.alpha, 7);
    // Style names are flags that add up: bold is 1 and underline is 4, so the list gives 5.
    EXPECT_EQ(p.mark.text.style, 1 + 4);
    EXPECT_EQ(p.mark.place.x, -20);
    // Positions are not limited to a picture's size: both -20 and 5000 are kept.
    EXPECT_EQ(p.mark.place.y, 5000);
    EXPECT_EQ(p.mark.text.face, "Noto Sans");
    EXPECT_EQ(p.mark.text.emSize, 48);
    EXPECT_EQ(p.mark.text.hint, -1);
}

// Paths and folder names must be copied byte for byte into the options even when they are not
// valid UTF-8, so files whose names use another encoding can still be opened.
TEST(CliOptions, ArgumentsKeepTheirBytes) {
    // Not UTF-8: the bytes of a Latin-1 file system name.
    const std::string name = "caf\xe9.png", folder = "out\xff";
    // Calls ParseOptions directly, since the Parse helper would pass the names through QString.
    const ParseResult r =
        ParseOptions({"zandolex-cli", "--text", "x", "--output-dir", folder, name});
    ASSERT_EQ(r.outcome, ParseResult::Run) << r.message.toStdString();
    EXPECT_EQ(r.options.files, std::vector<Utf8Text>{name});
    EXPECT_EQ(r.options.outputDir, folder);
}

// Each usage error names what is wrong, in the words a user reads.
TEST(CliOptions, UsageErrors) {
    // Builds the single message every malformed --max-size gets, with the refused text quoted
    // exactly as given, so a leading space or sign shows in it.
    const auto kMaxSize = [](const char* given) {
        return "--max-size takes WIDTHxHEIGHT in whole pixels above 0, or one side (1600x1200, "
               "1600x, x1200), not \"" +
               std::string(given) + "\"";
    };
    // Each case holds the arguments after the program name and the exact message expected; the
    // loop below requires UsageError for all of them.
    const struct {
        QStringList args;
        std::string message;
    } cases[] = {
        {{"a.png"}, "give exactly one of --text and --image"},  // neither --text nor --image
        {{"--text", "x", "--image", "w.png", "a.png"},
         "give exactly one of --text and --image"},  // both
        {{"--text", "", "a.png"}, "--text needs a text"},
        {{"--text", "x"}, "no FILE given"},  // no file
        {{"--text", "x", "--color", "reddish", "a.png"},
         "--color takes #RGB, #RRGGBB, #RRGGBBAA, RRGGBB or a colour name, not \"reddish\""},
        {{"--text", "x", "--color", "12345", "a.png"},
         "--color takes #RGB, #RRGGBB, #RRGGBBAA, RRGGBB or a colour name, not \"12345\""},
        {{"--text", "x", "--alpha", "256", "a.png"},
         "--alpha takes a whole number from 0 to 255, not \"256\""},
        {{"--image", "w.png", "--mode", "11", "a.png"},
         "--mode takes a whole number from 0 to 10, not \"11\""},
        {{"--image", "w.png", "--rotate-flip", "8", "a.png"},
         "--rotate-flip takes a whole number from 0 to 7, not \"8\""},
        {{"--text", "x", "--jobs", "0", "a.png"},
         "--jobs takes a whole number from 1 to 256, not \"0\""},
        {{"--text", "x", "--size", "abc", "a.png"},
         "--size takes whole pixels from 1 to 10000 or a share such as 5%, not \"abc\""},
        {{"--text", "x", "--style", "bold,shiny", "a.png"},
         "--style takes regular, bold, italic, underline or strikeout, not \"bold,shiny\""},
        {{"--text", "x", "--no-such-option", "a.png"}, "Unknown option 'no-such-option'."},
        {{"--text", "x", "--output-dir", "", "a.png"},
         "--output-dir needs a folder"},  // Options the chosen watermark never reads.
        {{"--text", "x", "--scale", "50", "a.png"}, "--scale has no effect with --text"},
        {{"--text", "x", "--repeat", "2", "a.png"}, "--repeat has no effect without --mode 10"},
        {{"--text", "x", "--rotate-flip", "1", "a.png"}, "--rotate-flip has no effect with --text"},
        {{"--image", "w.png", "--font", "Noto Sans", "a.png"}, "--font has no effect with --image"},
        {{"--image", "w.png", "--size", "20", "a.png"}, "--size has no effect with --image"},
        {{"--image", "w.png", "--color", "FF0000", "a.png"}, "--color has no effect with --image"},
        {{"--image", "w.png", "--alpha", "20", "a.png"}, "--alpha has no effect with --image"},
        {{"--image", "w.png", "--style", "bold", "a.png"}, "--style has no effect with --image"},
        {{"--image", "w.png", "--hint", "1", "a.png"}, "--hint has no effect with --image"},
        {{"--image", "w.png", "--repeat", "2", "a.png"},
         "--repeat has no effect without --mode 10"},  // only mode 10 repeats
        {{"--image", "w.png", "--mode", "9", "--x", "5", "a.png"},
         "--x and --y have no effect with --mode 9"},  // anchors ignore x and y
        {{"--text", "x", "--files-from", ""}, "--files-from needs a file"},
        {{"--text", "x", "-0", "a.png"},
         "--null has no effect without --files-from"},  // --null without a list
        {{"--text", "x", "--shard", "4/4", "a.png"},
         "--shard I/N takes I from 0 to N-1, not \"4/4\""},
        {{"--text", "x", "--shard", "1-4", "a.png"},
         "--shard takes I/N or auto/N with N a whole number above 0, not \"1-4\""},
        {{"--text", "x", "--report", "", "a.png"}, "--report needs a file"},
        {{"--text", "x", "--dry-run", "--report", "r.jsonl", "a.png"},
         "--dry-run writes no report; its plan goes to standard output"},
        {{"--text", "x", "-"},
         "a picture from standard input has no name: give --output"},  // standard input has no name
        {{"--text", "x", "--output", "-", "-", "a.png"},
         "- (standard input) must be the only FILE"},  // - must be alone
        {{"--text", "x", "--output", "o.png", "a.png", "b.png"},
         "--output writes one result; give exactly one FILE"},
        {{"--text", "x", "--output", "o.png", "--output-dir", "d", "a.png"},
         "--output writes one result; it does not go with --output-dir"},
        {{"--text", "x", "--output", "o.png", "--files-from", "l", "a.png"},
         "--output writes one result; it does not go with --files-from"},
        {{"--text", "x", "--output", "o.png", "--shard", "0/2", "a.png"},
         "--output writes one result; it does not go with --shard"},
        {{"--text", "x", "--output", "o.png", "--skip-existing", "a.png"},
         "--output writes one result; it does not go with --skip-existing"},
        {{"--text", "x", "--output", "-", "--report", "-", "a.png"},
         "--output - and --report - cannot both take standard output"},
        {{"--text", "x", "--output", "", "a.png"}, "--output needs a path"},
        {{"--text", "x", "--base", "", "a.png"}, "--base needs a folder"},
        {{"--text", "x", "--output", "o.png", "--base", "in", "a.png"},
         "--output writes one result; it does not go with --base"},
        {{"--text", "x", "--max-size", "0x600", "a.png"}, kMaxSize("0x600")},
        {{"--text", "x", "--max-size", "800x0", "a.png"}, kMaxSize("800x0")},
        {{"--text", "x", "--max-size=-800x600", "a.png"}, kMaxSize("-800x600")},
        {{"--text", "x", "--max-size", "800x-600", "a.png"}, kMaxSize("800x-600")},
        {{"--text", "x", "--max-size", "+800x600", "a.png"}, kMaxSize("+800x600")},
        {{"--text", "x", "--max-size", "800", "a.png"}, kMaxSize("800")},  // no x
        {{"--text", "x", "--max-size", "x", "a.png"}, kMaxSize("x")},      // no side
        {{"--text", "x", "--max-size", "800x600x2", "a.png"}, kMaxSize("800x600x2")},
        {{"--text", "x", "--max-size", "80.5x60", "a.png"}, kMaxSize("80.5x60")},
        {{"--text", "x", "--max-size", " 800x600", "a.png"}, kMaxSize(" 800x600")},
        {{"--text", "x", "--max-size", "big", "a.png"}, kMaxSize("big")},
        {{"--text", "x", "--max-size", "99999999999x1", "a.png"}, kMaxSize("99999999999x1")},
        {{"--summarize"}, "--summarize needs the reports to add up"},
        {{"--summarize", "--text", "x", "r.jsonl"},
         "--summarize adds up reports; it does not go with --text"},
        {{"--summarize", "--failed-list", "", "r.jsonl"}, "--failed-list needs a file"},
        {{"--text", "x", "--failed-list", "f", "a.png"},
         "--failed-list has no effect without --summarize"},
    };
    // Both outcome and full message are compared, and on failure the arguments joined by spaces
    // identify the case.
    for (const auto& c : cases) {
        const ParseResult r = Parse(c.args);
        EXPECT_EQ(r.outcome, ParseResult::UsageError) << c.args.join(' ').toStdString();
        EXPECT_EQ(r.message.toStdString(), c.message) << c.args.join(' ').toStdString();
    }
    // --help and --version need neither a mark nor a file.
    EXPECT_EQ(Parse({"--help"}).outcome, ParseResult::ShowHelp);
    EXPECT_EQ(Parse({"--version"}).outcome, ParseResult::ShowVersion);
}

// --max-size takes WIDTHxHEIGHT with either case of x, or one side alone; a side left out reads as
// 0, the same value both sides keep when the option is absent. For example "1600x" gives width
// 1600 and height 0.
TEST(CliOptions, MaxSizeTakesABoxOrOneSide) {
    const struct {
        const char* given;
        std::int32_t width, height;
    } cases[] = {{"1600x1200", 1600, 1200},
                 {"1600X1200", 1600, 1200},
                 {"1600x", 1600, 0},
                 {"x1200", 0, 1200},
                 {"1x1", 1, 1}};
    for (const auto& c : cases) {
        const ParseResult r = Parse({"--text", "x", "--max-size", c.given, "a.png"});
        ASSERT_EQ(r.outcome, ParseResult::Run) << c.given << ": " << r.message.toStdString();
        EXPECT_EQ(r.options.output.maxWidth, c.width) << c.given;
        EXPECT_EQ(r.options.output.maxHeight, c.height) << c.given;
    }
    const ParseResult none = Parse({"--text", "x", "a.png"});
    EXPECT_EQ(none.options.output.maxWidth, 0);
    EXPECT_EQ(none.options.output.maxHeight, 0);
}

// A run can take its files from a list instead of the arguments, split work into shards, skip
// existing outputs, write a report, or stream one picture from standard input to standard output.
TEST(CliOptions, RunsOverListsShardsAndStreams) {
    // --files-from - names standard input as the list, so no FILE is required.
    const ParseResult list = Parse({"--text", "x", "--files-from", "-", "--null", "--shard", "2/3",
                                    "--skip-existing", "--report", "r.jsonl"});
    ASSERT_EQ(list.outcome, ParseResult::Run) << list.message.toStdString();
    EXPECT_EQ(list.options.filesFrom, "-");
    // --null switches the list separator from newline to the NUL byte; the next parse shows
    // newline as the default.
    EXPECT_EQ(list.options.listSeparator, '\0');
    ASSERT_TRUE(list.options.shard);
    EXPECT_EQ(list.options.shard->index, 2u);
    EXPECT_EQ(list.options.shard->count, 3u);
    EXPECT_TRUE(list.options.skipExisting);
    EXPECT_EQ(list.options.reportPath, "r.jsonl");
    EXPECT_TRUE(list.options.files.empty());

    // A list and a FILE given together are accepted.
    const ParseResult lines = Parse({"--text", "x", "--files-from", "l", "a.png"});
    ASSERT_EQ(lines.outcome, ParseResult::Run);
    EXPECT_EQ(lines.options.listSeparator, '\n');
    EXPECT_FALSE(lines.options.shard);

    // A lone - as FILE with --output - streams one picture through standard input and output.
    const ParseResult pipe = Parse({"--text", "x", "--output", "-", "-"});
    ASSERT_EQ(pipe.outcome, ParseResult::Run) << pipe.message.toStdString();
    EXPECT_EQ(pipe.options.outputFile, "-");
    EXPECT_EQ(pipe.options.files, std::vector<Utf8Text>{"-"});

    // Kubernetes gives each pod of an Indexed Job its index in JOB_COMPLETION_INDEX.
    qputenv("JOB_COMPLETION_INDEX", "1");
    // auto/4 takes the shard index from the environment: JOB_COMPLETION_INDEX 1 gives index 1 of
    // four.
    const ParseResult pod = Parse({"--text", "x", "--shard", "auto/4", "a.png"});
    ASSERT_EQ(pod.outcome, ParseResult::Run) << pod.message.toStdString();
    EXPECT_EQ(pod.options.shard->index, 1u);
    // Index 4 lies outside 0 to 3 for four shards, so the parse is refused.
    qputenv("JOB_COMPLETION_INDEX", "4");
    EXPECT_EQ(Parse({"--text", "x", "--shard", "auto/4", "a.png"}).outcome,
              ParseResult::UsageError);
    // With the variable gone no index is found and auto/4 is refused; removing it also keeps it
    // from reaching later tests.
    qunsetenv("JOB_COMPLETION_INDEX");
    EXPECT_EQ(Parse({"--text", "x", "--shard", "auto/4", "a.png"}).outcome,
              ParseResult::UsageError);
}

// Style names match regardless of case and allow spaces after commas; regular is 0, bold 1, italic
// 2 and strikeout 8, so the list gives 1 + 2 + 8 = 11.
TEST(CliOptions, StyleTable) {
    // Starts at -1 so a parse that writes nothing cannot pass the check for 0.
    std::int32_t style = -1;
    EXPECT_TRUE(ParseStyle("regular", style));
    EXPECT_EQ(style, 0);
    EXPECT_TRUE(ParseStyle("Bold, Italic,strikeout", style));
    EXPECT_EQ(style, 1 + 2 + 8);
}

// ParseColourArgb gives 0xAARRGGBB with opacity in the top byte; ParseLength gives a number or a
// share, with a flag telling which.
TEST(CliOptions, ColoursWithOpacityAndLengths) {
    const struct {
        const char* text;
        bool ok;
        std::uint32_t argb;
    } colours[] = {{"#FF000080", true, 0x80FF0000},
                   {"#0f08", false, 0},
                   {"white", true, 0xFFFFFFFF},
                   {"CornflowerBlue", true, 0xFF6495ED},
                   {"#abc", true, 0xFFAABBCC},
                   {"abc", false, 0},
                   {"transparent", true, 0x00000000},
                   {"000000", true, 0xFF000000},
                   {"FF0000", true, 0xFFFF0000},
                   {"0000ff", true, 0xFF0000FF},
                   {"#00FF00", true, 0xFF00FF00},
                   {"GG0000", false, 0},
                   {"FFF", false, 0},
                   {"#F80", true, 0xFFFF8800},
                   {"navy", true, 0xFF000080},
                   {"#FF0000FF", true, 0xFFFF0000},
                   {"#12345", false, 0},
                   {"", false, 0},
                   {"red1", false, 0}};
    // Traces from the table: #abc doubles each digit to AA, BB, CC and adds full opacity, giving
    // 0xFFAABBCC; #FF000080 moves its last pair, 80, to the top byte, giving 0x80FF0000; bare six
    // digits such as 000000 are opaque, 0xFF000000. Bare three digits (abc, FFF) and four or five
    // digits after # (#0f08, #12345) are refused, as are an empty text and red1.
    for (const auto& c : colours) {
        // Starts at 1 so a parse that leaves it untouched cannot pass for a black or transparent
        // result; argb is compared only where the parse should succeed.
        std::uint32_t argb = 1;
        EXPECT_EQ(ParseColourArgb(c.text, argb), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(argb, c.argb) << c.text;
        }
    }
    const struct {
        const char* text;
        bool ok;
        double value;
        bool percent;
    } lengths[] = {{"5", true, 5, false},     {"2.5%", true, 2.5, true}, {"100%", true, 100, true},
                   {"101%", false, 0, false}, {"-1", false, 0, false},   {"x%", false, 0, false},
                   {"%", false, 0, false},    {"inf", false, 0, false}};
    // A length is a plain or fractional number, optionally followed by %; negatives, a bare %,
    // non-numbers, infinity and shares above 100% are refused.
    for (const auto& c : lengths) {
        Length length;
        EXPECT_EQ(ParseLength(c.text, 1000, length), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(length.value, c.value) << c.text;
            EXPECT_EQ(length.percent, c.percent) << c.text;
        }
    }
}

// Options for the mark's look must land in their fields unchanged.
TEST(CliOptions, LookOptionsAreTakenAsGiven) {
    // --outline takes COLOUR:WIDTH, while --shadow takes only a colour.
    const ParseResult t = Parse({"--text", "©", "--mode", "5", "--margin", "3%", "--size", "4.5%",
                                 "--outline", "#FFFFFF80:1.5", "--shadow", "black", "--angle",
                                 "-30", "--color", "#00000040", "--font-file", "f.ttf", "a.png"});
    ASSERT_EQ(t.outcome, ParseResult::Run) << t.message.toStdString();
    const MarkOptions& m = t.options.mark;
    EXPECT_EQ(m.place.mode, 5);
    EXPECT_EQ(m.place.margin.value, 3);
    EXPECT_TRUE(m.place.margin.percent);
    // A size given as a share goes to sizePercent and leaves emSize at its default of 100.
    EXPECT_EQ(m.text.sizePercent, 4.5);
    EXPECT_EQ(m.text.emSize, 100);
    ASSERT_TRUE(m.text.outline.has_value());
    // #FFFFFF80 puts its last pair on top, giving 0x80FFFFFF; 1.5 after the colon is the width.
    EXPECT_EQ(m.text.outline->argb, 0x80FFFFFFu);
    EXPECT_EQ(m.text.outline->width, 1.5);
    ASSERT_TRUE(m.text.shadow.has_value());
    EXPECT_EQ(m.text.shadow->argb, 0xFF000000u);
    // With no offset given the shadow keeps Shadow's default offset.
    EXPECT_EQ(m.text.shadow->offset, Shadow{}.offset);
    EXPECT_EQ(m.place.angle, -30);
    // For a text mark #00000040 splits into colour 0 and alpha 0x40.
    EXPECT_EQ(m.text.colour, 0);
    EXPECT_EQ(m.text.alpha, 0x40);
    EXPECT_EQ(m.text.fontFile, "f.ttf");

    // --width and --spacing take shares, and --tile is a flag with no value.
    const ParseResult p = Parse({"--image", "w.png", "--width", "15%", "--opacity", "60", "--tile",
                                 "--spacing", "12%", "a.png"});
    ASSERT_EQ(p.outcome, ParseResult::Run) << p.message.toStdString();
    EXPECT_EQ(p.options.mark.picture.widthPercent, 15);
    EXPECT_EQ(p.options.mark.picture.opacityPercent, 60);
    EXPECT_TRUE(p.options.mark.place.tile);
    EXPECT_EQ(p.options.mark.place.spacingPercent, 12);
    // Random anchors repeat the text too.
    const ParseResult r = Parse({"--text", "x", "--mode", "10", "--repeat", "3", "a.png"});
    ASSERT_EQ(r.outcome, ParseResult::Run) << r.message.toStdString();
    // Repetitions are stored in the picture fields even for a text mark.
    EXPECT_EQ(r.options.mark.picture.repetitions, 3);
}

// "Copy as command" and the command line follow one rule for an option without effect: every
// line CommandFields gives is accepted, and each field it leaves out for having no effect is
// refused with the reason the command line gives. The expected refusals are written out per
// job, so a change to the rule shows here as well as in either front end.
TEST(CliOptions, CopiedCommandsAreAcceptedAndWhatTheyLeaveOutIsRefused) {
    // A text mark anchored by mode 5 that also sets x, a quality and background with PNG output,
    // GPS stripping without kept metadata, and both a suffix and a name template, none of which
    // can take effect together.
    JobSettings anchored;
    anchored.mark.text.text = "© 2026";
    anchored.mark.text.alpha = 128;
    anchored.mark.place.mode = 5;
    anchored.mark.place.x = 300;
    anchored.output.format = OutputFormat::Png;
    anchored.output.quality = 50;
    anchored.output.background = 0xFF000000;
    anchored.output.stripGps = true;
    anchored.naming.suffix = "_wm";
    anchored.naming.nameTemplate = "{name}-x";

    // A tiled picture sized by a width share, which leaves mode, position, offsets, margin, repeat
    // and scale without effect; WebP uses quality but not background.
    JobSettings grid;
    grid.mark.kind = MarkKind::Picture;
    grid.watermarkPath = "/marks/logo.png";
    grid.mark.place.tile = true;
    grid.mark.place.mode = 3;
    grid.mark.place.spacingPercent = 20;
    grid.mark.picture.widthPercent = 10;
    grid.mark.picture.scalePercent = 50;
    grid.output.format = OutputFormat::Webp;
    grid.output.quality = 60;
    grid.output.background = 0xFF000000;
    grid.output.keepMetadata = true;
    grid.output.stripGps = true;

    // A text mark at given x and y with a font file, so the margin and the font face cannot take
    // effect.
    JobSettings given;
    given.mark.text.text = "x";
    given.mark.place.x = 10;
    given.mark.place.y = 20;
    given.mark.place.margin = Length{8, true};
    given.mark.text.face = "Noto Sans";
    given.mark.text.fontFile = "/fonts/a.ttf";
    given.output.format = OutputFormat::Jpeg;
    given.output.quality = 80;

    // A picture at random anchors with 3 repetitions, where x cannot take effect.
    JobSettings random;
    random.mark.kind = MarkKind::Picture;
    random.watermarkPath = "w.png";
    random.mark.place.mode = PlacementRandom;
    random.mark.picture.repetitions = 3;
    random.mark.place.x = 5;

    // Ending shared by each refusal of a field that tiling makes pointless.
    const std::string tile = " has no effect with --tile";
    const struct {
        const char* name;
        JobSettings job;
        // Left out for no effect, besides the other kind's fields, and what adding it says.
        std::map<std::string, std::string> refused;
    } cases[] = {
        {"anchored text",
         anchored,
         {{"x", "--x and --y have no effect with --mode 5"},
          {"y", "--x and --y have no effect with --mode 5"},
          {"repeat", "--repeat has no effect without --mode 10"},
          {"spacing", "--spacing has no effect without --tile"},
          {"quality", "--quality has no effect without --format jpeg or webp"},
          {"background", "--background has no effect without --format jpeg"},
          {"strip-gps", "--strip-gps has no effect without --keep-metadata"},
          {"suffix", "give --suffix or --name, not both (a template can hold the suffix)"}}},
        {"picture in a grid",
         grid,
         {{"mode", "--mode" + tile},
          {"position", "--position" + tile},
          {"x", "--x" + tile},
          {"y", "--y" + tile},
          {"margin", "--margin" + tile},
          {"repeat", "--repeat" + tile},
          {"scale", "--scale has no effect with --width"},
          {"background", "--background has no effect without --format jpeg"}}},
        {"text at x and y in a font file",
         given,
         {{"margin", "--margin has no effect without --mode 1 to 10"},
          {"font", "--font has no effect with --font-file"},
          {"repeat", "--repeat has no effect without --mode 10"},
          {"spacing", "--spacing has no effect without --tile"},
          {"strip-gps", "--strip-gps has no effect without --keep-metadata"}}},
        {"picture at random",
         random,
         {{"x", "--x and --y have no effect with --mode 10"},
          {"y", "--x and --y have no effect with --mode 10"},
          {"spacing", "--spacing has no effect without --tile"},
          {"quality", "--quality has no effect without --format jpeg or webp"},
          {"background", "--background has no effect without --format jpeg"},
          {"strip-gps", "--strip-gps has no effect without --keep-metadata"}}},
    };
    // Values for fields the job leaves unset.
    const std::map<std::string_view, std::string> unset = {
        {"text", "x"},          {"image", "w.png"},  {"suffix", "_wm"}, {"outline", "white"},
        {"font-file", "f.ttf"}, {"shadow", "black"}, {"width", "10%"},
    };
    // For each job: render it as a command, parse it back, then add each field it left out and
    // expect the matching refusal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // CommandFields returns name and value pairs for only those fields that take effect in
        // this job.
        const PresetValues line = CommandFields(c.job);
        QStringList args;
        for (const auto& [name, value] : line) {
            const QString option = "--" + QString::fromStdString(name);
            // A Bool field becomes a bare flag and any other field --name=value; FindJobField is
            // dereferenced, so each name CommandFields gives must be in the field table.
            if (FindJobField(name)->kind == FieldKind::Bool)
                args << option;
            else
                args << option + "=" + QString::fromStdString(value);
        }
        // A FILE is appended because a run needs at least one.
        const ParseResult r = Parse(args + QStringList{"a.png"});
        ASSERT_EQ(r.outcome, ParseResult::Run) << r.message.toStdString();
        // The command line runs the job the window had.
        EXPECT_EQ(CommandFields(JobOf(r.options)), line);

        // The mark's kind decides which fields belong to the other kind and are refused outright.
        const bool text = c.job.mark.kind == MarkKind::Text;
        for (const JobField& field : JobFields()) {
            const std::string name(field.name);
            // marks is a bit set of the kinds a field applies to; without this job's bit, the
            // field serves only the other kind.
            const bool otherKind = !(field.marks & (text ? kForText : kForPicture));
            const auto refused = c.refused.find(name);
            const bool expectRefused = otherKind || refused != c.refused.end();
            // FieldTakesEffect must agree with the table, reporting no effect exactly for the
            // fields the command line refuses.
            EXPECT_EQ(FieldTakesEffect(field, c.job), !expectRefused) << name;
            if (!expectRefused) continue;
            QStringList added = args;
            if (field.kind == FieldKind::Bool) {
                added << "--" + QString::fromStdString(name);
            } else {
                // The added value comes from the job itself; where the job leaves it empty, a
                // value from unset is used, and a field still empty fails with a hint to add one
                // there.
                std::string value = field.write(c.job);
                if (value.empty() && unset.contains(field.name)) value = unset.at(field.name);
                ASSERT_FALSE(value.empty()) << name << ": give it a value above";
                added << "--" + QString::fromStdString(name) + "=" + QString::fromStdString(value);
            }
            const ParseResult refusal = Parse(added + QStringList{"a.png"});
            EXPECT_EQ(refusal.outcome, ParseResult::UsageError) << name;
            // Fields of the other kind share one message, except text and image, which clash with
            // the one already given.
            const std::string kindSays =
                name == "text" || name == "image"
                    ? "give exactly one of --text and --image"
                    : "--" + name + " has no effect " + (text ? "with --text" : "with --image");
            EXPECT_EQ(refusal.message.toStdString(), otherKind ? kindSays : refused->second)
                << name;
        }
    }
}

// QuotedForReport keeps a name as it is when it holds only printable UTF-8, spaces and apostrophes
// included; otherwise it writes shell words that read back to the same bytes: printable runs in
// single quotes, control and invalid bytes in $'...' as named escapes or three-digit octal, and an
// apostrophe inside quotes as '\''. For example it's then a carriage return becomes
// 'it'\''s'$'\r'.
TEST(CliReports, NamesThatWouldBreakALineAreQuotedAsTheShellReadsThem) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"plain/名字 with space's.png", "plain/名字 with space's.png"},  // left as it is
        {"a\nb.png", "'a'$'\\n''b.png'"},
        {"\ttab", "$'\\t''tab'"},
        {"bad\xff", "'bad'$'\\377'"},
        {"it's\r", "'it'\\''s'$'\\r'"},
        {"\x1b[31m", "$'\\033''[31m'"},
        {"\xe6\xb0", "$'\\346\\260'"},           // a character cut short
        {"\xed\xa0\x80", "$'\\355\\240\\200'"},  // a UTF-16 surrogate is no character
        {"\xc0\xaf", "$'\\300\\257'"},           // an overlong "/"
    };
    for (const auto& c : cases) EXPECT_EQ(QuotedForReport(c.name), c.shown) << c.name;
}

// FitToColumns keeps whole characters as long as their cells fit into one column fewer than given.
TEST(CliReports, ProgressLinesFitTheTerminal) {
    EXPECT_EQ(FitToColumns("[1/2] short.png", 80), "[1/2] short.png");
    // Four columns leave three cells, so abcdef keeps abc.
    EXPECT_EQ(FitToColumns("abcdef", 4), "abc");  // the last column stays free
    // Wide characters take two cells and are never cut in half.
    EXPECT_EQ(FitToColumns("ab水印cd", 6), "ab水");
    // Trace for ab水印cd: 6 columns leave 5 cells; a and b take 2, 水 two more for 4, and 印 would
    // make 6, so it stops after 水. With 5 columns 4 cells give the same; with 4 columns 3 cells
    // leave no room for 水.
    EXPECT_EQ(FitToColumns("ab水印cd", 5), "ab水");
    EXPECT_EQ(FitToColumns("ab水印cd", 4), "ab");
    // A combining accent takes no cell of its own; emoji and fullwidth forms take two.
    EXPECT_EQ(FitToColumns("e\u0301e\u0301e\u0301x", 4), "e\u0301e\u0301e\u0301");
    // 3 columns leave 2 cells: a takes one and the rocket would need two more, so only a stays.
    // The two fullwidth letters at 4 columns keep only the first, and the three accented e fill 3
    // cells, leaving x out.
    EXPECT_EQ(FitToColumns("a\U0001F680b", 3), "a");
    EXPECT_EQ(FitToColumns("\uFF21\uFF22", 4), "\uFF21");
}

}  // namespace
}  // namespace zx::cli
