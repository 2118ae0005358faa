// Curve kernels: add a window of a noise plane to a picture plane, each noise value scaled by the
// gain of the brightness under it, from the gain table built once for the clip (CurveTable).
//
// Every kernel takes (dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, bits,
// table, luma, lumaPitch, lumaWidthShift, lumaHeightShift, partner). Pitches are in samples; src ==
// dst grains in place. The gain is looked up by the source sample's own value when luma is null,
// and otherwise by the co-located luma: the rounded mean of the luma samples the chroma sample
// covers, luma sample (x << lumaWidthShift, y << lumaHeightShift) first. In place, luma must
// still hold its source samples, so chroma is grained before luma. bits is read by the 16-bit
// kernels only. width <= 0 or height <= 0 touches nothing. A partner, when not null, is a second
// plane of the same width and height (its own destination, source and noise window, the same
// noise stride) grained as a second call would grain it: chroma planes that follow the same luma
// share their gains, which a kernel may then work out once for both.
//
// Every kernel, scalar or SIMD, changes exactly width samples of each row and reads exactly the
// noise and luma under them, so the driver needs no slack for them. The per-sample rule (integer
// depths, G the table entry, s its fraction bits):
//     dst = clamp(src + ((noise * G + (2^s >> 1)) >> s), 0, 2^bits - 1)
// with an arithmetic shift (rounding halves up), and for float dst = src + noise * g. The scalar
// kernels are the reference; kernels/curve_rule.h holds the rule and the lookups they share with
// their SIMD twins.
//
// Included by files built for other instruction sets: no inline code here (see add_noise.h).
#ifndef MOTTLE_KERNELS_ADD_CURVE_H
#define MOTTLE_KERNELS_ADD_CURVE_H

#include <cstdint>

