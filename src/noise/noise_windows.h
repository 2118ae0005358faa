// Where a frame reads its noise: a window of one noise plane, placed by the frame's seed bytes.
#ifndef MOTTLE_NOISE_NOISE_WINDOWS_H
#define MOTTLE_NOISE_NOISE_WINDOWS_H

#include "noise/noise_build.h"

namespace noise {

// The seed byte a window is placed by: the first table's (the first slot, and every slot of RGB),
// the second table's (the second slot of YUV) or both XORed (the third slot of YUV).
enum class Recipe { First, Second, Both };

struct Window {
    int k = 0;      // the noise plane
    int offset = 0; // its first element
};

// Frame n's window; reads the set only, so any number of threads may ask at once.
Window windowOf(const NoiseSet& set, Recipe recipe, int n);

} // namespace noise

#endif // MOTTLE_NOISE_NOISE_WINDOWS_H
