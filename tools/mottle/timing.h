// Wall-clock accounting for --stats: the time a byte stream spends in its own reads and writes.
#ifndef MOTTLE_TOOLS_TIMING_H
#define MOTTLE_TOOLS_TIMING_H

#include "video_io.h"

#include <chrono>
#include <memory>

namespace tool {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Counts the time spent inside the stream's own reads and writes, for --stats.
class TimedSource final : public ByteSource {
  public:
    TimedSource(std::unique_ptr<ByteSource> s, double& total)
        : inner(std::move(s)), seconds(total) {}
    size_t read(void* dst, size_t size) override {
        const auto t = Clock::now();
        const size_t n = inner->read(dst, size);
        seconds += secondsSince(t);
        return n;
    }
    int get() override { return inner->get(); }

  private:
    std::unique_ptr<ByteSource> inner;
    double& seconds;
};

class TimedSink final : public ByteSink {
  public:
    TimedSink(std::unique_ptr<ByteSink> s, double& total) : inner(std::move(s)), seconds(total) {}
    void write(const void* src, size_t size) override {
        const auto t = Clock::now();
        inner->write(src, size);
        seconds += secondsSince(t);
    }
    void flush() override {
        const auto t = Clock::now();
        inner->flush();
        seconds += secondsSince(t);
    }

  private:
    std::unique_ptr<ByteSink> inner;
    double& seconds;
};

} // namespace tool

#endif // MOTTLE_TOOLS_TIMING_H
