// Stored values of the noise planes and seed tables: the worked examples, the rounding and
// saturation of the integer store, the blend limits, and the fast construction held to the plain
// recipe plane for plane.
#include "host.h"
#include "kernels/kernel_set.h"
#include "noise/avx2_stages.h"
#include "noise/noise_build.h"
#include "noise/polar_log.h"
#include "noise_reference.h"
#include "noise_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using noise::BuildPath;
using noise::ClipFamily;
using noise::ClipShape;
using noise::NoiseParams;
using noise::NoisePlan;
using noise::NoiseTables;

// Bit depth picks which table gets filled: 32 bits fills noiseFloat and leaves noiseInt empty, the
// integer depths do the reverse. Two planes carry noise here, luma at index 0 and chroma at index
// 1, and each frame takes one seed byte for each of them.
ClipShape yuv420(int width, int height, int frames, int bits = 8) {
    return testing_support::clipShape(ClipFamily::Yuv, width, height, frames, 1, 1, 1, bits);
}

// With no chroma, index 1 of the tables stays empty and a frame takes a single seed byte, so a
// grey build is the luma part of a yuv420 build with the same size, luma settings and seed.
ClipShape grey(int width, int height, int frames, int bits = 8) {
    return testing_support::clipShape(ClipFamily::Grey, width, height, frames, 1, 0, 0, bits);
}

NoiseParams params(float var, float uvar, float hcorr, float vcorr, bool constant = false) {
    NoiseParams p;
    p.var = var;
    p.uvar = uvar;
    p.hcorr = hcorr;
    p.vcorr = vcorr;
    p.constant = constant;
    return p;
}

// The construction path the filter takes on this machine, from the filter's own selector.
BuildPath hostPath() {
    return kernels::selectKernels(host::detectCpuFlags(), true).construction;
}

// True only if the filter's selector picks AVX2. Tests that call functions in noise::avx2 directly
// must ask this first, since those need instructions the CPU may not have.
bool hostHasAvx2() {
    return hostPath() == BuildPath::Avx2;
}

// The seed is copied into a local state that the builder advances by reference, so the caller's
// seed stays as it was. Pass stateOut to see where the random stream ended, which tells how many
// numbers were drawn even when the tables look right.
NoiseTables build(const ClipShape& shape, const NoiseParams& p, uint64_t seed,
                  BuildPath path = hostPath(), uint64_t* stateOut = nullptr) {
    uint64_t state = seed;
    NoiseTables t = noise::buildNoiseTables(noise::planNoise(shape, p), state, path);
    if (stateOut) *stateOut = state;
    return t;
}

TEST(NoiseValues, Greyscale16x2WorkedRowAndSeeds) {
    const NoiseTables t = build(grey(16, 2, 3), params(100.0f, 0.0f, 0.0f, 0.0f), 0);
    // Two picture rows give four stored rows: 16 * 4 = 64 values. The assertion stops the test
    // here on a short plane, because the next statement reads 16 values through iterators.
    ASSERT_EQ(t.noiseInt[0].size(), 64u);
    const std::vector<int16_t> row0(t.noiseInt[0].begin(), t.noiseInt[0].begin() + 16);
    EXPECT_EQ(row0,
              (std::vector<int16_t>{13, 1, 6, 7, -3, -10, 24, 0, 2, -12, 13, -12, 0, -2, -3, 12}));
    // One byte for each of the three frames.
    EXPECT_EQ(t.frameSeeds, (std::vector<uint8_t>{73, 20, 99}));
    EXPECT_TRUE(t.noiseInt[1].empty());
    EXPECT_TRUE(t.noiseFloat[0].empty());
}

