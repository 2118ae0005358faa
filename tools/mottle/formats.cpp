/*
 * Turns raw and y4m format names into host pixel types, works out how a payload's bytes divide
 * into planes, and reads payloads from a byte source. layoutOf gives those sizes to checkFrameSize
 * and to the ReaderBase constructor, which keeps the result for its reads. readPayload, readFrame
 * and skipFrame take the same path: readFrameHeader, then one frame's bytes, then finishBody,
 * which decides between a frame, a clean end and a truncated one and advances the frame counter.
 * Refused names and sizes become error lines, with names taken from the input passed through
 * quoteBytes.
 */
#include "formats.h"

#include "host.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tool {
namespace {

// name has to view a whole string literal: y4mTagOf hands out its data() as a C string, which
// relies on the terminating zero.
struct NamedType {
    std::string_view name;
    int pixelType;
};

// ffmpeg's names; samples wider than a byte are little endian.
constexpr std::array<NamedType, 45> kRawFormats{{
    {"gray", VideoInfo::CS_Y8},
    {"gray10le", VideoInfo::CS_Y10},
    {"gray12le", VideoInfo::CS_Y12},
    {"gray14le", VideoInfo::CS_Y14},
    {"gray16le", VideoInfo::CS_Y16},
    {"grayf32le", VideoInfo::CS_Y32},
    {"yuv420p", VideoInfo::CS_YV12},
    {"yuv420p10le", VideoInfo::CS_YUV420P10},
    {"yuv420p12le", VideoInfo::CS_YUV420P12},
    {"yuv420p14le", VideoInfo::CS_YUV420P14},
    {"yuv420p16le", VideoInfo::CS_YUV420P16},
    {"yuv422p", VideoInfo::CS_YV16},
    {"yuv422p10le", VideoInfo::CS_YUV422P10},
    {"yuv422p12le", VideoInfo::CS_YUV422P12},
    {"yuv422p14le", VideoInfo::CS_YUV422P14},
    {"yuv422p16le", VideoInfo::CS_YUV422P16},
    {"yuv444p", VideoInfo::CS_YV24},
    {"yuv444p10le", VideoInfo::CS_YUV444P10},
    {"yuv444p12le", VideoInfo::CS_YUV444P12},
    {"yuv444p14le", VideoInfo::CS_YUV444P14},
    {"yuv444p16le", VideoInfo::CS_YUV444P16},
    {"yuv411p", VideoInfo::CS_YV411},
    {"yuva420p", VideoInfo::CS_YUVA420},
    {"yuva420p10le", VideoInfo::CS_YUVA420P10},
    {"yuva420p16le", VideoInfo::CS_YUVA420P16},
    {"yuva422p", VideoInfo::CS_YUVA422},
    {"yuva422p10le", VideoInfo::CS_YUVA422P10},
    {"yuva422p16le", VideoInfo::CS_YUVA422P16},
    {"yuva444p", VideoInfo::CS_YUVA444},
    {"yuva444p10le", VideoInfo::CS_YUVA444P10},
    {"yuva444p16le", VideoInfo::CS_YUVA444P16},
    {"gbrp", VideoInfo::CS_RGBP},
    {"gbrp10le", VideoInfo::CS_RGBP10},
    {"gbrp12le", VideoInfo::CS_RGBP12},
    {"gbrp14le", VideoInfo::CS_RGBP14},
    {"gbrp16le", VideoInfo::CS_RGBP16},
    {"gbrpf32le", VideoInfo::CS_RGBPS},
    {"gbrap", VideoInfo::CS_RGBAP},
    {"gbrap16le", VideoInfo::CS_RGBAP16},
    {"gbrapf32le", VideoInfo::CS_RGBAPS},
    {"bgr24", VideoInfo::CS_BGR24},
    {"bgra", VideoInfo::CS_BGR32},
    {"bgr48le", VideoInfo::CS_BGR48},
    {"bgra64le", VideoInfo::CS_BGR64},
    {"yuyv422", VideoInfo::CS_YUY2},
}};

// The first tag of a pixel type is the one written for streams the tool makes itself.
constexpr std::array<NamedType, 24> kY4mTags{{
    {"420jpeg", VideoInfo::CS_YV12},     {"420paldv", VideoInfo::CS_YV12},
    {"420mpeg2", VideoInfo::CS_YV12},    {"420", VideoInfo::CS_YV12},
    {"411", VideoInfo::CS_YV411},        {"422", VideoInfo::CS_YV16},
    {"444", VideoInfo::CS_YV24},         {"444alpha", VideoInfo::CS_YUVA444},
    {"mono", VideoInfo::CS_Y8},          {"420p10", VideoInfo::CS_YUV420P10},
    {"422p10", VideoInfo::CS_YUV422P10}, {"444p10", VideoInfo::CS_YUV444P10},
    {"420p12", VideoInfo::CS_YUV420P12}, {"422p12", VideoInfo::CS_YUV422P12},
    {"444p12", VideoInfo::CS_YUV444P12}, {"420p14", VideoInfo::CS_YUV420P14},
    {"422p14", VideoInfo::CS_YUV422P14}, {"444p14", VideoInfo::CS_YUV444P14},
    {"420p16", VideoInfo::CS_YUV420P16}, {"422p16", VideoInfo::CS_YUV422P16},
    {"444p16", VideoInfo::CS_YUV444P16}, {"mono10", VideoInfo::CS_Y10},
    {"mono12", VideoInfo::CS_Y12},       {"mono16", VideoInfo::CS_Y16},
}};

// The comparison is exact, case included, and the first match wins.
int lookup(const NamedType* begin, const NamedType* end, std::string_view name) {
    const auto* it =
        std::find_if(begin, end, [&](const NamedType& entry) { return entry.name == name; });
    return it == end ? VideoInfo::CS_UNKNOWN : it->pixelType;
}

// The length test comes first because the subtraction would wrap for a text shorter than tail.
bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

} // namespace

