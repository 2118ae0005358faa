// The construction's AVX2 stages, on raw arrays. Contract: every value equals what the portable
// stages give, bit for bit; nothing here runs unless the CPU reports AVX2. No FMA is used (a
// fused multiply-add rounds once where the recipe rounds twice). Every vector access is
// unaligned, so nothing depends on the stack alignment that Win64 does not give 32-byte locals.
// The file calls no inline code of a shared header, so no AVX2 copy of one can reach the linker.
#include "noise/x86/noise_avx2.h"

#if MOTTLE_NOISE_AVX2

#include <immintrin.h>

namespace noise {
namespace avx2 {

namespace {

// ln(1 + r) to degree 6, grouped for a short dependency chain rather than by Horner's rule:
// r + r^2 (-1/2 + r/3) + r^4 (-1/4 + r/5 - r^2/6).
inline __m256d logSeries(__m256d r) {
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d r4 = _mm256_mul_pd(r2, r2);
    const __m256d low =
        _mm256_add_pd(_mm256_set1_pd(-1.0 / 2.0), _mm256_mul_pd(r, _mm256_set1_pd(1.0 / 3.0)));
    const __m256d high = _mm256_add_pd(
        _mm256_add_pd(_mm256_set1_pd(-1.0 / 4.0), _mm256_mul_pd(r, _mm256_set1_pd(1.0 / 5.0))),
        _mm256_mul_pd(r2, _mm256_set1_pd(-1.0 / 6.0)));
    return _mm256_add_pd(r, _mm256_add_pd(_mm256_mul_pd(r2, low), _mm256_mul_pd(r4, high)));
}

// polarLog of four positive normal floats; lanes outside live are not fixed up.
inline __m128 log4(__m128 sf, const Tables& t, int live) {
    const __m128i ix = _mm_castps_si128(sf);
    const __m128i tmp = _mm_sub_epi32(ix, _mm_set1_epi32(static_cast<int>(kLogBase)));
    const __m128i k = _mm_srai_epi32(tmp, 23);
    const __m128i idx =
        _mm_and_si128(_mm_srli_epi32(tmp, kLogSliceShift), _mm_set1_epi32(kLogSlices - 1));
    const __m128i iz = _mm_sub_epi32(ix, _mm_slli_epi32(k, 23));
    const __m256d z = _mm256_cvtps_pd(_mm_castsi128_ps(iz));
    // Four scalar-indexed loads and a transpose: faster than a gather on the CPUs at hand.
    const __m128d s0 = _mm_loadu_pd(&t.slices[_mm_cvtsi128_si32(idx)].invc);
    const __m128d s1 = _mm_loadu_pd(&t.slices[_mm_extract_epi32(idx, 1)].invc);
    const __m128d s2 = _mm_loadu_pd(&t.slices[_mm_extract_epi32(idx, 2)].invc);
    const __m128d s3 = _mm_loadu_pd(&t.slices[_mm_extract_epi32(idx, 3)].invc);
    const __m256d s02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(s0), s2, 1);
    const __m256d s13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(s1), s3, 1);
    const __m256d invc = _mm256_unpacklo_pd(s02, s13);
    const __m256d logc = _mm256_unpackhi_pd(s02, s13);
    const __m256d r = _mm256_sub_pd(_mm256_mul_pd(z, invc), _mm256_set1_pd(1.0));
    const __m256d base =
        _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(k), _mm256_set1_pd(kLn2)), logc);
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
        _mm_storeu_ps(in, sf);
        _mm_storeu_ps(out, result);
        for (int i = 0; i < 4; ++i) {
            if (fix & (1 << i)) out[i] = polarLogExact(in[i]);
        }
        result = _mm_loadu_ps(out);
    }
    return result;
}

inline __m256d coordinate(__m128i centred) {
    return _mm256_mul_pd(_mm256_cvtepi32_pd(centred), _mm256_set1_pd(0x1p-23));
}

// Candidates kept per batch: enough to fill the pipeline of the second pass, small enough for
// the stack.
constexpr size_t kBatchPairs = 512;

// The logarithms of four accepted pairs' s, and s itself, both as floats.
inline void pairsToLogs(const int32_t* xs, const int32_t* ys, const Tables& t, int live, float* sfs,
                        float* logs) {
    const __m256d x = coordinate(_mm_loadu_si128(reinterpret_cast<const __m128i*>(xs)));
    const __m256d y = coordinate(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ys)));
    const __m128 sf = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)));
    _mm_storeu_ps(sfs, sf);
    _mm_storeu_ps(logs, log4(sf, t, live));
}

// Deviates of four accepted pairs, in stream order: returned then spare, pair by pair.
inline void pairsToDeviates(const int32_t* xs, const int32_t* ys, const float* sfs,
                            const float* logs, __m256d dev, double* out) {
    const __m256d x = coordinate(_mm_loadu_si128(reinterpret_cast<const __m128i*>(xs)));
    const __m256d y = coordinate(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ys)));
    const __m256d factor = _mm256_sqrt_pd(
        _mm256_div_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(logs)), _mm256_set1_pd(-2.0)),
                      _mm256_cvtps_pd(_mm_loadu_ps(sfs))));
    const __m256d returned = _mm256_mul_pd(_mm256_mul_pd(y, factor), dev);
    const __m256d spare =
        _mm256_mul_pd(_mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(x, factor))), dev);
    const __m256d even = _mm256_unpacklo_pd(returned, spare); // pairs 0, 2
    const __m256d odd = _mm256_unpackhi_pd(returned, spare);  // pairs 1, 3
    _mm256_storeu_pd(out, _mm256_permute2f128_pd(even, odd, 0x20));
    _mm256_storeu_pd(out + 4, _mm256_permute2f128_pd(even, odd, 0x31));
}

