// The x86 instruction sets that CPUID and the operating system report, read the same way by the
// plugin's VapourSynth binding (that host hands plugins no CPU flags) and by our host (which
// hands AviSynth plugins theirs). Each maps them to its own flag set. Header-only, so neither
// links the other; include it from one source file each, as it pulls in the compiler's CPUID
// intrinsics.
#ifndef MOTTLE_X86_CPU_H
#define MOTTLE_X86_CPU_H

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define MOTTLE_X86_CPUID 1
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace x86 {

struct Features {
    // CPUID has its feature leaf; all else is false without it, and off x86.
    bool known = false;
    bool mmx = false;
    bool sse = false;
    bool sse2 = false;
    bool sse3 = false;
    bool ssse3 = false;
    bool sse41 = false;
    bool sse42 = false;
    bool avx = false;
    bool avx2 = false;
};

#ifdef MOTTLE_X86_CPUID

inline void cpuid(unsigned leaf, unsigned sub, unsigned regs[4]) {
#if defined(_MSC_VER)
    int r[4];
    __cpuidex(r, static_cast<int>(leaf), static_cast<int>(sub));
    for (int i = 0; i < 4; ++i)
        regs[i] = static_cast<unsigned>(r[i]);
#else
    __cpuid_count(leaf, sub, regs[0], regs[1], regs[2], regs[3]);
#endif
}

// AVX needs the operating system to save the wider registers, which XGETBV reports.
inline bool osSavesAvxState() {
#if defined(_MSC_VER)
    return (_xgetbv(0) & 6) == 6;
#else
    unsigned lo = 0;
    unsigned hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (lo & 6) == 6;
#endif
}

inline Features probe() {
    Features f;
    unsigned r[4] = {0, 0, 0, 0};
    cpuid(0, 0, r);
    const unsigned maxLeaf = r[0];
    if (maxLeaf < 1) return f;
    cpuid(1, 0, r);
    const unsigned ecx = r[2];
    const unsigned edx = r[3];
    f.known = true;
    f.mmx = (edx & (1u << 23)) != 0;
    f.sse = (edx & (1u << 25)) != 0;
    f.sse2 = (edx & (1u << 26)) != 0;
    f.sse3 = (ecx & (1u << 0)) != 0;
    f.ssse3 = (ecx & (1u << 9)) != 0;
    f.sse41 = (ecx & (1u << 19)) != 0;
    f.sse42 = (ecx & (1u << 20)) != 0;
    // XGETBV exists only where OSXSAVE (bit 27) says so.
    f.avx = (ecx & (1u << 27)) && (ecx & (1u << 28)) && osSavesAvxState();
    if (f.avx && maxLeaf >= 7) {
        cpuid(7, 0, r);
        f.avx2 = (r[1] & (1u << 5)) != 0;
    }
    return f;
}

#else

inline Features probe() {
    return Features{};
}

#endif

} // namespace x86

#endif // MOTTLE_X86_CPU_H