int rawPixelType(std::string_view name) {
    return lookup(kRawFormats.data(), kRawFormats.data() + kRawFormats.size(), name);
}

// Does not look the name up itself, so it is meant for a name that rawPixelType has already
// refused.
std::string rawNameProblem(std::string_view name) {
    const std::string quoted = "pixel format " + quoteBytes(name);
    // Tested ahead of the big-endian case, so that yuv420p9be is told about its 9 bits rather than
    // its byte order.
    if (endsWith(name, "9le") || endsWith(name, "9be"))
        return quoted + ": 9-bit samples are not supported (use 10 bits, e.g. a p10le format)";
    if (endsWith(name, "be")) {
        // yuv420p10be becomes yuv420p10le, which is in the table and is suggested. A name whose
        // little-endian twin is unknown too falls through to the general message, so no
        // unsupported format is recommended.
        std::string little(name.substr(0, name.size() - 2));
        little += "le";
        if (rawPixelType(little) != VideoInfo::CS_UNKNOWN)
            return quoted + " is big endian and not supported; use " + little;
    }
    return quoted + " is not supported (for example gray, yuv420p, yuv422p10le, yuva444p, "
                    "gbrp16le, gbrpf32le, bgr24, bgra, yuyv422)";
}

int y4mPixelType(std::string_view tag) {
    return lookup(kY4mTags.data(), kY4mTags.data() + kY4mTags.size(), tag);
}

// Scans in table order, so CS_YV12 gives 420jpeg although three later tags share that type;
// reordering kY4mTags changes what is written.
const char* y4mTagOf(int pixelType) {
    for (const NamedType& entry : kY4mTags)
        if (entry.pixelType == pixelType && pixelType != VideoInfo::CS_UNKNOWN)
            return entry.name.data();
    // Types without a tag, such as CS_BGR24 or CS_Y14, end here, so a caller has to allow for
    // null.
    return nullptr;
}

std::string y4mTagProblem(std::string_view tag) {
    const std::string quoted = "y4m colour space " + quoteBytes(tag);
    // mono9 is compared whole because it has no p before the 9, unlike 420p9.
    if (endsWith(tag, "p9") || tag == "mono9")
        return quoted + ": 9-bit samples are not supported (convert to 10 bits, e.g. ffmpeg "
                        "-pix_fmt yuv420p10le)";
    return quoted + " is not supported (420jpeg, 420paldv, 420mpeg2, 420, 411, 422, 444, "
                    "444alpha, mono, 420p10..444p16, mono10, mono12, mono16)";
}

