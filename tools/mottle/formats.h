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

// True when each plane of frame holds its payload plane's bytes as they are (no gaps between
// rows, no flip, no byte swap), so the stream can be read into it or written from it directly.
// Throws std::invalid_argument when the frame's planes do not have the layout's sizes.
bool sharesPayloadBytes(const FrameLayout& layout, const VideoFrame& frame);

// Refuses empty and oversized frames and sizes the format's subsampling cannot split, naming
// the format by formatName; returns the payload size of one frame.
size_t checkFrameSize(uint64_t width, uint64_t height, int pixelType,
                      const std::string& formatName);

// The pixel type of a raw pixel-format name, or VideoInfo::CS_UNKNOWN.
int rawPixelType(std::string_view name);
// The reason a raw name is refused, for an error line ("pixel format \"x\": ...").
std::string rawNameProblem(std::string_view name);

// The pixel type of a y4m colour space tag, or VideoInfo::CS_UNKNOWN; the first tag of a pixel
// type.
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

// What every reader shares: the format, the source, the frame counter and reading payloads,
// into a buffer or straight into a host frame.
class ReaderBase : public FrameReader {
  public:
    ReaderBase(std::unique_ptr<ByteSource> source, StreamFormat fmt);
    const StreamFormat& format() const override { return streamFormat; }
    bool readPayload(std::vector<uint8_t>& payload) final;
    bool readFrame(PVideoFrame& dst) final;
    bool skipFrame() final;
    int framesRead() const override { return frames; }
    const std::string& lastFrameParams() const override { return params; }

  protected:
    // Reads what precedes the next payload; false at a clean end of the input there.
    virtual bool readFrameHeader() = 0;

    std::unique_ptr<ByteSource> src;
    StreamFormat streamFormat;
    int frames = 0;
    std::string params;

  private:
    // Checks the count of payload bytes that arrived; false when none came where the input may
    // end, StreamError naming the frame when it ended within it.
    bool finishBody(size_t got);

    FrameLayout layout;
    std::vector<uint8_t> buffer;
};

} // namespace tool

#endif // MOTTLE_TOOLS_FORMATS_H
