// Portable curve kernels: the scalar kernels' results, kBlock samples at a time in three passes
// that the compiler vectorises apart for whatever CPU it builds for: each sample's table index
// (its own value, or its luma block's mean), the gains and the rule. Chroma planes that follow the
// same luma share the first two passes. The pieces kernels compute the gains of a block whose
// indices all lie in one of the table's pieces from that piece's terms, in vectors, and look up
// only the others. Each kernel writes exactly width samples per row.
#include "kernels/add_curve.h"
#include "kernels/curve_rule.h"
#include "kernels/lanes16.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__clang__)
// As for the add kernels: instrumented builds may not vectorise, which is no fault of the loops.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wpass-failed"
#endif

namespace kernels {
namespace {

constexpr int kBlock = 64;

// The gains of a block, one load per sample (no vector unit without a gather does better), four
// to a step so that the loop's own work stays small beside them.
template <typename Gain, typename Index, typename Entry>
inline void gather(Gain* gain, const Index* index, const Entry* table, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        gain[i] = static_cast<Gain>(table[index[i]]);
        gain[i + 1] = static_cast<Gain>(table[index[i + 1]]);
        gain[i + 2] = static_cast<Gain>(table[index[i + 2]]);
        gain[i + 3] = static_cast<Gain>(table[index[i + 3]]);
    }
    for (; i < count; ++i)
        gain[i] = static_cast<Gain>(table[index[i]]);
}

// The pieces of an 8-bit table as planes grained by their own values take them (ownBlock8): each
// piece's first code and length, and terms from which a piece's gain at code c
// is base + high * c + part(low * c), with part(x) = (x + 128) >> 8 in the rounded form and
// x >> 16 otherwise; with a rounded slope split as high * 256 + low (low 0 to 255) the first is
// the rounding high multiply by c << 7 exactly, and low * c + 128 fits 16 bits. Set only where
// the rounded form has that shift (an 8-bit table).
struct OwnPieces8 {
    bool usable = false;
    uint8_t start[kMaxPortablePieces] = {};
    uint8_t length[kMaxPortablePieces] = {}; // the last code - the first
    uint16_t base[kMaxPortablePieces] = {};
    uint16_t high[kMaxPortablePieces] = {};
    uint16_t low[kMaxPortablePieces] = {};
    // A rounded piece alone: twice its gain is (((scale * x) >> 16) + offset) & ~1, with x = c << 8
    // where the slope S >= 0 (scale 2S, offset 2 * base + 1) and x = (256 - c) << 8 where it is
    // below 0 (scale -2S, offset 2 * (base + S) + 1): the product's high half is the rounded
    // part's floor((|S| * x' + 128) / 256) doubled up to its low bit, x' = c or 256 - c, exactly.
    // A falling piece needs c >= 1 for x to fit; kind is 0 where neither holds.
    uint8_t kind[kMaxPortablePieces] = {}; // 1 rising, 2 falling
    uint16_t scale[kMaxPortablePieces] = {};
    uint16_t offset[kMaxPortablePieces] = {};
};

// The pieces of a table (CurvePieces) in code order: piece p runs from code before[p - 1] + 1 to
// before[p] (the first from 0, the last to the table's end), with its own terms.
struct PieceRanges {
    int count = 0;     // the pieces' starts after code 0
    int codeShift = 0; // 15 - the table's depth, for the rounded form
    bool rounded = false;
    int16_t before[kMaxPortablePieces - 1] = {}; // a start - 1
    uint16_t base[kMaxPortablePieces] = {};
    uint16_t slope[kMaxPortablePieces] = {};
    uint16_t frac[kMaxPortablePieces] = {};
    uint8_t pieceOf[256] = {}; // the piece of each code an 8-bit sample or mean reaches
    OwnPieces8 own;
};

void ownPiecesOf(PieceRanges& st) {
    OwnPieces8& o = st.own;
    o.usable = !st.rounded || st.codeShift == 7;
    if (!o.usable) return;
    for (int k = 0; k <= st.count; ++k) {
        const int first = k == 0 ? 0 : st.before[k - 1] + 1;
        const int last = k == st.count ? 255 : st.before[k];
        // Starts past 255 belong to deeper tables' codes, which no 8-bit sample reaches.
        o.start[k] = static_cast<uint8_t>(first < 255 ? first : 255);
        o.length[k] =
            static_cast<uint8_t>(last > first ? (last < 255 ? last : 255) - o.start[k] : 0);
        o.base[k] = st.base[k];
        if (st.rounded) {
            const auto slope = static_cast<int16_t>(st.slope[k]);
            o.high[k] = static_cast<uint16_t>(slope >> 8);
            o.low[k] = static_cast<uint16_t>(slope & 0xFF);
            const int base2 = 2 * st.base[k] + 1;
            if (slope >= 0) {
                o.kind[k] = 1;
                o.scale[k] = static_cast<uint16_t>(2 * slope);
                o.offset[k] = static_cast<uint16_t>(base2);
            } else if (first >= 1 && slope > INT16_MIN) {
                o.kind[k] = 2;
                o.scale[k] = static_cast<uint16_t>(-2 * slope);
                o.offset[k] = static_cast<uint16_t>(base2 + 2 * slope);
            }
        } else {
            o.high[k] = st.slope[k];
            o.low[k] = st.frac[k];
        }
    }
}

// The piece of code c by the pieces' own description.
int pieceAt(const CurvePieces& p, int c) {
    const int h = c >> p.blockShift;
    const int o = c & ((1 << p.blockShift) - 1);
    int piece = p.first[h];
    for (int j = 0; j < p.interior; ++j)
        piece += p.starts[j][h] != 0 && o >= p.starts[j][h] ? 1 : 0;
    return piece;
}

// False where the pieces change more often than PieceRanges holds.
bool rangesOf(const CurvePieces& p, PieceRanges& out) {
    out = PieceRanges();
    out.rounded = p.rounded;
    out.codeShift = 15 - (p.blockShift + 4);
    int last = pieceAt(p, 0);
    out.base[0] = p.base[last];
    out.slope[0] = p.slope[last];
    out.frac[0] = p.frac[last];
    for (int h = 0; h < 16; ++h) {
        // Pieces change only at a block's start or at one of its starts, taken in code order.
        int offsets[kMaxCurvePieces + 1] = {0};
        int n = 1;
        for (int j = 0; j < p.interior; ++j)
            if (p.starts[j][h] != 0) offsets[n++] = p.starts[j][h];
        std::sort(offsets, offsets + n);
        for (int i = 0; i < n; ++i) {
            const int c = (h << p.blockShift) + offsets[i];
            const int piece = pieceAt(p, c);
            if (piece == last) continue;
            if (out.count == kMaxPortablePieces - 1) return false;
            const int k = out.count++;
            out.before[k] = static_cast<int16_t>(c - 1);
            out.base[k + 1] = p.base[piece];
            out.slope[k + 1] = p.slope[piece];
            out.frac[k + 1] = p.frac[piece];
            last = piece;
        }
    }
    for (int c = 0, piece = 0; c < 256; ++c) {
        while (piece < out.count && c > out.before[piece])
            ++piece;
        out.pieceOf[c] = static_cast<uint8_t>(piece);
    }
    ownPiecesOf(out);
    return true;
}

// The piece that holds every code from lo to hi, or -1 where they lie in more than one.
int pieceOfRange(const PieceRanges& st, int lo, int hi) {
    int piece = 0;
    for (int k = 0; k < st.count; ++k) {
        const bool low = lo > st.before[k];
        if (low != (hi > st.before[k])) return -1;
        piece += low ? 1 : 0;
    }
    return piece;
}

// The gain of code c in a piece of those terms, every operation on 16-bit lanes: exactly the
// table's entry (the pieces' formula in kernels/add_curve.h).
template <bool Rounded>
inline uint16_t linearGain(uint16_t c, uint16_t base, uint16_t slope, uint16_t frac,
                           uint16_t codeScale) {
    if constexpr (Rounded) {
        (void)frac;
        const auto shifted = static_cast<int16_t>(c * codeScale);
        return static_cast<uint16_t>(
            base + lanes16::roundedHighProduct(static_cast<int16_t>(slope), shifted));
    } else {
        (void)codeScale;
        const auto high = static_cast<uint16_t>((static_cast<uint32_t>(frac) * c) >> 16);
        return static_cast<uint16_t>(base + slope * c + high);
    }
}

// The gains of a block whose codes all lie in one piece, from its terms.
template <bool Rounded>
inline void linearGains(int16_t* gain, const uint16_t* index, int count, const PieceRanges& st,
                        int piece) {
    const uint16_t base = st.base[piece], slope = st.slope[piece], frac = st.frac[piece];
    const auto codeScale = static_cast<uint16_t>(1u << st.codeShift);
    for (int i = 0; i < count; ++i)
        gain[i] = static_cast<int16_t>(linearGain<Rounded>(index[i], base, slope, frac, codeScale));
}

// The rule where the noise fits (CurveTable::noiseFits), on 16-bit lanes: the noise scaled as the
// SIMD kernels scale it, a rounding high multiply of noise << (15 - shift) by the gain, then
// clamped by saturating steps.
template <typename Sample>
inline Sample fittedRule(Sample s, int16_t n, int16_t gain, uint16_t noiseScale,
                         uint16_t maxValue) {
    const auto v = static_cast<int16_t>(
        lanes16::roundedHighProduct(static_cast<int16_t>(n * noiseScale), gain));
    if constexpr (sizeof(Sample) == 1) {
        (void)maxValue;
        return lanes16::addClamped8(s, v);
    } else {
        return lanes16::addClamped16(s, v, maxValue);
    }
}

// Whether byte pairs are better summed from 16-bit loads: NEON splits even and odd bytes in its
// loads, SSE2 needs shuffles for it.
#if defined(__aarch64__) || defined(__ARM_NEON)
constexpr bool kPairLoads = false;
#else
constexpr bool kPairLoads = true;
#endif

// curve::lumaMean on 16-bit lanes. Byte sums fit them; 16-bit samples are summed as their high
// parts (each shifted down by the mean's shift) and their low bits apart, whose sums fit too:
// sum = (high << shift) + low, so the rounded mean is high plus low's rounded share.
template <int Ws, int Hs, typename Sample>
inline uint16_t lumaMean16(const Sample* row, int pitch, int x) {
    constexpr int kShift = Ws + Hs;
    constexpr int kHalf = (1 << kShift) >> 1;
    const Sample* block = row + (static_cast<std::ptrdiff_t>(x) << Ws);
    if constexpr (kPairLoads && sizeof(Sample) == 1 && Ws == 1) {
        // A row's two bytes as one 16-bit load (their sum is the same in either byte order), so
        // that no lane shuffle splits even and odd bytes.
        uint16_t sum = 0;
        for (int r = 0; r < (1 << Hs); ++r) {
            uint16_t pair;
            std::memcpy(&pair, block + static_cast<std::ptrdiff_t>(r) * pitch, sizeof pair);
            sum = static_cast<uint16_t>(sum + (pair & 0xFF) + (pair >> 8));
        }
        return static_cast<uint16_t>((sum + kHalf) >> kShift);
    }
    uint16_t high = 0, low = 0;
    for (int r = 0; r < (1 << Hs); ++r) {
        for (int c = 0; c < (1 << Ws); ++c) {
            const uint16_t v = block[static_cast<std::ptrdiff_t>(r) * pitch + c];
            if constexpr (sizeof(Sample) == 1) {
                low = static_cast<uint16_t>(low + v);
            } else {
                high = static_cast<uint16_t>(high + (v >> kShift));
                low = static_cast<uint16_t>(low + (v & ((1 << kShift) - 1)));
            }
        }
    }
    return static_cast<uint16_t>(high + ((low + kHalf) >> kShift));
}

// The rule where the noise fits and every gain of the table lies below 2^14, for 8-bit samples:
// the noise scaled as in fittedRule, a, lies in -2^15 .. 2^15 - 1 and twice the gain fits a
// signed half, so the rule's (noise * gain + 2^(shift - 1)) >> shift is the high half of
// a * 2 * gain rounded at bit 15, that is plus the low half's top bit: one multiply of each half
// and no more. The result is at most the gain in magnitude, so the sum with the sample fits 16 bits
// and clamps without limiting the noise first.
inline uint8_t narrowRule(uint8_t s, int16_t n, int16_t gain, uint16_t noiseScale) {
    const auto a = static_cast<int16_t>(n * noiseScale);
    const auto g2 = static_cast<int16_t>(gain * 2);
    const auto high = static_cast<int16_t>((static_cast<int32_t>(a) * g2) >> 16);
    const auto low = static_cast<uint16_t>(static_cast<uint16_t>(a) * static_cast<uint16_t>(g2));
    const auto sum = static_cast<int16_t>(s + high + (low >> 15));
    return static_cast<uint8_t>(sum < 0 ? int16_t{0} : sum > 255 ? int16_t{255} : sum);
}

// Whether narrowRule holds for an 8-bit kernel's table: entries at the indices an 8-bit sample or
// luma mean reaches (up to 255, or the table's last).
bool narrowFits(const CurveTable& t) {
    if (!t.noiseFits) return false;
    const int last = t.maxIndex < 255 ? t.maxIndex : 255;
    uint16_t top = 0;
    for (int i = 0; i <= last; ++i)
        top = t.gain[i] > top ? t.gain[i] : top;
    return top < (1u << 14);
}

// The rule for samples of at most 14 bits where the noise fits and every gain of the table is at
// most top16 = (32767 - maxValue) / 2 (narrowFits16): the scaled noise v as narrowRule forms it,
// at most the gain in magnitude. A sample at or above cap = maxValue + top16 ends at maxValue
// whatever v, so limiting it there changes no result, and the sum then fits a signed 16-bit lane
// and clamps by a signed minimum and maximum. Samples known to be at most maxValue (Limited
// false) need no limit.
template <bool Limited = true>
inline uint16_t narrowRule16(uint16_t s, int16_t n, int16_t gain, uint16_t noiseScale, uint16_t cap,
                             int16_t top) {
    const auto a = static_cast<int16_t>(n * noiseScale);
    const auto g2 = static_cast<int16_t>(gain * 2);
    const auto high = static_cast<int16_t>((static_cast<int32_t>(a) * g2) >> 16);
    const auto low = static_cast<uint16_t>(static_cast<uint16_t>(a) * static_cast<uint16_t>(g2));
    const auto limited = static_cast<int16_t>(Limited ? cap - lanes16::subSat(cap, s) : s);
    const auto sum = static_cast<int16_t>(limited + high + (low >> 15));
    // The minimum first: GCC writes each as its one instruction then.
    const int16_t lowered = sum < top ? sum : top;
    return static_cast<uint16_t>(lowered > 0 ? lowered : int16_t{0});
}

// The largest gain narrowRule16 allows at a depth's maxValue, and the sample limit it takes.
inline int narrowTop16(int maxValue) {
    return (32767 - maxValue) / 2;
}
inline uint16_t narrowCap16(int maxValue) {
    return static_cast<uint16_t>(maxValue + narrowTop16(maxValue));
}

bool narrowFits16(const CurveTable& t, int maxValue) {
    if (!t.noiseFits || maxValue > 16383) return false;
    const int limit = narrowTop16(maxValue);
    for (int i = 0; i <= t.maxIndex; ++i)
        if (t.gain[i] > limit) return false;
    return true;
}

// Whether 16-bit luma means may be summed with saturation at 65535, by saturating subtractions
// from 65535 (one instruction a sample): below 65535 the sum is exact; from it on the true mean
// is at least 65535 >> shift, as is the saturated one, so where maxIndex is at most that both
// index maxIndex.
bool saturatedMeansFit(int maxIndex, int ws, int hs) {
    return maxIndex <= (0xFFFF >> (ws + hs));
}

template <typename Sample> struct IntRows {
    Sample* d;
    const Sample* s;
    const int16_t* n;
};

// Subsampling shifts of compile-time constants, so the luma sums unroll and vectorise.
template <int Ws, int Hs, bool ByLuma, typename Sample> struct IntCurve {
    static void rowsAt(IntRows<Sample>* rows, const CurvePartner<Sample, int16_t>* planes,
                       int planeCount, int y, int noiseStride) {
        for (int p = 0; p < planeCount; ++p) {
            rows[p] = {planes[p].dst + static_cast<std::ptrdiff_t>(y) * planes[p].dstPitch,
                       planes[p].src + static_cast<std::ptrdiff_t>(y) * planes[p].srcPitch,
                       planes[p].noise + static_cast<std::ptrdiff_t>(y) * noiseStride};
        }
    }

    // The gains of a block's indices, from their piece's terms where lo to hi lie in one piece
    // and looked up otherwise, then the rule for each plane: the short one where narrow holds
    // (narrowFits for 8-bit samples, narrowFits16 for 16-bit ones).
    template <bool Whole, bool Ranged>
    static void gainsAndRule(const IntRows<Sample>* rows, int planeCount, int x, int rest,
                             const uint16_t* index, int16_t lo, int16_t hi, const CurveTable& t,
                             int maxValue, const PieceRanges* ranges, bool narrow) {
        const int count = Whole ? kBlock : rest;
        // Gains are below 2^15: as signed 16-bit values, noise times gain is a widening multiply
        // of two signed halves, which SSE2 has and a 32-bit multiply it lacks.
        int16_t gain[kBlock];
        const int piece = Ranged ? pieceOfRange(*ranges, lo, hi) : -1;
        if (piece < 0)
            gather(gain, index, t.gain, count);
        else if (ranges->rounded)
            linearGains<true>(gain, index, count, *ranges, piece);
        else
            linearGains<false>(gain, index, count, *ranges, piece);
        const auto noiseScale = static_cast<uint16_t>(1u << (15 - t.shift));
        const auto top = static_cast<uint16_t>(maxValue);
        for (int p = 0; p < planeCount; ++p) {
            Sample* d = rows[p].d + x;
            const Sample* s = rows[p].s + x;
            const int16_t* n = rows[p].n + x;
            // In place the source row is the destination row itself, and each sample depends on
            // its own source, noise and gain only.
            if (narrow) {
                if constexpr (sizeof(Sample) == 1) {
                    MOTTLE_LOOP_NO_ALIAS
                    for (int i = 0; i < count; ++i)
                        d[i] = narrowRule(s[i], n[i], gain[i], noiseScale);
                } else {
                    const uint16_t cap = narrowCap16(maxValue);
                    MOTTLE_LOOP_NO_ALIAS
                    for (int i = 0; i < count; ++i)
                        d[i] = narrowRule16(s[i], n[i], gain[i], noiseScale, cap,
                                            static_cast<int16_t>(top));
                }
            } else if (t.noiseFits) {
                MOTTLE_LOOP_NO_ALIAS
                for (int i = 0; i < count; ++i)
                    d[i] = fittedRule(s[i], n[i], gain[i], noiseScale, top);
            } else {
                MOTTLE_LOOP_NO_ALIAS
                for (int i = 0; i < count; ++i)
                    d[i] = static_cast<Sample>(
                        curve::clampTo(s[i] + curve::scaled(n[i], gain[i], t.shift), maxValue));
            }
        }
    }

    // Whole blocks have their count known at compile time; the rest of a row has rest samples.
    // With a table's ranges (Ranged), a block whose codes all lie in one piece takes its gains from
    // the piece's terms, in vectors, rather than looking them up.
    template <bool Whole, bool Ranged>
    static void block(const IntRows<Sample>* rows, int planeCount, int x, int rest, const Sample* l,
                      int lumaPitch, const CurveTable& t, int maxValue, const PieceRanges* ranges,
                      bool narrow) {
        if constexpr (sizeof(Sample) == 2) {
            block16<Whole, Ranged>(rows, planeCount, x, rest, l, lumaPitch, t, maxValue, ranges,
                                   narrow);
            return;
        }
        if constexpr (!ByLuma && sizeof(Sample) == 1) {
            if (narrow && t.maxIndex >= 255) {
                ownBlock8<Whole, Ranged>(rows[0], x, rest, t, ranges);
                return;
            }
        }
        const int count = Whole ? kBlock : rest;
        uint16_t index[kBlock];
        // Means and samples fit 16 bits, where the limit is a saturating subtraction rather than
        // a 32-bit compare SSE2 lacks.
        const auto maxIndex = static_cast<uint16_t>(t.maxIndex);
        // The pieces' codes lie below 2^12, so their indices compare as signed halves.
        int16_t lo = INT16_MAX, hi = 0;
        if constexpr (!ByLuma && sizeof(Sample) == 1) {
            // Own 8-bit values: limited and ranged as bytes, sixteen to a vector.
            const auto top = static_cast<uint8_t>(maxIndex < 255 ? maxIndex : 255);
            uint8_t lo8 = 255, hi8 = 0;
            const Sample* s = rows[0].s + x;
            for (int i = 0; i < count; ++i) {
                const uint8_t c = s[i] < top ? s[i] : top;
                index[i] = c;
                if constexpr (Ranged) {
                    lo8 = c < lo8 ? c : lo8;
                    hi8 = c > hi8 ? c : hi8;
                }
            }
            lo = lo8;
            hi = hi8;
        } else {
            for (int i = 0; i < count; ++i) {
                uint16_t v;
                if constexpr (ByLuma)
                    v = lumaMean16<Ws, Hs>(l, lumaPitch, x + i);
                else
                    v = rows[0].s[x + i];
                const auto c = static_cast<uint16_t>(v - lanes16::subSat(v, maxIndex));
                index[i] = c;
                if constexpr (Ranged) {
                    lo = static_cast<int16_t>(c) < lo ? static_cast<int16_t>(c) : lo;
                    hi = static_cast<int16_t>(c) > hi ? static_cast<int16_t>(c) : hi;
                }
            }
        }
        gainsAndRule<Whole, Ranged>(rows, planeCount, x, rest, index, lo, hi, t, maxValue, ranges,
                                    narrow);
    }

    // block for 16-bit samples, with narrow meaning narrowFits16. Luma means are summed with
    // saturation where saturatedMeansFit allows.
    template <bool Whole, bool Ranged>
    static void block16(const IntRows<Sample>* rows, int planeCount, int x, int rest,
                        const Sample* l, int lumaPitch, const CurveTable& t, int maxValue,
                        const PieceRanges* ranges, bool narrow) {
        if constexpr (!ByLuma) {
            if (narrow) {
                ownBlock16<Whole, Ranged>(rows[0], x, rest, t, maxValue, ranges);
                return;
            }
        }
        const int count = Whole ? kBlock : rest;
        uint16_t index[kBlock];
        const auto maxIndex = static_cast<uint16_t>(t.maxIndex);
        // As in block, the pieces' codes compare as signed halves.
        int16_t lo = INT16_MAX, hi = 0;
        const auto take = [&](int i, uint16_t v) {
            const auto c = static_cast<uint16_t>(v - lanes16::subSat(v, maxIndex));
            index[i] = c;
            if constexpr (Ranged) {
                lo = static_cast<int16_t>(c) < lo ? static_cast<int16_t>(c) : lo;
                hi = static_cast<int16_t>(c) > hi ? static_cast<int16_t>(c) : hi;
            }
        };
        if constexpr (ByLuma) {
            if (saturatedMeansFit(t.maxIndex, Ws, Hs)) {
                // Columns first, along the rows, so that only their sums are split into the
                // blocks' columns: each is 65535 minus its column's sum, held at 0 (a column
                // beyond 65535 saturates its block too).
                constexpr int kHalf = (1 << (Ws + Hs)) >> 1;
                uint16_t columns[kBlock << Ws];
                const Sample* first = l + (static_cast<std::ptrdiff_t>(x) << Ws);
                for (int j = 0; j < (count << Ws); ++j) {
                    uint16_t left = 0xFFFF;
                    for (int r = 0; r < (1 << Hs); ++r)
                        left = lanes16::subSat(
                            left, first[static_cast<std::ptrdiff_t>(r) * lumaPitch + j]);
                    columns[j] = left;
                }
                for (int i = 0; i < count; ++i) {
                    uint16_t left = columns[i << Ws];
                    for (int c = 1; c < (1 << Ws); ++c)
                        left =
                            lanes16::subSat(left, static_cast<uint16_t>(~columns[(i << Ws) + c]));
                    left = lanes16::subSat(left, static_cast<uint16_t>(kHalf));
                    take(i, static_cast<uint16_t>(static_cast<uint16_t>(~left) >> (Ws + Hs)));
                }
            } else {
                for (int i = 0; i < count; ++i)
                    take(i, lumaMean16<Ws, Hs>(l, lumaPitch, x + i));
            }
        } else {
            for (int i = 0; i < count; ++i)
                take(i, rows[0].s[x + i]);
        }
        gainsAndRule<Whole, Ranged>(rows, planeCount, x, rest, index, lo, hi, t, maxValue, ranges,
                                    narrow);
    }

    // A 16-bit plane grained by its own values under narrowRule16: a block in one piece takes
    // each gain and sum in one pass over the samples; the others look their gains up, straight
    // from the samples where they lie within the table and the depth.
    template <bool Whole, bool Ranged>
    static void ownBlock16(const IntRows<Sample>& row, int x, int rest, const CurveTable& t,
                           int maxValue, const PieceRanges* ranges) {
        const int count = Whole ? kBlock : rest;
        Sample* d = row.d + x;
        const Sample* s = row.s + x;
        const int16_t* n = row.n + x;
        const auto noiseScale = static_cast<uint16_t>(1u << (15 - t.shift));
        const auto maxIndex = static_cast<uint16_t>(t.maxIndex);
        const auto top = static_cast<int16_t>(maxValue);
        const uint16_t cap = narrowCap16(maxValue);
        bool within = false;
        if constexpr (Ranged) {
            // Ranged as signed halves: a sample from 2^15 on, beyond every depth the pieces
            // serve, comes out negative and is looked up. Blocks within the table and the depth
            // need neither the index's limit nor the rule's.
            int16_t lo = INT16_MAX, hi = INT16_MIN;
            for (int i = 0; i < count; ++i) {
                const auto v = static_cast<int16_t>(s[i]);
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
            }
            within = lo >= 0 && hi <= std::min(t.maxIndex, maxValue);
            const int piece = within ? pieceOfRange(*ranges, lo, hi) : -1;
            if (piece >= 0) {
                const uint16_t base = ranges->base[piece], slope = ranges->slope[piece],
                               frac = ranges->frac[piece];
                const auto codeScale = static_cast<uint16_t>(1u << ranges->codeShift);
                // In place d is s, and each sum reads only its own sample.
                if (ranges->rounded) {
                    MOTTLE_LOOP_NO_ALIAS
                    for (int i = 0; i < count; ++i) {
                        const auto g = static_cast<int16_t>(
                            linearGain<true>(s[i], base, slope, frac, codeScale));
                        d[i] = narrowRule16<false>(s[i], n[i], g, noiseScale, cap, top);
                    }
                } else {
                    MOTTLE_LOOP_NO_ALIAS
                    for (int i = 0; i < count; ++i) {
                        const auto g = static_cast<int16_t>(
                            linearGain<false>(s[i], base, slope, frac, codeScale));
                        d[i] = narrowRule16<false>(s[i], n[i], g, noiseScale, cap, top);
                    }
                }
                return;
            }
        }
        int16_t gain[kBlock];
        if (within) {
            gather(gain, s, t.gain, count);
            MOTTLE_LOOP_NO_ALIAS
            for (int i = 0; i < count; ++i)
                d[i] = narrowRule16<false>(s[i], n[i], gain[i], noiseScale, cap, top);
            return;
        }
        uint16_t index[kBlock];
        for (int i = 0; i < count; ++i)
            index[i] = static_cast<uint16_t>(s[i] - lanes16::subSat(s[i], maxIndex));
        gather(gain, index, t.gain, count);
        MOTTLE_LOOP_NO_ALIAS
        for (int i = 0; i < count; ++i)
            d[i] = narrowRule16(s[i], n[i], gain[i], noiseScale, cap, top);
    }

    // An 8-bit plane grained by its own values under narrowRule, with a table that reaches 255:
    // the samples are their own indices, so a block whose codes span at most three pieces takes
    // each gain and its sum in one pass over the bytes, and the others look the bytes up.
    template <bool Whole, bool Ranged>
    static void ownBlock8(const IntRows<Sample>& row, int x, int rest, const CurveTable& t,
                          const PieceRanges* ranges) {
        const int count = Whole ? kBlock : rest;
        Sample* d = row.d + x;
        const Sample* s = row.s + x;
        const int16_t* n = row.n + x;
        const auto noiseScale = static_cast<uint16_t>(1u << (15 - t.shift));
        if constexpr (Ranged) {
            const OwnPieces8& o = ranges->own;
            if (o.usable) {
                // Most blocks lie in the piece of their first code: the codes' distances past its
                // start (below it they wrap high) all within its length show that in one pass.
                int first = ranges->pieceOf[s[0]];
                int extra = 0;
                if (!inPiece<Whole>(s, count, o.start[first], o.length[first])) {
                    uint8_t lo = 255, hi = 0;
                    for (int i = 0; i < count; ++i) {
                        lo = s[i] < lo ? s[i] : lo;
                        hi = s[i] > hi ? s[i] : hi;
                    }
                    first = ranges->pieceOf[lo];
                    extra = ranges->pieceOf[hi] - first;
                }
                if (extra <= 2) {
                    if (ranges->rounded)
                        ownPieces8<Whole, true>(d, s, n, count, o, first, extra, noiseScale);
                    else
                        ownPieces8<Whole, false>(d, s, n, count, o, first, extra, noiseScale);
                    return;
                }
            }
        }
        int16_t gain[kBlock];
        gather(gain, s, t.gain, count);
        MOTTLE_LOOP_NO_ALIAS
        for (int i = 0; i < count; ++i)
            d[i] = narrowRule(s[i], n[i], gain[i], noiseScale);
    }

    // Planes grained by their luma's 8-bit means under narrowRule, with a table that reaches 255,
    // so that no mean needs limiting. A block whose means lie in one piece, or in two neighbouring
    // pieces, computes its gains from the terms; the rest look their means up.
    template <bool Whole>
    static void lumaBlock8(const IntRows<Sample>* rows, int planeCount, int x, int rest,
                           const Sample* l, int lumaPitch, const CurveTable& t,
                           const PieceRanges& ranges) {
        const int count = Whole ? kBlock : rest;
        uint16_t index[kBlock];
        int16_t lo = INT16_MAX, hi = 0;
        for (int i = 0; i < count; ++i) {
            const uint16_t c = lumaMean16<Ws, Hs>(l, lumaPitch, x + i);
            index[i] = c;
            lo = static_cast<int16_t>(c) < lo ? static_cast<int16_t>(c) : lo;
            hi = static_cast<int16_t>(c) > hi ? static_cast<int16_t>(c) : hi;
        }
        const int first = ranges.pieceOf[lo], last = ranges.pieceOf[hi];
        int16_t gain[kBlock];
        if (last > first + 1)
            gather(gain, index, t.gain, count);
        else if (ranges.rounded)
            termGains<true>(gain, index, count, ranges, first, last > first);
        else
            termGains<false>(gain, index, count, ranges, first, last > first);
        const auto noiseScale = static_cast<uint16_t>(1u << (15 - t.shift));
        for (int p = 0; p < planeCount; ++p) {
            Sample* d = rows[p].d + x;
            const Sample* s = rows[p].s + x;
            const int16_t* n = rows[p].n + x;
            MOTTLE_LOOP_NO_ALIAS
            for (int i = 0; i < count; ++i)
                d[i] = narrowRule(s[i], n[i], gain[i], noiseScale);
        }
    }

    // The gains of codes in piece, or with two in piece and the next one, from their terms. For
    // two each code takes its own piece's terms and then the one product: GCC 12 vectorises a
    // choice between the two pieces' gains wrongly.
    template <bool Rounded>
    static void termGains(int16_t* gain, const uint16_t* index, int count, const PieceRanges& st,
                          int piece, bool two) {
        const auto codeScale = static_cast<uint16_t>(1u << st.codeShift);
        const uint16_t base = st.base[piece], slope = st.slope[piece], frac = st.frac[piece];
        if (!two) {
            for (int i = 0; i < count; ++i)
                gain[i] = static_cast<int16_t>(
                    linearGain<Rounded>(index[i], base, slope, frac, codeScale));
            return;
        }
        // The next piece's terms as differences, added under a mask.
        const auto baseStep = static_cast<uint16_t>(st.base[piece + 1] - base);
        const auto slopeStep = static_cast<uint16_t>(st.slope[piece + 1] - slope);
        const auto fracStep = static_cast<uint16_t>(st.frac[piece + 1] - frac);
        const int16_t edge = st.before[piece];
        for (int i = 0; i < count; ++i) {
            const auto next = static_cast<uint16_t>(static_cast<int16_t>(index[i]) > edge ? -1 : 0);
            gain[i] = static_cast<int16_t>(
                linearGain<Rounded>(index[i], static_cast<uint16_t>(base + (next & baseStep)),
                                    static_cast<uint16_t>(slope + (next & slopeStep)),
                                    static_cast<uint16_t>(frac + (next & fracStep)), codeScale));
        }
    }

    // The planes lumaBlock8 serves.
    static void lumaPlane8(const CurvePartner<Sample, int16_t>* planes, int planeCount, int width,
                           int height, int noiseStride, const CurveTable& t, const Sample* luma,
                           int lumaPitch, const PieceRanges& ranges) {
        for (int y = 0; y < height; ++y) {
            IntRows<Sample> rows[2];
            rowsAt(rows, planes, planeCount, y, noiseStride);
            const Sample* l = luma + (static_cast<std::ptrdiff_t>(y) << Hs) * lumaPitch;
            int x = 0;
            for (; x + kBlock <= width; x += kBlock)
                lumaBlock8<true>(rows, planeCount, x, 0, l, lumaPitch, t, ranges);
            if (x < width)
                lumaBlock8<false>(rows, planeCount, x, width - x, l, lumaPitch, t, ranges);
        }
    }

    // Whether every code lies from start to start + length. Whole blocks keep sixteen maxima
    // of the codes' distances past start and test their excess over length as two words, with no
    // reduction across the lanes.
    template <bool Whole>
    static inline bool inPiece(const Sample* s, int count, uint8_t start, uint8_t length) {
        if constexpr (Whole) {
            uint8_t far[16] = {};
            for (int j = 0; j < kBlock; j += 16) {
                for (int k = 0; k < 16; ++k) {
                    const auto past = static_cast<uint8_t>(s[j + k] - start);
                    far[k] = past > far[k] ? past : far[k];
                }
            }
            for (int k = 0; k < 16; ++k)
                far[k] = static_cast<uint8_t>((far[k] > length ? far[k] : length) - length);
            uint64_t words[2];
            std::memcpy(words, far, sizeof words);
            return (words[0] | words[1]) == 0;
        } else {
            uint8_t far = 0;
            for (int i = 0; i < count; ++i) {
                const auto past = static_cast<uint8_t>(s[i] - start);
                far = past > far ? past : far;
            }
            return far <= length;
        }
    }

    // A gain from OwnPieces8's terms.
    template <bool Rounded>
    static inline int16_t ownGain(uint16_t c, uint16_t base, uint16_t high, uint16_t low) {
        uint16_t part;
        if constexpr (Rounded)
            part = static_cast<uint16_t>(static_cast<uint16_t>(low * c + 128) >> 8);
        else
            part = static_cast<uint16_t>((static_cast<uint32_t>(low) * c) >> 16);
        return static_cast<int16_t>(base + high * c + part);
    }

    template <bool Whole, bool Rounded>
    static void ownPieces8(Sample* d, const Sample* s, const int16_t* n, int count,
                           const OwnPieces8& o, int first, int extra, uint16_t noiseScale) {
        if (extra == 0) {
            if constexpr (Rounded) {
                if (o.kind[first] == 1) {
                    ownAlone8<Whole, false>(d, s, n, count, o.scale[first], o.offset[first],
                                            noiseScale);
                    return;
                }
                if (o.kind[first] == 2) {
                    ownAlone8<Whole, true>(d, s, n, count, o.scale[first], o.offset[first],
                                           noiseScale);
                    return;
                }
            }
            ownSpan8<Whole, 0, Rounded>(d, s, n, count, o, first, noiseScale);
        } else if (extra == 1) {
            if constexpr (Rounded) {
                const int kinds = o.kind[first] * 3 + o.kind[first + 1];
                switch (kinds) {
                case 4: ownPair8<Whole, false, false>(d, s, n, count, o, first, noiseScale); return;
                case 5: ownPair8<Whole, false, true>(d, s, n, count, o, first, noiseScale); return;
                case 7: ownPair8<Whole, true, false>(d, s, n, count, o, first, noiseScale); return;
                case 8: ownPair8<Whole, true, true>(d, s, n, count, o, first, noiseScale); return;
                default: break;
                }
            }
            ownSpan8<Whole, 1, Rounded>(d, s, n, count, o, first, noiseScale);
        } else
            ownSpan8<Whole, 2, Rounded>(d, s, n, count, o, first, noiseScale);
    }

    // A block in one rounded piece of kind 1 or 2 (OwnPieces8), its doubled gains straight into
    // narrowRule's multiply.
    template <bool Whole, bool Falling>
    static void ownAlone8(Sample* d, const Sample* s, const int16_t* n, int rest, uint16_t scale,
                          uint16_t offset, uint16_t noiseScale) {
        const int count = Whole ? kBlock : rest;
        // In place d is s, and each sum reads only its own sample.
        MOTTLE_LOOP_NO_ALIAS
        for (int i = 0; i < count; ++i) {
            const uint16_t c = s[i];
            const auto x = static_cast<uint16_t>(Falling ? (256 - c) << 8 : c << 8);
            const auto t = static_cast<uint16_t>((static_cast<uint32_t>(scale) * x) >> 16);
            const auto g2 = static_cast<int16_t>((t + offset) & 0xFFFE);
            d[i] = ownRule(c, n[i], g2, noiseScale);
        }
    }

    // narrowRule with the gain already doubled.
    static inline uint8_t ownRule(uint16_t c, int16_t n, int16_t g2, uint16_t noiseScale) {
        const auto a = static_cast<int16_t>(n * noiseScale);
        const auto high = static_cast<int16_t>((static_cast<int32_t>(a) * g2) >> 16);
        const auto low =
            static_cast<uint16_t>(static_cast<uint16_t>(a) * static_cast<uint16_t>(g2));
        const auto sum = static_cast<int16_t>(c + high + (low >> 15));
        return static_cast<uint8_t>(sum < 0 ? int16_t{0} : sum > 255 ? int16_t{255} : sum);
    }

    // A block in two rounded pieces of kinds 1 or 2: each sample's doubled gain as ownAlone8 takes
    // it, from the second piece's terms where it reaches that piece's start.
    template <bool Whole, bool FallingFirst, bool FallingSecond>
    static void ownPair8(Sample* d, const Sample* s, const int16_t* n, int rest,
                         const OwnPieces8& o, int first, uint16_t noiseScale) {
        const int count = Whole ? kBlock : rest;
        const uint16_t scale0 = o.scale[first], offset0 = o.offset[first];
        const uint16_t scale1 = o.scale[first + 1], offset1 = o.offset[first + 1];
        const auto before = static_cast<int16_t>(o.start[first + 1] - 1);
        // In place d is s, and each sum reads only its own sample.
        MOTTLE_LOOP_NO_ALIAS
        for (int i = 0; i < count; ++i) {
            const uint16_t c = s[i];
            const auto rising = static_cast<uint16_t>(c << 8);
            const auto falling = static_cast<uint16_t>((256 - c) << 8);
            const auto x0 = FallingFirst ? falling : rising;
            const auto x1 = FallingSecond ? falling : rising;
            const auto t0 =
                static_cast<uint16_t>(((static_cast<uint32_t>(scale0) * x0) >> 16) + offset0);
            const auto t1 =
                static_cast<uint16_t>(((static_cast<uint32_t>(scale1) * x1) >> 16) + offset1);
            const auto in = static_cast<uint16_t>(static_cast<int16_t>(c) > before ? 0xFFFF : 0);
            const auto g2 = static_cast<int16_t>(
                static_cast<uint16_t>(t0 + (in & static_cast<uint16_t>(t1 - t0))) & 0xFFFE);
            d[i] = ownRule(c, n[i], g2, noiseScale);
        }
    }

    // The block in piece first and the Extra pieces after it: each sample takes the terms of the
    // last piece whose start it reaches, adding each later piece's change of terms under the mask
    // of its start (the starts rise, so the masks nest).
    template <bool Whole, int Extra, bool Rounded>
    static void ownSpan8(Sample* d, const Sample* s, const int16_t* n, int rest,
                         const OwnPieces8& o, int first, uint16_t noiseScale) {
        const int count = Whole ? kBlock : rest;
        const uint16_t base = o.base[first], high = o.high[first], low = o.low[first];
        constexpr int kSize = Extra > 0 ? Extra : 1;
        // Codes compare as signed halves: one instruction where SSE2 has no unsigned compare.
        int16_t before[kSize] = {};
        uint16_t dBase[kSize] = {}, dHigh[kSize] = {}, dLow[kSize] = {};
        for (int k = 0; k < Extra; ++k) {
            const int p = first + k + 1;
            before[k] = static_cast<int16_t>(o.start[p] - 1);
            dBase[k] = static_cast<uint16_t>(o.base[p] - o.base[p - 1]);
            dHigh[k] = static_cast<uint16_t>(o.high[p] - o.high[p - 1]);
            dLow[k] = static_cast<uint16_t>(o.low[p] - o.low[p - 1]);
        }
        // In place d is s, and each sum reads only its own sample.
        MOTTLE_LOOP_NO_ALIAS
        for (int i = 0; i < count; ++i) {
            const uint16_t c = s[i];
            uint16_t b = base, h = high, l = low;
            for (int k = 0; k < Extra; ++k) {
                const auto in =
                    static_cast<uint16_t>(static_cast<int16_t>(c) > before[k] ? 0xFFFF : 0);
                b = static_cast<uint16_t>(b + (in & dBase[k]));
                h = static_cast<uint16_t>(h + (in & dHigh[k]));
                l = static_cast<uint16_t>(l + (in & dLow[k]));
            }
            d[i] = narrowRule(s[i], n[i], ownGain<Rounded>(c, b, h, l), noiseScale);
        }
    }

    static void plane(const CurvePartner<Sample, int16_t>* planes, int planeCount, int width,
                      int height, int noiseStride, int maxValue, const CurveTable& t,
                      const Sample* luma, int lumaPitch, const PieceRanges* ranges, bool narrow) {
        if constexpr (ByLuma && sizeof(Sample) == 1) {
            if (ranges != nullptr && narrow && t.maxIndex >= 255) {
                lumaPlane8(planes, planeCount, width, height, noiseStride, t, luma, lumaPitch,
                           *ranges);
                return;
            }
        }
        if (ranges != nullptr)
            planeRows<true>(planes, planeCount, width, height, noiseStride, maxValue, t, luma,
                            lumaPitch, ranges, narrow);
        else
            planeRows<false>(planes, planeCount, width, height, noiseStride, maxValue, t, luma,
                             lumaPitch, ranges, narrow);
    }

    template <bool Ranged>
    static void planeRows(const CurvePartner<Sample, int16_t>* planes, int planeCount, int width,
                          int height, int noiseStride, int maxValue, const CurveTable& t,
                          const Sample* luma, int lumaPitch, const PieceRanges* ranges,
                          bool narrow) {
        for (int y = 0; y < height; ++y) {
            IntRows<Sample> rows[2];
            rowsAt(rows, planes, planeCount, y, noiseStride);
            const Sample* l =
                ByLuma ? luma + (static_cast<std::ptrdiff_t>(y) << Hs) * lumaPitch : nullptr;
            int x = 0;
            for (; x + kBlock <= width; x += kBlock)
                block<true, Ranged>(rows, planeCount, x, 0, l, lumaPitch, t, maxValue, ranges,
                                    narrow);
            if (x < width)
                block<false, Ranged>(rows, planeCount, x, width - x, l, lumaPitch, t, maxValue,
                                     ranges, narrow);
        }
    }
};

// curve::floatIndex for every level (checked over every float), clamped in the integer bits of
// level * 255 so that no comparison of floats leaves a branch the vectoriser refuses: non-negative
// floats order as their bits do; NaN and levels with the sign bit set take index 0.
inline int floatIndex(float level) {
    constexpr int32_t k255 = 0x437f0000; // 255.0f
    const float scaled = level * 255.0f;
    int32_t bits;
    std::memcpy(&bits, &scaled, sizeof bits);
    const int32_t nan = (bits & 0x7fffffff) > 0x7f800000;
    const int32_t negative = bits < 0;
    bits = bits < k255 ? bits : k255;
    bits &= (nan | negative) - 1;
    float clamped;
    std::memcpy(&clamped, &bits, sizeof clamped);
    return static_cast<int>(clamped + 0.5f);
}

// gather for float gains, kept out of the vectorisers' reach: both build vectors of the loads
// lane by lane through the stack, which takes more instructions than the plain loop.
#if defined(__clang__)
__attribute__((noinline))
#elif defined(__GNUC__)
__attribute__((noinline, optimize("no-tree-vectorize")))
#endif
void gatherFloat(float* gain, const int* index, const float* table, int count) {
    int i = 0;
#if defined(__clang__)
#pragma clang loop vectorize(disable) interleave(disable)
#endif
    for (; i + 4 <= count; i += 4) {
        gain[i] = table[index[i]];
        gain[i + 1] = table[index[i + 1]];
        gain[i + 2] = table[index[i + 2]];
        gain[i + 3] = table[index[i + 3]];
    }
    for (; i < count; ++i)
        gain[i] = table[index[i]];
}

struct FloatRows {
    float* d;
    const float* s;
    const float* n;
};

template <int Ws, int Hs, bool ByLuma> struct FloatCurve {
    template <bool Whole>
    static void block(const FloatRows* rows, int planeCount, int x, int rest, const float* l,
                      int lumaPitch, const CurveTable& t) {
        const int count = Whole ? kBlock : rest;
        float gain[kBlock];
        int index[kBlock];
        for (int i = 0; i < count; ++i) {
            float level;
            if constexpr (ByLuma)
                level = curve::lumaMeanFloat(l, lumaPitch, x + i, Ws, Hs);
            else
                level = rows[0].s[x + i];
            index[i] = floatIndex(level);
        }
        gatherFloat(gain, index, t.gainFloat, count);
        for (int p = 0; p < planeCount; ++p) {
            float* d = rows[p].d + x;
            const float* s = rows[p].s + x;
            const float* n = rows[p].n + x;
            MOTTLE_LOOP_NO_ALIAS
            for (int i = 0; i < count; ++i)
                d[i] = s[i] + n[i] * gain[i];
        }
    }

    static void plane(const CurvePartnerFloat* planes, int planeCount, int width, int height,
                      int noiseStride, const CurveTable& t, const float* luma, int lumaPitch) {
        for (int y = 0; y < height; ++y) {
            FloatRows rows[2];
            for (int p = 0; p < planeCount; ++p) {
                rows[p] = {planes[p].dst + static_cast<std::ptrdiff_t>(y) * planes[p].dstPitch,
                           planes[p].src + static_cast<std::ptrdiff_t>(y) * planes[p].srcPitch,
                           planes[p].noise + static_cast<std::ptrdiff_t>(y) * noiseStride};
            }
            const float* l =
                ByLuma ? luma + (static_cast<std::ptrdiff_t>(y) << Hs) * lumaPitch : nullptr;
            int x = 0;
            for (; x + kBlock <= width; x += kBlock)
                block<true>(rows, planeCount, x, 0, l, lumaPitch, t);
            if (x < width) block<false>(rows, planeCount, x, width - x, l, lumaPitch, t);
        }
    }
};

// Runs Curve<Ws, Hs, ByLuma>::plane for the shifts given, over the plane and its partner: in one
// pass when their gains come from the same luma, one plane after the other when each is its own
// index. The shifts must be 0 to 2 (shiftsFit).
template <template <int, int, bool> class Curve, typename Planes, typename... Args>
void dispatch(const Planes* planes, int planeCount, bool byLuma, int ws, int hs, Args... args) {
    if (!byLuma) {
        for (int p = 0; p < planeCount; ++p)
            Curve<0, 0, false>::plane(planes + p, 1, args...);
        return;
    }
    switch (ws * 3 + hs) {
    case 0: Curve<0, 0, true>::plane(planes, planeCount, args...); return;
    case 1: Curve<0, 1, true>::plane(planes, planeCount, args...); return;
    case 2: Curve<0, 2, true>::plane(planes, planeCount, args...); return;
    case 3: Curve<1, 0, true>::plane(planes, planeCount, args...); return;
    case 4: Curve<1, 1, true>::plane(planes, planeCount, args...); return;
    case 5: Curve<1, 2, true>::plane(planes, planeCount, args...); return;
    case 6: Curve<2, 0, true>::plane(planes, planeCount, args...); return;
    case 7: Curve<2, 1, true>::plane(planes, planeCount, args...); return;
    default: Curve<2, 2, true>::plane(planes, planeCount, args...); return;
    }
}

template <int Ws, int Hs, bool ByLuma> using IntCurve8 = IntCurve<Ws, Hs, ByLuma, uint8_t>;
template <int Ws, int Hs, bool ByLuma> using IntCurve16 = IntCurve<Ws, Hs, ByLuma, uint16_t>;

// Shifts beyond 2 (no format has them) take the scalar kernel.
bool shiftsFit(int ws, int hs) {
    return ws >= 0 && hs >= 0 && ws <= 2 && hs <= 2;
}

} // namespace

