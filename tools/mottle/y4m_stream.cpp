/*
 * Turns YUV4MPEG2 text headers into a StreamFormat and back, steps over the header in front of
 * each frame, and counts the frames of a regular file. openY4m takes the header line off the
 * source and parses it, then gives source and format to a Y4mReader, which therefore starts at the
 * first frame header. makeY4mFormat goes the other way, from a VideoInfo to a header line.
 * countFrames works on a file descriptor instead of a source and relies on the stored header line
 * to find where the frames begin.
 */
#include "formats.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {
namespace {

constexpr std::string_view kSignature = "YUV4MPEG2 ";
constexpr std::string_view kFrameTag = "FRAME";
// Real headers are well under a hundred bytes; the limits only stop a runaway read.
constexpr size_t kMaxHeaderLine = 4096;
constexpr size_t kMaxFrameHeader = 4096;
constexpr unsigned kDefaultRate = 25;

// Reads one byte at a time so that nothing after the newline is consumed: on return the source
// stands at the first frame header. The returned line has no newline and starts with the whole
// signature.
std::string readHeaderLine(ByteSource& src) {
    std::string line;
    for (;;) {
        const int c = src.get();
        if (c < 0) {
            // Fewer bytes than the signature's ten mean the input never proved to be y4m, so
            // "YUV4" is reported as something else, while "YUV4MPEG2 W64" counts as a truncated
            // header.
            if (line.size() < kSignature.size()) {
                if (line.empty())
                    throw StreamError("expected a YUV4MPEG2 header, got an empty input");
                throw StreamError("expected a YUV4MPEG2 header, got " + quoteBytes(line));
            }
            throw StreamError("y4m header is truncated: the input ends before its end of line");
        }
        // A newline within the first ten bytes does not end the line; it is appended and then
        // fails the signature check below. That is why parseHeader can drop the signature without
        // testing for it.
        if (c == '\n' && line.size() >= kSignature.size()) return line;
        line += static_cast<char>(c);
        // Check the signature byte by byte, so another format fails before a long read.
        if (line.size() <= kSignature.size() &&
            kSignature.substr(0, line.size()) != std::string_view(line)) {
            // A few more bytes make the message show what the input is.
            while (line.size() < kSignature.size() && line.back() != '\n') {
                const int more = src.get();
                if (more < 0) break;
                line += static_cast<char>(more);
            }
            throw StreamError("expected a YUV4MPEG2 header, got " + quoteBytes(line));
        }
        if (line.size() > kMaxHeaderLine)
            throw StreamError("y4m header is longer than " + std::to_string(kMaxHeaderLine) +
                              " bytes without an end of line");
    }
}

// Both halves are capped at 32 bits, so the later casts to unsigned lose nothing. "30000:1001"
// gives 30000 and 1001; text without a colon fails.
bool parseRatio(std::string_view text, uint64_t& num, uint64_t& den) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    constexpr uint64_t limit = std::numeric_limits<uint32_t>::max();
    return parseDecimal(text.substr(0, colon), limit, num) &&
           parseDecimal(text.substr(colon + 1), limit, den);
}

