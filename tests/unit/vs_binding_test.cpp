// The VapourSynth binding in the host's VapourSynth core against the C++ binding in the AviSynth
// host: the same frames for every planar format and option set (through the bridge, which gives
// both the same samples), the same error texts, planes without grain shared with the source, the
// frames of a parallel render equal to a serial one, and the formats it refuses.
#include "test_support.h"
#include "vapoursynth/avs_bridge.h"
#include "vs_support.h"

#include "grain/script_functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::makeInfo;

// One set of arguments without the clip, which frames() puts in front. Entry i of names belongs to
// entry i of args, and an empty name passes the value by position.
struct OptionSet {
    const char* name;
    std::vector<AVSValue> args;
    std::vector<std::string> names;
};

const std::vector<OptionSet>& optionSets() {
    // Built on the first call and kept for the whole run. The curve strings are literals, so the
    // pointers held in the values stay valid.
    static const std::vector<OptionSet> sets = {
        // Without a seed each call takes a fresh one, so every set gives one.
        {"defaults but the seed", {1}, {"seed"}},
        {"all planes", {4.0, 2.0, 0.3, 0.3, 11}, {"var", "uvar", "hcorr", "vcorr", "seed"}},
        {"constant, no SIMD",
         {3.0, 1.0, 7, true, false},
         {"var", "uvar", "seed", "constant", "sse2"}},
        {"curve", {4.0, 2.0, 3, "0:0.5 128:1.5 255:1"}, {"var", "uvar", "seed", "curve"}},
        {"shortcuts", {4.0, 2.0, 3, 0.5, 2.0}, {"var", "uvar", "seed", "shadows", "highlights"}},
        {"positional", {4.0, 0.5, 0.3, 0.6, 9}, {"", "", "", "", ""}},
    };
    return sets;
}

// The same script call can be made in two environments: avs has the AviSynth plugin itself,
// bridged has the VapourSynth plugin's functions under the same names and parameter strings. The
// frames() helper runs a call in either one and collects its frames or its error text, and the
// tests compare the two. Some tests leave the bridge out and use core directly. At the end of each
// test core must hold no nodes and must have logged no misuse of the API.
class VsBinding : public ::testing::Test {
  protected:
    void SetUp() override {
        core.loadPlugin(MOTTLE_RELEASE_PLUGIN_PATH);
        // Names and parameter strings come from the signature table, so one call with the same
        // arguments fits both environments.
        for (const grain::Signature& sig : grain::kSignatures)
            host::vs::bridgeFunction(bridged, core, "mottle", sig.name, sig.name, sig.params);
    }
    void TearDown() override {
        EXPECT_EQ(core.liveNodes(), 0);
        EXPECT_TRUE(core.misuse().empty());
    }

    // Appends to out without clearing it, so frames from an earlier call stay in front. Errors at
    // creation and at a frame both come back as text, and in the second case the frames already
    // fetched remain in out.
    std::string frames(host::Environment& env, const char* function, const VideoInfo& vi,
                       const OptionSet& options, std::vector<PVideoFrame>& out) {
        std::vector<AVSValue> args = {AVSValue(testing_support::makePatternClip(env, vi))};
        std::vector<std::string> names = {""};
        args.insert(args.end(), options.args.begin(), options.args.end());
        names.insert(names.end(), options.names.begin(), options.names.end());
        try {
            PClip clip = testing_support::invokeClip(env, function, args, names);
            for (int n = 0; n < vi.num_frames; ++n)
                out.push_back(clip->GetFrame(n, &env));
        } catch (const AvisynthError& e) {
            return e.msg;
        }
        return "";
    }

    // Declared before bridged and therefore destroyed after it, so the core outlives the
    // environment whose functions run in it.
    host::vs::Core core{4};
    host::Environment bridged;
    testing_support::PluginEnvironment avs = testing_support::makePluginEnvironment();
};

TEST_F(VsBinding, FramesEqualTheAviSynthBindingsForEveryFormatAndOptionSet) {
    for (const testing_support::FormatCase& f : testing_support::allFormats()) {
        VideoInfo vi = makeInfo(f.pixelType, 40, 12, 3);
        const host::Family family = host::familyOf(vi);
        // The bridge refuses packed formats, so there would be nothing to compare.
        if (family == host::Family::PackedRgb || family == host::Family::Yuy2) continue;
        for (const char* function : {"Mottle", "MottleX"})
            for (const OptionSet& options : optionSets()) {
                SCOPED_TRACE(std::string(f.name) + " " + function + " " + options.name);
                // Fresh vectors for each option set, because frames() appends and the comparison
                // below indexes from 0.
                std::vector<PVideoFrame> expected;
                std::vector<PVideoFrame> got;
                // These must stop the test on failure: a call that threw leaves fewer frames than
                // the loop below reads.
                ASSERT_EQ(frames(*avs, function, vi, options, expected), "");
                ASSERT_EQ(frames(bridged, function, vi, options, got), "");
                for (int n = 0; n < vi.num_frames; ++n)
                    ASSERT_EQ(testing_support::firstDifference(got[n], expected[n], vi), "")
                        << "frame " << n;
            }
    }
}

