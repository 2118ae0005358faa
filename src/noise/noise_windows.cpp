#include "noise/noise_windows.h"

#include "noise/random_source.h"

#include <cstddef>
#include <cstdint>

namespace noise {

Window windowOf(const NoiseSet& set, Recipe recipe, int n) {
    Window w;
    w.k = recipe == Recipe::First ? 0 : 1;
    const int seedCount = set.plan.seedCount;
    // A clip of 0 frames has no seed bytes: its frames, should a host ask for any, get the window
    // at the start of the plane, which every noise plane holds.
    if (seedCount <= 0) return w;
    // Floor remainder: a negative frame number takes the slot it would have one period later,
    // so frames stay seedCount-periodic across 0 and the table is never read before its start.
    int s = n % seedCount;
    if (s < 0) s += seedCount;
    const std::vector<uint8_t>& seeds = set.tables.frameSeeds;
    const auto seedAt = [&seeds](int i) {
        return i < static_cast<int>(seeds.size()) ? seeds[static_cast<std::size_t>(i)] : uint8_t{0};
    };
    const uint8_t a = seedAt(s);
    const uint8_t b = recipe == Recipe::First ? uint8_t{0} : seedAt(seedCount + s);
    const uint8_t seedByte = recipe == Recipe::First    ? a
                             : recipe == Recipe::Second ? b
                                                        : static_cast<uint8_t>(a ^ b);
    uint64_t state = seedByte;
    const float u = RandomSource(state).nextUniform();
    // The product is exact in double; rounding it to float before truncating is part of where
    // the window lands (it can round up to the next whole number). Multiples of 8 keep noise rows
    // on 16-byte boundaries relative to the plane.
    const float start = static_cast<float>(static_cast<double>(u) * set.plan.length[w.k] * 0.5);
    w.offset = static_cast<int>(start) & ~7;
    return w;
}

} // namespace noise