// Expects a line from readHeaderLine. Fields may come in any order, and a repeated one replaces
// the earlier value; without an F or C field the defaults below stand.
StreamFormat parseHeader(const std::string& line) {
    StreamFormat format;
    format.y4m = true;
    format.y4mHeader = line;
    std::string_view fields(line);
    fields.remove_prefix(kSignature.size());

    std::optional<uint64_t> width, height;
    uint64_t rateNum = kDefaultRate, rateDen = 1;
    std::string tag = "420jpeg";
    while (!fields.empty()) {
        const size_t end = fields.find(' ');
        const std::string_view field = fields.substr(0, end);
        fields.remove_prefix(end == std::string_view::npos ? fields.size() : end + 1);
        // Two blanks in a row, or one at the end of the line, give an empty field, which must be
        // skipped before field[0] is read.
        if (field.empty()) continue;
        const std::string_view value = field.substr(1);
        uint64_t a = 0, b = 0;
        switch (field[0]) {
        case 'W':
        case 'H':
            // Parse beyond the size limit so that the size check names the real number.
            if (!parseDecimal(value, std::numeric_limits<uint32_t>::max(), a))
                throw StreamError(std::string("y4m header: bad ") +
                                  (field[0] == 'W' ? "width " : "height ") + quoteBytes(field));
            (field[0] == 'W' ? width : height) = a;
            break;
        case 'F':
            if (!parseRatio(value, a, b))
                throw StreamError("y4m header: bad frame rate " + quoteBytes(field));
            // As ffmpeg does, an unknown rate (0:0) reads as 25 frames per second.
            rateNum = a != 0 && b != 0 ? a : kDefaultRate;
            // A zero in either half replaces the whole pair: "30:0" becomes 25:1, not 30:1.
            rateDen = a != 0 && b != 0 ? b : 1;
            break;
        case 'A':
            // Only the syntax matters here: the ratio is dropped after the check and survives only
            // in y4mHeader. The interlacing flag below is handled the same way.
            if (!parseRatio(value, a, b))
                throw StreamError("y4m header: bad pixel aspect ratio " + quoteBytes(field));
            break;
        case 'I':
            if (value.size() != 1 ||
                std::string_view("ptbm?").find(value[0]) == std::string_view::npos)
                throw StreamError("y4m header: bad interlacing " + quoteBytes(field));
            break;
        case 'C': tag = std::string(value); break;
        default: break; // X and unknown fields only travel through, in the header written back
        }
    }
    if (!width) throw StreamError("y4m header has no width (W)");
    if (!height) throw StreamError("y4m header has no height (H)");
    const int pixelType = y4mPixelType(tag);
    if (pixelType == VideoInfo::CS_UNKNOWN) throw StreamError(y4mTagProblem(tag));
    // Runs before the narrowing to int below, because the parsed width and height can be as large
    // as 4294967295.
    format.frameBytes = checkFrameSize(*width, *height, pixelType, tag);
    format.pixfmt = tag;
    format.vi.width = static_cast<int>(*width);
    format.vi.height = static_cast<int>(*height);
    format.vi.pixel_type = pixelType;
    format.vi.SetFPS(static_cast<unsigned>(rateNum), static_cast<unsigned>(rateDen));
    return format;
}

// True while line, read so far, may still become "FRAME" plus parameters and an end of line.
bool couldBeFrameHeader(const std::string& line) {
    // Compares only the bytes both strings have: "FR" still passes, and "FRAMES" fails at its
    // sixth byte, which must be a blank or a newline.
    const size_t n = std::min(line.size(), kFrameTag.size());
    if (kFrameTag.substr(0, n) != std::string_view(line).substr(0, n)) return false;
    return line.size() <= kFrameTag.size() || line[kFrameTag.size()] == ' ' ||
           line[kFrameTag.size()] == '\n';
}

class Y4mReader final : public ReaderBase {
  public:
    Y4mReader(std::unique_ptr<ByteSource> source, StreamFormat fmt)
        : ReaderBase(std::move(source), std::move(fmt)) {}

  protected:
    // Input ending before the first byte is the clean end and gives false; ending any later is a
    // truncated frame. On success the source stands at the first payload byte.
    bool readFrameHeader() override {
        int c = src->get();
        if (c < 0) return false;
        std::string line;
        for (;;) {
            if (c < 0)
                throw StreamError(frameName() +
                                  " is truncated: the input ends within its frame header");
            line += static_cast<char>(c);
            // Tested before the newline check, so an early newline as in "FRA\n" is refused. A
            // line that leaves the loop thus holds at least "FRAME\n", and the subtraction for
            // params cannot go below zero.
            if (!couldBeFrameHeader(line)) {
                // A few more bytes make the message show what came instead.
                while (line.size() <= kFrameTag.size() && line.back() != '\n' &&
                       (c = src->get()) >= 0)
                    line += static_cast<char>(c);
                throw StreamError(frameName() + ": expected a FRAME header, got " +
                                  quoteBytes(line));
            }
            if (c == '\n') break;
            if (line.size() > kMaxFrameHeader)
                throw StreamError(frameName() + ": frame header is longer than " +
                                  std::to_string(kMaxFrameHeader) + " bytes");
            c = src->get();
        }
        // Cuts off the tag and the newline: "FRAME Ip\n" has 9 bytes, so 9 - 5 - 1 = 3 remain, "
        // Ip" with its blank. A plain "FRAME\n" leaves an empty string.
        params = line.substr(kFrameTag.size(), line.size() - kFrameTag.size() - 1);
        return true;
    }

