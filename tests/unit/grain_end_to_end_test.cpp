// End to end through the host and the loaded plugin: a flat mid-grey clip in; per plane the mean
// stays where it was and the output minus the input is exactly the noise the filter built for
// that plane's window, with about the variance asked for.
#include "grain_access.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

namespace Access = grain_access;

struct Moments {
    double mean = 0;
    double variance = 0;
};

Moments momentsOf(const std::vector<double>& v) {
    Moments m;
    for (const double x : v)
        m.mean += x;
    m.mean /= static_cast<double>(v.size());
    for (const double x : v)
        m.variance += (x - m.mean) * (x - m.mean);
    m.variance /= static_cast<double>(v.size());
    return m;
}

class GrainEndToEnd : public ::testing::TestWithParam<testing_support::Binding> {};

TEST_P(GrainEndToEnd, FlatGreyKeepsItsMeanAndGainsTheBuiltNoise) {
    struct Case {
        const char* name;
        int pixelType;
        double grey;
        double scale; // clip units per 8-bit unit
    };
    const Case cases[] = {
        {"YV12", VideoInfo::CS_YV12, 128, 1},
        {"YUV420P10", VideoInfo::CS_YUV420P10, 512, 4},
        {"YUV444P16", VideoInfo::CS_YUV444P16, 32768, 256},
        {"YUV420PS", VideoInfo::CS_YUV420PS, 0.5, 1.0 / 255},
    };
    const double var = 4.0;
    const double uvar = 2.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = testing_support::makePluginEnvironment(GetParam());
        const VideoInfo vi = testing_support::makeInfo(c.pixelType, 320, 240, 50);
        const PClip source = testing_support::makeFlatClip(*env, vi, c.grey);
        // Mottle(clip, var, hcorr, vcorr, uvar, seed): white noise, so the variance is the one
        // asked for.
        const PClip filter = testing_support::invokeClip(
            *env, "Mottle", {AVSValue(source), var, 0.0, 0.0, uvar, 11});
        // The same noise as the C++ binding builds in this process, whichever binding made it.
        const PClip twin(
            Access::newMottle(source, 4.0f, 2.0f, 0.0f, 0.0f, 11, false, true, env.get()));
        const grain::Grain& m = Access::of(twin);
        const int n = 17;
        const PVideoFrame in = source->GetFrame(n, env.get());
        const PVideoFrame out = filter->GetFrame(n, env.get());

        const int planes[] = {PLANAR_Y, PLANAR_U, PLANAR_V};
        for (int i = 0; i < 3; ++i) {
            const int plane = planes[i];
            const noise::Window w = Access::window(m.noise(), i, n);
            const int k = w.k;
            const int offset = w.offset;
            const int width = testing_support::samplesPerRow(vi, plane);
            const int height = host::planeHeight(vi, plane);
            const int stride = Access::noiseStride(m, k);
            std::vector<double> output;
            std::vector<double> delta;
            std::vector<double> built;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const double o = testing_support::sampleAt(out, vi, plane, x, y);
                    output.push_back(o);
                    delta.push_back(o - testing_support::sampleAt(in, vi, plane, x, y));
                    const size_t at = static_cast<size_t>(offset) +
                                      static_cast<size_t>(y) * static_cast<size_t>(stride) +
                                      static_cast<size_t>(x);
                    built.push_back(c.pixelType == VideoInfo::CS_YUV420PS
                                        ? Access::noiseFloat(m, k).at(at)
                                        : Access::noiseInt(m, k).at(at));
                }
            }
            const Moments o = momentsOf(output);
            const Moments d = momentsOf(delta);
            const Moments b = momentsOf(built);
            const double asked = (i == 0 ? var : uvar) * c.scale * c.scale;
            // The mean moves by the window's own mean only, a small fraction of a level.
            EXPECT_NEAR(o.mean, c.grey, 0.05 * c.scale) << "plane " << plane;
            // Nothing clips at mid-grey, so the change is the built noise itself: the float sum
            // rounds, the integer sums are exact.
            EXPECT_NEAR(d.variance, b.variance, 1e-3 * b.variance) << "plane " << plane;
            EXPECT_NEAR(d.mean, b.mean, 1e-3 * c.scale) << "plane " << plane;
            EXPECT_NEAR(b.variance, asked, 0.1 * asked) << "plane " << plane;
        }
    }
}

// The same call gives the same frames by every binding, for every format, with grain on every
// plane that takes it; served by several threads as well, where each gets its own instance.
TEST_P(GrainEndToEnd, FramesEqualTheCxxBindingsForEveryFormat) {
    auto cxx = testing_support::makePluginEnvironment(testing_support::Binding::Cxx);
    auto other = testing_support::makePluginEnvironment(GetParam());
    for (const auto& format : testing_support::allFormats()) {
        for (const char* function : {"Mottle", "MottleX"}) {
            SCOPED_TRACE(std::string(format.name) + " " + function);
            const VideoInfo vi = testing_support::makeInfo(format.pixelType, 40, 14, 6);
            if (!testing_support::reaches(GetParam(), vi)) continue;
            const std::vector<AVSValue> args = {AVSValue(), 3.0, 2.0, 0.4, 0.6, 5};
            const std::vector<std::string> names = {"", "var", "uvar", "hcorr", "vcorr", "seed"};
            std::vector<AVSValue> cxxArgs = args;
            cxxArgs[0] = testing_support::makePatternClip(*cxx, vi);
            std::vector<AVSValue> otherArgs = args;
            otherArgs[0] = testing_support::makePatternClip(*other, vi);
            host::FrameServer expected(*cxx, function, cxxArgs, names, 1);
            host::FrameServer served(*other, function, otherArgs, names, 3);
            std::vector<PVideoFrame> want;
            expected.serve(0, vi.num_frames,
                           [&](int, const PVideoFrame& frame) { want.push_back(frame); });
            ASSERT_NE(testing_support::firstDifference(
                          want[1], otherArgs[0].AsClip()->GetFrame(1, other.get()), vi),
                      "")
                << "no grain to compare";
            served.serve(0, vi.num_frames, [&](int n, const PVideoFrame& frame) {
                EXPECT_EQ(testing_support::firstDifference(frame, want[static_cast<size_t>(n)], vi),
                          "")
                    << "frame " << n;
            });
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bindings, GrainEndToEnd,
                         ::testing::ValuesIn(testing_support::allBindings()),
                         testing_support::BindingName());

} // namespace
