// check_kernels --bench: times the kernels the selector returns for each mask beside their
// scalar twins, on planes drawn the way the checker draws its cases (noise, tables and luma from
// the same generators), at a few real sizes. Never fails.
#ifndef MOTTLE_TESTS_KERNELS_BENCH_KERNELS_MODE_H
#define MOTTLE_TESTS_KERNELS_BENCH_KERNELS_MODE_H

#include "kernels/kernel_set.h"

#include <cstdint>
#include <string>

namespace bench_mode {

void run(int cpuFlags, const char* maskName, uint64_t seed, const std::string& filter);

} // namespace bench_mode

#endif // MOTTLE_TESTS_KERNELS_BENCH_KERNELS_MODE_H