// Rows carry no padding. For 1920x1080 CS_YUV420P10, size is 2: Y has 1080 rows of 3840 bytes, U
// and V have 540 rows of 1920 each, and frameBytes is 4147200 + 2 * 1036800 = 6220800.
FrameLayout layoutOf(const VideoInfo& vi) {
    FrameLayout layout;
    const int size = vi.ComponentSize();
    const auto width = static_cast<size_t>(vi.width);
    switch (host::familyOf(vi)) {
    case host::Family::PackedRgb:
        layout.planes.push_back({DEFAULT_PLANE,
                                 width * static_cast<size_t>(vi.NumComponents() * size), vi.height,
                                 size});
        layout.bottomUp = true;
        break;
    case host::Family::Yuy2:
        // Two pixels share one U and one V, four bytes in all, hence two bytes per pixel.
        layout.planes.push_back({DEFAULT_PLANE, width * 2, vi.height, 1});
        break;
    case host::Family::Y: layout.planes.push_back({PLANAR_Y, width * size, vi.height, size}); break;
    default: {
        const bool rgb = host::familyOf(vi) == host::Family::PlanarRgb;
        const int sw = host::chromaWidthShift(vi);
        const int sh = host::chromaHeightShift(vi);
        // The shift counts samples and loses nothing, since checkFrameSize refuses widths that are
        // not a multiple of the step; the sample size is applied afterwards.
        const size_t chromaRow = (width >> sw) * size;
        const int chromaRows = vi.height >> sh;
        if (rgb) {
            // The payload order is G, B, R, as in the gbrp names. Readers fill planes in the order
            // of this list, so it must match the stream.
            for (int plane : {PLANAR_G, PLANAR_B, PLANAR_R})
                layout.planes.push_back({plane, width * size, vi.height, size});
        } else {
            layout.planes.push_back({PLANAR_Y, width * size, vi.height, size});
            layout.planes.push_back({PLANAR_U, chromaRow, chromaRows, size});
            layout.planes.push_back({PLANAR_V, chromaRow, chromaRows, size});
        }
        // Alpha comes last and at full size, for YUV and planar RGB alike.
        if (host::hasAlpha(vi)) layout.planes.push_back({PLANAR_A, width * size, vi.height, size});
    }
    }
    for (const PlaneLayout& plane : layout.planes)
        layout.frameBytes += uint64_t{plane.rowBytes} * static_cast<uint64_t>(plane.rows);
    return layout;
}

// The order of the checks matters: the sides are bounded while still 64 bits wide, and only then
// narrowed to int and multiplied. The numbers in the messages are therefore the ones the input
// gave.
size_t checkFrameSize(uint64_t width, uint64_t height, int pixelType,
                      const std::string& formatName) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (width == 0 || height == 0)
        throw StreamError("frame size " + size + " is empty (width and height must be at least 1)");
    const uint64_t maxSide = kMaxDimension;
    const std::string tooLarge = "frame size " + size + " of " + formatName +
                                 " is too large (at most " + std::to_string(maxSide) +
                                 " on a side and " + std::to_string(kMaxFrameBytes >> 20) +
                                 " MiB per frame)";
    if (width > maxSide || height > maxSide) throw StreamError(tooLarge);
    // Only the pixel type is set, as the shifts depend on nothing else. With 4:2:0 both steps are
    // 2, so a width of 1921 is refused; with 4:1:1 the width step is 4.
    VideoInfo shape;
    shape.pixel_type = pixelType;
    const uint64_t stepW = uint64_t{1} << host::chromaWidthShift(shape);
    const uint64_t stepH = uint64_t{1} << host::chromaHeightShift(shape);
    if (width % stepW != 0)
        throw StreamError("width " + std::to_string(width) + " does not fit " + formatName +
                          ": it must be a multiple of " + std::to_string(stepW));
    if (height % stepH != 0)
        throw StreamError("height " + std::to_string(height) + " does not fit " + formatName +
                          ": it must be a multiple of " + std::to_string(stepH));
    VideoInfo vi;
    vi.width = static_cast<int>(width);
    vi.height = static_cast<int>(height);
    vi.pixel_type = pixelType;
    // Both sides are at most 2^16 and a pixel at most 16 bytes: the sum cannot wrap in 64 bits.
    const uint64_t bytes = layoutOf(vi).frameBytes;
    if (bytes > kMaxFrameBytes) throw StreamError(tooLarge);
    return static_cast<size_t>(bytes);
}

// The limit counts input bytes, and an escaped byte prints as four characters, such as \x0a for a
// newline. Quotes and backslashes are escaped too, so the end of the quoted text stays
// unambiguous.
std::string quoteBytes(std::string_view bytes) {
    constexpr size_t kShown = 40;
    std::string out = "\"";
    for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
        // Where char is signed, a byte from 0x80 up would be negative, and so would the index c >>
        // 4 into kHex.
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    // The dots stand outside the closing quote, so they cannot be taken for part of the text.
    out += bytes.size() > kShown ? "\"..." : "\"";
    return out;
}

