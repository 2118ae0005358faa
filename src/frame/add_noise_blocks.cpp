// The portable 8-bit kernel: the scalar kernel's results, computed a block at a time in 16-bit
// lanes, so that the compiler makes vector code of it for whatever CPU it builds for (SSE2, NEON,
// and others) without a twin per instruction set.
//
// Each block is loaded into local arrays before anything is stored, which is what lets the
// compiler vectorise without proving that the planes do not overlap (in place they are the same).
#include "frame/add_noise.h"

#include <cstddef>
#include <cstring>

namespace frame {
namespace {

constexpr int kBlock = 32;

// A noise value beyond +-255 moves every 8-bit sample to the same end of the range as +-255
// does, so limiting it first changes no result and keeps each sum within 16 bits.
inline int16_t limitNoise(int16_t n) {
    return n < -255 ? int16_t{-255} : n > 255 ? int16_t{255} : n;
}

inline uint8_t addOne(uint8_t p, int16_t n) {
    const int s = p + limitNoise(n);
    return static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
}

void addBlock(uint8_t* out, const uint8_t* in, const int16_t* n) {
    uint8_t p[kBlock];
    int16_t q[kBlock];
    uint8_t r[kBlock];
    std::memcpy(p, in, sizeof p);
    std::memcpy(q, n, sizeof q);
    for (int i = 0; i < kBlock; ++i) {
        int16_t s = static_cast<int16_t>(p[i] + limitNoise(q[i]));
        s = s < 0 ? int16_t{0} : s;
        s = s > 255 ? int16_t{255} : s;
        r[i] = static_cast<uint8_t>(s);
    }
    std::memcpy(out, r, sizeof r);
}

} // namespace

void addNoise8Blocks(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                     int height, const int16_t* noise, int noiseStride, int) {
    if (width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y) {
        uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
        const uint8_t* in = src + static_cast<std::ptrdiff_t>(y) * srcPitch;
        const int16_t* n = noise + static_cast<std::ptrdiff_t>(y) * noiseStride;
        int x = 0;
        for (; x + kBlock <= width; x += kBlock)
            addBlock(out + x, in + x, n + x);
        for (; x < width; ++x)
            out[x] = addOne(in[x], n[x]);
    }
}

} // namespace frame
