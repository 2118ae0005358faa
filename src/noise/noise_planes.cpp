#include "noise/noise_build.h"
#include "plugin/mottle.h"

#include <utility>

namespace {

noise::ClipShape shapeOf(const VideoInfo& vi) {
    noise::ClipShape shape;
    shape.width = vi.width;
    shape.height = vi.height;
    shape.numFrames = vi.num_frames;
    shape.components = vi.NumComponents();
    shape.bits = vi.BitsPerComponent();
    if (vi.IsY()) {
        shape.family = noise::ClipFamily::Grey;
    } else if (vi.IsRGB()) {
        shape.family = vi.IsPlanar() ? noise::ClipFamily::PlanarRgb : noise::ClipFamily::PackedRgb;
    } else {
        shape.family = noise::ClipFamily::Yuv;
        shape.chromaWidthShift = vi.GetPlaneWidthSubsampling(PLANAR_U);
        shape.chromaHeightShift = vi.GetPlaneHeightSubsampling(PLANAR_U);
    }
    return shape;
}

} // namespace

void Mottle::buildNoise() {
    const noise::NoisePlan plan =
        noise::planNoise(shapeOf(vi), noise::NoiseParams{var, uvar, hcorr, vcorr, constant});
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
