/*
 * Runs vector kernels that draw Gaussian deviates, blend rows and take logarithms, then finishes
 * in scalar code whatever a kernel leaves over. A kernel's return value says how many elements it
 * completed, and the scalar loop resumes at that index. Drawing and logarithms share one constant
 * table, built on first use.
 */
#include "noise/avx2_stages.h"

#include "noise/noise_build.h"
#include "noise/polar_log.h"
#include "noise/x86/noise_avx2.h"

#include <cmath>
#include <cstring>

namespace noise {
namespace avx2 {

bool compiled() {
    return MOTTLE_NOISE_AVX2 != 0;
}

#if MOTTLE_NOISE_AVX2

float polarLogExact(float s) {
    return polarLog(s);
}

namespace {

Tables makeTables() {
    Tables t{};
    std::memcpy(t.slices, logSlices(), sizeof t.slices);
    // Lists the set bits of each mask in ascending order and pads with lane 0: mask 10 (bits 1 and
    // 3) gives 1, 3, 0, 0, 0, 0, 0, 0.
    for (int mask = 0; mask < 256; ++mask) {
        int k = 0;
        for (int j = 0; j < 8; ++j) {
            if (mask & (1 << j)) t.lanes[mask][k++] = static_cast<uint32_t>(j);
        }
        for (; k < 8; ++k)
            t.lanes[mask][k] = 0;
    }
    for (int i = 0; i < kPairsPerBlock; ++i) {
        for (int second = 0; second < 2; ++second) {
            // Advancing is affine, state x mul + add, so starting from 0 yields add and starting
            // from 1 yields mul + add. Pair i = 3 takes steps 7 and 8.
            const uint64_t steps = static_cast<uint64_t>(2 * i + 1 + second);
            const uint64_t add = advanceState(0, steps);
            const uint64_t mul = advanceState(1, steps) - add;
            (second ? t.mulSecond : t.mulFirst)[i] = static_cast<uint32_t>(mul);
            (second ? t.addSecond : t.addFirst)[i] = static_cast<uint32_t>(add);
        }
    }
    t.blockAdd = advanceState(0, kStepsPerBlock);
    t.blockMul = advanceState(1, kStepsPerBlock) - t.blockAdd;
    return t;
}

const Tables& tables() {
    static const Tables t = makeTables();
    return t;
}

} // namespace

void drawDeviates(RandomSource& rs, double deviation, double* out, size_t count) {
    size_t n = 0;
    // With count 0 the spare stays pending and out is not written.
    if (count != 0 && rs.hasSpare()) {
        out[n++] = static_cast<double>(rs.spare()) * deviation;
        rs.dropSpare();
    }
    if ((count - n) / 2 >= kPairsPerBlock)
        n += drawBlocks(rs.stateRef(), tables(), deviation, out + n, count - n);
    // The last few draws one at a time, so that a pair split by count leaves its spare pending.
    for (; n < count; ++n)
        out[n] = rs.nextGaussian() * deviation;
}

void blendStoreInt(const double* h, float* line, int16_t* out, size_t count, double keep,
                   double vcorr, double scale) {
    for (size_t x = blendInt(h, line, out, count, keep, vcorr, scale); x < count; ++x) {
        const double w = h[x] * keep + static_cast<double>(line[x]) * vcorr;
        // line carries the unscaled blend to the next row; the output is taken from the double w,
        // before this rounding to float.
        line[x] = static_cast<float>(w);
        out[x] = storedInt(w * scale);
    }
}

void blendStoreFloat(const double* h, float* line, float* out, size_t count, double keep,
                     double vcorr, double scale) {
    for (size_t x = blendFloat(h, line, out, count, keep, vcorr, scale); x < count; ++x) {
        const double w = h[x] * keep + static_cast<double>(line[x]) * vcorr;
        line[x] = static_cast<float>(w);
        out[x] = static_cast<float>(w * scale);
    }
}

void polarLogBatch(const float* in, float* out, size_t n) {
    for (size_t i = polarLogs(in, out, n, tables()); i < n; ++i)
        out[i] = polarLog(in[i]);
}

#else

// These stubs write nothing, so compiled() has to be checked before choosing them, as
// buildNoiseTables does.
void drawDeviates(RandomSource&, double, double*, size_t) {
}
void blendStoreInt(const double*, float*, int16_t*, size_t, double, double, double) {
}
void blendStoreFloat(const double*, float*, float*, size_t, double, double, double) {
}
void polarLogBatch(const float*, float*, size_t) {
}

#endif

} // namespace avx2
} // namespace noise
