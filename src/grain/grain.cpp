#include "grain/grain.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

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

Grain::Grain(float lumaVariance, float chromaVariance, float horizontalCorr, float verticalCorr,
             int requestedSeed, bool constantGrain, bool allowSimd)
    : var(lumaVariance), uvar(chromaVariance), hcorr(horizontalCorr), vcorr(verticalCorr),
      seed(requestedSeed), constant(constantGrain), sse2(allowSimd) {
    // A negative seed asks for a grain of this instance's own; zero is an ordinary fixed seed.
    if (seed < 0) seed = freshSeed();
    rngState = static_cast<uint64_t>(static_cast<int64_t>(seed));
}

void Grain::build(const noise::ClipShape& clip, const std::function<int()>& cpuFlags) {
    shape = clip;
    // Without permission for SIMD the host is not even asked what the CPU can do.
    kernels = frame::selectKernels(sse2 ? cpuFlags() : 0, sse2);
    buildNoise();
    // The table is built here, once: frames only read it, so threads can share the filter.
    if (curved) {
        buildGainTables(toneCurve, shape.bits, gainTables);
        // Whether the kernels may scale the noise with a 16-bit rounding multiply, as grain of
        // ordinary strength allows up to 12 bits.
        frame::CurveTable& view = gainTables.view;
        const int limit = 1 << view.shift;
        const auto inRange = [limit](int16_t v) { return v >= -limit && v < limit; };
        view.noiseFits = shape.bits != 32 &&
                         std::all_of(noiseInt[0].begin(), noiseInt[0].end(), inRange) &&
                         std::all_of(noiseInt[1].begin(), noiseInt[1].end(), inRange);
    }
}

void Grain::setCurve(const ToneCurve& curve) {
    toneCurve = curve;
    curved = !curve.identity();
}

bool Grain::chromaFollowsLuma() const {
    return curved && shape.family == noise::ClipFamily::Yuv;
}

bool Grain::needsSlot(int slot) const {
    if (grainsSlot(slot)) return true;
    return slot == 0 && chromaFollowsLuma() && grainsSlot(1);
}

bool Grain::grainsSlot(int slot) const {
    return slot == 0 ? var > 0.0f : uvar > 0.0f;
}

int Grain::slotPlane(int slot) const {
    static constexpr int kYuvSlots[kSlots] = {kPlaneY, kPlaneU, kPlaneV};
    static constexpr int kRgbSlots[kSlots] = {kPlaneG, kPlaneB, kPlaneR};
    const bool planarRgb = shape.family == noise::ClipFamily::PlanarRgb;
    return (planarRgb ? kRgbSlots : kYuvSlots)[slot];
}

int Grain::framePlanes(int (&ids)[4]) const {
    switch (shape.family) {
    case noise::ClipFamily::Yuv:
    case noise::ClipFamily::PlanarRgb: {
        const int planes = shape.components >= 4 ? 4 : 3;
        for (int i = 0; i < 3; ++i)
            ids[i] = slotPlane(i);
        ids[3] = kPlaneA;
        return planes;
    }
    default: ids[0] = kPlaneY; return 1;
    }
}

} // namespace grain