namespace kernels {

// The fixed-point gains of a table as linear pieces over the code values, for kernels that
// compute each sample's gain in vectors rather than look it up, which SSE and AVX2 can only do one
// sample at a time. Code c lies in block h = c >> blockShift (16 blocks), at offset
// o = c & ((1 << blockShift) - 1). Its piece is first[h] plus the number of j < interior with
// starts[j][h] != 0 and o >= starts[j][h]; the piece's gain at c is
//     gain = (uint16_t)(base + slope * c + ((frac * c) >> 16))
// or, where rounded is set (every slope gentle enough), with slope signed and frac unused,
//     gain = (uint16_t)(base + ((slope * (c << (15 - bits)) + 2^14) >> 15))
// (bits = blockShift + 4), a rounding high multiply; products wrap at 16 bits. Either is exactly
// the table's entry, never beyond 2^15 - 1 at any code of the piece. Offsets fit a byte up to
// 12 bits, and a byte shuffle reaches 16 pieces: deeper clips and curves of more pieces have
// count 0 and are looked up.
constexpr int kMaxCurvePieces = 16;
struct CurvePieces {
    int count = 0;
    int blockShift = 0;
    int interior = 0;
    bool rounded = false;
    uint8_t first[16] = {};
    uint8_t starts[kMaxCurvePieces][16] = {};
    uint16_t base[kMaxCurvePieces] = {};
    uint16_t slope[kMaxCurvePieces] = {};
    uint16_t frac[kMaxCurvePieces] = {};
};

// The gain table of a clip: fixed-point gains for integer depths (2^bits entries, each below
// 2^15, shift fraction bits), float gains for float (256 entries). An index beyond maxIndex (a
// sample above its depth's range) takes the last entry. pieces, when not null, holds the same
// fixed-point gains in the form above.
struct CurveTable {
    const uint16_t* gain = nullptr;
    const float* gainFloat = nullptr;
    int shift = 0;
    int maxIndex = 0;
    const CurvePieces* pieces = nullptr;
    // Every noise value the kernels are given lies in -2^shift .. 2^shift - 1, so that
    // noise << (15 - shift) fits 16 bits and a rounding high multiply gives the rule's product.
    bool noiseFits = false;
};

template <typename Sample, typename Noise> struct CurvePartner {
    Sample* dst = nullptr;
    int dstPitch = 0;
    const Sample* src = nullptr;
    int srcPitch = 0;
    const Noise* noise = nullptr;
};
using CurvePartner8 = CurvePartner<uint8_t, int16_t>;
using CurvePartner16 = CurvePartner<uint16_t, int16_t>;
using CurvePartnerFloat = CurvePartner<float, float>;

using CurveKernel8 = void (*)(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch,
                              int width, int height, const int16_t* noise, int noiseStride,
                              int bits, const CurveTable& table, const uint8_t* luma, int lumaPitch,
                              int lumaWidthShift, int lumaHeightShift,
                              const CurvePartner8* partner);
using CurveKernel16 = void (*)(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch,
                               int width, int height, const int16_t* noise, int noiseStride,
                               int bits, const CurveTable& table, const uint16_t* luma,
                               int lumaPitch, int lumaWidthShift, int lumaHeightShift,
                               const CurvePartner16* partner);
using CurveKernelFloat = void (*)(float* dst, int dstPitch, const float* src, int srcPitch,
                                  int width, int height, const float* noise, int noiseStride,
                                  int bits, const CurveTable& table, const float* luma,
                                  int lumaPitch, int lumaWidthShift, int lumaHeightShift,
                                  const CurvePartnerFloat* partner);

void addCurve8(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height,
               const int16_t* noise, int noiseStride, int bits, const CurveTable& table,
               const uint8_t* luma, int lumaPitch, int lumaWidthShift, int lumaHeightShift,
               const CurvePartner8* partner);
void addCurve16(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                int height, const int16_t* noise, int noiseStride, int bits,
                const CurveTable& table, const uint16_t* luma, int lumaPitch, int lumaWidthShift,
                int lumaHeightShift, const CurvePartner16* partner);
void addCurveFloat(float* dst, int dstPitch, const float* src, int srcPitch, int width, int height,
                   const float* noise, int noiseStride, int bits, const CurveTable& table,
                   const float* luma, int lumaPitch, int lumaWidthShift, int lumaHeightShift,
                   const CurvePartnerFloat* partner);

// The portable kernels (see add_noise.h).
void addCurve8Blocks(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                     int height, const int16_t* noise, int noiseStride, int bits,
                     const CurveTable& table, const uint8_t* luma, int lumaPitch,
                     int lumaWidthShift, int lumaHeightShift, const CurvePartner8* partner);
void addCurve16Blocks(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                      int height, const int16_t* noise, int noiseStride, int bits,
                      const CurveTable& table, const uint16_t* luma, int lumaPitch,
                      int lumaWidthShift, int lumaHeightShift, const CurvePartner16* partner);
void addCurveFloatBlocks(float* dst, int dstPitch, const float* src, int srcPitch, int width,
                         int height, const float* noise, int noiseStride, int bits,
                         const CurveTable& table, const float* luma, int lumaPitch,
                         int lumaWidthShift, int lumaHeightShift, const CurvePartnerFloat* partner);

// The portable kernels, with the gains of every block of samples whose indices (their own values or
// their luma's means) lie in one piece computed from table.pieces rather than looked up, for
// tables of at most kMaxPortablePieces pieces (others are looked up).
constexpr int kMaxPortablePieces = 8;
void addCurve8PiecesBlocks(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                           int height, const int16_t* noise, int noiseStride, int bits,
                           const CurveTable& table, const uint8_t* luma, int lumaPitch,
                           int lumaWidthShift, int lumaHeightShift, const CurvePartner8* partner);
void addCurve16PiecesBlocks(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch,
                            int width, int height, const int16_t* noise, int noiseStride, int bits,
                            const CurveTable& table, const uint16_t* luma, int lumaPitch,
                            int lumaWidthShift, int lumaHeightShift, const CurvePartner16* partner);

// The pieces kernels of one instruction set, by the form of the table they serve:
// [interior starts 0, 1, 2, more][table.noiseFits][pieces->rounded]. Each needs table.pieces of
// that form (for 8-bit samples, an 8-bit table's).
struct CurvePiecesKernels {
    CurveKernel8 k8[4][2][2];
    CurveKernel16 k16[4][2][2];
};

#if defined(MOTTLE_HAVE_SIMD)
// Lookup kernels, for any table.
void addCurve8Sse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                   int height, const int16_t* noise, int noiseStride, int bits,
                   const CurveTable& table, const uint8_t* luma, int lumaPitch, int lumaWidthShift,
                   int lumaHeightShift, const CurvePartner8* partner);
void addCurve16Sse41(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                     int height, const int16_t* noise, int noiseStride, int bits,
                     const CurveTable& table, const uint16_t* luma, int lumaPitch,
                     int lumaWidthShift, int lumaHeightShift, const CurvePartner16* partner);
void addCurveFloatSse2(float* dst, int dstPitch, const float* src, int srcPitch, int width,
                       int height, const float* noise, int noiseStride, int bits,
                       const CurveTable& table, const float* luma, int lumaPitch,
                       int lumaWidthShift, int lumaHeightShift, const CurvePartnerFloat* partner);
// Pieces kernels, on 16-byte and 32-byte vectors.
extern const CurvePiecesKernels kCurvePiecesSse41;
extern const CurvePiecesKernels kCurvePiecesAvx2;
#endif

} // namespace kernels

#endif // MOTTLE_KERNELS_ADD_CURVE_H
