// The tests' one window into a filter's internals: read-only views of its members and the private
// operations, without making them public.
#ifndef MOTTLE_TESTS_MOTTLE_TEST_ACCESS_H
#define MOTTLE_TESTS_MOTTLE_TEST_ACCESS_H

#include "plugin/mottle.h"

#include <cstdint>
#include <vector>

struct MottleTestAccess {
    static uint64_t rngState(const Mottle& m) { return m.rngState; }
    static int noiseStride(const Mottle& m, int k) { return m.noiseStride[k]; }
    static int planeHeight(const Mottle& m, int k) { return m.planeHeight[k]; }
    static int noiseLength(const Mottle& m, int k) { return m.noiseLength[k]; }
    static int seedCount(const Mottle& m) { return m.seedCount; }
    static const std::vector<uint8_t>& frameSeeds(const Mottle& m) { return m.frameSeeds; }
    static const std::vector<int16_t>& noiseInt(const Mottle& m, int k) { return m.noiseInt[k]; }
    static const std::vector<float>& noiseFloat(const Mottle& m, int k) { return m.noiseFloat[k]; }
    static float var(const Mottle& m) { return m.var; }
    static float uvar(const Mottle& m) { return m.uvar; }
    static float hcorr(const Mottle& m) { return m.hcorr; }
    static float vcorr(const Mottle& m) { return m.vcorr; }
    static int seed(const Mottle& m) { return m.seed; }
    static bool constant(const Mottle& m) { return m.constant; }
    static bool sse2(const Mottle& m) { return m.sse2; }
    static const frame::KernelSet& kernels(const Mottle& m) { return m.kernels; }

    // Places a chosen seed byte in the table, to reach the windows of particular bytes.
    static void setFrameSeed(Mottle& m, int index, uint8_t value) {
        m.frameSeeds.at(static_cast<size_t>(index)) = value;
    }
    static void pickNoiseOffset(Mottle& m, int recipe, int n, int& k, int& offset) {
        m.pickNoiseOffset(recipe, n, k, offset);
    }
    // A clip handle made by the plugin (in this process or loaded from its library) that holds a
    // Mottle; the caller knows it does.
    static Mottle& of(const PClip& clip) { return *static_cast<Mottle*>(clip.get()); }
};

#endif // MOTTLE_TESTS_MOTTLE_TEST_ACCESS_H
