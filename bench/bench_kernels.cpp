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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// Times one pass per iteration over the pool's frames, in place or (beside) into a cold frame half
// a pool away, as the cold copy writes; pass(dst, src, n) grains frame n.
template <typename Sample, typename Pass>
void runFrames(benchmark::State& state, Frames& pool, bool beside, Pass pass) {
    const size_t count = pool.frames.size();
    const auto frameAt = [&](size_t i) {
        return reinterpret_cast<Sample*>(pool.frames[i % count].data.get());
    };
    int64_t n = 0;
    for (auto _ : state) {
        const size_t i = static_cast<size_t>(n);
        Sample* src = frameAt(i);
        Sample* dst = beside ? frameAt(i + count / 2) : src;
        pass(dst, src, n);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pool.frameBytes));
}

template <typename Sample, typename Noise>
void runKernel(benchmark::State& state,
               void (*kernel)(Sample*, int, const Sample*, int, int, int, const Noise*, int, int),
               Geometry g, bool cold, bool beside, int bits) {
    Frames pool(g, sizeof(Sample), cold);
    const NoisePlane<Noise> noise(g);
    const int pitch = pool.pitchBytes / static_cast<int>(sizeof(Sample));
    runFrames<Sample>(state, pool, beside, [&](Sample* dst, const Sample* src, int64_t n) {
        kernel(dst, pitch, src, pitch, g.width, g.height,
               noise.elements.data() + noise.offsetFor(n), noise.stride, bits);
    });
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
    runFrames<Sample>(state, pool, beside, [&](Sample* dst, const Sample* src, int64_t n) {
        kernel(dst, pitch, src, pitch, g.width, g.height,
               noise.elements.data() + noise.offsetFor(n), noise.stride, bits, tables.view, nullptr,
               0, 0, 0, nullptr);
    });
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

using Timing = std::function<void(benchmark::State&, Geometry, bool cold, bool beside)>;

// One kernel at one depth. A case that is not timed is an x86 kernel the selector would not
// choose on this machine.
struct KernelCase {
    std::string name;
    int sampleSize;
    bool curve;
    Timing run;
    bool timed;
};

template <typename Sample, typename Noise>
KernelCase noiseCase(const char* name,
                     void (*kernel)(Sample*, int, const Sample*, int, int, int, const Noise*, int,
                                    int),
                     int bits, bool timed = true) {
    return {name, sizeof(Sample), false,
            [=](benchmark::State& s, Geometry g, bool cold, bool beside) {
                runKernel(s, kernel, g, cold, beside, bits);
            },
            timed};
}

template <typename Sample, typename Noise>
KernelCase curveCase(const char* name,
                     void (*kernel)(Sample*, int, const Sample*, int, int, int, const Noise*, int,
                                    int, const kernels::CurveTable&, const Sample*, int, int, int,
                                    const kernels::CurvePartner<Sample, Noise>*),
                     int bits, bool timed = true) {
    return {name, sizeof(Sample), true,
            [=](benchmark::State& s, Geometry g, bool cold, bool beside) {
                runCurve(s, kernel, g, cold, beside, bits);
            },
            timed};
}

std::vector<KernelCase> kernelCases([[maybe_unused]] const kernels::KernelSet& simd) {
    namespace k = kernels;
    std::vector<KernelCase> table = {
        noiseCase("addNoise8", k::addNoise8, 8),
        noiseCase("addNoise8Blocks", k::addNoise8Blocks, 8),
        noiseCase("addNoise16", k::addNoise16, 10),
        noiseCase("addNoise16Blocks", k::addNoise16Blocks, 10),
        noiseCase("addNoiseFloat", k::addNoiseFloat, 32),
        noiseCase("addNoiseFloatBlocks", k::addNoiseFloatBlocks, 32),
        curveCase("addCurve8", k::addCurve8, 8),
        curveCase("addCurve8Blocks", k::addCurve8Blocks, 8),
        curveCase("addCurve8PiecesBlocks", k::addCurve8PiecesBlocks, 8),
        curveCase("addCurve16", k::addCurve16, 10),
        curveCase("addCurve16Blocks", k::addCurve16Blocks, 10),
        curveCase("addCurve16PiecesBlocks", k::addCurve16PiecesBlocks, 10),
        curveCase("addCurveFloat", k::addCurveFloat, 32),
        curveCase("addCurveFloatBlocks", k::addCurveFloatBlocks, 32),
#if defined(MOTTLE_HAVE_SIMD)
        noiseCase("addNoise8Sse2", k::addNoise8Sse2, 8, simd.add8 == k::addNoise8Sse2),
        noiseCase("addNoise16Sse41", k::addNoise16Sse41, 10, simd.add16 == k::addNoise16Sse41),
        noiseCase("addNoiseFloatSse2", k::addNoiseFloatSse2, 32,
                  simd.addFloat == k::addNoiseFloatSse2),
        curveCase("addCurve8Sse2", k::addCurve8Sse2, 8, simd.curve8 == k::addCurve8Sse2),
        curveCase("addCurve16Sse41", k::addCurve16Sse41, 10, simd.curve16 == k::addCurve16Sse41),
        curveCase("addCurveFloatSse2", k::addCurveFloatSse2, 32,
                  simd.curveFloat == k::addCurveFloatSse2),
#endif
    };
    return table;
}

// Per frame size and case, each sample size's copy and then its kernels, the add kernels before
// the curve ones, each family in the order of the table.
void registerAll(std::vector<KernelCase> table) {
    std::stable_sort(table.begin(), table.end(),
                     [](const KernelCase& a, const KernelCase& b) { return a.curve < b.curve; });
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
                for (const KernelCase& kc : table) {
                    if (kc.sampleSize != size || !kc.timed) continue;
                    const std::string name = kc.name + tail;
                    const Timing run = kc.run;
                    benchmark::RegisterBenchmark(
                        name.c_str(), [=](benchmark::State& s) { run(s, g, cold, beside); })
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                    entries.push_back({name, copy, static_cast<double>(Frames::bytesOf(g, size))});
                }
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    poolBytes = initialize(argc, argv);
    registerAll(kernelCases(kernels::selectKernels(host::detectCpuFlags(), true)));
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
