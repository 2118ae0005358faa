#include "noise/random_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>

namespace {

using noise::RandomSource;

TEST(RandomSource, FirstDrawsFromStateZero) {
    uint64_t state = 0;
    RandomSource rs(state);
    EXPECT_EQ(rs.step(), 0x3C6EF35Fu);
    EXPECT_EQ(state, 0x3C6EF35Fu);

    state = 0;
    EXPECT_EQ(rs.nextUniform(), 7271263.0f / 8388608.0f);
    EXPECT_NEAR(7271263.0 / 8388608.0, 0.8668021, 1e-7);

    state = 0;
    EXPECT_EQ(rs.nextByte(), 95);
}

TEST(RandomSource, StepWrapsModulo64Bits) {
    uint64_t state = ~uint64_t{0};
    RandomSource rs(state);
    EXPECT_EQ(rs.step(), ~uint64_t{0} * 1664525u + 1013904223u);
}

TEST(RandomSource, UniformIsLow23BitsOverTwoTo23) {
    // From states that step to known low bits: 0 and the largest 23-bit value.
    uint64_t state = 0;
    RandomSource rs(state);
    for (int i = 0; i < 1000; ++i) {
        const uint64_t before = state;
        const float u = rs.nextUniform();
        const uint64_t after = before * 1664525u + 1013904223u;
        EXPECT_EQ(u, static_cast<float>(after & 0x7FFFFF) / 8388608.0f);
        EXPECT_GE(u, 0.0f);
        EXPECT_LE(u, 1.0f - 0x1p-23f);
    }
}

TEST(RandomSource, GaussianFromSeedZero) {
    uint64_t state = 0;
    RandomSource rs(state);
    const double first = rs.nextGaussian();
    EXPECT_NEAR(first, 0.3279334, 5e-7);
    // The first pair: x from u1, y from u2.
    const double x = 2.0 * (7271263.0 / 8388608.0) - 1.0;
    EXPECT_NEAR(x, 0.7336042, 5e-7);
    ASSERT_TRUE(rs.hasSpare());
    const uint64_t afterPair = state;
    EXPECT_EQ(afterPair, noise::advanceState(0, 2));

    const double second = rs.nextGaussian();
    EXPECT_NEAR(second, 0.9527116, 5e-7);
    EXPECT_EQ(state, afterPair) << "the spare is returned without a step";
    EXPECT_EQ(second, static_cast<double>(static_cast<float>(second)))
        << "the spare is cached as a float";

    EXPECT_NEAR(rs.nextGaussian(), 0.5694172, 5e-7);
    EXPECT_NEAR(rs.nextGaussian(), 0.1287781, 5e-7);
}

TEST(RandomSource, GaussianPairFollowsThePolarFormula) {
    // Seed 0's first pair, recomputed from its definition with s rounded to float.
    const double x = 2.0 * (7271263.0 / 8388608.0) - 1.0;
    uint64_t state = 0;
    RandomSource probe(state);
    probe.nextUniform();
    const double y = 2.0 * probe.nextUniform() - 1.0;
    EXPECT_NEAR(y, 0.2525144, 5e-7);
    const double s = x * x + y * y;
    EXPECT_NEAR(s, 0.6019386, 5e-7);
    const float sf = static_cast<float>(s);
    const double factor =
        std::sqrt(-2.0 * static_cast<double>(static_cast<float>(std::log(double{sf}))) / sf);

    state = 0;
    RandomSource rs(state);
    EXPECT_EQ(rs.nextGaussian(), y * factor);
    EXPECT_EQ(rs.nextGaussian(), static_cast<double>(static_cast<float>(x * factor)));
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

TEST(RandomSource, ZeroVarianceDrawsNothingAndKeepsTheSpare) {
    uint64_t state = 0;
    RandomSource rs(state);
    EXPECT_EQ(rs.nextNoise(0.0f), 0.0);
    EXPECT_EQ(state, 0u);
    EXPECT_FALSE(rs.hasSpare());

    rs.nextNoise(4.0f); // draws a pair and holds its spare
    ASSERT_TRUE(rs.hasSpare());
    const float spare = rs.spare();
    const uint64_t held = state;

    EXPECT_EQ(rs.nextNoise(0.0f), 0.0);
    EXPECT_EQ(state, held);
    ASSERT_TRUE(rs.hasSpare());
    EXPECT_EQ(rs.nextNoise(9.0f), static_cast<double>(spare) * 3.0);
    EXPECT_EQ(state, held);
}

TEST(RandomSource, NoiseIsGaussianTimesDeviation) {
    uint64_t a = 77;
    uint64_t b = 77;
    RandomSource noiseSource(a);
    RandomSource gaussSource(b);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(noiseSource.nextNoise(2.0f), gaussSource.nextGaussian() * std::sqrt(2.0));
    }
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

TEST(RandomSource, RejectedPairsConsumeTwoStepsEach) {
    // Walk many deviates and check that every draw of a new pair used an even number of steps
    // and that it matches a replay of the rejection rule.
    uint64_t state = 99;
    uint64_t replay = 99;
    RandomSource rs(state);
    for (int i = 0; i < 5000; ++i) {
        const double g = rs.nextGaussian();
        if (!rs.hasSpare()) continue; // that was a spare
        double y = 0;
        double x = 0;
        double s = 0;
        do {
            replay = replay * 1664525u + 1013904223u;
            x = 2.0 * noise::uniformFromState(replay) - 1.0;
            replay = replay * 1664525u + 1013904223u;
            y = 2.0 * noise::uniformFromState(replay) - 1.0;
            s = x * x + y * y;
        } while (s >= 1.0 || s == 0.0);
        ASSERT_EQ(replay, state);
        ASSERT_EQ(g, y * RandomSource::polarFactor(s));
    }
}

} // namespace
