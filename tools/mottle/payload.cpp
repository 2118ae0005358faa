/*
 * Converts between stream payloads, packed planes of little-endian samples, and host frames, whose
 * rows may be padded, stored bottom up or in another byte order. Both copy directions take the
 * plane order from layoutOf and check each plane's size before touching it. The writer built by
 * openWriter sends a frame's planes straight to the sink when their bytes already match the
 * payload, and otherwise packs them into a reused buffer first. For y4m it puts the stream header
 * before the first frame, and finish() must come last to flush the sink.
 */
#include "formats.h"

#include <cstring>

namespace tool {
namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kLittleEndian = false;
#else
// Also the choice when the compiler does not define __BYTE_ORDER__.
constexpr bool kLittleEndian = true;
#endif

// Host samples are in the machine's order, stream samples little endian.
void copyRow(uint8_t* dst, const uint8_t* src, size_t bytes, int sampleBytes) {
    if (kLittleEndian || sampleBytes == 1) {
        std::memcpy(dst, src, bytes);
        return;
    }
    // Reverses the bytes within each sample: with 2-byte samples, dst[0] takes src[1] and dst[1]
    // takes src[0]. The byte count must be a multiple of the sample size, or the last sample would
    // run past the row.
    const auto step = static_cast<size_t>(sampleBytes);
    for (size_t i = 0; i < bytes; i += step)
        for (size_t k = 0; k < step; ++k)
            dst[i + k] = src[i + step - 1 - k];
}

// Row copies take their lengths from the layout, so a frame of another size has to be refused
// before they run out of its bounds.
void checkPlane(const VideoFrame& frame, const PlaneLayout& plane) {
    if (frame.GetRowSize(plane.hostPlane) != static_cast<int>(plane.rowBytes) ||
        frame.GetHeight(plane.hostPlane) != plane.rows)
        throw std::invalid_argument("the host frame does not have the stream's format");
}

// Maps a stream row, counted from the top, to its place in host memory: in a bottom-up plane of
// 480 rows, stream row 0 is host row 479.
size_t hostRow(const FrameLayout& layout, const PlaneLayout& plane, int row) {
    return static_cast<size_t>(layout.bottomUp ? plane.rows - 1 - row : row);
}

class StreamWriter final : public FrameWriter {
  public:
    StreamWriter(std::unique_ptr<ByteSink> s, StreamFormat fmt)
        : sink(std::move(s)), format(std::move(fmt)), layout(layoutOf(format.vi)) {}

    void writeFrame(const PVideoFrame& frame, const std::string& frameParams) override {
        if (!frame) throw std::invalid_argument("writeFrame needs a host frame");
        // This also throws on a mismatched frame, before any of its bytes or its header reach the
        // sink.
        if (!sharesPayloadBytes(layout, *frame.get())) {
            buffer.resize(format.frameBytes);
            frameToPayload(format, frame, buffer.data());
            writePayload(buffer.data(), frameParams);
            return;
        }
        writeFrameHeader(frameParams);
        // The pitch equals the row size here, so a plane has no gaps and a single write covers all
        // its rows.
        for (const PlaneLayout& plane : layout.planes)
            sink->write(frame->GetReadPtr(plane.hostPlane),
                        plane.rowBytes * static_cast<size_t>(plane.rows));
    }

    void writePayload(const uint8_t* payload, const std::string& frameParams) override {
        writeFrameHeader(frameParams);
        sink->write(payload, format.frameBytes);
    }

    void finish() override {
        // A y4m stream that got no frames still needs its header; after a frame this does nothing.
        if (format.y4m) writeHeader();
        sink->flush();
    }

  private:
    void writeFrameHeader(const std::string& frameParams) {
        if (!format.y4m) return;
        writeHeader();
        // A line end inside the parameters would close the FRAME line early, and the rest would be
        // read as picture data.
        if (frameParams.find('\n') != std::string::npos)
            throw std::invalid_argument("y4m frame parameters hold an end of line");
        std::string line = "FRAME";
        // Parameters may come with or without their leading space: "Ip" and " Ip" both give "FRAME
        // Ip", and empty ones give a bare "FRAME".
        if (!frameParams.empty() && frameParams[0] != ' ') line += ' ';
        line += frameParams;
        line += '\n';
        sink->write(line.data(), line.size());
    }

