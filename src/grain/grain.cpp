#include "grain/grain.h"

#include <algorithm>
#include <ctime>
#include <utility>

namespace grain {

Grain::Grain(float lumaVariance, float chromaVariance, float horizontalCorr, float verticalCorr,
             int requestedSeed, bool constantGrain, bool allowSimd)
    : var(lumaVariance), uvar(chromaVariance), hcorr(horizontalCorr), vcorr(verticalCorr),
      seed(requestedSeed), constant(constantGrain), sse2(allowSimd) {
    // A negative seed asks for a different grain on every run; zero is an ordinary fixed seed.
    if (seed < 0) seed = static_cast<int>(std::time(nullptr));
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

void Grain::buildNoise() {
    const noise::NoisePlan plan =
        noise::planNoise(shape, noise::NoiseParams{var, uvar, hcorr, vcorr, constant});
    noise::NoiseTables tables = noise::buildNoiseTables(plan, rngState, kernels.construction);

    for (int p = 0; p < plan.planes; ++p) {
        noiseStride[p] = plan.stride[p];
        planeHeight[p] = plan.planeHeight[p];
        noiseLength[p] = plan.length[p];
        noiseInt[p] = std::move(tables.noiseInt[p]);
        noiseFloat[p] = std::move(tables.noiseFloat[p]);
    }
    seedCount = plan.seedCount;
    frameSeeds = std::move(tables.frameSeeds);
    uvar = plan.variance[1];
}

} // namespace grain
