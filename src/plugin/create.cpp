#include "plugin/create.h"

#include "plugin/mottle.h"

#include <cmath>
#include <new>
#include <stdexcept>

namespace {

// What differs between the two script functions: the name, and where the four floats sit. The
// indices follow the parameter strings below, which the entry point registers.
struct Signature {
    const char* name;
    const char* params;
    int var;
    int uvar;
    int hcorr;
    int vcorr;
};

constexpr Signature kMottle{
    "Mottle", "c[var]f[hcorr]f[vcorr]f[uvar]f[seed]i[constant]b[sse2]b", 1, 4, 2, 3};
constexpr Signature kMottleX{
    "MottleX", "c[var]f[uvar]f[hcorr]f[vcorr]f[seed]i[constant]b[sse2]b", 1, 2, 3, 4};

constexpr int kClipIndex = 0;
constexpr int kSeedIndex = 5;
constexpr int kConstantIndex = 6;
constexpr int kSse2Index = 7;

constexpr float kDefaultVar = 1.0f;
constexpr float kDefaultUvar = 0.0f;
constexpr float kDefaultCorr = 0.0f;
constexpr int kDefaultSeed = -1;

// One call of a script function: its arguments, and its failures, each opened by the function's
// own name. A new check on the arguments is one require line.
class Call {
  public:
    Call(const Signature& signature, const AVSValue& arguments, IScriptEnvironment* environment)
        : sig(signature), args(arguments), env(environment) {}

    float number(int index, float def) const {
        return static_cast<float>(args[index].AsFloat(def));
    }
    int integer(int index, int def) const { return args[index].AsInt(def); }
    bool flag(int index, bool def) const { return args[index].AsBool(def); }
    PClip clip() const { return args[kClipIndex].AsClip(); }

    // Throws the host's error "<name>: <what>"; the host's ThrowError does not return.
    void fail(const char* what) const { env->ThrowError("%s: %s", sig.name, what); }
    void require(bool ok, const char* what) const {
        if (!ok) fail(what);
    }

  private:
    const Signature& sig;
    const AVSValue& args;
    IScriptEnvironment* env;
};

bool isUnitInterval(float v) {
    // Asked as "inside" so that a NaN, which compares false both ways, is refused.
    return v >= 0.0f && v <= 1.0f;
}

AVSValue create(const Signature& sig, const AVSValue& args, IScriptEnvironment* env) {
    const Call call(sig, args, env);
    const float var = call.number(sig.var, kDefaultVar);
    const float uvar = call.number(sig.uvar, kDefaultUvar);
    const float hcorr = call.number(sig.hcorr, kDefaultCorr);
    const float vcorr = call.number(sig.vcorr, kDefaultCorr);
    const bool sse2 = call.flag(kSse2Index, true);

    // Checked before the clip is looked at, so nothing is converted for a call that fails.
    // An infinite variance (1.0/0.0, or a double beyond float's range) would make noise of
    // infinities that the kernels store as nothing. NaN and negative variances have always
    // meant no grain in that plane, and scripts may rely on it, so they pass.
    call.require(!std::isinf(var), "var must be a finite number");
    call.require(!std::isinf(uvar), "uvar must be a finite number");
    call.require(isUnitInterval(hcorr) && isUnitInterval(vcorr),
                 "hcorr and vcorr must be between 0.0 and 1.0 (inclusive)");

    PClip clip = call.clip();
    const bool yuy2 = clip->GetVideoInfo().IsYUY2();
    if (yuy2) {
        const AVSValue source(clip);
        clip = env->Invoke("ConvertToYV16", AVSValue(&source, 1)).AsClip();
    }

    const int seed = call.integer(kSeedIndex, kDefaultSeed);
    const bool constant = call.flag(kConstantIndex, false);

    // The host may be built by another compiler and not know this library's exception types, so
    // a failed construction reaches it as its own error, after the object has been freed.
    Mottle* filter = nullptr;
    try {
        filter = new Mottle(clip, var, uvar, hcorr, vcorr, seed, constant, sse2, env);
    } catch (const std::bad_alloc&) {
        call.fail("not enough memory for the noise planes");
    } catch (const std::length_error&) {
        call.fail("the clip is too large for its noise planes");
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

const ScriptFunction kScriptFunctions[kScriptFunctionCount] = {
    {kMottle.name, kMottle.params, createMottle},
    {kMottleX.name, kMottleX.params, createMottleX},
};
