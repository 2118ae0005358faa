// A plugin whose entry point registers a function and then fails, so the host must report the
// failure yet keep the library loaded for the function it already holds.
#include "avisynth.h"

const AVS_Linkage* AVS_linkage = nullptr;

namespace {

AVSValue __cdecl leftover(AVSValue, void*, IScriptEnvironment*) {
    return AVSValue(7);
}

} // namespace

#if defined(__GNUC__) && !defined(_WIN32)
#define TEST_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define TEST_PLUGIN_EXPORT
#endif

extern "C" TEST_PLUGIN_EXPORT __declspec(dllexport) const
    char* __stdcall AvisynthPluginInit3(IScriptEnvironment* env, const AVS_Linkage* const vectors) {
    AVS_linkage = vectors;
    env->AddFunction("Leftover", "", leftover, nullptr);
    env->ThrowError("refusing to start");
    return "never returned";
}
