// The kernels a clip runs with, and the path that builds its noise. selectKernels is the only
// place where any of them is chosen, once, when the filter is created.
#ifndef MOTTLE_KERNELS_KERNEL_SET_H
#define MOTTLE_KERNELS_KERNEL_SET_H

#include "kernels/add_curve.h"
#include "kernels/add_noise.h"
#include "noise/noise_build.h"

namespace kernels {

// The host's CPU flags the choice reads, equal in the frame server's C and C++ interfaces; each
// binding checks them against its own header at compile time.
constexpr int kCpuSse2 = 0x20;
constexpr int kCpuSse41 = 0x400;
constexpr int kCpuAvx2 = 0x2000;

struct KernelSet {
    Kernel8 add8 = addNoise8;
    Kernel16 add16 = addNoise16;
    KernelFloat addFloat = addNoiseFloat;
    // Samples each add kernel may change at once, 1 for the scalar ones: the driver keeps that
    // much noise in reach at the end of every row it hands over.
    int group8 = 1;
    int group16 = 1;
    int groupFloat = 1;
    // For a plane written into a fresh frame and too large for the cache to keep it: the add
    // kernels' results, stored past the cache. Where there is no such kernel, the add kernels.
    Kernel8 add8Fresh = addNoise8;
    Kernel16 add16Fresh = addNoise16;
    KernelFloat addFloatFresh = addNoiseFloat;
    noise::BuildPath construction = noise::BuildPath::Portable;
    // For the clip's gain table.
    CurveKernel8 curve8 = addCurve8;
    CurveKernel16 curve16 = addCurve16;
    CurveKernelFloat curveFloat = addCurveFloat;
};

// cpuFlags are the host's (kCpu* above); without simdAllowed every choice is the scalar
// reference, whatever they say. Where SIMD is allowed but the CPU or the build has no SIMD kernel
// for a sample type, the portable one takes its place. The curve kernels are those of table (none:
// the lookup ones, which serve any table). Only what this build carries is ever chosen.
KernelSet selectKernels(int cpuFlags, bool simdAllowed, const CurveTable* table = nullptr);

} // namespace kernels

#endif // MOTTLE_KERNELS_KERNEL_SET_H
