// The curve kernels' per-sample rule and gain lookups, for the scalar kernels and their SIMD
// twins alike. Every function has internal linkage, so that each file built for its own
// instruction set gets its own copy (see add_noise.h).
#ifndef MOTTLE_KERNELS_CURVE_RULE_H
#define MOTTLE_KERNELS_CURVE_RULE_H

#include "kernels/add_curve.h"

#include <cstddef>
#include <cstdint>

namespace kernels::curve {

static inline int scaled(int noise, int gain, int shift) {
    return (noise * gain + ((1 << shift) >> 1)) >> shift;
}

static inline int clampTo(int v, int maxValue) {
    return v < 0 ? 0 : v > maxValue ? maxValue : v;
}

static inline int fixedGain(const CurveTable& t, int index) {
    return t.gain[index < t.maxIndex ? index : t.maxIndex];
}

// A float level's entry: x 255, NaN and below 0 to 0, above 255 to 255, rounded half up.
static inline int floatIndex(float v) {
    float x = v * 255.0f;
    x = x > 0.0f ? x : 0.0f;
    x = x < 255.0f ? x : 255.0f;
    return static_cast<int>(x + 0.5f);
}

// The rounded mean of the integer luma block of the chroma sample at column x of a luma row.
template <typename Sample>
static inline int lumaMean(const Sample* lumaRow, int lumaPitch, int x, int ws, int hs) {
    int sum = 0;
    const Sample* block = lumaRow + (static_cast<std::ptrdiff_t>(x) << ws);
    for (int r = 0; r < (1 << hs); ++r)
        for (int c = 0; c < (1 << ws); ++c)
            sum += block[static_cast<std::ptrdiff_t>(r) * lumaPitch + c];
    const int shift = ws + hs;
    return (sum + ((1 << shift) >> 1)) >> shift;
}

// A pairwise sum of 1 << log2n floats (log2n 0 to 2, as the subsampling shifts are), so that a
// SIMD twin adding neighbours first gets the same.
static inline float pairwiseSum(const float* v, std::ptrdiff_t step, int log2n) {
    switch (log2n) {
    case 0: return v[0];
    case 1: return v[0] + v[step];
    default: return (v[0] + v[step]) + (v[2 * step] + v[3 * step]);
    }
}

static inline float lumaMeanFloat(const float* lumaRow, int lumaPitch, int x, int ws, int hs) {
    const float* block = lumaRow + (static_cast<std::ptrdiff_t>(x) << ws);
    float rows[4] = {};
    for (int r = 0; r < (1 << hs) && r < 4; ++r)
        rows[r] = pairwiseSum(block + static_cast<std::ptrdiff_t>(r) * lumaPitch, 1, ws);
    return pairwiseSum(rows, 1, hs) * (1.0f / static_cast<float>(1 << (ws + hs)));
}

} // namespace kernels::curve

#endif // MOTTLE_KERNELS_CURVE_RULE_H
