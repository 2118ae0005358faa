// The curve kernels that compute each gain from the table's linear pieces (kernels::CurvePieces):
// the piece from two byte shuffles per block (its first piece, then one compare per piece that
// starts inside a block), its terms from byte shuffles, the gain from one or two multiplies.
// Written once over a vector type V of 16 or 32 bytes: x86/add_curve_sse41.cpp and
// x86/add_curve_avx2.cpp each give their own V and include this header, so every function here has
// internal linkage and each copy keeps its file's instruction set. A row's tail goes one sample at
// a time by the scalar rule.
//
// V's byte shuffles work within 16-byte lanes, so bytes are kept in the order that unpacking them
// to 16 bits within lanes makes contiguous; V::swap turns memory order into that order and back
// (with one lane it changes nothing; with two, samples 0-7 and 16-23 go to the low lane, 8-15 and
// 24-31 to the high one).
//
// V holds: Vec, kBytes, load, store, zero, set8/16/32, broadcast16 (16 bytes into every lane),
// swap, the byte shuffle and the integer operations named after their instructions.
#ifndef MOTTLE_KERNELS_X86_CURVE_PIECES_SIMD_H
#define MOTTLE_KERNELS_X86_CURVE_PIECES_SIMD_H

#include "kernels/add_curve.h"
#include "kernels/curve_rule.h"

#include <cstddef>
#include <cstdint>
#include <emmintrin.h>
#include <type_traits>