    void writeHeader() {
        if (headerWritten) return;
        const std::string line = format.y4mHeader + "\n";
        sink->write(line.data(), line.size());
        headerWritten = true;
    }

    std::unique_ptr<ByteSink> sink;
    StreamFormat format;
    // Must stay declared after format, because the constructor computes it from that member once
    // fmt has been moved from.
    FrameLayout layout;
    bool headerWritten = false;
    std::vector<uint8_t> buffer;
};

} // namespace

bool sharesPayloadBytes(const FrameLayout& layout, const VideoFrame& frame) {
    bool shared = !layout.bottomUp;
    // Runs through every plane even once the answer is false, so that each one's size is checked.
    for (const PlaneLayout& plane : layout.planes) {
        checkPlane(frame, plane);
        shared = shared && (kLittleEndian || plane.sampleBytes == 1) &&
                 frame.GetPitch(plane.hostPlane) == static_cast<int>(plane.rowBytes);
    }
    return shared;
}

void payloadToFrame(const StreamFormat& format, const uint8_t* payload, PVideoFrame& frame) {
    if (!frame) throw std::invalid_argument("payloadToFrame needs a host frame");
    const FrameLayout layout = layoutOf(format.vi);
    for (const PlaneLayout& plane : layout.planes) {
        checkPlane(*frame.get(), plane);
        BYTE* dst = frame->GetWritePtr(plane.hostPlane);
        if (dst == nullptr) throw std::invalid_argument("payloadToFrame needs a writable frame");
        const auto pitch = static_cast<size_t>(frame->GetPitch(plane.hostPlane));
        for (int row = 0; row < plane.rows; ++row)
            copyRow(dst + hostRow(layout, plane, row) * pitch,
                    payload + static_cast<size_t>(row) * plane.rowBytes, plane.rowBytes,
                    plane.sampleBytes);
        // Payload planes follow one another without padding, while the host pitch only spaces the
        // rows of the frame.
        payload += plane.rowBytes * static_cast<size_t>(plane.rows);
    }
}

void frameToPayload(const StreamFormat& format, const PVideoFrame& frame, uint8_t* payload) {
    if (!frame) throw std::invalid_argument("frameToPayload needs a host frame");
    const FrameLayout layout = layoutOf(format.vi);
    for (const PlaneLayout& plane : layout.planes) {
        checkPlane(*frame.get(), plane);
        const BYTE* src = frame->GetReadPtr(plane.hostPlane);
        const auto pitch = static_cast<size_t>(frame->GetPitch(plane.hostPlane));
        for (int row = 0; row < plane.rows; ++row) {
            copyRow(payload, src + hostRow(layout, plane, row) * pitch, plane.rowBytes,
                    plane.sampleBytes);
            payload += plane.rowBytes;
        }
    }
}

std::unique_ptr<FrameWriter> openWriter(std::unique_ptr<ByteSink> sink,
                                        const StreamFormat& format) {
    StreamFormat checked = format;
    // A negative size becomes 0 for checkFrameSize, as a plain cast would turn -1 into a huge
    // unsigned number.
    const auto side = [](int v) { return static_cast<uint64_t>(v < 0 ? 0 : v); };
    // The computed size replaces the caller's frameBytes, since the writer sizes its buffer and
    // its payload writes by it.
    checked.frameBytes = checkFrameSize(side(format.vi.width), side(format.vi.height),
                                        format.vi.pixel_type, format.pixfmt);
    if (checked.y4m && checked.y4mHeader.empty())
        checked.y4mHeader = makeY4mFormat(format.vi).y4mHeader;
    return std::make_unique<StreamWriter>(std::move(sink), std::move(checked));
}

} // namespace tool
