// The CPU's instruction sets, which VapourSynth, unlike AviSynth, does not hand its plugins.
#ifndef MOTTLE_VAPOURSYNTH_CPU_H
#define MOTTLE_VAPOURSYNTH_CPU_H

namespace vsbinding {

// The kernels' flags (kernels::kCpuSse2, kCpuSse41, kCpuAvx2) this CPU and its operating system
// support; none off x86.
int detectCpuFlags();

} // namespace vsbinding

#endif // MOTTLE_VAPOURSYNTH_CPU_H
