// The construction's AVX2 stages as the build calls them: each runs the vector code of
// noise_avx2.cpp, only when the CPU reports AVX2, and finishes its tail here. Each gives exactly
// the values of its portable twin.
#ifndef MOTTLE_NOISE_AVX2_STAGES_H
#define MOTTLE_NOISE_AVX2_STAGES_H

#include "noise/random_source.h"

#include <cstddef>
#include <cstdint>

namespace noise {
namespace avx2 {

// Whether this build holds the AVX2 stages at all.
bool compiled();

// out[i] = deviation x the i-th Gaussian deviate, as count calls of nextGaussian would give them,
// taking a pending spare first and leaving one pending when count ends inside a pair.
void drawDeviates(RandomSource& rs, double deviation, double* out, size_t count);

// The vertical blend of one row and its store: w = h x (1 - vcorr) + line x vcorr, line = w,
// stored w x scale.
void blendStoreInt(const double* h, float* line, int16_t* out, size_t count, double keep,
                   double vcorr, double scale);
void blendStoreFloat(const double* h, float* line, float* out, size_t count, double keep,
                     double vcorr, double scale);

// The polar method's logarithm, polarLog, for n floats in (0, 1]; exposed for the exhaustive
// check against the C library.
void polarLogBatch(const float* in, float* out, size_t n);

} // namespace avx2
} // namespace noise

#endif // MOTTLE_NOISE_AVX2_STAGES_H