TEST(NoiseValues, Greyscale16x2RowZeroIsDeviates18To33) {
    // White noise: the line fill takes deviates 1 to 16 and row 0's predecessor 17.
    uint64_t state = 0;
    // The source works on the caller's state variable. Starting it from the same seed as the build
    // below replays the same stream one deviate at a time.
    noise::RandomSource rs(state);
    // These 17 deviates are drawn but leave no trace in the row: with both correlations 0, neither
    // the line above nor the sample to the left has any weight. They still have to be skipped to
    // reach deviate 18, which is sample 0.
    for (int i = 0; i < 17; ++i)
        rs.nextNoise(100.0f);
    const NoiseTables t = build(grey(16, 2, 3), params(100.0f, 0.0f, 0.0f, 0.0f), 0);
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(t.noiseInt[0][x], noise::storedInt(rs.nextNoise(100.0f)));
}

TEST(NoiseValues, ZeroVarianceDrawsOnlySeedBytes) {
    uint64_t state = 0;
    const NoiseTables t =
        build(yuv420(16, 2, 3), params(0.0f, 0.0f, 0.5f, 0.5f), 0, hostPath(), &state);
    EXPECT_EQ(t.frameSeeds, (std::vector<uint8_t>{95, 50, 233, 52, 3, 134}));
    // Two noise planes times three frames make six seed bytes, one step of the state each. A
    // single deviate drawn for either plane would move the state further.
    EXPECT_EQ(state, noise::advanceState(0, 6));
    for (int p = 0; p < 2; ++p) {
        // A plane without variance is still allocated at its full size and filled with zeros.
        ASSERT_EQ(t.noiseInt[p].size(), 64u);
        for (const int16_t v : t.noiseInt[p])
            EXPECT_EQ(v, 0);
    }

    // Without frames there are no seed bytes either, so nothing is drawn at all.
    const NoiseTables none =
        build(yuv420(16, 2, 0), params(0.0f, 0.0f, 0.5f, 0.5f), 0, hostPath(), &state);
    EXPECT_TRUE(none.frameSeeds.empty());
    // The first build left an advanced state in this variable and the second overwrote it, so 0
    // here is the untouched seed of the second build.
    EXPECT_EQ(state, 0u);
}

TEST(NoiseValues, ZeroChromaVarianceStillDrawsChromaSeeds) {
    uint64_t withChroma = 0;
    uint64_t withoutChroma = 0;
    const NoiseTables a =
        build(yuv420(32, 8, 5), params(2.0f, 0.0f, 0.2f, 0.3f), 11, hostPath(), &withChroma);
    // Greyscale of the same size draws the same luma plane and luma seeds, and no chroma.
    const NoiseTables b =
        build(grey(32, 8, 5), params(2.0f, 0.0f, 0.2f, 0.3f), 11, hostPath(), &withoutChroma);
    EXPECT_EQ(a.noiseInt[0], b.noiseInt[0]);
    // Five frames give five luma seeds followed by five chroma seeds. The size must be known
    // before std::equal, which reads as many elements from a as b holds.
    ASSERT_EQ(a.frameSeeds.size(), 10u);
    EXPECT_TRUE(std::equal(b.frameSeeds.begin(), b.frameSeeds.end(), a.frameSeeds.begin()));
    // The two builds differ by exactly the five chroma seed draws, so the all-zero chroma plane
    // used up no deviates.
    EXPECT_EQ(withChroma, noise::advanceState(withoutChroma, 5));
    for (const int16_t v : a.noiseInt[1])
        ASSERT_EQ(v, 0);
}

