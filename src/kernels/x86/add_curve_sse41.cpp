// SSE4.1 curve kernels. Tables with linear pieces (depths up to 12 bits) take the kernels of
// x86/curve_pieces_simd.h on 16-byte vectors, which compute each gain and grain both chroma
// planes in one pass. Other 16-bit tables are looked up as curve_lookup_sse2.h says; chroma that
// follows luma has its indices (the luma means, formed in vectors at 4:2:0) put in a
// buffer a stretch of a row at a time, and a partner plane is grained by a second pass. Both
// change exactly width samples per row, the tail one at a time with the scalar rule.
#include "kernels/add_curve.h"
#include "kernels/curve_rule.h"
#include "kernels/x86/curve_lookup_sse2.h"

#include <cstddef>
#include <smmintrin.h>

#include "kernels/x86/curve_pieces_simd.h"

namespace kernels {
namespace {

// A multiple of 8, so full stretches go through the vector loops entirely and only the last
// stretch of a row can leave a tail.
constexpr int kChunk = 256;

// Sums of horizontal pairs of eight 16-bit luma samples, as four 32-bit values.
__m128i pairSums(__m128i v) {
    // The mask keeps the even samples and the shift brings the odd ones down. A pair can reach
    // 131070, which is why the sums need 32-bit lanes.
    return _mm_add_epi32(_mm_and_si128(v, _mm_set1_epi32(0xFFFF)), _mm_srli_epi32(v, 16));
}

// Writes count rounded means of 2 x 2 luma samples, each limited to maxIndex so that it can index
// the gain table directly. It reads 2 * count samples from each of the two rows, and out must be
// 16-byte aligned for the vector store. Luma 1, 2, 2, 1 sums to 6, and (6 + 2) >> 2 gives 2.
void means420x16(const uint16_t* l0, const uint16_t* l1, int count, int maxIndex, uint16_t* out) {
    const __m128i two = _mm_set1_epi32(2);
    // The cast keeps the bit pattern of a maxIndex above 32767, and the unsigned minimum below
    // reads it back as the same value.
    const __m128i top = _mm_set1_epi16(static_cast<short>(maxIndex));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const auto load = [](const uint16_t* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        const __m128i s0 = _mm_add_epi32(pairSums(load(l0 + 2 * i)), pairSums(load(l1 + 2 * i)));
        const __m128i s1 =
            _mm_add_epi32(pairSums(load(l0 + 2 * i + 8)), pairSums(load(l1 + 2 * i + 8)));
        const __m128i m0 = _mm_srli_epi32(_mm_add_epi32(s0, two), 2);
        const __m128i m1 = _mm_srli_epi32(_mm_add_epi32(s1, two), 2);
        // A mean of 16-bit samples is at most 65535, so the narrowing changes no value; only the
        // minimum can.
        _mm_store_si128(reinterpret_cast<__m128i*>(out + i),
                        _mm_min_epu16(_mm_packus_epi32(m0, m1), top));
    }
    // The same sum, rounding and limit as above, so a mean does not depend on whether it falls in
    // a vector or in the tail.
    for (; i < count; ++i) {
        const int m = (l0[2 * i] + l0[2 * i + 1] + l1[2 * i] + l1[2 * i + 1] + 2) >> 2;
        out[i] = static_cast<uint16_t>(m < maxIndex ? m : maxIndex);
    }
}

// Eight samples: clamp(src + ((noise * gain + half) >> shift), 0, maxValue). The sum is formed
// in 32 bits, then clamped to 0..65535 by the narrowing and to the depth by the minimum.
__m128i apply16(__m128i src, __m128i noise, __m128i gain, __m128i half, __m128i shift,
                __m128i maxv) {
    // Interleaving the low and high halves of the products gives whole 32-bit products. The
    // multiply is signed, so a gain must not exceed 32767 or it would count as negative. With a
    // shift of 4, noise -3 and gain 8 give (-24 + 8) >> 4 = -1: halves round upwards.
    const __m128i lo = _mm_mullo_epi16(noise, gain);
    const __m128i hi = _mm_mulhi_epi16(noise, gain);
    const __m128i r0 = _mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), half), shift);
    const __m128i r1 = _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), half), shift);
    // The samples are widened without sign, as one of 32768 or more would otherwise turn negative.
    // The widening reads the low four lanes only, hence the byte shift that brings the upper four
    // down for v1.
    const __m128i v0 = _mm_add_epi32(_mm_cvtepu16_epi32(src), r0);
    const __m128i v1 = _mm_add_epi32(_mm_cvtepu16_epi32(_mm_srli_si128(src, 8)), r1);
    // At 10 bits, 1000 + 50 passes the narrowing as 1050 and the minimum makes it 1023, while 20 -
    // 50 = -30 already becomes 0 in the narrowing.
    return _mm_min_epu16(_mm_packus_epi32(v0, v1), maxv);
}

