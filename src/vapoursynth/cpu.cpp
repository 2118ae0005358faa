#include "vapoursynth/cpu.h"

#include "kernels/kernel_set.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define MOTTLE_VS_X86 1
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace vsbinding {

#ifdef MOTTLE_VS_X86
namespace {

void cpuid(unsigned leaf, unsigned sub, unsigned regs[4]) {
#if defined(_MSC_VER)
    int r[4];
    __cpuidex(r, static_cast<int>(leaf), static_cast<int>(sub));
    for (int i = 0; i < 4; ++i)
        regs[i] = static_cast<unsigned>(r[i]);
#else
    __cpuid_count(leaf, sub, regs[0], regs[1], regs[2], regs[3]);
#endif
}

// AVX2 needs the operating system to save the wider registers, which XGETBV reports.
bool osSavesAvxState() {
#if defined(_MSC_VER)
    return (_xgetbv(0) & 6) == 6;
#else
    unsigned lo = 0;
    unsigned hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (lo & 6) == 6;
#endif
}

} // namespace

int detectCpuFlags() {
    unsigned r[4] = {0, 0, 0, 0};
    cpuid(0, 0, r);
    const unsigned maxLeaf = r[0];
    if (maxLeaf < 1) return 0;
    cpuid(1, 0, r);
    const unsigned ecx = r[2];
    const unsigned edx = r[3];
    int flags = 0;
    if (edx & (1u << 26)) flags |= kernels::kCpuSse2;
    if (ecx & (1u << 19)) flags |= kernels::kCpuSse41;
    const bool avx = (ecx & (1u << 27)) && (ecx & (1u << 28)) && osSavesAvxState();
    if (avx && maxLeaf >= 7) {
        cpuid(7, 0, r);
        if (r[1] & (1u << 5)) flags |= kernels::kCpuAvx2;
    }
    return flags;
}

#else

int detectCpuFlags() {
    return 0;
}

#endif

} // namespace vsbinding
