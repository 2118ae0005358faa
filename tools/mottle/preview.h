// The --preview picture: one frame before and after the filter, side by side at full size, over a
// 4x enlargement of the centre of each, labelled and divided, as an 8-bit RGB PNG.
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

// Where composePreview puts things, for pictures W pixels wide: a band of labels on top, then the
// panels with a divider between the columns and one between the rows.
struct PreviewGeometry {
    int textScale = 1; // the labels' font scale
    int band = 0;      // height of the label band
    int divider = 0;   // width of each divider
    // Top left corners of the panels: the full frames, and their enlarged centres below.
    int rightX(int w) const { return w + divider; }
    int topY() const { return band; }
    int bottomY(int h) const { return band + h + divider; }
};
PreviewGeometry previewGeometry(int width);

// The band, labelled "input" and "output" over the columns and "frame N" at its right end, over
// [input | output] over [input centre x4 | output centre x4], with dividers: 2W + divider wide,
// band + 2H + divider high.
RgbImage composePreview(const RgbImage& input, const RgbImage& output, int frameNumber);

// Writes a PNG; throws std::runtime_error with the reason (the caller adds the file name).
void writePng(std::FILE* file, const RgbImage& image);

} // namespace tool

#endif // MOTTLE_TOOLS_PREVIEW_H
