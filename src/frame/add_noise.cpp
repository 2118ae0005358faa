// Scalar kernels: plain loops that change exactly width samples of every row. They are the
// reference the SIMD kernels are checked against and the fallback on every other CPU.
#include "frame/add_noise.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace frame {

void addNoise8(uint8_t* dst, int width, int height, int pitch, const int16_t* noise,
               int noiseStride, int) {
    if (width <= 0 || height <= 0) return;
    constexpr int kMax = std::numeric_limits<uint8_t>::max();
    for (int y = 0; y < height; ++y) {
        uint8_t* row = dst + static_cast<std::ptrdiff_t>(y) * pitch;
        const int16_t* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        for (int x = 0; x < width; ++x) {
            // The full 16-bit noise value counts here, unlike in the SIMD twin.
            const int s = row[x] + n[x];
            row[x] = static_cast<uint8_t>(std::clamp(s, 0, kMax));
        }
    }
}

void addNoise16(uint16_t* dst, int width, int height, int pitch, const int16_t* noise,
                int noiseStride, int bits) {
    if (width <= 0 || height <= 0) return;
    const int maxValue = static_cast<int>((1u << bits) - 1u);
    for (int y = 0; y < height; ++y) {
        uint16_t* row = dst + static_cast<std::ptrdiff_t>(y) * pitch;
        const int16_t* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        for (int x = 0; x < width; ++x) {
            const int s = row[x] + n[x];
            row[x] = static_cast<uint16_t>(std::clamp(s, 0, maxValue));
        }
    }
}

void addNoiseFloat(float* dst, int width, int height, int pitch, const float* noise,
                   int noiseStride, int) {
    if (width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y) {
        float* row = dst + static_cast<std::ptrdiff_t>(y) * pitch;
        const float* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        for (int x = 0; x < width; ++x)
            row[x] += n[x];
    }
}

} // namespace frame
