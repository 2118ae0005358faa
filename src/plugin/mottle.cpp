#include "plugin/mottle.h"

#include <ctime>

Mottle::Mottle(PClip clip, float var, float uvar, float hcorr, float vcorr, int seed, bool constant,
               bool sse2, IScriptEnvironment* env)
    : GenericVideoFilter(clip), var(var), uvar(uvar), hcorr(hcorr), vcorr(vcorr), seed(seed),
      constant(constant), sse2(sse2) {
    // Without permission for SIMD the host is not even asked what the CPU can do.
    kernels = frame::selectKernels(sse2 ? env->GetCPUFlags() : 0, sse2);
    // A negative seed asks for a different grain on every run; zero is an ordinary fixed seed.
    if (this->seed < 0) this->seed = static_cast<int>(std::time(nullptr));
    rngState = static_cast<uint64_t>(static_cast<int64_t>(this->seed));
    buildNoise();
}

// The arrays go first, then the base releases the child.
Mottle::~Mottle() = default;

int __stdcall Mottle::SetCacheHints(int cachehints, int) {
    // GetFrame writes rngState, so each thread that asks for frames needs its own instance.
    return cachehints == CACHE_GET_MTMODE ? MT_MULTI_INSTANCE : 0;
}
