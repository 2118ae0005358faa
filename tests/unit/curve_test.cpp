// The tonal curve through the loaded plugin, by each binding: its argument errors, that a curve
// of gain 1 changes nothing, which luma drives the chroma gain, and the grain's strength band by
// band on a grey wedge.
#include "grain/script_functions.h"
#include "grain/tone_curve.h"
#include "test_support.h"
#include "unit/comma_locale.h"
#include "wedge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing_support::firstDifference;
using testing_support::invokeClip;
using testing_support::makeInfo;
using testing_support::sampleAt;

// Each test body runs once for each binding in allBindings(), and gtest builds a new fixture every
// time, so no test inherits filters or environment state from another. Tests reach the filter
// through script calls on env, not by constructing it, so argument parsing and the binding are
// exercised along with the curve.
class PluginCurve : public ::testing::TestWithParam<testing_support::Binding> {
  protected:
    // GetParam() can be used in a member initialiser because gtest sets the parameter before it
    // constructs the fixture.
    testing_support::PluginEnvironment env = testing_support::makePluginEnvironment(GetParam());

    // The result is the text the tests compare: "created" when the call makes a filter, otherwise
    // the error message with the function name in front. An empty names vector makes the call
    // purely positional.
    std::string errorOf(const std::string& function, const PClip& clip, std::vector<AVSValue> args,
                        std::vector<std::string> names) {
        // The qualification is needed: inside the class a plain errorOf would find this member
        // first and hide the helper of the same name.
        return testing_support::errorOf(*env, function, clip, std::move(args), std::move(names));
    }
};

// Whole messages are compared, not just the fact of an error, so a change to any wording, point
// number or quoted token has to be made here as well.
TEST_P(PluginCurve, RefusesBadCurvesAndShortcutsNamingTheFunction) {
    const VideoInfo vi = makeInfo(VideoInfo::CS_YV12, 16, 8, 2);
    const PClip source = testing_support::makePatternClip(*env, vi);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<AVSValue> args;
        std::vector<std::string> names;
        const char* message; // after "<function>: "; "created" for none
    };
    // Points are counted from 1 and quoted as typed. A shortcut beside a curve is refused even at
    // 1.0, its neutral value, so its presence counts and not its effect. The row of 17 points is
    // valid in every other respect, which leaves the count as its only error. Among the accepted
    // rows, 1e-320 is subnormal even as a double, 3.4e38 lies just under float's maximum,
    // 0x80:0x1p-1 means 128:0.5, and midtones takes an integer 2.
    const std::vector<Case> cases = {
        {{"16:1", 0.5}, {"curve", "shadows"}, grain::kCurveWithShortcut},
        {{"16:1", 1.0}, {"curve", "highlights"}, grain::kCurveWithShortcut},
        {{""}, {"curve"}, "curve: no points: give \"x:gain x:gain ...\""},
        {{"  \t "}, {"curve"}, "curve: no points: give \"x:gain x:gain ...\""},
        {{"16"}, {"curve"}, "curve: point 1 ('16') is not x:gain with two finite numbers"},
        {{"0:1 16:x"}, {"curve"}, "curve: point 2 ('16:x') is not x:gain with two finite numbers"},
        {{"16:1:2"}, {"curve"}, "curve: point 1 ('16:1:2') is not x:gain with two finite numbers"},
        {{"1:inf"}, {"curve"}, "curve: point 1 ('1:inf') is not x:gain with two finite numbers"},
        {{"1:nan"}, {"curve"}, "curve: point 1 ('1:nan') is not x:gain with two finite numbers"},
        {{"1:1e999"},
         {"curve"},
         "curve: point 1 ('1:1e999') is not x:gain with two finite numbers"},
        {{":1"}, {"curve"}, "curve: point 1 (':1') is not x:gain with two finite numbers"},
        {{"256:1"}, {"curve"}, "curve: point 1 ('256:1') has x outside 0 to 255"},
        {{"-0.5:1"}, {"curve"}, "curve: point 1 ('-0.5:1') has x outside 0 to 255"},
        {{"0:1 20:-0.1"}, {"curve"}, "curve: point 2 ('20:-0.1') has a gain below 0"},
        // Finite as a double, infinite as the float the float kernels hold, as the shortcuts are.
        {{"0:1 20:1e39"},
         {"curve"},
         "curve: point 2 ('20:1e39') has a gain beyond float's range: a gain must be a finite "
         "number, 0 or more"},
        {{"20:1 20:2"},
         {"curve"},
         "curve: point 2 ('20:2') does not lie right of the point before it: the x values must "
         "strictly increase"},
        {{"30:1 20:2"},
         {"curve"},
         "curve: point 2 ('20:2') does not lie right of the point before it: the x values must "
         "strictly increase"},
        {{"0:1 1:1 2:1 3:1 4:1 5:1 6:1 7:1 8:1 9:1 10:1 11:1 12:1 13:1 14:1 15:1 16:1"},
         {"curve"},
         "curve: 17 points, at most 16 are allowed"},
        {{-0.1}, {"shadows"}, grain::kBadShadows},
        {{inf}, {"midtones"}, grain::kBadMidtones},
        {{1e39}, {"highlights"}, grain::kBadHighlights},
        {{nan}, {"shadows"}, grain::kBadShadows},
        // What is allowed: every edge of the rules.
        {{"0:1 1:1 2:1 3:1 4:1 5:1 6:1 7:1 8:1 9:1 10:1 11:1 12:1 13:1 14:1 15:1"},
         {"curve"},
         "created"},
        {{" 0:0\t255:1e3 "}, {"curve"}, "created"},
        {{"127.5:0.25"}, {"curve"}, "created"},
        {{"0:1e-320 255:3.4e38"}, {"curve"}, "created"},
        {{"+0:+1 0x80:0x1p-1"}, {"curve"}, "created"},
        {{0.0, 0.0, 0.0}, {"shadows", "midtones", "highlights"}, "created"},
        {{2}, {"midtones"}, "created"},
    };
    for (const char* function : {"Mottle", "MottleX"}) {
        for (const Case& c : cases) {
            // Only the first argument name is in the trace, so several cases share one; the
            // expected message in the failure output tells them apart.
            SCOPED_TRACE(std::string(function) + " " + c.names[0]);
            const std::string want = std::string(c.message) == "created"
                                         ? "created"
                                         : std::string(function) + ": " + c.message;
            env->clearInvocations();
            EXPECT_EQ(errorOf(function, source, c.args, c.names), want);
        }
    }
}

