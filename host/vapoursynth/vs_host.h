// The host layer's VapourSynth core, for tests, benchmarks and the tool: it loads API 4 plugins
// from their libraries and serves their filters' frames from a pool of threads, as the frame
// server does. Plugins see it only through include/VapourSynth4.h.
#ifndef MOTTLE_HOST_VAPOURSYNTH_VS_HOST_H
#define MOTTLE_HOST_VAPOURSYNTH_VS_HOST_H

// The host's table carries the graph entries, as the frame server's own build does; every file
// of the host and its callers sees the same table.
#ifndef VS_GRAPH_API
#define VS_GRAPH_API 1
#endif
#include "VapourSynth4.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace host::vs {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The table every plugin and caller of this host gets.
const VSAPI* api();

struct MapDeleter {
    void operator()(VSMap* map) const { api()->freeMap(map); }
};
struct NodeDeleter {
    void operator()(VSNode* node) const { api()->freeNode(node); }
};
struct FrameDeleter {
    void operator()(const VSFrame* frame) const { api()->freeFrame(frame); }
};
using Map = std::unique_ptr<VSMap, MapDeleter>;
using Node = std::unique_ptr<VSNode, NodeDeleter>;
using Frame = std::unique_ptr<const VSFrame, FrameDeleter>;

// One argument of a call: positional, or named through named().
struct Argument {
    using Value = std::variant<int64_t, double, std::string, VSNode*, std::vector<int64_t>,
                               std::vector<double>>;
    Argument(int v) : value(int64_t{v}) {}
    Argument(int64_t v) : value(v) {}
    Argument(double v) : value(v) {}
    Argument(const char* v) : value(std::string(v)) {}
    Argument(std::string v) : value(std::move(v)) {}
    Argument(VSNode* v) : value(v) {}
    Argument(const Node& v) : value(v.get()) {}
    Argument(std::vector<int64_t> v) : value(std::move(v)) {}
    Argument(std::vector<double> v) : value(std::move(v)) {}

    std::string name;
    Value value;
};
Argument named(std::string name, Argument argument);

// The smallest description of a clip: format by id (a VSPresetVideoFormat), 25 fps.
VSVideoInfo videoInfo(uint32_t formatId, int width, int height, int frames);

class Core {
  public:
    // threads 0 takes the machine's hardware threads, as the frame server does.
    explicit Core(int threads = 0);
    // Waits for every frame asked for to be delivered, then unloads the plugins.
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    VSCore* get() const { return core; }
    int threads() const;

    // Loads a plugin from its library and returns its namespace. Throws Error naming the path
    // when the library, its entry point or its configuration fails, or its namespace is taken.
    std::string loadPlugin(const std::string& path);

    // Calls ns.function as a script does: positional arguments take the function's parameters
    // in order, named ones their own. Returns the output map; throws Error with its error text.
    Map invoke(const std::string& ns, const std::string& function,
               const std::vector<Argument>& args);
    // invoke for a function that returns a clip.
    Node clip(const std::string& ns, const std::string& function,
              const std::vector<Argument>& args);

    // A source filter whose frames fill writes, every sample of every plane.
    using Fill = std::function<void(int n, VSFrame* frame, const VSAPI* api)>;
    Node source(const VSVideoInfo& vi, Fill fill, int mode = fmParallel);
    // A source of random samples within the format's range (float luma and RGB in 0..1, float
    // chroma in -0.5..0.5), the same for the same seed, frame and plane.
    Node pattern(const VSVideoInfo& vi, uint32_t seed);
    // A source that returns frames held in memory, frame n being frames[n % frames.size()], so
    // what a filter passes on can be told apart from copies of it.
    Node frames(const VSVideoInfo& vi, std::vector<Frame> frames);

    // Asks for frames first..first+count-1 through getFrameAsync, with up to requests of them in
    // flight (0: twice the threads), as vspipe does; sink sees each in order on this thread. An
    // error throws Error naming the frame, once the frames in flight are in.
    void render(VSNode* node, int first, int count,
                const std::function<void(int n, const VSFrame* frame)>& sink, int requests = 0);
    // One frame through getFrame; throws Error with the frame's error.
    Frame frame(VSNode* node, int n);

    // The log at type or above, in order; misuse() the calls the frame server would refuse.
    std::vector<std::string> messages(int minType = mtWarning) const;
    std::vector<std::string> misuse() const;
    long liveFrames() const;
    long liveNodes() const;

  private:
    VSCore* core;
};

} // namespace host::vs

#endif // MOTTLE_HOST_VAPOURSYNTH_VS_HOST_H
