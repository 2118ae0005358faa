// The per-frame driver: which planes receive which window of which noise plane, for every format,
// with and without constant grain; placement by seed bytes; the kernel choice under CPU masks.
#include "grain_access.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace Access = grain_access;
using testing_support::makeInfo;
using testing_support::sampleAt;
using testing_support::samplesPerRow;

struct Params {
    float var = 4.0f;
    float uvar = 2.0f;
    bool constant = false;
    bool simdAllowed = true;
    int seed = 7;
};

PClip makeFilter(IScriptEnvironment* env, const PClip& source, const Params& p) {
    grain::Arguments a;
    a.var = p.var;
    a.uvar = p.uvar;
    a.hcorr = 0.3f;
    a.vcorr = 0.2f;
    a.seed = p.seed;
    a.constant = p.constant;
    a.simdAllowed = p.simdAllowed;
    return PClip(new Mottle(source, a, "Mottle", env));
}

// Where a plane's grain comes from, as the driver is meant to place it.
struct Slot {
    bool grain = false;
    int k = 0;
    int offset = 0;
};

Slot expectedSlot(const grain::Grain& m, const VideoInfo& vi, int plane, int n) {
    const bool planarRgb = vi.IsPlanarRGB() || vi.IsPlanarRGBA();
    const int first = planarRgb ? PLANAR_G : PLANAR_Y;
    const int second = planarRgb ? PLANAR_B : PLANAR_U;
    const int third = planarRgb ? PLANAR_R : PLANAR_V;
    const bool constant = m.constantGrain();
    Slot s;
    int recipe = -1;
    if (plane == first && m.noise().plan.variance[0] > 0) {
        recipe = 0;
    } else if ((plane == second || plane == third) && Access::uvar(m) > 0) {
        recipe = vi.IsRGB() ? 0 : plane == second ? 1 : 2;
    }
    if (recipe < 0) return s;
    s.grain = true;
    if (constant) {
        s.k = recipe == 0 ? 0 : 1;
        s.offset = recipe == 2 ? 32 : 0;
    } else {
        const noise::Window w = Access::window(m.noise(), recipe, n);
        s.k = w.k;
        s.offset = w.offset;
    }
    return s;
}

// The 8-bit SIMD kernel limits noise to -128..127.
bool simd8Runs(const grain::Grain& m) {
#if defined(MOTTLE_HAVE_SIMD)
    return m.kernels().add8 == kernels::addNoise8Sse2;
#else
    (void)m;
    return false;
#endif
}

// Compares every sample of every plane of out with what the kernels' rules give from in and the
// filter's own noise; empty when all agree.
std::string checkGrain(const grain::Grain& m, const VideoInfo& vi, const PVideoFrame& in,
                       const PVideoFrame& out, int n) {
    const int bits = vi.BitsPerComponent();
    const bool limit8 = simd8Runs(m);
    for (const int plane : host::planesOf(vi)) {
        const Slot s = expectedSlot(m, vi, plane, n);
        const int width = samplesPerRow(vi, plane);
        const int stride = Access::noiseStride(m, s.k);
        for (int y = 0; y < host::planeHeight(vi, plane); ++y) {
            for (int x = 0; x < width; ++x) {
                const double p = sampleAt(in, vi, plane, x, y);
                double want = p;
                if (s.grain) {
                    const size_t at = static_cast<size_t>(s.offset) +
                                      static_cast<size_t>(y) * static_cast<size_t>(stride) +
                                      static_cast<size_t>(x);
                    if (bits == 32) {
                        want = static_cast<float>(static_cast<float>(p) +
                                                  Access::noiseFloat(m, s.k).at(at));
                    } else {
                        int nv = Access::noiseInt(m, s.k).at(at);
                        if (bits == 8 && limit8) nv = std::clamp(nv, -128, 127);
                        want = std::clamp(static_cast<int>(p) + nv, 0, (1 << bits) - 1);
                    }
                }
                const double got = sampleAt(out, vi, plane, x, y);
                if (got != want) {
                    return "plane " + std::to_string(plane) + " x " + std::to_string(x) + " y " +
                           std::to_string(y) + ": got " + std::to_string(got) + ", want " +
                           std::to_string(want) + (s.grain ? " (grain)" : " (untouched)");
                }
            }
        }
    }
    return std::string();
}

