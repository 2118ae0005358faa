// The bridge that runs a VapourSynth function as an AviSynth one in the host, with the test
// plugin's filters: every AviSynth format either crosses both ways with its planes, alpha and
// properties in place or is refused, and errors and threads come through.
#include "test_support.h"
#include "vapoursynth/avs_bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using testing_support::makeInfo;

// Each test makes calls by name in env, which bridgeFunction has tied to filters living in core.
// The invoke helper puts a pattern clip in front of the arguments and turns a script error into
// text, so a test can compare either frames or messages. Clips made by a test must be locals:
// TearDown runs after the body has dropped them and expects no node left in core.
class VsAvsBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        core.loadPlugin(MOTTLE_VS_TEST_PLUGIN);
        host::vs::bridgeFunction(env, core, "mottletest", "Invert", "Invert",
                                 "c[planes]i[mode]i[meet]i");
        host::vs::bridgeFunction(env, core, "mottletest", "Fail", "Fail", "c[frame]i[message]s");
    }
    void TearDown() override { EXPECT_EQ(core.liveNodes(), 0); }

    // The clip of name on the pattern clip of vi, or the error text.
    std::string invoke(const std::string& name, const VideoInfo& vi,
                       const std::vector<AVSValue>& extra, const std::vector<std::string>& names,
                       PClip& result) {
        // The source clip takes the first slot and gets an empty name, which keeps values and
        // names aligned. The names may be fewer than the values, as in the Fail call, where the
        // rest go by position.
        std::vector<AVSValue> args = {AVSValue(testing_support::makePatternClip(env, vi))};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> allNames = {""};
        allNames.insert(allNames.end(), names.begin(), names.end());
        // An empty return means success. On an error result keeps what it held before, so look at
        // the text before using the clip.
        try {
            result = testing_support::invokeClip(env, name, args, allNames);
        } catch (const AvisynthError& e) {
            return e.msg;
        }
        return "";
    }

    host::Environment env;
    host::vs::Core core{4};
};

TEST_F(VsAvsBridge, PlanarFormatsCrossWithTheirPlanesAlphaAndProperties) {
    for (const testing_support::FormatCase& f : testing_support::allFormats()) {
        SCOPED_TRACE(f.name);
        VideoInfo vi = makeInfo(f.pixelType, 24, 8, 2);
        PClip inverted;
        std::string error = invoke("Invert", vi, {}, {}, inverted);
        const host::Family family = host::familyOf(vi);
        if (family == host::Family::PackedRgb || family == host::Family::Yuy2) {
            EXPECT_EQ(error, "packed formats have no VapourSynth counterpart");
            continue;
        }
        ASSERT_EQ(error, "");
        ASSERT_EQ(inverted->GetVideoInfo().pixel_type, vi.pixel_type);
        const bool isFloat = vi.ComponentSize() == 4;
        // The sample that inverts to zero: 255 for 8 bits, 1023 for 10 bits, 1.0 for float.
        const double top = isFloat ? 1.0 : std::ldexp(1.0, vi.BitsPerComponent()) - 1;
        for (int n = 0; n < vi.num_frames; ++n) {
            PVideoFrame out = inverted->GetFrame(n, &env);
            const testing_support::SampleFunction in = testing_support::patternFor(vi, n);
            for (const int plane : host::planesOf(vi)) {
                const bool chroma = plane == PLANAR_U || plane == PLANAR_V;
                for (int y = 0; y < host::planeHeight(vi, plane); ++y)
                    for (int x = 0; x < testing_support::samplesPerRow(vi, plane); ++x) {
                        const double s = in(plane, x, y);
                        // Alpha must come through unchanged. Float chroma is centred on zero, so
                        // inverting it flips the sign; other samples are mirrored, so 16 in an
                        // 8-bit plane becomes 239.
                        double expected = plane == PLANAR_A ? s
                                          : isFloat && chroma
                                              ? -static_cast<double>(static_cast<float>(s))
                                              : top - s;
                        // The filter stores a float while the sum here is done in double, so the
                        // expected value is rounded the same way before the exact comparison.
                        if (isFloat) expected = static_cast<float>(expected);
                        ASSERT_EQ(testing_support::sampleAt(out, vi, plane, x, y), expected)
                            << "plane " << plane << " (" << x << "," << y << ")";
                    }
            }
            int missing = 0;
            // The property holds the frame number, so a frame delivered under the wrong index
            // shows up here.
            EXPECT_EQ(env.propGetInt(env.getFramePropsRO(out), "Inverted", 0, &missing), n);
        }
    }
}

TEST_F(VsAvsBridge, ErrorsComeBackAsScriptErrors) {
    VideoInfo vi = makeInfo(VideoInfo::CS_YV12, 16, 8, 6);
    PClip clip;
    // Planes count from 0, so 3 is past the end for a three-plane clip, and the error arises while
    // the filter is being created.
    EXPECT_EQ(invoke("Invert", vi, {AVSValue(3)}, {"planes"}, clip),
              "Invert: plane index out of range");
    // Creation succeeds here because the error belongs to frame 2; frame 1 must still render, and
    // the text must come back with nothing added.
    ASSERT_EQ(invoke("Fail", vi, {AVSValue(2), AVSValue("Fail: frame two")}, {}, clip), "");
    EXPECT_NO_THROW(clip->GetFrame(1, &env));
    try {
        clip->GetFrame(2, &env);
        ADD_FAILURE() << "no error";
    } catch (const AvisynthError& e) {
        EXPECT_STREQ(e.msg, "Fail: frame two");
    }
}

TEST_F(VsAvsBridge, FrameServerThreadsGetTheSerialFrames) {
    VideoInfo vi = makeInfo(VideoInfo::CS_YUV420P10, 32, 16, 16);
    std::vector<PVideoFrame> expected;
    {
        // The reference comes from a separate core with one thread and an environment of its own,
        // asked for one frame at a time.
        host::vs::Core single(1);
        single.loadPlugin(MOTTLE_VS_TEST_PLUGIN);
        host::Environment other;
        host::vs::bridgeFunction(other, single, "mottletest", "Invert", "Invert", "c[planes]i");
        PClip one = testing_support::invokeClip(
            other, "Invert", {AVSValue(testing_support::makePatternClip(other, vi))});
        for (int n = 0; n < vi.num_frames; ++n)
            expected.push_back(one->GetFrame(n, &other));
        // Four frame server threads on four of the core's: the calls must meet to finish.
        host::FrameServer server(env, "Invert",
                                 {AVSValue(testing_support::makePatternClip(env, vi)), AVSValue(4)},
                                 {"", "meet"}, 4);
        // Frames are matched by n, so the order in which the threads finish does not matter.
        server.serve(0, vi.num_frames, [&](int n, const PVideoFrame& frame) {
            EXPECT_EQ(testing_support::firstDifference(frame, expected[n], vi), "") << n;
        });
        // The vector outlives this block but its frames come from the inner environment, so they
        // and the clip are let go before that environment is destroyed. This has to stay after
        // serve, whose callback reads the vector.
        expected.clear();
        one = nullptr;
    }
}

} // namespace
