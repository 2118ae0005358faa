// AVX2 stages of the construction. Contract: every value equals what the portable stages give,
// bit for bit; nothing here runs unless the CPU reports AVX2. No FMA is used (a fused
// multiply-add rounds once where the recipe rounds twice).
#include "noise/noise_avx2.h"

#include "noise/noise_build.h"

#if defined(MOTTLE_HAVE_SIMD) && defined(__GNUC__) && defined(__x86_64__)

#include <immintrin.h>

#include <cmath>
#include <cstring>

#define MOTTLE_AVX2 __attribute__((target("avx2")))

namespace noise {
namespace avx2 {

bool compiled() {
    return true;
}

namespace {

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

struct LogTable {
    double invc[kLogSlices];
    double logc[kLogSlices];
    LogTable() {
        for (int i = 0; i < kLogSlices; ++i) {
            const uint32_t loBits = kLogBase + (static_cast<uint32_t>(i) << kLogSliceShift);
            const uint32_t hiBits = loBits + (1u << kLogSliceShift);
            float lo, hi;
            std::memcpy(&lo, &loBits, sizeof lo);
            std::memcpy(&hi, &hiBits, sizeof hi);
            const bool unit = i == kUnitSliceBelow || i == kUnitSliceAbove;
            invc[i] = unit ? 1.0 : 2.0 / (static_cast<double>(lo) + static_cast<double>(hi));
            // ln c = -ln(invc) for the invc actually used, so rounding invc costs nothing.
            logc[i] = static_cast<double>(-std::log(static_cast<long double>(invc[i])));
        }
    }
};

const LogTable& logTable() {
    static const LogTable table;
    return table;
}

MOTTLE_AVX2 inline __m256d logSeries(__m256d r) {
    __m256d p = _mm256_set1_pd(-1.0 / 6.0);
    p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(1.0 / 5.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(-1.0 / 4.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(1.0 / 3.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(-1.0 / 2.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(1.0));
    return _mm256_mul_pd(p, r);
}

// polarLog of four positive normal floats; lanes outside live are not fixed up.
MOTTLE_AVX2 inline __m128 log4(__m128 sf, const LogTable& t, int live) {
    const __m128i ix = _mm_castps_si128(sf);
    const __m128i tmp = _mm_sub_epi32(ix, _mm_set1_epi32(static_cast<int>(kLogBase)));
    const __m128i k = _mm_srai_epi32(tmp, 23);
    const __m128i idx =
        _mm_and_si128(_mm_srli_epi32(tmp, kLogSliceShift), _mm_set1_epi32(kLogSlices - 1));
    const __m128i iz = _mm_sub_epi32(ix, _mm_slli_epi32(k, 23));
    const __m256d z = _mm256_cvtps_pd(_mm_castsi128_ps(iz));
    // The masked form with an explicit source: the plain one leaves its source undefined, which
    // compilers warn about.
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d invc = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), t.invc, idx, all, 8);
    const __m256d logc = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), t.logc, idx, all, 8);
    const __m256d r = _mm256_sub_pd(_mm256_mul_pd(z, invc), _mm256_set1_pd(1.0));
    const __m256d base = _mm256_add_pd(
        _mm256_mul_pd(_mm256_cvtepi32_pd(k), _mm256_set1_pd(0x1.62e42fefa39efp-1)), logc);
    const __m256d y = _mm256_add_pd(base, logSeries(r));
    __m128 result = _mm256_cvtpd_ps(y);

    const __m256i low =
        _mm256_and_si256(_mm256_castpd_si256(y), _mm256_set1_epi64x(2 * kHalfFloatUlp - 1));
    const __m256i u = _mm256_sub_epi64(low, _mm256_set1_epi64x(kHalfFloatUlp - kRoundingMargin));
    const __m256i nearMidpoint =
        _mm256_andnot_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), u),
                            _mm256_cmpgt_epi64(_mm256_set1_epi64x(2 * kRoundingMargin), u));
    const int fix = _mm256_movemask_pd(_mm256_castsi256_pd(nearMidpoint)) & live;
    if (fix != 0) {
        alignas(16) float in[4], out[4];
        _mm_store_ps(in, sf);
        _mm_store_ps(out, result);
        for (int i = 0; i < 4; ++i) {
            if (fix & (1 << i)) out[i] = polarLog(in[i]);
        }
        result = _mm_load_ps(out);
    }
    return result;
}

struct Jump {
    alignas(32) uint32_t mulFirst[8]; // A^(2j+1): the first uniform of pair j
    alignas(32) uint32_t addFirst[8];
    alignas(32) uint32_t mulSecond[8]; // A^(2j+2): the second
    alignas(32) uint32_t addSecond[8];
};

