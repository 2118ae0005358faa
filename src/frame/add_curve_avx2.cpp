// AVX2 curve kernels for 8-bit samples and 16-bit ones up to 12 bits. Rather than look gains up
// one sample at a time, they compute them from the table's linear pieces (frame::CurvePieces):
// the piece from two byte shuffles per block (its first piece, then one compare per piece that
// starts inside a block), its base, slope and fraction from byte shuffles, the gain from two
// multiplies. A table without pieces goes to the SSE twin, which every AVX2 CPU runs. Both
// kernels change exactly width samples per row, the tail one at a time with the scalar rule.
//
// The shuffles work within each 128-bit lane, so bytes are kept in the order that unpacking them
// to 16 bits within lanes makes contiguous: samples 0-7 and 16-23 in the low lane, 8-15 and
// 24-31 in the high one (a 64-bit permute of 0, 2, 1, 3 from memory order, and back).
#include "frame/add_curve.h"
#include "frame/curve_rule.h"

#include <cstddef>
#include <immintrin.h>
#include <type_traits>

namespace frame {
namespace {

constexpr int kChunk = 256;
constexpr int kSwapMiddle = 0xD8; // 64-bit elements 0, 2, 1, 3

__m256i load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

void store(void* p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

__m256i broadcast(const uint8_t (&bytes)[16]) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// The pieces' shuffle tables, set up once per call. With whole codes (8-bit samples, whose code
// is a byte) the starts are compared with the code itself rather than its offset in the block.
struct Pieces {
    __m256i first;
    // (start - 1) ^ 0x80, or 0x7F for none: a signed compare with o ^ 0x80 tests o >= start.
    __m256i starts[kMaxCurvePieces];
    __m256i base[2], slope[2], frac[2]; // low and high bytes
    __m128i codeShift;                  // 15 - bits, for the rounded form
    int interior;
    int blockShift;

    Pieces(const CurvePieces& p, bool wholeCodes)
        : codeShift(_mm_cvtsi32_si128(15 - (p.blockShift + 4))), interior(p.interior),
          blockShift(p.blockShift) {
        first = broadcast(p.first);
        for (int j = 0; j < interior; ++j) {
            uint8_t biased[16];
            for (int h = 0; h < 16; ++h) {
                const int o = p.starts[j][h];
                const int start = wholeCodes ? (h << p.blockShift) + o : o;
                biased[h] = o == 0 ? uint8_t{0x7F} : static_cast<uint8_t>((start - 1) ^ 0x80);
            }
            starts[j] = broadcast(biased);
        }
        const auto split = [](const uint16_t(&v)[kMaxCurvePieces], __m256i(&out)[2]) {
            uint8_t lo[16], hi[16];
            for (int i = 0; i < 16; ++i) {
                lo[i] = static_cast<uint8_t>(v[i] & 0xFF);
                hi[i] = static_cast<uint8_t>(v[i] >> 8);
            }
            out[0] = broadcast(lo);
            out[1] = broadcast(hi);
        };
        split(p.base, base);
        split(p.slope, slope);
        split(p.frac, frac);
    }

    // The pieces of 32 codes, from their blocks and offsets (or whole codes) as bytes, in the
    // same order. Interior is the table's count, or -1 to read it.
    template <int Interior> __m256i pieceOf(__m256i block, __m256i offset) const {
        __m256i piece = _mm256_shuffle_epi8(first, block);
        const int count = Interior < 0 ? interior : Interior;
        if (count == 0) return piece;
        const __m256i o = _mm256_xor_si256(offset, _mm256_set1_epi8(static_cast<char>(0x80)));
        for (int j = 0; j < count; ++j)
            piece =
                _mm256_sub_epi8(piece, _mm256_cmpgt_epi8(o, _mm256_shuffle_epi8(starts[j], block)));
        return piece;
    }

    // The gains of 32 codes, given their pieces as bytes and the codes as 16 bits: c0 the codes
    // that unpacking the low bytes of each lane reaches, c1 the high ones.
    template <bool Rounded>
    void gains(__m256i piece, __m256i c0, __m256i c1, __m256i& g0, __m256i& g1) const {
        const auto field = [&](const __m256i(&t)[2], __m256i& f0, __m256i& f1) {
            const __m256i lo = _mm256_shuffle_epi8(t[0], piece);
            const __m256i hi = _mm256_shuffle_epi8(t[1], piece);
            f0 = _mm256_unpacklo_epi8(lo, hi);
            f1 = _mm256_unpackhi_epi8(lo, hi);
        };
        __m256i b0, b1, s0, s1;
        field(base, b0, b1);
        field(slope, s0, s1);
        if constexpr (Rounded) {
            const auto value = [&](__m256i b, __m256i s, __m256i c) {
                return _mm256_add_epi16(b, _mm256_mulhrs_epi16(s, _mm256_sll_epi16(c, codeShift)));
            };
            g0 = value(b0, s0, c0);
            g1 = value(b1, s1, c1);
        } else {
            __m256i f0, f1;
            field(frac, f0, f1);
            const auto value = [&](__m256i b, __m256i s, __m256i f, __m256i c) {
                return _mm256_add_epi16(_mm256_add_epi16(b, _mm256_mullo_epi16(s, c)),
                                        _mm256_mulhi_epu16(f, c));
            };
            g0 = value(b0, s0, f0, c0);
            g1 = value(b1, s1, f1, c1);
        }
    }
};

// (noise * gain + half) >> shift for 16 samples, in 32 bits, narrowed with signed saturation.
__m256i scaled(__m256i noise, __m256i gain, __m256i half, __m128i shift) {
    const __m256i lo = _mm256_mullo_epi16(noise, gain);
    const __m256i hi = _mm256_mulhi_epi16(noise, gain);
    const __m256i p0 =
        _mm256_sra_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), half), shift);
    const __m256i p1 =
        _mm256_sra_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), half), shift);
    return _mm256_packs_epi32(p0, p1);
}

