// The tests' one window into a filter's internals: read-only views of its members and the private
// operations, without making them public. They live in the core, so they read the same through
// either binding.
#ifndef MOTTLE_TESTS_MOTTLE_TEST_ACCESS_H
#define MOTTLE_TESTS_MOTTLE_TEST_ACCESS_H

#include "host.h"
#include "plugin/mottle.h"

#include <cstdint>
#include <vector>

struct MottleTestAccess {
    static uint64_t rngState(const grain::Grain& m) { return m.rngState; }
    static int noiseStride(const grain::Grain& m, int k) { return m.noiseStride[k]; }
    static int planeHeight(const grain::Grain& m, int k) { return m.planeHeight[k]; }
    static int noiseLength(const grain::Grain& m, int k) { return m.noiseLength[k]; }
    static int seedCount(const grain::Grain& m) { return m.seedCount; }
    static const std::vector<uint8_t>& frameSeeds(const grain::Grain& m) { return m.frameSeeds; }
    static const std::vector<int16_t>& noiseInt(const grain::Grain& m, int k) {
        return m.noiseInt[k];
    }
    static const std::vector<float>& noiseFloat(const grain::Grain& m, int k) {
        return m.noiseFloat[k];
    }
    static float var(const grain::Grain& m) { return m.var; }
    static float uvar(const grain::Grain& m) { return m.uvar; }
    static float hcorr(const grain::Grain& m) { return m.hcorr; }
    static float vcorr(const grain::Grain& m) { return m.vcorr; }
    static int seed(const grain::Grain& m) { return m.seed; }
    static bool constant(const grain::Grain& m) { return m.constant; }
    static bool sse2(const grain::Grain& m) { return m.sse2; }
    static const frame::KernelSet& kernels(const grain::Grain& m) { return m.kernels; }

    // Places a chosen seed byte in the table, to reach the windows of particular bytes.
    static void setFrameSeed(grain::Grain& m, int index, uint8_t value) {
        m.frameSeeds.at(static_cast<size_t>(index)) = value;
    }
    static void pickNoiseOffset(grain::Grain& m, int recipe, int n, int& k, int& offset) {
        m.pickNoiseOffset(recipe, n, k, offset);
    }
    // A clip handle made by the plugin (in this process or loaded from its library) that holds a
    // Mottle; the caller knows it does.
    static Mottle& of(const PClip& clip) { return *static_cast<Mottle*>(clip.get()); }
    // The grain of a clip either binding made: a C filter keeps it as its user data, a Mottle is
    // one.
    static grain::Grain& grainOf(const PClip& clip) {
        if (void* data = host::cFilterData(clip.get())) return *static_cast<grain::Grain*>(data);
        return of(clip);
    }
};

#endif // MOTTLE_TESTS_MOTTLE_TEST_ACCESS_H
