// The one kernel choice: what selectKernels gives for the host's flags and sse2, and that the
// filter keeps that choice for its frames and builds its noise on the path it names.
#include "kernels/kernel_set.h"
#include "mottle_test_access.h"
#include "noise/avx2_stages.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Access = MottleTestAccess;
using noise::BuildPath;

// What the selector should give when this build carries the SIMD code; a build without it gives
// the portable choice everywhere.
struct Expected {
    bool simd8;
    bool simd16;
    bool simdFloat;
    bool avx2;
};

// Without a SIMD 8-bit kernel the portable block kernel stands in, unless sse2=false asks for the
// scalar reference.
void expectSet(const frame::KernelSet& got, const Expected& want, bool sse2) {
    const frame::Kernel8 portable8 = sse2 ? frame::addNoise8Blocks : frame::addNoise8;
#if defined(MOTTLE_HAVE_SIMD)
    EXPECT_EQ(got.add8, want.simd8 ? frame::addNoise8Sse2 : portable8);
    EXPECT_EQ(got.add16, want.simd16 ? frame::addNoise16Sse41 : frame::addNoise16);
    EXPECT_EQ(got.addFloat, want.simdFloat ? frame::addNoiseFloatSse2 : frame::addNoiseFloat);
    EXPECT_EQ(got.group8, want.simd8 ? frame::kGroup8 : 1);
    EXPECT_EQ(got.group16, want.simd16 ? frame::kGroup16 : 1);
    EXPECT_EQ(got.groupFloat, want.simdFloat ? frame::kGroupFloat : 1);
    // The AVX2 curve kernels fall back on both SSE ones, so they need all three flags.
    const bool curveAvx2 = want.avx2 && want.simd8 && want.simd16;
    EXPECT_EQ(got.curve8, curveAvx2                   ? frame::addCurve8Avx2
                          : want.simd8 && want.simd16 ? frame::addCurve8Sse41
                          : want.simd8                ? frame::addCurve8Sse2
                                                      : frame::addCurve8);
    EXPECT_EQ(got.curve16, curveAvx2     ? frame::addCurve16Avx2
                           : want.simd16 ? frame::addCurve16Sse41
                                         : frame::addCurve16);
    EXPECT_EQ(got.curveFloat, want.simdFloat ? frame::addCurveFloatSse2 : frame::addCurveFloat);
#else
    EXPECT_EQ(got.curve8, frame::addCurve8);
    EXPECT_EQ(got.curve16, frame::addCurve16);
    EXPECT_EQ(got.curveFloat, frame::addCurveFloat);
    EXPECT_EQ(got.add8, portable8);
    EXPECT_EQ(got.add16, frame::addNoise16);
    EXPECT_EQ(got.addFloat, frame::addNoiseFloat);
    EXPECT_EQ(got.group8 + got.group16 + got.groupFloat, 3);
#endif
    const bool avx2 = want.avx2 && noise::avx2::compiled();
    EXPECT_EQ(got.construction, avx2 ? BuildPath::Avx2 : BuildPath::Portable);
}

// The selector only names kernels, so every combination of flags can be asked for on any CPU.
TEST(KernelSelect, FlagsAndSse2DecideEveryKernelAndTheConstruction) {
    constexpr int kAll = CPUF_SSE2 | CPUF_SSE4_1 | CPUF_AVX2;
    const struct {
        const char* name;
        int flags;
        bool sse2;
        Expected want;
    } cases[] = {
        {"everything", kAll, true, {true, true, true, true}},
        {"everything, sse2=false", kAll, false, {false, false, false, false}},
        {"no flags", 0, true, {false, false, false, false}},
        {"no SSE4.1", kAll & ~CPUF_SSE4_1, true, {true, false, true, true}},
        {"no AVX2", kAll & ~CPUF_AVX2, true, {true, true, true, false}},
        {"no SSE2", kAll & ~CPUF_SSE2, true, {false, true, false, true}},
        {"AVX2 only, sse2=false", CPUF_AVX2, false, {false, false, false, false}},
        {"every bit", ~0, true, {true, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSet(frame::selectKernels(c.flags, c.sse2), c.want, c.sse2);
    }
}

class FilterKernels : public ::testing::Test {
  protected:
    const Mottle& make(bool sse2) {
        const VideoInfo vi = testing_support::makeInfo(VideoInfo::CS_YV12, 48, 16, 4);
        filters.push_back(PClip(new Mottle(testing_support::makeFlatClip(env, vi, 100), 4.0f, 2.0f,
                                           0.3f, 0.2f, 5, false, sse2, &env)));
        return Access::of(filters.back());
    }

    host::Environment env;
    std::vector<PClip> filters;
};

// The filter holds the selector's answer for the flags the host reports when it is created,
// including the construction path: sse2=false and a mask both reach the noise planes' build.
TEST_F(FilterKernels, CreationKeepsTheSelectorsChoiceForTheHostsFlags) {
    const int real = host::detectCpuFlags();
    const struct {
        const char* name;
        int mask;
        bool sse2;
    } cases[] = {
        {"host's flags", ~0, true},        {"sse2=false", ~0, false},
        {"AVX2 masked", ~CPUF_AVX2, true}, {"SSE4.1 masked", ~CPUF_SSE4_1, true},
        {"everything masked", 0, true},
    };
    const Mottle& reference = make(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.setCpuMask(c.mask);
        const Mottle& m = make(c.sse2);
        const frame::KernelSet want = frame::selectKernels(real & c.mask, c.sse2);
        const frame::KernelSet& got = Access::kernels(m);
        EXPECT_EQ(got.add8, want.add8);
        EXPECT_EQ(got.add16, want.add16);
        EXPECT_EQ(got.addFloat, want.addFloat);
        EXPECT_EQ(got.construction, want.construction);
        if (!c.sse2 || (c.mask & CPUF_AVX2) == 0) {
            EXPECT_EQ(got.construction, BuildPath::Portable);
        }
        // Every path stores the same noise.
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(Access::noiseInt(m, k), Access::noiseInt(reference, k)) << k;
        EXPECT_EQ(Access::frameSeeds(m), Access::frameSeeds(reference));
    }
}

} // namespace
