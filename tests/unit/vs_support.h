// Helpers for the tests that run through the host's VapourSynth core: samples read as numbers,
// plane comparison and frame digests.
#ifndef MOTTLE_TESTS_VS_SUPPORT_H
#define MOTTLE_TESTS_VS_SUPPORT_H

#include "vapoursynth/vs_host.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace vs_support {

// Sample (x, y) of a plane as a number; half floats as their raw bits.
inline double sample(const VSFrame* frame, int plane, int x, int y) {
    const VSAPI* vsapi = host::vs::api();
    const VSVideoFormat* format = vsapi->getVideoFrameFormat(frame);
    const uint8_t* p = vsapi->getReadPtr(frame, plane) + y * vsapi->getStride(frame, plane) +
                       x * format->bytesPerSample;
    if (format->sampleType == stFloat && format->bytesPerSample == 4) {
        float value;
        std::memcpy(&value, p, 4);
        return value;
    }
    if (format->bytesPerSample == 1) return *p;
    if (format->bytesPerSample == 2) {
        uint16_t value;
        std::memcpy(&value, p, 2);
        return value;
    }
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

// FNV-1a over the visible bytes of every plane, rows in order.
inline uint64_t digest(const VSFrame* frame) {
    const VSAPI* vsapi = host::vs::api();
    const VSVideoFormat* format = vsapi->getVideoFrameFormat(frame);
    uint64_t hash = 1469598103934665603ull;
    for (int p = 0; p < format->numPlanes; ++p) {
        const uint8_t* row = vsapi->getReadPtr(frame, p);
        int bytes = vsapi->getFrameWidth(frame, p) * format->bytesPerSample;
        for (int y = 0; y < vsapi->getFrameHeight(frame, p); ++y, row += vsapi->getStride(frame, p))
            for (int x = 0; x < bytes; ++x)
                hash = (hash ^ row[x]) * 1099511628211ull;
    }
    return hash;
}

inline bool samePlane(const VSFrame* a, int pa, const VSFrame* b, int pb) {
    const VSAPI* vsapi = host::vs::api();
    int bytes = vsapi->getFrameWidth(a, pa) * vsapi->getVideoFrameFormat(a)->bytesPerSample;
    if (vsapi->getFrameWidth(b, pb) != vsapi->getFrameWidth(a, pa) ||
        vsapi->getFrameHeight(b, pb) != vsapi->getFrameHeight(a, pa))
        return false;
    for (int y = 0; y < vsapi->getFrameHeight(a, pa); ++y)
        if (std::memcmp(vsapi->getReadPtr(a, pa) + y * vsapi->getStride(a, pa),
                        vsapi->getReadPtr(b, pb) + y * vsapi->getStride(b, pb),
                        static_cast<std::size_t>(bytes)) != 0)
            return false;
    return true;
}

inline std::string formatName(const VSVideoFormat& format) {
    char name[32] = {};
    host::vs::api()->getVideoFormatName(&format, name);
    return name;
}

} // namespace vs_support

#endif // MOTTLE_TESTS_VS_SUPPORT_H