TEST_F(VsBinding, ErrorsCarryTheAviSynthBindingsTexts) {
    VideoInfo vi = makeInfo(VideoInfo::CS_YV12, 16, 8, 2);
    // Each set must be refused. For instance 1e39 is a valid double but lies beyond the largest
    // float, about 3.4e38, and a curve may not be combined with a shortcut.
    const std::vector<OptionSet> bad = {
        {"hcorr", {2.0}, {"hcorr"}},
        {"var", {1e39}, {"var"}},
        {"curve and shortcut", {"0:1 255:2", 0.5}, {"curve", "shadows"}},
        {"curve", {"not a curve"}, {"curve"}},
        {"shadows", {-1.0}, {"shadows"}},
    };
    for (const OptionSet& options : bad) {
        std::vector<PVideoFrame> unused;
        const std::string expected = frames(*avs, "MottleX", vi, options, unused);
        // Without this check two calls that both succeed would return equal empty strings and
        // pass.
        EXPECT_NE(expected, "") << options.name;
        EXPECT_EQ(frames(bridged, "MottleX", vi, options, unused), expected) << options.name;
    }
}

TEST_F(VsBinding, PlanesWithoutGrainAreSharedAndPropertiesKept) {
    const VSAPI* vsapi = host::vs::api();
    VSVideoInfo vi = host::vs::videoInfo(pfYUV420P10, 32, 16, 2);
    host::vs::Node random = core.pattern(vi, 3);
    std::vector<host::vs::Frame> held;
    for (int n = 0; n < 2; ++n) {
        host::vs::Frame frame = core.frame(random.get(), n);
        // The copy shares its planes with the original but has properties of its own that can be
        // written. Setting the frame as _Alpha adds a reference, so the local handle still
        // releases its own.
        VSFrame* copy = vsapi->copyFrame(frame.get(), core.get());
        vsapi->mapSetFrame(vsapi->getFramePropertiesRW(copy), "_Alpha", frame.get(), maReplace);
        vsapi->mapSetInt(vsapi->getFramePropertiesRW(copy), "_Matrix", 9, maReplace);
        // The vector's handle takes over the reference returned by copyFrame.
        held.emplace_back(copy);
    }
    host::vs::Node source = core.frames(vi, std::move(held));
    // Variance is set for luma alone, and the checks below expect both chroma planes to pass
    // through.
    host::vs::Node luma = core.clip("mottle", "Mottle", {source, host::vs::named("var", 4.0)});
    host::vs::Frame in = core.frame(source.get(), 1);
    host::vs::Frame out = core.frame(luma.get(), 1);
    EXPECT_FALSE(vs_support::samePlane(out.get(), 0, in.get(), 0));
    // Equal pointers prove that the plane is shared; equal samples would also be found in a copy.
    for (int p = 1; p < 3; ++p)
        EXPECT_EQ(vsapi->getReadPtr(out.get(), p), vsapi->getReadPtr(in.get(), p));
    const VSMap* props = vsapi->getFramePropertiesRO(out.get());
    EXPECT_EQ(vsapi->mapGetInt(props, "_Matrix", 0, nullptr), 9);
    // mapGetFrame returns a new reference, so the result goes into a handle that releases it.
    host::vs::Frame alpha(vsapi->mapGetFrame(props, "_Alpha", 0, nullptr));
    host::vs::Frame alphaIn(
        vsapi->mapGetFrame(vsapi->getFramePropertiesRO(in.get()), "_Alpha", 0, nullptr));
    EXPECT_EQ(alpha.get(), alphaIn.get());
}

TEST_F(VsBinding, ParallelRendersGiveTheSerialFrames) {
    VSVideoInfo vi = host::vs::videoInfo(pfYUV420P8, 64, 32, 24);
    host::vs::Node source = core.pattern(vi, 5);
    host::vs::Node grained =
        core.clip("mottle", "MottleX", {source, 4.0, 2.0, 0.3, 0.3, host::vs::named("seed", 1)});
    // The last argument of render is the number of requests in flight, 1 here and 16 below.
    // Digests are appended as frames arrive, so the comparison also requires frames to be handed
    // over in order.
    std::vector<uint64_t> serial;
    core.render(
        grained.get(), 0, 24,
        [&](int, const VSFrame* f) { serial.push_back(vs_support::digest(f)); }, 1);
    std::vector<uint64_t> parallel;
    core.render(
        grained.get(), 0, 24,
        [&](int, const VSFrame* f) { parallel.push_back(vs_support::digest(f)); }, 16);
    EXPECT_EQ(parallel, serial);
    // A range joins the whole run: frame n's grain depends on n alone.
    std::vector<uint64_t> range;
    // Starts at frame 10 and takes 5 frames, which are entries 10 to 14 of the serial run.
    core.render(grained.get(), 10, 5,
                [&](int, const VSFrame* f) { range.push_back(vs_support::digest(f)); });
    EXPECT_EQ(range, std::vector<uint64_t>(serial.begin() + 10, serial.begin() + 15));
}

TEST_F(VsBinding, FormatsWithoutGrainAreRefusedAtCreation) {
    struct Case {
        uint32_t format;
        const char* expected;
    };
    for (const Case& c : {Case{pfYUV444PH, "Mottle: 16-bit float (half) clips are not supported"},
                          Case{pfGray32, "Mottle: integer clips of more than 16 bits are not "
                                         "supported"}}) {
        // The source itself is valid in both formats; the refusal must come from creating the
        // filter, before a frame is asked for.
        host::vs::Node source = core.pattern(host::vs::videoInfo(c.format, 8, 8, 1), 1);
        try {
            core.clip("mottle", "Mottle", {source});
            ADD_FAILURE() << c.expected;
        } catch (const host::vs::Error& e) {
            EXPECT_STREQ(e.what(), c.expected);
        }
    }
}

} // namespace