// A host that set a comma-decimal locale reads the same curves as any other.
TEST_P(PluginCurve, ReadsNumbersAlikeUnderACommaDecimalLocale) {
    // The fixture has already made the environment when this object is built, so the plugin is
    // loaded before the locale object exists. The object has to live to the end of the body, as
    // both calls below are meant to run under it.
    const testing_support::CommaLocale comma;
    // Without an active comma locale the checks below would pass without showing anything, so the
    // test reports a skip with its reason.
    if (!comma.active()) GTEST_SKIP() << comma.reason;
    const VideoInfo vi = makeInfo(VideoInfo::CS_YV12, 16, 8, 2);
    const PClip source = testing_support::makePatternClip(*env, vi);
    for (const char* function : {"Mottle", "MottleX"}) {
        SCOPED_TRACE(function);
        // A parser that followed the locale would stop at the point in 0.5 and refuse this curve.
        EXPECT_EQ(errorOf(function, source, {"0:0.5 255:1.25"}, {"curve"}), "created");
        // The opposite trap: under the comma locale a locale-aware parser would read 0,5 as one
        // half and accept it. The comma must make the point malformed, as it does elsewhere.
        EXPECT_EQ(errorOf(function, source, {"0:0,5 255:1"}, {"curve"}),
                  std::string(function) +
                      ": curve: point 1 ('0:0,5') is not x:gain with two finite numbers");
    }
}