class Driver : public ::testing::Test {
  protected:
    host::Environment env;
};

// Every format the filter takes directly (YUY2 goes through the conversion, see below), with
// grain on every combination of planes and with and without constant grain.
TEST_F(Driver, EachFormatGetsGrainOnItsPlanesOnly) {
    struct Strength {
        float var;
        float uvar;
    };
    const Strength strengths[] = {{4.0f, 2.0f}, {4.0f, 0.0f}, {0.0f, 2.0f}, {-1.0f, -1.0f}};
    for (const auto& format : testing_support::allFormats()) {
        if (format.pixelType == VideoInfo::CS_YUY2) continue;
        // 44 is no multiple of 16, so rows end inside the SIMD groups.
        const VideoInfo vi = makeInfo(format.pixelType, 44, 20, 5);
        const PClip source = testing_support::makePatternClip(env, vi);
        for (const Strength& st : strengths) {
            for (const bool constant : {false, true}) {
                Params p;
                p.var = st.var;
                p.uvar = st.uvar;
                p.constant = constant;
                const PClip filter = makeFilter(&env, source, p);
                const grain::Grain& m = Access::of(filter);
                const int n = 3;
                const PVideoFrame in = source->GetFrame(n, &env);
                const PVideoFrame out = filter->GetFrame(n, &env);
                EXPECT_EQ(checkGrain(m, vi, in, out, n), "")
                    << format.name << " var " << st.var << " uvar " << st.uvar
                    << (constant ? " constant" : "");
                // The source's own frame is never written.
                EXPECT_EQ(testing_support::firstDifference(in, source->GetFrame(n, &env), vi), "");
            }
        }
    }
}

// Some plane receives grain at all (so the table above is not passing on all-zero noise).
TEST_F(Driver, GrainIsVisible) {
    for (const int pixelType :
         {VideoInfo::CS_YV12, VideoInfo::CS_RGBP16, VideoInfo::CS_YUV444PS, VideoInfo::CS_BGR32}) {
        const VideoInfo vi = makeInfo(pixelType, 44, 20, 5);
        const PClip source = testing_support::makePatternClip(env, vi);
        const PClip filter = makeFilter(&env, source, Params{});
        const PVideoFrame in = source->GetFrame(1, &env);
        const PVideoFrame out = filter->GetFrame(1, &env);
        EXPECT_NE(testing_support::firstDifference(in, out, vi), "") << pixelType;
    }
}

TEST_F(Driver, Yuy2ClipsGetGrainAndStayYuy2) {
    auto penv = testing_support::makePluginEnvironment();
    const VideoInfo vi = makeInfo(VideoInfo::CS_YUY2, 44, 20, 5);
    const PClip source = testing_support::makePatternClip(*penv, vi);
    const PClip filter =
        testing_support::invokeClip(*penv, "Mottle", {AVSValue(source), 4.0, 0.0, 0.0, 2.0});
    EXPECT_TRUE(filter->GetVideoInfo().IsYUY2());
    const PVideoFrame in = source->GetFrame(2, penv.get());
    const PVideoFrame out = filter->GetFrame(2, penv.get());
    EXPECT_NE(testing_support::firstDifference(in, out, vi), "");
}

