#include "plugin/create.h"

#include "plugin/mottle.h"

#include <cmath>
#include <new>
#include <stdexcept>

namespace {

// Both script functions read the same arguments; only the positions of the four floats and the
// name that opens each message differ.
struct Signature {
    int var;
    int uvar;
    int hcorr;
    int vcorr;
    const char* rangeError;
    const char* varError;
    const char* uvarError;
    const char* memoryError;
    const char* sizeError;
};

constexpr int kClipIndex = 0;
constexpr int kSeedIndex = 5;
constexpr int kConstantIndex = 6;
constexpr int kSse2Index = 7;

constexpr float kDefaultVar = 1.0f;
constexpr float kDefaultUvar = 0.0f;
constexpr float kDefaultCorr = 0.0f;
constexpr int kDefaultSeed = -1;

constexpr Signature kMottle{1,
                            4,
                            2,
                            3,
                            "Mottle: hcorr and vcorr must be between 0.0 and 1.0 (inclusive)",
                            "Mottle: var must be a finite number",
                            "Mottle: uvar must be a finite number",
                            "Mottle: not enough memory for the noise planes",
                            "Mottle: the clip is too large for its noise planes"};
constexpr Signature kMottleX{1,
                             2,
                             3,
                             4,
                             "MottleX: hcorr and vcorr must be between 0.0 and 1.0 (inclusive)",
                             "MottleX: var must be a finite number",
                             "MottleX: uvar must be a finite number",
                             "MottleX: not enough memory for the noise planes",
                             "MottleX: the clip is too large for its noise planes"};

float readFloat(const AVSValue& args, int index, float def) {
    return static_cast<float>(args[index].AsFloat(def));
}

AVSValue create(const Signature& sig, const AVSValue& args, IScriptEnvironment* env) {
    const float var = readFloat(args, sig.var, kDefaultVar);
    const float uvar = readFloat(args, sig.uvar, kDefaultUvar);
    const float hcorr = readFloat(args, sig.hcorr, kDefaultCorr);
    const float vcorr = readFloat(args, sig.vcorr, kDefaultCorr);
    const bool sse2 = args[kSse2Index].AsBool(true);

    // Checked before the clip is looked at, so nothing is converted for a call that fails.
    // An infinite variance (1.0/0.0, or a double beyond float's range) would make noise of
    // infinities that the kernels store as nothing. NaN and negative variances have always
    // meant no grain in that plane, and scripts may rely on it, so they pass.
    if (std::isinf(var)) env->ThrowError(sig.varError);
    if (std::isinf(uvar)) env->ThrowError(sig.uvarError);
    // Written as "not inside" so that a NaN, which compares false both ways, fails too.
    if (!(hcorr >= 0.0f && hcorr <= 1.0f) || !(vcorr >= 0.0f && vcorr <= 1.0f)) {
        env->ThrowError(sig.rangeError);
    }

    PClip clip = args[kClipIndex].AsClip();
    const bool yuy2 = clip->GetVideoInfo().IsYUY2();
    if (yuy2) {
        const AVSValue source(clip);
        clip = env->Invoke("ConvertToYV16", AVSValue(&source, 1)).AsClip();
    }

    const int seed = args[kSeedIndex].AsInt(kDefaultSeed);
    const bool constant = args[kConstantIndex].AsBool(false);

    // The host may be built by another compiler and not know this library's exception types, so
    // a failed construction reaches it as its own error, after the object has been freed.
    Mottle* filter = nullptr;
    try {
        filter = new Mottle(clip, var, uvar, hcorr, vcorr, seed, constant, sse2, env);
    } catch (const std::bad_alloc&) {
        env->ThrowError(sig.memoryError);
    } catch (const std::length_error&) {
        env->ThrowError(sig.sizeError);
    }
    AVSValue result(static_cast<IClip*>(filter));

    if (yuy2) {
        result = env->Invoke("ConvertToYUY2", AVSValue(&result, 1)).AsClip();
    }
    return result;
}

} // namespace

AVSValue __cdecl createMottle(AVSValue args, void*, IScriptEnvironment* env) {
    return create(kMottle, args, env);
}

AVSValue __cdecl createMottleX(AVSValue args, void*, IScriptEnvironment* env) {
    return create(kMottleX, args, env);
}
