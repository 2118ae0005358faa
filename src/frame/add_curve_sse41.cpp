// SSE4.1 curve kernel for 16-bit samples: gains looked up a stretch of a row at a time (the 4:2:0
// luma means formed in vectors), then the noise scaled, added and clamped in vectors. Changes
// exactly width samples per row, the tail one at a time with the scalar rule.
#include "frame/add_curve.h"
#include "frame/curve_rule.h"

#include <cstddef>
#include <smmintrin.h>

namespace frame {
namespace {

// A multiple of 8, so just a row's last stretch can leave samples for the scalar tail: width 270
// runs as 256 and then 14, which is one group of 8 and 6 single samples.
constexpr int kChunk = 256;

// Sums of horizontal pairs of eight 16-bit luma samples, as four 32-bit values.
__m128i pairSums(__m128i v) {
    // Masking keeps the even sample of each pair and the logical shift brings down the odd one.
    // Both stay unsigned, so a sum reaches at most 131070.
    return _mm_add_epi32(_mm_and_si128(v, _mm_set1_epi32(0xFFFF)), _mm_srli_epi32(v, 16));
}

// Reads 2 * count samples from each luma row. out must lie on a 16-byte boundary, because the
// vector loop uses aligned stores.
void means420x16(const uint16_t* l0, const uint16_t* l1, int count, int maxIndex, uint16_t* out) {
    const __m128i two = _mm_set1_epi32(2);
    const __m128i top = _mm_set1_epi16(static_cast<short>(maxIndex));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const auto load = [](const uint16_t* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        // s0 holds the four-sample sums for outputs i to i + 3, s1 those for i + 4 to i + 7.
        const __m128i s0 = _mm_add_epi32(pairSums(load(l0 + 2 * i)), pairSums(load(l1 + 2 * i)));
        const __m128i s1 =
            _mm_add_epi32(pairSums(load(l0 + 2 * i + 8)), pairSums(load(l1 + 2 * i + 8)));
        // Adding 2 before the shift rounds to nearest: 10, 11, 11, 11 sum to 43, and 45 >> 2 gives
        // 11.
        const __m128i m0 = _mm_srli_epi32(_mm_add_epi32(s0, two), 2);
        const __m128i m1 = _mm_srli_epi32(_mm_add_epi32(s1, two), 2);
        _mm_store_si128(reinterpret_cast<__m128i*>(out + i),
                        _mm_min_epu16(_mm_packus_epi32(m0, m1), top));
    }
    for (; i < count; ++i) {
        const int m = (l0[2 * i] + l0[2 * i + 1] + l1[2 * i] + l1[2 * i + 1] + 2) >> 2;
        out[i] = static_cast<uint16_t>(m < maxIndex ? m : maxIndex);
    }
}

} // namespace

// Pitches and strides count elements, not bytes. A null luma makes each sample select its own
// gain; otherwise the mean of the luma samples it covers does.
void addCurve16Sse41(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                     int height, const int16_t* noise, int noiseStride, int bits,
                     const CurveTable& table, const uint16_t* luma, int lumaPitch, int ws, int hs) {
    if (width <= 0 || height <= 0) return;
    const int maxValue = static_cast<int>((1u << bits) - 1u);
    // Half of the divisor, for rounding. Shifting up and then down gives 0 for a shift of 0, where
    // 1 << (shift - 1) would be undefined.
    const __m128i half = _mm_set1_epi32((1 << table.shift) >> 1);
    const __m128i shift = _mm_cvtsi32_si128(table.shift);
    const __m128i maxv = _mm_set1_epi16(static_cast<short>(maxValue));
    alignas(16) uint16_t index[kChunk];
    alignas(16) int16_t gain[kChunk];
    for (int y = 0; y < height; ++y) {
        uint16_t* d = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        const uint16_t* s = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const int16_t* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        const uint16_t* l =
            luma ? luma + (static_cast<std::ptrdiff_t>(y) << hs) * lumaPitch : nullptr;
        for (int x0 = 0; x0 < width; x0 += kChunk) {
            const int len = width - x0 < kChunk ? width - x0 : kChunk;
            // A stretch's gains are all looked up before any of its samples is stored, so dst and
            // src may be the same plane.
            if (!l) {
                for (int i = 0; i < len; ++i)
                    gain[i] = static_cast<int16_t>(curve::fixedGain(table, s[x0 + i]));
            } else {
                if (ws == 1 && hs == 1) {
                    means420x16(l + 2 * x0, l + 2 * x0 + lumaPitch, len, table.maxIndex, index);
                } else {
                    for (int i = 0; i < len; ++i)
                        index[i] =
                            static_cast<uint16_t>(curve::lumaMean(l, lumaPitch, x0 + i, ws, hs));
                }
                for (int i = 0; i < len; ++i)
                    gain[i] = static_cast<int16_t>(curve::fixedGain(table, index[i]));
            }
            int i = 0;
            for (; i + 8 <= len; i += 8) {
                const int x = x0 + i;
                const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
                const __m128i nv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n + x));
                const __m128i gv = _mm_load_si128(reinterpret_cast<const __m128i*>(gain + i));
                // The low and high product halves interleave into full signed 32-bit products:
                // -300 * 400 gives lo 11072 and hi -2, and -2 * 65536 + 11072 is -120000.
                const __m128i lo = _mm_mullo_epi16(nv, gv);
                const __m128i hi = _mm_mulhi_epi16(nv, gv);
                const __m128i r0 =
                    _mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), half), shift);
                const __m128i r1 =
                    _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), half), shift);
                // Added in 32 bits, then clamped to 0..65535 by the narrowing and to the depth.
                const __m128i v0 = _mm_add_epi32(_mm_cvtepu16_epi32(p), r0);
                // The widening reads the low four samples only, so the upper four are moved down
                // first.
                const __m128i v1 = _mm_add_epi32(_mm_cvtepu16_epi32(_mm_srli_si128(p, 8)), r1);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                                 _mm_min_epu16(_mm_packus_epi32(v0, v1), maxv));
            }
            // Fewer than 8 samples remain, and a full group here would write past width.
            for (; i < len; ++i) {
                const int x = x0 + i;
                d[x] = static_cast<uint16_t>(
                    curve::clampTo(s[x] + curve::scaled(n[x], gain[i], table.shift), maxValue));
            }
        }
    }
}

} // namespace frame
