// The command line: what each option means, which lines are refused, and how the tool exits.
#include "cli_harness.h"
#include "options.h"
#include "progress.h"
#include "sample.h"
#include "unit/comma_locale.h"

#include <gtest/gtest.h>

namespace {

using tool::Options;
using tool::parseOptions;
using tool::UsageError;

// Alternates "--name value" with "--name=value". Two arguments begin with a dash without being
// options: "-7" is taken as the value of --seed because the option consumes what follows it, and
// the lone "-" counts as a positional name, here INPUT.
TEST(CliOptions, ReadsEveryOptionInBothSpellings) {
    const Options o = parseOptions({"--var",
                                    "4",
                                    "--uvar=2.5",
                                    "--hcorr",
                                    "0.3",
                                    "--vcorr=1",
                                    "--seed",
                                    "-7",
                                    "--constant",
                                    "--no-sse2",
                                    "--raw",
                                    "64x32:yuv420p",
                                    "--frames",
                                    "300",
                                    "--start",
                                    "100",
                                    "--threads",
                                    "3",
                                    "--quiet",
                                    "--stats",
                                    "--preview",
                                    "p.png",
                                    "--preview-frame",
                                    "150",
                                    "--plugin",
                                    "/x/libmottle.so",
                                    "-",
                                    "out.yuv"});
    EXPECT_EQ(o.var, 4.0);
    EXPECT_EQ(o.uvar, 2.5);
    // 0.3 has no exact binary form, so plain equality holds only if the parser yields the same
    // nearest double that the compiler chose for the literal.
    EXPECT_EQ(o.hcorr, 0.3);
    EXPECT_EQ(o.vcorr, 1.0);
    EXPECT_EQ(o.seed, -7);
    EXPECT_TRUE(o.constant);
    EXPECT_TRUE(o.noSse2);
    EXPECT_EQ(o.raw, "64x32:yuv420p");
    EXPECT_EQ(o.frames, 300);
    EXPECT_EQ(o.start, 100);
    EXPECT_EQ(o.threads, 3);
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.stats);
    EXPECT_EQ(o.preview, "p.png");
    EXPECT_EQ(o.previewFrame, 150);
    EXPECT_EQ(o.plugin, "/x/libmottle.so");
    EXPECT_EQ(o.input, "-");
    EXPECT_EQ(o.output, "out.yuv");
}

TEST(CliOptions, LeavesFilterDefaultsToThePlugin) {
    const Options o = parseOptions({"in.y4m", "out.y4m"});
    // The fields are tested as booleans, so one expression shows that an absent option leaves its
    // field unset instead of holding a copy of the plugin's default.
    EXPECT_FALSE(o.var || o.uvar || o.hcorr || o.vcorr || o.seed || o.frames || o.previewFrame);
    EXPECT_FALSE(o.constant || o.noSse2 || o.quiet);
    EXPECT_EQ(o.start, 0);
    // The thread count is the exception: the tool picks it itself, and the default stays at 1 or 2
    // although the option accepts up to 256.
    EXPECT_EQ(o.threads, tool::defaultThreads());
    EXPECT_GE(o.threads, 1);
    EXPECT_LE(o.threads, 2);
}

// After "--" a name with leading dashes is INPUT and not an unknown option, while "-" keeps its
// ordinary role as a positional name.
TEST(CliOptions, DoubleDashEndsOptions) {
    const Options o = parseOptions({"--", "--odd-name.y4m", "-"});
    EXPECT_EQ(o.input, "--odd-name.y4m");
    EXPECT_EQ(o.output, "-");
}

// With --sample the single positional argument is read as OUTPUT and input stays empty, so a line
// that also names an INPUT has one name too many and is refused.
TEST(CliOptions, SampleTakesTheInputsPlace) {
    const Options o = parseOptions({"--sample", "1280x720:60", "out.y4m"});
    EXPECT_EQ(o.sample, "1280x720:60");
    EXPECT_EQ(o.output, "out.y4m");
    EXPECT_TRUE(o.input.empty());
    EXPECT_THROW(parseOptions({"--sample", "64x64:2", "in.y4m", "out.y4m"}), UsageError);
}