TEST(NoiseValues, IntegerStoreRoundsHalfAwayAndSaturates) {
    // Rounding comes before saturation: -32768.5 rounds away from zero to -32769 and is then held
    // at -32768. The value 0.49999997 is just below a half; adding 0.5 in float precision would
    // give 1.0 and store 1 instead of 0. Values such as 1e300 must be limited before any integer
    // conversion, which is undefined in C++ when out of range, and NaN is stored as 0.
    const struct {
        double in;
        int16_t out;
    } cases[] = {{2.5, 3},         {-2.5, -3},       {2.4999, 2},        {-0.5, -1},
                 {0.49999997, 0},  {384.0, 384},     {1.5 * 256, 384},   {32767.4, 32767},
                 {32767.5, 32767}, {40000.0, 32767}, {-32768.5, -32768}, {-1e9, -32768},
                 {1e300, 32767},   {-1e300, -32768}, {std::nan(""), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(noise::storedInt(c.in), c.out) << c.in;
}

TEST(NoiseValues, VectorStoreRoundsAsTheScalarStoreAtEveryTie) {
    if (!hostHasAvx2()) GTEST_SKIP() << "no AVX2 on this CPU";
    // With no vertical weight and unit scale the stored value is the rounding of h itself: every
    // float within two steps of each integer and each half beyond the 16-bit range, and the
    // non-finite values.
    std::vector<double> h;
    // 66001 integers, two centres each and five values a centre give 660010 entries, and the seven
    // added below make 660017. That is one more than a multiple of 16, so the values left over
    // after full vector groups are covered too.
    for (int k = -33000; k <= 33000; ++k) {
        for (const float centre : {static_cast<float>(k), static_cast<float>(k) + 0.5f}) {
            float down = centre;
            float up = centre;
            h.push_back(centre);
            for (int step = 0; step < 2; ++step) {
                // Both arguments are float, so this steps to the neighbouring float although h
                // holds doubles. From 2.5 the step is 2^-22; from 0 it lands on the smallest
                // denormals of either sign.
                down = std::nextafter(down, -INFINITY);
                up = std::nextafter(up, INFINITY);
                h.push_back(down);
                h.push_back(up);
            }
        }
    }
    for (const double v : {0.49999997, -0.49999997, 1e300, -1e300, static_cast<double>(INFINITY),
                           static_cast<double>(-INFINITY), std::nan("")}) {
        h.push_back(v);
    }
    std::vector<float> line(h.size(), 0.0f);
    std::vector<int16_t> out(h.size());
    noise::avx2::blendStoreInt(h.data(), line.data(), out.data(), h.size(), 1.0, 0.0, 1.0);
    for (size_t i = 0; i < h.size(); ++i)
        ASSERT_EQ(out[i], noise::storedInt(h[i])) << h[i];
}

TEST(NoiseValues, HighDepthStrongGrainSaturates) {
    // At 16 bits a variance of 10000 (sigma 100 in 8-bit units) puts many values beyond 128, so
    // past the 16-bit range once scaled by 256: they saturate, never wrap to the other sign.
    const NoiseTables t = build(grey(64, 64, 1, 16), params(10000.0f, 0.0f, 0.0f, 0.0f), 3);
    uint64_t state = 3;
    noise::RandomSource rs(state);
    // One line of 64 deviates plus the predecessor of row 0, as in the worked row above.
    for (int i = 0; i < 64 + 1; ++i)
        rs.nextNoise(10000.0f);
    int saturated = 0;
    for (int x = 0; x < 64; ++x) {
        const double w = rs.nextNoise(10000.0f);
        const int16_t v = t.noiseInt[0][x];
        // The limit suits both signs. 32767.5 rounds to 32768, which is out of range and saturates
        // to 32767, while -32767.5 rounds to -32768, which is in range and also the value expected
        // below.
        if (std::fabs(w * 256.0) >= 32767.5) {
            EXPECT_EQ(v, w > 0 ? 32767 : -32768) << x;
            ++saturated;
        } else {
            EXPECT_EQ(v, noise::storedInt(w * 256.0));
        }
    }
    // Guards the test itself: if no sample passed the limit, the saturating branch would never
    // have been checked.
    EXPECT_GT(saturated, 0);
}

TEST(NoiseValues, FloatStorageIsScaledByOneOver255) {
    const NoiseTables t = build(grey(16, 2, 1, 32), params(100.0f, 0.0f, 0.0f, 0.0f), 0);
    ASSERT_EQ(t.noiseFloat[0].size(), 64u);
    EXPECT_TRUE(t.noiseInt[0].empty());
    uint64_t state = 0;
    noise::RandomSource rs(state);
    for (int i = 0; i < 17; ++i)
        rs.nextNoise(100.0f);
    // The factor is rounded to float before it multiplies the deviate, and the product is rounded
    // to float again. The comparison is exact, so keeping 1/255 in double here could miss by a
    // last bit.
    const float scale = static_cast<float>(1.0 / 255.0);
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(t.noiseFloat[0][x], static_cast<float>(rs.nextNoise(100.0f) * scale));
    }
}

TEST(NoiseValues, FullHorizontalCorrelationRepeatsEachRowsPredecessor) {
    // hcorr 1, vcorr 0: every sample of a row is the row's starting predecessor.
    const NoiseTables t = build(grey(32, 4, 1, 32), params(1.0f, 0.0f, 1.0f, 0.0f), 9);
    // A picture height of 4 gives 8 stored rows, and all of them are checked.
    for (int y = 0; y < 8; ++y) {
        for (int x = 1; x < 32; ++x)
            ASSERT_EQ(t.noiseFloat[0][y * 32 + x], t.noiseFloat[0][y * 32]);
    }
    // Each row draws a predecessor of its own, so rows are flat but differ from one another.
    // Without this check a wholly constant plane would pass.
    EXPECT_NE(t.noiseFloat[0][0], t.noiseFloat[0][32]);
}

TEST(NoiseValues, FullVerticalCorrelationRepeatsTheLineFill) {
    uint64_t state = 9;
    noise::RandomSource rs(state);
    // The fill is kept as float, so each deviate loses precision once here and once more after
    // scaling. The expected value below repeats both roundings in that order.
    std::vector<float> fill(32);
    for (float& v : fill)
        v = static_cast<float>(rs.nextNoise(1.0f));
    // With vcorr 1 each row is a copy of the line above it, back to the fill, so the horizontal
    // correlation of 0.3 must have no effect on what is stored.
    const NoiseTables t = build(grey(32, 4, 1, 32), params(1.0f, 0.0f, 0.3f, 1.0f), 9);
    const float scale = static_cast<float>(1.0 / 255.0);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 32; ++x) {
            ASSERT_EQ(t.noiseFloat[0][y * 32 + x], static_cast<float>(double{fill[x]} * scale));
        }
    }
}

