// The grain apart from any frame server: built whole for a clip from the script's arguments, then
// asked for frames. Each binding describes its clip as a noise::ClipShape and maps its frames'
// planes to PlaneViews, and calls nothing else.
#ifndef MOTTLE_GRAIN_GRAIN_H
#define MOTTLE_GRAIN_GRAIN_H

#include "grain/gain_table.h"
#include "grain/scratch_pool.h"
#include "grain/script_functions.h"
#include "kernels/kernel_set.h"
#include "noise/noise_build.h"

#include <cstdint>
#include <functional>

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
constexpr int kMaxPlanes = 4;

// One plane of a writable frame as its host hands it over; sizes and pitches in bytes. With a
// source (of the same row size and height, only read), data receives the source plus its grain
// in one pass; without one, data is grained in place.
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
    // Chooses the kernels, then builds the noise planes, the frame seed table and the curve's
    // gain tables for a clip of this shape. cpuFlags gives the host's CPU flags; it is not called
    // when SIMD is not allowed. Throws std::bad_alloc, or std::length_error for a clip whose
    // planes cannot be sized.
    Grain(const Arguments& arguments, const noise::ClipShape& clip,
          const std::function<int()>& cpuFlags);

    // The host's ids of every plane a frame of the clip stores, in the order grainFrame takes
    // them; returns how many. Packed formats have the one plane kPlaneY.
    int planeIds(int (&ids)[kMaxPlanes]) const;

    // Frame n, every plane of planeIds given: grained where it gets grain, copied from its source
    // where it has one and gets none. Frames change nothing in the filter, so any number of
    // threads may ask for them at once.
    void grainFrame(int n, const PlaneView (&planes)[kMaxPlanes]) const;

    // Whether the plane at this index of planeIds gets grain; the others grainFrame only reads or
    // copies, so a binding may hand them over shared with the source frame.
    bool grainsPlane(int index) const { return index < kSlots && grainsSlot(index); }
    int seed() const { return requestedSeed; }
    bool constantGrain() const { return constant; }
    const noise::NoiseSet& noise() const { return noiseSet; }
    const kernels::KernelSet& kernels() const { return kernelSet; }

  private:
    struct Resolved {};
    Grain(Resolved, const Arguments& arguments, const noise::ClipShape& clip,
          const std::function<int()>& cpuFlags);

    void grainPlanes(int n, const PlaneView (&planes)[kMaxPlanes]) const;
    void grainYuy2(int n, const PlaneView& packed) const;
    void grainPlain(int n, const PlaneView (&planes)[kMaxPlanes]) const;
    void grainCurved(int n, const PlaneView (&planes)[kMaxPlanes]) const;
    bool grainsSlot(int slot) const;
    bool chromaFollowsLuma() const;
    struct ChromaWindows;
    ChromaWindows chromaWindows(int n) const;

    noise::ClipShape shape;
    float var;
    float uvar;
    int requestedSeed;
    bool constant;
    kernels::KernelSet kernelSet;
    noise::NoiseSet noiseSet;
    GainTables gainTables;
    bool curved;
    mutable ScratchPool yuy2Scratch;
};

} // namespace grain

#endif // MOTTLE_GRAIN_GRAIN_H
