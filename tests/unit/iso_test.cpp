// The photon-noise model through the loaded plugin, by each binding: its refusals, where iso and
// transfer sit in both functions, that iso is the model's var and curve for the clip's own size,
// and the grain's measured strength at 16 grey levels against the model's.
#include "grain/photon_noise.h"
#include "grain/script_functions.h"
#include "test_support.h"
#include "unit/grain_access.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::firstDifference;
using testing_support::invokeClip;
using testing_support::makeInfo;
using testing_support::sampleAt;

class PluginIso : public ::testing::TestWithParam<testing_support::Binding> {
  protected:
    testing_support::PluginEnvironment env = testing_support::makePluginEnvironment(GetParam());
};

TEST_P(PluginIso, RefusesWhatTheModelWouldOverride) {
    const PClip source =
        testing_support::makePatternClip(*env, makeInfo(VideoInfo::CS_YV12, 16, 8, 2));
    const std::string unknown = grain::unknownTransferText("rec709");
    EXPECT_EQ(unknown, "unknown transfer 'rec709': the known ones are srgb, bt1886, gamma22, "
                       "gamma28, pq, hlg");
    struct Case {
        std::vector<AVSValue> args;
        std::vector<std::string> names;
        std::string message; // after "<function>: "; "created" for none
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {{800.0, 1.0}, {"iso", "var"}, grain::kIsoWithVar},
        {{800.0, 4.0}, {"iso", "var"}, grain::kIsoWithVar},
        {{800.0, "16:1"}, {"iso", "curve"}, grain::kIsoWithCurve},
        {{800.0, 1.0}, {"iso", "shadows"}, grain::kIsoWithCurve},
        {{800.0, 1.0}, {"iso", "midtones"}, grain::kIsoWithCurve},
        {{800.0, 1.0}, {"iso", "highlights"}, grain::kIsoWithCurve},
        {{-1.0}, {"iso"}, grain::kBadIso},
        {{inf}, {"iso"}, grain::kBadIso},
        {{nan}, {"iso"}, grain::kBadIso},
        {{800.0, "rec709"}, {"iso", "transfer"}, unknown},
        {{"BT1886"}, {"transfer"}, grain::unknownTransferText("BT1886")},
        {{""}, {"transfer"}, grain::unknownTransferText("")},
        // What is allowed: iso 0 is no model, and leaves var and the curve to the user.
        {{0.0, 4.0, "16:1"}, {"iso", "var", "curve"}, "created"},
        {{800.0, 2.0, 0.5, 0.5}, {"iso", "uvar", "hcorr", "vcorr"}, "created"},
        {{800}, {"iso"}, "created"},
        {{"pq"}, {"transfer"}, "created"},
    };
    for (const char* function : {"Mottle", "MottleX"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(function) + " " + c.names[0] + " " +
                         c.names[c.names.size() - 1]);
            const std::string want =
                c.message == "created" ? "created" : std::string(function) + ": " + c.message;
            EXPECT_EQ(testing_support::errorOf(*env, function, source, c.args, c.names), want);
        }
    }
    for (const auto& name : {"srgb", "bt1886", "gamma22", "gamma28", "pq", "hlg"}) {
        EXPECT_EQ(
            testing_support::errorOf(*env, "Mottle", source, {400.0, name}, {"iso", "transfer"}),
            "created")
            << name;
    }
}

// Positional calls reach iso and transfer after highlights, in both orders of the older ones.
TEST_P(PluginIso, PositionalIsoAndTransferFollowHighlights) {
    const PClip source =
        testing_support::makePatternClip(*env, makeInfo(VideoInfo::CS_YV12, 16, 8, 2));
    std::vector<AVSValue> args(grain::kIsoIndex - 1);
    for (const char* function : {"Mottle", "MottleX"}) {
        std::vector<AVSValue> iso = args;
        iso.push_back(-1.0);
        EXPECT_EQ(testing_support::errorOf(*env, function, source, iso, {}),
                  std::string(function) + ": " + grain::kBadIso);
        std::vector<AVSValue> transfer = args;
        transfer.push_back(100.0);
        transfer.push_back("linear");
        EXPECT_EQ(testing_support::errorOf(*env, function, source, transfer, {}),
                  std::string(function) + ": " + grain::unknownTransferText("linear"));
        // The model's var sits in var's place, which differs between the two functions.
        std::vector<AVSValue> both = args;
        both[grain::kMottle.var - 1] = 2.0;
        both.push_back(100.0);
        EXPECT_EQ(testing_support::errorOf(*env, function, source, both, {}),
                  std::string(function) + ": " + grain::kIsoWithVar);
    }
}