// A line the parser must refuse. The arguments start after the program name, and only a substring
// of the message is compared, so a row can leave out wording it does not care about.
struct BadLine {
    std::vector<std::string> args;
    std::string says; // part of the message
};

// The names a and b stand in for INPUT and OUTPUT so that the option itself is the fault. Number
// rows differ in where they fail: 1e999 overflows even a double and is "not a number", whereas
// 1e39 is a valid double beyond float's limit of about 3.4e38 and is "out of range". 4294967296 is
// 2^32, too large for a 32-bit seed. In the last row --midtones swallows "a" as its value.
const BadLine kBadLines[] = {
    {{}, "missing INPUT or OUTPUT"},
    {{"in.y4m"}, "missing INPUT or OUTPUT"},
    {{"a", "b", "c"}, "too many arguments"},
    {{"--bogus", "a", "b"}, "unknown option '--bogus'"},
    {{"-x", "a", "b"}, "unknown option '-x'"},
    {{"--var", "abc", "a", "b"}, "--var expects a number, got 'abc'"},
    {{"--var", "4x", "a", "b"}, "--var expects a number"},
    {{"--hcorr", "nan", "a", "b"}, "--hcorr expects a number"},
    {{"--vcorr", "inf", "a", "b"}, "--vcorr expects a number"},
    {{"--uvar", "1e999", "a", "b"}, "--uvar expects a number"},
    {{"a", "b", "--var"}, "--var needs a value"},
    {{"--seed", "4294967296", "a", "b"}, "--seed expects a whole number"},
    {{"--seed", "1.5", "a", "b"}, "--seed expects a whole number"},
    {{"--threads", "0", "a", "b"}, "--threads expects a whole number from 1"},
    {{"--threads", "1000", "a", "b"}, "--threads expects a whole number from 1 to 256"},
    {{"--frames", "0", "a", "b"}, "--frames expects a whole number from 1"},
    {{"--frames", "-3", "a", "b"}, "--frames expects"},
    {{"--start", "-1", "a", "b"}, "--start expects a whole number from 0"},
    {{"--frames", "10", "--start", "10", "a", "b"}, "--start 10 is not below --frames 10"},
    {{"--preview-frame", "3", "a", "b"}, "--preview-frame needs --preview"},
    {{"--preview", "p.png", "--start", "5", "--preview-frame", "4", "a", "b"},
     "--preview-frame 4 comes before --start 5"},
    {{"--preview", "p.png", "--frames", "5", "--preview-frame", "5", "a", "b"},
     "--preview-frame 5 is not below --frames 5"},
    {{"--constant=yes", "a", "b"}, "--constant takes no value"},
    // Finite as doubles, infinite as the filter's floats.
    {{"--var", "1e39", "a", "b"}, "--var 1e39 is out of range"},
    {{"--var", "-1e39", "a", "b"}, "--var -1e39 is out of range"},
    {{"--uvar", "1e308", "a", "b"}, "--uvar 1e308 is out of range"},
    {{"--raw", "", "a", "b"}, "--raw expects WxH:PIXFMT"},
    {{"--sample", "64x64:2", "--raw", "64x64:gray", "o"}, "cannot be combined"},
    // The tonal curve: the filter's rules, in the command line's words.
    {{"--curve", "16:1", "--midtones", "2", "a", "b"},
     "--curve cannot be combined with --shadows, --midtones or --highlights"},
    {{"--shadows", "0", "--curve", "16:1", "a", "b"}, "--curve cannot be combined"},
    {{"--curve", "", "a", "b"}, "--curve: no points"},
    {{"--curve", "16:1 16:2", "a", "b"},
     "--curve: point 2 ('16:2') does not lie right of the point before it"},
    {{"--curve", "300:1", "a", "b"}, "--curve: point 1 ('300:1') has x outside 0 to 255"},
    {{"--curve", "0:-1", "a", "b"}, "--curve: point 1 ('0:-1') has a gain below 0"},
    {{"--curve", "0:1e39", "a", "b"},
     "--curve: point 1 ('0:1e39') has a gain beyond float's range"},
    {{"--curve", "0:1:", "a", "b"}, "is not x:gain with two finite numbers"},
    {{"--curve", "0:1 1:1 2:1 3:1 4:1 5:1 6:1 7:1 8:1 9:1 10:1 11:1 12:1 13:1 14:1 15:1 16:1", "a",
      "b"},
     "--curve: 17 points, at most 16 are allowed"},
    {{"--shadows", "-0.5", "a", "b"}, "--shadows must be a finite number, 0 or more"},
    {{"--highlights", "-1e39", "a", "b"}, "--highlights -1e39 is out of range"},
    // The filter's own check, in the command line's words.
    {{"--hcorr", "1.5", "a", "b"}, "--hcorr and --vcorr must be between 0.0 and 1.0"},
    {{"--vcorr", "-1", "--av1-grain-table", "t", "a"}, "--hcorr and --vcorr must be between"},
    {{"--highlights", "inf", "a", "b"}, "--highlights expects a number"},
    {{"--midtones", "a", "b"}, "--midtones expects a number, got 'a'"},
};