// The vector operations of x86/curve_pieces_simd.h on 16-byte vectors: one lane, so the
// lane order is memory order.
struct V128 {
    using Vec = __m128i;
    static constexpr int kBytes = 16;
    static Vec load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void store(void* p, Vec v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static Vec zero() { return _mm_setzero_si128(); }
    static Vec set8(char v) { return _mm_set1_epi8(v); }
    static Vec set16(short v) { return _mm_set1_epi16(v); }
    static Vec set32(int v) { return _mm_set1_epi32(v); }
    // With a single lane, one copy of the table is enough, so this is a plain load.
    static Vec broadcast16(const uint8_t (&bytes)[16]) { return load(bytes); }
    // Packs and unpacks on one lane already keep memory order, so the reordering that V256 does
    // across its lanes has nothing to do here.
    static Vec swap(Vec v) { return v; }
    static Vec shuffle8(Vec table, Vec index) { return _mm_shuffle_epi8(table, index); }
    static Vec and_(Vec a, Vec b) { return _mm_and_si128(a, b); }
    static Vec or_(Vec a, Vec b) { return _mm_or_si128(a, b); }
    static Vec xor_(Vec a, Vec b) { return _mm_xor_si128(a, b); }
    static Vec sub8(Vec a, Vec b) { return _mm_sub_epi8(a, b); }
    static Vec cmpgt8(Vec a, Vec b) { return _mm_cmpgt_epi8(a, b); }
    static Vec unpacklo8(Vec a, Vec b) { return _mm_unpacklo_epi8(a, b); }
    static Vec unpackhi8(Vec a, Vec b) { return _mm_unpackhi_epi8(a, b); }
    static Vec unpacklo16(Vec a, Vec b) { return _mm_unpacklo_epi16(a, b); }
    static Vec unpackhi16(Vec a, Vec b) { return _mm_unpackhi_epi16(a, b); }
    static Vec packus16(Vec a, Vec b) { return _mm_packus_epi16(a, b); }
    static Vec packs32(Vec a, Vec b) { return _mm_packs_epi32(a, b); }
    static Vec packus32(Vec a, Vec b) { return _mm_packus_epi32(a, b); }
    static Vec mullo16(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
    static Vec mulhi16(Vec a, Vec b) { return _mm_mulhi_epi16(a, b); }
    static Vec mulhiu16(Vec a, Vec b) { return _mm_mulhi_epu16(a, b); }
    static Vec mulhrs16(Vec a, Vec b) { return _mm_mulhrs_epi16(a, b); }
    static Vec add16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
    static Vec add32(Vec a, Vec b) { return _mm_add_epi32(a, b); }
    static Vec adds16(Vec a, Vec b) { return _mm_adds_epi16(a, b); }
    static Vec minu16(Vec a, Vec b) { return _mm_min_epu16(a, b); }
    static Vec mins16(Vec a, Vec b) { return _mm_min_epi16(a, b); }
    static Vec maxs16(Vec a, Vec b) { return _mm_max_epi16(a, b); }
    static Vec maddubs(Vec a, Vec b) { return _mm_maddubs_epi16(a, b); }
    static int movemask(Vec v) { return _mm_movemask_epi8(v); }
    static Vec sll16(Vec v, __m128i count) { return _mm_sll_epi16(v, count); }
    static Vec srl16(Vec v, __m128i count) { return _mm_srl_epi16(v, count); }
    static Vec sra32(Vec v, __m128i count) { return _mm_sra_epi32(v, count); }
    template <int N> static Vec srli16(Vec v) { return _mm_srli_epi16(v, N); }
    template <int N> static Vec srli32(Vec v) { return _mm_srli_epi32(v, N); }
};

// Grains one plane, a stretch of kChunk samples at a time. A sample's gain is looked up by the
// sample itself or, where luma is given, by the mean of the luma block it covers. Each group of
// source samples is loaded before its result is stored, so dst may be src itself. Pitches and the
// noise stride count samples, not bytes.
void addCurve16Sse41Plane(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                          int height, const int16_t* noise, int noiseStride, int bits,
                          const CurveTable& table, const uint16_t* luma, int lumaPitch, int ws,
                          int hs) {
    if (width <= 0 || height <= 0) return;
    const int maxValue = static_cast<int>((1u << bits) - 1u);
    // Half of the shift's divisor, for rounding to nearest: 8 for a shift of 4, and 0 for a shift
    // of 0, which needs no special case.
    const __m128i half = _mm_set1_epi32((1 << table.shift) >> 1);
    const __m128i shift = _mm_cvtsi32_si128(table.shift);
    const __m128i maxv = _mm_set1_epi16(static_cast<short>(maxValue));
    const __m128i top = _mm_set1_epi16(static_cast<short>(table.maxIndex));
    const uint16_t* g = table.gain;
    // Filled only where luma is given, with entries already limited to maxIndex. The alignment is
    // needed by the vector stores of means420x16.
    alignas(16) uint16_t index[kChunk];
    const auto load = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
    for (int y = 0; y < height; ++y) {
        uint16_t* d = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        const uint16_t* s = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const int16_t* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        // The first luma row of this row's blocks: with hs = 1, row 3 starts at luma row 6.
        const uint16_t* l =
            luma ? luma + (static_cast<std::ptrdiff_t>(y) << hs) * lumaPitch : nullptr;
        for (int x0 = 0; x0 < width; x0 += kChunk) {
            const int len = width - x0 < kChunk ? width - x0 : kChunk;
            int i = 0;
            if (!l) {
                // The sample is its own index here. Limiting it to top keeps the lookup inside the
                // table even for a sample above the last entry.
                for (; i + 8 <= len; i += 8) {
                    const int x = x0 + i;
                    const __m128i p = load(s + x);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                                     apply16(p, load(n + x),
                                             curve::gainsOf(g, _mm_min_epu16(p, top)), half, shift,
                                             maxv));
                }
            } else {
                if (ws == 1 && hs == 1) {
                    // Chroma column x0 starts at luma column 2 * x0, so the stretch at 256 reads
                    // luma from 512 on.
                    means420x16(l + 2 * x0, l + 2 * x0 + lumaPitch, len, table.maxIndex, index);
                } else {
                    // Subsampling other than 4:2:0 goes through the scalar mean. With ws and hs
                    // both 0 the block is a single sample and the mean is that sample.
                    for (int j = 0; j < len; ++j) {
                        const int m = curve::lumaMean(l, lumaPitch, x0 + j, ws, hs);
                        index[j] = static_cast<uint16_t>(m < table.maxIndex ? m : table.maxIndex);
                    }
                }
                // The index buffer already holds the whole stretch, tail included, so the gains
                // are read from it without another limit.
                for (; i + 8 <= len; i += 8) {
                    const int x = x0 + i;
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                                     apply16(load(s + x), load(n + x), curve::gainsAt(g, index + i),
                                             half, shift, maxv));
                }
            }
            // Continues at the i where either vector loop stopped. A row of 300 samples has a
            // second stretch of 44, of which 40 are done in vectors and 4 here.
            for (; i < len; ++i) {
                const int x = x0 + i;
                // The sample's own value is not limited yet; fixedGain does that below, as the
                // minimum with top does in the vector loop. For a buffered index the second limit
                // changes nothing.
                const int at = l ? index[i] : s[x];
                d[x] = static_cast<uint16_t>(curve::clampTo(
                    s[x] + curve::scaled(n[x], curve::fixedGain(table, at), table.shift),
                    maxValue));
            }
        }
    }
}

} // namespace

// selectKernels falls back on this table for a gain table with pieces when SSE4.1 is there but
// SSE2 and AVX2 are not both reported.
const CurvePiecesKernels kCurvePiecesSse41 = MOTTLE_CURVE_PIECES_KERNELS(V128);

// The lookup kernel, for tables without pieces: a partner plane by a second pass.
void addCurve16Sse41(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                     int height, const int16_t* noise, int noiseStride, int bits,
                     const CurveTable& table, const uint16_t* luma, int lumaPitch, int ws, int hs,
                     const CurvePartner16* partner) {
    addCurve16Sse41Plane(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, bits,
                         table, luma, lumaPitch, ws, hs);
    // The partner has its own planes, pitches and noise but shares the size, noise stride, gain
    // table and luma. Its pass works the luma indices out afresh, since the buffer lives only
    // within one call.
    if (partner) {
        addCurve16Sse41Plane(partner->dst, partner->dstPitch, partner->src, partner->srcPitch,
                             width, height, partner->noise, noiseStride, bits, table, luma,
                             lumaPitch, ws, hs);
    }
}

} // namespace kernels
