// Reading and writing the tool's video streams: YUV4MPEG2 and raw frames, to and from host frames.
#ifndef MOTTLE_TOOLS_VIDEO_IO_H
#define MOTTLE_TOOLS_VIDEO_IO_H

#include "avisynth.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tool {

// A problem with the input or output stream; what() is one line without the "mottle: " prefix,
// naming the frame where it applies.
class StreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where bytes come from. Implementations: a FILE* (file or pipe) and a memory buffer (fuzzing).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to size bytes; returns how many were read (fewer only at the end of the input).
    // Throws StreamError on a read error.
    virtual size_t read(void* dst, size_t size) = 0;
    // Reads one byte; returns -1 at the end of the input.
    virtual int get() = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes everything or throws StreamError (a short write is an error).
    virtual void write(const void* src, size_t size) = 0;
    virtual void flush() = 0;
};

std::unique_ptr<ByteSource> fileSource(std::FILE* file, std::string name);
std::unique_ptr<ByteSource> memorySource(const uint8_t* data, size_t size);
std::unique_ptr<ByteSink> fileSink(std::FILE* file, std::string name);

// The stream's layout, as far as the filter and the writer need it.
struct StreamFormat {
    VideoInfo vi;          // width, height, pixel_type, fps; num_frames left 0 by the readers
    bool y4m = false;      // YUV4MPEG2 container, else raw frames
    std::string y4mHeader; // the stream header line without its newline, written back unchanged
    std::string pixfmt;    // the ffmpeg pixel-format name (raw) or the y4m colour space tag
    size_t frameBytes = 0; // payload bytes of one frame
};

// Reads frames from a stream. Frame payloads are planes in ffmpeg's order (Y U V A, or G B R A
// for gbr* formats), rows top to bottom, no padding; packed formats interleaved.
class FrameReader {
public:
    virtual ~FrameReader() = default;
    virtual const StreamFormat& format() const = 0;
    // Reads the next frame into a host frame; false at a clean end of the input (no partial
    // frame). Throws StreamError for a truncated frame or a malformed frame header, naming the
    // frame number (0-based index within this input).
    virtual bool readFrame(PVideoFrame& dst) = 0;
    // y4m frame header of the last frame read (without "FRAME" and newline), written back.
    virtual const std::string& lastFrameParams() const = 0;
};

// Opens a y4m stream: the source must start with "YUV4MPEG2 ". Throws StreamError for a bad or
// unsupported header (9-bit forms refused clearly, sizes that do not fit the format refused).
std::unique_ptr<FrameReader> openY4m(std::unique_ptr<ByteSource> src);

// Parses "WxH:PIXFMT" (for example "1920x1080:yuv420p10le") into a format. Throws StreamError.
StreamFormat parseRawSpec(const std::string& spec);
std::unique_ptr<FrameReader> openRaw(std::unique_ptr<ByteSource> src, const StreamFormat& format);

// Writes frames in the input's container and layout, byte for byte.
class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    // The first call writes the y4m stream header too.
    virtual void writeFrame(const PVideoFrame& frame, const std::string& frameParams) = 0;
    virtual void finish() = 0;
};

std::unique_ptr<FrameWriter> openWriter(std::unique_ptr<ByteSink> sink, const StreamFormat& format);

// Copies between a packed payload (the stream's layout) and a host frame of format.vi.
// Packed RGB is flipped: streams are top row first, the host keeps the bottom row first.
void payloadToFrame(const StreamFormat& format, const uint8_t* payload, PVideoFrame& frame);
void frameToPayload(const StreamFormat& format, const PVideoFrame& frame, uint8_t* payload);

} // namespace tool

#endif // MOTTLE_TOOLS_VIDEO_IO_H
