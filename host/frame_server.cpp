#include "host.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace host {

namespace {

// How far workers may run ahead of the frame the caller is waiting for, per thread.
constexpr int kAheadPerThread = 4;

struct Slot {
    PVideoFrame frame;
    std::string error;
    bool failed = false;
};

} // namespace

struct FrameServer::Impl {
    Environment& env;
    int threadCount = 1;
    bool shared = true;
    bool serialised = true; // a shared instance that is not MT_NICE_FILTER: one call at a time
    std::vector<PClip> instances;
    std::mutex sharedLock;
};

FrameServer::FrameServer(Environment& env, std::string function, std::vector<AVSValue> args,
                         std::vector<std::string> names, int threads)
    : impl(new Impl{env, std::max(1, threads), true, true, {}, {}}) {
    const auto make = [&]() {
        const AVSValue made = env.invoke(function, args, names);
        if (!made.IsClip() || !made.AsClip()) throw Error(function + " did not return a clip");
        return made.AsClip();
    };
    impl->instances.push_back(make());
    const int mode = impl->instances.front()->SetCacheHints(CACHE_GET_MTMODE, 0);
    // As the frame server does: a nice filter serves every thread from one instance at once, a
    // multi-instance one gets an instance per thread, and anything else one call at a time.
    impl->serialised = mode != MT_NICE_FILTER;
    if (mode == MT_MULTI_INSTANCE && impl->threadCount > 1) {
        impl->shared = false;
        while (static_cast<int>(impl->instances.size()) < impl->threadCount) {
            impl->instances.push_back(make());
        }
    }
}

FrameServer::~FrameServer() = default;

const VideoInfo& FrameServer::videoInfo() const {
    return impl->instances.front()->GetVideoInfo();
}

int FrameServer::threads() const {
    return impl->threadCount;
}

void FrameServer::serve(int first, int count,
                        const std::function<void(int n, const PVideoFrame&)>& sink) {
    if (count <= 0) return;
    // Frame numbers are ints; a range reaching past the largest one has no frames to serve.
    if (static_cast<long long>(first) + count > INT_MAX) {
        throw Error("frames " + std::to_string(first) + " to " +
                    std::to_string(static_cast<long long>(first) + count - 1) +
                    " lie outside the frame numbers a clip can have");
    }
    const int end = first + count;
    const int ahead = kAheadPerThread * impl->threadCount;

    std::mutex lock;
    std::condition_variable changed;
    std::map<int, Slot> done;
    int nextClaim = first;
    int delivered = first; // the frame the caller waits for
    bool stop = false;

    const auto work = [&](int worker) {
        IClip* clip = impl->instances[impl->shared ? 0 : static_cast<std::size_t>(worker)].get();
        for (;;) {
            int n = 0;
            {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [&] {
                    // As a difference: delivered + ahead overflows near the last frame number.
                    return stop || nextClaim >= end || nextClaim - delivered < ahead;
                });
                if (stop || nextClaim >= end) return;
                n = nextClaim++;
            }
            Slot slot;
            try {
                if (impl->shared && impl->serialised) {
                    const std::lock_guard<std::mutex> serial(impl->sharedLock);
                    slot.frame = clip->GetFrame(n, &impl->env);
                } else {
                    slot.frame = clip->GetFrame(n, &impl->env);
                }
                if (!slot.frame) throw Error("no frame returned");
            } catch (...) {
                slot.failed = true;
                slot.error = currentErrorMessage();
            }
            {
                const std::lock_guard<std::mutex> guard(lock);
                // Frames before a failed one were all claimed already and still arrive.
                if (slot.failed) stop = true;
                done.emplace(n, std::move(slot));
            }
            changed.notify_all();
        }
    };

    std::vector<std::thread> workers;
    const auto halt = [&] {
        {
            const std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        changed.notify_all();
        for (std::thread& t : workers)
            t.join();
        workers.clear();
    };

    try {
        for (int i = 0; i < impl->threadCount; ++i)
            workers.emplace_back(work, i);
        for (int n = first; n < end; ++n) {
            Slot slot;
            {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [&] { return done.count(n) != 0; });
                slot = std::move(done[n]);
                done.erase(n);
                delivered = n + 1;
            }
            changed.notify_all();
            if (slot.failed) throw Error("frame " + std::to_string(n) + ": " + slot.error);
            sink(n, slot.frame);
        }
    } catch (...) {
        halt();
        throw;
    }
    halt();
}

} // namespace host