TEST(NoiseValues, SeedsEqualInLow23BitsGiveEqualTables) {
    const NoiseTables a = build(yuv420(48, 16, 20, 10), params(3.0f, 2.0f, 0.4f, 0.6f), 5);
    // 8388613 is 2^23 + 5, so it has the same low 23 bits as seed 5. Seed 6 differs within those
    // bits and has to give other noise.
    const NoiseTables b = build(yuv420(48, 16, 20, 10), params(3.0f, 2.0f, 0.4f, 0.6f), 8388613);
    const NoiseTables c = build(yuv420(48, 16, 20, 10), params(3.0f, 2.0f, 0.4f, 0.6f), 6);
    EXPECT_EQ(a.noiseInt[0], b.noiseInt[0]);
    EXPECT_EQ(a.noiseInt[1], b.noiseInt[1]);
    EXPECT_EQ(a.frameSeeds, b.frameSeeds);
    EXPECT_NE(a.noiseInt[0], c.noiseInt[0]);
}

TEST(NoiseValues, ChromaDependsOnFrameCountOnlyUpTo256) {
    const NoiseParams p = params(2.0f, 3.0f, 0.1f, 0.1f);
    const NoiseTables f10 = build(yuv420(32, 8, 10), p, 1);
    const NoiseTables f300 = build(yuv420(32, 8, 300), p, 1);
    const NoiseTables f256 = build(yuv420(32, 8, 256), p, 1);
    const NoiseTables f5000 = build(yuv420(32, 8, 5000), p, 1);
    EXPECT_EQ(f10.noiseInt[0], f300.noiseInt[0]);
    EXPECT_NE(f10.noiseInt[1], f300.noiseInt[1]);
    EXPECT_EQ(f256.noiseInt[1], f300.noiseInt[1]);
    EXPECT_EQ(f256.noiseInt[1], f5000.noiseInt[1]);
    // Vector equality compares lengths too, so this also shows that the seed table stops growing
    // at 256 frames.
    EXPECT_EQ(f256.frameSeeds, f5000.frameSeeds);
}