TEST(CliOptions, RefusesBadLinesNamingTheProblem) {
    for (const BadLine& c : kBadLines) {
        // Stays in place when the parser throws nothing. No row's expected text occurs in it, so a
        // wrongly accepted line fails the search below and is reported as accepted.
        std::string message = "(accepted)";
        try {
            parseOptions(c.args);
        } catch (const UsageError& e) {
            message = e.what();
        }
        // The first row has no arguments at all, hence the check before args[0] is printed.
        EXPECT_NE(message.find(c.says), std::string::npos)
            << "args[0]=" << (c.args.empty() ? "" : c.args[0]) << " gave: " << message;
    }
}

// A process under a comma-decimal locale reads the same command lines as any other.
TEST(CliOptions, ReadsNumbersAlikeUnderACommaDecimalLocale) {
    const testing_support::CommaLocale comma;
    // Without an active comma locale the checks below would pass under the usual decimal point and
    // prove nothing, so the test is skipped.
    if (!comma.active()) GTEST_SKIP() << comma.reason;
    const Options o = parseOptions(
        {"--var", "2.5", "--hcorr", "0.25", "--midtones", "1.5", "--uvar", "1e-320", "a", "b"});
    EXPECT_EQ(o.var, 2.5);
    EXPECT_EQ(o.hcorr, 0.25);
    EXPECT_EQ(o.midtones, 1.5);
    // 1e-320 is a subnormal double, below the smallest normal value of about 2.2e-308. Conversion
    // routines may flag it as a range error just like 1e999, yet it has to be accepted with its
    // value kept.
    EXPECT_EQ(o.uvar, 1e-320);
    EXPECT_NO_THROW(parseOptions({"--curve", "0:0.5 255:1", "a", "b"}));
    // A conversion that followed the locale would read "2,5" as 2.5. Refusing it keeps the dot as
    // the only decimal mark, both for plain options and for the gains inside a curve.
    EXPECT_THROW(parseOptions({"--var", "2,5", "a", "b"}), UsageError);
    EXPECT_THROW(parseOptions({"--curve", "0:0,5 255:1", "a", "b"}), UsageError);
}

TEST(CliOptions, VariancesUpToFloatsLargestPass) {
    // 3.4e38 sits just under float's largest value, about 3.4028e38, so it passes where 1e39 is
    // refused. The negative value shows that the range check looks at magnitude and leaves the
    // sign alone. Equality with the double literal also shows that the option is not rounded to
    // float on the way.
    const tool::Options o = parseOptions({"--var", "3.4e38", "--uvar", "-3.4e38", "a", "b"});
    EXPECT_EQ(o.var, 3.4e38);
    EXPECT_EQ(o.uvar, -3.4e38);
}

