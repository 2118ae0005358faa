// Each sample and curve kernel, scalar, portable and SIMD, on whole 1080p and 2160p planes beside a
// memcpy of the same frame, single-threaded, in three cases:
//   hot:  one frame buffer, reused (the frame stays in cache as far as it fits);
//   cold: frames cycle through a pool several times the size of the last-level cache, as frames
//         arriving from an upstream filter do, grained in place;
//   new:  as cold, but written into another cold frame of the pool (source plus noise in one
//         pass, as the filter does with a frame its host still holds); its copy is the same cold
//         memcpy.
// The noise plane is the filter's: a stride rounded up to 16 elements and twice the plane's rows,
// with the window moved per frame as the driver moves it. After the runs a table gives each
// kernel's time as a ratio to the copy of its frame.
//
//   bench_kernels [--pool-mib=N] [google benchmark flags]
#include "grain/gain_table.h"
#include "grain/tone_curve.h"
#include "host.h"
#include "kernels/add_curve.h"
#include "kernels/add_noise.h"
#include "kernels/kernel_set.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

size_t poolBytes = size_t{256} << 20;

struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};

struct Buffer {
    std::unique_ptr<unsigned char, AlignedFree> data;
    size_t bytes = 0;
};

Buffer allocate(size_t bytes) {
    const size_t rounded = (bytes + 63) / 64 * 64;
    Buffer b;
    b.data.reset(static_cast<unsigned char*>(std::aligned_alloc(64, rounded)));
    if (!b.data) std::abort();
    b.bytes = rounded;
    // Touch every page, and give the samples mid-range values so nothing starts saturated.
    std::memset(b.data.get(), 0x40, rounded);
    return b;
}

struct Geometry {
    int width;
    int height;
};
constexpr Geometry k1080{1920, 1080};
constexpr Geometry k2160{3840, 2160};

// A frame pool: one frame when hot, enough to overflow the last-level cache several times when
// cold. Pitch is rounded up to 64 bytes, as the host's frames have it.
struct Frames {
    std::vector<Buffer> frames;
    int pitchBytes = 0;
    size_t frameBytes = 0;
    static size_t bytesOf(Geometry g, int sampleSize) {
        return static_cast<size_t>((g.width * sampleSize + 63) / 64 * 64) * g.height;
    }
    Frames(Geometry g, int sampleSize, bool cold) {
        pitchBytes = (g.width * sampleSize + 63) / 64 * 64;
        frameBytes = static_cast<size_t>(pitchBytes) * g.height;
        const size_t count =
            cold ? std::max<size_t>(2, (poolBytes + frameBytes - 1) / frameBytes) : 1;
        for (size_t i = 0; i < count; ++i)
            frames.push_back(allocate(frameBytes));
    }
};

template <typename Noise> struct NoisePlane {
    std::vector<Noise> elements;
    int stride = 0;
    int length = 0;
    NoisePlane(Geometry g) {
        stride = (g.width + 15) / 16 * 16;
        length = stride * g.height * 2;
        elements.resize(static_cast<size_t>(length));
        uint32_t s = 1;
        for (Noise& e : elements) {
            s = s * 1664525u + 1013904223u;
            e = static_cast<Noise>(static_cast<int>((s >> 24) % 17) - 8);
        }
    }
    // A per-frame window start below half the plane, a multiple of 8, as the driver picks it.
    int offsetFor(int64_t frame) const {
        return static_cast<int>((frame * 2654435761u) % static_cast<uint64_t>(length / 2)) & ~7;
    }
};

template <typename Sample, typename Noise>
void runKernel(benchmark::State& state,
               void (*kernel)(Sample*, int, const Sample*, int, int, int, const Noise*, int, int),
               Geometry g, bool cold, bool beside, int bits) {
    Frames pool(g, sizeof(Sample), cold);
    const NoisePlane<Noise> noise(g);
    const int pitch = pool.pitchBytes / static_cast<int>(sizeof(Sample));
    const size_t count = pool.frames.size();
    int64_t n = 0;
    for (auto _ : state) {
        const auto frameAt = [&](size_t i) {
            return reinterpret_cast<Sample*>(pool.frames[i % count].data.get());
        };
        const size_t i = static_cast<size_t>(n);
        Sample* src = frameAt(i);
        // Beside: into a cold frame half a pool away, as the cold copy writes.
        Sample* dst = beside ? frameAt(i + count / 2) : src;
        kernel(dst, pitch, src, pitch, g.width, g.height,
               noise.elements.data() + noise.offsetFor(n), noise.stride, bits);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pool.frameBytes));
}

