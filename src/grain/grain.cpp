#include "grain/grain.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace grain {

namespace {

uint64_t mix64(uint64_t z) {
    z += 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

constexpr uint32_t kSeedMask = 0x7FFFFFFFu;

// A bijection of 0..2^31-1 (odd multipliers and right shifts each are one), so that distinct
// counts give distinct seeds that do not run in sequence.
uint32_t scatter31(uint32_t x) {
    x = (x * 0x2C1B3C6Du) & kSeedMask;
    x ^= x >> 12;
    x = (x * 0x297A2D39u) & kSeedMask;
    return x ^ (x >> 15);
}

// A negative seed asks for a grain of this instance's own; zero is an ordinary fixed seed.
int effectiveSeed(int requested) {
    return requested < 0 ? freshSeed() : requested;
}

} // namespace

int freshSeed() {
    static std::atomic<uint32_t> taken{0};
    // The process's base, from the clocks at their finest and where this library lies (the
    // address space is laid out anew each run); read once, so that the count alone keeps the
    // seeds of one process apart.
    static const uint32_t base = [] {
        uint64_t h = mix64(
            static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
        h = mix64(
            h ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        h = mix64(h ^ static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(&taken)));
        return static_cast<uint32_t>(h >> 33);
    }();
    const uint32_t count = taken.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(scatter31((base + count) & kSeedMask));
}

Grain::Grain(const Arguments& a, const noise::ClipShape& clip, const std::function<int()>& cpuFlags)
    : shape(clip), var(a.var), uvar(a.uvar), requestedSeed(effectiveSeed(a.seed)),
      constant(a.constant), curved(!a.curve.identity()) {
    // Without permission for SIMD the host is not even asked what the CPU can do.
    const int flags = a.simdAllowed ? cpuFlags() : 0;
    const noise::BuildPath path = kernels::selectKernels(flags, a.simdAllowed).construction;
    uint64_t rngState = static_cast<uint64_t>(static_cast<int64_t>(requestedSeed));
    noiseSet.plan = noise::planNoise(shape, {var, uvar, a.hcorr, a.vcorr, constant});
    noiseSet.tables = noise::buildNoiseTables(noiseSet.plan, rngState, path);
    uvar = noiseSet.plan.variance[1];
    // Packed RGB's alpha keeps its samples: every row and every window starts on a whole pixel
    // (strides and window starts are multiples of four elements), so the fourth element of each
    // group of four in the plane lies under alpha in every frame, and with no noise there every
    // kernel leaves alpha as it is while B, G and R keep the noise they had.
    static_assert(noise::kStrideAlign % 4 == 0, "noise rows must start on a whole pixel");
    if (shape.family == noise::ClipFamily::PackedRgb && shape.components == 4) {
        for (std::vector<int16_t>& plane : noiseSet.tables.noiseInt) {
            for (std::size_t i = 3; i < plane.size(); i += 4)
                plane[i] = 0;
        }
    }
    if (curved) {
        // Built here, once: frames only read it, so threads can share the filter.
        buildGainTables(a.curve, shape.bits, gainTables);
        // Whether the kernels may scale the noise with a 16-bit rounding multiply, as grain of
        // ordinary strength allows up to 12 bits.
        kernels::CurveTable& view = gainTables.view;
        const int limit = 1 << view.shift;
        const auto inRange = [limit](int16_t v) { return v >= -limit && v < limit; };
        const auto& noiseInt = noiseSet.tables.noiseInt;
        view.noiseFits = shape.bits != 32 &&
                         std::all_of(noiseInt[0].begin(), noiseInt[0].end(), inRange) &&
                         std::all_of(noiseInt[1].begin(), noiseInt[1].end(), inRange);
    }
    kernelSet = kernels::selectKernels(flags, a.simdAllowed, curved ? &gainTables.view : nullptr);
}

bool Grain::chromaFollowsLuma() const {
    return curved &&
           (shape.family == noise::ClipFamily::Yuv || shape.family == noise::ClipFamily::Yuy2);
}

bool Grain::grainsSlot(int slot) const {
    return slot == 0 ? var > 0.0f : uvar > 0.0f;
}

int Grain::planeIds(int (&ids)[kMaxPlanes]) const {
    static constexpr int kYuvPlanes[kMaxPlanes] = {kPlaneY, kPlaneU, kPlaneV, kPlaneA};
    static constexpr int kRgbPlanes[kMaxPlanes] = {kPlaneG, kPlaneB, kPlaneR, kPlaneA};
    switch (shape.family) {
    case noise::ClipFamily::Yuv:
    case noise::ClipFamily::PlanarRgb: {
        const bool rgb = shape.family == noise::ClipFamily::PlanarRgb;
        std::copy(rgb ? kRgbPlanes : kYuvPlanes, (rgb ? kRgbPlanes : kYuvPlanes) + kMaxPlanes, ids);
        return shape.components >= 4 ? 4 : 3;
    }
    default: ids[0] = kPlaneY; return 1;
    }
}

} // namespace grain