constexpr int kPairsPerBlock = 8;
constexpr int kStepsPerBlock = 2 * kPairsPerBlock;

Jump makeJump() {
    Jump j{};
    for (int i = 0; i < kPairsPerBlock; ++i) {
        for (int second = 0; second < 2; ++second) {
            const uint64_t steps = static_cast<uint64_t>(2 * i + 1 + second);
            const uint64_t add = advanceState(0, steps);
            const uint64_t mul = advanceState(1, steps) - add;
            (second ? j.mulSecond : j.mulFirst)[i] = static_cast<uint32_t>(mul);
            (second ? j.addSecond : j.addFirst)[i] = static_cast<uint32_t>(add);
        }
    }
    return j;
}

MOTTLE_AVX2 inline __m256d coordinate(__m128i centred) {
    return _mm256_mul_pd(_mm256_cvtepi32_pd(centred), _mm256_set1_pd(0x1p-23));
}

} // namespace

// Eight candidate pairs per block: the states of all 16 steps come from the block's start state
// by jump-ahead (only the low 23 bits reach a uniform, so 32-bit lanes suffice), every pair gets
// its factor whether or not it is accepted, and accepted pairs are packed by unconditional
// stores that advance only past accepted ones.
MOTTLE_AVX2 void drawDeviates(RandomSource& rs, double deviation, double* out, size_t count) {
    size_t n = 0;
    if (count != 0 && rs.hasSpare()) {
        out[n++] = static_cast<double>(rs.spare()) * deviation;
        rs.dropSpare();
    }
    if (count - n >= kStepsPerBlock) {
        const LogTable& table = logTable();
        const Jump jump = makeJump();
        const __m256i mulFirst = _mm256_load_si256(reinterpret_cast<const __m256i*>(jump.mulFirst));
        const __m256i addFirst = _mm256_load_si256(reinterpret_cast<const __m256i*>(jump.addFirst));
        const __m256i mulSecond =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(jump.mulSecond));
        const __m256i addSecond =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(jump.addSecond));
        const uint64_t blockAdd = advanceState(0, kStepsPerBlock);
        const uint64_t blockMul = advanceState(1, kStepsPerBlock) - blockAdd;
        const __m256i uniformMask = _mm256_set1_epi32(static_cast<int>(kUniformMask));
        const __m256i centre = _mm256_set1_epi32(1 << 23);
        const __m256d dev = _mm256_set1_pd(deviation);
        uint64_t& state = rs.stateRef();

        while (count - n >= kStepsPerBlock) {
            const __m256i s = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(state)));
            state = state * blockMul + blockAdd;
            const __m256i first = _mm256_add_epi32(_mm256_mullo_epi32(s, mulFirst), addFirst);
            const __m256i second = _mm256_add_epi32(_mm256_mullo_epi32(s, mulSecond), addSecond);
            // 2k - 2^23: x and y in units of 2^-23, exact in 32 bits.
            const __m256i xs = _mm256_sub_epi32(
                _mm256_slli_epi32(_mm256_and_si256(first, uniformMask), 1), centre);
            const __m256i ys = _mm256_sub_epi32(
                _mm256_slli_epi32(_mm256_and_si256(second, uniformMask), 1), centre);

            for (int half = 0; half < 2; ++half) {
                const __m128i xh =
                    half ? _mm256_extracti128_si256(xs, 1) : _mm256_castsi256_si128(xs);
                const __m128i yh =
                    half ? _mm256_extracti128_si256(ys, 1) : _mm256_castsi256_si128(ys);
                const __m256d x = coordinate(xh);
                const __m256d y = coordinate(yh);
                const __m256d sum = _mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y));
                const __m256d accept =
                    _mm256_and_pd(_mm256_cmp_pd(sum, _mm256_set1_pd(1.0), _CMP_LT_OQ),
                                  _mm256_cmp_pd(sum, _mm256_setzero_pd(), _CMP_GT_OQ));
                const int mask = _mm256_movemask_pd(accept);
                const __m128 sf = _mm256_cvtpd_ps(sum);
                const __m128 logs = log4(sf, table, mask);
                const __m256d factor = _mm256_sqrt_pd(
                    _mm256_div_pd(_mm256_mul_pd(_mm256_cvtps_pd(logs), _mm256_set1_pd(-2.0)),
                                  _mm256_cvtps_pd(sf)));
                const __m256d returned = _mm256_mul_pd(_mm256_mul_pd(y, factor), dev);
                const __m256d spare =
                    _mm256_mul_pd(_mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(x, factor))), dev);
                const __m256d even = _mm256_unpacklo_pd(returned, spare); // pairs 0, 2
                const __m256d odd = _mm256_unpackhi_pd(returned, spare);  // pairs 1, 3
                _mm_storeu_pd(out + n, _mm256_castpd256_pd128(even));
                n += 2 * static_cast<size_t>(mask & 1);
                _mm_storeu_pd(out + n, _mm256_castpd256_pd128(odd));
                n += 2 * static_cast<size_t>((mask >> 1) & 1);
                _mm_storeu_pd(out + n, _mm256_extractf128_pd(even, 1));
                n += 2 * static_cast<size_t>((mask >> 2) & 1);
                _mm_storeu_pd(out + n, _mm256_extractf128_pd(odd, 1));
                n += 2 * static_cast<size_t>((mask >> 3) & 1);
            }
        }
    }
    // The last few draws one at a time, so that a pair split by count leaves its spare pending.
    for (; n < count; ++n)
        out[n] = rs.nextGaussian() * deviation;
}

