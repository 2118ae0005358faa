// Scalar curve kernels: the reference the SIMD twins are held to, and the fallback everywhere.
#include "kernels/add_curve.h"
#include "kernels/curve_rule.h"

#include <cstddef>

namespace kernels {
namespace {

// Grains one plane of either integer sample type. Row starts are computed in ptrdiff_t, so the
// product of row and pitch is not limited to int's range.
template <typename Sample>
void addCurveInt(Sample* dst, int dstPitch, const Sample* src, int srcPitch, int width, int height,
                 const int16_t* noise, int noiseStride, int maxValue, const CurveTable& table,
                 const Sample* luma, int lumaPitch, int ws, int hs) {
    if (width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y) {
        Sample* d = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        const Sample* s = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const int16_t* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        // A null luma makes the plane follow its own samples. Otherwise l is the first luma row
        // under this row: with hs = 1, chroma row 3 starts at luma row 6.
        const Sample* l =
            luma ? luma + (static_cast<std::ptrdiff_t>(y) << hs) * lumaPitch : nullptr;
        for (int x = 0; x < width; ++x) {
            // The index and the sum below both read s[x] before d[x] is written, which is what
            // lets src and dst be the same plane.
            const int index = l ? curve::lumaMean(l, lumaPitch, x, ws, hs) : s[x];
            const int g = curve::fixedGain(table, index);
            // Clamping has to come before the cast, which would otherwise wrap. With shift 12, a
            // gain of 6144 (1.5) and noise -3, the product -18432 plus 2048 shifts down to -4; a
            // sample of 2 then becomes -2 and is stored as 0, not 254.
            d[x] = static_cast<Sample>(
                curve::clampTo(s[x] + curve::scaled(n[x], g, table.shift), maxValue));
        }
    }
}

} // namespace

// The bit depth goes unnamed because the maximum is 255 here; the parameter remains so that the
// function matches CurveKernel8.
void addCurve8(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height,
               const int16_t* noise, int noiseStride, int, const CurveTable& table,
               const uint8_t* luma, int lumaPitch, int lumaWidthShift, int lumaHeightShift,
               const CurvePartner8* partner) {
    addCurveInt(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, 255, table, luma,
                lumaPitch, lumaWidthShift, lumaHeightShift);
    // The partner is simply a second pass that looks its gains up again. It reads the same luma
    // after the first plane has been written, so neither destination may overlap that luma.
    if (partner) {
        addCurveInt(partner->dst, partner->dstPitch, partner->src, partner->srcPitch, width, height,
                    partner->noise, noiseStride, 255, table, luma, lumaPitch, lumaWidthShift,
                    lumaHeightShift);
    }
}

void addCurve16(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                int height, const int16_t* noise, int noiseStride, int bits,
                const CurveTable& table, const uint16_t* luma, int lumaPitch, int lumaWidthShift,
                int lumaHeightShift, const CurvePartner16* partner) {
    // For example, 10 bits give 1023 and 16 bits give 65535.
    const int maxValue = static_cast<int>((1u << bits) - 1u);
    addCurveInt(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, maxValue, table,
                luma, lumaPitch, lumaWidthShift, lumaHeightShift);
    if (partner) {
        addCurveInt(partner->dst, partner->dstPitch, partner->src, partner->srcPitch, width, height,
                    partner->noise, noiseStride, maxValue, table, luma, lumaPitch, lumaWidthShift,
                    lumaHeightShift);
    }
}

namespace {

// The float counterpart of addCurveInt, with the same row addressing and the same choice between
// own samples and luma, but no rounding and no clamp: grain may carry a sample outside the nominal
// range.
void addCurveFloatPlane(float* dst, int dstPitch, const float* src, int srcPitch, int width,
                        int height, const float* noise, int noiseStride, const CurveTable& table,
                        const float* luma, int lumaPitch, int lumaWidthShift, int lumaHeightShift) {
    if (width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y) {
        float* d = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        const float* s = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const float* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        const float* l =
            luma ? luma + (static_cast<std::ptrdiff_t>(y) << lumaHeightShift) * lumaPitch : nullptr;
        for (int x = 0; x < width; ++x) {
            const float level =
                l ? curve::lumaMeanFloat(l, lumaPitch, x, lumaWidthShift, lumaHeightShift) : s[x];
            // Each sample takes a single table entry, with no interpolation between entries. As in
            // the integer kernel, the level is read before d[x] is written, so graining in place
            // works.
            d[x] = s[x] + n[x] * table.gainFloat[curve::floatIndex(level)];
        }
    }
}

} // namespace

void addCurveFloat(float* dst, int dstPitch, const float* src, int srcPitch, int width, int height,
                   const float* noise, int noiseStride, int, const CurveTable& table,
                   const float* luma, int lumaPitch, int lumaWidthShift, int lumaHeightShift,
                   const CurvePartnerFloat* partner) {
    addCurveFloatPlane(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, table, luma,
                       lumaPitch, lumaWidthShift, lumaHeightShift);
    // The partner has its own noise window but shares the stride, table and luma with the first
    // plane.
    if (partner) {
        addCurveFloatPlane(partner->dst, partner->dstPitch, partner->src, partner->srcPitch, width,
                           height, partner->noise, noiseStride, table, luma, lumaPitch,
                           lumaWidthShift, lumaHeightShift);
    }
}

} // namespace kernels
