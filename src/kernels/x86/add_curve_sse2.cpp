// SSE2 curve kernels for 8-bit and float samples. SSE2 has no gather: each sample's gain is read
// from the table one at a time, straight into the vector that scales its noise. Chroma that
// follows luma has its indices (the 4:2:0 luma means formed in vectors) put in a buffer a stretch
// of a row at a time. A partner plane is grained by a second pass. Both kernels change exactly
// width samples per row, the tail one at a time with the scalar rule.
#include "kernels/add_curve.h"
#include "kernels/curve_rule.h"
#include "kernels/x86/curve_lookup_sse2.h"

#include <cstddef>
#include <emmintrin.h>

namespace kernels {
namespace {

// Samples whose gains are looked up at once: the buffer stays in the first-level cache.
constexpr int kChunk = 256;

// The indices of count chroma samples of a 4:2:0 8-bit row: the rounded means of 2 x 2 luma.
void means420x8(const uint8_t* l0, const uint8_t* l1, int count, uint16_t* out) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i two = _mm_set1_epi16(2);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l0 + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l1 + 2 * i));
        const __m128i sa = _mm_add_epi16(_mm_and_si128(a, low), _mm_srli_epi16(a, 8));
        const __m128i sb = _mm_add_epi16(_mm_and_si128(b, low), _mm_srli_epi16(b, 8));
        const __m128i mean = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(sa, sb), two), 2);
        _mm_store_si128(reinterpret_cast<__m128i*>(out + i), mean);
    }
    for (; i < count; ++i)
        out[i] =
            static_cast<uint16_t>((l0[2 * i] + l0[2 * i + 1] + l1[2 * i] + l1[2 * i + 1] + 2) >> 2);
}

// Eight samples: clamp(src + ((noise * gain + half) >> shift), 0, 255). The product is formed in
// 32 bits; narrowing it with signed saturation, then adding and narrowing again with saturation,
// clamps exactly as the scalar rule does, since the picture lies within 0 to 255.
__m128i apply8(__m128i src16, __m128i noise, __m128i gain, __m128i half, __m128i shift) {
    const __m128i lo = _mm_mullo_epi16(noise, gain);
    const __m128i hi = _mm_mulhi_epi16(noise, gain);
    const __m128i p0 = _mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), half), shift);
    const __m128i p1 = _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), half), shift);
    return _mm_adds_epi16(src16, _mm_packs_epi32(p0, p1));
}

void addCurve8Sse2Plane(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                        int height, const int16_t* noise, int noiseStride, int,
                        const CurveTable& table, const uint8_t* luma, int lumaPitch, int ws,
                        int hs) {
    if (width <= 0 || height <= 0) return;
    const __m128i half = _mm_set1_epi32((1 << table.shift) >> 1);
    const __m128i shift = _mm_cvtsi32_si128(table.shift);
    const __m128i zero = _mm_setzero_si128();
    // An 8-bit table has an entry for every byte: no index needs clamping.
    const uint16_t* g = table.gain;
    alignas(16) uint16_t index[kChunk];
    const auto load = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
    for (int y = 0; y < height; ++y) {
        uint8_t* d = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        const uint8_t* s = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const int16_t* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        const uint8_t* l =
            luma ? luma + (static_cast<std::ptrdiff_t>(y) << hs) * lumaPitch : nullptr;
        for (int x0 = 0; x0 < width; x0 += kChunk) {
            const int len = width - x0 < kChunk ? width - x0 : kChunk;
            if (l) {
                if (ws == 1 && hs == 1) {
                    means420x8(l + 2 * x0, l + 2 * x0 + lumaPitch, len, index);
                } else {
                    for (int i = 0; i < len; ++i)
                        index[i] =
                            static_cast<uint16_t>(curve::lumaMean(l, lumaPitch, x0 + i, ws, hs));
                }
            }
            int i = 0;
            for (; i + 16 <= len; i += 16) {
                const int x = x0 + i;
                const __m128i p = load(s + x);
                const __m128i p0 = _mm_unpacklo_epi8(p, zero);
                const __m128i p1 = _mm_unpackhi_epi8(p, zero);
                const __m128i g0 = l ? curve::gainsAt(g, index + i) : curve::gainsOf(g, p0);
                const __m128i g1 = l ? curve::gainsAt(g, index + i + 8) : curve::gainsOf(g, p1);
                const __m128i a = apply8(p0, load(n + x), g0, half, shift);
                const __m128i b = apply8(p1, load(n + x + 8), g1, half, shift);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(a, b));
            }
            for (; i < len; ++i) {
                const int x = x0 + i;
                const int at = l ? index[i] : s[x];
                d[x] = static_cast<uint8_t>(
                    curve::clampTo(s[x] + curve::scaled(n[x], g[at], table.shift), 255));
            }
        }
    }
}

} // namespace

