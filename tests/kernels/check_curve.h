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

// Runs the curve kernels the set holds against their scalar references on cases drawn from
// seed; kernels whose name lacks filter are skipped. Prints one line per kernel.
void check(const kernels::KernelSet& set, const char* maskName, uint64_t seed,
           const std::string& filter, int cases, Tally& total);

} // namespace curve_check

#endif // MOTTLE_TESTS_KERNELS_CHECK_CURVE_H
