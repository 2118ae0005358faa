// A moving test pattern made on the spot, for the demo and for trying settings without a clip:
// a YUV4MPEG2 stream of 8-bit 4:2:0 frames, served as if read from a file.
#ifndef MOTTLE_TOOLS_SAMPLE_H
#define MOTTLE_TOOLS_SAMPLE_H

#include "video_io.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tool {

struct SampleShape {
    int width = 0;
    int height = 0;
    int frames = 0;
};

// Parses "WxH:FRAMES" (even sizes). Throws UsageError.
SampleShape parseSampleShape(const std::string& text);

// Frame n of the pattern as an I420 payload of width*height*3/2 bytes.
void drawSampleFrame(const SampleShape& shape, int n, uint8_t* payload);

// The whole clip as a y4m byte stream.
std::unique_ptr<ByteSource> sampleSource(const SampleShape& shape);

} // namespace tool

#endif // MOTTLE_TOOLS_SAMPLE_H
