// The construction recipe written the plain way, one draw and one sample at a time, exactly in
// the order the values are defined: the tests' oracle, which they hold the fast construction to
// plane for plane (and the construction benchmark's baseline).
#ifndef MOTTLE_TESTS_NOISE_REFERENCE_H
#define MOTTLE_TESTS_NOISE_REFERENCE_H

#include "noise/noise_build.h"
#include "noise/random_source.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace noise {

inline NoiseTables buildNoiseTablesReference(const NoisePlan& plan, uint64_t& rngState) {
    NoiseTables t;
    t.frameSeeds.assign(static_cast<size_t>(plan.seedCount * plan.planes), 0);
    std::vector<float> line(
        static_cast<size_t>(plan.stride[0] > plan.stride[1] ? plan.stride[0] : plan.stride[1]));
    RandomSource rs(rngState);
    const double hcorr = plan.hcorr;
    const double vcorr = plan.vcorr;
    const double scale = plan.noiseScale;
    for (int p = 0; p < plan.planes; ++p) {
        const int stride = plan.stride[p];
        const float variance = plan.variance[p];
        if (plan.floatStorage) {
            t.noiseFloat[p].assign(static_cast<size_t>(plan.length[p]), 0.0f);
        } else {
            t.noiseInt[p].assign(static_cast<size_t>(plan.length[p]), 0);
        }
        for (int x = 0; x < stride; ++x)
            line[x] = static_cast<float>(rs.nextNoise(variance));
        for (int y = 0; y < plan.rows[p]; ++y) {
            double prev = rs.nextNoise(variance);
            for (int x = 0; x < stride; ++x) {
                const double d = rs.nextNoise(variance);
                const double h = d * (1.0 - hcorr) + prev * hcorr;
                const double w = h * (1.0 - vcorr) + static_cast<double>(line[x]) * vcorr;
                line[x] = static_cast<float>(w);
                const size_t at = static_cast<size_t>(y) * stride + x;
                if (plan.floatStorage) {
                    t.noiseFloat[p][at] = static_cast<float>(w * scale);
                } else {
                    t.noiseInt[p][at] = storedInt(w * scale);
                }
                prev = h;
            }
        }
        for (int k = 0; k < plan.seedCount; ++k) {
            t.frameSeeds[static_cast<size_t>(p * plan.seedCount + k)] = rs.nextByte();
        }
    }
    return t;
}

} // namespace noise

#endif // MOTTLE_TESTS_NOISE_REFERENCE_H