// The indices of count 16-bit chroma samples at 4:2:0: the rounded means of 2 x 2 luma, each
// held to the table.
// The luma rows of the next chroma row are fetched ahead, as the 8-bit kernel does.
void means420x16(const uint16_t* l0, const uint16_t* l1, int count, int maxIndex, uint16_t* out) {
    const std::ptrdiff_t nextRows = 2 * (l1 - l0);
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const __m256i two = _mm256_set1_epi32(2);
    const __m256i top = _mm256_set1_epi16(static_cast<short>(maxIndex));
    const auto pairs = [&](const uint16_t* p) {
        const __m256i v = load(p);
        return _mm256_add_epi32(_mm256_and_si256(v, low), _mm256_srli_epi32(v, 16));
    };
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        _mm_prefetch(reinterpret_cast<const char*>(l0 + nextRows + 2 * i), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(l1 + nextRows + 2 * i), _MM_HINT_T0);
        const auto quarter = [&](int at) {
            const __m256i sum = _mm256_add_epi32(pairs(l0 + 2 * at), pairs(l1 + 2 * at));
            return _mm256_srli_epi32(_mm256_add_epi32(sum, two), 2);
        };
        const __m256i m = _mm256_packus_epi32(quarter(i), quarter(i + 8));
        store(out + i, _mm256_min_epu16(_mm256_permute4x64_epi64(m, kSwapMiddle), top));
    }
    for (; i < count; ++i) {
        const int m = curve::lumaMean(l0, static_cast<int>(l1 - l0), i, 1, 1);
        out[i] = static_cast<uint16_t>(m < maxIndex ? m : maxIndex);
    }
}

