/*
 * Measures the speed of the selected noise and curve kernels against their scalar counterparts and
 * prints one line per pair. run() holds the picture sizes and hands the kernels that pass the
 * filter to benchAdd or benchCurve. Both fill a Planes from a fresh generator, give nsPerSample a
 * callable that runs one kernel over the whole plane, and print the two medians. The add kernels
 * come from one set chosen up front, while benchCurve selects its own because that choice also
 * takes the gain table. Output samples are not compared here.
 */
#include "bench_kernels_mode.h"

#include "check_random.h"
#include "grain/gain_table.h"
#include "kernels/add_curve.h"
#include "kernels/add_noise.h"
#include "kernels/kernel_set.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

namespace bench_mode {
namespace {

using kernel_check::Rng;
using kernel_check::toSize;

// Odd, so the element at kRuns / 2 is the true median: index 7, with seven times on either side.
constexpr int kRuns = 15;

struct Size {
    const char* name;
    int width;
    int height;
    int bits;
};

// A plane, its source in two copies (the kernels write in place, so repeated runs from one copy
// would drift toward saturation) and a noise plane of the filter's stride, twice the rows.
template <typename Sample, typename Noise> struct Planes {
    // Both are in elements, not bytes, and must stay declared before the vectors, whose
    // initializers use them. A width of 1000 gives pitch 1024 and stride 1008.
    int pitch;
    int stride;
    std::vector<Sample> dst;
    std::vector<Sample> source[2];
    // Twice the pitch and twice the rows, to cover co-located luma when the plane is subsampled by
    // two each way.
    std::vector<Sample> luma;
    std::vector<Noise> noise;

    Planes(const Size& s, Rng& rng)
        : pitch((s.width + 31) / 32 * 32), stride((s.width + 15) / 16 * 16),
          dst(toSize(pitch) * toSize(s.height)), luma(toSize(2 * pitch) * toSize(2 * s.height)),
          noise(toSize(stride) * toSize(2 * s.height)) {
        for (auto& src : source) {
            src.resize(dst.size());
            for (Sample& v : src)
                v = sample(rng, s.bits);
        }
        for (Sample& v : luma)
            v = sample(rng, s.bits);
        // Integer noise stays within 20 codes of zero; float noise is the same range scaled to
        // samples of 0 to 1, about 0.078 at most.
        for (Noise& v : noise)
            v = static_cast<Noise>(rng.uniform(-20.0f, 20.0f) /
                                   (std::is_floating_point_v<Noise> ? 255.0f : 1.0f));
    }

    static Sample sample(Rng& rng, int bits) {
        if constexpr (std::is_floating_point_v<Sample>) {
            (void)bits;
            return rng.uniform(0.0f, 1.0f);
        } else {
            return static_cast<Sample>(rng.range(0, (1 << bits) - 1));
        }
    }
};

// The median time of one call on the whole plane, in ns per sample.
template <typename Call> double nsPerSample(const Size& s, Call call) {
    std::vector<double> times;
    for (int r = 0; r < kRuns; ++r) {
        const auto start = std::chrono::steady_clock::now();
        // Alternates the source copies: of 15 runs, eight read copy 0 and seven read copy 1.
        call(r & 1);
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }
    // Only the middle element is put in its sorted place, which is all the median needs. Padding
    // is left out of the divisor: 1 ms on 1920x1080 is about 0.48 ns per sample.
    std::nth_element(times.begin(), times.begin() + kRuns / 2, times.end());
    return times[kRuns / 2] / (static_cast<double>(s.width) * s.height);
}

// Case-sensitive substring match on the short labels run() passes, not on the printed names:
// "curve" selects all three curve kernels, "luma" none.
bool wanted(const std::string& filter, const char* name) {
    return filter.empty() || std::string(name).find(filter) != std::string::npos;
}

void print(const char* kernel, const char* mask, const Size& s, double scalar, double picked) {
    std::printf("%-17s [mask %-9s] %-12s scalar %7.3f  chosen %7.3f ns/sample  %5.2fx\n", kernel,
                mask, s.name, scalar, picked, scalar / picked);
}

template <typename Sample, typename Noise, typename Kernel>
void benchAdd(const char* name, Kernel scalar, Kernel picked, const Size& s, const char* mask,
              uint64_t seed) {
    // Restarting from the seed keeps a kernel's data independent of which other benchmarks the
    // filter lets through.
    Rng rng(seed);
    Planes<Sample, Noise> p(s, rng);
    const auto time = [&](Kernel k) {
        return nsPerSample(s, [&](int copy) {
            k(p.dst.data(), p.pitch, p.source[copy].data(), p.pitch, s.width, s.height,
              p.noise.data(), p.stride, s.bits);
        });
    };
    print(name, mask, s, time(scalar), time(picked));
}

// The chosen kernel arrives as a pointer to a KernelSet member, since it can only be looked up
// once the table exists.
template <typename Sample, typename Noise, typename Kernel>
void benchCurve(const char* name, Kernel scalar, Kernel kernels::KernelSet::*member, int cpuFlags,
                const Size& s, const char* mask, uint64_t seed, bool chroma) {
    Rng rng(seed);
    Planes<Sample, Noise> p(s, rng);
    grain::GainTables tables;
    grain::ToneCurve curve;
    grain::parseCurve("16:0.5 128:1.5 235:0.7", curve);
    grain::buildGainTables(curve, s.bits, tables);
    kernels::CurveTable table = tables.view;
    // Must be set before selectKernels, which receives this table. Integer noise may claim to fit
    // only while it lies in [-(1 << shift), 1 << shift), so widening the draw in Planes means
    // checking this again.
    table.noiseFits = !std::is_floating_point_v<Noise>;
    const Kernel picked = kernels::selectKernels(cpuFlags, true, &table).*member;
    // A shift of 1 in both directions pairs each sample with a 2x2 block of luma; without chroma
    // the luma pointer is null and both shifts are 0.
    const int shift = chroma ? 1 : 0;
    const auto time = [&](Kernel k) {
        return nsPerSample(s, [&](int copy) {
            k(p.dst.data(), p.pitch, p.source[copy].data(), p.pitch, s.width, s.height,
              p.noise.data(), p.stride, s.bits, table, chroma ? p.luma.data() : nullptr,
              2 * p.pitch, shift, shift, nullptr);
        });
    };
    print(name, mask, s, time(scalar), time(picked));
}

} // namespace

void run(int cpuFlags, const char* mask, uint64_t seed, const std::string& filter) {
    const kernels::KernelSet set = kernels::selectKernels(cpuFlags, true);
    const Size luma8{"1080p 8-bit", 1920, 1080, 8};
    const Size chroma10{"540p 10-bit", 960, 540, 10};
    // The 32 bits mark float samples; sample() ignores the depth for them, so it is never used as
    // a shift there.
    const Size lumaFloat{"1080p float", 1920, 1080, 32};
    if (wanted(filter, "add8"))
        benchAdd<uint8_t, int16_t>("add8", kernels::addNoise8, set.add8, luma8, mask, seed);
    if (wanted(filter, "add16"))
        benchAdd<uint16_t, int16_t>("add16", kernels::addNoise16, set.add16, chroma10, mask, seed);
    if (wanted(filter, "addFloat"))
        benchAdd<float, float>("addFloat", kernels::addNoiseFloat, set.addFloat, lumaFloat, mask,
                               seed);
    // Size and seed are the same in both passes, so a kernel's two lines differ only in whether it
    // is given separate luma.
    for (const bool chroma : {false, true}) {
        if (wanted(filter, "curve8"))
            benchCurve<uint8_t, int16_t>(chroma ? "curve8 chroma" : "curve8 luma",
                                         kernels::addCurve8, &kernels::KernelSet::curve8, cpuFlags,
                                         luma8, mask, seed, chroma);
        if (wanted(filter, "curve16"))
            benchCurve<uint16_t, int16_t>(chroma ? "curve16 chroma" : "curve16 luma",
                                          kernels::addCurve16, &kernels::KernelSet::curve16,
                                          cpuFlags, chroma10, mask, seed, chroma);
        if (wanted(filter, "curveFloat"))
            benchCurve<float, float>(chroma ? "curveFloat chroma" : "curveFloat luma",
                                     kernels::addCurveFloat, &kernels::KernelSet::curveFloat,
                                     cpuFlags, lumaFloat, mask, seed, chroma);
    }
}

} // namespace bench_mode
