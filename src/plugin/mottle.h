// The grain filter as a clip of the frame server's C++ interface: it maps the host's frames to
// the planes grain::Grain takes.
#ifndef MOTTLE_PLUGIN_MOTTLE_H
#define MOTTLE_PLUGIN_MOTTLE_H

#include "avisynth.h"
#include "grain/grain.h"

class Mottle : public GenericVideoFilter {
  public:
    // name is the script function's, which opens the errors of its frames.
    Mottle(PClip clip, const grain::Arguments& arguments, const char* name,
           IScriptEnvironment* env);

    PVideoFrame __stdcall GetFrame(int n, IScriptEnvironment* env) override;
    int __stdcall SetCacheHints(int cachehints, int frame_range) override;

    const grain::Grain& grain() const { return core; }

  private:
    PVideoFrame grainedFrame(int n, IScriptEnvironment* env);

    grain::Grain core;
    const char* functionName;
    // Set once, at creation: the host can make a frame with another's properties, so a frame it
    // still holds is grained into a new one in one pass.
    bool onePass = false;
};

#endif // MOTTLE_PLUGIN_MOTTLE_H