namespace {

MOTTLE_AVX2 inline __m256 verticalBlend(const double* h, float* line, __m256d keep, __m256d vcorr,
                                        __m256d scale) {
    const __m256 l = _mm256_loadu_ps(line);
    const __m256d w0 =
        _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(h), keep),
                      _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(l)), vcorr));
    const __m256d w1 =
        _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(h + 4), keep),
                      _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(l, 1)), vcorr));
    _mm256_storeu_ps(line, _mm256_set_m128(_mm256_cvtpd_ps(w1), _mm256_cvtpd_ps(w0)));
    return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(w1, scale)),
                           _mm256_cvtpd_ps(_mm256_mul_pd(w0, scale)));
}

} // namespace

MOTTLE_AVX2 void blendStoreInt(const double* h, float* line, int16_t* out, size_t count,
                               double keep, double vcorr, double scale) {
    const __m256d k = _mm256_set1_pd(keep);
    const __m256d v = _mm256_set1_pd(vcorr);
    const __m256d s = _mm256_set1_pd(scale);
    const __m256 one = _mm256_set1_ps(1.0f);
    size_t x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256 f = verticalBlend(h + x, line + x, k, v, s);
        // Half away from zero: f - trunc(f) is exact, so the comparisons see the true fraction.
        const __m256 t = _mm256_round_ps(f, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256 frac = _mm256_sub_ps(f, t);
        const __m256 up = _mm256_and_ps(_mm256_cmp_ps(frac, _mm256_set1_ps(0.5f), _CMP_GE_OQ), one);
        const __m256 down =
            _mm256_and_ps(_mm256_cmp_ps(frac, _mm256_set1_ps(-0.5f), _CMP_LE_OQ), one);
        __m256 r = _mm256_add_ps(t, _mm256_sub_ps(up, down));
        r = _mm256_and_ps(r, _mm256_cmp_ps(f, f, _CMP_ORD_Q));
        r = _mm256_min_ps(_mm256_max_ps(r, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f));
        const __m256i i = _mm256_cvttps_epi32(r);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + x),
            _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1)));
    }
    for (; x < count; ++x) {
        const double w = h[x] * keep + static_cast<double>(line[x]) * vcorr;
        line[x] = static_cast<float>(w);
        out[x] = storedInt(w * scale);
    }
}

MOTTLE_AVX2 void blendStoreFloat(const double* h, float* line, float* out, size_t count,
                                 double keep, double vcorr, double scale) {
    const __m256d k = _mm256_set1_pd(keep);
    const __m256d v = _mm256_set1_pd(vcorr);
    const __m256d s = _mm256_set1_pd(scale);
    size_t x = 0;
    for (; x + 8 <= count; x += 8)
        _mm256_storeu_ps(out + x, verticalBlend(h + x, line + x, k, v, s));
    for (; x < count; ++x) {
        const double w = h[x] * keep + static_cast<double>(line[x]) * vcorr;
        line[x] = static_cast<float>(w);
        out[x] = static_cast<float>(w * scale);
    }
}

MOTTLE_AVX2 void polarLogBatch(const float* in, float* out, size_t n) {
    const LogTable& table = logTable();
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(out + i, log4(_mm_loadu_ps(in + i), table, 0xF));
    for (; i < n; ++i)
        out[i] = polarLog(in[i]);
}

} // namespace avx2
} // namespace noise

#else

namespace noise {
namespace avx2 {

bool compiled() {
    return false;
}
void drawDeviates(RandomSource&, double, double*, size_t) {
}
void blendStoreInt(const double*, float*, int16_t*, size_t, double, double, double) {
}
void blendStoreFloat(const double*, float*, float*, size_t, double, double, double) {
}
void polarLogBatch(const float*, float*, size_t) {
}

} // namespace avx2
} // namespace noise

#endif
