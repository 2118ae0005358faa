// SSE4.1 kernel for 16-bit samples.
//
// Writes ceil(width / 8) * 8 samples per row and reads as many source samples and noise elements;
// the last row, and a row whose pitches leave less room, are finished one sample at a time, so
// nothing past width is touched there. Source, destination and noise rows may start anywhere.
#include "kernels/add_noise.h"

#include <cstddef>
#include <smmintrin.h>

namespace kernels {

void addNoise16Sse41(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                     int height, const int16_t* noise, int noiseStride, int bits) {
    if (width <= 0 || height <= 0) return;
    const int rounded = (width + kGroup16 - 1) / kGroup16 * kGroup16;
    const int limit = dstPitch >= rounded && srcPitch >= rounded ? rounded : width;
    const int maxValue = static_cast<int>((1u << bits) - 1u);
    // Biased to signed, one saturating add clamps at 0 and 65535; the unsigned minimum then caps
    // at the bit depth, which also pulls samples that were already above it back into range.
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i maxv = _mm_set1_epi16(static_cast<short>(maxValue));
    for (int y = 0; y < height; ++y) {
        uint16_t* out = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        const uint16_t* in = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const int16_t* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        // Nothing says how much room follows the last row (a cropped frame of another host may
        // end, or its next plane begin, right after the width), so it stops at the width.
        const int end = y + 1 < height ? limit : width;
        int x = 0;
        for (; x + kGroup16 <= end; x += kGroup16) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            const __m128i s = _mm_adds_epi16(
                _mm_xor_si128(p, bias), _mm_loadu_si128(reinterpret_cast<const __m128i*>(n + x)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                             _mm_min_epu16(_mm_xor_si128(s, bias), maxv));
        }
        for (; x < end; ++x) {
            const int s = in[x] + n[x];
            out[x] = static_cast<uint16_t>(s < 0 ? 0 : s > maxValue ? maxValue : s);
        }
    }
}

} // namespace kernels
