#include "feeder.h"

#include "timing.h"

#include <cstring>
#include <new>
#include <system_error>

namespace tool {
namespace {

constexpr size_t kPoolFrames = 64;

PVideoFrame copyFrame(host::Environment& env, const VideoInfo& vi, const PVideoFrame& src) {
    PVideoFrame dst = env.newFrameToFill(vi);
    for (const int plane : host::planesOf(vi)) {
        const int rowSize = src->GetRowSize(plane), height = src->GetHeight(plane);
        const BYTE* from = src->GetReadPtr(plane);
        BYTE* to = dst->GetWritePtr(plane);
        for (int y = 0; y < height; ++y) {
            std::memcpy(to + static_cast<ptrdiff_t>(y) * dst->GetPitch(plane),
                        from + static_cast<ptrdiff_t>(y) * src->GetPitch(plane),
                        static_cast<size_t>(rowSize));
        }
    }
    return dst;
}

} // namespace

std::string noMemory(const std::string& purpose, const VideoInfo& vi) {
    return "not enough memory " + purpose + " (" + std::to_string(vi.width) + "x" +
           std::to_string(vi.height) + " frames)";
}

Feeder::Feeder(FrameReader& r, host::Environment& e, int firstFrame, int previewAt,
               double& readTime, int readAhead, std::optional<long long> limit)
    : reader(r), env(e), vi(r.format().vi), start(firstFrame), previewIndex(previewAt),
      readSeconds(readTime), aheadLimit(static_cast<size_t>(readAhead < 1 ? 1 : readAhead)),
      frameLimit(limit) {
}

Feeder::~Feeder() {
    finish();
}

void Feeder::finish() {
    {
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    room.notify_all();
    if (thread.joinable()) thread.join();
}

// Reads the next frame, with the lock held on entry and on return but not while reading, so the
// workers take parked frames and the sink gives frames back meanwhile. False once nothing more
// will be read: the end, a failure, or the limit.
bool Feeder::readNext(std::unique_lock<std::mutex>& guard) {
    const int index = nextIndex;
    const auto done = [&] {
        readerDone = true;
        arrived.notify_all();
        return false;
    };
    if (stopping || (frameLimit && index >= *frameLimit)) return done();
    PVideoFrame f;
    try {
        f = takeFrame();
    } catch (const std::bad_alloc&) {
        // Numbered as the reader numbers its frames, since it takes the reader's place.
        error = "frame " + std::to_string(index) + ": " + noMemory("to read it", vi);
        return done();
    }
    reading = true;
    guard.unlock();
    bool got = false;
    std::string frameParams;
    PVideoFrame previewCopy;
    std::optional<std::string> failed;
    const auto t = Clock::now();
    try {
        got = reader.readFrame(f);
        if (got) frameParams = reader.lastFrameParams();
        if (got && index == previewIndex) previewCopy = copyFrame(env, vi, f);
    } catch (const std::bad_alloc&) {
        failed = "frame " + std::to_string(index) + ": " + noMemory("to read it", vi);
    } catch (const std::exception& e) {
        failed = e.what();
    }
    const double seconds = secondsSince(t);
    guard.lock();
    reading = false;
    readSeconds += seconds;
    if (failed) {
        error = failed;
        return done();
    }
    if (!got) {
        ended = true;
        endIndex = index;
        return done();
    }
    if (previewCopy) previewInput = previewCopy;
    params[index] = std::move(frameParams);
    parked.emplace(index, std::move(f));
    nextIndex = index + 1;
    arrived.notify_all();
    return true;
}

void Feeder::readAhead() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        room.wait(guard, [&] { return stopping || parked.size() < aheadLimit; });
        if (!readNext(guard)) return;
    }
}

PVideoFrame Feeder::get(int n) {
    const int i = n - start;
    std::unique_lock<std::mutex> guard(lock);
    if (i < 0) throw host::Error("frame " + std::to_string(n) + " comes before --start");
    if (!started) {
        // Started by the first request, so that a filter which fails to start reads nothing.
        started = true;
        try {
            thread = std::thread(&Feeder::readAhead, this);
        } catch (const std::system_error&) {
            // Short of memory or of processes: the workers read for themselves, one at a time.
        }
    }
    for (;;) {
        if (parked.count(i) != 0 || i < nextIndex || readerDone) break;
        if (thread.joinable() || reading)
            arrived.wait(guard);
        else
            readNext(guard);
    }
    if (const auto it = parked.find(i); it != parked.end()) {
        PVideoFrame f = std::move(it->second);
        parked.erase(it);
        room.notify_one();
        return f;
    }
    if (i < nextIndex) {
        throw host::Error("frame " + std::to_string(n) +
                          " asked for twice; the input cannot be read again");
    }
    if (error) throw StreamError(*error);
    if (!atEnd(i)) throw host::Error("frame " + std::to_string(n) + " lies past the frames read");
    // Past the end of an input of unknown length: the sink drops these unwritten, so what they
    // hold does not matter.
    try {
        return takeFrame();
    } catch (const std::bad_alloc&) {
        throw host::Error(noMemory("for a frame", vi));
    }
}

void Feeder::recycle(PVideoFrame f) {
    const std::lock_guard<std::mutex> guard(lock);
    if (pool.size() < kPoolFrames) pool.push_back(std::move(f));
}

bool Feeder::pastEnd(int i) {
    const std::lock_guard<std::mutex> guard(lock);
    return atEnd(i);
}

std::string Feeder::takeParams(int i) {
    const std::lock_guard<std::mutex> guard(lock);
    const auto it = params.find(i);
    if (it == params.end()) return {};
    std::string p = std::move(it->second);
    params.erase(it);
    return p;
}

void Feeder::checkEnd() {
    finish();
    if (ended || error) return;
    reader.skipFrame();
}

bool Feeder::moreFrames() {
    finish();
    if (ended || error) return false;
    return reader.skipFrame();
}

std::optional<std::string> Feeder::failure() {
    const std::lock_guard<std::mutex> guard(lock);
    return error;
}

PVideoFrame Feeder::preview() {
    const std::lock_guard<std::mutex> guard(lock);
    return previewInput;
}

// Called with the lock held. A recycled frame may still be held by the frame server for a
// moment after the sink returned; such a one is dropped rather than waited for. Every sample of
// a frame is read into, so new ones are not zeroed first.
PVideoFrame Feeder::takeFrame() {
    while (!pool.empty()) {
        PVideoFrame f = std::move(pool.back());
        pool.pop_back();
        if (f->IsWritable()) return f;
    }
    return env.newFrameToFill(vi);
}

} // namespace tool
