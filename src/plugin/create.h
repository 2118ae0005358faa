// The creation functions behind the script functions Mottle and MottleX.
#ifndef MOTTLE_PLUGIN_CREATE_H
#define MOTTLE_PLUGIN_CREATE_H

#include "avisynth.h"

AVSValue __cdecl createMottle(AVSValue args, void* user_data, IScriptEnvironment* env);
AVSValue __cdecl createMottleX(AVSValue args, void* user_data, IScriptEnvironment* env);

// A script function as the entry point registers it. Its name is the one that opens every message
// the function gives, so registering from here keeps the two the same.
struct ScriptFunction {
    const char* name;
    const char* params;
    AVSValue(__cdecl* create)(AVSValue args, void* user_data, IScriptEnvironment* env);
};
constexpr int kScriptFunctionCount = 2;
extern const ScriptFunction kScriptFunctions[kScriptFunctionCount];

#endif // MOTTLE_PLUGIN_CREATE_H
