// The construction's AVX2 stages on raw arrays (noise_avx2.cpp), each leaving its tail to the
// portable caller in noise/avx2_stages.cpp. Declarations only: this header is read by files of
// every instruction set.
#ifndef MOTTLE_NOISE_X86_NOISE_AVX2_H
#define MOTTLE_NOISE_X86_NOISE_AVX2_H

#include "noise/polar_log.h"
#include "noise/random_source.h"

#include <cstddef>
#include <cstdint>

#if defined(MOTTLE_HAVE_SIMD) && defined(__GNUC__) && defined(__x86_64__)
#define MOTTLE_NOISE_AVX2 1
#else
#define MOTTLE_NOISE_AVX2 0
#endif

namespace noise {
namespace avx2 {

// The logarithm is polarLogs' (noise/polar_log.h), four lanes at a time.
constexpr int kPairsPerBlock = 8;
constexpr int kStepsPerBlock = 2 * kPairsPerBlock;

// Built once by portable code (avx2_stages.cpp).
struct Tables {
    LogSlice slices[kLogSlices];
    // Lane indices that move the lanes set in an 8-bit mask to the front, in order.
    alignas(32) uint32_t lanes[256][8];
    // The generator's jump-ahead: A^(2j+1) for the first uniform of pair j, A^(2j+2) the second.
    alignas(32) uint32_t mulFirst[kPairsPerBlock];
    alignas(32) uint32_t addFirst[kPairsPerBlock];
    alignas(32) uint32_t mulSecond[kPairsPerBlock];
    alignas(32) uint32_t addSecond[kPairsPerBlock];
    uint64_t blockMul;
    uint64_t blockAdd;
};

// polarLog as the portable code computes it, for the lanes near a rounding midpoint.
float polarLogExact(float s);

// Deviates of whole blocks of pairs while a block's worth is still wanted; returns how many were
// written, leaving state after the last pair drawn.
size_t drawBlocks(uint64_t& state, const Tables& t, double deviation, double* out, size_t count);
// The vertical blend and store of whole groups of 8; returns how many were done.
size_t blendInt(const double* h, float* line, int16_t* out, size_t count, double keep, double vcorr,
                double scale);
size_t blendFloat(const double* h, float* line, float* out, size_t count, double keep, double vcorr,
                  double scale);
// polarLog of whole groups of 4; returns how many were done.
size_t polarLogs(const float* in, float* out, size_t n, const Tables& t);

} // namespace avx2
} // namespace noise

#endif // MOTTLE_NOISE_X86_NOISE_AVX2_H
