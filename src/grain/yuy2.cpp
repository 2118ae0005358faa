// YUY2 (Y0 U Y1 V) is grained as the planar 4:2:2 frame of its size: each sample gets the grain
// it would get there.
#include "grain/grain.h"

#include <cstddef>
#include <cstdint>

namespace grain {

// The samples are moved into planes of the call's own, grained there and moved back: no host
// conversion is involved, so chroma is never resampled, whatever chroma location the frame
// declares, and the frame keeps every property it has.
void Grain::grainYuy2(int n, const PlaneView& packed) const {
    const int width = packed.rowSize / 4 * 2;
    const int chroma = width / 2;
    const int height = packed.height;
    if (width <= 0 || height <= 0) return;
    // Rows 64-byte aligned, as a host's frames are, with the slack the SIMD kernels may touch.
    constexpr std::size_t kAlign = 64;
    const auto rounded = [](int bytes) {
        return (static_cast<std::size_t>(bytes) + kAlign - 1) / kAlign * kAlign;
    };
    const std::size_t lumaPitch = rounded(width);
    const std::size_t chromaPitch = rounded(chroma);
    const std::size_t rows = static_cast<std::size_t>(height);
    const std::size_t needed = lumaPitch * rows + 2 * chromaPitch * rows + kAlign;
    ScratchPool::Lease storage = yuy2Scratch.take(needed);
    uint8_t* base = storage.data();
    base += (kAlign - reinterpret_cast<std::uintptr_t>(base) % kAlign) % kAlign;
    uint8_t* y = base;
    uint8_t* u = y + lumaPitch * rows;
    uint8_t* v = u + chromaPitch * rows;

    const uint8_t* source = packed.source != nullptr ? packed.source : packed.data;
    const int sourcePitch = packed.source != nullptr ? packed.sourcePitch : packed.pitch;
    for (int r = 0; r < height; ++r) {
        const uint8_t* s = source + static_cast<std::ptrdiff_t>(r) * sourcePitch;
        uint8_t* yr = y + lumaPitch * static_cast<std::size_t>(r);
        uint8_t* ur = u + chromaPitch * static_cast<std::size_t>(r);
        uint8_t* vr = v + chromaPitch * static_cast<std::size_t>(r);
        for (int x = 0; x < chroma; ++x) {
            yr[2 * x] = s[4 * x];
            ur[x] = s[4 * x + 1];
            yr[2 * x + 1] = s[4 * x + 2];
            vr[x] = s[4 * x + 3];
        }
    }
    const PlaneView planes[kMaxPlanes] = {{y, width, height, static_cast<int>(lumaPitch)},
                                          {u, chroma, height, static_cast<int>(chromaPitch)},
                                          {v, chroma, height, static_cast<int>(chromaPitch)}};
    grainPlanes(n, planes);
    for (int r = 0; r < height; ++r) {
        uint8_t* d = packed.data + static_cast<std::ptrdiff_t>(r) * packed.pitch;
        const uint8_t* yr = y + lumaPitch * static_cast<std::size_t>(r);
        const uint8_t* ur = u + chromaPitch * static_cast<std::size_t>(r);
        const uint8_t* vr = v + chromaPitch * static_cast<std::size_t>(r);
        for (int x = 0; x < chroma; ++x) {
            d[4 * x] = yr[2 * x];
            d[4 * x + 1] = ur[x];
            d[4 * x + 2] = yr[2 * x + 1];
            d[4 * x + 3] = vr[x];
        }
    }
}

} // namespace grain
