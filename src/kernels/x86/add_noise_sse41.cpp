// SSE4.1 kernels for 16-bit samples.
//
// Write ceil(width / 8) * 8 samples per row and read as many source samples and noise elements;
// the last row, and a row whose pitches leave less room, are finished one sample at a time, so
// nothing past width is touched there. Source, destination and noise rows may start anywhere.
#include "kernels/add_noise.h"

#include <cstddef>
#include <cstdint>
#include <smmintrin.h>

namespace kernels {
namespace {

// Stream: rows of the destination that start on a 16-byte boundary are written with
// non-temporal stores, which skip reading the destination into the cache first.
template <bool Stream>
void add16(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width, int height,
           const int16_t* noise, int noiseStride, int bits) {
    if (width <= 0 || height <= 0) return;
    const int rounded = (width + kGroup16 - 1) / kGroup16 * kGroup16;
    const int limit = dstPitch >= rounded && srcPitch >= rounded ? rounded : width;
    const int maxValue = static_cast<int>((1u << bits) - 1u);
    // Biased to signed, one saturating add clamps at 0 and 65535; the unsigned minimum then caps
    // at the bit depth, which also pulls samples that were already above it back into range.
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i maxv = _mm_set1_epi16(static_cast<short>(maxValue));
    const auto group = [&](const uint16_t* in, const int16_t* n) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i s = _mm_adds_epi16(_mm_xor_si128(p, bias),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(n)));
        return _mm_min_epu16(_mm_xor_si128(s, bias), maxv);
    };
    for (int y = 0; y < height; ++y) {
        uint16_t* out = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        const uint16_t* in = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const int16_t* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        // Nothing says how much room follows the last row (a cropped frame of another host may
        // end, or its next plane begin, right after the width), so it stops at the width.
        const int end = y + 1 < height ? limit : width;
        int x = 0;
        if (Stream && (reinterpret_cast<std::uintptr_t>(out) & 15) == 0) {
            for (; x + kGroup16 <= end; x += kGroup16)
                _mm_stream_si128(reinterpret_cast<__m128i*>(out + x), group(in + x, n + x));
        }
        for (; x + kGroup16 <= end; x += kGroup16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), group(in + x, n + x));
        for (; x < end; ++x) {
            const int s = in[x] + n[x];
            out[x] = static_cast<uint16_t>(s < 0 ? 0 : s > maxValue ? maxValue : s);
        }
    }
    // The frame goes to other threads once the filter returns: its streamed stores must be
    // visible by then.
    if (Stream) _mm_sfence();
}

} // namespace

void addNoise16Sse41(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch, int width,
                     int height, const int16_t* noise, int noiseStride, int bits) {
    add16<false>(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, bits);
}

void addNoise16Sse41Stream(uint16_t* dst, int dstPitch, const uint16_t* src, int srcPitch,
                           int width, int height, const int16_t* noise, int noiseStride, int bits) {
    add16<true>(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, bits);
}

} // namespace kernels