// The noise of 16 samples scaled by their gains, rounded as the rule rounds and narrowed with
// signed saturation. Fits (the table's noiseFits): noise << (15 - shift) fits 16 bits, and a
// rounding high multiply of it by the gain is (noise * gain + half) >> shift exactly, and fits
// too; otherwise the products are formed in 32 bits.
template <bool Fits> struct Scaling {
    __m256i half;
    __m128i shift;
    __m128i noiseShift;

    explicit Scaling(const CurveTable& table)
        : half(_mm256_set1_epi32((1 << table.shift) >> 1)), shift(_mm_cvtsi32_si128(table.shift)),
          noiseShift(_mm_cvtsi32_si128(15 - table.shift)) {}

    __m256i operator()(const int16_t* n, __m256i gain) const {
        if constexpr (Fits) {
            return _mm256_mulhrs_epi16(_mm256_sll_epi16(load(n), noiseShift), gain);
        } else {
            return scaled(load(n), gain, half, shift);
        }
    }
};

// 32 8-bit samples, p in the lane order above, plus their noise scaled by g0 (the first 16)
// and g1, clamped to 0..255 and stored in memory order.
template <bool Fits>
void apply8(uint8_t* d, __m256i p, const int16_t* n, __m256i g0, __m256i g1,
            const Scaling<Fits>& scale) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_adds_epi16(_mm256_unpacklo_epi8(p, zero), scale(n, g0));
    const __m256i b = _mm256_adds_epi16(_mm256_unpackhi_epi8(p, zero), scale(n + 16, g1));
    store(d, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), kSwapMiddle));
}

// 32 bytes from memory in the lane order above.
__m256i loadSwapped(const uint8_t* p) {
    return _mm256_permute4x64_epi64(load(p), kSwapMiddle);
}

template <int Interior, bool Fits, bool Rounded>
void curve8Rows(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height,
                const int16_t* noise, int noiseStride, const CurveTable& table, const uint8_t* luma,
                int lumaPitch, int ws, int hs, const CurvePartner8* partner) {
    const Pieces pieces(*table.pieces, true);
    const Scaling<Fits> scale(table);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i two = _mm256_set1_epi16(2);
    const auto gainsOf = [&](__m256i c, __m256i& g0, __m256i& g1) {
        const __m256i piece =
            pieces.pieceOf<Interior>(_mm256_and_si256(_mm256_srli_epi16(c, 4), nibble), c);
        pieces.gains<Rounded>(piece, _mm256_unpacklo_epi8(c, zero), _mm256_unpackhi_epi8(c, zero),
                              g0, g1);
    };
    const auto tail = [&](uint8_t* d, const uint8_t* s, const int16_t* n, int x, int at) {
        d[x] = static_cast<uint8_t>(
            curve::clampTo(s[x] + curve::scaled(n[x], table.gain[at], table.shift), 255));
    };
    alignas(32) uint8_t index[kChunk];
    for (int y = 0; y < height; ++y) {
        const std::ptrdiff_t row = y;
        uint8_t* d = dst + row * dstPitch;
        const uint8_t* s = src + row * srcPitch;
        const int16_t* n = noise + row * noiseStride;
        if (!luma) {
            int x = 0;
            for (; x + 32 <= width; x += 32) {
                _mm_prefetch(reinterpret_cast<const char*>(s + srcPitch + x), _MM_HINT_T0);
                const __m256i p = loadSwapped(s + x);
                __m256i g0, g1;
                gainsOf(p, g0, g1);
                apply8(d + x, p, n + x, g0, g1, scale);
            }
            for (; x < width; ++x)
                tail(d, s, n, x, s[x]);
            continue;
        }
        const uint8_t* l = luma + (row << hs) * lumaPitch;
        uint8_t* d2 = partner ? partner->dst + row * partner->dstPitch : nullptr;
        const uint8_t* s2 = partner ? partner->src + row * partner->srcPitch : nullptr;
        const int16_t* n2 = partner ? partner->noise + row * noiseStride : nullptr;
        if (ws == 1 && hs == 1) {
            // 4:2:0: the means formed where they are used. Packing the two halves' means puts
            // them in the lane order the gains want.
            const uint8_t* l1 = l + lumaPitch;
            const std::ptrdiff_t nextRows = 2 * static_cast<std::ptrdiff_t>(lumaPitch);
            int x = 0;
            for (; x + 32 <= width; x += 32) {
                const auto means = [&](int at) {
                    const __m256i a = _mm256_maddubs_epi16(load(l + 2 * at), ones);
                    const __m256i b = _mm256_maddubs_epi16(load(l1 + 2 * at), ones);
                    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), two), 2);
                };
                _mm_prefetch(reinterpret_cast<const char*>(l + nextRows + 2 * x), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(l1 + nextRows + 2 * x), _MM_HINT_T0);
                __m256i g0, g1;
                gainsOf(_mm256_packus_epi16(means(x), means(x + 16)), g0, g1);
                apply8(d + x, loadSwapped(s + x), n + x, g0, g1, scale);
                if (d2) apply8(d2 + x, loadSwapped(s2 + x), n2 + x, g0, g1, scale);
            }
            for (; x < width; ++x) {
                const int at = curve::lumaMean(l, lumaPitch, x, 1, 1);
                tail(d, s, n, x, at);
                if (d2) tail(d2, s2, n2, x, at);
            }
            continue;
        }
        // Other subsamplings: the means of a stretch of the row into a buffer first; without
        // subsampling the luma row is its own index.
        for (int x0 = 0; x0 < width; x0 += kChunk) {
            const int len = width - x0 < kChunk ? width - x0 : kChunk;
            const uint8_t* at = ws == 0 && hs == 0 ? l + x0 : index;
            if (at == index) {
                for (int i = 0; i < len; ++i)
                    index[i] = static_cast<uint8_t>(curve::lumaMean(l, lumaPitch, x0 + i, ws, hs));
            }
            int i = 0;
            for (; i + 32 <= len; i += 32) {
                const int x = x0 + i;
                __m256i g0, g1;
                gainsOf(loadSwapped(at + i), g0, g1);
                apply8(d + x, loadSwapped(s + x), n + x, g0, g1, scale);
                if (d2) apply8(d2 + x, loadSwapped(s2 + x), n2 + x, g0, g1, scale);
            }
            for (; i < len; ++i) {
                tail(d, s, n, x0 + i, at[i]);
                if (d2) tail(d2, s2, n2, x0 + i, at[i]);
            }
        }
    }
}

