#include "grain/grain.h"
#include "noise/noise_build.h"

#include <cstddef>
#include <utility>

namespace grain {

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
    // Packed RGB's alpha keeps its samples: every row and every window starts on a whole pixel
    // (strides and window starts are multiples of four elements), so the fourth element of each
    // group of four in the plane lies under alpha in every frame, and with no noise there every
    // kernel leaves alpha as it is while B, G and R keep the noise they had.
    static_assert(noise::kStrideAlign % 4 == 0, "noise rows must start on a whole pixel");
    if (shape.family == noise::ClipFamily::PackedRgb && shape.components == 4) {
        for (int p = 0; p < plan.planes; ++p) {
            for (size_t i = 3; i < noiseInt[p].size(); i += 4)
                noiseInt[p][i] = 0;
        }
    }
    seedCount = plan.seedCount;
    frameSeeds = std::move(tables.frameSeeds);
    uvar = plan.variance[1];
}

} // namespace grain