// Positional calls reach the new parameters after sse2, in both orders of the older ones.
TEST_P(PluginCurve, PositionalCurveFollowsSse2) {
    const VideoInfo vi = makeInfo(VideoInfo::CS_YV12, 16, 8, 2);
    const PClip source = testing_support::makePatternClip(*env, vi);
    for (const char* function : {"Mottle", "MottleX"}) {
        // Seven valid values fill the older parameters, so the eighth is the curve. The unparsable
        // "x" proves the position, because it comes back quoted in the curve's own error.
        EXPECT_EQ(errorOf(function, source, {1.0, 0.0, 0.0, 0.0, 1, false, true, "x"}, {}),
                  std::string(function) +
                      ": curve: point 1 ('x') is not x:gain with two finite numbers");
        // The undefined AVSValue holds the curve's place without giving one, which also keeps the
        // curve-with-shortcut error away. Then 1.0 is a valid shadows value and -2.0 falls on
        // midtones; a shift by one place would bring a different message.
        EXPECT_EQ(errorOf(function, source,
                          {1.0, 0.0, 0.0, 0.0, 1, false, true, AVSValue(), 1.0, -2.0}, {}),
                  std::string(function) + ": " + grain::kBadMidtones);
    }
}

// A curve of gain 1 everywhere, and shortcuts all 1, give the bytes of no curve.
TEST_P(PluginCurve, GainOneEverywhereChangesNoByte) {
    // Each pair holds values and their names index for index. The second curve starts at x 16, so
    // levels below it rely on the first point's gain being held, and the third entry gives one
    // shortcut and leaves the other two at their defaults.
    const std::vector<std::pair<std::vector<AVSValue>, std::vector<std::string>>> unity = {
        {{"0:1"}, {"curve"}},
        {{"16:1 200:1.0 255:1"}, {"curve"}},
        {{1.0}, {"midtones"}},
        {{1.0, 1.0, 1.0}, {"shadows", "midtones", "highlights"}},
    };
    for (const auto& format : testing_support::allFormats()) {
        SCOPED_TRACE(format.name);
        const VideoInfo vi = makeInfo(format.pixelType, 32, 8, 3);
        // Not every binding can carry every format, so combinations it does not reach are passed
        // over.
        if (!testing_support::reaches(GetParam(), vi)) continue;
        const PClip source = testing_support::makePatternClip(*env, vi);
        // The seed is fixed and shared with the curved filter, so both draw the same noise and any
        // differing byte comes from the curve. The empty name marks the clip as positional.
        const PClip plain = invokeClip(*env, "Mottle", {source, 9.0, 4.0, 0.3, 5},
                                       {"", "var", "uvar", "hcorr", "seed"});
        for (const auto& [values, names] : unity) {
            std::vector<AVSValue> args = {source, 9.0, 4.0, 0.3, 5};
            std::vector<std::string> allNames = {"", "var", "uvar", "hcorr", "seed"};
            args.insert(args.end(), values.begin(), values.end());
            allNames.insert(allNames.end(), names.begin(), names.end());
            const PClip curved = invokeClip(*env, "Mottle", args, allNames);
            // Every frame is compared because the noise placement can change from frame to frame.
            for (int n = 0; n < vi.num_frames; ++n) {
                EXPECT_EQ(firstDifference(curved->GetFrame(n, env.get()),
                                          plain->GetFrame(n, env.get()), vi),
                          "")
                    << names[0] << " frame " << n;
            }
        }
    }
}