TEST(NoiseValues, NegativeVarianceAdvancesLikeAPositiveOne) {
    uint64_t negative = 0;
    uint64_t positive = 0;
    const NoiseTables a =
        build(yuv420(32, 8, 7), params(-1.0f, 2.0f, 0.5f, 0.5f), 4, hostPath(), &negative);
    const NoiseTables b =
        build(yuv420(32, 8, 7), params(1.0f, 2.0f, 0.5f, 0.5f), 4, hostPath(), &positive);
    // A negative variance stores zeros but uses up its deviates, unlike a variance of zero, which
    // draws none. Skipping the draws would shift the stream for the chroma plane and the seeds
    // that are compared next.
    EXPECT_EQ(negative, positive);
    EXPECT_EQ(a.noiseInt[1], b.noiseInt[1]);
    EXPECT_EQ(a.frameSeeds, b.frameSeeds);
    for (const int16_t v : a.noiseInt[0])
        ASSERT_EQ(v, 0);
}

// Bit patterns, so that NaN and the sign of zero count too.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        uint32_t x = 0;
        uint32_t y = 0;
        // Copying the bytes is the permitted way to see a float's bits; reading it through a
        // uint32_t pointer would break the aliasing rules.
        std::memcpy(&x, &a[i], sizeof x);
        std::memcpy(&y, &b[i], sizeof y);
        if (x != y) return false;
    }
    return true;
}

// Whole planes, seed tables and the final state from every path against the plain recipe.
struct EquivalenceCase {
    const char* name;
    ClipShape shape;
    NoiseParams params;
    uint64_t seed;
};

// Works on a copy and replaces only family and component count, so the size, depth and zero chroma
// shifts of the grey shape carry over to the RGB cases.
ClipShape withFamily(ClipShape s, ClipFamily family, int components) {
    s.family = family;
    s.components = components;
    return s;
}

