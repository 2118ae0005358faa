// The twin checkers' random source and size helper, shared so every checker draws its cases the
// same way from the seed it prints.
#ifndef MOTTLE_TESTS_KERNELS_CHECK_RANDOM_H
#define MOTTLE_TESTS_KERNELS_CHECK_RANDOM_H

#include <cstddef>
#include <cstdint>

namespace kernel_check {

class Rng {
  public:
    explicit Rng(uint64_t seed) : state(seed) {}
    uint64_t next() {
        // splitmix64: cheap and every seed is a good one.
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in lo..hi inclusive.
    int range(int lo, int hi) {
        const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
        return static_cast<int>(lo + static_cast<int64_t>(next() % span));
    }
    bool chance(int percent) { return range(0, 99) < percent; }
    float uniform(float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(next() >> 40) / static_cast<float>(1 << 24);
    }

  private:
    uint64_t state;
};

// Sizes and indices here are never negative.
inline size_t toSize(int v) {
    return static_cast<size_t>(v);
}

} // namespace kernel_check

#endif // MOTTLE_TESTS_KERNELS_CHECK_RANDOM_H
