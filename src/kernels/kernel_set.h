// The kernels a clip runs with: one per sample size for every frame, and the path that builds its
// noise at creation. selectKernels is the only place where any of them is chosen; the filter calls
// it once, when it is created, and keeps the set.
#ifndef MOTTLE_FRAME_KERNEL_SET_H
#define MOTTLE_FRAME_KERNEL_SET_H

#include "kernels/add_curve.h"
#include "kernels/add_noise.h"
#include "noise/noise_build.h"

namespace kernels {

// The host's CPU flags the choice reads, equal in the frame server's C and C++ interfaces; each
// binding checks them against its own header at compile time.
constexpr int kCpuSse2 = 0x20;
constexpr int kCpuSse41 = 0x400;
constexpr int kCpuAvx2 = 0x2000;

// Every add kernel has the signature of frame/add_noise.h: (dst, dstPitch, src, srcPitch, width,
// height, noise, noiseStride, bits). The driver passes src == dst (and equal pitches) to grain a
// writable frame in place, and a frame of its host's to write source plus noise into a new frame
// in one pass; a kernel must give the same bytes in both cases. A new kind of kernel added here
// takes the same leading (dst, dstPitch, src, srcPitch, width, height) so the driver can call it
// either way.
struct KernelSet {
    Kernel8 add8 = addNoise8;
    Kernel16 add16 = addNoise16;
    KernelFloat addFloat = addNoiseFloat;
    // Samples each kernel may change at once, 1 for the scalar ones: the driver keeps that much
    // noise in reach at the end of every row it hands over.
    int group8 = 1;
    int group16 = 1;
    int groupFloat = 1;
    noise::BuildPath construction = noise::BuildPath::Portable;
    // The curve kernels, for clips with a tonal curve (frame/add_curve.h). Their shape is
    // (dst, dstPitch, src, srcPitch, width, height, noise, noiseStride, bits, table, luma,
    // lumaPitch, lumaWidthShift, lumaHeightShift, partner): out of place, in place when
    // src == dst, for chroma the co-located luma source plane with its subsampling (luma null:
    // each sample's own value), and a partner plane grained with the same gains. They change
    // exactly width samples per row, so they need no group slack.
    CurveKernel8 curve8 = addCurve8;
    CurveKernel16 curve16 = addCurve16;
    CurveKernelFloat curveFloat = addCurveFloat;
};

// cpuFlags are the host's (kCpu* above); without simdAllowed every choice is the scalar
// reference, whatever they say. Where SIMD is allowed but the CPU or the build has no SIMD 8-bit
// kernel, the portable block kernel takes its place. Only what this build carries is ever chosen.
KernelSet selectKernels(int cpuFlags, bool simdAllowed);

} // namespace kernels

#endif // MOTTLE_FRAME_KERNEL_SET_H
