/*
 * Turns the processor features that x86::probe reports into the CPUF_ bits handed out by
 * GetCPUFlags.
 */
#include "host.h"
#include "mottle/x86_cpu.h"

namespace host {

int detectCpuFlags() {
    const x86::Features f = x86::probe();
    // An unknown processor reports no flags, not even CPUF_FPU.
    if (!f.known) return 0;
    int flags = CPUF_FPU;
    if (f.mmx) flags |= CPUF_MMX;
    if (f.sse) flags |= CPUF_SSE | CPUF_INTEGER_SSE;
    if (f.sse2) flags |= CPUF_SSE2;
    if (f.sse3) flags |= CPUF_SSE3;
    if (f.ssse3) flags |= CPUF_SSSE3;
    if (f.sse41) flags |= CPUF_SSE4_1;
    if (f.sse42) flags |= CPUF_SSE4_2;
    if (f.avx) flags |= CPUF_AVX;
    if (f.avx2) flags |= CPUF_AVX2;
    return flags;
}

} // namespace host
