// The objects behind the interface's opaque handles, shared by the host's VapourSynth files.
// Each file fills its part of the API table (fill*Api); core.cpp assembles the table once.
#ifndef MOTTLE_HOST_VAPOURSYNTH_INTERNAL_H
#define MOTTLE_HOST_VAPOURSYNTH_INTERNAL_H

#include "vs_host.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace host::vs {

// A counted reference to a frame, node or function, which count themselves (retain/release).
template <class T> class Ref {
  public:
    Ref() = default;
    static Ref adopt(T* object) {
        Ref ref;
        ref.object = object;
        return ref;
    }
    static Ref share(T* object) {
        if (object) object->retain();
        return adopt(object);
    }
    Ref(const Ref& other) : object(other.object) {
        if (object) object->retain();
    }
    Ref(Ref&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object, other.object);
        return *this;
    }
    ~Ref() {
        if (object) object->release();
    }
    T* get() const { return object; }
    T* operator->() const { return object; }
    explicit operator bool() const { return object != nullptr; }
    // Hands the reference to the caller.
    T* leak() { return std::exchange(object, nullptr); }

  private:
    T* object = nullptr;
};

const VSAPI* apiTable();
void fillMapApi(VSAPI& api);
void fillFrameApi(VSAPI& api);
void fillFilterApi(VSAPI& api);
void fillCoreApi(VSAPI& api);

// Records a call the frame server would refuse or abort on, in the core's messages as critical.
// core may be null inside a filter call or a plugin function, whose core is then known.
void reportMisuse(VSCore* core, const std::string& text);
// The core whose filter or plugin function this thread is running, or null.
VSCore*& threadCore();
class CoreScope {
  public:
    explicit CoreScope(VSCore* core) : previous(std::exchange(threadCore(), core)) {}
    ~CoreScope() { threadCore() = previous; }
    CoreScope(const CoreScope&) = delete;
    CoreScope& operator=(const CoreScope&) = delete;

  private:
    VSCore* previous;
};

bool sameVideoFormat(const VSVideoFormat& a, const VSVideoFormat& b);
// A format with every field as queryVideoFormat would fill it.
bool validVideoFormat(const VSVideoFormat& format);

} // namespace host::vs

struct VSMapData {
    std::string bytes;
    int hint = dtUnknown;
};

struct VSMapValue {
    int type = ptUnset;
    std::vector<int64_t> ints;
    std::vector<double> floats;
    std::vector<VSMapData> data;
    std::vector<host::vs::Ref<VSNode>> nodes;
    std::vector<host::vs::Ref<VSFrame>> frames;
    std::vector<host::vs::Ref<VSFunction>> functions;
    int size() const;
};

// Keys sorted by name, as mapGetKey enumerates them in the frame server. An error replaces the
// whole content with one "_Error" entry.
struct VSMap {
    std::map<std::string, VSMapValue> values;
    bool failed = false;
};

struct VSFunction {
    std::atomic<int> references{1};
    VSPublicFunction function = nullptr;
    void* userData = nullptr;
    VSFreeFunctionData freeData = nullptr;
    VSCore* core = nullptr;
    void retain() { references.fetch_add(1, std::memory_order_relaxed); }
    void release();
};

// A plane's bytes with guard bands on both sides, shared by every frame that holds the plane.
struct VSPlaneBuffer {
    static constexpr std::size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xA7;
    explicit VSPlaneBuffer(std::size_t size);
    VSPlaneBuffer(const VSPlaneBuffer& other);
    ~VSPlaneBuffer();
    VSPlaneBuffer& operator=(const VSPlaneBuffer&) = delete;
    uint8_t* data() const { return storage + kGuard; }
    bool guardsIntact() const;

    std::size_t size;
    uint8_t* storage;
};

struct VSFrame {
    VSFrame(VSCore* core, const VSVideoFormat& format, int width, int height);
    VSFrame(const VSFrame& other);
    ~VSFrame();
    VSFrame& operator=(const VSFrame&) = delete;
    void retain() const { references.fetch_add(1, std::memory_order_relaxed); }
    void release() const;
    int planeWidth(int plane) const;
    int planeHeight(int plane) const;

    mutable std::atomic<int> references{1};
    VSCore* core;
    VSVideoFormat format;
    int width;
    int height;
    ptrdiff_t stride[3] = {};
    std::shared_ptr<VSPlaneBuffer> planes[3];
    VSMap properties;
};

