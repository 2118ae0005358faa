// The library's one export: the host calls it once, when it loads the plugin.
#include "avisynth.h"
#include "grain/script_functions.h"
#include "plugin/create.h"

#include <cstddef>

// The host's table of non-virtual operations; set once, before any other host call.
const AVS_Linkage* AVS_linkage = nullptr;

#if defined(__GNUC__) && !defined(_WIN32)
#define MOTTLE_EXPORT __attribute__((visibility("default")))
#else
#define MOTTLE_EXPORT
#endif

extern "C" MOTTLE_EXPORT __declspec(dllexport) const
    char* __stdcall AvisynthPluginInit3(IScriptEnvironment* env, const AVS_Linkage* const vectors) {
    // The last table entry the filter calls is IsPlanarRGBA, among the high-bit-depth queries of
    // AviSynth+; an older host has a shorter table, and calling past its end would crash. Every
    // virtual call the filter makes exists since interface 3, so ThrowError is safe here.
    const std::size_t needed = offsetof(AVS_Linkage, IsPlanarRGBA) + sizeof(vectors->IsPlanarRGBA);
    if (!vectors || static_cast<std::size_t>(vectors->Size) < needed) {
        env->ThrowError(
            "Mottle: this host is too old: the plugin needs AviSynth+ with its high bit depth "
            "interface (interface 6 or later)");
    }
    AVS_linkage = vectors;
    for (const ScriptFunction& f : kScriptFunctions)
        env->AddFunction(f.name, f.params, f.create, nullptr);
    return grain::kDescription;
}
