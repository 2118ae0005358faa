// The filter's only source of randomness: a linear congruential generator on a state the filter
// owns, with byte, uniform and Gaussian draws. Every value is reproducible bit for bit from the
// seed, so the rounding points below are part of the contract, not an implementation detail.
#ifndef MOTTLE_NOISE_RANDOM_SOURCE_H
#define MOTTLE_NOISE_RANDOM_SOURCE_H

#include <cmath>
#include <cstdint>
#include <cstring>

namespace noise {

constexpr uint64_t kLcgMultiplier = 1664525u;
constexpr uint64_t kLcgIncrement = 1013904223u;
constexpr uint32_t kUniformMask = 0x7FFFFF;
constexpr uint32_t kOneBits = 0x3F800000;

// The state n steps ahead, in O(log n): the construction's fast path draws ahead in batches and
// has to leave the state exactly where the one-step-at-a-time recipe would.
constexpr uint64_t advanceState(uint64_t state, uint64_t steps) {
    uint64_t mul = kLcgMultiplier;
    uint64_t add = kLcgIncrement;
    while (steps != 0) {
        if (steps & 1) state = state * mul + add;
        add = add * mul + add;
        mul = mul * mul;
        steps >>= 1;
    }
    return state;
}

// The uniform for a state just stepped to: the low 23 bits under the exponent of 1.0, minus 1,
// which is exactly k / 2^23.
inline float uniformFromState(uint64_t state) {
    const uint32_t bits = kOneBits | (static_cast<uint32_t>(state) & kUniformMask);
    float one;
    std::memcpy(&one, &bits, sizeof one);
    return one - 1.0f;
}

// The natural logarithm as the polar method uses it: of a float, taken in double and rounded to
// float, so the vectorised construction can be held to the same values.
inline float polarLog(float s) {
    return static_cast<float>(std::log(static_cast<double>(s)));
}

// Works on a state it does not own; the spare belongs to the instance and so lives exactly as
// long as one construction.
class RandomSource {
  public:
    explicit RandomSource(uint64_t& rngState) : state(rngState) {}

    uint64_t step() {
        state = state * kLcgMultiplier + kLcgIncrement;
        return state;
    }

    uint8_t nextByte() { return static_cast<uint8_t>(step() & 0xFF); }

    float nextUniform() { return uniformFromState(step()); }

    // Polar method. The returned deviate comes from the second uniform and is handed over in
    // double; the one from the first is cached rounded to float, so both paths of construction
    // see the same spare.
    double nextGaussian() {
        if (spareHeld) {
            spareHeld = false;
            return spareValue;
        }
        for (;;) {
            const double x = 2.0 * nextUniform() - 1.0;
            const double y = 2.0 * nextUniform() - 1.0;
            // Exact: x and y are multiples of 2^-22, so s needs at most 46 bits.
            const double s = x * x + y * y;
            if (s >= 1.0 || s == 0.0) continue;
            const double factor = polarFactor(s);
            spareValue = static_cast<float>(x * factor);
            spareHeld = true;
            return y * factor;
        }
    }

    // A zero variance draws nothing, so a plane without grain leaves the stream untouched. A
    // variance without a real root (negative, NaN) still draws, to keep the stream in step, but
    // yields 0: such a plane is never applied, and 0 keeps NaN out of the integer conversion.
    double nextNoise(float variance) {
        if (variance == 0.0f) return 0.0;
        return nextGaussian() * deviationOf(variance);
    }

    static double deviationOf(float variance) {
        return variance > 0.0f ? std::sqrt(static_cast<double>(variance)) : 0.0;
    }

    // sqrt(-2 ln s / s) with s rounded to float for both the logarithm and the division; the
    // rejection test before it uses the exact s.
    static double polarFactor(double s) {
        const float sf = static_cast<float>(s);
        return std::sqrt(-2.0 * static_cast<double>(polarLog(sf)) / static_cast<double>(sf));
    }

    bool hasSpare() const { return spareHeld; }
    float spare() const { return spareValue; }
    void setSpare(float value) {
        spareValue = value;
        spareHeld = true;
    }
    void dropSpare() { spareHeld = false; }
    uint64_t& stateRef() { return state; }

  private:
    uint64_t& state;
    bool spareHeld = false;
    float spareValue = 0.0f;
};

} // namespace noise

#endif // MOTTLE_NOISE_RANDOM_SOURCE_H
