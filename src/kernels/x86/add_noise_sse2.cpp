// SSE2 kernels for 8-bit and float samples.
//
// addNoise8Sse2 writes ceil(width / 16) * 16 samples per row and addNoiseFloatSse2
// ceil(width / 4) * 4, reading as many source samples and noise elements; the last row, rows whose
// pitches leave less room, and float rows off a 16-byte boundary, are finished one sample at a
// time with the same per-sample result, so nothing past width is touched there. Noise rows and
// 8-bit rows may start anywhere. The Stream forms write the destination rows that start on a
// 16-byte boundary with non-temporal stores, which skip reading the destination into the cache.
#include "kernels/add_noise.h"

#include <cstddef>
#include <cstdint>
#include <emmintrin.h>
#include <xmmintrin.h>

namespace kernels {
namespace {

// Round to the kernel's whole groups only when both rows have room for them before the next one.
int changedPerRow(int width, int dstPitch, int srcPitch, int group) {
    const int rounded = (width + group - 1) / group * group;
    return dstPitch >= rounded && srcPitch >= rounded ? rounded : width;
}

int limitNoise8(int n) {
    return n < -128 ? -128 : n > 127 ? 127 : n;
}

// How far ahead the 8-bit kernel fetches its noise.
constexpr std::uintptr_t kNoisePrefetchBytes = 2048;

// One group of 16: narrowing with signed saturation is what limits the noise to -128..127, and
// biasing to signed lets one saturating signed add clamp at both 0 and 255.
__m128i addGroup8(const uint8_t* row, const int16_t* n, __m128i bias) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    const __m128i nb = _mm_packs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(n)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(n + 8)));
    return _mm_xor_si128(_mm_adds_epi8(_mm_xor_si128(p, bias), nb), bias);
}

// The whole groups of one row, up to end; returns where the samples left over begin. Stream:
// non-temporal stores, for a row that starts on a 16-byte boundary.
template <bool Stream>
int addGroups8(uint8_t* out, const uint8_t* in, const int16_t* n, int end, __m128i bias) {
    const auto store = [](uint8_t* at, __m128i v) {
        if (Stream) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(at), v);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
        }
    };
    int x = 0;
    for (; x + 2 * kGroup8 <= end; x += 2 * kGroup8) {
        // The noise is twice the bytes of the picture and its window moves every frame, so it is
        // the stream that most often misses the cache; fetch it ahead. A prefetch never faults,
        // so an address past the plane's end is harmless (formed as an integer).
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(n + x) +
                                                   kNoisePrefetchBytes),
                     _MM_HINT_T0);
        const __m128i a = addGroup8(in + x, n + x, bias);
        const __m128i b = addGroup8(in + x + kGroup8, n + x + kGroup8, bias);
        store(out + x, a);
        store(out + x + kGroup8, b);
    }
    for (; x + kGroup8 <= end; x += kGroup8)
        store(out + x, addGroup8(in + x, n + x, bias));
    return x;
}

template <bool Stream>
void add8(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height,
          const int16_t* noise, int noiseStride) {
    if (width <= 0 || height <= 0) return;
    const int limit = changedPerRow(width, dstPitch, srcPitch, kGroup8);
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    for (int y = 0; y < height; ++y) {
        uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        const uint8_t* in = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const int16_t* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        // Nothing says how much room follows the last row (a cropped frame of another host may
        // end, or its next plane begin, right after the width), so it stops at the width.
        const int end = y + 1 < height ? limit : width;
        const bool stream = Stream && (reinterpret_cast<std::uintptr_t>(out) & 15) == 0;
        int x = stream ? addGroups8<true>(out, in, n, end, bias)
                       : addGroups8<false>(out, in, n, end, bias);
        for (; x < end; ++x) {
            const int s = in[x] + limitNoise8(n[x]);
            out[x] = static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
        }
    }
    // The frame goes to other threads once the filter returns: its streamed stores must be
    // visible by then.
    if (Stream) _mm_sfence();
}

template <bool Stream>
void addFloat(float* dst, int dstPitch, const float* src, int srcPitch, int width, int height,
              const float* noise, int noiseStride) {
    if (width <= 0 || height <= 0) return;
    const int limit = changedPerRow(width, dstPitch, srcPitch, kGroupFloat);
    for (int y = 0; y < height; ++y) {
        float* out = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        const float* in = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const float* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        // Source and destination are accessed aligned; a row that a foreign host placed off a
        // 16-byte boundary gets the same sums one at a time.
        const bool aligned =
            ((reinterpret_cast<std::uintptr_t>(out) | reinterpret_cast<std::uintptr_t>(in)) & 15) ==
            0;
        // The last row stops at the width too: nothing says how much room follows it.
        const int end = aligned && y + 1 < height ? limit : width;
        int x = 0;
        if (aligned) {
            for (; x + kGroupFloat <= end; x += kGroupFloat) {
                const __m128 v = _mm_add_ps(_mm_load_ps(in + x), _mm_loadu_ps(n + x));
                if (Stream) {
                    _mm_stream_ps(out + x, v);
                } else {
                    _mm_store_ps(out + x, v);
                }
            }
        }
        for (; x < end; ++x)
            out[x] = in[x] + n[x];
    }
    if (Stream) _mm_sfence();
}

} // namespace

void addNoise8Sse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                   int height, const int16_t* noise, int noiseStride, int) {
    add8<false>(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride);
}

void addNoise8Sse2Stream(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                         int height, const int16_t* noise, int noiseStride, int) {
    add8<true>(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride);
}

void addNoiseFloatSse2(float* dst, int dstPitch, const float* src, int srcPitch, int width,
                       int height, const float* noise, int noiseStride, int) {
    addFloat<false>(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride);
}

void addNoiseFloatSse2Stream(float* dst, int dstPitch, const float* src, int srcPitch, int width,
                             int height, const float* noise, int noiseStride, int) {
    addFloat<true>(dst, dstPitch, src, srcPitch, width, height, noise, noiseStride);
}

} // namespace kernels
