// Construction of a filter, which is where all of its randomness is paid: the noise planes and
// the seed table for a 1080p 4:2:0 8-bit clip (hcorr and vcorr 0.5) and a 2160p 4:2:0 10-bit one,
// single-threaded. Counters: ms per construction and ns per stored noise element. The same
// shapes are also built by the portable path and by the plain recipe, for comparison; all three
// store the same values.
#include "host.h"
#include "noise/noise_build.h"
#include "plugin/mottle.h"
#include "unit/grain_access.h"
#include "unit/noise_reference.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

struct Case {
    int width;
    int height;
    int pixelType;
    float var;
    float uvar;
    float hcorr;
    float vcorr;
};

constexpr Case k1080p8{1920, 1080, VideoInfo::CS_YV12, 1.0f, 1.0f, 0.5f, 0.5f};
constexpr Case k2160p10{3840, 2160, VideoInfo::CS_YUV420P10, 1.0f, 1.0f, 0.5f, 0.5f};
constexpr int kFrames = 1000;

// Inverted per-iteration rates: the time of one construction, and that time over its elements.
void setCounters(benchmark::State& state, double elements) {
    const auto kPerRun =
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
    state.counters["per_build"] = benchmark::Counter(1.0, kPerRun);
    state.counters["per_element"] = benchmark::Counter(elements, kPerRun);
    state.counters["elements"] = elements;
}

// Through the filter's own constructor, as the host reaches it.
void constructFilter(benchmark::State& state, const Case& c) {
    host::Environment env;
    VideoInfo vi;
    vi.width = c.width;
    vi.height = c.height;
    vi.pixel_type = c.pixelType;
    vi.num_frames = kFrames;
    vi.SetFPS(25, 1);
    const PClip source = new host::SourceClip(vi, std::vector<PVideoFrame>{});
    double elements = 0;
    for (auto _ : state) {
        const PClip filter =
            grain_access::newMottle(source, c.var, c.uvar, c.hcorr, c.vcorr, 1, false, true, &env);
        const grain::Grain& m = grain_access::of(filter);
        elements =
            static_cast<double>(grain_access::noiseLength(m, 0)) + grain_access::noiseLength(m, 1);
        benchmark::DoNotOptimize(grain_access::noiseInt(m, 0).data());
    }
    setCounters(state, elements);
}

noise::NoisePlan planOf(const Case& c) {
    noise::ClipShape shape;
    shape.family = noise::ClipFamily::Yuv;
    shape.width = c.width;
    shape.height = c.height;
    shape.numFrames = kFrames;
    shape.chromaWidthShift = 1;
    shape.chromaHeightShift = 1;
    shape.bits = c.pixelType == VideoInfo::CS_YV12 ? 8 : 10;
    noise::NoiseParams p;
    p.var = c.var;
    p.uvar = c.uvar;
    p.hcorr = c.hcorr;
    p.vcorr = c.vcorr;
    return noise::planNoise(shape, p);
}

void buildPath(benchmark::State& state, const Case& c, int path) {
    const noise::NoisePlan plan = planOf(c);
    for (auto _ : state) {
        uint64_t rng = 1;
        noise::NoiseTables t =
            path < 0 ? noise::buildNoiseTablesReference(plan, rng)
                     : noise::buildNoiseTables(plan, rng, static_cast<noise::BuildPath>(path));
        benchmark::DoNotOptimize(t.noiseInt[0].data());
    }
    setCounters(state, static_cast<double>(plan.length[0]) + plan.length[1]);
}

void BM_Construct1080p8(benchmark::State& s) {
    constructFilter(s, k1080p8);
}
void BM_Construct2160p10(benchmark::State& s) {
    constructFilter(s, k2160p10);
}
void BM_Portable1080p8(benchmark::State& s) {
    buildPath(s, k1080p8, static_cast<int>(noise::BuildPath::Portable));
}
void BM_Reference1080p8(benchmark::State& s) {
    buildPath(s, k1080p8, -1);
}

BENCHMARK(BM_Construct1080p8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Construct2160p10)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Portable1080p8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference1080p8)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