// value is left untouched on failure. Leading zeros are accepted.
bool parseDecimal(std::string_view text, uint64_t limit, uint64_t& value) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so v is at most limit before the next multiplication; limit *
        // 10 + 9 must itself fit in 64 bits. With limit 100, "105" goes 1, 10, 105 and fails at
        // the last digit.
        if (v > limit) return false;
    }
    value = v;
    return true;
}

// On a short read the buffer may be longer than the data, so callers must go by the returned
// count.
size_t readUpTo(ByteSource& src, std::vector<uint8_t>& buffer, size_t n) {
    // A buffer reused from frame to frame takes this path once it has grown, with a single read.
    if (buffer.capacity() >= n) {
        buffer.resize(n);
        return src.read(buffer.data(), n);
    }
    // A header may promise a gigabyte that never comes: allocate in step with what arrives.
    constexpr size_t kFirstStep = size_t{1} << 16;
    size_t done = 0;
    while (done < n) {
        // The size doubles as data arrives: for n = 200000 the targets are 65536, 131072 and
        // 200000.
        const size_t target = std::min(n, std::max(kFirstStep, done * 2));
        buffer.resize(target);
        const size_t want = target - done;
        const size_t got = src.read(buffer.data() + done, want);
        done += got;
        // A read shorter than asked is taken as the end of the input, here and in the readers
        // below.
        if (got < want) break;
    }
    return done;
}

// layout is built from the member streamFormat, not from fmt, which has been moved from by then.
// This relies on streamFormat being declared before layout.
ReaderBase::ReaderBase(std::unique_ptr<ByteSource> source, StreamFormat fmt)
    : src(std::move(source)), streamFormat(std::move(fmt)), layout(layoutOf(streamFormat.vi)) {
}

bool ReaderBase::readPayload(std::vector<uint8_t>& payload) {
    if (!readFrameHeader()) return false;
    return finishBody(readUpTo(*src, payload, streamFormat.frameBytes));
}

bool ReaderBase::readFrame(PVideoFrame& dst) {
    // This test and the layout comparison come before any reading, so a frame refused by either
    // leaves the input where it was.
    if (!dst) throw std::invalid_argument("readFrame needs a host frame");
    if (!sharesPayloadBytes(layout, *dst.get())) {
        if (!readPayload(buffer)) return false;
        payloadToFrame(streamFormat, buffer.data(), dst);
        return true;
    }
    // Straight into the frame: one copy fewer, which shows at video rates.
    if (!readFrameHeader()) return false;
    size_t got = 0;
    // Planes are filled in payload order, and got sums over them. If a 4x2 CS_YV12 frame (8 + 2 +
    // 2 bytes) ends after 9, U comes up one short, the loop stops, and finishBody reports 9 of 12.
    for (const PlaneLayout& plane : layout.planes) {
        BYTE* dstPlane = dst->GetWritePtr(plane.hostPlane);
        if (dstPlane == nullptr) throw std::invalid_argument("readFrame needs a writable frame");
        const size_t want = plane.rowBytes * static_cast<size_t>(plane.rows);
        const size_t n = src->read(dstPlane, want);
        got += n;
        if (n < want) break;
    }
    return finishBody(got);
}

// Reads the frame and drops it, a piece at a time, so that memory stays small whatever the frame
// size. A skipped frame is checked for truncation and counted like one that was read.
bool ReaderBase::skipFrame() {
    if (!readFrameHeader()) return false;
    constexpr size_t kPiece = size_t{64} << 10;
    const size_t want = streamFormat.frameBytes;
    std::vector<uint8_t> piece(std::min(want, kPiece));
    size_t got = 0;
    while (got < want) {
        const size_t ask = std::min(want - got, piece.size());
        const size_t n = src->read(piece.data(), ask);
        got += n;
        if (n < ask) break;
    }
    return finishBody(got);
}

bool ReaderBase::finishBody(size_t got) {
    const size_t want = streamFormat.frameBytes;
    // A raw stream has no frame header, so no bytes at all means it ended between frames. In y4m a
    // header has already announced this frame, so zero bytes there count as truncated.
    if (got == 0 && !streamFormat.y4m) return false;
    if (got < want)
        throw StreamError("frame " + std::to_string(frames) +
                          " is truncated: the input ends after " + std::to_string(got) +
                          " of its " + std::to_string(want) + " bytes");
    // Counted only once complete, so the error above numbers frames from 0, and a truncated frame
    // is not included in framesRead.
    ++frames;
    return true;
}

} // namespace tool