template <int Interior, bool Fits, bool Rounded>
void curve16Rows(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                 int height, const int16_t* noise, int noiseStride, int bits,
                 const CurveTable& table, const uint16_t* luma, int lumaPitch, int ws, int hs,
                 const CurvePartner16* partner) {
    const Pieces pieces(*table.pieces, false);
    const int maxValue = static_cast<int>((1u << bits) - 1u);
    const __m256i half = _mm256_set1_epi32((1 << table.shift) >> 1);
    const __m128i shift = _mm_cvtsi32_si128(table.shift);
    const __m128i blockShift = _mm_cvtsi32_si128(pieces.blockShift);
    const __m256i offsetMask = _mm256_set1_epi16(static_cast<short>((1 << pieces.blockShift) - 1));
    const __m256i maxv = _mm256_set1_epi16(static_cast<short>(maxValue));
    const __m256i top = _mm256_set1_epi16(static_cast<short>(table.maxIndex));
    const __m256i zero = _mm256_setzero_si256();
    // The gains of 32 codes (held to the table): the first 16 in c0, the rest in c1.
    const auto gainsOf = [&](__m256i c0, __m256i c1, __m256i& g0, __m256i& g1) {
        const __m256i block =
            _mm256_packus_epi16(_mm256_srl_epi16(c0, blockShift), _mm256_srl_epi16(c1, blockShift));
        const __m256i offset =
            _mm256_packus_epi16(_mm256_and_si256(c0, offsetMask), _mm256_and_si256(c1, offsetMask));
        pieces.gains<Rounded>(pieces.pieceOf<Interior>(block, offset), c0, c1, g0, g1);
    };
    const Scaling<Fits> scale(table);
    // 16 samples: clamp(src + scaled noise, 0, maxValue). The sum is formed in 32 bits, or, where
    // the noise fits and no source sample reaches 2^15 (none beyond the depth does), with signed
    // saturation, which clamps alike.
    const auto apply = [&](uint16_t* d, __m256i p, const int16_t* n, __m256i g, bool small) {
        if (Fits && small) {
            const __m256i v = _mm256_adds_epi16(p, scale(n, g));
            store(d, _mm256_min_epi16(_mm256_max_epi16(v, zero), maxv));
            return;
        }
        const __m256i nv = load(n);
        const __m256i lo = _mm256_mullo_epi16(nv, g);
        const __m256i hi = _mm256_mulhi_epi16(nv, g);
        const __m256i r0 =
            _mm256_sra_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), half), shift);
        const __m256i r1 =
            _mm256_sra_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), half), shift);
        const __m256i v0 = _mm256_add_epi32(_mm256_unpacklo_epi16(p, zero), r0);
        const __m256i v1 = _mm256_add_epi32(_mm256_unpackhi_epi16(p, zero), r1);
        store(d, _mm256_min_epu16(_mm256_packus_epi32(v0, v1), maxv));
    };
    // Whether none of 32 source samples reaches 2^15.
    const auto small = [](__m256i p0, __m256i p1) {
        const auto highBits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(p0, p1)));
        return (highBits & 0xAAAAAAAAu) == 0;
    };
    const auto tail = [&](uint16_t* d, const uint16_t* s, const int16_t* n, int x, int at) {
        d[x] = static_cast<uint16_t>(curve::clampTo(
            s[x] + curve::scaled(n[x], curve::fixedGain(table, at), table.shift), maxValue));
    };
    alignas(32) uint16_t index[kChunk];
    for (int y = 0; y < height; ++y) {
        const std::ptrdiff_t row = y;
        uint16_t* d = dst + row * dstPitch;
        const uint16_t* s = src + row * srcPitch;
        const int16_t* n = noise + row * noiseStride;
        if (!luma) {
            int x = 0;
            for (; x + 32 <= width; x += 32) {
                const __m256i p0 = load(s + x);
                const __m256i p1 = load(s + x + 16);
                __m256i g0, g1;
                gainsOf(_mm256_min_epu16(p0, top), _mm256_min_epu16(p1, top), g0, g1);
                const bool inRange = small(p0, p1);
                apply(d + x, p0, n + x, g0, inRange);
                apply(d + x + 16, p1, n + x + 16, g1, inRange);
            }
            for (; x < width; ++x)
                tail(d, s, n, x, s[x]);
            continue;
        }
        const uint16_t* l = luma + (row << hs) * lumaPitch;
        uint16_t* d2 = partner ? partner->dst + row * partner->dstPitch : nullptr;
        const uint16_t* s2 = partner ? partner->src + row * partner->srcPitch : nullptr;
        const int16_t* n2 = partner ? partner->noise + row * noiseStride : nullptr;
        // The luma means of a stretch of the row first, into a buffer; without subsampling the
        // luma row is its own index.
        for (int x0 = 0; x0 < width; x0 += kChunk) {
            const int len = width - x0 < kChunk ? width - x0 : kChunk;
            const uint16_t* at = ws == 0 && hs == 0 ? l + x0 : index;
            if (ws == 1 && hs == 1) {
                means420x16(l + 2 * x0, l + 2 * x0 + lumaPitch, len, table.maxIndex, index);
            } else if (at == index) {
                for (int j = 0; j < len; ++j) {
                    const int m = curve::lumaMean(l, lumaPitch, x0 + j, ws, hs);
                    index[j] = static_cast<uint16_t>(m < table.maxIndex ? m : table.maxIndex);
                }
            }
            int i = 0;
            for (; i + 32 <= len; i += 32) {
                const int x = x0 + i;
                __m256i g0, g1;
                gainsOf(_mm256_min_epu16(load(at + i), top),
                        _mm256_min_epu16(load(at + i + 16), top), g0, g1);
                const __m256i p0 = load(s + x);
                const __m256i p1 = load(s + x + 16);
                const bool inRange = small(p0, p1);
                apply(d + x, p0, n + x, g0, inRange);
                apply(d + x + 16, p1, n + x + 16, g1, inRange);
                if (d2) {
                    const __m256i q0 = load(s2 + x);
                    const __m256i q1 = load(s2 + x + 16);
                    const bool partnerInRange = small(q0, q1);
                    apply(d2 + x, q0, n2 + x, g0, partnerInRange);
                    apply(d2 + x + 16, q1, n2 + x + 16, g1, partnerInRange);
                }
            }
            for (; i < len; ++i) {
                tail(d, s, n, x0 + i, at[i]);
                if (d2) tail(d2, s2, n2, x0 + i, at[i]);
            }
        }
    }
}

