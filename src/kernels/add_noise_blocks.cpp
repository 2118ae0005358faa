// The portable add kernels: the scalar kernels' results, in loops shaped so that the compiler
// makes vector code of them for whatever CPU it builds for (SSE2, NEON and others) without a twin
// per instruction set. Each writes exactly width samples per row.
#include "kernels/add_noise.h"

#include <cstddef>

namespace kernels {
namespace {

// A noise value above 255 takes every 8-bit sample to 255, as 255 does, so limiting it there
// changes no result; with that, a sum lies in -32768..510 and fits the 16-bit lane (one limit,
// not two: the sample is never negative, so the sum cannot fall below the noise's own minimum).
inline uint8_t addOne(uint8_t p, int16_t n) {
    const auto s = static_cast<int16_t>(p + (n > 255 ? int16_t{255} : n));
    return static_cast<uint8_t>(s < 0 ? int16_t{0} : s > 255 ? int16_t{255} : s);
}

// An unsigned 16-bit saturating subtraction in the one form that GCC and Clang both turn into
// the instruction (psubusw, uqsub) rather than a compare and a blend.
inline uint16_t subSat16(uint16_t a, uint16_t b) {
    return static_cast<uint16_t>((a > b ? a : b) - b);
}

// The noise split into its positive and negative parts, one of them 0, so that the sum clamps at 0
// and 65535 by saturating 16-bit steps alone (the add as a subtraction from the complement), then
// at the depth's limit, which also pulls samples already above the depth back into range. Neither
// needs a 32-bit lane nor an unsigned minimum, which SSE2 lacks.
inline uint16_t addOne16(uint16_t p, int16_t n, uint16_t maxValue) {
    const auto up = static_cast<uint16_t>(n > 0 ? n : 0);
    const auto down = static_cast<uint16_t>(up - static_cast<uint16_t>(n));
    const auto raised = static_cast<uint16_t>(~subSat16(static_cast<uint16_t>(~p), up));
    const uint16_t s = subSat16(raised, down);
    return static_cast<uint16_t>(s - subSat16(s, maxValue));
}

} // namespace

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
#if defined(__clang__)
#pragma clang loop vectorize(assume_safety)
#elif defined(__GNUC__)
#pragma GCC ivdep
#endif
        for (int x = 0; x < width; ++x)
            out[x] = addOne(in[x], n[x]);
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
#if defined(__clang__)
#pragma clang loop vectorize(assume_safety)
#elif defined(__GNUC__)
#pragma GCC ivdep
#endif
        for (int x = 0; x < width; ++x)
            out[x] = addOne16(in[x], n[x], maxValue);
    }
}

void addNoiseFloatBlocks(float* dst, int dstPitch, const float* src, int srcPitch, int width,
                         int height, const float* noise, int noiseStride, int) {
    if (width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y) {
        float* out = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        const float* in = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const float* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
#if defined(__clang__)
#pragma clang loop vectorize(assume_safety)
#elif defined(__GNUC__)
#pragma GCC ivdep
#endif
        for (int x = 0; x < width; ++x)
            out[x] = in[x] + n[x];
    }
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

} // namespace kernels
