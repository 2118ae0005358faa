// Portable curve kernels: the scalar kernels' results, kBlock samples at a time in three passes
// that the compiler vectorises apart for whatever CPU it builds for: each sample's table index
// (its own value, or its luma block's mean), the gains and the rule. Chroma planes that follow the
// same luma share the first two passes. The pieces kernels do a plane whose samples are their own
// index in one pass per row instead, each gain computed from the table's pieces, where the table
// has few enough of them for that to take fewer instructions. Each kernel writes exactly width
// samples per row.
#include "kernels/add_curve.h"
#include "kernels/curve_rule.h"
#include "kernels/lanes16.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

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

// The pieces of a table (CurvePieces) as steps over the codes: each step from code start on adds
// its differences (wrapping at 16 bits, as the gains do) to the previous piece's terms, so that a
// code's terms are the first piece's plus those of every step at or below it, which a compare and
// masked adds give in vectors with no lookup.
struct Steps {
    int count = 0;
    int codeShift = 0; // 15 - the table's depth, for the rounded form
    bool rounded = false;
    uint16_t base0 = 0, slope0 = 0, frac0 = 0;
    int16_t before[kMaxPortablePieces - 1] = {}; // the step's first code - 1
    uint16_t base[kMaxPortablePieces - 1] = {};
    uint16_t slope[kMaxPortablePieces - 1] = {};
    uint16_t frac[kMaxPortablePieces - 1] = {};
};

// The piece of code c by the pieces' own description.
int pieceAt(const CurvePieces& p, int c) {
    const int h = c >> p.blockShift;
    const int o = c & ((1 << p.blockShift) - 1);
    int piece = p.first[h];
    for (int j = 0; j < p.interior; ++j)
        piece += p.starts[j][h] != 0 && o >= p.starts[j][h] ? 1 : 0;
    return piece;
}

// False where the pieces change more often than the steps hold.
bool stepsOf(const CurvePieces& p, Steps& out) {
    out = Steps();
    out.rounded = p.rounded;
    out.codeShift = 15 - (p.blockShift + 4);
    int last = pieceAt(p, 0);
    out.base0 = p.base[last];
    out.slope0 = p.slope[last];
    out.frac0 = p.frac[last];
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
            out.base[k] = static_cast<uint16_t>(p.base[piece] - p.base[last]);
            out.slope[k] = static_cast<uint16_t>(p.slope[piece] - p.slope[last]);
            out.frac[k] = static_cast<uint16_t>(p.frac[piece] - p.frac[last]);
            last = piece;
        }
    }
    return true;
}

template <typename Sample>
using OwnRow = void (*)(Sample* d, const Sample* s, const int16_t* n, int count,
                        const CurveTable& t, const Steps& st, int maxValue);

// The row kernels of a table's steps, for planes whose samples are their own index (none: every
// gain is looked up). Where gains follow the luma, a lookup takes fewer instructions than the
// steps do, beside the means.
struct PieceRows {
    const Steps* steps = nullptr;
    OwnRow<uint8_t> own8 = nullptr;
    OwnRow<uint16_t> own16 = nullptr;
};

