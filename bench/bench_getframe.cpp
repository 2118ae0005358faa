// The whole GetFrame of a 1080p 4:2:0 8-bit clip (var and uvar both set, so all three planes get
// grain), single-threaded, beside a memcpy of the same frame's planes. Hot: one frame, reused.
// Cold: frames cycle through a pool several times the size of the last-level cache, each handed
// to the filter as the only reference, as an upstream filter hands over a fresh frame, so
// MakeWritable has nothing to copy.
//
//   bench_getframe [--pool-mib=N] [google benchmark flags]
#include "host.h"
#include "plugin/mottle.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

size_t poolBytes = size_t{256} << 20;

constexpr int kPlanes[] = {PLANAR_Y, PLANAR_U, PLANAR_V};

VideoInfo clipInfo() {
    VideoInfo vi;
    vi.width = 1920;
    vi.height = 1080;
    vi.pixel_type = VideoInfo::CS_YV12;
    vi.num_frames = 1000;
    vi.SetFPS(25, 1);
    return vi;
}

size_t frameBytes(const PVideoFrame& f) {
    size_t bytes = 0;
    for (const int p : kPlanes)
        bytes += static_cast<size_t>(f->GetPitch(p)) * f->GetHeight(p);
    return bytes;
}

struct Pool {
    std::vector<PVideoFrame> frames;
    Pool(host::Environment& env, const VideoInfo& vi, bool cold) {
        // Each frame is held once only: the host hands write pointers to sole owners alone.
        frames.push_back(env.NewVideoFrame(vi));
        const size_t bytes = frameBytes(frames[0]);
        const size_t count = cold ? std::max<size_t>(2, (poolBytes + bytes - 1) / bytes) : 1;
        while (frames.size() < count)
            frames.push_back(env.NewVideoFrame(vi));
        for (PVideoFrame& f : frames) {
            for (const int p : kPlanes)
                std::memset(f->GetWritePtr(p), 128,
                            static_cast<size_t>(f->GetPitch(p)) * f->GetHeight(p));
        }
    }
};

void runGetFrame(benchmark::State& state, bool cold, bool sse2) {
    host::Environment env;
    const VideoInfo vi = clipInfo();
    Pool pool(env, vi, cold);
    std::vector<PVideoFrame>& frames = pool.frames;
    const size_t bytes = frameBytes(frames[0]);
    const PClip source(new host::SourceClip(vi, [&frames](int n, IScriptEnvironment*) {
        // The pool lets go of its reference, so the filter holds the only one.
        return std::move(frames[static_cast<size_t>(n) % frames.size()]);
    }));
    const PClip filter(new Mottle(source, 4.0f, 2.0f, 0.0f, 0.0f, 1, false, sse2, &env));
    int n = 0;
    for (auto _ : state) {
        PVideoFrame out = filter->GetFrame(n, &env);
        benchmark::DoNotOptimize(out.get());
        frames[static_cast<size_t>(n) % frames.size()] = std::move(out);
        n = (n + 1) % vi.num_frames;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void runCopy(benchmark::State& state, bool cold) {
    host::Environment env;
    const VideoInfo vi = clipInfo();
    Pool pool(env, vi, cold);
    PVideoFrame hotTarget = env.NewVideoFrame(vi);
    const size_t count = pool.frames.size();
    const size_t bytes = frameBytes(pool.frames[0]);
    size_t n = 0;
    for (auto _ : state) {
        const PVideoFrame& src = pool.frames[n % count];
        const PVideoFrame& dst = cold ? pool.frames[(n + count / 2) % count] : hotTarget;
        for (const int p : kPlanes) {
            std::memcpy(dst->GetWritePtr(p), src->GetReadPtr(p),
                        static_cast<size_t>(src->GetPitch(p)) * src->GetHeight(p));
        }
        benchmark::ClobberMemory();
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

} // namespace

int main(int argc, char** argv) {
    poolBytes = initialize(argc, argv);
    for (const char* c : {"hot", "cold"}) {
        const bool cold = std::string(c) == "cold";
        const std::string tail = std::string("/1080p420/") + c;
        benchmark::RegisterBenchmark(("memcpy" + tail).c_str(),
                                     [cold](benchmark::State& s) { runCopy(s, cold); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("GetFrame" + tail).c_str(),
                                     [cold](benchmark::State& s) { runGetFrame(s, cold, true); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("GetFrameScalar" + tail).c_str(),
                                     [cold](benchmark::State& s) { runGetFrame(s, cold, false); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-28s %10s %10s %8s\n", "run", "ms/frame", "frames/s", "vs copy");
    for (const char* c : {"hot", "cold"}) {
        const std::string tail = std::string("/1080p420/") + c;
        const auto copy = reporter.seconds.find("memcpy" + tail);
        for (const char* run : {"GetFrame", "GetFrameScalar"}) {
            const auto r = reporter.seconds.find(run + tail);
            if (r == reporter.seconds.end() || copy == reporter.seconds.end()) continue;
            std::printf("%-28s %10.3f %10.1f %7.2fx\n", (run + tail).c_str(), r->second * 1e3,
                        1.0 / r->second, r->second / copy->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