// Each chroma sample's gain follows the rounded mean of the source luma it covers: with a curve
// that is 0 below a step and 1 from it, chroma over blocks whose mean rounds up to the step gets
// the plain grain, and chroma over the rest none. Luma is grained too, so reading it after its
// grain would show.
TEST_P(PluginCurve, ChromaGainFollowsTheRoundedMeanOfTheLumaItCovers) {
    // The curve's x is on the 8-bit scale whatever the depth, while low is a sample code of the
    // format. At 10 bits one level is 4 codes: 403 / 4 = 100.75 and 404 / 4 = 101. At 16 bits it
    // is 256 codes: 25855 / 256 = 100.99609375. The two points thus sit on adjacent codes, and no
    // code falls on the slope between them.
    struct Case {
        const char* name;
        int pixelType;
        const char* curve;
        int low; // the step is between low and low + 1
    };
    const Case cases[] = {
        {"4:2:0", VideoInfo::CS_YV12, "127:0 128:1", 127},
        {"4:2:2", VideoInfo::CS_YV16, "127:0 128:1", 127},
        {"4:1:1", VideoInfo::CS_YV411, "127:0 128:1", 127},
        {"4:2:0 10-bit", VideoInfo::CS_YUV420P10, "100.75:0 101:1", 403},
        {"4:2:2 16-bit", VideoInfo::CS_YUV422P16, "100.99609375:0 101:1", 25855},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VideoInfo vi = makeInfo(c.pixelType, 64, 8, 2);
        const int ws = vi.GetPlaneWidthSubsampling(PLANAR_U);
        const int hs = vi.GetPlaneHeightSubsampling(PLANAR_U);
        const int bw = 1 << ws;
        // Luma samples under one chroma sample: 2 << 1 = 4 for 4:2:0, 2 for 4:2:2 and 4 for 4:1:1.
        const int count = bw << hs;
        // Block kinds by chroma column: clearly dark, clearly bright, a mean half a step below
        // the step (rounds up: grain), a mean less than half a step above low (no grain; low itself
        // where the block has two samples).
        const auto kind = [](int cx, int cy) { return (cx + cy) % 4; };
        // Here i numbers the luma samples inside their block, row by row. With low 127 and four
        // samples, kind 2 sums to 510, a mean of 127.5 that rounds to 128 and gets grain; kind 3
        // sums to 509, a mean of 127.25 that rounds to 127 and gets none. With two samples a
        // single 128 would already make 127.5, hence the count < 4 test.
        const auto lumaValue = [&](int x, int y) -> double {
            const int cx = x >> ws;
            const int cy = y >> hs;
            const int i = (y - (cy << hs)) * bw + (x - (cx << ws));
            switch (kind(cx, cy)) {
            case 0: return c.low - 60;
            case 1: return c.low + 60;
            case 2: return i < count / 2 ? c.low : c.low + 1;               // mean low + 0.5
            default: return i < count - 1 || count < 4 ? c.low : c.low + 1; // below low + 0.5
            }
        };
        // Chroma is flat at its midpoint, so an ungrained sample must equal mid exactly and grain
        // has room in both directions.
        const int mid = vi.BitsPerComponent() == 8 ? 128 : 1 << (vi.BitsPerComponent() - 1);
        const PVideoFrame frame =
            testing_support::makeFrame(*env, vi, [&](int plane, int x, int y) {
                return plane == PLANAR_Y ? lumaValue(x, y) : mid;
            });
        const PClip source(new host::SourceClip(vi, std::vector<PVideoFrame>{frame}));
        const std::vector<std::string> names = {"", "var", "uvar", "seed", "curve"};
        const PClip curved = invokeClip(*env, "Mottle", {source, 4.0, 16.0, 3, c.curve}, names);
        // Same source, strengths and seed but no curve: where the gain is 1, the curved output
        // must match this clip sample for sample.
        const PClip plain =
            invokeClip(*env, "Mottle", {source, 4.0, 16.0, 3}, {"", "var", "uvar", "seed"});
        for (int n = 0; n < 2; ++n) {
            const PVideoFrame out = curved->GetFrame(n, env.get());
            const PVideoFrame ref = plain->GetFrame(n, env.get());
            int grained = 0;
            for (const int plane : {PLANAR_U, PLANAR_V}) {
                for (int y = 0; y < host::planeHeight(vi, plane); ++y) {
                    for (int x = 0; x < testing_support::samplesPerRow(vi, plane); ++x) {
                        const bool follows = kind(x, y) == 1 || kind(x, y) == 2;
                        const double want =
                            follows ? sampleAt(ref, vi, plane, x, y) : static_cast<double>(mid);
                        ASSERT_EQ(sampleAt(out, vi, plane, x, y), want)
                            << "frame " << n << " plane " << plane << " x " << x << " y " << y;
                        // This counts samples where grain is expected to show, taken from the
                        // plain clip. Without it, noise that happened to be all zero would satisfy
                        // every comparison above.
                        grained += want != mid;
                    }
                }
            }
            EXPECT_GT(grained, 20) << "too little grain to show anything";
        }
    }
}

struct WedgeCase {
    const char* name;
    int pixelType;
};