TEST_F(Driver, FramesSeedCountApartGetTheSameGrain) {
    const int frames = 10;
    const VideoInfo vi = makeInfo(VideoInfo::CS_YV12, 64, 32, frames);
    const PClip source = testing_support::makeFlatClip(env, vi, 128);
    const PClip filter = makeFilter(&env, source, Params{});
    ASSERT_EQ(Access::seedCount(Access::of(filter)), frames);
    for (int n = 0; n < frames; ++n) {
        EXPECT_EQ(testing_support::firstDifference(filter->GetFrame(n, &env),
                                                   filter->GetFrame(n + frames, &env), vi),
                  "")
            << n;
    }
    // Consecutive frames do not share their grain.
    EXPECT_NE(
        testing_support::firstDifference(filter->GetFrame(0, &env), filter->GetFrame(1, &env), vi),
        "");

    // One frame: the same windows whatever frame is asked for.
    const VideoInfo one = makeInfo(VideoInfo::CS_YV12, 64, 32, 1);
    const PClip single = makeFilter(&env, testing_support::makeFlatClip(env, one, 128), Params{});
    const PVideoFrame first = single->GetFrame(0, &env);
    for (const int n : {1, 2, 17, 1000})
        EXPECT_EQ(testing_support::firstDifference(first, single->GetFrame(n, &env), one), "");
}

TEST_F(Driver, ConstantGrainIsTheSameOnEveryFrameWithVOffsetBy32) {
    const VideoInfo vi = makeInfo(VideoInfo::CS_YV12, 64, 32, 20);
    const PClip source = testing_support::makeFlatClip(env, vi, 128);
    Params p;
    p.constant = true;
    const PClip filter = makeFilter(&env, source, p);
    const grain::Grain& m = Access::of(filter);
    const PVideoFrame in = source->GetFrame(0, &env);
    const PVideoFrame first = filter->GetFrame(0, &env);
    // checkGrain places U at 0 and V at 32 of the chroma noise plane for constant grain.
    EXPECT_EQ(checkGrain(m, vi, in, first, 0), "");
    for (const int n : {1, 5, 19, 300})
        EXPECT_EQ(testing_support::firstDifference(first, filter->GetFrame(n, &env), vi), "");
    // V's window is U's shifted by 32 elements: at row 0 they line up 32 samples apart.
    const int16_t* noise = Access::noiseInt(m, 1).data();
    for (int x = 0; x < 32; ++x) {
        EXPECT_EQ(sampleAt(first, vi, PLANAR_U, x, 0), std::clamp(128 + noise[x], 0, 255));
        EXPECT_EQ(sampleAt(first, vi, PLANAR_V, x, 0), std::clamp(128 + noise[32 + x], 0, 255));
    }
}