namespace {

// The integer kernels, with a table's ranges or none; shifts beyond 2 take the scalar kernel.
template <template <int, int, bool> class Curve, typename Sample, typename Scalar>
void curveInt(Scalar scalar, Sample* dst, int dstPitch, const Sample* src, int srcPitch, int width,
              int height, const int16_t* noise, int noiseStride, int bits, const CurveTable& table,
              const Sample* luma, int lumaPitch, int ws, int hs,
              const CurvePartner<Sample, int16_t>* partner, const PieceRanges* ranges) {
    if (width <= 0 || height <= 0) return;
    const bool byLuma = luma != nullptr;
    if (byLuma && !shiftsFit(ws, hs)) {
        scalar(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, bits, table, luma,
               lumaPitch, ws, hs, partner);
        return;
    }
    const int maxValue = sizeof(Sample) == 1 ? 255 : static_cast<int>((1u << bits) - 1u);
    const CurvePartner<Sample, int16_t> planes[2] = {{dst, dstPitch, src, srcPitch, noise},
                                                     partner ? *partner
                                                             : CurvePartner<Sample, int16_t>{}};
    const bool narrow = sizeof(Sample) == 1 ? narrowFits(table) : narrowFits16(table, maxValue);
    dispatch<Curve>(planes, partner ? 2 : 1, byLuma, ws, hs, width, height, noiseStride, maxValue,
                    table, luma, lumaPitch, ranges, narrow);
}

// The table's ranges, or none where it has no pieces or more than PieceRanges holds.
const PieceRanges* rangesFor(const CurveTable& table, PieceRanges& ranges) {
    return table.pieces != nullptr && rangesOf(*table.pieces, ranges) ? &ranges : nullptr;
}

} // namespace