struct VSNode {
    void retain() { references.fetch_add(1, std::memory_order_relaxed); }
    void release();

    std::atomic<int> references{1};
    VSCore* core = nullptr;
    std::string name;
    VSVideoInfo vi{};
    VSFilterGetFrame getFrame = nullptr;
    VSFilterFree freeInstance = nullptr;
    int mode = fmParallel;
    void* instanceData = nullptr;
    std::vector<VSFilterDependency> dependencies;
    // Guarded by the scheduler's lock: a call that excludes others on this node is running
    // (serialBusy), and the frame an fmFrameState filter is in the middle of (-1 for none).
    bool serialBusy = false;
    int serialFrame = -1;
};

// One request of one frame of one node, from its first call to its result. External requests
// (getFrameAsync) carry callbacks; requests from filters carry the contexts waiting for them.
struct VSFrameContext {
    using Key = std::pair<VSNode*, int>;
    struct Callback {
        VSFrameDoneCallback function;
        void* userData;
    };

    host::vs::Ref<VSNode> node;
    int n = 0;
    uint64_t order = 0;
    bool external = false;
    bool started = false;
    bool failed = false;
    std::string error;
    void* frameData = nullptr;
    // Filled by the running call, without the scheduler's lock: only one thread runs a context.
    std::vector<std::pair<host::vs::Ref<VSNode>, int>> requests;
    // Filled under the scheduler's lock before the context runs again.
    std::vector<std::pair<Key, host::vs::Ref<VSFrame>>> available;
    std::size_t pending = 0;
    std::vector<std::shared_ptr<VSFrameContext>> waiters;
    std::vector<Callback> callbacks;

    void setError(const std::string& text) {
        if (!failed) error = text;
        failed = true;
    }
};

struct VSPluginFunction {
    struct Parameter {
        std::string name;
        int type = ptUnset;
        bool array = false;
        bool optional = false;
        bool empty = false;
    };
    std::string name;
    std::string arguments;
    std::string returnType;
    VSPublicFunction function = nullptr;
    void* functionData = nullptr;
    VSPlugin* plugin = nullptr;
    std::vector<Parameter> parameters;
    // "any" as the last parameter: names beyond the declared ones are passed on unchecked.
    bool acceptsAny = false;
};

struct VSPlugin {
    VSCore* core = nullptr;
    std::string id;
    std::string ns;
    std::string name;
    std::string path;
    int version = 0;
    int apiVersion = 0;
    bool configured = false;
    bool readOnly = false;
    bool modifiable = false;
    void* library = nullptr;
    std::mutex functionsLock;
    std::map<std::string, VSPluginFunction> functions;
};

struct VSLogHandle {
    VSLogHandler handler;
    VSLogHandlerFree freeData;
    void* userData;
};

struct VSCore {
    explicit VSCore(int flags);
    ~VSCore();
    VSCore(const VSCore&) = delete;
    VSCore& operator=(const VSCore&) = delete;

    void log(int type, const std::string& text);

    int flags;
    std::atomic<long> liveFrames{0};
    std::atomic<long> liveNodes{0};

    std::mutex pluginsLock;
    std::vector<std::unique_ptr<VSPlugin>> plugins;
    // Whatever callers keep for as long as the core (the AviSynth bridge's functions), under
    // pluginsLock.
    std::vector<std::shared_ptr<void>> attachments;

    std::mutex logLock;
    std::vector<std::unique_ptr<VSLogHandle>> logHandlers;
    std::vector<std::pair<int, std::string>> messages;

    // The scheduler (filters.cpp).
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<std::shared_ptr<VSFrameContext>> ready;
    std::map<VSFrameContext::Key, std::shared_ptr<VSFrameContext>> active;
    std::vector<std::thread> workers;
    int threads = 1;
    int idleWorkers = 0;
    // Idle workers already woken for work, so each new context wakes another or starts one.
    int wakesPending = 0;
    // Workers blocked in getFrame, for whom others may run.
    int blockedWorkers = 0;
    long outstanding = 0;
    uint64_t nextOrder = 0;
    bool stopping = false;
    std::mutex callbackLock;
};

namespace host::vs {
// Stops the core's workers once every request made so far has been answered.
void stopScheduler(VSCore* core);
} // namespace host::vs

#endif // MOTTLE_HOST_VAPOURSYNTH_INTERNAL_H