// The gain of code c from N steps, every operation on 16-bit lanes: exactly the table's entry (the
// pieces' formula in kernels/add_curve.h). Codes and starts lie below 2^12, so the steps compare
// as signed halves (one instruction on SSE2).
template <int N, bool Rounded>
inline uint16_t gainOf(uint16_t c, const Steps& st, uint16_t codeScale) {
    uint16_t base = st.base0, slope = st.slope0, frac = st.frac0;
    for (int k = 0; k < N; ++k) {
        const auto passed =
            static_cast<uint16_t>(static_cast<int16_t>(c) > st.before[k] ? 0xFFFF : 0);
        base = static_cast<uint16_t>(base + (passed & st.base[k]));
        slope = static_cast<uint16_t>(slope + (passed & st.slope[k]));
        if constexpr (!Rounded) frac = static_cast<uint16_t>(frac + (passed & st.frac[k]));
    }
    if constexpr (Rounded) {
        const auto shifted = static_cast<int16_t>(c * codeScale);
        return static_cast<uint16_t>(
            base + lanes16::roundedHighProduct(static_cast<int16_t>(slope), shifted));
    } else {
        const auto high = static_cast<uint16_t>((static_cast<uint32_t>(frac) * c) >> 16);
        return static_cast<uint16_t>(base + slope * c + high);
    }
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

// A row of samples that are their own index, gains and rule in one pass.
template <typename Sample, int N, bool Rounded>
void ownRow(Sample* d, const Sample* s, const int16_t* n, int count, const CurveTable& t,
            const Steps& steps, int maxValue) {
    // A copy the stores cannot alias, so that the steps stay in registers.
    const Steps st = steps;
    const auto codeScale = static_cast<uint16_t>(1u << st.codeShift);
    const auto maxIndex = static_cast<uint16_t>(t.maxIndex);
    const auto indexOf = [maxIndex](uint16_t v) {
        return static_cast<uint16_t>(v - lanes16::subSat(v, maxIndex));
    };
    if (t.noiseFits) {
        const auto noiseScale = static_cast<uint16_t>(1u << (15 - t.shift));
        const auto top = static_cast<uint16_t>(maxValue);
        MOTTLE_LOOP_NO_ALIAS
        for (int i = 0; i < count; ++i) {
            const auto g = static_cast<int16_t>(gainOf<N, Rounded>(indexOf(s[i]), st, codeScale));
            d[i] = fittedRule(s[i], n[i], g, noiseScale, top);
        }
        return;
    }
    MOTTLE_LOOP_NO_ALIAS
    for (int i = 0; i < count; ++i) {
        const int g = gainOf<N, Rounded>(indexOf(s[i]), st, codeScale);
        d[i] =
            static_cast<Sample>(curve::clampTo(s[i] + curve::scaled(n[i], g, t.shift), maxValue));
    }
}

template <bool Rounded> struct RowsBySteps {
    template <typename Sample, int... N>
    static constexpr auto rows(std::integer_sequence<int, N...>) {
        using Row = OwnRow<Sample>;
        return std::array<Row, sizeof...(N)>{&ownRow<Sample, N, Rounded>...};
    }
};

// curve::lumaMean on 16-bit lanes. Byte sums fit them; 16-bit samples are summed as their high
// parts (each shifted down by the mean's shift) and their low bits apart, whose sums fit too:
// sum = (high << shift) + low, so the rounded mean is high plus low's rounded share.
template <int Ws, int Hs, typename Sample>
inline uint16_t lumaMean16(const Sample* row, int pitch, int x) {
    constexpr int kShift = Ws + Hs;
    constexpr int kHalf = (1 << kShift) >> 1;
    const Sample* block = row + (static_cast<std::ptrdiff_t>(x) << Ws);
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

template <typename Sample> OwnRow<Sample> ownRowOf(const PieceRows& source) {
    if constexpr (sizeof(Sample) == 1)
        return source.own8;
    else
        return source.own16;
}

template <typename Sample> struct IntRows {
    Sample* d;
    const Sample* s;
    const int16_t* n;
};

// Subsampling shifts of compile-time constants, so the luma sums unroll and vectorise.
template <int Ws, int Hs, bool ByLuma, typename Sample> struct IntCurve {
    // Whole blocks have their count known at compile time; the rest of a row has rest samples.
    template <bool Whole>
    static void block(const IntRows<Sample>* rows, int planeCount, int x, int rest, const Sample* l,
                      int lumaPitch, const CurveTable& t, int maxValue) {
        const int count = Whole ? kBlock : rest;
        // Gains are below 2^15: as signed 16-bit values, noise times gain is a widening multiply
        // of two signed halves, which SSE2 has and a 32-bit multiply it lacks.
        int16_t gain[kBlock];
        uint16_t index[kBlock];
        // Means and samples fit 16 bits, where the limit is a saturating subtraction rather than
        // a 32-bit compare SSE2 lacks.
        const auto maxIndex = static_cast<uint16_t>(t.maxIndex);
        for (int i = 0; i < count; ++i) {
            uint16_t v;
            if constexpr (ByLuma)
                v = lumaMean16<Ws, Hs>(l, lumaPitch, x + i);
            else
                v = rows[0].s[x + i];
            index[i] = static_cast<uint16_t>(v - lanes16::subSat(v, maxIndex));
        }
        gather(gain, index, t.gain, count);
        const auto noiseScale = static_cast<uint16_t>(1u << (15 - t.shift));
        const auto top = static_cast<uint16_t>(maxValue);
        for (int p = 0; p < planeCount; ++p) {
            Sample* d = rows[p].d + x;
            const Sample* s = rows[p].s + x;
            const int16_t* n = rows[p].n + x;
            // In place the source row is the destination row itself, and each sample depends on
            // its own source, noise and gain only.
            if (t.noiseFits) {
                MOTTLE_LOOP_NO_ALIAS
                for (int i = 0; i < count; ++i)
                    d[i] = fittedRule(s[i], n[i], gain[i], noiseScale, top);
                continue;
            }
            MOTTLE_LOOP_NO_ALIAS
            for (int i = 0; i < count; ++i)
                d[i] = static_cast<Sample>(
                    curve::clampTo(s[i] + curve::scaled(n[i], gain[i], t.shift), maxValue));
        }
    }

    static void plane(const CurvePartner<Sample, int16_t>* planes, int planeCount, int width,
                      int height, int noiseStride, int maxValue, const CurveTable& t,
                      const Sample* luma, int lumaPitch, const PieceRows& source) {
        for (int y = 0; y < height; ++y) {
            IntRows<Sample> rows[2];
            for (int p = 0; p < planeCount; ++p) {
                rows[p] = {planes[p].dst + static_cast<std::ptrdiff_t>(y) * planes[p].dstPitch,
                           planes[p].src + static_cast<std::ptrdiff_t>(y) * planes[p].srcPitch,
                           planes[p].noise + static_cast<std::ptrdiff_t>(y) * noiseStride};
            }
            if constexpr (!ByLuma) {
                const OwnRow<Sample> own = ownRowOf<Sample>(source);
                if (own != nullptr) {
                    own(rows[0].d, rows[0].s, rows[0].n, width, t, *source.steps, maxValue);
                    continue;
                }
            }
            const Sample* l =
                ByLuma ? luma + (static_cast<std::ptrdiff_t>(y) << Hs) * lumaPitch : nullptr;
            int x = 0;
            for (; x + kBlock <= width; x += kBlock)
                block<true>(rows, planeCount, x, 0, l, lumaPitch, t, maxValue);
            if (x < width) block<false>(rows, planeCount, x, width - x, l, lumaPitch, t, maxValue);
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

// The integer kernels over a source of gains; shifts beyond 2 take the scalar kernel.
template <template <int, int, bool> class Curve, typename Sample, typename Scalar>
void curveInt(Scalar scalar, Sample* dst, int dstPitch, const Sample* src, int srcPitch, int width,
              int height, const int16_t* noise, int noiseStride, int bits, const CurveTable& table,
              const Sample* luma, int lumaPitch, int ws, int hs,
              const CurvePartner<Sample, int16_t>* partner, const PieceRows& source) {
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
    dispatch<Curve>(planes, partner ? 2 : 1, byLuma, ws, hs, width, height, noiseStride, maxValue,
                    table, luma, lumaPitch, source);
}

// The most steps for which a row from the steps takes fewer instructions than the lookup (each
// step costs about ten per 16 samples; the lookup about as much as two steps on SSE2, with its 16
// vector registers, and three on NEON, with 32).
#if defined(__x86_64__) || defined(__i386__)
constexpr int kMaxStepsBeforeLookup = 2;
#else
constexpr int kMaxStepsBeforeLookup = 3;
#endif

// The row kernels of the table's steps, or none where it has no pieces, more than they hold, or
// more than pay off beside the lookup.
PieceRows pieceRows(const CurveTable& table, Steps& steps) {
    if (table.pieces == nullptr || !stepsOf(*table.pieces, steps)) return {};
    if (steps.count > kMaxStepsBeforeLookup) return {};
    constexpr auto kCounts = std::make_integer_sequence<int, kMaxStepsBeforeLookup + 1>();
    static constexpr auto kRounded8 = RowsBySteps<true>::rows<uint8_t>(kCounts);
    static constexpr auto kWhole8 = RowsBySteps<false>::rows<uint8_t>(kCounts);
    static constexpr auto kRounded16 = RowsBySteps<true>::rows<uint16_t>(kCounts);
    static constexpr auto kWhole16 = RowsBySteps<false>::rows<uint16_t>(kCounts);
    const auto k = static_cast<size_t>(steps.count);
    return {&steps, steps.rounded ? kRounded8[k] : kWhole8[k],
            steps.rounded ? kRounded16[k] : kWhole16[k]};
}

} // namespace

void addCurve8Blocks(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                     int height, const int16_t* noise, int noiseStride, int bits,
                     const CurveTable& table, const uint8_t* luma, int lumaPitch,
                     int lumaWidthShift, int lumaHeightShift, const CurvePartner8* partner) {
    curveInt<IntCurve8>(addCurve8, dst, dstPitch, src, srcPitch, width, height, noise, noiseStride,
                        bits, table, luma, lumaPitch, lumaWidthShift, lumaHeightShift, partner,
                        PieceRows{});
}

void addCurve16Blocks(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                      int height, const int16_t* noise, int noiseStride, int bits,
                      const CurveTable& table, const uint16_t* luma, int lumaPitch,
                      int lumaWidthShift, int lumaHeightShift, const CurvePartner16* partner) {
    curveInt<IntCurve16>(addCurve16, dst, dstPitch, src, srcPitch, width, height, noise,
                         noiseStride, bits, table, luma, lumaPitch, lumaWidthShift, lumaHeightShift,
                         partner, PieceRows{});
}

void addCurve8PiecesBlocks(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                           int height, const int16_t* noise, int noiseStride, int bits,
                           const CurveTable& table, const uint8_t* luma, int lumaPitch,
                           int lumaWidthShift, int lumaHeightShift, const CurvePartner8* partner) {
    Steps steps;
    curveInt<IntCurve8>(addCurve8, dst, dstPitch, src, srcPitch, width, height, noise, noiseStride,
                        bits, table, luma, lumaPitch, lumaWidthShift, lumaHeightShift, partner,
                        pieceRows(table, steps));
}

void addCurve16PiecesBlocks(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch,
                            int width, int height, const int16_t* noise, int noiseStride, int bits,
                            const CurveTable& table, const uint16_t* luma, int lumaPitch,
                            int lumaWidthShift, int lumaHeightShift,
                            const CurvePartner16* partner) {
    Steps steps;
    curveInt<IntCurve16>(addCurve16, dst, dstPitch, src, srcPitch, width, height, noise,
                         noiseStride, bits, table, luma, lumaPitch, lumaWidthShift, lumaHeightShift,
                         partner, pieceRows(table, steps));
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
