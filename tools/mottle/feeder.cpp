#include "feeder.h"

#include "timing.h"

#include <cstring>
#include <new>

namespace tool {
namespace {

constexpr size_t kPoolFrames = 64;

PVideoFrame copyFrame(host::Environment& env, const VideoInfo& vi, const PVideoFrame& src) {
    PVideoFrame dst = env.NewVideoFrame(vi);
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

PVideoFrame blankFrame(host::Environment& env, const VideoInfo& vi) {
    PVideoFrame f = env.NewVideoFrame(vi);
    for (const int plane : host::planesOf(vi)) {
        BYTE* p = f->GetWritePtr(plane);
        for (int y = 0; y < f->GetHeight(plane); ++y) {
            std::memset(p + static_cast<ptrdiff_t>(y) * f->GetPitch(plane), 0,
                        static_cast<size_t>(f->GetRowSize(plane)));
        }
    }
    return f;
}

} // namespace

std::string noMemory(const std::string& purpose, const VideoInfo& vi) {
    return "not enough memory " + purpose + " (" + std::to_string(vi.width) + "x" +
           std::to_string(vi.height) + " frames)";
}

PVideoFrame Feeder::get(int n) {
    const int i = n - start;
    std::unique_lock<std::mutex> guard(lock);
    if (i < 0) throw host::Error("frame " + std::to_string(n) + " comes before --start");
    if (const auto it = parked.find(i); it != parked.end()) {
        PVideoFrame f = std::move(it->second);
        parked.erase(it);
        return f;
    }
    if (i < nextIndex && !atEnd(i)) {
        throw host::Error("frame " + std::to_string(n) +
                          " asked for twice; the input cannot be read again");
    }
    if (error) throw StreamError(*error);
    try {
        while (!ended && nextIndex <= i) {
            PVideoFrame f = takeFrame();
            bool got = false;
            const auto t = Clock::now();
            try {
                got = reader.readFrame(f);
            } catch (const std::exception& e) {
                error = e.what();
                throw;
            }
            readSeconds += secondsSince(t);
            if (!got) {
                ended = true;
                endIndex = nextIndex;
                break;
            }
            params[nextIndex] = reader.lastFrameParams();
            if (nextIndex == previewIndex) previewInput = copyFrame(env, vi, f);
            if (nextIndex == i) {
                ++nextIndex;
                return f;
            }
            parked.emplace(nextIndex++, std::move(f));
        }
    } catch (const std::bad_alloc&) {
        // Numbered as the reader numbers its frames, since it takes the reader's place.
        error = "frame " + std::to_string(nextIndex) + ": " + noMemory("to read it", vi);
        throw StreamError(*error);
    }
    // Past the end of an input of unknown length: the sink drops these unwritten.
    guard.unlock();
    try {
        return blankFrame(env, vi);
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
    const std::lock_guard<std::mutex> guard(lock);
    if (ended || error) return;
    PVideoFrame f = frameAfterTheLast();
    reader.readFrame(f);
}

bool Feeder::moreFrames() {
    const std::lock_guard<std::mutex> guard(lock);
    if (ended || error) return false;
    PVideoFrame f = frameAfterTheLast();
    return reader.readFrame(f);
}

std::optional<std::string> Feeder::failure() {
    const std::lock_guard<std::mutex> guard(lock);
    return error;
}

PVideoFrame Feeder::preview() {
    const std::lock_guard<std::mutex> guard(lock);
    return previewInput;
}

// Called with the lock held: a frame to read the one after the last wanted into.
PVideoFrame Feeder::frameAfterTheLast() {
    try {
        return takeFrame();
    } catch (const std::bad_alloc&) {
        error = "frame " + std::to_string(nextIndex) + ": " + noMemory("to read it", vi);
        throw StreamError(*error);
    }
}

// Called with the lock held. A recycled frame may still be held by the frame server for a
// moment after the sink returned; such a one is dropped rather than waited for.
PVideoFrame Feeder::takeFrame() {
    while (!pool.empty()) {
        PVideoFrame f = std::move(pool.back());
        pool.pop_back();
        if (f->IsWritable()) return f;
    }
    return env.NewVideoFrame(vi);
}

} // namespace tool
