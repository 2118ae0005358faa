// The library's one export: the host calls it once, when it loads the plugin.
#include "avisynth.h"
#include "plugin/create.h"

// The host's table of non-virtual operations; set once, before any other host call.
const AVS_Linkage* AVS_linkage = nullptr;

#if defined(__GNUC__) && !defined(_WIN32)
#define MOTTLE_EXPORT __attribute__((visibility("default")))
#else
#define MOTTLE_EXPORT
#endif

extern "C" MOTTLE_EXPORT __declspec(dllexport) const
    char* __stdcall AvisynthPluginInit3(IScriptEnvironment* env, const AVS_Linkage* const vectors) {
    AVS_linkage = vectors;
    for (const ScriptFunction& f : kScriptFunctions)
        env->AddFunction(f.name, f.params, f.create, nullptr);
    return "`MottleX' Add some correlated color gaussian noise";
}
