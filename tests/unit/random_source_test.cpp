// The generator's draws against values worked out apart from this code, from the recipe:
// state' = state x 1664525 + 1013904223 modulo 2^64; a uniform is the new state's low 23 bits over
// 2^23; the polar method takes y from the second uniform, caches x as a float spare, and rounds s
// to float for the logarithm (itself rounded to float) and for the division.
#include "noise/random_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

namespace {

using noise::RandomSource;

TEST(RandomSource, FirstDrawsFromStateZero) {
    uint64_t state = 0;
    RandomSource rs(state);
    EXPECT_EQ(rs.step(), 0x3C6EF35Fu);
    EXPECT_EQ(state, 0x3C6EF35Fu);

    state = 0;
    EXPECT_EQ(rs.nextUniform(), 7271263.0f / 8388608.0f);

    state = 0;
    EXPECT_EQ(rs.nextByte(), 95);
}

TEST(RandomSource, StepWrapsModulo64Bits) {
    uint64_t state = ~uint64_t{0};
    RandomSource rs(state);
    EXPECT_EQ(rs.step(), 1012239698u);
}

TEST(RandomSource, UniformsAreLow23BitsOverTwoTo23) {
    const struct {
        uint64_t seed;
        std::vector<int> numerators; // of the first draws, over 2^23
    } cases[] = {
        {0, {7271263, 5253426, 5043945, 7951156, 5432579, 3065478}},
        {~uint64_t{0}, {5606738, 1559689, 257108}},
        // States whose next low 23 bits are all ones, and all zeros: the ends of the range.
        {7714592, {8388607}},
        {5640165, {0}},
    };
    for (const auto& c : cases) {
        uint64_t state = c.seed;
        RandomSource rs(state);
        for (const int k : c.numerators)
            EXPECT_EQ(rs.nextUniform(), static_cast<float>(k) / 8388608.0f) << c.seed;
    }
}

TEST(RandomSource, GaussiansFromSeedZero) {
    uint64_t state = 0;
    RandomSource rs(state);
    // To the last bit: rounding s or the logarithm anywhere else moves the first one by 1e-9.
    EXPECT_EQ(rs.nextGaussian(), 0x1.4fcdc94aad40dp-2); // 0.32793344991961...
    ASSERT_TRUE(rs.hasSpare());
    const uint64_t afterPair = state;
    EXPECT_EQ(afterPair, 1687669940693298u);

    EXPECT_EQ(rs.nextGaussian(), 0x1.e7c9d0p-1) << "the spare, a float"; // 0.95271158...
    EXPECT_EQ(state, afterPair) << "the spare is returned without a step";

    EXPECT_NEAR(rs.nextGaussian(), 0.5694172, 5e-7);
    EXPECT_NEAR(rs.nextGaussian(), 0.1287781, 5e-7);
}

// Pairs outside the unit circle are drawn and dropped: two steps each, before the pair that is
// kept.
TEST(RandomSource, RejectedPairsConsumeTwoStepsEach) {
    const struct {
        uint64_t seed;
        int rejected;
        uint64_t stateAfter;
        double first;
        double spare;
    } cases[] = {
        {0, 0, 1687669940693298u, 0.3279334499196132, 0.9527115821838379},
        {10, 1, 1661016835966656222u, -0.2834475248486522, -1.9229179620742798},
        {1, 2, 7011415554029830463u, -0.2045793361397457, 0.25244438648223877},
    };
    for (const auto& c : cases) {
        uint64_t state = c.seed;
        RandomSource rs(state);
        EXPECT_DOUBLE_EQ(rs.nextGaussian(), c.first) << c.seed;
        EXPECT_EQ(state, c.stateAfter) << c.seed;
        EXPECT_EQ(state, noise::advanceState(c.seed, 2 * (c.rejected + 1))) << c.seed;
        EXPECT_DOUBLE_EQ(rs.nextGaussian(), c.spare) << c.seed;
    }
}

TEST(RandomSource, SeedsEqualInLow23BitsGiveEqualDraws) {
    uint64_t a = 5;
    uint64_t b = 8388613;
    RandomSource ra(a);
    RandomSource rb(b);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(ra.nextUniform(), rb.nextUniform()) << i;
        ASSERT_EQ(ra.nextGaussian(), rb.nextGaussian()) << i;
        ASSERT_EQ(ra.nextByte(), rb.nextByte()) << i;
        ASSERT_EQ(ra.nextNoise(3.5f), rb.nextNoise(3.5f)) << i;
    }
}

TEST(RandomSource, BytesRunThroughAll256Values) {
    for (const uint64_t seed : {uint64_t{0}, uint64_t{12345}, ~uint64_t{0}}) {
        uint64_t state = seed;
        RandomSource rs(state);
        std::set<int> seen;
        for (int i = 0; i < 256; ++i)
            seen.insert(rs.nextByte());
        EXPECT_EQ(seen.size(), 256u) << seed;
    }
}

TEST(RandomSource, NoiseIsTheGaussianTimesTheDeviation) {
    uint64_t state = 77;
    RandomSource rs(state);
    // Variance 2 from seed 77.
    for (const double want :
         {0.1461132559252812, -1.6438322904587506, -2.502504911309003, 0.45965053743356604})
        EXPECT_DOUBLE_EQ(rs.nextNoise(2.0f), want);
}

TEST(RandomSource, ZeroVarianceDrawsNothingAndKeepsTheSpare) {
    uint64_t state = 0;
    RandomSource rs(state);
    EXPECT_EQ(rs.nextNoise(0.0f), 0.0);
    EXPECT_EQ(state, 0u);
    EXPECT_FALSE(rs.hasSpare());

    // Variance 4 from seed 0: twice the first deviate, with its spare held.
    EXPECT_DOUBLE_EQ(rs.nextNoise(4.0f), 0.6558668998392264);
    ASSERT_TRUE(rs.hasSpare());
    const uint64_t held = state;

    EXPECT_EQ(rs.nextNoise(0.0f), 0.0);
    EXPECT_EQ(state, held);
    ASSERT_TRUE(rs.hasSpare());
    // The spare, 0.9527115821838379, at deviation 3.
    EXPECT_DOUBLE_EQ(rs.nextNoise(9.0f), 2.8581347465515137);
    EXPECT_EQ(state, held);
}

TEST(RandomSource, VarianceWithoutRealRootStillAdvancesTheStream) {
    for (const float bad : {-1.0f, std::nanf("")}) {
        uint64_t a = 3;
        uint64_t b = 3;
        RandomSource ra(a);
        RandomSource rb(b);
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(ra.nextNoise(bad), 0.0);
            rb.nextNoise(1.0f);
            ASSERT_EQ(a, b);
            ASSERT_EQ(ra.hasSpare(), rb.hasSpare());
        }
    }
}

TEST(RandomSource, AdvanceStateMatchesStepping) {
    for (const uint64_t seed : {uint64_t{0}, uint64_t{0xFFFFFFFFFFFFFFF0}, uint64_t{424242}}) {
        uint64_t state = seed;
        RandomSource rs(state);
        for (uint64_t n = 0; n < 300; ++n) {
            ASSERT_EQ(noise::advanceState(seed, n), state) << n;
            rs.step();
        }
    }
}

} // namespace
