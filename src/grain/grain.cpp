#include "grain/grain.h"

#include <algorithm>
#include <ctime>

namespace grain {

namespace {

// A negative seed asks for a different grain on every run; zero is an ordinary fixed seed.
int effectiveSeed(int requested) {
    return requested < 0 ? static_cast<int>(std::time(nullptr)) : requested;
}

} // namespace

Grain::Grain(const Arguments& a, const noise::ClipShape& clip,
             const std::function<int()>& cpuFlags)
    : shape(clip), var(a.var), uvar(a.uvar), requestedSeed(effectiveSeed(a.seed)),
      constant(a.constant), curved(!a.curve.identity()) {
    // Without permission for SIMD the host is not even asked what the CPU can do.
    kernelSet = kernels::selectKernels(a.simdAllowed ? cpuFlags() : 0, a.simdAllowed);
    uint64_t rngState = static_cast<uint64_t>(static_cast<int64_t>(requestedSeed));
    noiseSet.plan = noise::planNoise(shape, {var, uvar, a.hcorr, a.vcorr, constant});
    noiseSet.tables = noise::buildNoiseTables(noiseSet.plan, rngState, kernelSet.construction);
    uvar = noiseSet.plan.variance[1];
    if (!curved) return;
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
        std::copy(rgb ? kRgbPlanes : kYuvPlanes, (rgb ? kRgbPlanes : kYuvPlanes) + kMaxPlanes,
                  ids);
        return shape.components >= 4 ? 4 : 3;
    }
    default: ids[0] = kPlaneY; return 1;
    }
}

} // namespace grain
