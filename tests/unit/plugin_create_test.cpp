// Creating filters through the loaded plugin, by each binding: argument order and defaults under
// both names, the correlation check, the YUY2 round trip, the threading answer, seeds and
// lifetime.
#include "grain/grain.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing_support::invokeClip;
using testing_support::makeInfo;

// Runs the fixture's tests once for each binding, creating filters by name through the host
// environment and judging them by the frames they return. A spelling of the arguments is checked
// against a reference filter built from a Members value, while zero, negative and NaN variances
// are checked against the source itself. Tests on failure compare the error text, with "created"
// standing for success. Where it matters which functions ran, the environment's invocation log is
// cleared just before the creation and read just after. Fixed seeds make two filters comparable,
// since a filter without one picks its own.
struct Members {
    float var;
    float uvar;
    float hcorr;
    float vcorr;
    int seed;
    bool constant;
    bool sse2;
};

class PluginCreate : public ::testing::TestWithParam<testing_support::Binding> {
  protected:
    // The order of these three members matters: source is built from env and vi, so both must be
    // initialised before it, and it is destroyed before either.
    testing_support::PluginEnvironment env = testing_support::makePluginEnvironment(GetParam());
    VideoInfo vi = makeInfo(VideoInfo::CS_YV12, 32, 16, 5);
    PClip source = testing_support::makePatternClip(*env, vi);

    // YUY2, which the host converts; VapourSynth has none, so its planar 4:2:2 stands in.
    int yuy2OrPlanar() const {
        return GetParam() == testing_support::Binding::Vs ? VideoInfo::CS_YV16 : VideoInfo::CS_YUY2;
    }

    PClip create(const std::string& function, std::vector<AVSValue> args,
                 std::vector<std::string> names = {}) {
        // Callers list only what follows the clip, since the source is put in front here.
        args.insert(args.begin(), AVSValue(source));
        // Names pair with arguments by position, so the clip just inserted needs an entry too, or
        // each name would slide onto the value before its own. With no names at all the list stays
        // empty and every argument is positional.
        if (!names.empty()) names.insert(names.begin(), "");
        return invokeClip(*env, function, args, names);
    }

    std::string errorOf(const std::string& function, const PClip& clip, std::vector<AVSValue> args,
                        std::vector<std::string> names) {
        return testing_support::errorOf(*env, function, clip, std::move(args), std::move(names));
    }
};

// Every frame of two clips holds the same samples.
void expectSameFrames(const PClip& a, const PClip& b, IScriptEnvironment* env) {
    // The frame count and format are taken from a alone, so b must have at least as many frames in
    // the same format. A differing frame is recorded and the loop goes on, so one run lists all
    // that differ.
    const VideoInfo& vi = a->GetVideoInfo();
    for (int n = 0; n < vi.num_frames; ++n) {
        EXPECT_EQ(testing_support::firstDifference(a->GetFrame(n, env), b->GetFrame(n, env), vi),
                  "")
            << "frame " << n;
    }
}

// Answers instead of recording a failure, so that a test can demand a difference. One differing
// frame is enough to make the clips count as different, and the search stops there.
bool sameFrames(const PClip& a, const PClip& b, IScriptEnvironment* env) {
    const VideoInfo& vi = a->GetVideoInfo();
    for (int n = 0; n < vi.num_frames; ++n) {
        if (!testing_support::firstDifference(a->GetFrame(n, env), b->GetFrame(n, env), vi).empty())
            return false;
    }
    return true;
}

// A filter made with every argument named, as the reference the other spellings must equal.
PClip namedFilter(host::Environment& env, const PClip& source, const Members& m) {
    return invokeClip(
        env, "MottleX",
        {AVSValue(source), m.var, m.uvar, m.hcorr, m.vcorr, m.seed, m.constant, m.sse2},
        {"", "var", "uvar", "hcorr", "vcorr", "seed", "constant", "sse2"});
}