// The curve kernels on the same frames, each sample's gain by its own value, with the gain table
// of a three-point curve built for the depth (its pieces too, for the kernels that compute gains).
template <typename Sample, typename Noise>
void runCurve(benchmark::State& state,
              void (*kernel)(Sample*, int, const Sample*, int, int, int, const Noise*, int, int,
                             const kernels::CurveTable&, const Sample*, int, int, int,
                             const kernels::CurvePartner<Sample, Noise>*),
              Geometry g, bool cold, bool beside, int bits) {
    Frames pool(g, sizeof(Sample), cold);
    const NoisePlane<Noise> noise(g);
    grain::ToneCurve curve;
    grain::parseCurve("16:0.5 128:1.5 235:0.7", curve);
    grain::GainTables tables;
    grain::buildGainTables(curve, bits, tables);
    // The noise lies well within the table's range, so the filter would say so.
    tables.view.noiseFits = !std::is_floating_point_v<Noise>;
    const int pitch = pool.pitchBytes / static_cast<int>(sizeof(Sample));
    const size_t count = pool.frames.size();
    int64_t n = 0;
    for (auto _ : state) {
        const auto frameAt = [&](size_t i) {
            return reinterpret_cast<Sample*>(pool.frames[i % count].data.get());
        };
        const size_t i = static_cast<size_t>(n);
        Sample* src = frameAt(i);
        Sample* dst = beside ? frameAt(i + count / 2) : src;
        kernel(dst, pitch, src, pitch, g.width, g.height,
               noise.elements.data() + noise.offsetFor(n), noise.stride, bits, tables.view, nullptr,
               0, 0, 0, nullptr);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pool.frameBytes));
}

void runCopy(benchmark::State& state, Geometry g, int sampleSize, bool cold) {
    Frames pool(g, sampleSize, cold);
    Buffer hotTarget = allocate(pool.frameBytes);
    const size_t count = pool.frames.size();
    int64_t n = 0;
    for (auto _ : state) {
        const unsigned char* src = pool.frames[n % count].data.get();
        // Cold copies write into a cold frame of the pool too, half a pool away.
        unsigned char* dst =
            cold ? pool.frames[(n + count / 2) % count].data.get() : hotTarget.data.get();
        std::memcpy(dst, src, pool.frameBytes);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pool.frameBytes));
}

struct Entry {
    std::string name;
    std::string copy;
    double frameBytes;
};
std::vector<Entry> entries;

