// Filters and the scheduler that serves their frames from a pool of workers, as the frame server
// does: a filter's getFrame is first called with arInitial, may request input frames and return
// nothing, and is called again with arAllFramesReady once they are all there (or with arError if
// one failed). Requests for a frame already in flight join it. Filter modes limit concurrency per
// node: fmParallel none; fmParallelRequests one arAllFramesReady call at a time; fmUnordered one
// call at a time; fmFrameState one frame at a time, from its first call to its last.
#include "internal.h"

#include <exception>

namespace host::vs {
namespace {

using Context = std::shared_ptr<VSFrameContext>;

// A finished request's result, copied out of its context under the scheduler's lock so that
// runLocked can call back after releasing it. The node is a plain pointer without a reference, so
// the requester's own reference has to keep it alive.
struct Delivery {
    VSFrameContext::Callback callback;
    Ref<VSFrame> frame;
    int n;
    VSNode* node;
    std::string error;
};

// True on pool threads, set once by workerLoop. getFrame reads it to learn whether its wait takes
// a worker out of service.
thread_local bool tWorker = false;

// An undefined colour family means the format may vary, so it skips the format check. Width and
// height must be both zero, for a varying size, or both positive: 0x0 passes and 640x0 does not.
// At least one frame is required.
bool validVideoInfo(const VSVideoInfo& vi) {
    if (vi.format.colorFamily != cfUndefined && !validVideoFormat(vi.format)) return false;
    if (vi.numFrames < 1 || vi.fpsNum < 0 || vi.fpsDen < 0) return false;
    if ((vi.width == 0) != (vi.height == 0) || vi.width < 0 || vi.height < 0) return false;
    return true;
}

// Tells whether the context's next call must have the node to itself. For fmParallelRequests the
// answer changes from false to true once the first call has begun, so it depends on when it is
// asked.
bool needsSerial(const VSNode& node, const VSFrameContext& ctx) {
    switch (node.mode) {
    case fmParallel: return false;
    case fmParallelRequests: return ctx.started;
    default: return true;
    }
}

bool runnable(const VSNode& node, const VSFrameContext& ctx) {
    if (!needsSerial(node, ctx)) return true;
    if (node.serialBusy) return false;
    // A frame number is never negative, so -1 marks a node with no frame in progress. An
    // fmFrameState node whose frame 5 waits for inputs has serialFrame 5 and is not busy: frame 5
    // may go on, frame 6 is held back.
    return node.mode != fmFrameState || node.serialFrame == -1 || node.serialFrame == ctx.n;
}

void startWorkerLocked(VSCore* core);

void workerLoop(VSCore* core);

// Hands a context that can run to the workers. Requests made by filters go first, so a frame in
// progress finishes before new ones start.
void queueLocked(VSCore* core, const Context& ctx, bool front) {
    if (front)
        core->ready.push_front(ctx);
    else
        core->ready.push_back(ctx);
    // Counts wakes that were sent but not yet taken up. With two workers idle and one wake
    // pending, another is woken; with one idle and one pending, that worker is spoken for, so a
    // new thread is started if the limit allows. Failing both, a busy worker finds the context on
    // its next scan.
    if (core->idleWorkers > core->wakesPending) {
        ++core->wakesPending;
        // Each worker blocked in getFrame raises the limit by one: 4 threads with 1 blocked allow
        // 5 workers.
        core->wake.notify_one();
    } else if (static_cast<int>(core->workers.size()) < core->threads + core->blockedWorkers)
        startWorkerLocked(core);
}

void startWorkerLocked(VSCore* core) {
    // The new thread first takes core->lock, which the caller holds, so it sees the queue only
    // after the caller has finished its changes.
    core->workers.emplace_back(workerLoop, core);
}

// Ends a context with its frame or its error, and passes the result on to whoever waits for it.
void completeLocked(VSCore* core, const Context& ctx, Ref<VSFrame> frame,
                    std::vector<Delivery>& deliveries) {
    VSFrameContext::Key key(ctx->node.get(), ctx->n);
    auto found = core->active.find(key);
    // Only requests made by filters are entered in active. A request from outside can share its
    // key with one of those, so the entry is erased only if it is this very context.
    if (found != core->active.end() && found->second == ctx) core->active.erase(found);
    for (const Context& waiter : ctx->waiters) {
        if (ctx->failed)
            waiter->setError(ctx->error);
        else
            waiter->available.emplace_back(key, frame);
        // A waiter is queued when its last input has ended, even if an earlier one failed, so its
        // arError call comes after all of them. A filter that asked for the same frame twice is
        // listed twice with pending 2, and both steps are taken here.
        if (--waiter->pending == 0) queueLocked(core, waiter, true);
    }
    ctx->waiters.clear();
    ctx->available.clear();
    for (const VSFrameContext::Callback& callback : ctx->callbacks)
        deliveries.push_back({callback, ctx->failed ? Ref<VSFrame>() : frame, ctx->n, key.first,
                              ctx->failed ? ctx->error : std::string()});
    // Every reference the request held goes before anyone hears of its result, so a caller that
    // frees its nodes on the last frame finds none left. Free functions of filters may run here,
    // under the scheduler's lock; they may only release what they hold.
    ctx->node = Ref<VSNode>();
    // The count can reach zero before the callback has run. stopScheduler still waits for it,
    // because it joins the worker that makes the call.
    if (ctx->external && --core->outstanding == 0) core->drained.notify_all();
}

// Checks what a filter returned against what it declared.
std::string checkFrame(const VSNode& node, const VSFrame* frame) {
    const VSVideoInfo& vi = node.vi;
    // An undefined format or a zero width in the declaration means the property may vary from
    // frame to frame, so there is nothing to compare. The guard check below applies to every
    // frame.
    if (vi.format.colorFamily != cfUndefined && !sameVideoFormat(vi.format, frame->format))
        return "Filter " + node.name + " returned a frame that is not of the declared format";
    if (vi.width && (frame->width != vi.width || frame->height != vi.height))
        return "Filter " + node.name + " returned a frame of " + std::to_string(frame->width) +
               "x" + std::to_string(frame->height) + " but declared " + std::to_string(vi.width) +
               "x" + std::to_string(vi.height);
    for (int p = 0; p < frame->format.numPlanes; ++p)
        if (!frame->planes[p]->guardsIntact())
            return "Filter " + node.name + " wrote outside plane " + std::to_string(p);
    return {};
}

// Runs one call of a context's filter, the scheduler's lock released during the call.
void runLocked(VSCore* core, std::unique_lock<std::mutex>& lock, const Context& ctx) {
    VSNode* node = ctx->node.get();
    // Decided once, before started is set. For fmParallelRequests a second look after the call
    // would give true for a first call too, and would clear a serialBusy that belongs to another
    // context.
    bool serial = needsSerial(*node, *ctx);
    if (serial) {
        node->serialBusy = true;
        if (node->mode == fmFrameState) node->serialFrame = ctx->n;
    }
    // Failure is tested first, because a context with a failed input has also been started and
    // must get arError instead of arAllFramesReady.
    int reason = ctx->failed ? arError : ctx->started ? arAllFramesReady : arInitial;
    ctx->started = true;
    // Kept from before the call, to tell an input that failed earlier from an error the filter
    // sets during this call.
    bool wasFailed = ctx->failed;
    // From here to the next lock no scheduler state is touched. The context itself can be used
    // freely, as it is neither in the ready queue nor waiting for inputs while its filter runs.
    lock.unlock();

    const VSFrame* returned = nullptr;
    std::string misuse;
    try {
        CoreScope scope(core);
        returned = node->getFrame(ctx->n, reason, node->instanceData, &ctx->frameData, ctx.get(),
                                  core, apiTable());
    } catch (...) {
        misuse = "an exception escaped the getFrame of " + node->name;
    }
    // Takes over the reference the filter returned, so a frame refused below is released and not
    // lost.
    Ref<VSFrame> frame = Ref<VSFrame>::adopt(const_cast<VSFrame*>(returned));
    bool done = true;
    // Sorts out the result of the call. The request goes on only if the filter returned nothing,
    // set no error and asked for inputs; in every other case it ends, with a frame or with an
    // error.
    if (!misuse.empty()) {
        ctx->setError(misuse);
    } else if (wasFailed) {
        if (frame) misuse = node->name + " returned a frame after an input failed";
    } else if (ctx->failed) {
        if (frame) misuse = node->name + " returned a frame and set an error";
    } else if (frame) {
        if (!ctx->requests.empty())
            misuse = node->name + " returned a frame with requests outstanding";
        else
            misuse = checkFrame(*node, frame.get());
    } else if (!ctx->requests.empty()) {
        done = false;
    } else {
        misuse = node->name + " returned no frame and requested none";
    }
    if (!misuse.empty()) {
        reportMisuse(core, misuse);
        ctx->setError(misuse);
    }
    // Done before the lock is taken again, so a frame that is thrown away is released outside the
    // scheduler's lock.
    if (ctx->failed) frame = Ref<VSFrame>();

    std::vector<Delivery> deliveries;
    lock.lock();
    // Must come before completeLocked, which drops the request's reference to the node and may
    // destroy it. An fmFrameState node keeps its serialFrame until the frame is done, so other
    // frames stay out between its calls.
    if (serial) {
        node->serialBusy = false;
        if (done && node->mode == fmFrameState) node->serialFrame = -1;
        // Contexts of this node may have been passed over while it was busy, and the workers that
        // skipped them may be asleep. All are woken to scan the queue again.
        core->wake.notify_all();
    }
    if (done) {
        ctx->requests.clear();
        completeLocked(core, ctx, std::move(frame), deliveries);
    } else {
        auto requests = std::move(ctx->requests);
        ctx->requests.clear();
        // Set to the full count before any input is queued. The lock is held throughout, so no
        // input can finish and count down too early.
        ctx->pending = requests.size();
        for (auto& [source, n] : requests) {
            VSFrameContext::Key key(source.get(), n);
            auto found = core->active.find(key);
            if (found != core->active.end()) {
                // The frame is already being made for another request, so this context waits for
                // the same result and no second call is made for it.
                found->second->waiters.push_back(ctx);
                continue;
            }
            auto request = std::make_shared<VSFrameContext>();
            request->node = std::move(source);
            request->n = n;
            request->order = ctx->order;
            // While it waits, the context is in no queue; the entries in its inputs' waiter lists
            // are what keep it alive.
            request->waiters.push_back(ctx);
            core->active.emplace(key, request);
            // Each input goes to the very front, so inputs requested as 1, 2, 3 stand in the queue
            // as 3, 2, 1.
            queueLocked(core, request, true);
        }
    }
    if (!deliveries.empty()) {
        // Callbacks run without the scheduler's lock, so they may request more frames.
        // callbackLock lets one run at a time, and for that reason a callback must not wait in
        // getFrame for a valid frame: waiterDone would need the same lock.
        lock.unlock();
        {
            std::lock_guard<std::mutex> serialised(core->callbackLock);
            for (Delivery& d : deliveries)
                d.callback.function(d.callback.userData, d.frame.leak(), d.n, d.node,
                                    d.error.empty() ? nullptr : d.error.c_str());
        }
        deliveries.clear();
        // Taken again because workerLoop expects to hold the lock when this returns.
        lock.lock();
    }
}

void workerLoop(VSCore* core) {
    tWorker = true;
    std::unique_lock<std::mutex> lock(core->lock);
    while (true) {
        // Looks for the first context that may run, not just the first in line, so a busy serial
        // node does not hold up work for other nodes.
        auto next = core->ready.begin();
        while (next != core->ready.end() && !runnable(*(*next)->node.get(), **next))
            ++next;
        if (next == core->ready.end()) {
            // A worker leaves only when stopping is set and the queue is empty. Otherwise it
            // sleeps until something is queued or a serial node comes free, then scans from the
            // start.
            if (core->stopping && core->ready.empty()) break;
            ++core->idleWorkers;
            core->wake.wait(lock);
            --core->idleWorkers;
            if (core->wakesPending > 0) --core->wakesPending;
            continue;
        }
        Context ctx = std::move(*next);
        core->ready.erase(next);
        runLocked(core, lock, ctx);
    }
}

void VS_CC getFrameAsync(int n, VSNode* node, VSFrameDoneCallback callback,
                         void* userData) noexcept {
    VSCore* core = node->core;
    // With 100 frames, 0 to 99 are valid. A bad number is answered at once on the calling thread,
    // before this returns, and does not count as outstanding. Filters are treated differently:
    // clampFrame moves a number past the end to the last frame.
    if (n < 0 || n >= node->vi.numFrames) {
        std::string error = "Invalid frame number " + std::to_string(n) +
                            " requested, clip only has " + std::to_string(node->vi.numFrames) +
                            " frames";
        callback(userData, nullptr, n, node, error.c_str());
        return;
    }
    auto ctx = std::make_shared<VSFrameContext>();
    ctx->node = Ref<VSNode>::share(node);
    ctx->n = n;
    ctx->external = true;
    ctx->callbacks.push_back({callback, userData});
    std::lock_guard<std::mutex> lock(core->lock);
    ctx->order = core->nextOrder++;
    // Counted only for requests from outside. stopScheduler waits for this to fall to zero, and
    // completeLocked takes it down.
    ++core->outstanding;
    queueLocked(core, ctx, false);
}

struct Waiter {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    const VSFrame* frame = nullptr;
    std::string error;
};

void VS_CC waiterDone(void* userData, const VSFrame* f, int, VSNode*, const char* errorMsg) {
    auto* waiter = static_cast<Waiter*>(userData);
    // The notification is sent with the lock held because the Waiter lives on getFrame's stack: it
    // cannot be destroyed until this function has let go of the lock.
    std::lock_guard<std::mutex> lock(waiter->lock);
    waiter->frame = f;
    if (errorMsg) waiter->error = errorMsg;
    waiter->finished = true;
    waiter->done.notify_one();
}

const VSFrame* VS_CC getFrame(int n, VSNode* node, char* errorMsg, int bufSize) noexcept {
    VSCore* core = node->core;
    // A worker that waits here lets another run in its place, or the pool could stall.
    bool worker = tWorker;
    if (worker) {
        std::lock_guard<std::mutex> lock(core->lock);
        // Raised before the request is queued, so queueLocked already sees the higher limit and
        // can start a replacement worker.
        ++core->blockedWorkers;
    }
    Waiter waiter;
    getFrameAsync(n, node, waiterDone, &waiter);
    {
        std::unique_lock<std::mutex> lock(waiter.lock);
        // For a bad frame number waiterDone has already run on this thread, so finished is true
        // and there is no wait. The flag also guards against spurious wakes.
        waiter.done.wait(lock, [&] { return waiter.finished; });
    }
    if (worker) {
        std::lock_guard<std::mutex> lock(core->lock);
        --core->blockedWorkers;
    }
    // Cuts the message to fit and always ends it: with bufSize 8, up to 7 characters and the
    // terminator are written. On success the buffer gets an empty string.
    if (errorMsg && bufSize > 0) {
        std::size_t size = static_cast<std::size_t>(bufSize);
        std::size_t length = std::min(waiter.error.size(), size - 1);
        waiter.error.copy(errorMsg, length);
        errorMsg[length] = '\0';
    }
    return waiter.frame;
}

// With 100 frames, 150 becomes 99. Requesting, fetching and releasing must all use it, so that the
// keys they build match. Negative numbers pass through unchanged; requestFrameFilter refuses them
// itself.
int clampFrame(const VSNode* node, int n) {
    return n >= node->vi.numFrames ? node->vi.numFrames - 1 : n;
}

void VS_CC requestFrameFilter(int n, VSNode* node, VSFrameContext* frameCtx) noexcept {
    if (n < 0) {
        reportMisuse(node->core, "negative frame " + std::to_string(n) + " requested");
        frameCtx->setError("negative frame number requested from " + node->name);
        return;
    }
    // Only notes the request. runLocked schedules it after the filter has returned, and the shared
    // reference keeps the node alive until then.
    frameCtx->requests.emplace_back(Ref<VSNode>::share(node), clampFrame(node, n));
}

// Gives the filter a reference of its own to an input that has arrived; the context keeps its
// reference until the frame is done or released early. Null means no such input is there. No lock
// is needed, as inputs are added only while the context waits.
const VSFrame* VS_CC getFrameFilter(int n, VSNode* node, VSFrameContext* frameCtx) noexcept {
    VSFrameContext::Key key(node, clampFrame(node, n));
    for (const auto& [have, frame] : frameCtx->available)
        if (have == key) return Ref<VSFrame>(frame).leak();
    return nullptr;
}

// Drops one entry, so a frame that was requested twice can still be fetched once more.
void VS_CC releaseFrameEarly(VSNode* node, int n, VSFrameContext* frameCtx) noexcept {
    VSFrameContext::Key key(node, clampFrame(node, n));
    auto& available = frameCtx->available;
    for (auto it = available.begin(); it != available.end(); ++it)
        if (it->first == key) {
            available.erase(it);
            return;
        }
}

void VS_CC cacheFrame(const VSFrame*, int, VSFrameContext*) noexcept {
}

void VS_CC setFilterError(const char* errorMessage, VSFrameContext* frameCtx) noexcept {
    frameCtx->setError(errorMessage ? errorMessage : "Error: no message given");
}

// Both checks come before anything is allocated or referenced. On failure the filter's free
// function is not called, so instanceData remains the caller's to free.
VSNode* makeNode(const char* name, const VSVideoInfo* vi, VSFilterGetFrame getFrame,
                 VSFilterFree free, int filterMode, const VSFilterDependency* dependencies,
                 int numDeps, void* instanceData, VSCore* core, std::string& error) {
    if (!validVideoInfo(*vi)) {
        error = std::string("The VSVideoInfo structure passed by ") + name + " is invalid.";
        return nullptr;
    }
    if (filterMode < fmParallel || filterMode > fmFrameState) {
        reportMisuse(core, std::string("invalid filter mode given by ") + name);
        error = std::string("invalid filter mode given by ") + name;
        return nullptr;
    }
    auto* node = new VSNode;
    node->core = core;
    node->name = name;
    node->vi = *vi;
    node->getFrame = getFrame;
    node->freeInstance = free;
    node->mode = filterMode;
    node->instanceData = instanceData;
    for (int i = 0; i < numDeps; ++i) {
        // The node holds a reference to each source for its whole life; VSNode::release gives them
        // back.
        dependencies[i].source->retain();
        node->dependencies.push_back(dependencies[i]);
    }
    core->liveNodes.fetch_add(1, std::memory_order_relaxed);
    return node;
}

void VS_CC createVideoFilter(VSMap* out, const char* name, const VSVideoInfo* vi,
                             VSFilterGetFrame getFrame, VSFilterFree free, int filterMode,
                             const VSFilterDependency* dependencies, int numDeps,
                             void* instanceData, VSCore* core) noexcept {
    std::string error;
    VSNode* node = makeNode(name, vi, getFrame, free, filterMode, dependencies, numDeps,
                            instanceData, core, error);
    if (node)
        apiTable()->mapConsumeNode(out, "clip", node, maAppend);
    else
        apiTable()->mapSetError(out, error.c_str());
}

VSNode* VS_CC createVideoFilter2(const char* name, const VSVideoInfo* vi, VSFilterGetFrame getFrame,
                                 VSFilterFree free, int filterMode,
                                 const VSFilterDependency* dependencies, int numDeps,
                                 void* instanceData, VSCore* core) noexcept {
    std::string error;
    return makeNode(name, vi, getFrame, free, filterMode, dependencies, numDeps, instanceData, core,
                    error);
}

void VS_CC createAudioFilter(VSMap* out, const char*, const VSAudioInfo*, VSFilterGetFrame,
                             VSFilterFree, int, const VSFilterDependency*, int, void*,
                             VSCore* core) noexcept {
    reportMisuse(core, "audio filters are not served by this host");
    apiTable()->mapSetError(out, "audio filters are not served by this host");
}

VSNode* VS_CC createAudioFilter2(const char*, const VSAudioInfo*, VSFilterGetFrame, VSFilterFree,
                                 int, const VSFilterDependency*, int, void*,
                                 VSCore* core) noexcept {
    reportMisuse(core, "audio filters are not served by this host");
    return nullptr;
}

int VS_CC setLinearFilter(VSNode*) noexcept {
    return 0;
}

void VS_CC setCacheMode(VSNode*, int) noexcept {
}

void VS_CC setCacheOptions(VSNode*, int, int, int) noexcept {
}

void VS_CC freeNode(VSNode* node) noexcept {
    if (node) node->release();
}

VSNode* VS_CC addNodeRef(VSNode* node) noexcept {
    node->retain();
    return node;
}

// Always video, because both calls that would create an audio node refuse. getAudioInfo returns
// null for the same reason.
int VS_CC getNodeType(VSNode*) noexcept {
    return mtVideo;
}

const VSVideoInfo* VS_CC getVideoInfo(VSNode* node) noexcept {
    return &node->vi;
}

const VSAudioInfo* VS_CC getAudioInfo(VSNode*) noexcept {
    return nullptr;
}

const char* VS_CC getNodeCreationFunctionName(VSNode*, int) noexcept {
    return nullptr;
}

const VSMap* VS_CC getNodeCreationFunctionArguments(VSNode*, int) noexcept {
    return nullptr;
}

const char* VS_CC getNodeName(VSNode* node) noexcept {
    return node->name.c_str();
}

int VS_CC getNodeFilterMode(VSNode* node) noexcept {
    return node->mode;
}

int64_t VS_CC getNodeFilterTime(VSNode*) noexcept {
    return 0;
}

// The array belongs to the node and is not changed after makeNode, so it is valid as long as the
// node is. getNumNodeDependencies gives its length.
const VSFilterDependency* VS_CC getNodeDependencies(VSNode* node) noexcept {
    return node->dependencies.data();
}

int VS_CC getNumNodeDependencies(VSNode* node) noexcept {
    return static_cast<int>(node->dependencies.size());
}

} // namespace

void stopScheduler(VSCore* core) {
    std::vector<std::thread> workers;
    {
        std::unique_lock<std::mutex> lock(core->lock);
        // Waits for the requests from outside to end. Their inputs end before they do, so nothing
        // is left in progress when stopping is set.
        core->drained.wait(lock, [core] { return core->outstanding == 0; });
        core->stopping = true;
        core->wake.notify_all();
        // The threads are moved out so that they can be joined without the lock, which each worker
        // needs in order to leave its loop.
        workers.swap(core->workers);
    }
    // Workers started while these are joined (none should be) are joined on the next round.
    for (std::thread& worker : workers)
        worker.join();
}

void fillFilterApi(VSAPI& api) {
    api.createVideoFilter = createVideoFilter;
    api.createVideoFilter2 = createVideoFilter2;
    api.createAudioFilter = createAudioFilter;
    api.createAudioFilter2 = createAudioFilter2;
    api.setLinearFilter = setLinearFilter;
    api.setCacheMode = setCacheMode;
    api.setCacheOptions = setCacheOptions;
    api.freeNode = freeNode;
    api.addNodeRef = addNodeRef;
    api.getNodeType = getNodeType;
    api.getVideoInfo = getVideoInfo;
    api.getAudioInfo = getAudioInfo;
    api.getFrame = getFrame;
    api.getFrameAsync = getFrameAsync;
    api.getFrameFilter = getFrameFilter;
    api.requestFrameFilter = requestFrameFilter;
    api.releaseFrameEarly = releaseFrameEarly;
    api.cacheFrame = cacheFrame;
    api.setFilterError = setFilterError;
    api.getNodeCreationFunctionName = getNodeCreationFunctionName;
    api.getNodeCreationFunctionArguments = getNodeCreationFunctionArguments;
    api.getNodeName = getNodeName;
    api.getNodeFilterMode = getNodeFilterMode;
    api.getNodeFilterTime = getNodeFilterTime;
    api.getNodeDependencies = getNodeDependencies;
    api.getNumNodeDependencies = getNumNodeDependencies;
}

} // namespace host::vs

void VSNode::release() {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes what other threads did with the node visible before it is
    // torn down.
    if (references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The filter's data goes first, while the source nodes it may still use are alive. Releasing a
    // source can free it in turn, and so on up the chain.
    if (freeInstance) {
        host::vs::CoreScope scope(core);
        freeInstance(instanceData, core, host::vs::apiTable());
    }
    for (VSFilterDependency& dependency : dependencies)
        dependency.source->release();
    // Lowered only after the free function has returned, because ~VSCore reads this count to
    // decide whether the libraries holding that code can be closed.
    core->liveNodes.fetch_sub(1, std::memory_order_relaxed);
    delete this;
}
