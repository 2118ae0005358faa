// The grain itself, apart from any frame server: the parameters, the noise planes and the frame
// seed table built once for a clip, and the per-frame driver that adds a window of them to raw
// planes. Each binding (the C++ interface in src/plugin/, the C interface in src/plugin_c/)
// describes its clip as a noise::ClipShape and its frames as PlaneViews, and calls nothing else.
#ifndef MOTTLE_GRAIN_GRAIN_H
#define MOTTLE_GRAIN_GRAIN_H

#include "frame/kernel_set.h"
#include "grain/tone_curve.h"
#include "noise/noise_build.h"

#include <cstdint>
#include <functional>
#include <vector>

// The tests' view of the internals (tests/unit/mottle_test_access.h).
struct MottleTestAccess;

namespace grain {

// The frame servers' plane ids, equal in their C and C++ interfaces; each binding checks them
// against its own header at compile time.
constexpr int kPlaneY = 1 << 0;
constexpr int kPlaneU = 1 << 1;
constexpr int kPlaneV = 1 << 2;
constexpr int kPlaneR = 1 << 5;
constexpr int kPlaneG = 1 << 6;
constexpr int kPlaneB = 1 << 7;
constexpr int kPlaneA = 1 << 4;

// The planes that can receive grain: the first is luma or green, the next two chroma or blue and
// red. Alpha is never a slot, so it always passes through.
constexpr int kSlots = 3;

// One plane of a writable frame as its host hands it over; sizes and pitches in bytes. With a
// source, the grain is written beside a copy of it: data receives source plus grain in one pass,
// and the source plane (of the same row size and height) is only read. Without one, data is
// grained in place.
struct PlaneView {
    uint8_t* data = nullptr;
    int rowSize = 0;
    int height = 0;
    int pitch = 0;
    const uint8_t* source = nullptr;
    int sourcePitch = 0;
};

// A seed of its own for each call in this process, different from run to run: never negative, so
// that given back as a seed it gives the same grain again. Safe from any thread.
int freshSeed();

class Grain {
  public:
    // The script's arguments, in the order of MottleX; a negative requestedSeed takes freshSeed().
    Grain(float lumaVariance, float chromaVariance, float horizontalCorr, float verticalCorr,
          int requestedSeed, bool constantGrain, bool allowSimd);

    // Chooses the kernels, then fills the noise planes and the frame seed table for a clip of this
    // shape. cpuFlags gives the host's CPU flags; it is not called when SIMD is not allowed.
    // Throws std::bad_alloc, or std::length_error for a clip whose planes cannot be sized.
    void build(const noise::ClipShape& clip, const std::function<int()>& cpuFlags);

    // Makes the grain follow brightness; called before build. A curve of gain 1 everywhere
    // leaves the filter exactly as it is without one.
    void setCurve(const ToneCurve& curve);

    // Whether frames get grain in this slot, and the host's id of the plane the slot stands for.
    bool grainsSlot(int slot) const;
    int slotPlane(int slot) const;
    // The host's ids of every plane a frame of the clip stores (the grain slots first, then
    // alpha), into ids; returns how many. Packed formats have the one plane kPlaneY.
    int framePlanes(int (&ids)[4]) const;
    // Whether grainFrame reads the slot's plane: the grained ones, and luma when the chroma gain
    // follows it. A slot read but not grained is still the caller's to copy.
    bool needsSlot(int slot) const;

    // Adds frame n's grain, in place or beside the copy of a source (see PlaneView). planes[s] is
    // needed only where needsSlot(s); the third slot takes the second's geometry and source
    // pitch, only its rows are its own. Planes that get no grain are the caller's to copy. The
    // result is the same byte for byte either way.
    void grainFrame(int n, const PlaneView (&planes)[kSlots]) const;

    // The same for a YUY2 frame (Y0 U Y1 V), built as planar 4:2:2 of its size: each sample gets
    // the grain it would get in that planar frame. With a source every sample of data is written.
    void grainFrameYuy2(int n, const PlaneView& packed) const;

  private:
    friend struct ::MottleTestAccess;

    // Fills the noise planes and the frame seed table: the rest of construction.
    void buildNoise();
    // Places the window for one slot from the frame's seed byte. Changes nothing in the filter, so
    // frames may be asked of one instance from any number of threads.
    void pickNoiseOffset(int recipe, int n, int& k, int& offset) const;
    // The noise plane and window of the second and third slots of frame n.
    struct ChromaWindows {
        int k[2] = {0, 0};
        int offset[2] = {0, 0};
    };
    ChromaWindows chromaWindows(int n) const;
    // grainFrame for a clip with a curve.
    void grainCurvedFrame(int n, const PlaneView (&planes)[kSlots]) const;
    // Whether the chroma slots' gain follows the co-located luma.
    bool chromaFollowsLuma() const;

    noise::ClipShape shape;

    // Chosen once, from the host's CPU flags and sse2, before the noise is built.
    frame::KernelSet kernels;

    // The tonal curve, and its tables for this clip's depth once built; none while curved is
    // false.
    ToneCurve toneCurve;
    GainTables gainTables;
    bool curved = false;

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

} // namespace grain

#endif // MOTTLE_GRAIN_GRAIN_H
