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
    // Throws StreamError on a read error; that message names the file, the readers' own
    // messages (headers, truncated frames) do not.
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

// The file ones do not close the file. On Linux they enlarge a pipe's buffer, which makes a
// pipeline of video tools much cheaper.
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

// Frames larger than this, or wider or taller than kMaxDimension, are refused: a header from a
// damaged stream must not make the tool try to allocate gigabytes.
constexpr int kMaxDimension = 1 << 16;
constexpr size_t kMaxFrameBytes = size_t{1} << 30;

// The y4m format of frames of vi (the header line built from it), for streams the tool makes
// itself. Throws StreamError when vi's pixel type or size has no y4m form.
StreamFormat makeY4mFormat(const VideoInfo& vi);

// Reads frames from a stream. Frame payloads are planes in ffmpeg's order (Y U V A, or G B R A
// for gbr* formats), rows top to bottom, no padding; packed formats interleaved.
class FrameReader {
  public:
    virtual ~FrameReader() = default;
    virtual const StreamFormat& format() const = 0;
    // Reads the next frame's payload (format().frameBytes bytes, resized to fit); false at a
    // clean end of the input (no partial frame). Throws StreamError for a truncated frame or a
    // malformed frame header, naming the frame number (0-based index within this input).
    // Memory grows with the bytes that arrive, so a lying header cannot exhaust it.
    virtual bool readPayload(std::vector<uint8_t>& payload) = 0;
    // As readPayload, into dst, which must be a writable host frame of format().vi (for
    // example env->NewVideoFrame(format().vi)); reads straight into its planes where their
    // rows are contiguous. On a StreamError dst holds part of a frame.
    virtual bool readFrame(PVideoFrame& dst) = 0;
    // As readPayload, but the payload is read in small pieces and dropped: the same answer and
    // the same errors, without memory for a whole frame. For checking what follows the frames
    // wanted.
    virtual bool skipFrame() = 0;
    // Frames read so far.
    virtual int framesRead() const = 0;
    // y4m frame header of the last frame read (without "FRAME" and newline), written back.
    // Kept verbatim: empty, or starting with the blank that followed "FRAME".
    virtual const std::string& lastFrameParams() const = 0;
};

// Opens a y4m stream: the source must start with "YUV4MPEG2 ". Throws StreamError for a bad or
// unsupported header (9-bit forms refused clearly, sizes that do not fit the format refused).
std::unique_ptr<FrameReader> openY4m(std::unique_ptr<ByteSource> src);

// Parses "WxH:PIXFMT" (for example "1920x1080:yuv420p10le") into a format. Throws StreamError.
StreamFormat parseRawFormat(const std::string& formatText);
std::unique_ptr<FrameReader> openRaw(std::unique_ptr<ByteSource> src, const StreamFormat& format);

// Whole frames in a regular file from byte offset start on: raw frames by size, y4m by walking the
// frame headers. Nothing for pipes and other streams, whose length is unknown. A truncated last
// frame is not counted (the reader reports it).
std::optional<long long> countFrames(int fd, long long start, const StreamFormat& format);

// Writes frames in the input's container and layout, byte for byte.
class FrameWriter {
  public:
    virtual ~FrameWriter() = default;
    // The first call writes the y4m stream header too. frameParams is what lastFrameParams()
    // gave (a blank is put after "FRAME" when it lacks one); raw streams ignore it.
    virtual void writeFrame(const PVideoFrame& frame, const std::string& frameParams) = 0;
    // The same from a payload of format.frameBytes bytes in the stream's layout.
    virtual void writePayload(const uint8_t* payload, const std::string& frameParams) = 0;
    // Writes the y4m header if no frame came, and flushes the sink.
    virtual void finish() = 0;
};

std::unique_ptr<FrameWriter> openWriter(std::unique_ptr<ByteSink> sink, const StreamFormat& format);

// Copies between a packed payload (the stream's layout) and a host frame of format.vi.
// Packed RGB is flipped: streams are top row first, the host keeps the bottom row first.
// Samples wider than a byte are little endian in the payload. Throws std::invalid_argument when
// the frame's planes do not have format.vi's sizes.
void payloadToFrame(const StreamFormat& format, const uint8_t* payload, PVideoFrame& frame);
void frameToPayload(const StreamFormat& format, const PVideoFrame& frame, uint8_t* payload);

} // namespace tool

#endif // MOTTLE_TOOLS_VIDEO_IO_H
