// Pixel formats of the tool's streams: names, payload layouts and size checks shared by the
// y4m and raw readers and the writer. Internal to the stream layer.
#ifndef MOTTLE_TOOLS_FORMATS_H
#define MOTTLE_TOOLS_FORMATS_H

#include "video_io.h"

#include <string>
#include <string_view>
#include <vector>

namespace tool {

// One plane of a payload, in payload order. Planes of packed formats are the host's plane 0.
struct PlaneLayout {
    int hostPlane = 0;
    size_t rowBytes = 0;
    int rows = 0;
    int sampleBytes = 1; // the unit that is little endian in the payload
};

struct FrameLayout {
    std::vector<PlaneLayout> planes;
    bool bottomUp = false; // host rows run bottom to top (packed RGB)
    uint64_t frameBytes = 0;
};

// Layout of a frame of vi (pixel type, width and height already checked by checkFrameSize).
FrameLayout layoutOf(const VideoInfo& vi);

// Refuses empty and oversized frames and sizes the format's subsampling cannot split, naming
// the format by formatName; returns the payload size of one frame.
size_t checkFrameSize(uint64_t width, uint64_t height, int pixelType,
                      const std::string& formatName);

// The pixel type of a raw pixel-format name, or CS_UNKNOWN.
int rawPixelType(std::string_view name);
// The reason a raw name is refused, for an error line ("pixel format \"x\": ...").
std::string rawNameProblem(std::string_view name);

// The pixel type of a y4m colour space tag, or CS_UNKNOWN; the first tag of a pixel type.
int y4mPixelType(std::string_view tag);
const char* y4mTagOf(int pixelType);
std::string y4mTagProblem(std::string_view tag);

// Text from a stream for an error line: quoted, at most a few dozen characters, bytes that are
// not printable ASCII escaped.
std::string quoteBytes(std::string_view bytes);

// Parses a decimal number without sign; false when the text is empty, holds anything else or
// exceeds limit.
bool parseDecimal(std::string_view text, uint64_t limit, uint64_t& value);

// Reads n bytes into buffer (resized to n on success), growing it only as data arrives once
// its capacity falls short; returns the bytes read, fewer only at the end of the input.
size_t readUpTo(ByteSource& src, std::vector<uint8_t>& buffer, size_t n);

// What every reader shares: the format, the source, the frame counter and readFrame.
class ReaderBase : public FrameReader {
  public:
    ReaderBase(std::unique_ptr<ByteSource> source, StreamFormat fmt)
        : src(std::move(source)), streamFormat(std::move(fmt)) {}
    const StreamFormat& format() const override { return streamFormat; }
    bool readFrame(PVideoFrame& dst) override;
    int framesRead() const override { return frames; }
    const std::string& lastFrameParams() const override { return params; }

  protected:
    // Reads the payload of the next frame; true with a whole payload, false when the input ended
    // before its first byte, StreamError naming the frame when it ended within it.
    bool readBody(std::vector<uint8_t>& payload);

    std::unique_ptr<ByteSource> src;
    StreamFormat streamFormat;
    int frames = 0;
    std::string params;

  private:
    std::vector<uint8_t> buffer;
};

} // namespace tool

#endif // MOTTLE_TOOLS_FORMATS_H
