// The construction's AVX2 stages on raw arrays (noise_avx2.cpp), each leaving its tail to the
// portable caller in noise/avx2_stages.cpp. Declarations only: this header is read by files of
// every instruction set.
#ifndef MOTTLE_NOISE_X86_NOISE_AVX2_H
#define MOTTLE_NOISE_X86_NOISE_AVX2_H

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

// The logarithm: ln z = k ln 2 + ln c + ln(1 + r), with z the mantissa scaled into
// [0.699, 1.398), c the centre of one of 128 slices of that range and r = z / c - 1, small enough
// for a degree-6 series. The slices next to 1 use c = 1, so a result near 0 carries no
// cancellation. Its error stays far below 2^-33 of the result; a double that lies within that
// distance of a float rounding midpoint is recomputed with the C library, so the float result
// always equals polarLog.
constexpr int kLogSlices = 128;
constexpr int kLogSliceShift = 16;
constexpr uint32_t kLogBase = 0x3F330000; // 0.69921875: slices start on 7-bit mantissa steps
constexpr int kUnitSliceBelow = 76;       // [0.99609375, 1)
constexpr int kUnitSliceAbove = 77;       // [1, 1.0078125)
constexpr int64_t kHalfFloatUlp = int64_t{1} << 28; // double bits below float precision, halved
constexpr int64_t kRoundingMargin = int64_t{1} << 20;

constexpr int kPairsPerBlock = 8;
constexpr int kStepsPerBlock = 2 * kPairsPerBlock;

// Each slice's 1/c beside its ln c, so one 16-byte load fetches both.
struct alignas(16) LogSlice {
    double invc;
    double logc;
};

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
