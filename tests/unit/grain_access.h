// The tests' reading of a filter's noise and kernels, through the core's public accessors.
#ifndef MOTTLE_TESTS_GRAIN_ACCESS_H
#define MOTTLE_TESTS_GRAIN_ACCESS_H

#include "host.h"
#include "noise/noise_windows.h"
#include "plugin/mottle.h"

#include <cstdint>
#include <vector>

namespace grain_access {

// A C++ filter made in this process, as MottleX's arguments in order would make it.
inline Mottle* newMottle(const PClip& source, float var, float uvar, float hcorr, float vcorr,
                         int seed, bool constant, bool simdAllowed, IScriptEnvironment* env,
                         const grain::ToneCurve& curve = grain::ToneCurve()) {
    grain::Arguments a;
    a.var = var;
    a.uvar = uvar;
    a.hcorr = hcorr;
    a.vcorr = vcorr;
    a.seed = seed;
    a.constant = constant;
    a.simdAllowed = simdAllowed;
    a.curve = curve;
    return new Mottle(source, a, "MottleX", env);
}

// The grain of a clip made in this process by the C++ binding.
inline const grain::Grain& of(const PClip& clip) {
    return static_cast<const Mottle*>(clip.get())->grain();
}

inline int noiseStride(const grain::Grain& g, int k) {
    return g.noise().plan.stride[k];
}
inline int planeHeight(const grain::Grain& g, int k) {
    return g.noise().plan.planeHeight[k];
}
inline int noiseLength(const grain::Grain& g, int k) {
    return g.noise().plan.length[k];
}
inline int seedCount(const grain::Grain& g) {
    return g.noise().plan.seedCount;
}
inline float uvar(const grain::Grain& g) {
    return g.noise().plan.variance[1];
}
inline const std::vector<uint8_t>& frameSeeds(const grain::Grain& g) {
    return g.noise().tables.frameSeeds;
}
inline const std::vector<int16_t>& noiseInt(const grain::Grain& g, int k) {
    return g.noise().tables.noiseInt[k];
}
inline const std::vector<float>& noiseFloat(const grain::Grain& g, int k) {
    return g.noise().tables.noiseFloat[k];
}
// Frame n's window by one of the recipes (0, 1, 2: noise::Recipe's order).
inline noise::Window window(const noise::NoiseSet& set, int recipe, int n) {
    return noise::windowOf(set, static_cast<noise::Recipe>(recipe), n);
}

} // namespace grain_access

#endif // MOTTLE_TESTS_GRAIN_ACCESS_H
