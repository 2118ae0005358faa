// The source clip's producer: reads the forward-only input on a thread of its own, ahead of the
// frame server's workers, which ask for frames from several threads in about the order they are
// served.
#ifndef MOTTLE_TOOLS_FEEDER_H
#define MOTTLE_TOOLS_FEEDER_H

#include "host.h"
#include "video_io.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tool {

// What ran out of memory, with the frame size that needed it; purpose reads "to read it".
std::string noMemory(const std::string& purpose, const VideoInfo& vi);

// The source clip's producer. One reader thread reads frames into recycled frames while the
// filter grains earlier ones and the writer writes earlier still, so the three overlap. Frames
// read ahead of their request are parked here until asked for, and each is handed out once, so
// the filter writes it in place.
class Feeder {
  public:
    // Frame firstFrame of the clip is the input's first; previewAt (0-based within the input,
    // negative for none) is the frame whose input the preview shows; readTime gathers the
    // time spent reading, for --stats. At most readAhead frames wait read; no more than limit
    // frames (when given) are read, so that what follows them is left for checkEnd and
    // moreFrames.
    Feeder(FrameReader& r, host::Environment& e, int firstFrame, int previewAt, double& readTime,
           int readAhead, std::optional<long long> limit);
    ~Feeder();
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    // Clip frame n, to be filtered in place. Past the end of an input of unknown length, a
    // frame that the sink drops unwritten.
    PVideoFrame get(int n);

    // Gives back a frame the sink has written. Fresh frames for every read made the allocator
    // hand each one's pages back to the kernel and fault them in again (several times the
    // copying's cost with many threads); a few frames going round avoid that.
    void recycle(PVideoFrame f);

    // Index i (0-based within the input) lies past the input's last frame.
    bool pastEnd(int i);

    // The y4m frame parameters read with index i, handed out once.
    std::string takeParams(int i);

    // Stops the reader thread and waits for it; afterwards the time it spent is all counted.
    void finish();

    // After the last frame wanted from an input counted in advance: reports a truncated or
    // malformed frame after it, which the count left out.
    void checkEnd();

    // After the last frame of a clip of unknown length: true when the input holds another
    // frame, which no frame number is left for.
    bool moreFrames();

    // The reader's failure, once there was one.
    std::optional<std::string> failure();

    // A copy of the preview frame as read, once it was.
    PVideoFrame preview();

  private:
    bool atEnd(int i) const { return ended && i >= endIndex; }
    bool readNext(std::unique_lock<std::mutex>& guard);
    void readAhead();
    PVideoFrame takeFrame();

    FrameReader& reader;
    host::Environment& env;
    const VideoInfo vi;
    const int start;
    const int previewIndex;
    double& readSeconds;
    const size_t aheadLimit;
    const std::optional<long long> frameLimit;

    std::mutex lock;
    std::condition_variable arrived; // a frame parked, the end, or a failure
    std::condition_variable room;    // a parked frame taken, or stopping
    std::thread thread;
    bool started = false;
    bool stopping = false;
    bool readerDone = false;
    bool reading = false; // a frame is being read, with the lock released
    int nextIndex = 0;
    bool ended = false;
    int endIndex = 0;
    std::optional<std::string> error;
    std::map<int, PVideoFrame> parked;
    std::map<int, std::string> params;
    std::vector<PVideoFrame> pool;
    PVideoFrame previewInput;
};

} // namespace tool

#endif // MOTTLE_TOOLS_FEEDER_H