namespace kernels::pieces {
namespace {

constexpr int kChunk = 256;

// The pieces' shuffle tables, set up once per call. With whole codes (8-bit samples, whose code
// is a byte) the starts are compared with the code itself rather than its offset in the block.
template <typename V> struct Pieces {
    using Vec = typename V::Vec;
    Vec first;
    // (start - 1) ^ 0x80, or 0x7F for none: a signed compare with o ^ 0x80 tests o >= start.
    Vec starts[kMaxCurvePieces];
    Vec base[2], slope[2], frac[2]; // low and high bytes
    __m128i codeShift;              // 15 - bits, for the rounded form
    int interior;
    int blockShift;

    Pieces(const CurvePieces& p, bool wholeCodes)
        : codeShift(_mm_cvtsi32_si128(15 - (p.blockShift + 4))), interior(p.interior),
          blockShift(p.blockShift) {
        first = V::broadcast16(p.first);
        for (int j = 0; j < interior; ++j) {
            uint8_t biased[16];
            for (int h = 0; h < 16; ++h) {
                const int o = p.starts[j][h];
                const int start = wholeCodes ? (h << p.blockShift) + o : o;
                biased[h] = o == 0 ? uint8_t{0x7F} : static_cast<uint8_t>((start - 1) ^ 0x80);
            }
            starts[j] = V::broadcast16(biased);
        }
        const auto split = [](const uint16_t(&v)[kMaxCurvePieces], Vec(&out)[2]) {
            uint8_t lo[16], hi[16];
            for (int i = 0; i < 16; ++i) {
                lo[i] = static_cast<uint8_t>(v[i] & 0xFF);
                hi[i] = static_cast<uint8_t>(v[i] >> 8);
            }
            out[0] = V::broadcast16(lo);
            out[1] = V::broadcast16(hi);
        };
        split(p.base, base);
        split(p.slope, slope);
        split(p.frac, frac);
    }

    // The pieces of kBytes codes, from their blocks and offsets (or whole codes) as bytes, in the
    // same order. Interior is the table's count, or -1 to read it.
    template <int Interior> Vec pieceOf(Vec block, Vec offset) const {
        Vec piece = V::shuffle8(first, block);
        const int count = Interior < 0 ? interior : Interior;
        if (count == 0) return piece;
        const Vec o = V::xor_(offset, V::set8(static_cast<char>(0x80)));
        for (int j = 0; j < count; ++j)
            piece = V::sub8(piece, V::cmpgt8(o, V::shuffle8(starts[j], block)));
        return piece;
    }

    // The gains of kBytes codes, given their pieces as bytes and the codes as 16 bits: c0 the
    // codes that unpacking the low bytes of each lane reaches, c1 the high ones.
    template <bool Rounded> void gains(Vec piece, Vec c0, Vec c1, Vec& g0, Vec& g1) const {
        const auto field = [&](const Vec(&t)[2], Vec& f0, Vec& f1) {
            const Vec lo = V::shuffle8(t[0], piece);
            const Vec hi = V::shuffle8(t[1], piece);
            f0 = V::unpacklo8(lo, hi);
            f1 = V::unpackhi8(lo, hi);
        };
        Vec b0, b1, s0, s1;
        field(base, b0, b1);
        field(slope, s0, s1);
        if constexpr (Rounded) {
            const auto value = [&](Vec b, Vec s, Vec c) {
                return V::add16(b, V::mulhrs16(s, V::sll16(c, codeShift)));
            };
            g0 = value(b0, s0, c0);
            g1 = value(b1, s1, c1);
        } else {
            Vec f0, f1;
            field(frac, f0, f1);
            const auto value = [&](Vec b, Vec s, Vec f, Vec c) {
                return V::add16(V::add16(b, V::mullo16(s, c)), V::mulhiu16(f, c));
            };
            g0 = value(b0, s0, f0, c0);
            g1 = value(b1, s1, f1, c1);
        }
    }
};

// The noise of kBytes / 2 samples scaled by their gains, rounded as the rule rounds and narrowed
// with signed saturation: by a rounding high multiply where Fits (the table's noiseFits), and
// otherwise in 32 bits.
template <typename V, bool Fits> struct Scaling {
    using Vec = typename V::Vec;
    Vec half;
    __m128i shift;
    __m128i noiseShift;

    explicit Scaling(const CurveTable& table)
        : half(V::set32((1 << table.shift) >> 1)), shift(_mm_cvtsi32_si128(table.shift)),
          noiseShift(_mm_cvtsi32_si128(15 - table.shift)) {}

    Vec operator()(const int16_t* n, Vec gain) const {
        if constexpr (Fits) {
            return V::mulhrs16(V::sll16(V::load(n), noiseShift), gain);
        } else {
            return V::packs32(products(V::load(n), gain, 0), products(V::load(n), gain, 1));
        }
    }

    // (noise * gain + half) >> shift in 32 bits, for the lower (half 0) or upper 16-bit lanes of
    // each 16-byte lane.
    Vec products(Vec noise, Vec gain, int which) const {
        const Vec lo = V::mullo16(noise, gain);
        const Vec hi = V::mulhi16(noise, gain);
        const Vec wide = which == 0 ? V::unpacklo16(lo, hi) : V::unpackhi16(lo, hi);
        return V::sra32(V::add32(wide, half), shift);
    }
};

// kBytes 8-bit samples, p in the lane order above, plus their noise scaled by g0 (the first
// half) and g1, clamped to 0..255 and stored in memory order.
template <typename V, bool Fits>
void apply8(uint8_t* d, typename V::Vec p, const int16_t* n, typename V::Vec g0, typename V::Vec g1,
            const Scaling<V, Fits>& scale) {
    using Vec = typename V::Vec;
    const Vec zero = V::zero();
    const Vec a = V::adds16(V::unpacklo8(p, zero), scale(n, g0));
    const Vec b = V::adds16(V::unpackhi8(p, zero), scale(n + V::kBytes / 2, g1));
    V::store(d, V::swap(V::packus16(a, b)));
}

template <typename V, int Interior, bool Fits, bool Rounded>
void curve8Rows(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height,
                const int16_t* noise, int noiseStride, const CurveTable& table, const uint8_t* luma,
                int lumaPitch, int ws, int hs, const CurvePartner8* partner) {
    using Vec = typename V::Vec;
    constexpr int kStep = V::kBytes;
    const Pieces<V> pieces(*table.pieces, true);
    const Scaling<V, Fits> scale(table);
    const Vec zero = V::zero();
    const Vec nibble = V::set8(0x0F);
    const Vec ones = V::set8(1);
    const Vec two = V::set16(2);
    const auto loadSwapped = [](const uint8_t* p) { return V::swap(V::load(p)); };
    const auto gainsOf = [&](Vec c, Vec& g0, Vec& g1) {
        const Vec piece =
            pieces.template pieceOf<Interior>(V::and_(V::template srli16<4>(c), nibble), c);
        pieces.template gains<Rounded>(piece, V::unpacklo8(c, zero), V::unpackhi8(c, zero), g0, g1);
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
            for (; x + kStep <= width; x += kStep) {
                _mm_prefetch(reinterpret_cast<const char*>(s + srcPitch + x), _MM_HINT_T0);
                const Vec p = loadSwapped(s + x);
                Vec g0, g1;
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
            // 4:2:0: the means formed where they are used, and the luma rows of the next chroma
            // row fetched ahead, since this pass is the first to read them. Packing the two
            // halves' means puts them in the lane order the gains want.
            const uint8_t* l1 = l + lumaPitch;
            const std::ptrdiff_t nextRows = 2 * static_cast<std::ptrdiff_t>(lumaPitch);
            int x = 0;
            for (; x + kStep <= width; x += kStep) {
                const auto means = [&](int at) {
                    const Vec a = V::maddubs(V::load(l + 2 * at), ones);
                    const Vec b = V::maddubs(V::load(l1 + 2 * at), ones);
                    return V::template srli16<2>(V::add16(V::add16(a, b), two));
                };
                _mm_prefetch(reinterpret_cast<const char*>(l + nextRows + 2 * x), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(l1 + nextRows + 2 * x), _MM_HINT_T0);
                Vec g0, g1;
                gainsOf(V::packus16(means(x), means(x + kStep / 2)), g0, g1);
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
            for (; i + kStep <= len; i += kStep) {
                const int x = x0 + i;
                Vec g0, g1;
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

// The indices of count 16-bit chroma samples at 4:2:0: the rounded means of 2 x 2 luma, each
// held to the table, with the luma rows of the next chroma row fetched ahead.
template <typename V>
void means420x16(const uint16_t* l0, const uint16_t* l1, int count, int maxIndex, uint16_t* out) {
    using Vec = typename V::Vec;
    constexpr int kMeans = V::kBytes / 2; // per store
    const std::ptrdiff_t nextRows = 2 * (l1 - l0);
    const Vec low = V::set32(0xFFFF);
    const Vec two = V::set32(2);
    const Vec top = V::set16(static_cast<short>(maxIndex));
    const auto pairs = [&](const uint16_t* p) {
        const Vec v = V::load(p);
        return V::add32(V::and_(v, low), V::template srli32<16>(v));
    };
    int i = 0;
    for (; i + kMeans <= count; i += kMeans) {
        _mm_prefetch(reinterpret_cast<const char*>(l0 + nextRows + 2 * i), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(l1 + nextRows + 2 * i), _MM_HINT_T0);
        const auto quarter = [&](int at) {
            const Vec sum = V::add32(pairs(l0 + 2 * at), pairs(l1 + 2 * at));
            return V::template srli32<2>(V::add32(sum, two));
        };
        const Vec m = V::packus32(quarter(i), quarter(i + kMeans / 2));
        V::store(out + i, V::minu16(V::swap(m), top));
    }
    for (; i < count; ++i) {
        const int m = curve::lumaMean(l0, static_cast<int>(l1 - l0), i, 1, 1);
        out[i] = static_cast<uint16_t>(m < maxIndex ? m : maxIndex);
    }
}

template <typename V, int Interior, bool Fits, bool Rounded>
void curve16Rows(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                 int height, const int16_t* noise, int noiseStride, int bits,
                 const CurveTable& table, const uint16_t* luma, int lumaPitch, int ws, int hs,
                 const CurvePartner16* partner) {
    using Vec = typename V::Vec;
    constexpr int kStep = V::kBytes; // samples per step, in two vectors
    constexpr int kHalf = kStep / 2;
    const Pieces<V> pieces(*table.pieces, false);
    const int maxValue = static_cast<int>((1u << bits) - 1u);
    const __m128i blockShift = _mm_cvtsi32_si128(pieces.blockShift);
    const Vec offsetMask = V::set16(static_cast<short>((1 << pieces.blockShift) - 1));
    const Vec maxv = V::set16(static_cast<short>(maxValue));
    const Vec top = V::set16(static_cast<short>(table.maxIndex));
    const Vec zero = V::zero();
    // The gains of kStep codes (held to the table): the first half in c0, the rest in c1.
    const auto gainsOf = [&](Vec c0, Vec c1, Vec& g0, Vec& g1) {
        const Vec block = V::packus16(V::srl16(c0, blockShift), V::srl16(c1, blockShift));
        const Vec offset = V::packus16(V::and_(c0, offsetMask), V::and_(c1, offsetMask));
        pieces.template gains<Rounded>(pieces.template pieceOf<Interior>(block, offset), c0, c1, g0,
                                       g1);
    };
    const Scaling<V, Fits> scale(table);
    // kHalf samples: clamp(src + scaled noise, 0, maxValue). The sum is formed in 32 bits, or,
    // where the noise fits and no source sample reaches 2^15 (none beyond the depth does), with
    // signed saturation, which clamps alike.
    const auto apply = [&](uint16_t* d, Vec p, const int16_t* n, Vec g, bool small) {
        if (Fits && small) {
            const Vec v = V::adds16(p, scale(n, g));
            V::store(d, V::mins16(V::maxs16(v, zero), maxv));
            return;
        }
        const Vec nv = V::load(n);
        const Vec v0 = V::add32(V::unpacklo16(p, zero), scale.products(nv, g, 0));
        const Vec v1 = V::add32(V::unpackhi16(p, zero), scale.products(nv, g, 1));
        V::store(d, V::minu16(V::packus32(v0, v1), maxv));
    };
    // Whether none of kStep source samples reaches 2^15.
    const auto small = [](Vec p0, Vec p1) {
        const auto highBits = static_cast<unsigned>(V::movemask(V::or_(p0, p1)));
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
            for (; x + kStep <= width; x += kStep) {
                const Vec p0 = V::load(s + x);
                const Vec p1 = V::load(s + x + kHalf);
                Vec g0, g1;
                gainsOf(V::minu16(p0, top), V::minu16(p1, top), g0, g1);
                const bool inRange = small(p0, p1);
                apply(d + x, p0, n + x, g0, inRange);
                apply(d + x + kHalf, p1, n + x + kHalf, g1, inRange);
            }
            for (; x < width; ++x)
                tail(d, s, n, x, s[x]);
            continue;
        }
        const uint16_t* l = luma + (row << hs) * lumaPitch;
        uint16_t* d2 = partner ? partner->dst + row * partner->dstPitch : nullptr;
        const uint16_t* s2 = partner ? partner->src + row * partner->srcPitch : nullptr;
        const int16_t* n2 = partner ? partner->noise + row * noiseStride : nullptr;
        for (int x0 = 0; x0 < width; x0 += kChunk) {
            const int len = width - x0 < kChunk ? width - x0 : kChunk;
            const uint16_t* at = ws == 0 && hs == 0 ? l + x0 : index;
            if (ws == 1 && hs == 1) {
                means420x16<V>(l + 2 * x0, l + 2 * x0 + lumaPitch, len, table.maxIndex, index);
            } else if (at == index) {
                for (int j = 0; j < len; ++j) {
                    const int m = curve::lumaMean(l, lumaPitch, x0 + j, ws, hs);
                    index[j] = static_cast<uint16_t>(m < table.maxIndex ? m : table.maxIndex);
                }
            }
            int i = 0;
            for (; i + kStep <= len; i += kStep) {
                const int x = x0 + i;
                Vec g0, g1;
                gainsOf(V::minu16(V::load(at + i), top), V::minu16(V::load(at + i + kHalf), top),
                        g0, g1);
                const Vec p0 = V::load(s + x);
                const Vec p1 = V::load(s + x + kHalf);
                const bool inRange = small(p0, p1);
                apply(d + x, p0, n + x, g0, inRange);
                apply(d + x + kHalf, p1, n + x + kHalf, g1, inRange);
                if (d2) {
                    const Vec q0 = V::load(s2 + x);
                    const Vec q1 = V::load(s2 + x + kHalf);
                    const bool partnerInRange = small(q0, q1);
                    apply(d2 + x, q0, n2 + x, g0, partnerInRange);
                    apply(d2 + x + kHalf, q1, n2 + x + kHalf, g1, partnerInRange);
                }
            }
            for (; i < len; ++i) {
                tail(d, s, n, x0 + i, at[i]);
                if (d2) tail(d2, s2, n2, x0 + i, at[i]);
            }
        }
    }
}

// The entry points, one instance per form of table. A partner without luma is grained by a call of
// its own, since its gains are then its own.
template <typename V, int Interior, bool Fits, bool Rounded>
void curve8(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height,
            const int16_t* noise, int noiseStride, int bits, const CurveTable& table,
            const uint8_t* luma, int lumaPitch, int ws, int hs, const CurvePartner8* partner) {
    if (width <= 0 || height <= 0) return;
    if (!luma && partner) {
        curve8<V, Interior, Fits, Rounded>(dst, dstPitch, src, srcPitch, width, height, noise,
                                           noiseStride, bits, table, luma, lumaPitch, ws, hs,
                                           nullptr);
        curve8<V, Interior, Fits, Rounded>(
            partner->dst, partner->dstPitch, partner->src, partner->srcPitch, width, height,
            partner->noise, noiseStride, bits, table, luma, lumaPitch, ws, hs, nullptr);
        return;
    }
    curve8Rows<V, Interior, Fits, Rounded>(dst, dstPitch, src, srcPitch, width, height, noise,
                                           noiseStride, table, luma, lumaPitch, ws, hs, partner);
}

template <typename V, int Interior, bool Fits, bool Rounded>
void curve16(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width, int height,
             const int16_t* noise, int noiseStride, int bits, const CurveTable& table,
             const uint16_t* luma, int lumaPitch, int ws, int hs, const CurvePartner16* partner) {
    if (width <= 0 || height <= 0) return;
    if (!luma && partner) {
        curve16<V, Interior, Fits, Rounded>(dst, dstPitch, src, srcPitch, width, height, noise,
                                            noiseStride, bits, table, luma, lumaPitch, ws, hs,
                                            nullptr);
        curve16<V, Interior, Fits, Rounded>(
            partner->dst, partner->dstPitch, partner->src, partner->srcPitch, width, height,
            partner->noise, noiseStride, bits, table, luma, lumaPitch, ws, hs, nullptr);
        return;
    }
    curve16Rows<V, Interior, Fits, Rounded>(dst, dstPitch, src, srcPitch, width, height, noise,
                                            noiseStride, bits, table, luma, lumaPitch, ws, hs,
                                            partner);
}

// Every instance, laid out as CurvePiecesKernels (kernels/add_curve.h): most curves start at
// most one or two pieces inside any block, and the compares are then unrolled.
#define MOTTLE_CURVE_FORMS(kernel, V, I)                                                           \
    {                                                                                              \
        {&kernel<V, I, false, false>, &kernel<V, I, false, true>}, {                               \
            &kernel<V, I, true, false>, &kernel<V, I, true, true>                                  \
        }                                                                                          \
    }
#define MOTTLE_CURVE_PIECES_KERNELS(V)                                                             \
    {                                                                                              \
        {MOTTLE_CURVE_FORMS(pieces::curve8, V, 0), MOTTLE_CURVE_FORMS(pieces::curve8, V, 1),       \
         MOTTLE_CURVE_FORMS(pieces::curve8, V, 2), MOTTLE_CURVE_FORMS(pieces::curve8, V, -1)},     \
        {                                                                                          \
            MOTTLE_CURVE_FORMS(pieces::curve16, V, 0), MOTTLE_CURVE_FORMS(pieces::curve16, V, 1),  \
                MOTTLE_CURVE_FORMS(pieces::curve16, V, 2),                                         \
                MOTTLE_CURVE_FORMS(pieces::curve16, V, -1)                                         \
        }                                                                                          \
    }

} // namespace
} // namespace kernels::pieces

#endif // MOTTLE_KERNELS_X86_CURVE_PIECES_SIMD_H
