// The curve kernels' part of the twin checker (check_curve.cpp).
#ifndef MOTTLE_TESTS_KERNELS_CHECK_CURVE_H
#define MOTTLE_TESTS_KERNELS_CHECK_CURVE_H

#include "kernels/kernel_set.h"

#include <cstdint>
#include <string>

namespace curve_check {

struct Tally {
    int passed = 0;
    int failed = 0;
};

// Runs, for every case drawn from seed, the curve kernel the selector gives for the host's flags
// and the case's table against its scalar reference; kernels whose name lacks filter are not
// counted. Prints one line per kernel.
void check(int cpuFlags, const char* maskName, uint64_t seed, const std::string& filter, int cases,
           Tally& total);

} // namespace curve_check

#endif // MOTTLE_TESTS_KERNELS_CHECK_CURVE_H
