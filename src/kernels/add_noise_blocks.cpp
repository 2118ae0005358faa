// The portable 8-bit kernel: the scalar kernel's results, computed in 16-bit lanes so that the
// compiler makes narrow vector code of it for whatever CPU it builds for (SSE2, NEON and others)
// without a twin per instruction set.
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
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

} // namespace kernels
