/*
 * Translates the features reported by x86::probe into the kernels' flag bits, testing each feature
 * on its own.
 */
#include "vapoursynth/cpu.h"

#include "kernels/kernel_set.h"
#include "mottle/x86_cpu.h"

namespace vsbinding {

int detectCpuFlags() {
    const x86::Features f = x86::probe();
    int flags = 0;
    if (f.sse2) flags |= kernels::kCpuSse2;
    if (f.sse41) flags |= kernels::kCpuSse41;
    if (f.avx2) flags |= kernels::kCpuAvx2;
    return flags;
}

} // namespace vsbinding