TEST_F(Driver, WorkedOffsets) {
    const int frames = 100;
    const PClip filter = makeFilter(
        &env,
        testing_support::makeFlatClip(env, makeInfo(VideoInfo::CS_YV12, 640, 480, frames), 128),
        Params{});
    // A copy of the filter's noise, with seed bytes of the test's choosing.
    noise::NoiseSet m = Access::of(filter).noise();
    ASSERT_EQ(m.plan.length[0], 614400);
    ASSERT_EQ(m.plan.length[1], 153920);
    struct Case {
        int seedByte;
        int luma;
        int chroma;
    };
    const Case cases[] = {{0, 266280, 66704}, {1, 20032, 5016},    {2, 80992, 20288},
                          {127, 20584, 5152}, {128, 81536, 20424}, {255, 143040, 35832}};
    for (const Case& c : cases) {
        // Frame 42 reads luma byte 42 and chroma byte 142.
        m.tables.frameSeeds.at(42) = static_cast<uint8_t>(c.seedByte);
        m.tables.frameSeeds.at(frames + 42) = static_cast<uint8_t>(c.seedByte);
        int k = -1;
        int offset = -1;
        {
            const noise::Window w = Access::window(m, 0, 42);
            k = w.k;
            offset = w.offset;
        }
        EXPECT_EQ(k, 0);
        EXPECT_EQ(offset, c.luma) << "seed byte " << c.seedByte;
        {
            const noise::Window w = Access::window(m, 1, 42);
            k = w.k;
            offset = w.offset;
        }
        EXPECT_EQ(k, 1);
        EXPECT_EQ(offset, c.chroma) << "seed byte " << c.seedByte;
    }

    // Recipe 2 uses A xor B: with A = 0 it is B, so U and V share a window.
    m.tables.frameSeeds.at(7) = 0;
    m.tables.frameSeeds.at(frames + 7) = 2;
    int k = 0;
    int offset = 0;
    {
        const noise::Window w = Access::window(m, 2, 7);
        k = w.k;
        offset = w.offset;
    }
    EXPECT_EQ(k, 1);
    EXPECT_EQ(offset, 20288);
    m.tables.frameSeeds.at(7) = 1;
    {
        const noise::Window w = Access::window(m, 2, 7);
        k = w.k;
        offset = w.offset;
    } // 1 xor 2 = 3
    int three = 0;
    m.tables.frameSeeds.at(frames + 7) = 3;
    {
        const noise::Window w = Access::window(m, 1, 7);
        k = w.k;
        three = w.offset;
    }
    EXPECT_EQ(offset, three);

    // The product rounds up in float before the truncation: 1288080, not 1288072.
    const PClip hd = makeFilter(
        &env, testing_support::makeFlatClip(env, makeInfo(VideoInfo::CS_Y8, 1920, 1080, 1), 128),
        Params{});
    noise::NoiseSet h = Access::of(hd).noise();
    ASSERT_EQ(h.plan.length[0], 4147200);
    h.tables.frameSeeds.at(0) = 29;
    {
        const noise::Window w = Access::window(h, 0, 0);
        k = w.k;
        offset = w.offset;
    }
    EXPECT_EQ(offset, 1288080);
}

// Left open by the design: a clip of 0 frames has no seed bytes, and frame numbers below 0
// would index before the table. Frames of an empty table take the window at the plane's start;
// negative numbers take their slot modulo seedCount.
TEST_F(Driver, EmptySeedTableAndNegativeFrameNumbers) {
    VideoInfo empty = makeInfo(VideoInfo::CS_YV12, 48, 16, 0);
    const PVideoFrame flat = testing_support::makeFrame(env, empty, 100);
    const PClip source(new host::SourceClip(empty, [flat](int, IScriptEnvironment* e) {
        PVideoFrame f = flat;
        e->MakeWritable(&f);
        return f;
    }));
    const PClip filter = makeFilter(&env, source, Params{});
    const grain::Grain& m = Access::of(filter);
    ASSERT_EQ(Access::seedCount(m), 0);
    for (const int n : {0, 5, -1}) {
        for (const int recipe : {0, 1, 2}) {
            int k = -1;
            int offset = -1;
            {
                const noise::Window w = Access::window(m.noise(), recipe, n);
                k = w.k;
                offset = w.offset;
            }
            EXPECT_EQ(k, recipe == 0 ? 0 : 1);
            EXPECT_EQ(offset, 0);
        }
        EXPECT_EQ(checkGrain(m, empty, flat, filter->GetFrame(n, &env), n), "") << n;
    }

    const VideoInfo vi = makeInfo(VideoInfo::CS_YV12, 48, 16, 10);
    const PClip ten = makeFilter(&env, testing_support::makeFlatClip(env, vi, 100), Params{});
    const grain::Grain& t = Access::of(ten);
    for (const int recipe : {0, 1, 2}) {
        for (const int n : {-1, -10, -11, -2147483647 - 1}) {
            const int below = Access::window(t.noise(), recipe, n).offset;
            const int slot = Access::window(t.noise(), recipe, ((n % 10) + 10) % 10).offset;
            EXPECT_EQ(below, slot) << "recipe " << recipe << " frame " << n;
        }
    }
    EXPECT_EQ(testing_support::firstDifference(ten->GetFrame(-1, &env), ten->GetFrame(9, &env), vi),
              "");
}

