// Clip shapes for the noise tests, without a host: the construction reads only these fields.
#ifndef MOTTLE_TESTS_UNIT_NOISE_SHAPES_H
#define MOTTLE_TESTS_UNIT_NOISE_SHAPES_H

#include "noise/noise_build.h"

namespace testing_support {

inline noise::ClipShape clipShape(noise::ClipFamily family, int width, int height, int frames,
                                  int components, int wShift, int hShift, int bits) {
    noise::ClipShape s;
    s.family = family;
    s.width = width;
    s.height = height;
    s.numFrames = frames;
    s.components = components;
    s.chromaWidthShift = wShift;
    s.chromaHeightShift = hShift;
    s.bits = bits;
    return s;
}

} // namespace testing_support

#endif // MOTTLE_TESTS_UNIT_NOISE_SHAPES_H