void addCurve8Blocks(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                     int height, const int16_t* noise, int noiseStride, int bits,
                     const CurveTable& table, const uint8_t* luma, int lumaPitch,
                     int lumaWidthShift, int lumaHeightShift, const CurvePartner8* partner) {
    curveInt<IntCurve8>(addCurve8, dst, dstPitch, src, srcPitch, width, height, noise, noiseStride,
                        bits, table, luma, lumaPitch, lumaWidthShift, lumaHeightShift, partner,
                        nullptr);
}

void addCurve16Blocks(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                      int height, const int16_t* noise, int noiseStride, int bits,
                      const CurveTable& table, const uint16_t* luma, int lumaPitch,
                      int lumaWidthShift, int lumaHeightShift, const CurvePartner16* partner) {
    curveInt<IntCurve16>(addCurve16, dst, dstPitch, src, srcPitch, width, height, noise,
                         noiseStride, bits, table, luma, lumaPitch, lumaWidthShift, lumaHeightShift,
                         partner, nullptr);
}

void addCurve8PiecesBlocks(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                           int height, const int16_t* noise, int noiseStride, int bits,
                           const CurveTable& table, const uint8_t* luma, int lumaPitch,
                           int lumaWidthShift, int lumaHeightShift, const CurvePartner8* partner) {
    PieceRanges ranges;
    curveInt<IntCurve8>(addCurve8, dst, dstPitch, src, srcPitch, width, height, noise, noiseStride,
                        bits, table, luma, lumaPitch, lumaWidthShift, lumaHeightShift, partner,
                        rangesFor(table, ranges));
}