// iso is the model's var and curve for the clip's own size and depth, by byte; correlation and
// chroma stay the user's.
TEST_P(PluginIso, IsoIsTheModelsVarAndCurveForTheClipsSize) {
    struct Case {
        int pixelType;
        const char* transfer;
        double iso;
        float hcorr;
    };
    const Case cases[] = {{VideoInfo::CS_YV12, "bt1886", 1600, 0.0f},
                          {VideoInfo::CS_YUV420P10, "pq", 6400, 0.4f},
                          {VideoInfo::CS_YV24, "hlg", 800, 0.7f},
                          {VideoInfo::CS_RGBP, "srgb", 3200, 0.0f},
                          {VideoInfo::CS_YUY2, "gamma28", 12800, 0.2f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transfer);
        const VideoInfo vi = makeInfo(c.pixelType, 48, 16, 2);
        if (!testing_support::reaches(GetParam(), vi)) continue;
        const PClip source = testing_support::makePatternClip(*env, vi);
        const grain::PhotonNoise model{c.iso, *grain::transferNamed(c.transfer), 48.0 * 16.0};
        const grain::IsoSettings s =
            grain::isoSettings(model, c.hcorr, 0.0f, vi.BitsPerComponent());
        const PClip byModel =
            invokeClip(*env, "Mottle", {source, c.iso, c.transfer, 2.0, c.hcorr, 11},
                       {"", "iso", "transfer", "uvar", "hcorr", "seed"});
        // Made in this process: the model's curve has fraction bits that a script's has not.
        const PClip byHand(
            grain_access::newMottle(source, s.var, static_cast<float>(2.0f * s.chromaScale),
                                    c.hcorr, 0.0f, 11, false, true, env.get(), s.curve));
        for (int n = 0; n < vi.num_frames; ++n) {
            EXPECT_EQ(firstDifference(byModel->GetFrame(n, env.get()),
                                      byHand->GetFrame(n, env.get()), vi),
                      "")
                << "frame " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bindings, PluginIso, ::testing::ValuesIn(testing_support::allBindings()),
                         testing_support::BindingName());

// The grain's measured deviation at 16 grey levels within 5% of the model's, for every transfer
// at 8 and 10 bits, with the model sized for 1080p and 2160p but measured on a smaller frame: the
// clip's size enters the model only as the pixel count that shares the sensor. ISO 100 puts the
// 8-bit grain at a fifth of a step in places, where most samples keep their value.
TEST(IsoModel, MeasuredDeviationFollowsTheModelAtSixteenLevels) {
    const testing_support::PluginEnvironment env = testing_support::makePluginEnvironment();
    constexpr int kLevels = 16;
    constexpr int kBandWidth = 128;
    constexpr int kHeight = 256;
    constexpr int kFrames = 4;
    const double pixelCounts[] = {1920.0 * 1080.0, 3840.0 * 2160.0};
    for (const int bits : {8, 10}) {
        const VideoInfo vi = makeInfo(bits == 8 ? VideoInfo::CS_Y8 : VideoInfo::CS_Y10,
                                      kLevels * kBandWidth, kHeight, kFrames);
        const double step = std::ldexp(1.0, bits - 8);
        const auto level8 = [](int band) { return 16.0 + band * 14.0; };
        const PVideoFrame flat = testing_support::makeFrame(
            *env, vi, [&](int, int x, int) { return std::round(level8(x / kBandWidth) * step); });
        const PClip source(new host::SourceClip(vi, std::vector<PVideoFrame>{flat}));
        for (const char* transfer : {"srgb", "bt1886", "gamma22", "gamma28", "pq", "hlg"}) {
            for (const double pixels : pixelCounts) {
                for (const double iso : {100.0, 1600.0, 25600.0}) {
                    SCOPED_TRACE(testing::Message() << transfer << " " << bits << " bits, "
                                                    << pixels << " pixels, ISO " << iso);
                    const grain::PhotonNoise model{iso, *grain::transferNamed(transfer), pixels};
                    const grain::IsoSettings s = grain::isoSettings(model, 0.0f, 0.0f, bits);
                    const PClip out(grain_access::newMottle(source, s.var, 0.0f, 0.0f, 0.0f, 5,
                                                            false, true, env.get(), s.curve));
                    for (int band = 0; band < kLevels; ++band) {
                        const double in = std::round(level8(band) * step);
                        double sum = 0, sumSq = 0, count = 0;
                        for (int n = 0; n < kFrames; ++n) {
                            const PVideoFrame f = out->GetFrame(n, env.get());
                            for (int y = 0; y < kHeight; ++y) {
                                for (int x = band * kBandWidth; x < (band + 1) * kBandWidth; ++x) {
                                    const double d = sampleAt(f, vi, PLANAR_Y, x, y) - in;
                                    sum += d;
                                    sumSq += d * d;
                                    ++count;
                                }
                            }
                        }
                        const double mean = sum / count;
                        const double measured = std::sqrt(sumSq / count - mean * mean) / step;
                        const double want = model.deviationAt(in / step);
                        EXPECT_NEAR(measured / want, 1.0, 0.05)
                            << "level " << in / step << ": measured " << measured << ", model "
                            << want;
                    }
                }
            }
        }
    }
}

} // namespace
