// Sample kernels on raw pointers: write a picture plane plus a window of a noise plane.
//
// Every kernel takes (dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, bits):
// dst receives src plus noise; pitches are in samples, noise points at the window's first element
// and noiseStride is the distance between noise rows in elements. In place is src == dst with
// equal pitches; otherwise the two planes must not overlap. bits is read by the 16-bit kernels
// only. width <= 0 or height <= 0 touches nothing.
//
// The scalar and portable kernels write exactly width samples per row. A SIMD kernel works in whole
// groups (16, 8 or 4 samples) and so writes up to the group-rounded width of each row, reading as
// many source samples and noise elements; it does so only when both pitches leave room for that and
// the row is not the last, and otherwise finishes the row sample by sample with its own per-sample
// result, never touching anything past width. The float SIMD kernel also needs each source and
// destination row on a 16-byte boundary; a row that is not takes the scalar path.
//
// This header is included by files built for other instruction sets: it must stay free of inline
// code, or the linker could keep an SSE4.1 copy of it for the whole program.
#ifndef MOTTLE_KERNELS_ADD_NOISE_H
#define MOTTLE_KERNELS_ADD_NOISE_H

#include <cstdint>

namespace kernels {

constexpr int kGroup8 = 16;
constexpr int kGroup16 = 8;
constexpr int kGroupFloat = 4;

using Kernel8 = void (*)(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                         int height, const int16_t* noise, int noiseStride, int bits);
using Kernel16 = void (*)(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                          int height, const int16_t* noise, int noiseStride, int bits);
using KernelFloat = void (*)(float* dst, int dstPitch, const float* src, int srcPitch, int width,
                             int height, const float* noise, int noiseStride, int bits);

// The scalar kernels: the reference every other kernel is checked against.
void addNoise8(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height,
               const int16_t* noise, int noiseStride, int bits);
void addNoise16(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                int height, const int16_t* noise, int noiseStride, int bits);
void addNoiseFloat(float* dst, int dstPitch, const float* src, int srcPitch, int width, int height,
                   const float* noise, int noiseStride, int bits);

// The portable kernels, for CPUs and builds without a SIMD one: the scalar kernels' results, in
// loops the compiler turns into vector code.
void addNoise8Blocks(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                     int height, const int16_t* noise, int noiseStride, int bits);
void addNoise16Blocks(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                      int height, const int16_t* noise, int noiseStride, int bits);
void addNoiseFloatBlocks(float* dst, int dstPitch, const float* src, int srcPitch, int width,
                         int height, const float* noise, int noiseStride, int bits);

#if defined(MOTTLE_HAVE_SIMD)
void addNoise8Sse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                   int height, const int16_t* noise, int noiseStride, int bits);
void addNoise16Sse41(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                     int height, const int16_t* noise, int noiseStride, int bits);
void addNoiseFloatSse2(float* dst, int dstPitch, const float* src, int srcPitch, int width,
                       int height, const float* noise, int noiseStride, int bits);
// The same results, for a destination apart from the source (never in place): rows of it that
// start on a 16-byte boundary are written with non-temporal stores, which neither read it into
// the cache first nor leave it there.
void addNoise8Sse2Stream(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                         int height, const int16_t* noise, int noiseStride, int bits);
void addNoise16Sse41Stream(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch,
                           int width, int height, const int16_t* noise, int noiseStride, int bits);
void addNoiseFloatSse2Stream(float* dst, int dstPitch, const float* src, int srcPitch, int width,
                             int height, const float* noise, int noiseStride, int bits);
#endif

} // namespace kernels

#endif // MOTTLE_KERNELS_ADD_NOISE_H