TEST(CliSampleShape, ParsesAndBoundsTheSize) {
    const tool::SampleShape s = tool::parseSampleShape("1280x720:60");
    EXPECT_EQ(s.width, 1280);
    EXPECT_EQ(s.height, 720);
    EXPECT_EQ(s.frames, 60);
    // In order: no frame count, an odd width, zero frames, a picture too small, trailing text
    // after the count, and a width too large.
    for (const char* bad :
         {"1280x720", "1281x720:60", "1280x720:0", "8x8:1", "1280x720:60x", "99999x720:1"}) {
        EXPECT_THROW(tool::parseSampleShape(bad), UsageError) << bad;
    }
}

TEST(CliSampleShape, PatternMovesAndStaysInLimitedRange) {
    const tool::SampleShape s{64, 48, 2};
    // Room for one 8-bit 4:2:0 frame: 64 * 48 = 3072 luma bytes plus half as many for chroma, 4608
    // in total. drawSampleFrame gets a bare pointer, so the caller has to supply the full size.
    std::vector<uint8_t> a(64 * 48 * 3 / 2), b(a.size());
    tool::drawSampleFrame(s, 0, a.data());
    tool::drawSampleFrame(s, 1, b.data());
    EXPECT_NE(a, b);
    // The loop runs over luma and chroma alike, so it uses 240, the upper chroma limit, for both;
    // limited-range luma ends at 235.
    for (const uint8_t v : a) {
        EXPECT_GE(v, 16);
        EXPECT_LE(v, 240);
    }
}

TEST(CliProgressLine, FormatsCountsRatesAndTimes) {
    EXPECT_EQ(tool::formatDuration(0), "0:00");
    // Fractions of a second are dropped, and hours appear only once they are needed: 3723 s is
    // 3600 + 2 * 60 + 3, or 1:02:03.
    EXPECT_EQ(tool::formatDuration(65.4), "1:05");
    EXPECT_EQ(tool::formatDuration(3723), "1:02:03");
    // 50 frames in 2 s make 25 fps, and the 150 frames left at that rate take 6 s.
    EXPECT_EQ(tool::formatProgress(50, 200L, 2.0),
              "frame 50/200  25.0 fps  elapsed 0:02  remaining 0:06");
    // With an unknown total, as for piped input, both the "/total" part and the remaining time are
    // left out.
    EXPECT_EQ(tool::formatProgress(50, std::nullopt, 2.0), "frame 50  25.0 fps  elapsed 0:02");
    // No rate yet: no remaining time rather than a division by zero.
    EXPECT_EQ(tool::formatProgress(0, 200L, 0.0), "frame 0/200  0.0 fps  elapsed 0:00");
}

using CliExit = cli::ToolTest;

TEST_F(CliExit, UsageErrorsExitTwoWithAHint) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"--bogus", "a", "b"}, {"--var", "x", "a", "b"}, {"--threads", "0", "a", "b"}}) {
        const cli::Result r = run(args);
        // Status 2 is kept for a command line that cannot be accepted; a run that fails later
        // exits with 1.
        EXPECT_EQ(r.status, 2) << r.err;
        const auto lines = r.errLines();
        // Must be a fatal assertion, because the next checks index both lines.
        ASSERT_EQ(lines.size(), 2u) << r.err;
        // rfind with position 0 can match only at the very start, which makes it a prefix test.
        EXPECT_EQ(lines[0].rfind("mottle: ", 0), 0u) << r.err;
        EXPECT_EQ(lines[1], "Try 'mottle --help' for more information.");
        EXPECT_TRUE(r.out.empty());
    }
}

TEST_F(CliExit, HelpAndVersionGoToStandardOutput) {
    const cli::Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: mottle [options] INPUT OUTPUT\n", 0), 0u);
    for (const char* option : {"--var", "--uvar", "--hcorr", "--vcorr", "--seed", "--constant",
                               "--no-sse2", "--raw", "--frames", "--start", "--threads", "--quiet",
                               "--preview", "--preview-frame", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    EXPECT_TRUE(help.err.empty());

    const cli::Result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The macro has to expand to a string literal, since it is joined to its neighbours at compile
    // time.
    EXPECT_EQ(version.out, "mottle " MOTTLE_CMAKE_VERSION "\n");
    EXPECT_TRUE(version.err.empty());
}

} // namespace
