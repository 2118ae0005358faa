// The creation functions behind the script functions Mottle and MottleX.
#ifndef MOTTLE_PLUGIN_CREATE_H
#define MOTTLE_PLUGIN_CREATE_H

#include "avisynth.h"

AVSValue __cdecl createMottle(AVSValue args, void* user_data, IScriptEnvironment* env);
AVSValue __cdecl createMottleX(AVSValue args, void* user_data, IScriptEnvironment* env);

#endif // MOTTLE_PLUGIN_CREATE_H
