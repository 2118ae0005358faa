// The grain filter: noise planes and a frame seed table built once at creation, and a window of
// them added to every frame.
#ifndef MOTTLE_PLUGIN_MOTTLE_H
#define MOTTLE_PLUGIN_MOTTLE_H

#include "avisynth.h"
#include "frame/kernel_set.h"

#include <cstdint>
#include <vector>

class Mottle : public GenericVideoFilter {
  public:
    // The script's arguments, in the order of MottleX; a negative requestedSeed takes the clock.
    Mottle(PClip clip, float lumaVariance, float chromaVariance, float horizontalCorr,
           float verticalCorr, int requestedSeed, bool constantGrain, bool allowSimd,
           IScriptEnvironment* env);
    ~Mottle() override;

    PVideoFrame __stdcall GetFrame(int n, IScriptEnvironment* env) override;
    int __stdcall SetCacheHints(int cachehints, int frame_range) override;

  private:
    friend struct MottleTestAccess;

    // Fills the noise planes and the frame seed table: the rest of construction. Throws
    // std::bad_alloc, or std::length_error for a clip whose planes cannot be sized.
    void buildNoise();
    // Places the window for one slot from the frame's seed byte. Changes nothing in the filter, so
    // GetFrame may run on one instance from any number of threads.
    void pickNoiseOffset(int recipe, int n, int& k, int& offset) const;

    // Chosen once, from the host's CPU flags and sse2, before the noise is built.
    frame::KernelSet kernels;

    uint64_t rngState = 0;
    int noiseStride[2] = {0, 0};
    int planeHeight[2] = {0, 0};
    int noiseLength[2] = {0, 0};
    int seedCount = 0;
    std::vector<uint8_t> frameSeeds;
    std::vector<int16_t> noiseInt[2];
    std::vector<float> noiseFloat[2];
    float var;
    float uvar;
    float hcorr;
    float vcorr;
    int seed;
    bool constant;
    bool sse2;
};

#endif // MOTTLE_PLUGIN_MOTTLE_H
