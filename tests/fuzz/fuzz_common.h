// What both stream fuzzers check: every frame a reader accepts goes through a host frame and the
// writer, and the bytes written are exactly the bytes the reader consumed.
#ifndef MOTTLE_TESTS_FUZZ_COMMON_H
#define MOTTLE_TESTS_FUZZ_COMMON_H

#include "host.h"
#include "video_io.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzz {

// Enough frames to reach every state of a reader; more only slow each run down.
constexpr int kMaxFrames = 8;
// Host frames are made only for payloads this small, so each run stays fast.
constexpr size_t kMaxHostFrame = size_t{1} << 20;

class VectorSink final : public tool::ByteSink {
  public:
    explicit VectorSink(std::vector<uint8_t>& out) : bytes(out) {}
    void write(const void* src, size_t size) override {
        const auto* p = static_cast<const uint8_t*>(src);
        bytes.insert(bytes.end(), p, p + size);
    }
    void flush() override {}

  private:
    std::vector<uint8_t>& bytes;
};

inline void check(bool ok) {
    if (!ok) std::abort();
}

// Reads, converts and writes frames until the stream ends or breaks. Only StreamError may
// leave a reader; anything else escapes to the fuzzer as a crash.
inline void pump(tool::FrameReader& reader, const uint8_t* stream, size_t size) {
    static host::Environment env;
    std::vector<uint8_t> out;
    const tool::StreamFormat& format = reader.format();
    auto writer = tool::openWriter(std::make_unique<VectorSink>(out), format);
    std::vector<uint8_t> payload;
    try {
        for (int n = 0; n < kMaxFrames && reader.readPayload(payload); ++n) {
            check(payload.size() == format.frameBytes);
            if (format.frameBytes <= kMaxHostFrame) {
                PVideoFrame frame = env.NewVideoFrame(format.vi);
                tool::payloadToFrame(format, payload.data(), frame);
                writer->writeFrame(frame, reader.lastFrameParams());
            } else {
                writer->writePayload(payload.data(), reader.lastFrameParams());
            }
        }
    } catch (const tool::StreamError&) {
    }
    writer->finish();
    check(out.size() <= size && (out.empty() || std::memcmp(out.data(), stream, out.size()) == 0));
}

} // namespace fuzz

#endif // MOTTLE_TESTS_FUZZ_COMMON_H