void registerAll(const kernels::KernelSet& simd) {
    struct Res {
        const char* name;
        Geometry g;
    };
    const Res resolutions[] = {{"1080p", k1080}, {"2160p", k2160}};
    const char* cases[] = {"hot", "cold", "new"};
    for (const Res& res : resolutions) {
        for (int c = 0; c < 3; ++c) {
            const bool cold = c >= 1;
            const bool beside = c == 2;
            const Geometry g = res.g;
            const std::string tail = std::string("/") + res.name + "/" + cases[c];
            for (const int size : {1, 2, 4}) {
                const std::string copy = "memcpy" + std::to_string(size * 8) + "/" + res.name +
                                         (cold ? "/cold" : "/hot");
                if (!beside) {
                    benchmark::RegisterBenchmark(
                        copy.c_str(), [=](benchmark::State& s) { runCopy(s, g, size, cold); })
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                }
                auto add = [&](const std::string& kernel, auto fn, int bits) {
                    const std::string name = kernel + tail;
                    benchmark::RegisterBenchmark(
                        name.c_str(),
                        [=](benchmark::State& s) { runKernel(s, fn, g, cold, beside, bits); })
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                    entries.push_back({name, copy, static_cast<double>(Frames::bytesOf(g, size))});
                };
                auto addCurve = [&](const std::string& kernel, auto fn, int bits) {
                    const std::string name = kernel + tail;
                    benchmark::RegisterBenchmark(
                        name.c_str(),
                        [=](benchmark::State& s) { runCurve(s, fn, g, cold, beside, bits); })
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                    entries.push_back({name, copy, static_cast<double>(Frames::bytesOf(g, size))});
                };
                if (size == 1) {
                    add("addNoise8", kernels::addNoise8, 8);
                    add("addNoise8Blocks", kernels::addNoise8Blocks, 8);
#if defined(MOTTLE_HAVE_SIMD)
                    if (simd.add8 == kernels::addNoise8Sse2)
                        add("addNoise8Sse2", kernels::addNoise8Sse2, 8);
#endif
                    addCurve("addCurve8", kernels::addCurve8, 8);
                    addCurve("addCurve8Blocks", kernels::addCurve8Blocks, 8);
                    addCurve("addCurve8PiecesBlocks", kernels::addCurve8PiecesBlocks, 8);
#if defined(MOTTLE_HAVE_SIMD)
                    if (simd.curve8 == kernels::addCurve8Sse2)
                        addCurve("addCurve8Sse2", kernels::addCurve8Sse2, 8);
#endif
                } else if (size == 2) {
                    add("addNoise16", kernels::addNoise16, 10);
                    add("addNoise16Blocks", kernels::addNoise16Blocks, 10);
#if defined(MOTTLE_HAVE_SIMD)
                    if (simd.add16 == kernels::addNoise16Sse41)
                        add("addNoise16Sse41", kernels::addNoise16Sse41, 10);
#endif
                    addCurve("addCurve16", kernels::addCurve16, 10);
                    addCurve("addCurve16Blocks", kernels::addCurve16Blocks, 10);
                    addCurve("addCurve16PiecesBlocks", kernels::addCurve16PiecesBlocks, 10);
#if defined(MOTTLE_HAVE_SIMD)
                    if (simd.curve16 == kernels::addCurve16Sse41)
                        addCurve("addCurve16Sse41", kernels::addCurve16Sse41, 10);
#endif
                } else {
                    add("addNoiseFloat", kernels::addNoiseFloat, 32);
                    add("addNoiseFloatBlocks", kernels::addNoiseFloatBlocks, 32);
#if defined(MOTTLE_HAVE_SIMD)
                    if (simd.addFloat == kernels::addNoiseFloatSse2)
                        add("addNoiseFloatSse2", kernels::addNoiseFloatSse2, 32);
#endif
                    addCurve("addCurveFloat", kernels::addCurveFloat, 32);
                    addCurve("addCurveFloatBlocks", kernels::addCurveFloatBlocks, 32);
#if defined(MOTTLE_HAVE_SIMD)
                    if (simd.curveFloat == kernels::addCurveFloatSse2)
                        addCurve("addCurveFloatSse2", kernels::addCurveFloatSse2, 32);
#endif
                }
            }
        }
    }
    (void)simd;
}

} // namespace

int main(int argc, char** argv) {
    poolBytes = initialize(argc, argv);
    registerAll(kernels::selectKernels(host::detectCpuFlags(), true));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-32s %10s %10s %8s %8s\n", "kernel", "ms/frame", "frames/s", "GB/s", "vs copy");
    for (const Entry& e : entries) {
        const auto k = reporter.seconds.find(e.name);
        const auto c = reporter.seconds.find(e.copy);
        if (k == reporter.seconds.end() || c == reporter.seconds.end()) continue;
        // Bytes of the frame per second: each sample read and written back once.
        std::printf("%-32s %10.3f %10.1f %8.2f %7.2fx\n", e.name.c_str(), k->second * 1e3,
                    1.0 / k->second, e.frameBytes / k->second / 1e9, k->second / c->second);
    }
    benchmark::Shutdown();
    return 0;
}
