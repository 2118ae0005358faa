#include "plugin/mottle.h"

#include <ctime>

Mottle::Mottle(PClip clip, float lumaVariance, float chromaVariance, float horizontalCorr,
               float verticalCorr, int requestedSeed, bool constantGrain, bool allowSimd,
               IScriptEnvironment* env)
    : GenericVideoFilter(clip), var(lumaVariance), uvar(chromaVariance), hcorr(horizontalCorr),
      vcorr(verticalCorr), seed(requestedSeed), constant(constantGrain), sse2(allowSimd) {
    // A negative seed asks for a different grain on every run; zero is an ordinary fixed seed.
    if (seed < 0) seed = static_cast<int>(std::time(nullptr));
    rngState = static_cast<uint64_t>(static_cast<int64_t>(seed));
    // Without permission for SIMD the host is not even asked what the CPU can do.
    kernels = frame::selectKernels(sse2 ? env->GetCPUFlags() : 0, sse2);
    buildNoise();
}

// The arrays go first, then the base releases the child.
Mottle::~Mottle() = default;

int __stdcall Mottle::SetCacheHints(int cachehints, int) {
    // GetFrame only reads the filter, so the host shares one instance, and one set of noise
    // planes, among all its threads.
    return cachehints == CACHE_GET_MTMODE ? MT_NICE_FILTER : 0;
}
