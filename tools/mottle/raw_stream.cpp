/*
 * Opens headerless video, whose shape comes from the command line because the stream itself does
 * not carry it. parseRawFormat turns the text into a StreamFormat, and openRaw hands that to a
 * reader that leaves everything but the frame header to ReaderBase.
 */
#include "formats.h"

#include <limits>

namespace tool {
namespace {

class RawReader final : public ReaderBase {
  public:
    RawReader(std::unique_ptr<ByteSource> source, StreamFormat fmt)
        : ReaderBase(std::move(source), std::move(fmt)) {}

  protected:
    // Raw frames have no header: the input may end before any frame's first byte.
    bool readFrameHeader() override { return true; }
};

} // namespace

StreamFormat parseRawFormat(const std::string& formatText) {
    const std::string usage = "raw format " + quoteBytes(formatText) +
                              ": expected WxH:PIXFMT, for example 1920x1080:yuv420p";
    const size_t x = formatText.find('x');
    const size_t colon = formatText.find(':');
    // The first x must come before the first colon, so an x inside the pixel format name cannot
    // pass for the size separator.
    if (x == std::string::npos || colon == std::string::npos || x > colon) throw StreamError(usage);
    const std::string_view text(formatText);
    uint64_t width = 0, height = 0;
    constexpr uint64_t limit = std::numeric_limits<uint32_t>::max();
    // For 1920x1080:yuv420p the pieces are 1920, 1080 and, below, yuv420p.
    if (!parseDecimal(text.substr(0, x), limit, width) ||
        !parseDecimal(text.substr(x + 1, colon - x - 1), limit, height))
        throw StreamError(usage);
    const std::string name = formatText.substr(colon + 1);
    const int pixelType = rawPixelType(name);
    if (pixelType == VideoInfo::CS_UNKNOWN) throw StreamError(rawNameProblem(name));

    StreamFormat format;
    format.frameBytes = checkFrameSize(width, height, pixelType, name);
    format.pixfmt = name;
    format.vi.width = static_cast<int>(width);
    format.vi.height = static_cast<int>(height);
    format.vi.pixel_type = pixelType;
    // The text has no field for a frame rate, so each raw clip starts out at 25 frames a second.
    format.vi.SetFPS(25, 1);
    return format;
}

std::unique_ptr<FrameReader> openRaw(std::unique_ptr<ByteSource> src, const StreamFormat& format) {
    // Refuses a default-made or y4m format as a caller's mistake, hence invalid_argument and not
    // StreamError.
    if (format.y4m || format.frameBytes == 0)
        throw std::invalid_argument("openRaw needs a raw format from parseRawFormat");
    return std::make_unique<RawReader>(std::move(src), format);
}

} // namespace tool