// The grain of a curved clip is measured against that of a plain one, band by band, and the ratio
// is compared with the curve's gain at the band's level.
TEST_P(PluginCurve, WedgeBandsHaveTheGainOfTheirLevel) {
    grain::ToneCurve curve;
    // An empty string means success. The parsed curve supplies the expected gains further down, so
    // the test must stop here if parsing fails.
    ASSERT_EQ(grain::parseCurve(wedge::kCurve, curve), "");
    const WedgeCase cases[] = {
        {"YV12", VideoInfo::CS_YV12},
        {"YUV420P10", VideoInfo::CS_YUV420P10},
        {"YUV420P16", VideoInfo::CS_YUV420P16},
        {"YUV420PS", VideoInfo::CS_YUV420PS},
        {"RGBP8", VideoInfo::CS_RGBP8},
        {"RGBP16", VideoInfo::CS_RGBP16},
        {"RGBPS", VideoInfo::CS_RGBPS},
        {"Y8", VideoInfo::CS_Y8},
        {"Y10", VideoInfo::CS_Y10},
        {"Y32", VideoInfo::CS_Y32},
    };
    for (const WedgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The bands lie side by side across the width, and the 256 rows give each of them many
        // samples to measure its strength from.
        const VideoInfo vi = makeInfo(c.pixelType, wedge::kBands * wedge::kBandWidth, 256, 1);
        const int bits = vi.BitsPerComponent();
        const bool yuv = vi.IsYUV() && !vi.IsY();
        const PVideoFrame frame =
            testing_support::makeFrame(*env, vi, [&](int plane, int x, int) -> double {
                // Chroma is held neutral, which is 0.0 in float and the level of 128 in integer
                // formats. Its gain must then follow the luma wedge rather than its own value. RGB
                // planes and grey clips take the wedge in every plane.
                if (yuv && plane != PLANAR_Y) return bits == 32 ? 0.0 : wedge::levelOf(128, bits);
                return wedge::levelOf(wedge::band8(x / wedge::kBandWidth), bits);
            });
        const PClip source(new host::SourceClip(vi, std::vector<PVideoFrame>{frame}));
        const std::vector<std::string> names = {"", "var", "uvar", "seed"};
        const PClip plain = invokeClip(*env, "Mottle", {source, 36.0, 36.0, 11}, names);
        const PClip curved = invokeClip(*env, "Mottle", {source, 36.0, 36.0, 11, wedge::kCurve},
                                        {"", "var", "uvar", "seed", "curve"});
        const PVideoFrame p = plain->GetFrame(0, env.get());
        const PVideoFrame o = curved->GetFrame(0, env.get());
        for (const int plane : host::planesOf(vi)) {
            const auto at = [&](const PVideoFrame& f) {
                // The sampler is used after at has returned, so it holds its own reference to the
                // frame; vi and plane outlive it within this pass of the loop.
                return [&, f](int x, int y) { return sampleAt(f, vi, plane, x, y); };
            };
            // The plane's own width and the clip's width are both passed because they differ where
            // chroma is subsampled.
            const std::vector<wedge::BandRatio> ratios = wedge::bandRatios(
                testing_support::samplesPerRow(vi, plane), host::planeHeight(vi, plane), vi.width,
                bits, at(frame), at(p), at(o));
            for (const wedge::BandRatio& r : ratios) {
                const double gain = curve.gainAt(wedge::band8(r.band));
                // The tolerance is relative: a gain of 0.5 allows an error of 0.015, and a gain of
                // 0 demands a ratio of exactly 0.
                EXPECT_NEAR(r.ratio, gain, 0.03 * gain) << "plane " << plane << " band " << r.band;
            }
            // The loop above would pass on an empty result, so at least ten bands must have been
            // measured in each plane.
            EXPECT_GE(ratios.size(), 10u) << "plane " << plane;
        }
    }
}

// BindingName turns each binding into the suffix of its test names, so a failure shows which
// binding it came from.
INSTANTIATE_TEST_SUITE_P(Bindings, PluginCurve, ::testing::ValuesIn(testing_support::allBindings()),
                         testing_support::BindingName());

} // namespace
