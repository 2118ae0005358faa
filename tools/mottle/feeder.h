// The source clip's producer: hands the frames of a forward-only stream to the frame server's
// workers, which ask for them from several threads in about the order they are served.
#ifndef MOTTLE_TOOLS_FEEDER_H
#define MOTTLE_TOOLS_FEEDER_H

#include "host.h"
#include "video_io.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tool {

// What ran out of memory, with the frame size that needed it; purpose reads "to read it".
std::string noMemory(const std::string& purpose, const VideoInfo& vi);

// The source clip's producer. Workers ask for frames in about the order they are served, from
// several threads; the stream can only be read forward, so frames read ahead of their request are
// parked here until asked for, and each is handed out once, so the filter writes it in place.
class Feeder {
  public:
    // Frame firstFrame of the clip is the input's first; previewAt (0-based within the input,
    // negative for none) is the frame whose input the preview shows; readTime gathers the
    // time spent reading, for --stats.
    Feeder(FrameReader& r, host::Environment& e, int firstFrame, int previewAt, double& readTime)
        : reader(r), env(e), vi(r.format().vi), start(firstFrame), previewIndex(previewAt),
          readSeconds(readTime) {}

    // Clip frame n, to be filtered in place. Past the end of an input of unknown length, a
    // blank frame that the sink drops unwritten.
    PVideoFrame get(int n);

    // Gives back a frame the sink has written. Fresh frames for every read made the allocator
    // hand each one's pages back to the kernel and fault them in again (several times the
    // copying's cost with many threads); a few frames going round avoid that.
    void recycle(PVideoFrame f);

    // Index i (0-based within the input) lies past the input's last frame.
    bool pastEnd(int i);

    // The y4m frame parameters read with index i, handed out once.
    std::string takeParams(int i);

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
    PVideoFrame frameAfterTheLast();
    PVideoFrame takeFrame();

    FrameReader& reader;
    host::Environment& env;
    const VideoInfo vi;
    const int start;
    const int previewIndex;
    double& readSeconds;

    std::mutex lock;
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