  private:
    std::string frameName() const { return "frame " + std::to_string(frames); }
};

} // namespace

std::unique_ptr<FrameReader> openY4m(std::unique_ptr<ByteSource> src) {
    StreamFormat format = parseHeader(readHeaderLine(*src));
    return std::make_unique<Y4mReader>(std::move(src), std::move(format));
}

StreamFormat makeY4mFormat(const VideoInfo& vi) {
    const char* tag = y4mTagOf(vi.pixel_type);
    if (tag == nullptr)
        throw StreamError("the frames' pixel format has no y4m colour space; write raw frames");
    StreamFormat format;
    format.y4m = true;
    format.pixfmt = tag;
    // Negative sizes become 0 first; cast directly, -1 would turn into a huge unsigned number.
    format.frameBytes =
        checkFrameSize(static_cast<uint64_t>(std::max(vi.width, 0)),
                       static_cast<uint64_t>(std::max(vi.height, 0)), vi.pixel_type, tag);
    format.vi = vi;
    format.vi.num_frames = 0;
    // Must come before the header line is built, so that its F field and vi carry the same rate.
    if (format.vi.fps_numerator == 0 || format.vi.fps_denominator == 0)
        format.vi.SetFPS(kDefaultRate, 1);
    // For 640x480 at 30000/1001 with tag 420jpeg this gives "YUV4MPEG2 W640 H480 F30000:1001 Ip
    // A0:0 C420jpeg". The interlacing and aspect fields are fixed text, not derived from vi.
    format.y4mHeader = std::string(kSignature) + "W" + std::to_string(vi.width) + " H" +
                       std::to_string(vi.height) + " F" + std::to_string(format.vi.fps_numerator) +
                       ":" + std::to_string(format.vi.fps_denominator) + " Ip A0:0 C" + tag;
    return format;
}

std::optional<long long> countFrames(int fd, long long start, const StreamFormat& format) {
    struct stat st {};
    // The zero test also protects the division below. An empty result means the count is unknown,
    // unlike 0, which means no whole frame.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || format.frameBytes == 0) return {};
    const long long size = st.st_size;
    const long long frameBytes = static_cast<long long>(format.frameBytes);
    // Integer division drops a partial last frame: 900 bytes left with 400 per frame count as 2.
    if (!format.y4m) return size > start ? (size - start) / frameBytes : 0;

    // Skips the stream header and its newline, so start must be the offset of the header's first
    // byte and y4mHeader the line exactly as it is in the file.
    long long pos = start + static_cast<long long>(format.y4mHeader.size()) + 1;
    long long count = 0;
    char line[kMaxFrameHeader];
    while (pos < size) {
        // pread leaves the descriptor's file position alone, so counting does not disturb a reader
        // of the same file. The block usually runs into the payload, but the first newline in it
        // is the one that ends the frame header.
        const ssize_t got = pread(fd, line, sizeof line, static_cast<off_t>(pos));
        if (got <= 0) break;
        const void* newline = std::memchr(line, '\n', static_cast<size_t>(got));
        // Anything that is not a frame header ends the walk with the count so far, without an
        // error.
        if (!newline || static_cast<size_t>(got) < kFrameTag.size() ||
            std::memcmp(line, kFrameTag.data(), kFrameTag.size()) != 0) {
            break;
        }
        pos += static_cast<const char*>(newline) - line + 1;
        // The header alone does not make a frame: it counts only when its full payload lies within
        // the file.
        if (size - pos < frameBytes) break;
        pos += frameBytes;
        ++count;
    }
    return count;
}

} // namespace tool
