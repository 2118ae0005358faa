// The --preview picture: one frame before and after the filter, side by side at full size, over a
// 4x enlargement of the centre of each, as an 8-bit RGB PNG.
#ifndef MOTTLE_TOOLS_PREVIEW_H
#define MOTTLE_TOOLS_PREVIEW_H

#include "avisynth.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tool {

constexpr int kPreviewZoom = 4;

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // rows top to bottom, 3 bytes a pixel
};

// False when the tool was built without libpng.
bool previewSupported();

// The frame as RGB: YUV through BT.709 limited-range matrices (chroma taken from the co-sited
// sample, not interpolated), greyscale as is, RGB scaled to 8 bits; alpha is ignored.
RgbImage frameToRgb(const VideoInfo& vi, const PVideoFrame& frame);

// [input | output] over [input centre x4 | output centre x4]: 2W x 2H.
RgbImage composePreview(const RgbImage& input, const RgbImage& output);

// Writes a PNG; throws std::runtime_error with the reason (the caller adds the file name).
void writePng(std::FILE* file, const RgbImage& image);

} // namespace tool

#endif // MOTTLE_TOOLS_PREVIEW_H
