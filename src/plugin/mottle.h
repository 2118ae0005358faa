// The grain filter as a clip of the frame server's C++ interface: a thin layer over grain::Grain,
// which builds the noise once at creation and adds a window of it to every frame.
#ifndef MOTTLE_PLUGIN_MOTTLE_H
#define MOTTLE_PLUGIN_MOTTLE_H

#include "avisynth.h"
#include "grain/grain.h"

class Mottle : public GenericVideoFilter, public grain::Grain {
  public:
    // The script's arguments, in the order of MottleX; a negative requestedSeed takes
    // grain::freshSeed().
    Mottle(PClip clip, float lumaVariance, float chromaVariance, float horizontalCorr,
           float verticalCorr, int requestedSeed, bool constantGrain, bool allowSimd,
           IScriptEnvironment* env, const grain::ToneCurve& curve = grain::ToneCurve());
    ~Mottle() override;

    PVideoFrame __stdcall GetFrame(int n, IScriptEnvironment* env) override;
    int __stdcall SetCacheHints(int cachehints, int frame_range) override;

  private:
    friend struct MottleTestAccess;

    // Set once, at creation: the host can make a frame with another's properties, so a frame it
    // still holds is grained into a new one in one pass.
    bool onePass = false;
};

#endif // MOTTLE_PLUGIN_MOTTLE_H