void addCurve8Sse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                   int height, const int16_t* noise, int noiseStride, int bits,
                   const CurveTable& table, const uint8_t* luma, int lumaPitch, int ws, int hs,
                   const CurvePartner8* partner) {
    addCurve8Sse2Plane(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, bits, table,
                       luma, lumaPitch, ws, hs);
    if (partner) {
        addCurve8Sse2Plane(partner->dst, partner->dstPitch, partner->src, partner->srcPitch, width,
                           height, partner->noise, noiseStride, bits, table, luma, lumaPitch, ws,
                           hs);
    }
}

namespace {

void addCurveFloatSse2Plane(float* dst, int dstPitch, const float* src, int srcPitch, int width,
                            int height, const float* noise, int noiseStride, int,
                            const CurveTable& table, const float* luma, int lumaPitch, int ws,
                            int hs) {
    if (width <= 0 || height <= 0) return;
    const __m128 scale = _mm_set1_ps(255.0f);
    const __m128 top = _mm_set1_ps(255.0f);
    const __m128 halfStep = _mm_set1_ps(0.5f);
    const __m128 quarter = _mm_set1_ps(0.25f);
    const __m128 zero = _mm_setzero_ps();
    alignas(16) int32_t index[kChunk];
    // The scalar floatIndex, four at a time: max and min return their second operand for a NaN,
    // as the scalar comparisons do.
    const auto indices = [&](__m128 level) {
        __m128 v = _mm_max_ps(_mm_mul_ps(level, scale), zero);
        v = _mm_min_ps(v, top);
        return _mm_cvttps_epi32(_mm_add_ps(v, halfStep));
    };
    for (int y = 0; y < height; ++y) {
        float* d = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        const float* s = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const float* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        const float* l = luma ? luma + (static_cast<std::ptrdiff_t>(y) << hs) * lumaPitch : nullptr;
        for (int x0 = 0; x0 < width; x0 += kChunk) {
            const int len = width - x0 < kChunk ? width - x0 : kChunk;
            int i = 0;
            if (!l) {
                for (; i + 4 <= len; i += 4)
                    _mm_store_si128(reinterpret_cast<__m128i*>(index + i),
                                    indices(_mm_loadu_ps(s + x0 + i)));
                for (; i < len; ++i)
                    index[i] = curve::floatIndex(s[x0 + i]);
            } else if (ws == 1 && hs == 1) {
                const float* l0 = l + 2 * x0;
                const float* l1 = l0 + lumaPitch;
                const auto pairs = [](const float* row) {
                    const __m128 a = _mm_loadu_ps(row);
                    const __m128 b = _mm_loadu_ps(row + 4);
                    return _mm_add_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                                      _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
                };
                for (; i + 4 <= len; i += 4) {
                    const __m128 mean =
                        _mm_mul_ps(_mm_add_ps(pairs(l0 + 2 * i), pairs(l1 + 2 * i)), quarter);
                    _mm_store_si128(reinterpret_cast<__m128i*>(index + i), indices(mean));
                }
                for (; i < len; ++i)
                    index[i] = curve::floatIndex(curve::lumaMeanFloat(l, lumaPitch, x0 + i, 1, 1));
            } else {
                for (; i < len; ++i)
                    index[i] =
                        curve::floatIndex(curve::lumaMeanFloat(l, lumaPitch, x0 + i, ws, hs));
            }
            // Each gain read straight into its vector (see gainsOf).
            const float* g = table.gainFloat;
            for (i = 0; i + 4 <= len; i += 4) {
                const int x = x0 + i;
                const __m128 gv =
                    _mm_setr_ps(g[index[i]], g[index[i + 1]], g[index[i + 2]], g[index[i + 3]]);
                _mm_storeu_ps(d + x,
                              _mm_add_ps(_mm_loadu_ps(s + x), _mm_mul_ps(_mm_loadu_ps(n + x), gv)));
            }
            for (; i < len; ++i)
                d[x0 + i] = s[x0 + i] + n[x0 + i] * g[index[i]];
        }
    }
}

} // namespace

void addCurveFloatSse2(float* dst, int dstPitch, const float* src, int srcPitch, int width,
                       int height, const float* noise, int noiseStride, int bits,
                       const CurveTable& table, const float* luma, int lumaPitch, int ws, int hs,
                       const CurvePartnerFloat* partner) {
    addCurveFloatSse2Plane(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, bits,
                           table, luma, lumaPitch, ws, hs);
    if (partner) {
        addCurveFloatSse2Plane(partner->dst, partner->dstPitch, partner->src, partner->srcPitch,
                               width, height, partner->noise, noiseStride, bits, table, luma,
                               lumaPitch, ws, hs);
    }
}

} // namespace kernels
