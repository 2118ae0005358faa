// Portable curve kernels: the scalar kernels' results, kBlock samples at a time in three passes
// that the compiler vectorises apart for whatever CPU it builds for: each sample's table index
// (its own value, or its luma block's mean), the gains and the rule. Chroma planes that follow the
// same luma share the first two passes. Each kernel writes exactly width samples per row.
#include "kernels/add_curve.h"
#include "kernels/curve_rule.h"

#include <cstddef>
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
        const int maxIndex = t.maxIndex;
        for (int i = 0; i < count; ++i) {
            int v;
            if constexpr (ByLuma)
                v = curve::lumaMean(l, lumaPitch, x + i, Ws, Hs);
            else
                v = rows[0].s[x + i];
            index[i] = static_cast<uint16_t>(v < maxIndex ? v : maxIndex);
        }
        gather(gain, index, t.gain, count);
        for (int p = 0; p < planeCount; ++p) {
            Sample* d = rows[p].d + x;
            const Sample* s = rows[p].s + x;
            const int16_t* n = rows[p].n + x;
            // In place the source row is the destination row itself, and each sample depends on
            // its own source, noise and gain only.
#if defined(__clang__)
#pragma clang loop vectorize(assume_safety)
#elif defined(__GNUC__)
#pragma GCC ivdep
#endif
            for (int i = 0; i < count; ++i)
                d[i] = static_cast<Sample>(
                    curve::clampTo(s[i] + curve::scaled(n[i], gain[i], t.shift), maxValue));
        }
    }

    static void plane(const CurvePartner<Sample, int16_t>* planes, int planeCount, int width,
                      int height, int noiseStride, int maxValue, const CurveTable& t,
                      const Sample* luma, int lumaPitch) {
        for (int y = 0; y < height; ++y) {
            IntRows<Sample> rows[2];
            for (int p = 0; p < planeCount; ++p) {
                rows[p] = {planes[p].dst + static_cast<std::ptrdiff_t>(y) * planes[p].dstPitch,
                           planes[p].src + static_cast<std::ptrdiff_t>(y) * planes[p].srcPitch,
                           planes[p].noise + static_cast<std::ptrdiff_t>(y) * noiseStride};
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
        gather(gain, index, t.gainFloat, count);
        for (int p = 0; p < planeCount; ++p) {
            float* d = rows[p].d + x;
            const float* s = rows[p].s + x;
            const float* n = rows[p].n + x;
#if defined(__clang__)
#pragma clang loop vectorize(assume_safety)
#elif defined(__GNUC__)
#pragma GCC ivdep
#endif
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

void addCurve8Blocks(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                     int height, const int16_t* noise, int noiseStride, int bits,
                     const CurveTable& table, const uint8_t* luma, int lumaPitch,
                     int lumaWidthShift, int lumaHeightShift, const CurvePartner8* partner) {
    if (width <= 0 || height <= 0) return;
    const bool byLuma = luma != nullptr;
    if (byLuma && !shiftsFit(lumaWidthShift, lumaHeightShift)) {
        addCurve8(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, bits, table,
                  luma, lumaPitch, lumaWidthShift, lumaHeightShift, partner);
        return;
    }
    const CurvePartner8 planes[2] = {{dst, dstPitch, src, srcPitch, noise},
                                     partner ? *partner : CurvePartner8{}};
    dispatch<IntCurve8>(planes, partner ? 2 : 1, byLuma, lumaWidthShift, lumaHeightShift, width,
                        height, noiseStride, 255, table, luma, lumaPitch);
}

void addCurve16Blocks(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                      int height, const int16_t* noise, int noiseStride, int bits,
                      const CurveTable& table, const uint16_t* luma, int lumaPitch,
                      int lumaWidthShift, int lumaHeightShift, const CurvePartner16* partner) {
    if (width <= 0 || height <= 0) return;
    const bool byLuma = luma != nullptr;
    if (byLuma && !shiftsFit(lumaWidthShift, lumaHeightShift)) {
        addCurve16(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, bits, table,
                   luma, lumaPitch, lumaWidthShift, lumaHeightShift, partner);
        return;
    }
    const int maxValue = static_cast<int>((1u << bits) - 1u);
    const CurvePartner16 planes[2] = {{dst, dstPitch, src, srcPitch, noise},
                                      partner ? *partner : CurvePartner16{}};
    dispatch<IntCurve16>(planes, partner ? 2 : 1, byLuma, lumaWidthShift, lumaHeightShift, width,
                         height, noiseStride, maxValue, table, luma, lumaPitch);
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
