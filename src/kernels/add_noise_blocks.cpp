// The portable add kernels: the scalar kernels' results, in loops shaped so that the compiler
// makes vector code of them for whatever CPU it builds for (SSE2, NEON and others) without a twin
// per instruction set. Each writes exactly width samples per row.
#include "kernels/add_noise.h"
#include "kernels/lanes16.h"

#include <cstddef>

namespace kernels {

using lanes16::addClamped16;
using lanes16::addClamped8;

#if defined(__clang__)
// Instrumented builds (the sanitizers) may not vectorise at all, which clang reports against the
// function; that is no fault of the loop.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wpass-failed"
#endif
void addNoise8Blocks(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                     int height, const int16_t* noise, int noiseStride, int) {
    if (width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y) {
        uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        const uint8_t* in = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const int16_t* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        // Each sample depends on its own source and noise only, and in place the source row is
        // the destination row itself (no other overlap is allowed), so the compiler may take a
        // vector at a time without checking the addresses at run time.
        MOTTLE_LOOP_NO_ALIAS
        for (int x = 0; x < width; ++x)
            out[x] = addClamped8(in[x], n[x]);
    }
}

void addNoise16Blocks(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                      int height, const int16_t* noise, int noiseStride, int bits) {
    if (width <= 0 || height <= 0) return;
    const auto maxValue = static_cast<uint16_t>((1u << bits) - 1u);
    for (int y = 0; y < height; ++y) {
        uint16_t* out = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        const uint16_t* in = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const int16_t* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        // As in the 8-bit kernel: only the sample's own source and noise count.
        MOTTLE_LOOP_NO_ALIAS
        for (int x = 0; x < width; ++x)
            out[x] = addClamped16(in[x], n[x], maxValue);
    }
}

void addNoiseFloatBlocks(float* dst, int dstPitch, const float* src, int srcPitch, int width,
                         int height, const float* noise, int noiseStride, int) {
    if (width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y) {
        float* out = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        const float* in = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const float* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        MOTTLE_LOOP_NO_ALIAS
        for (int x = 0; x < width; ++x)
            out[x] = in[x] + n[x];
    }
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

} // namespace kernels