TEST(NoiseValues, FastPathsStoreTheReferenceValues) {
    ClipShape yuv444 = yuv420(200, 37, 3, 12);
    yuv444.chromaWidthShift = 0;
    yuv444.chromaHeightShift = 0;
    // Sizes such as 333x101 and 45x9 leave partial vector groups at row ends, and 1x1 has no full
    // group at all. The 400-frame case lies above the 256-frame cap, and two seeds have bits set
    // above the low 23.
    const EquivalenceCase cases[] = {
        {"1080p 4:2:0 8-bit", yuv420(1920, 1080, 300), params(1.0f, 0.5f, 0.5f, 0.5f), 0},
        {"640x480 10-bit", yuv420(640, 480, 100, 10), params(4.0f, 2.0f, 0.0f, 0.0f), 12345},
        {"4:4:4 12-bit odd rows", yuv444, params(7.5f, 3.25f, 0.9f, 0.1f), 0xFFFFFFFFFFFFFFFF},
        {"float", yuv420(333, 101, 17, 32), params(2.0f, 1.0f, 0.3f, 0.7f), 7},
        {"16-bit strong", grey(130, 50, 1, 16), params(5000.0f, 0.0f, 0.2f, 0.2f), 99},
        {"packed RGB", withFamily(grey(90, 30, 2), ClipFamily::PackedRgb, 4),
         params(3.0f, 9.0f, 1.0f, 1.0f), 31},
        {"planar RGB float", withFamily(grey(45, 9, 400, 32), ClipFamily::PlanarRgb, 3),
         params(0.01f, 0.0f, 0.05f, 0.95f), 1u << 31},
        {"constant 14-bit", yuv420(16, 2, 3, 14), params(50.0f, 20.0f, 0.5f, 0.5f, true), 2},
        {"luma without grain", yuv420(64, 20, 1), params(0.0f, 6.0f, 0.5f, 0.5f), 8},
        {"tiny", grey(1, 1, 1), params(1.0f, 0.0f, 0.5f, 0.5f), 0},
    };
    for (const EquivalenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const NoisePlan plan = noise::planNoise(c.shape, c.params);
        uint64_t refState = c.seed;
        const NoiseTables ref = noise::buildNoiseTablesReference(plan, refState);
        for (const BuildPath path : {BuildPath::Portable, BuildPath::Avx2}) {
            if (path == BuildPath::Avx2 && !hostHasAvx2()) continue;
            SCOPED_TRACE(path == BuildPath::Avx2 ? "avx2" : "portable");
            uint64_t state = c.seed;
            const NoiseTables t = noise::buildNoiseTables(plan, state, path);
            // Equal states mean both builds used up the same amount of the random stream. A path
            // that drew too much after its last stored value would show only here.
            EXPECT_EQ(state, refState);
            EXPECT_EQ(t.frameSeeds, ref.frameSeeds);
            for (int p = 0; p < 2; ++p) {
                EXPECT_EQ(t.noiseInt[p], ref.noiseInt[p]) << p;
                ASSERT_EQ(t.noiseFloat[p].size(), ref.noiseFloat[p].size());
                EXPECT_TRUE(sameBits(t.noiseFloat[p], ref.noiseFloat[p])) << p;
            }
        }
    }
}

TEST(NoiseValues, BatchedDeviatesContinueTheSingleDrawStream) {
    // Counts around the batch sizes, starting with and without a pending spare, and one stream
    // carried across many calls: after each call state and spare must be where single draws
    // leave them.
    using Draw = void (*)(noise::RandomSource&, double, double*, size_t);
    const struct {
        const char* name;
        Draw draw;
        bool available;
    } paths[] = {{"portable", noise::drawDeviatesPortable, true},
                 {"avx2", noise::avx2::drawDeviates, hostHasAvx2()}};
    for (const auto& path : paths) {
        if (!path.available) continue;
        SCOPED_TRACE(path.name);
        uint64_t fastState = 17;
        uint64_t refState = 17;
        noise::RandomSource fast(fastState);
        noise::RandomSource ref(refState);
        std::vector<double> out(1200);
        std::vector<size_t> counts;
        // An odd running total of deviates leaves a spare, so the counts reach both starting
        // conditions. After 0 and 1 a spare is pending, count 2 begins and ends with one, and
        // count 3 brings the total to 6 and clears it. Count 0 must change nothing.
        for (size_t c = 0; c < 120; ++c)
            counts.push_back(c);
        for (const size_t c : {511u, 512u, 513u, 1023u, 1024u, 1025u, 1100u})
            counts.push_back(c);
        for (const size_t count : counts) {
            path.draw(fast, 1.5, out.data(), count);
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(out[i], ref.nextGaussian() * 1.5) << count;
            ASSERT_EQ(fastState, refState) << count;
            ASSERT_EQ(fast.hasSpare(), ref.hasSpare()) << count;
            if (ref.hasSpare()) {
                // The reference never sees the factor 1.5 in its own state, so the batch must keep
                // its spare unscaled. The next call may ask for a different scale.
                ASSERT_EQ(fast.spare(), ref.spare()) << count;
            }
        }
    }
}