void addCurve16PiecesBlocks(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch,
                            int width, int height, const int16_t* noise, int noiseStride, int bits,
                            const CurveTable& table, const uint16_t* luma, int lumaPitch,
                            int lumaWidthShift, int lumaHeightShift,
                            const CurvePartner16* partner) {
    PieceRanges ranges;
    curveInt<IntCurve16>(addCurve16, dst, dstPitch, src, srcPitch, width, height, noise,
                         noiseStride, bits, table, luma, lumaPitch, lumaWidthShift, lumaHeightShift,
                         partner, rangesFor(table, ranges));
}

void addCurveFloatBlocks(float* dst, int dstPitch, const float* src, int srcPitch, int width,
                         int height, const float* noise, int noiseStride, int bits,
                         const CurveTable& table, const float* luma, int lumaPitch,
                         int lumaWidthShift, int lumaHeightShift,
                         const CurvePartnerFloat* partner) {
    if (width <= 0 || height <= 0) return;
    const bool byLuma = luma != nullptr;
    if (byLuma && !shiftsFit(lumaWidthShift, lumaHeightShift)) {
        addCurveFloat(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, bits, table,
                      luma, lumaPitch, lumaWidthShift, lumaHeightShift, partner);
        return;
    }
    const CurvePartnerFloat planes[2] = {{dst, dstPitch, src, srcPitch, noise},
                                         partner ? *partner : CurvePartnerFloat{}};
    dispatch<FloatCurve>(planes, partner ? 2 : 1, byLuma, lumaWidthShift, lumaHeightShift, width,
                         height, noiseStride, table, luma, lumaPitch);
}

} // namespace kernels

#if defined(__clang__)
#pragma clang diagnostic pop
#endif
