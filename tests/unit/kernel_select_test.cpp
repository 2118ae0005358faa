// The one kernel choice: what selectKernels gives for the host's flags and sse2, and that the
// filter keeps that choice for its frames and builds its noise on the path it names.
#include "grain/gain_table.h"
#include "grain_access.h"
#include "kernels/kernel_set.h"
#include "noise/avx2_stages.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace Access = grain_access;
using noise::BuildPath;

// What the selector should give when this build carries the SIMD code; a build without it gives
// the portable choice everywhere.
struct Expected {
    bool simd8;
    bool simd16;
    bool simdFloat;
    bool avx2;
};

// Where no SIMD kernel applies, the portable one stands in, unless sse2=false asks for the scalar
// reference.
void expectSet(const kernels::KernelSet& got, const Expected& want, bool sse2) {
    const kernels::Kernel8 portable8 = sse2 ? kernels::addNoise8Blocks : kernels::addNoise8;
    const kernels::Kernel16 portable16 = sse2 ? kernels::addNoise16Blocks : kernels::addNoise16;
    const kernels::KernelFloat portableFloat =
        sse2 ? kernels::addNoiseFloatBlocks : kernels::addNoiseFloat;
    const kernels::CurveKernel8 curve8 = sse2 ? kernels::addCurve8Blocks : kernels::addCurve8;
    const kernels::CurveKernel16 curve16 = sse2 ? kernels::addCurve16Blocks : kernels::addCurve16;
    const kernels::CurveKernelFloat curveFloat =
        sse2 ? kernels::addCurveFloatBlocks : kernels::addCurveFloat;
#if defined(MOTTLE_HAVE_SIMD)
    EXPECT_EQ(got.add8, want.simd8 ? kernels::addNoise8Sse2 : portable8);
    EXPECT_EQ(got.add16, want.simd16 ? kernels::addNoise16Sse41 : portable16);
    EXPECT_EQ(got.addFloat, want.simdFloat ? kernels::addNoiseFloatSse2 : portableFloat);
    EXPECT_EQ(got.group8, want.simd8 ? kernels::kGroup8 : 1);
    EXPECT_EQ(got.group16, want.simd16 ? kernels::kGroup16 : 1);
    EXPECT_EQ(got.groupFloat, want.simdFloat ? kernels::kGroupFloat : 1);
    // Without a table, the lookup kernels.
    EXPECT_EQ(got.curve8, want.simd8 ? kernels::addCurve8Sse2 : curve8);
    EXPECT_EQ(got.curve16, want.simd16 ? kernels::addCurve16Sse41 : curve16);
    EXPECT_EQ(got.curveFloat, want.simdFloat ? kernels::addCurveFloatSse2 : curveFloat);
    // Fresh frames: the streaming form of each SIMD kernel, else the kernel itself.
    EXPECT_EQ(got.add8Fresh, want.simd8 ? kernels::addNoise8Sse2Stream : got.add8);
    EXPECT_EQ(got.add16Fresh, want.simd16 ? kernels::addNoise16Sse41Stream : got.add16);
    EXPECT_EQ(got.addFloatFresh, want.simdFloat ? kernels::addNoiseFloatSse2Stream : got.addFloat);
#else
    EXPECT_EQ(got.add8Fresh, got.add8);
    EXPECT_EQ(got.add16Fresh, got.add16);
    EXPECT_EQ(got.addFloatFresh, got.addFloat);
    EXPECT_EQ(got.curve8, curve8);
    EXPECT_EQ(got.curve16, curve16);
    EXPECT_EQ(got.curveFloat, curveFloat);
    EXPECT_EQ(got.add8, portable8);
    EXPECT_EQ(got.add16, portable16);
    EXPECT_EQ(got.addFloat, portableFloat);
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
        expectSet(kernels::selectKernels(c.flags, c.sse2), c.want, c.sse2);
    }
}

