// The filter's kernel members: bind a window of one of its noise planes to the raw kernels.
#include "frame/add_noise.h"
#include "plugin/mottle.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// The driver always asks for a window that lies inside the plane. A frame whose planes are
// wider or taller than the clip's description (possible from a foreign host) is clipped to the
// noise that exists rather than read past it: columns to the noise stride, rows to those whose
// noise, up to the kernel's group-rounded width, lies inside the plane.
template <typename Sample, typename Noise>
void runWindow(void (*kernel)(Sample*, int, int, int, const Noise*, int, int), int group,
               Sample* dst, int width, int height, int pitch, const std::vector<Noise>& plane,
               int stride, int offset, int bits) {
    if (width <= 0 || height <= 0 || stride <= 0 || offset < 0) return;
    width = std::min(width, stride);
    const int64_t reach = (static_cast<int64_t>(width) + group - 1) / group * group;
    const int64_t room = static_cast<int64_t>(plane.size()) - offset - reach;
    if (room < 0) return;
    height = static_cast<int>(std::min<int64_t>(height, room / stride + 1));
    kernel(dst, width, height, pitch, plane.data() + offset, stride, bits);
}

bool validPlane(int k) {
    return k == 0 || k == 1;
}

} // namespace

void Mottle::addNoise8(uint8_t* dst, int width, int height, int pitch, int k, int offset,
                       int bits) const {
    if (!validPlane(k)) return;
    runWindow(frame::addNoise8, 1, dst, width, height, pitch, noiseInt[k], noiseStride[k], offset,
              bits);
}

void Mottle::addNoise16(uint16_t* dst, int width, int height, int pitch, int k, int offset,
                        int bits) const {
    if (!validPlane(k)) return;
    runWindow(frame::addNoise16, 1, dst, width, height, pitch, noiseInt[k], noiseStride[k], offset,
              bits);
}

void Mottle::addNoiseFloat(float* dst, int width, int height, int pitch, int k, int offset,
                           int bits) const {
    if (!validPlane(k)) return;
    runWindow(frame::addNoiseFloat, 1, dst, width, height, pitch, noiseFloat[k], noiseStride[k],
              offset, bits);
}

// Without SIMD in the build the SIMD members still exist, and give the scalar pictures.
#if defined(MOTTLE_HAVE_SIMD)
#define MOTTLE_SIMD_KERNEL(simd, scalar) simd
#else
#define MOTTLE_SIMD_KERNEL(simd, scalar) scalar
#endif

void Mottle::addNoise8Sse2(uint8_t* dst, int width, int height, int pitch, int k, int offset,
                           int bits) const {
    if (!validPlane(k)) return;
    runWindow(MOTTLE_SIMD_KERNEL(frame::addNoise8Sse2, frame::addNoise8), frame::kGroup8, dst,
              width, height, pitch, noiseInt[k], noiseStride[k], offset, bits);
}

void Mottle::addNoise16Sse41(uint16_t* dst, int width, int height, int pitch, int k, int offset,
                             int bits) const {
    if (!validPlane(k)) return;
    runWindow(MOTTLE_SIMD_KERNEL(frame::addNoise16Sse41, frame::addNoise16), frame::kGroup16, dst,
              width, height, pitch, noiseInt[k], noiseStride[k], offset, bits);
}

void Mottle::addNoiseFloatSse2(float* dst, int width, int height, int pitch, int k, int offset,
                               int bits) const {
    if (!validPlane(k)) return;
    runWindow(MOTTLE_SIMD_KERNEL(frame::addNoiseFloatSse2, frame::addNoiseFloat),
              frame::kGroupFloat, dst, width, height, pitch, noiseFloat[k], noiseStride[k], offset,
              bits);
}
