// The host's side of the interface: calls into plugins and the render loop, as a script and
// vspipe make them.
#include "internal.h"

#include <exception>
#include <map>

namespace host::vs {

std::string loadPluginInto(VSCore* core, const std::string& path);

namespace {

// Scalars are appended, so repeating a key builds a list: 0 and then 1 under the same name gives
// 0, 1. Vectors are set as whole arrays. mapSetNode adds a reference of its own, so the caller
// keeps the one it passed.
void setArgument(VSMap* map, const std::string& key, const Argument::Value& value) {
    const VSAPI* vsapi = api();
    const char* k = key.c_str();
    if (auto* i = std::get_if<int64_t>(&value)) {
        vsapi->mapSetInt(map, k, *i, maAppend);
    } else if (auto* d = std::get_if<double>(&value)) {
        vsapi->mapSetFloat(map, k, *d, maAppend);
    } else if (auto* s = std::get_if<std::string>(&value)) {
        vsapi->mapSetData(map, k, s->data(), static_cast<int>(s->size()), dtUtf8, maAppend);
    } else if (auto* node = std::get_if<VSNode*>(&value)) {
        vsapi->mapSetNode(map, k, *node, maAppend);
    } else if (auto* ints = std::get_if<std::vector<int64_t>>(&value)) {
        vsapi->mapSetIntArray(map, k, ints->data(), static_cast<int>(ints->size()));
    } else if (auto* floats = std::get_if<std::vector<double>>(&value)) {
        vsapi->mapSetFloatArray(map, k, floats->data(), static_cast<int>(floats->size()));
    }
}

} // namespace

// Works on its own copy of the argument. A name makes Core::invoke use it as the key instead of
// the next position.
Argument named(std::string name, Argument argument) {
    argument.name = std::move(name);
    return argument;
}

// The clip always runs at 25/1 frames per second. An id that the interface doesn't know throws
// instead of giving an empty format.
VSVideoInfo videoInfo(uint32_t formatId, int width, int height, int frames) {
    VSVideoInfo vi{};
    if (!api()->getVideoFormatByID(&vi.format, formatId, nullptr))
        throw Error("no format has the id " + std::to_string(formatId));
    vi.fpsNum = 25;
    vi.fpsDen = 1;
    vi.width = width;
    vi.height = height;
    vi.numFrames = frames;
    return vi;
}

Core::Core(int threads) : core(api()->createCore(0)) {
    api()->setThreadCount(threads, core);
}

Core::~Core() {
    api()->freeCore(core);
}

// Asks the core for its current count rather than recalling the constructor's argument; render
// sizes its default window by it.
int Core::threads() const {
    VSCoreInfo info;
    api()->getCoreInfo(core, &info);
    return info.numThreads;
}

std::string Core::loadPlugin(const std::string& path) {
    return loadPluginInto(core, path);
}

Map Core::invoke(const std::string& ns, const std::string& function,
                 const std::vector<Argument>& args) {
    const VSAPI* vsapi = api();
    VSPlugin* plugin = vsapi->getPluginByNamespace(ns.c_str(), core);
    if (!plugin) throw Error("no plugin has the namespace " + ns);
    VSPluginFunction* target = vsapi->getPluginFunctionByName(function.c_str(), plugin);
    if (!target) throw Error("plugin " + ns + " has no function " + function);
    Map in(vsapi->createMap());
    std::size_t position = 0;
    for (const Argument& argument : args) {
        std::string key = argument.name;
        if (key.empty()) {
            if (position >= target->parameters.size())
                throw Error(function + ": too many positional arguments");
            // Only unnamed arguments advance the position. Given a clip, a named radius and then
            // 5, the clip takes parameter 0 and 5 takes parameter 1, whatever parameter the name
            // refers to.
            key = target->parameters[position++].name;
        }
        setArgument(in.get(), key, argument.value);
    }
    Map out(vsapi->invoke(plugin, function.c_str(), in.get()));
    // Error is built from the text before out, which owns it, is destroyed.
    if (const char* error = vsapi->mapGetError(out.get())) throw Error(error);
    return out;
}

Node Core::clip(const std::string& ns, const std::string& function,
                const std::vector<Argument>& args) {
    Map out = invoke(ns, function, args);
    int error = 0;
    // mapGetNode returns a reference of its own, so the node outlives out; the Node returned below
    // takes it over.
    VSNode* node = api()->mapGetNode(out.get(), "clip", 0, &error);
    if (error) throw Error(ns + "." + function + " returned no clip");
    return Node(node);
}

// Calls sink on the calling thread in frame order, although frames may finish in any order on
// other threads. At most requests frames are in flight or waiting for the sink at a time. A count
// of zero or less requests nothing.
void Core::render(VSNode* node, int first, int count,
                  const std::function<void(int n, const VSFrame* frame)>& sink, int requests) {
    struct Results {
        std::mutex lock;
        std::condition_variable arrived;
        std::map<int, std::pair<Frame, std::string>> frames;
    } results;
    // Captures nothing, so that it converts to the plain function pointer of the interface; the
    // shared state comes in through userData.
    auto done = [](void* userData, const VSFrame* f, int n, VSNode*, const char* errorMsg) {
        auto* r = static_cast<Results*>(userData);
        std::lock_guard<std::mutex> lock(r->lock);
        r->frames[n] = {Frame(f), errorMsg ? errorMsg : ""};
        // Notifying under the lock keeps render from waking and destroying results while this call
        // still uses it.
        r->arrived.notify_all();
    };
    if (requests <= 0) requests = 2 * threads();
    const VSAPI* vsapi = api();
    int end = first + count;
    int next = first;
    // Fills the window, after which each delivered frame requests one more. With 4 threads and the
    // default of 8, frames 0 to 7 are requested here and frame 8 once frame 0 has gone through the
    // sink.
    for (; next < end && next < first + requests; ++next)
        vsapi->getFrameAsync(next, node, done, &results);
    std::string failure;
    std::exception_ptr sinkError;
    for (int n = first; n < end; ++n) {
        std::pair<Frame, std::string> result;
        {
            std::unique_lock<std::mutex> lock(results.lock);
            results.arrived.wait(lock, [&] { return results.frames.count(n) > 0; });
            // The result leaves the map under the lock, but the sink runs without it, so a slow
            // sink doesn't hold up the callbacks.
            result = std::move(results.frames[n]);
            results.frames.erase(n);
        }
        // The first failure is kept, and later ones don't overwrite it.
        if (failure.empty() && !result.first)
            failure = "frame " + std::to_string(n) + ": " + result.second;
        // After a failure only the frames in flight are collected.
        if (failure.empty()) {
            try {
                sink(n, result.first.get());
            } catch (...) {
                sinkError = std::current_exception();
                // Serves just as a mark that stops further requests; the stored exception is what
                // gets rethrown.
                failure = "sink";
            }
        }
        if (failure.empty()) {
            // next stays the first frame not yet requested, which the stop test below depends on.
            if (next < end) vsapi->getFrameAsync(next++, node, done, &results);
        } else if (n + 1 >= next) {
            // Frames already requested must arrive before returning, because their callbacks write
            // to results on this stack. If frame 3 fails with a window of 8, next is 11, so frames
            // 4 to 10 are still awaited and the loop ends at n = 10.
            break;
        }
    }
    // An exception from the sink reaches the caller with its own type, ahead of the text in
    // failure.
    if (sinkError) std::rethrow_exception(sinkError);
    if (!failure.empty()) throw Error(failure);
}

// Waits for a single frame, and the returned Frame owns it. A null result throws with the text
// that the core wrote into the buffer.
Frame Core::frame(VSNode* node, int n) {
    char error[1024] = {};
    Frame frame(api()->getFrame(n, node, error, sizeof error));
    if (!frame) throw Error("frame " + std::to_string(n) + ": " + error);
    return frame;
}

std::vector<std::string> Core::messages(int minType) const {
    // Other threads may be logging, so the texts are copied under the lock.
    std::lock_guard<std::mutex> lock(core->logLock);
    std::vector<std::string> texts;
    for (const auto& [type, text] : core->messages)
        if (type >= minType) texts.push_back(text);
    return texts;
}

std::vector<std::string> Core::misuse() const {
    std::vector<std::string> texts;
    for (std::string& text : messages(mtCritical))
        if (text.rfind("API misuse: ", 0) == 0) texts.push_back(std::move(text));
    return texts;
}

// Reads the counter without a lock, so the value is a snapshot that may change while frames are
// still being made or freed.
long Core::liveFrames() const {
    return core->liveFrames.load();
}

long Core::liveNodes() const {
    return core->liveNodes.load();
}

} // namespace host::vs