// A table with linear pieces gets the pieces kernel of its form, once, from the widest vectors the
// flags allow; where no x86 kernel applies, the portable pieces kernel while the table has few
// enough pieces for it. Tables without pieces (deeper clips') get the lookup kernels.
TEST(KernelSelect, CurveTablesDecideTheCurveKernels) {
    constexpr int kAll = CPUF_SSE2 | CPUF_SSE4_1 | CPUF_AVX2;
    const char* curves[] = {"0:0.5 128:2 255:0.2", "16:1.2 235:0.8",
                            "0:0.1 16:1 32:0.2 48:1.5 64:0.3 80:2 96:0.4 112:1",
                            "0:0.1 16:1 32:0.2 48:1.5 64:0.3 80:2 96:0.4 112:1 128:0.5 144:2"};
    for (const char* text : curves) {
        grain::ToneCurve curve;
        ASSERT_EQ(grain::parseCurve(text, curve), "");
        for (const int bits : {8, 10, 16}) {
            for (const bool fits : {false, true}) {
                SCOPED_TRACE(std::string(text) + ", " + std::to_string(bits) + " bits");
                grain::GainTables t;
                grain::buildGainTables(curve, bits, t);
                t.view.noiseFits = fits;
                const kernels::CurvePieces* p = t.view.pieces;
                ASSERT_EQ(p != nullptr, bits <= 12);
                const bool portablePieces = p != nullptr && p->count <= kernels::kMaxPortablePieces;
                const kernels::CurveKernel8 portable8 =
                    portablePieces ? kernels::addCurve8PiecesBlocks : kernels::addCurve8Blocks;
                const kernels::CurveKernel16 portable16 =
                    portablePieces ? kernels::addCurve16PiecesBlocks : kernels::addCurve16Blocks;
                const kernels::KernelSet none = kernels::selectKernels(0, true, &t.view);
                EXPECT_EQ(none.curve8, portable8);
                EXPECT_EQ(none.curve16, portable16);
                const kernels::KernelSet scalar = kernels::selectKernels(kAll, false, &t.view);
                EXPECT_EQ(scalar.curve8, kernels::addCurve8);
                EXPECT_EQ(scalar.curve16, kernels::addCurve16);
#if defined(MOTTLE_HAVE_SIMD)
                for (const int flags : {kAll, kAll & ~CPUF_AVX2, kAll & ~CPUF_SSE4_1}) {
                    const kernels::KernelSet got = kernels::selectKernels(flags, true, &t.view);
                    if (p == nullptr || (flags & CPUF_SSE4_1) == 0) {
                        EXPECT_EQ(got.curve8, kernels::addCurve8Sse2);
                        EXPECT_EQ(got.curve16,
                                  (flags & CPUF_SSE4_1) ? kernels::addCurve16Sse41 : portable16);
                        continue;
                    }
                    const kernels::CurvePiecesKernels& k = (flags & CPUF_AVX2)
                                                               ? kernels::kCurvePiecesAvx2
                                                               : kernels::kCurvePiecesSse41;
                    const int i = p->interior <= 2 ? p->interior : 3;
                    EXPECT_EQ(got.curve16, k.k16[i][fits][p->rounded]);
                    EXPECT_EQ(got.curve8,
                              bits == 8 ? k.k8[i][fits][p->rounded] : kernels::addCurve8Sse2);
                }
#else
                const kernels::KernelSet got = kernels::selectKernels(kAll, true, &t.view);
                EXPECT_EQ(got.curve8, portable8);
                EXPECT_EQ(got.curve16, portable16);
#endif
            }
        }
    }
}

class FilterKernels : public ::testing::Test {
  protected:
    const grain::Grain& make(bool sse2) {
        const VideoInfo vi = testing_support::makeInfo(VideoInfo::CS_YV12, 48, 16, 4);
        filters.push_back(PClip(Access::newMottle(testing_support::makeFlatClip(env, vi, 100), 4.0f,
                                                  2.0f, 0.3f, 0.2f, 5, false, sse2, &env)));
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
    const grain::Grain& reference = make(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.setCpuMask(c.mask);
        const grain::Grain& m = make(c.sse2);
        const kernels::KernelSet want = kernels::selectKernels(real & c.mask, c.sse2);
        const kernels::KernelSet& got = m.kernels();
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