// The bytes between a plane's width and its pitch in row 0: a SIMD kernel writes the ones up to
// its group-rounded width (here from zero, as the host's new frames are zero-filled), a scalar
// kernel none.
std::vector<uint8_t> rowSlack(const PVideoFrame& f, int plane) {
    const BYTE* row = f->GetReadPtr(plane);
    return std::vector<uint8_t>(row + f->GetRowSize(plane), row + f->GetPitch(plane));
}

bool anyNonZero(const std::vector<uint8_t>& v) {
    return std::any_of(v.begin(), v.end(), [](uint8_t b) { return b != 0; });
}

TEST_F(Driver, SixteenBitsWithoutSse41TakeAKernelOfExactWidthAndTheSamePicture) {
    // 20 samples: the 16-bit SIMD kernel would also change samples 20 to 23; below SSE4.1 the
    // portable one runs, which changes exactly the width.
    const VideoInfo vi16 = makeInfo(VideoInfo::CS_YUV420P16, 20, 8, 3);
    const VideoInfo vi8 = makeInfo(VideoInfo::CS_YV12, 20, 8, 3);
    const PClip source16 = testing_support::makeFlatClip(env, vi16, 30000);
    const PClip source8 = testing_support::makeFlatClip(env, vi8, 100);
    Params p;
    p.var = 16.0f; // strong enough that no noise element of the slack is 0
    Params scalar = p;
    scalar.simdAllowed = false;

    const PVideoFrame reference = makeFilter(&env, source16, scalar)->GetFrame(1, &env);
    EXPECT_FALSE(anyNonZero(rowSlack(reference, PLANAR_Y)));

    env.setCpuMask(~CPUF_SSE4_1);
    const PVideoFrame masked = makeFilter(&env, source16, p)->GetFrame(1, &env);
    EXPECT_EQ(testing_support::firstDifference(reference, masked, vi16), "");
    EXPECT_FALSE(anyNonZero(rowSlack(masked, PLANAR_Y))) << "a SIMD kernel ran";
    // 8-bit samples on the same host still take the SSE2 kernel.
    const PVideoFrame masked8 = makeFilter(&env, source8, p)->GetFrame(1, &env);
#if defined(MOTTLE_HAVE_SIMD)
    if (host::detectCpuFlags() & CPUF_SSE2) {
        EXPECT_TRUE(anyNonZero(rowSlack(masked8, PLANAR_Y))) << "the scalar kernel ran";
    }
#endif

    env.setCpuMask(~0);
    const PVideoFrame full = makeFilter(&env, source16, p)->GetFrame(1, &env);
    EXPECT_EQ(testing_support::firstDifference(reference, full, vi16), "");
#if defined(MOTTLE_HAVE_SIMD)
    if (host::detectCpuFlags() & CPUF_SSE4_1) {
        EXPECT_TRUE(anyNonZero(rowSlack(full, PLANAR_Y))) << "the scalar kernel ran";
    }
#endif
}

// The kernels are chosen once, at creation: the flags are asked for then, and only with SIMD
// allowed, never again per frame.
TEST_F(Driver, CpuFlagsAreAskedOnlyWhenSimdIsAllowed) {
    const VideoInfo vi = makeInfo(VideoInfo::CS_YV12, 32, 16, 4);
    const PClip source = testing_support::makeFlatClip(env, vi, 100);
    Params off;
    off.simdAllowed = false;
    const long before = env.cpuFlagQueries();
    const PClip scalar = makeFilter(&env, source, off);
    for (int n = 0; n < 4; ++n)
        scalar->GetFrame(n, &env);
    EXPECT_EQ(env.cpuFlagQueries(), before);
    const PClip simd = makeFilter(&env, source, Params{});
    EXPECT_EQ(env.cpuFlagQueries(), before + 1);
    for (int n = 0; n < 4; ++n)
        simd->GetFrame(n, &env);
    EXPECT_EQ(env.cpuFlagQueries(), before + 1);
}

} // namespace
