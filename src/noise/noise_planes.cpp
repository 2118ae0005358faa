#include "grain/grain.h"
#include "noise/noise_build.h"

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
    seedCount = plan.seedCount;
    frameSeeds = std::move(tables.frameSeeds);
    uvar = plan.variance[1];
}

} // namespace grain
