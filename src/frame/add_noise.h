// Sample kernels on raw pointers: add a window of a noise plane to one picture plane in place.
//
// Every kernel takes (dst, width, height, pitch, noise, noiseStride, bits): pitch is in samples,
// noise points at the window's first element and noiseStride is the distance between noise rows in
// elements. bits is read by the 16-bit kernels only. width <= 0 or height <= 0 touches nothing.
//
// The scalar kernels change exactly width samples per row. A SIMD kernel works in whole groups
// (16, 8 or 4 samples) and so changes up to the group-rounded width of each row, reading as many
// noise elements; it does so only when pitch leaves room for that and the row is not the last,
// and otherwise finishes the row sample by sample with its own per-sample result, never writing
// past width. The float SIMD kernel
// also needs each destination row on a 16-byte boundary; a row that is not takes the scalar path.
//
// frame/kernel_set.h chooses among them. This header is included by files built for other
// instruction sets: it must stay free of inline code, or the linker could keep an SSE4.1 copy of it
// for the whole program.
#ifndef MOTTLE_FRAME_ADD_NOISE_H
#define MOTTLE_FRAME_ADD_NOISE_H

#include <cstdint>

namespace frame {

constexpr int kGroup8 = 16;
constexpr int kGroup16 = 8;
constexpr int kGroupFloat = 4;

using Kernel8 = void (*)(uint8_t* dst, int width, int height, int pitch, const int16_t* noise,
                         int noiseStride, int bits);
using Kernel16 = void (*)(uint16_t* dst, int width, int height, int pitch, const int16_t* noise,
                          int noiseStride, int bits);
using KernelFloat = void (*)(float* dst, int width, int height, int pitch, const float* noise,
                             int noiseStride, int bits);

void addNoise8(uint8_t* dst, int width, int height, int pitch, const int16_t* noise,
               int noiseStride, int bits);
void addNoise16(uint16_t* dst, int width, int height, int pitch, const int16_t* noise,
                int noiseStride, int bits);
void addNoiseFloat(float* dst, int width, int height, int pitch, const float* noise,
                   int noiseStride, int bits);

#if defined(MOTTLE_HAVE_SIMD)
void addNoise8Sse2(uint8_t* dst, int width, int height, int pitch, const int16_t* noise,
                   int noiseStride, int bits);
void addNoise16Sse41(uint16_t* dst, int width, int height, int pitch, const int16_t* noise,
                     int noiseStride, int bits);
void addNoiseFloatSse2(float* dst, int width, int height, int pitch, const float* noise,
                       int noiseStride, int bits);
#endif

} // namespace frame

#endif // MOTTLE_FRAME_ADD_NOISE_H