TEST(NoiseValues, VectorLogEqualsTheLibraryLogForEveryReachableFloat) {
    if (!hostHasAvx2()) GTEST_SKIP() << "no AVX2 on this CPU";
    // s is a multiple of 2^-44 below 1 (then rounded to float), so every float from 2^-44 to 1
    // covers all it can be.
    const uint32_t first = 0x29800000; // 2^-44
    const uint32_t last = 0x3F800000;  // 1.0
    constexpr size_t kChunk = 1 << 16;
    std::vector<float> in(kChunk);
    std::vector<float> out(kChunk);
    uint64_t mismatches = 0;
    // For positive floats, consecutive bit patterns are consecutive values, so counting through
    // the integers visits every float in the range.
    for (uint64_t base = first; base <= last; base += kChunk) {
        // The range holds 5632 full chunks and one float more, so the last batch is 1.0 alone.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, last - base + 1));
        for (size_t i = 0; i < n; ++i) {
            const uint32_t bits = static_cast<uint32_t>(base + i);
            std::memcpy(&in[i], &bits, sizeof bits);
        }
        noise::avx2::polarLogBatch(in.data(), out.data(), n);
        for (size_t i = 0; i < n; ++i) {
            if (out[i] != noise::polarLog(in[i])) {
                // Reports the first nine differences only and keeps counting, as a systematic
                // error could otherwise print millions of lines.
                if (++mismatches < 10) ADD_FAILURE() << in[i] << ": " << out[i];
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(NoiseValues, PortableLogEqualsTheLibraryLog) {
    // s is a multiple of 2^-44 up to 1, rounded to float. Edge cases first: the range's ends, both
    // sides of every slice edge in every binade, and 0x3C413D3A, the one float of the range whose
    // approximation alone rounds the other way, so only the library fallback gets it right. Then
    // random floats of the range, in runs that end anywhere in a block.
    const uint32_t first = 0x29800000; // 2^-44
    const uint32_t last = 0x3F800000;  // 1.0
    std::vector<uint32_t> bits = {first, first + 1, last - 1, last, 0x3C413D3A};
    for (uint32_t binade = first; binade < last; binade += 1u << 23) {
        for (uint32_t slice = 0; slice < noise::kLogSlices; ++slice) {
            const uint32_t edge = binade + (noise::kLogBase & 0x7FFFFF) +
                                  (slice << noise::kLogSliceShift) - (1u << 23);
            for (const uint32_t b : {edge - 1, edge, edge + 1}) {
                // In the lowest binade the first edge lies below 2^-44, because the mantissa bits
                // of kLogBase are less than the 1u << 23 taken off. Such patterns are outside the
                // range under test and are dropped.
                if (b >= first && b <= last) bits.push_back(b);
            }
        }
    }
    std::mt19937 rng(26);
    // Uniform over bit patterns, not over values, so each binade gets about the same share and
    // tiny inputs come up as often as those near 1.
    std::uniform_int_distribution<uint32_t> anyBits(first, last);
    for (int i = 0; i < (1 << 18); ++i)
        bits.push_back(anyBits(rng));
    std::vector<float> in(bits.size());
    std::memcpy(in.data(), bits.data(), bits.size() * sizeof(float));
    std::vector<float> out(in.size());
    std::uniform_int_distribution<size_t> runLength(0, 200);
    for (size_t start = 0; start < in.size();) {
        // A run may be 0 long, which tries an empty call and leaves start in place; a later draw
        // moves on. The last run is cut to what remains.
        const size_t n = std::min(runLength(rng), in.size() - start);
        noise::polarLogs(in.data() + start, out.data() + start, n);
        start += n;
    }
    for (size_t i = 0; i < in.size(); ++i) {
        const float want = noise::polarLog(in[i]);
        // Compares bytes, so unlike a float comparison it also tells 0 from -0.
        ASSERT_EQ(std::memcmp(&out[i], &want, sizeof want), 0)
            << std::hexfloat << in[i] << ": " << out[i] << " against " << want;
    }
}

} // namespace
