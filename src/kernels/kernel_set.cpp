#include "kernels/kernel_set.h"

#include "noise/avx2_stages.h"

namespace kernels {

KernelSet selectKernels(int cpuFlags, bool simdAllowed) {
    KernelSet set;
    if (!simdAllowed) return set;
    set.add8 = addNoise8Blocks;
#if defined(MOTTLE_HAVE_SIMD)
    if ((cpuFlags & kCpuSse2) != 0) {
        set.add8 = addNoise8Sse2;
        set.group8 = kGroup8;
        set.addFloat = addNoiseFloatSse2;
        set.groupFloat = kGroupFloat;
        set.curve8 = addCurve8Sse2;
        set.curveFloat = addCurveFloatSse2;
    }
    if ((cpuFlags & kCpuSse41) != 0) {
        set.add16 = addNoise16Sse41;
        set.group16 = kGroup16;
        set.curve16 = addCurve16Sse41;
        // It hands tables it cannot compute to the SSE2 8-bit kernel.
        if ((cpuFlags & kCpuSse2) != 0) set.curve8 = addCurve8Sse41;
    }
    // The AVX2 curve kernels hand tables they cannot compute to the SSE ones.
    constexpr int kCurveAvx2Needs = kCpuSse2 | kCpuSse41 | kCpuAvx2;
    if ((cpuFlags & kCurveAvx2Needs) == kCurveAvx2Needs) {
        set.curve8 = addCurve8Avx2;
        set.curve16 = addCurve16Avx2;
    }
#endif
    // The host's flags, not the CPU's own report, so that a host which masks AVX2 off is obeyed
    // during construction as it is in every frame.
    if ((cpuFlags & kCpuAvx2) != 0 && noise::avx2::compiled()) {
        set.construction = noise::BuildPath::Avx2;
    }
    return set;
}

} // namespace kernels
