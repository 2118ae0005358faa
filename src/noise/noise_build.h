// Construction of the noise planes and the frame seed table, apart from any host: the filter
// derives a ClipShape from its VideoInfo, and tests and benchmarks build from shapes directly.
//
// Precision: the polar factor, every deviate, its product with the deviation and both blends are
// carried in double; the spare, the line buffer and the float planes round to float where they
// are stored, and w x noiseScale is formed from the double w. Double reproduces the
// extended-precision values in all but the rarest last bits, costs nothing in the serial blend
// and vectorises; the plain recipe the tests hold it to
// (tests/unit/noise_reference.h) fixes every rounding point.
#ifndef MOTTLE_NOISE_NOISE_BUILD_H
#define MOTTLE_NOISE_NOISE_BUILD_H

#include "noise/random_source.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace noise {

constexpr int kSeedTableMax = 256;
constexpr int kStrideAlign = 16;
// Elements the chroma plane must hold beyond its last window start in constant mode, where V
// reads 32 elements in.
constexpr int kChromaSlack = 32;

// Yuy2 is grained as the planar 4:2:2 of its size.
enum class ClipFamily { Grey, PackedRgb, PlanarRgb, Yuv, Yuy2 };

struct ClipShape {
    ClipFamily family = ClipFamily::Yuv;
    int width = 0;
    int height = 0;
    int numFrames = 0;
    int components = 1; // samples per pixel of a packed RGB row
    int chromaWidthShift = 0;
    int chromaHeightShift = 0;
    int bits = 8; // 8, 10, 12, 14, 16, or 32 for float
};

struct NoiseParams {
    float var = 1.0f;
    float uvar = 0.0f;
    float hcorr = 0.0f;
    float vcorr = 0.0f;
    bool constant = false;
};

// Layout and recipe of every plane, sizes already checked.
struct NoisePlan {
    int planes = 1;
    int stride[2] = {0, 0};
    int planeHeight[2] = {0, 0};
    int rows[2] = {0, 0};
    int length[2] = {0, 0};
    int seedCount = 0;
    float variance[2] = {0.0f, 0.0f}; // variance[1] is uvar after the greyscale/RGB adjustment
    float hcorr = 0.0f;
    float vcorr = 0.0f;
    bool floatStorage = false;
    float noiseScale = 1.0f;
};

struct NoiseTables {
    std::vector<uint8_t> frameSeeds;
    std::vector<int16_t> noiseInt[2];
    std::vector<float> noiseFloat[2];
};

struct NoiseSet {
    NoisePlan plan;
    NoiseTables tables;
};

// Which code draws the deviates and blends the rows. Every choice stores the same values.
// kernels::selectKernels makes the choice; Avx2 may only be asked for on a CPU that has it.
enum class BuildPath { Portable, Avx2 };

// Throws std::length_error when a stride, a plane's length or its byte size does not fit.
NoisePlan planNoise(const ClipShape& shape, const NoiseParams& params);

// Draws from the state in place, leaving it where the one-draw-at-a-time recipe would. A build
// without the AVX2 stages takes the portable path whatever is asked for.
// Throws std::bad_alloc; nothing is kept on failure.
NoiseTables buildNoiseTables(const NoisePlan& plan, uint64_t& rngState, BuildPath path);

// out[i] = deviation x the i-th deviate of count calls of nextGaussian, leaving state and spare
// where those calls would: the portable batch draw (its AVX2 twin is avx2::drawDeviates).
void drawDeviatesPortable(RandomSource& rs, double deviation, double* out, size_t count);

// The saturating integer store: w x noiseScale rounded to float, then to the nearest integer
// with ties away from zero. Values beyond the 16-bit range saturate instead of wrapping, so a
// strong grain at high depth clips like a picture does rather than flipping sign; NaN (only from
// a non-finite variance) stores 0. The rounding is done here rather than by the C library, some
// of whose roundf add 0.5 and so turn 0.49999997 into 1. Selects rather than early returns, so
// that the portable construction's loops vectorise (SSE2 and NEON alike).
inline int16_t storedInt(double scaled) {
    const float f = static_cast<float>(scaled);
    float clamped = f < 32767.0f ? f : 32767.0f; // NaN goes here too, and is replaced below
    clamped = clamped > -32768.0f ? clamped : -32768.0f;
    const int truncated = static_cast<int>(clamped);
    const float fraction = clamped - static_cast<float>(truncated); // exact
    const int rounded = truncated + (fraction >= 0.5f ? 1 : 0) - (fraction <= -0.5f ? 1 : 0);
    return static_cast<int16_t>(f == f ? rounded : 0);
}

} // namespace noise

#endif // MOTTLE_NOISE_NOISE_BUILD_H