// Each case gives one spelling and the values it must resolve to, and the clip must match the
// reference for those values. The two names order their positions differently: 2.0, 0.3, 0.6 after
// the clip means hcorr 0.3 and vcorr 0.6 with uvar 0 for Mottle, but uvar 0.3 and hcorr 0.6 with
// vcorr 0 for MottleX.
TEST_P(PluginCreate, ArgumentsTakeTheirPlacesUnderBothNames) {
    struct Case {
        const char* what;
        const char* function;
        std::vector<AVSValue> args;
        // Either empty, or one entry for each entry of args.
        std::vector<std::string> names;
        Members want;
    };
    // The order is that of neither function, so a binding that ignored the names and went by
    // position would fail. The values below pair with it index by index: sse2 false, seed 7, vcorr
    // 0.75, and so on to var 1.5.
    const std::vector<std::string> allNames = {"sse2", "seed",  "vcorr", "constant",
                                               "uvar", "hcorr", "var"};
    const std::vector<AVSValue> allValues = {false, 7, 0.75, true, 3.5, 0.25, 1.5};
    // Every value here but the seed, which has no fixed default, differs from the default the
    // cases state, so a dropped argument shows. The four floats also differ from each other, so a
    // swapped pair shows too.
    const Members full{1.5f, 3.5f, 0.25f, 0.75f, 7, true, false};
    const std::vector<Case> cases = {
        // The seed's own default is SeedsStartTheRandomSource's.
        {"Mottle defaults", "Mottle", {7}, {"seed"}, {1.0f, 0.0f, 0.0f, 0.0f, 7, false, true}},
        {"MottleX defaults", "MottleX", {7}, {"seed"}, {1.0f, 0.0f, 0.0f, 0.0f, 7, false, true}},
        {"Mottle: var hcorr vcorr",
         "Mottle",
         {2.0, 0.3, 0.6, 7},
         {"", "", "", "seed"},
         {2.0f, 0.0f, 0.3f, 0.6f, 7, false, true}},
        {"MottleX: var uvar hcorr",
         "MottleX",
         {2.0, 0.3, 0.6, 7},
         {"", "", "", "seed"},
         {2.0f, 0.3f, 0.6f, 0.0f, 7, false, true}},
        {"Mottle all positional", "Mottle", {1.5, 0.25, 0.75, 3.5, 7, true, false}, {}, full},
        {"MottleX all positional", "MottleX", {1.5, 3.5, 0.25, 0.75, 7, true, false}, {}, full},
        {"Mottle all named", "Mottle", allValues, allNames, full},
        {"MottleX all named", "MottleX", allValues, allNames, full},
        {"ints for floats",
         "Mottle",
         {2, 1, 0, 3, 7},
         {"var", "vcorr", "hcorr", "uvar", "seed"},
         {2.0f, 3.0f, 0.0f, 1.0f, 7, false, true}},
        {"seed 0 is fixed", "MottleX", {0}, {"seed"}, {1.0f, 0.0f, 0.0f, 0.0f, 0, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read before the creation, because the count only grows over the cases and just the
        // increase belongs to this one.
        const long queries = env->cpuFlagQueries();
        const PClip clip = create(c.function, c.args, c.names);
        // Without permission for SIMD the host is not asked what the CPU can do. VapourSynth
        // tells no plugin, so its binding asks the CPU.
        if (GetParam() != testing_support::Binding::Vs) {
            // Checks both directions: with sse2 true the count must rise, with false it must stay.
            // This has to come before namedFilter below, which makes a second filter that may ask
            // the host as well.
            EXPECT_EQ(env->cpuFlagQueries() > queries, c.want.sse2);
        }
        expectSameFrames(clip, namedFilter(*env, source, c.want), env.get());
    }
}

TEST_P(PluginCreate, SameNamedArgumentsGiveIdenticalFiltersUnderBothNames) {
    // The seed has to be among the names. Without it each of the two filters would take its own
    // and the frames would differ for that reason alone.
    const std::vector<std::string> names = {"var", "uvar", "hcorr", "vcorr", "seed"};
    const std::vector<AVSValue> values = {2.0, 1.0, 0.3, 0.4, 5};
    expectSameFrames(create("Mottle", values, names), create("MottleX", values, names), env.get());
}

// Each bad value is tried on one correlation while the other stays at a valid 0.5, so the error
// can only come from the one under test. The message is the same for both but starts with the name
// the script called.
TEST_P(PluginCreate, CorrelationsOutsideZeroToOneFailBeforeAnyConversion) {
    const PClip yuy2 = testing_support::makePatternClip(*env, makeInfo(yuy2OrPlanar(), 32, 16, 5));
    // A NaN compares false both ways; it must not slip past the bounds into the noise.
    const double bad[] = {-0.0001,
                          1.0001,
                          -1.0,
                          2.0,
                          1e30,
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()};
    // Both ends of the range are valid, so a check written with a strict comparison would fail
    // here.
    const double good[] = {0.0, 1.0, 0.5};
    for (const char* function : {"Mottle", "MottleX"}) {
        const std::string message =
            std::string(function) + ": hcorr and vcorr must be between 0.0 and 1.0 (inclusive)";
        for (const PClip& clip : {source, yuy2}) {
            for (const char* which : {"hcorr", "vcorr"}) {
                const char* other = std::string(which) == "hcorr" ? "vcorr" : "hcorr";
                for (const double value : bad) {
                    SCOPED_TRACE(std::string(function) + " " + which + "=" + std::to_string(value));
                    // The log must start empty for each value, or entries from earlier passes
                    // would break the comparison with a single name.
                    env->clearInvocations();
                    EXPECT_EQ(errorOf(function, clip, {value, 0.5}, {which, other}), message);
                    // A conversion invoked before the check would leave a second entry here, which
                    // matters most for the YUY2 clip.
                    EXPECT_EQ(env->invocations(), std::vector<std::string>{function});
                }
                for (const double value : good) {
                    SCOPED_TRACE(std::string(function) + " " + which + "=" + std::to_string(value));
                    // Both correlations take the good value at once, so the pair 1.0 and 1.0 is
                    // covered as well as 0.0 and 0.0.
                    EXPECT_EQ(errorOf(function, clip, {value, value, 0.0}, {which, other, "var"}),
                              "created");
                }
            }
        }
    }
}

// The parameter under test gets the bad value and the other a valid 1.0, so the message must name
// the right one of the two. NaN is absent from the list because it is accepted, as the next test
// shows.
TEST_P(PluginCreate, VariancesThatAreNotFiniteFailNamingTheParameter) {
    const PClip yuy2 = testing_support::makePatternClip(*env, makeInfo(yuy2OrPlanar(), 32, 16, 5));
    // 1e39 and 1e308 are finite as doubles but infinite once held as the filter's floats.
    const double infinite[] = {std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 1e39, -1e39, 1e308};
    for (const char* function : {"Mottle", "MottleX"}) {
        for (const char* which : {"var", "uvar"}) {
            const std::string message =
                std::string(function) + ": " + which + " must be a finite number";
            const char* other = std::string(which) == "var" ? "uvar" : "var";
            for (const PClip& clip : {source, yuy2}) {
                for (const double value : infinite) {
                    SCOPED_TRACE(std::string(function) + " " + which + "=" + std::to_string(value));
                    env->clearInvocations();
                    EXPECT_EQ(errorOf(function, clip, {value, 1.0}, {which, other}), message);
                    EXPECT_EQ(env->invocations(), std::vector<std::string>{function});
                }
            }
        }
    }
}

// NaN and negative variances have always given a plane no grain; scripts may rely on that.
TEST_P(PluginCreate, NanAndNegativeVariancesAddNoGrain) {
    // -1e30 still fits a float, so unlike -1e39 it passes the finite check and counts as an
    // ordinary negative variance.
    const double none[] = {std::numeric_limits<double>::quiet_NaN(), -1.0, -1e30};
    for (const char* function : {"Mottle", "MottleX"}) {
        for (const double value : none) {
            SCOPED_TRACE(std::string(function) + " " + std::to_string(value));
            // The value goes to both var and uvar, so luma and chroma must both come out equal to
            // the source.
            const PClip out =
                invokeClip(*env, function, {source, value, value, 3}, {"", "var", "uvar", "seed"});
            for (int n = 0; n < vi.num_frames; ++n) {
                EXPECT_EQ(testing_support::firstDifference(out->GetFrame(n, env.get()),
                                                           source->GetFrame(n, env.get()), vi),
                          "")
                    << "frame " << n;
            }
        }
    }
}

// YUY2 is grained where its samples lie, without the host's conversions: those resample chroma
// by the frame's declared chroma location and drop or reset its properties, so nothing but the
// grain may change, whatever the frames say about themselves.
TEST_P(PluginCreate, Yuy2InputKeepsEverySampleAndPropertyButTheGrain) {
    if (GetParam() == testing_support::Binding::Vs)
        GTEST_SKIP() << testing_support::kNoVsCounterpart;
    const VideoInfo packed = makeInfo(VideoInfo::CS_YUY2, 32, 16, 5);
    // The frames are built one by one so that each carries properties of its own; a filter that
    // copied them from the wrong frame would be caught.
    std::vector<PVideoFrame> frames;
    for (int n = 0; n < packed.num_frames; ++n) {
        PVideoFrame frame =
            testing_support::makeFrame(*env, packed, testing_support::patternFor(packed, n));
        AVSMap* props = env->getFramePropsRW(frame);
        env->propSetInt(props, "_ChromaLocation", n % 6, PROPAPPENDMODE_REPLACE);
        // Multiples of 1.5 are exact in binary floating point, so the value read back can be
        // compared for equality.
        env->propSetFloat(props, "_DurationNum", 1.5 * n, PROPAPPENDMODE_REPLACE);
        // A length of -1 makes the host measure the text up to its terminating zero.
        env->propSetData(props, "Origin", "camera", -1, PROPAPPENDMODE_REPLACE);
        frames.push_back(frame);
    }
    const PClip yuy2(new host::SourceClip(packed, frames));
    for (const char* function : {"Mottle", "MottleX"}) {
        SCOPED_TRACE(function);
        env->clearInvocations();
        // Only var is given, as uvar is 0 by default. With no grain at all, each sample must
        // survive the trip through the filter.
        const PClip unchanged = invokeClip(*env, function, {yuy2, 0.0}, {"", "var"});
        const PClip grained =
            invokeClip(*env, function, {yuy2, 4.0, 2.0, 3}, {"", "var", "uvar", "seed"});
        // Two creations leave exactly two entries, so neither filter invoked a conversion to
        // planar or back.
        EXPECT_EQ(env->invocations(), (std::vector<std::string>{function, function}));
        const VideoInfo& ovi = grained->GetVideoInfo();
        EXPECT_EQ(ovi.pixel_type, VideoInfo::CS_YUY2);
        EXPECT_EQ(ovi.width, packed.width);
        EXPECT_EQ(ovi.height, packed.height);
        EXPECT_EQ(ovi.num_frames, packed.num_frames);
        for (int n = 0; n < packed.num_frames; ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            EXPECT_EQ(testing_support::firstDifference(unchanged->GetFrame(n, env.get()),
                                                       yuy2->GetFrame(n, env.get()), packed),
                      "");
            const PVideoFrame out = grained->GetFrame(n, env.get());
            // Guards against a filter that passes everything through, which would satisfy the
            // checks on properties and format.
            EXPECT_NE(testing_support::firstDifference(out, yuy2->GetFrame(n, env.get()), packed),
                      "");
            const AVSMap* props = env->getFramePropsRO(out);
            // Starts at -1 so that the zero expected at the end has to be written by a read.
            int error = -1;
            // Counting the keys catches a property that was added; the reads below catch one that
            // was lost or changed.
            EXPECT_EQ(env->propNumKeys(props), 3);
            EXPECT_EQ(env->propGetInt(props, "_ChromaLocation", 0, &error), n % 6);
            EXPECT_EQ(env->propGetFloat(props, "_DurationNum", 0, &error), 1.5 * n);
            EXPECT_STREQ(env->propGetData(props, "Origin", 0, &error), "camera");
            EXPECT_EQ(error, 0);
        }
        EXPECT_EQ(env->lastMtMode(), MT_NICE_FILTER);
    }
}

TEST_P(PluginCreate, OtherInputGivesTheFilterItselfWithTheInputsDescription) {
    for (const auto& format : testing_support::allFormats()) {
        // YUY2 has the test above to itself.
        if (format.pixelType == VideoInfo::CS_YUY2) continue;
        SCOPED_TRACE(format.name);
        VideoInfo in = makeInfo(format.pixelType, 24, 8, 3);
        // Not every binding can carry every format, so those it cannot are passed over.
        if (!testing_support::reaches(GetParam(), in)) continue;
        // The frame rate and audio fields are set to particular values so that a description
        // rebuilt by the filter, and not taken from the input, would show.
        in.SetFPS(30000, 1001);
        in.audio_samples_per_second = 48000;
        in.sample_type = 2;
        in.nchannels = 2;
        in.num_audio_samples = 4800;
        const PClip src = testing_support::makePatternClip(*env, in);
        env->clearInvocations();
        const PClip out = invokeClip(*env, "Mottle", {src, 0.0, 0.0}, {"", "var", "uvar"});
        EXPECT_EQ(env->invocations(), std::vector<std::string>{"Mottle"});
        // Even without grain the result must be a new filter. If the source handle came back,
        // every check below would compare a clip with itself and pass, so the test stops here.
        ASSERT_NE(out, src);
        const VideoInfo& ovi = out->GetVideoInfo();
        EXPECT_EQ(ovi.pixel_type, in.pixel_type);
        EXPECT_EQ(ovi.width, in.width);
        EXPECT_EQ(ovi.height, in.height);
        EXPECT_EQ(ovi.num_frames, in.num_frames);
        EXPECT_EQ(ovi.fps_numerator, in.fps_numerator);
        EXPECT_EQ(ovi.fps_denominator, in.fps_denominator);
        EXPECT_EQ(ovi.audio_samples_per_second, in.audio_samples_per_second);
        EXPECT_EQ(ovi.num_audio_samples, in.num_audio_samples);
        EXPECT_EQ(ovi.nchannels, in.nchannels);
        EXPECT_EQ(env->lastMtMode(), MT_NICE_FILTER);
        for (int n = 0; n < in.num_frames; ++n) {
            EXPECT_EQ(testing_support::firstDifference(out->GetFrame(n, env.get()),
                                                       src->GetFrame(n, env.get()), in),
                      "")
                << "frame " << n;
        }
    }
}

TEST_P(PluginCreate, AnswersNiceFilterOnlyToTheThreadingQuery) {
    const PClip clip = create("Mottle", {0.0}, {"var"});
    // The second argument must have no bearing on the answer.
    for (const int range : {0, 1, -1, 1000}) {
        EXPECT_EQ(clip->SetCacheHints(CACHE_GET_MTMODE, range), MT_NICE_FILTER) << range;
    }
    // A filter that gave its threading mode for every hint would pass the loop above and fail
    // here.
    for (const int hint : {0, int(CACHE_GET_POLICY), int(CACHE_GET_WINDOW), int(CACHE_GET_RANGE),
                           508, int(CACHE_GET_DEV_TYPE), -1}) {
        EXPECT_EQ(clip->SetCacheHints(hint, 0), 0) << hint;
    }
}

TEST_P(PluginCreate, SeedsStartTheRandomSource) {
    const Members grain{2.0f, 1.0f, 0.0f, 0.0f, 0, false, true};
    std::vector<PClip> fixed;
    // The seeds run from 0 to the largest 32-bit int, and all are used as given. Each clip must
    // equal the reference with the same seed and differ from every clip before it, which shows
    // that the seed reaches the noise.
    for (const int seed : {0, 1, 12345, 2147483647}) {
        Members m = grain;
        m.seed = seed;
        const PClip clip = create("Mottle", {seed, 2.0, 1.0}, {"seed", "var", "uvar"});
        expectSameFrames(clip, namedFilter(*env, source, m), env.get());
        for (const PClip& other : fixed)
            EXPECT_FALSE(sameFrames(clip, other, env.get())) << seed;
        fixed.push_back(clip);
    }
    // A negative seed, or none, is replaced by one of the instance's own, even for instances
    // made one right after another.
    std::vector<PClip> clips;
    for (int i = 0; i < 3; ++i) {
        clips.push_back(create("Mottle", {-1, 2.0, 1.0}, {"seed", "var", "uvar"}));
        clips.push_back(create("MottleX", {-12345, 2.0, 1.0}, {"seed", "var", "uvar"}));
        clips.push_back(create("Mottle", {2.0, 1.0}, {"var", "uvar"}));
        // The smallest int has no positive counterpart, so making it usable by changing its sign
        // would overflow.
        clips.push_back(create("MottleX", {std::numeric_limits<int>::min(), 2.0, 1.0},
                               {"seed", "var", "uvar"}));
    }
    for (size_t i = 0; i < clips.size(); ++i) {
        // Stopping below i compares each pair once: twelve clips make 66 pairs.
        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE(sameFrames(clips[i], clips[j], env.get())) << i << " and " << j;
    }
}

// The seed the core took for a negative one is never negative and, given back, builds the same
// noise.
TEST(GrainSeeds, AnInstancesOwnSeedGivenBackBuildsTheSameNoise) {
    // The shifts of 1 halve the chroma in both directions, to 16 by 8, the layout of the YV12
    // clips above.
    noise::ClipShape shape;
    shape.width = 32;
    shape.height = 16;
    shape.numFrames = 5;
    shape.chromaWidthShift = 1;
    shape.chromaHeightShift = 1;
    grain::Arguments a;
    a.var = 2.0f;
    a.uvar = 1.0f;
    a.seed = -1;
    const auto flags = [] { return host::detectCpuFlags(); };
    const grain::Grain own(a, shape, flags);
    EXPECT_GE(own.seed(), 0);
    // All other arguments stay as they were, so a difference between the tables could only come
    // from the seed.
    a.seed = own.seed();
    const grain::Grain again(a, shape, flags);
    // The tables are compared directly, without a plugin or frames between, so grain that rounding
    // would hide still counts.
    EXPECT_EQ(again.noise().tables.noiseInt[0], own.noise().tables.noiseInt[0]);
    EXPECT_EQ(again.noise().tables.noiseInt[1], own.noise().tables.noiseInt[1]);
    EXPECT_EQ(again.noise().tables.frameSeeds, own.noise().tables.frameSeeds);
}

// Two filters with seeds of their own, one on the other, add independent grain: twice the
// variance of one, not the same grain twice (four times).
TEST_P(PluginCreate, ChainedFiltersWithoutSeedsAddIndependentGrain) {
    // 320 by 240 gives 76,800 luma samples, enough for the measured variance to settle close to
    // its expected value.
    const VideoInfo flat = makeInfo(VideoInfo::CS_YV12, 320, 240, 5);
    // Grey at 128 leaves equal room above and below. Grain with a deviation of about 2.9 codes
    // stays far from 0 and 255, where clipping would lower the variance.
    const PClip grey = testing_support::makeFlatClip(*env, flat, 128);
    const PClip once = invokeClip(*env, "Mottle", {grey, 4.0}, {"", "var"});
    const PClip twice = invokeClip(*env, "Mottle", {once, 4.0}, {"", "var"});
    const PVideoFrame out = twice->GetFrame(2, env.get());
    double sum = 0;
    double squares = 0;
    for (int y = 0; y < flat.height; ++y) {
        for (int x = 0; x < flat.width; ++x) {
            // Measured from 128, so d is the grain of both filters together.
            const double d = testing_support::sampleAt(out, flat, PLANAR_Y, x, y) - 128;
            sum += d;
            squares += d * d;
        }
    }
    const double count = static_cast<double>(flat.width) * flat.height;
    // The mean of the squares less the square of the mean, so a constant shift in brightness would
    // not count as grain. Two independent grains give about 2 x 4.08 = 8.2, while the same grain
    // twice would give about 16.3, far outside the tolerance of 1.0.
    const double variance = squares / count - (sum / count) * (sum / count);
    // Each adds var 4 rounded to whole codes (about 4.08).
    EXPECT_NEAR(variance, 8.2, 1.0);
}

// A source with a parity per frame and audio that is not silence.
class AudibleSource final : public host::SourceClip {
  public:
    using SourceClip::SourceClip;
    // True for frames 1, 4, 7 and so on. The pattern is neither constant nor alternating, so a
    // filter that made up its own parity would not match it.
    bool __stdcall GetParity(int n) override { return n % 3 == 1; }
    void __stdcall GetAudio(void* buf, int64_t start, int64_t count, IScriptEnvironment*) override {
        // The audio is two interleaved 16-bit channels, so buf must hold count * 2 values. Each
        // value is its own index from the start of the clip: start 20 begins with 40.
        auto* out = static_cast<int16_t*>(buf);
        for (int64_t i = 0; i < count * 2; ++i)
            out[i] = static_cast<int16_t>(start * 2 + i);
    }
};

TEST_P(PluginCreate, ParityAudioAndVersionComeFromTheBase) {
    if (GetParam() == testing_support::Binding::Vs)
        GTEST_SKIP() << "VapourSynth clips carry no parity, audio or AviSynth interface version";
    VideoInfo avi = makeInfo(VideoInfo::CS_YV24, 16, 4, 4);
    avi.audio_samples_per_second = 8000;
    avi.sample_type = 2;
    avi.nchannels = 2;
    avi.num_audio_samples = 100;
    // One frame is enough for this clip of four, since the test asks only for parity and audio.
    const PClip src(
        new AudibleSource(avi, std::vector<PVideoFrame>{testing_support::makeFrame(*env, avi, 1)}));
    const PClip out = invokeClip(*env, "MottleX", {src, 0.0}, {"", "var"});
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(out->GetParity(n), n % 3 == 1) << n;
    // Five stereo samples fill exactly these ten values, expected to be 40 to 49. The zeros they
    // start with match none of them, so a call that wrote nothing would fail.
    int16_t audio[10] = {};
    out->GetAudio(audio, 20, 5, env.get());
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(audio[i], 40 + i) << i;
    EXPECT_EQ(out->GetVersion(), AVISYNTH_INTERFACE_VERSION);
}

// A source that reports its own destruction.
class TrackedSource final : public host::SourceClip {
  public:
    // The clip keeps a reference to flag and writes it on destruction, so the flag must outlive
    // every handle to the clip, including the one a filter holds.
    TrackedSource(const VideoInfo& vi, std::vector<PVideoFrame> held, bool& flag)
        : SourceClip(vi, std::move(held)), gone(flag) {}
    ~TrackedSource() override { gone = true; }

  private:
    bool& gone;
};

TEST_P(PluginCreate, FilterReleasesItsChildWhenTheLastHandleGoes) {
    // Both layouts are tried because packed YUY2 input is handled differently from planar input.
    for (const int pixelType : {int(VideoInfo::CS_YV12), int(VideoInfo::CS_YUY2)}) {
        SCOPED_TRACE(pixelType);
        const VideoInfo tvi = makeInfo(pixelType, 16, 4, 2);
        if (!testing_support::reaches(GetParam(), tvi)) continue;
        bool gone = false;
        PClip first;
        {
            // The inner scope ends the test's own handle, leaving the filter as the only owner of
            // the source.
            const PClip src(
                new TrackedSource(tvi, {testing_support::makeFrame(*env, tvi, 3.0)}, gone));
            first = invokeClip(*env, "Mottle", {src, 0.0}, {"", "var"});
        }
        EXPECT_FALSE(gone);
        // A second handle to the same filter, so dropping the first must not release anything yet.
        PClip second = first;
        first = PClip();
        EXPECT_FALSE(gone);
        // The filter still has to serve frames through the one handle left.
        second->GetFrame(1, env.get());
        second = PClip();
        EXPECT_TRUE(gone);
    }
}

TEST_P(PluginCreate, FailedCreationKeepsNoHandle) {
    for (const int pixelType : {int(VideoInfo::CS_YV12), int(VideoInfo::CS_YUY2)}) {
        const VideoInfo tvi = makeInfo(pixelType, 16, 4, 2);
        if (!testing_support::reaches(GetParam(), tvi)) continue;
        bool gone = false;
        {
            const PClip src(
                new TrackedSource(tvi, {testing_support::makeFrame(*env, tvi, 3.0)}, gone));
            // A vcorr of 2.0 is out of range, so the creation fails after the clip has already
            // been passed in.
            EXPECT_NE(errorOf("MottleX", src, {2.0}, {"vcorr"}), "created");
            // Checked while src is alive: a count above 1 would mean the failed creation still
            // holds the clip.
            EXPECT_EQ(src->hostReferences(), 1);
        }
        EXPECT_TRUE(gone) << pixelType;
    }
}

TEST_P(PluginCreate, FrameServerSharesOneFilterAmongItsThreads) {
    for (const int threads : {1, 4}) {
        env->clearInvocations();
        host::FrameServer server(*env, "Mottle", {source, 0.0}, {"", "var"}, threads);
        std::vector<int> order;
        // The callback must see the frames in order 0 to 4, with four threads as with one.
        server.serve(0, vi.num_frames, [&](int n, const PVideoFrame& frame) {
            order.push_back(n);
            EXPECT_EQ(testing_support::firstDifference(frame, source->GetFrame(n, env.get()), vi),
                      "")
                << "frame " << n;
        });
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
        // One entry, whatever the number of threads, shows that the server made a single filter
        // and not one per thread.
        EXPECT_EQ(env->invocations(), std::vector<std::string>{"Mottle"});
    }
}

// A parameterised suite runs nothing until it is instantiated. This runs every PluginCreate test
// once per binding and puts the binding in the test's name; the GrainSeeds test is outside it and
// runs once.
INSTANTIATE_TEST_SUITE_P(Bindings, PluginCreate,
                         ::testing::ValuesIn(testing_support::allBindings()),
                         testing_support::BindingName());

} // namespace
