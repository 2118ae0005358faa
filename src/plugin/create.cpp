#include "plugin/create.h"

#include "grain/errors.h"
#include "grain/script_functions.h"
#include "plugin/mottle.h"

#include <optional>
#include <string>

namespace {

using grain::kClipIndex;
using grain::Signature;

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
    const char* text(int index) const {
        return args[index].Defined() ? args[index].AsString() : nullptr;
    }
    std::optional<float> maybeNumber(int index) const {
        if (!args[index].Defined()) return std::nullopt;
        return static_cast<float>(args[index].AsFloat(0.0f));
    }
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

AVSValue create(const Signature& sig, const AVSValue& args, IScriptEnvironment* env) {
    const Call call(sig, args, env);
    grain::Arguments a;
    const std::string problem = grain::readArguments(sig, call, a);
    if (!problem.empty()) call.fail(problem.c_str());
    const PClip clip = call.clip();

    // The host may be built by another compiler and not know this library's exception types, so
    // a failed construction reaches it as its own error, after the object has been freed.
    Mottle* filter = nullptr;
    try {
        filter = new Mottle(clip, a, sig.name, env);
    } catch (const AvisynthError&) {
        throw;
    } catch (...) {
        call.fail(grain::currentErrorText(grain::Stage::Creation).c_str());
    }
    return AVSValue(static_cast<IClip*>(filter));
}

} // namespace

AVSValue __cdecl createMottle(AVSValue args, void*, IScriptEnvironment* env) {
    return create(grain::kMottle, args, env);
}

AVSValue __cdecl createMottleX(AVSValue args, void*, IScriptEnvironment* env) {
    return create(grain::kMottleX, args, env);
}

const ScriptFunction kScriptFunctions[kScriptFunctionCount] = {
    {grain::kMottle.name, grain::kMottle.params, createMottle},
    {grain::kMottleX.name, grain::kMottleX.params, createMottleX},
};
