// Scalar kernels: plain loops that write exactly width samples of every row. They are the
// reference the other kernels are checked against.
#include "kernels/add_noise.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace kernels {

void addNoise8(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height,
               const int16_t* noise, int noiseStride, int) {
    // Returning here also keeps the row pointers from being formed when there is nothing to write.
    if (width <= 0 || height <= 0) return;
    constexpr int kMax = std::numeric_limits<uint8_t>::max();
    for (int y = 0; y < height; ++y) {
        // The row index is widened before the multiply, so on 64-bit builds a large plane's offset
        // cannot overflow int.
        uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        const uint8_t* in = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const int16_t* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        for (int x = 0; x < width; ++x) {
            // The full 16-bit noise value counts here, unlike in the SSE2 twin.
            const int s = in[x] + n[x];
            // Clamping must come before the narrowing cast: 250 + 10 gives 260, stored as 255,
            // where the cast alone would wrap it to 4.
            out[x] = static_cast<uint8_t>(std::clamp(s, 0, kMax));
        }
    }
}

void addNoise16(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                int height, const int16_t* noise, int noiseStride, int bits) {
    if (width <= 0 || height <= 0) return;
    // The ceiling follows the bit depth: 10 bits give 1023, 16 give 65535. bits must not exceed
    // 16, or the clamp would let through sums that the cast to uint16_t wraps.
    const int maxValue = static_cast<int>((1u << bits) - 1u);
    for (int y = 0; y < height; ++y) {
        uint16_t* out = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        const uint16_t* in = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const int16_t* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        for (int x = 0; x < width; ++x) {
            // Both operands promote to int, so the sum stays between -32768 and 98302 and cannot
            // overflow.
            const int s = in[x] + n[x];
            // A source sample already above maxValue is lowered too, even with zero noise.
            out[x] = static_cast<uint16_t>(std::clamp(s, 0, maxValue));
        }
    }
}

// Sums are stored unclamped, so 0.75 + 0.5 stays 1.25.
void addNoiseFloat(float* dst, int dstPitch, const float* src, int srcPitch, int width, int height,
                   const float* noise, int noiseStride, int) {
    if (width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y) {
        float* out = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        const float* in = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const float* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        for (int x = 0; x < width; ++x)
            out[x] = in[x] + n[x];
    }
}

} // namespace kernels