// Calls fn with the instance of a kernel above that a table needs: most curves start at most
// one or two pieces inside any block, and the compares are then unrolled.
template <typename Fn> void byTable(const CurveTable& table, Fn&& fn) {
    const auto withForm = [&](auto interior) {
        const bool fits = table.noiseFits;
        const bool rounded = table.pieces->rounded;
        if (fits && rounded) fn(interior, std::true_type(), std::true_type());
        if (fits && !rounded) fn(interior, std::true_type(), std::false_type());
        if (!fits && rounded) fn(interior, std::false_type(), std::true_type());
        if (!fits && !rounded) fn(interior, std::false_type(), std::false_type());
    };
    switch (table.pieces->interior) {
    case 0: withForm(std::integral_constant<int, 0>()); break;
    case 1: withForm(std::integral_constant<int, 1>()); break;
    case 2: withForm(std::integral_constant<int, 2>()); break;
    default: withForm(std::integral_constant<int, -1>()); break;
    }
}

} // namespace

void addCurve8Avx2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                   int height, const int16_t* noise, int noiseStride, int bits,
                   const CurveTable& table, const uint8_t* luma, int lumaPitch, int ws, int hs,
                   const CurvePartner8* partner) {
    if (table.pieces == nullptr || table.pieces->blockShift != 4) {
        addCurve8Sse2(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, bits, table,
                      luma, lumaPitch, ws, hs, partner);
        return;
    }
    if (width <= 0 || height <= 0) return;
    // Without luma each plane's gains are its own.
    if (!luma && partner) {
        addCurve8Avx2(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, bits, table,
                      luma, lumaPitch, ws, hs, nullptr);
        addCurve8Avx2(partner->dst, partner->dstPitch, partner->src, partner->srcPitch, width,
                      height, partner->noise, noiseStride, bits, table, luma, lumaPitch, ws, hs,
                      nullptr);
        return;
    }
    byTable(table, [&](auto interior, auto fits, auto rounded) {
        curve8Rows<decltype(interior)::value, decltype(fits)::value, decltype(rounded)::value>(
            dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, table, luma, lumaPitch,
            ws, hs, partner);
    });
}

void addCurve16Avx2(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                    int height, const int16_t* noise, int noiseStride, int bits,
                    const CurveTable& table, const uint16_t* luma, int lumaPitch, int ws, int hs,
                    const CurvePartner16* partner) {
    if (table.pieces == nullptr) {
        addCurve16Sse41(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, bits,
                        table, luma, lumaPitch, ws, hs, partner);
        return;
    }
    if (width <= 0 || height <= 0) return;
    if (!luma && partner) {
        addCurve16Avx2(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, bits, table,
                       luma, lumaPitch, ws, hs, nullptr);
        addCurve16Avx2(partner->dst, partner->dstPitch, partner->src, partner->srcPitch, width,
                       height, partner->noise, noiseStride, bits, table, luma, lumaPitch, ws, hs,
                       nullptr);
        return;
    }
    byTable(table, [&](auto interior, auto fits, auto rounded) {
        curve16Rows<decltype(interior)::value, decltype(fits)::value, decltype(rounded)::value>(
            dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, bits, table, luma,
            lumaPitch, ws, hs, partner);
    });
}

} // namespace frame
