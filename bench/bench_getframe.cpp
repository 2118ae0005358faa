// The whole GetFrame of a 1080p 4:2:0 8-bit clip (var and uvar both set, so all three planes get
// grain), single-threaded, beside a memcpy of the same frame's planes. Hot: one frame, reused.
// Cold: frames cycle through a pool several times the size of the last-level cache, each handed
// to the filter as the only reference, as an upstream filter hands over a fresh frame, so
// MakeWritable has nothing to copy. Curve/: the tonal curve's cold time beside the plain path's
// on the same frames, at 8 and 10 bits, the two filters taking turns frame by frame (the ratio
// of the median frame times is what the curve is held to, at most 1.5x).
// GetFrame/1080pRGB32: the same frame as packed RGB32, its four samples a pixel in one plane.
//
//   bench_getframe [--pool-mib=N] [google benchmark flags]
#include "host.h"
#include "plugin/mottle.h"
#include "unit/grain_access.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

size_t poolBytes = size_t{256} << 20;

constexpr int kPlanes[] = {PLANAR_Y, PLANAR_U, PLANAR_V};

VideoInfo clipInfo(int pixelType = VideoInfo::CS_YV12) {
    VideoInfo vi;
    vi.width = 1920;
    vi.height = 1080;
    vi.pixel_type = pixelType;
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
        // A ramp within the depth's range, so that a curve's gains differ along each row (32 to
        // 223 on the 8-bit scale, each step of it spread over the depth's extra codes).
        const int sampleSize = vi.ComponentSize();
        const int extraBits = vi.BitsPerComponent() - 8;
        for (PVideoFrame& f : frames) {
            for (const int p : kPlanes) {
                BYTE* row = f->GetWritePtr(p);
                const int samples = f->GetPitch(p) / sampleSize;
                for (int y = 0; y < f->GetHeight(p); ++y, row += f->GetPitch(p)) {
                    for (int x = 0; x < samples; ++x) {
                        const int level = 0x20 + (x / 2 + y) % 0xC0;
                        if (sampleSize == 1) {
                            row[x] = static_cast<BYTE>(level);
                        } else {
                            const auto code = static_cast<uint16_t>((level << extraBits) +
                                                                    (x & ((1 << extraBits) - 1)));
                            std::memcpy(row + 2 * x, &code, sizeof code);
                        }
                    }
                }
            }
        }
    }
};

// The curves timed against the plain path: the shortcuts' three points, and the most points a
// curve may have.
grain::ToneCurve benchCurve(const std::string& which) {
    grain::ToneCurve curve;
    if (which == "shortcuts") curve = grain::shortcutCurve(0.5, 1.5, 0.7);
    if (which == "16points") {
        grain::parseCurve("0:0.2 16:0.4 32:0.7 48:1 64:1.2 80:1.4 96:1.5 112:1.6 128:1.6 144:1.5 "
                          "160:1.4 176:1.2 192:1 208:0.8 224:0.6 255:0.4",
                          curve);
    }
    return curve;
}

void runGetFrame(benchmark::State& state, bool cold, bool sse2, int pixelType = VideoInfo::CS_YV12,
                 const std::string& curveName = "") {
    host::Environment env;
    const VideoInfo vi = clipInfo(pixelType);
    Pool pool(env, vi, cold);
    std::vector<PVideoFrame>& frames = pool.frames;
    const size_t bytes = frameBytes(frames[0]);
    const PClip source(new host::SourceClip(vi, [&frames](int n, IScriptEnvironment*) {
        // The pool lets go of its reference, so the filter holds the only one.
        return std::move(frames[static_cast<size_t>(n) % frames.size()]);
    }));
    const PClip filter(grain_access::newMottle(source, 4.0f, 2.0f, 0.0f, 0.0f, 1, false, sse2, &env,
                                               benchCurve(curveName)));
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

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The plain filter and the curved one take turns on frames of one cold pool, a run of frames
// each, so that whatever else the machine does weighs on both alike while neither finds the
// other's noise planes in the cache; each frame is timed on its own and the medians compared.
void runCurvePair(benchmark::State& state, int pixelType, const std::string& curveName,
                  int cpuMask) {
    host::Environment env;
    env.setCpuMask(cpuMask);
    const VideoInfo vi = clipInfo(pixelType);
    Pool pool(env, vi, true);
    std::vector<PVideoFrame>& frames = pool.frames;
    const PClip source(new host::SourceClip(vi, [&frames](int n, IScriptEnvironment*) {
        return std::move(frames[static_cast<size_t>(n) % frames.size()]);
    }));
    const PClip filters[2] = {
        PClip(grain_access::newMottle(source, 4.0f, 2.0f, 0.0f, 0.0f, 1, false, true, &env)),
        PClip(grain_access::newMottle(source, 4.0f, 2.0f, 0.0f, 0.0f, 1, false, true, &env,
                                      benchCurve(curveName)))};
    constexpr int kRun = 32;
    std::vector<double> seconds[2];
    int n = 0;
    for (auto _ : state) {
        double both = 0.0;
        for (int f = 0; f < 2; ++f) {
            for (int i = 0; i < kRun; ++i) {
                const auto start = std::chrono::steady_clock::now();
                PVideoFrame out = filters[f]->GetFrame(n, &env);
                const auto stop = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(out.get());
                frames[static_cast<size_t>(n) % frames.size()] = std::move(out);
                n = (n + 1) % vi.num_frames;
                const double t = std::chrono::duration<double>(stop - start).count();
                seconds[f].push_back(t);
                both += t;
            }
        }
        state.SetIterationTime(both);
    }
    state.counters["plain_ms"] = median(seconds[0]) * 1e3;
    state.counters["curve_ms"] = median(seconds[1]) * 1e3;
    state.counters["ratio"] = median(seconds[1]) / median(seconds[0]);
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
    for (const char* c : {"hot", "cold"}) {
        const bool cold = std::string(c) == "cold";
        benchmark::RegisterBenchmark(
            (std::string("GetFrame/1080pRGB32/") + c).c_str(),
            [cold](benchmark::State& s) { runGetFrame(s, cold, true, VideoInfo::CS_BGR32); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    // The tonal curve against the plain path, cold, at 8 and 10 bits, frame by frame in turn.
    for (const auto& [depth, pixelType] : std::vector<std::pair<std::string, int>>{
             {"8", VideoInfo::CS_YV12}, {"10", VideoInfo::CS_YUV420P10}}) {
        for (const char* curve : {"shortcuts", "16points"}) {
            // Also as a CPU without AVX2 runs it, on the SSE kernels.
            for (const bool avx2 : {true, false}) {
                const std::string name = std::string("Curve/") + curve + "/1080p420p" + depth +
                                         "/cold" + (avx2 ? "" : "/noAVX2");
                const int type = pixelType;
                const std::string which = curve;
                const int mask = avx2 ? ~0 : ~CPUF_AVX2;
                benchmark::RegisterBenchmark(name.c_str(),
                                             [type, which, mask](benchmark::State& s) {
                                                 runCurvePair(s, type, which, mask);
                                             })
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime();
            }
        }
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
    std::printf("\n%-44s %10s %10s %9s\n", "tonal curve, cold (medians)", "plain ms", "curve ms",
                "vs plain");
    for (const auto& [name, c] : reporter.counters) {
        if (c.count("ratio") == 0) continue; // the plain GetFrame runs
        std::printf("%-44s %10.3f %10.3f %8.2fx\n", name.c_str(), c.at("plain_ms"),
                    c.at("curve_ms"), c.at("ratio"));
    }
    benchmark::Shutdown();
    return 0;
}
