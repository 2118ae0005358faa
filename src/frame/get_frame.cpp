#include "plugin/mottle.h"

// Placeholder until the frame processing lands: frames pass through unchanged.
PVideoFrame __stdcall Mottle::GetFrame(int n, IScriptEnvironment* env) {
    return child->GetFrame(n, env);
}

void Mottle::pickNoiseOffset(int, int, int& k, int& offset) {
    k = 0;
    offset = 0;
}