inline __m256 verticalBlend(const double* h, float* line, __m256d keep, __m256d vcorr,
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

size_t drawBlocks(uint64_t& stateOut, const Tables& t, double deviation, double* out,
                  size_t count) {
    size_t n = 0;
    // Locals, so that no store of the state can alias the tables' step.
    uint64_t state = stateOut;
    const uint64_t blockMul = t.blockMul;
    const uint64_t blockAdd = t.blockAdd;
    const __m256i mulFirst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.mulFirst));
    const __m256i addFirst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.addFirst));
    const __m256i mulSecond = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.mulSecond));
    const __m256i addSecond = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.addSecond));
    const __m256i uniformMask = _mm256_set1_epi32(static_cast<int>(kUniformMask));
    const __m256i centre = _mm256_set1_epi32(1 << 23);
    // x^2 + y^2 in units of 2^-46 is an integer below 2^47, exact in double.
    const __m256d unitCircle = _mm256_set1_pd(0x1p46);
    const __m256d dev = _mm256_set1_pd(deviation);
    alignas(32) int32_t xs[kBatchPairs + kPairsPerBlock];
    alignas(32) int32_t ys[kBatchPairs + kPairsPerBlock];
    alignas(32) float sfs[kBatchPairs + kPairsPerBlock];
    alignas(32) float logs[kBatchPairs + kPairsPerBlock];

    while ((count - n) / 2 >= kPairsPerBlock) {
        // Every accepted pair of a block is used: blocks stop while a whole block's worth is
        // still wanted, and the rest is drawn one at a time below.
        const size_t wanted = (count - n) / 2;
        size_t m = 0;
        while (wanted - m >= kPairsPerBlock && m <= kBatchPairs - kPairsPerBlock) {
            const __m256i s = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(state)));
            state = state * blockMul + blockAdd;
            const __m256i first = _mm256_add_epi32(_mm256_mullo_epi32(s, mulFirst), addFirst);
            const __m256i second = _mm256_add_epi32(_mm256_mullo_epi32(s, mulSecond), addSecond);
            // 2k - 2^23: x and y in units of 2^-23, exact in 32 bits.
            const __m256i xi = _mm256_sub_epi32(
                _mm256_slli_epi32(_mm256_and_si256(first, uniformMask), 1), centre);
            const __m256i yi = _mm256_sub_epi32(
                _mm256_slli_epi32(_mm256_and_si256(second, uniformMask), 1), centre);
            int mask = 0;
            for (int half = 0; half < 2; ++half) {
                const __m256d x = _mm256_cvtepi32_pd(half ? _mm256_extracti128_si256(xi, 1)
                                                          : _mm256_castsi256_si128(xi));
                const __m256d y = _mm256_cvtepi32_pd(half ? _mm256_extracti128_si256(yi, 1)
                                                          : _mm256_castsi256_si128(yi));
                const __m256d sum = _mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y));
                const __m256d accept =
                    _mm256_and_pd(_mm256_cmp_pd(sum, unitCircle, _CMP_LT_OQ),
                                  _mm256_cmp_pd(sum, _mm256_setzero_pd(), _CMP_GT_OQ));
                mask |= _mm256_movemask_pd(accept) << (4 * half);
            }
            const __m256i lanes =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.lanes[mask]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(xs + m),
                                _mm256_permutevar8x32_epi32(xi, lanes));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(ys + m),
                                _mm256_permutevar8x32_epi32(yi, lanes));
            m += static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(mask)));
        }

        // Defined values in the lanes past the last pair; their results are dropped.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(xs + m), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ys + m), _mm_setzero_si128());
        // Logarithms first, then factors: each pass's chain is half the length of both, so
        // more of its iterations overlap.
        for (size_t i = 0; i < m; i += 4) {
            const int live = i + 4 <= m ? 0xF : (1 << (m - i)) - 1;
            pairsToLogs(xs + i, ys + i, t, live, sfs + i, logs + i);
        }
        size_t i = 0;
        for (; i + 4 <= m; i += 4, n += 8)
            pairsToDeviates(xs + i, ys + i, sfs + i, logs + i, dev, out + n);
        if (i < m) {
            double tail[8];
            pairsToDeviates(xs + i, ys + i, sfs + i, logs + i, dev, tail);
            for (size_t k = 0; k < 2 * (m - i); ++k)
                out[n + k] = tail[k];
            n += 2 * (m - i);
        }
    }
    stateOut = state;
    return n;
}

size_t blendInt(const double* h, float* line, int16_t* out, size_t count, double keep, double vcorr,
                double scale) {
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
    return x;
}

size_t blendFloat(const double* h, float* line, float* out, size_t count, double keep, double vcorr,
                  double scale) {
    const __m256d k = _mm256_set1_pd(keep);
    const __m256d v = _mm256_set1_pd(vcorr);
    const __m256d s = _mm256_set1_pd(scale);
    size_t x = 0;
    for (; x + 8 <= count; x += 8)
        _mm256_storeu_ps(out + x, verticalBlend(h + x, line + x, k, v, s));
    return x;
}

size_t polarLogs(const float* in, float* out, size_t n, const Tables& t) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(out + i, log4(_mm_loadu_ps(in + i), t, 0xF));
    return i;
}

} // namespace avx2
} // namespace noise

#endif
