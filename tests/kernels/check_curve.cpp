// The curve kernels against their scalar references: random and extreme pictures, noise and gain
// tables, in place and out of place, with and without co-located luma at every subsampling, in
// buffers with guard bytes. Every byte of the destination buffer must match the reference's, and
// the reference must leave everything outside the width alone.
#include "check_curve.h"
#include "check_random.h"
#include "guarded.h"

#include "grain/gain_table.h"
#include "kernels/add_curve.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace curve_check {
namespace {

constexpr unsigned char kCanary = 0x5A;

using kernel_check::Rng;
using kernel_check::toSize;

template <typename Sample> Sample pixel(Rng& rng, int bits);
template <> uint8_t pixel<uint8_t>(Rng& rng, int) {
    return static_cast<uint8_t>(rng.chance(10) ? (rng.chance(50) ? 0 : 255) : rng.range(0, 255));
}
template <> uint16_t pixel<uint16_t>(Rng& rng, int bits) {
    const int maxValue = (1 << bits) - 1;
    if (rng.chance(5)) return static_cast<uint16_t>(rng.range(maxValue, 65535)); // beyond depth
    if (rng.chance(10)) return static_cast<uint16_t>(rng.chance(50) ? 0 : maxValue);
    return static_cast<uint16_t>(rng.range(0, maxValue));
}
// A sample within a band of codes from low on: pictures of few codes put whole blocks in one piece
// of a table, or across one piece's start.
template <typename Sample> Sample pixelIn(Rng& rng, int bits, int low, int band) {
    if constexpr (std::is_floating_point_v<Sample>) {
        (void)bits;
        (void)low;
        (void)band;
        return pixel<Sample>(rng, bits);
    } else {
        const int maxValue = sizeof(Sample) == 1 ? 255 : 65535;
        return static_cast<Sample>(std::min(low + rng.range(0, band), maxValue));
    }
}

template <> float pixel<float>(Rng& rng, int) {
    const float inf = std::numeric_limits<float>::infinity();
    const float extremes[] = {0.0f,          -0.0f, 1.0f, -1.0f,
                              2.0f,          inf,   -inf, std::numeric_limits<float>::quiet_NaN(),
                              0.5f / 255.0f, 1e-40f};
    if (rng.chance(8)) return extremes[rng.range(0, 9)];
    return rng.uniform(-0.2f, 1.2f);
}

// Mode 3 is the ends of what fits a table of shift fraction bits, which at the largest gain take
// the sum farthest.
template <typename Noise> Noise noiseValue(Rng& rng, int mode, int shift);
template <> int16_t noiseValue<int16_t>(Rng& rng, int mode, int shift) {
    switch (mode) {
    case 0: return static_cast<int16_t>(rng.range(-40, 40));
    case 1: return static_cast<int16_t>(rng.range(-2000, 2000));
    case 2: return static_cast<int16_t>(rng.range(-32768, 32767));
    default: return static_cast<int16_t>(rng.chance(50) ? -(1 << shift) : (1 << shift) - 1);
    }
}
template <> float noiseValue<float>(Rng& rng, int mode, int) {
    return rng.uniform(-1.0f, 1.0f) * (mode == 2 ? 1e30f : 0.1f);
}

// A gain table: either built by the filter's own builder from a random curve, with the linear
// pieces that the AVX2 kernels compute gains from, or random entries (every one below 2^15, with
// shift fraction bits) that only a lookup reproduces.
struct Table {
    grain::GainTables built;
    std::vector<uint16_t> fixed;
    std::vector<float> floating;
    kernels::CurveTable view;
};

// Points close together put several piece starts in one block, or give more pieces than the
// vector form holds; large gains take fraction bits away, or reach the top of the fixed point;
// gentle curves (points far apart, gains close) have their pieces in the rounded form; a curve
// of 15 fraction bits, as the model's, keeps them all where its gains are below 1.
grain::ToneCurve randomCurve(Rng& rng) {
    grain::ToneCurve curve;
    const int count = rng.range(1, grain::kMaxCurvePoints);
    const bool gentle = rng.chance(40);
    const bool clustered = !gentle && rng.chance(40);
    // Gentle curves start at code 0 more often: a piece falling from code 0 is their own case.
    double x = rng.chance(gentle ? 60 : 30) ? 0.0 : rng.uniform(0.0f, clustered ? 200.0f : 60.0f);
    const float maxGain = gentle ? 2.0f : rng.chance(10) ? 60000.0f : rng.chance(20) ? 40.0f : 4.0f;
    for (int i = 0; i < count && x <= 255.0; ++i) {
        const double gain = !gentle && rng.chance(15) ? 0.0 : rng.uniform(0.0f, maxGain);
        curve.points.push_back({x, gain});
        x += gentle      ? rng.uniform(16.0f, 60.0f)
             : clustered ? rng.uniform(0.05f, 3.0f)
                         : rng.uniform(0.3f, 40.0f);
    }
    // The model's curves: gains under 1 take 15 fraction bits.
    if (rng.chance(25)) curve.fractionBits = grain::kMaxFractionBits;
    return curve;
}

void makeTable(Rng& rng, int bits, Table& t) {
    if (bits != 32 && rng.chance(60)) {
        grain::buildGainTables(randomCurve(rng), bits, t.built);
        t.view = t.built.view;
        return;
    }
    if (bits == 32) {
        t.floating.resize(256);
        for (float& g : t.floating)
            g = rng.chance(5) ? 0.0f : rng.uniform(0.0f, 4.0f);
        t.view.gainFloat = t.floating.data();
        t.view.maxIndex = 255;
        return;
    }
    t.fixed.resize(toSize(1 << bits));
    // Mode 3 puts the largest gain either side of 2^14, where 8-bit kernels change their rule,
    // or of 2^14 - 2^(bits - 1), where 16-bit kernels do.
    const int mode = rng.range(0, 3);
    const bool deep = bits > 8 && bits <= 14 && rng.chance(50);
    const int edge = deep ? 16384 - (1 << (bits - 1)) + 1 : 16384;
    const int top = edge - rng.range(0, 1);
    for (uint16_t& g : t.fixed) {
        g = static_cast<uint16_t>(mode == 0   ? rng.range(0, 8192)
                                  : mode == 1 ? rng.range(0, 32767)
                                  : mode == 2 ? (rng.chance(50) ? 0 : 32767)
                                              : (rng.chance(50) ? top : rng.range(0, top)));
    }
    t.view.gain = t.fixed.data();
    t.view.shift = rng.chance(20) ? rng.range(0, 11) : rng.chance(30) ? rng.range(13, 15) : 12;
    t.view.maxIndex = (1 << bits) - 1;
}

template <typename Sample, typename Noise> struct Curve {
    const char* name;
    void (*fn)(Sample*, int, const Sample*, int, int, int, const Noise*, int, int,
               const kernels::CurveTable&, const Sample*, int, int, int,
               const kernels::CurvePartner<Sample, Noise>*);
};

// The kernel the selector gives for a table, named.
template <typename Sample, typename Noise>
using Pick = Curve<Sample, Noise> (*)(int cpuFlags, const kernels::CurveTable& table);

template <typename Sample, typename Noise>
bool checkCase(Pick<Sample, Noise> pick, int cpuFlags, const Curve<Sample, Noise>& ref, Rng& rng,
               const char* mask, uint64_t seed, int index, std::string& name) {
    const int depths[] = {9, 10, 11, 12, 13, 14, 15, 16};
    const int bits = sizeof(Sample) == 1 ? 8 : sizeof(Sample) == 4 ? 32 : depths[rng.range(0, 7)];
    const int width = index < 70 ? index + 1 : rng.range(1, rng.chance(20) ? 700 : 300);
    const int height = rng.range(1, 6);
    const bool inPlace = rng.chance(50);
    const bool withLuma = rng.chance(60);
    const int ws = withLuma ? rng.range(0, 2) : 0;
    const int hs = withLuma ? rng.range(0, 2) : 0;
    const int pitch = width + rng.range(0, 40);
    const int srcPitch = inPlace ? pitch : width + rng.range(0, 40);
    const int lumaPitch = (width << ws) + rng.range(0, 40);
    const int noiseStride = width + rng.range(0, 40);
    const int shift = rng.range(0, 7); // samples the planes start past 16-byte boundaries
    Table table;
    makeTable(rng, bits, table);
    const int noiseMode = rng.range(0, 3);
    // Pictures of every code, or of a few codes from a random one on (at times past the depth, at
    // times from 0, where a piece falling from code 0 has no code below it).
    const bool banded = rng.chance(40);
    int bandLow = rng.chance(25) ? 0 : rng.range(0, (1 << std::min(bits, 16)) + 64);
    const int band = rng.chance(30) ? 0 : rng.range(1, 24);
    // Half the bands of integer pictures up to 12 bits cover a code where the table's slope
    // changes (a piece's start), so that blocks of codes, or of luma means, reach it from either
    // side.
    if constexpr (!std::is_floating_point_v<Sample>) {
        if (banded && bits <= 12 && rng.chance(50)) {
            const int last = std::min(table.view.maxIndex, sizeof(Sample) == 1 ? 255 : 65535);
            std::vector<int> bends;
            for (int c = 1; c < last; ++c)
                if (table.view.gain[c + 1] - table.view.gain[c] !=
                    table.view.gain[c] - table.view.gain[c - 1])
                    bends.push_back(c);
            if (!bends.empty())
                bandLow =
                    std::max(0, bends[toSize(rng.range(0, static_cast<int>(bends.size()) - 1))] -
                                    rng.range(0, band));
        }
    }
    const auto sample = [&] {
        return banded ? pixelIn<Sample>(rng, bits, bandLow, band) : pixel<Sample>(rng, bits);
    };

    // A partner plane (chroma beside chroma) half the time: its own samples, source and noise.
    const bool paired = rng.chance(50);
    const int planeCount = paired ? 2 : 1;

    // Samples of the front guard; the plane starts one sample later on odd shifts.
    constexpr size_t kGuard = kernel_check::kGuardBytes / sizeof(Sample);
    const size_t planeSamples = toSize(pitch) * toSize(height);
    struct Plane {
        kernel_check::GuardedBuffer start;
        std::vector<Sample> source;
        std::vector<Noise> noise;
        kernel_check::GuardedBuffer out[2];
    };
    Plane planes[2];
    for (int p = 0; p < planeCount; ++p) {
        Plane& pl = planes[p];
        pl.start = kernel_check::GuardedBuffer((planeSamples + 1) * sizeof(Sample), kCanary);
        Sample* first = pl.start.template samples<Sample>(0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                first[toSize(y) * toSize(pitch) + toSize(x)] = sample();
        pl.source.resize(toSize(srcPitch) * toSize(height) + toSize(shift));
        for (Sample& v : pl.source)
            v = sample();
        // Exactly the noise the window covers, so a read past it is a fault under the sanitizer.
        pl.noise.resize(toSize(noiseStride) * toSize(height - 1) + toSize(width));
        for (Noise& v : pl.noise)
            v = noiseValue<Noise>(rng, noiseMode, table.view.shift);
        pl.out[0] = pl.start;
        pl.out[1] = pl.start;
    }
    // The table may claim the noise fits only where it does (kernels then take their short
    // path); where it does, it sometimes says nothing, as for a clip of another noise plane.
    if constexpr (std::is_integral_v<Noise>) {
        const int limit = 1 << table.view.shift;
        bool fits = true;
        for (int p = 0; p < planeCount; ++p)
            for (const Noise v : planes[p].noise)
                fits = fits && v >= -limit && v < limit;
        table.view.noiseFits = fits && rng.chance(75);
    }
    std::vector<Sample> luma(toSize(lumaPitch) * toSize(height << hs) + toSize(shift));
    for (Sample& v : luma)
        v = sample();

    const Curve<Sample, Noise> k = pick(cpuFlags, table.view);
    name = k.name;
    const Curve<Sample, Noise>* kernels[2] = {&k, &ref};
    for (int w = 0; w < 2; ++w) {
        Sample* dst[2] = {};
        const Sample* src[2] = {};
        for (int p = 0; p < planeCount; ++p) {
            dst[p] = planes[p].out[w].template samples<Sample>(toSize(shift % 2));
            src[p] = inPlace ? dst[p] : planes[p].source.data() + shift;
        }
        const int sp = inPlace ? pitch : srcPitch;
        const kernels::CurvePartner<Sample, Noise> partner{dst[1], pitch, src[1], sp,
                                                           planes[1].noise.data()};
        kernels[w]->fn(dst[0], pitch, src[0], sp, width, height, planes[0].noise.data(),
                       noiseStride, bits, table.view, withLuma ? luma.data() + shift : nullptr,
                       lumaPitch, ws, hs, paired ? &partner : nullptr);
    }
    int failedPlane = 0;
    const auto fail = [&](const char* what, size_t at) {
        std::printf("FAIL %s [mask %s] seed %" PRIu64 " case %d: width %d height %d bits %d "
                    "%s luma %d ws %d hs %d shift %d pieces %d fits %d paired %d: %s in plane %d "
                    "at sample %zu\n",
                    k.name, mask, seed, index, width, height, bits,
                    inPlace ? "in place" : "out of place", withLuma ? 1 : 0, ws, hs,
                    table.view.shift, table.view.pieces ? table.view.pieces->count : 0,
                    table.view.noiseFits ? 1 : 0, paired ? 1 : 0, what, failedPlane, at);
        return false;
    };
    for (int p = 0; p < planeCount; ++p) {
        failedPlane = p;
        const kernel_check::GuardedBuffer(&out)[2] = planes[p].out;
        const size_t count = out[0].bytes / sizeof(Sample);
        const auto same = [&](const kernel_check::GuardedBuffer& a,
                              const kernel_check::GuardedBuffer& b, size_t at) {
            return std::memcmp(a.base + at * sizeof(Sample), b.base + at * sizeof(Sample),
                               sizeof(Sample)) == 0;
        };
        if (std::memcmp(out[0].base, out[1].base, out[0].bytes) != 0) {
            size_t at = 0;
            while (same(out[0], out[1], at))
                ++at;
            return fail("differs from its scalar reference", at);
        }
        // Outside the width nothing may change.
        const size_t first = kGuard + toSize(shift % 2);
        for (size_t at = 0; at < count; ++at) {
            const bool inside = at >= first && at - first < planeSamples &&
                                (at - first) % toSize(pitch) < toSize(width);
            if (!inside && !same(out[1], planes[p].start, at))
                return fail("changed a sample outside the width", at);
        }
    }
    return true;
}

template <typename Sample, typename Noise>
void run(Pick<Sample, Noise> pick, int cpuFlags, const Curve<Sample, Noise>& ref, const char* mask,
         uint64_t seed, const std::string& filter, int cases, Tally& total) {
    Rng rng(seed);
    std::map<std::string, Tally> byKernel;
    for (int i = 0; i < cases; ++i) {
        std::string name;
        const bool ok = checkCase(pick, cpuFlags, ref, rng, mask, seed, i, name);
        if (!filter.empty() && name.find(filter) == std::string::npos) continue;
        ++(ok ? byKernel[name].passed : byKernel[name].failed);
    }
    for (const auto& [name, t] : byKernel) {
        std::printf("%-22s [mask %-12s] %5d passed, %d failed\n", name.c_str(), mask, t.passed,
                    t.failed);
        total.passed += t.passed;
        total.failed += t.failed;
    }
}

const Curve<uint8_t, int16_t> kRef8{"addCurve8", kernels::addCurve8};
const Curve<uint16_t, int16_t> kRef16{"addCurve16", kernels::addCurve16};
const Curve<float, float> kRefFloat{"addCurveFloat", kernels::addCurveFloat};

// The name of what the selector returned: a lookup kernel, or an instance of a pieces table.
template <typename Kernel>
const char* nameOf(Kernel picked, const char* scalar, Kernel scalarFn, const char* portable,
                   Kernel portableFn, const char* lookup, Kernel lookupFn,
                   Kernel (*instances)(const kernels::CurvePiecesKernels&, int),
                   const char* piecesSse41, const char* piecesAvx2) {
    if (picked == scalarFn) return scalar;
    if (picked == portableFn) return portable;
    if (picked == lookupFn) return lookup;
#if defined(MOTTLE_HAVE_SIMD)
    for (int i = 0; i < 16; ++i) {
        if (picked == instances(kernels::kCurvePiecesSse41, i)) return piecesSse41;
        if (picked == instances(kernels::kCurvePiecesAvx2, i)) return piecesAvx2;
    }
#else
    (void)instances;
    (void)piecesSse41;
    (void)piecesAvx2;
#endif
    return "an unknown kernel";
}

kernels::CurveKernel8 instance8(const kernels::CurvePiecesKernels& k, int i) {
    return k.k8[i / 4][(i / 2) % 2][i % 2];
}
kernels::CurveKernel16 instance16(const kernels::CurvePiecesKernels& k, int i) {
    return k.k16[i / 4][(i / 2) % 2][i % 2];
}

#if defined(MOTTLE_HAVE_SIMD)
constexpr kernels::CurveKernel8 kLookup8 = kernels::addCurve8Sse2;
constexpr kernels::CurveKernel16 kLookup16 = kernels::addCurve16Sse41;
#else
constexpr kernels::CurveKernel8 kLookup8 = kernels::addCurve8;
constexpr kernels::CurveKernel16 kLookup16 = kernels::addCurve16;
#endif

Curve<uint8_t, int16_t> pick8(int cpuFlags, const kernels::CurveTable& table) {
    const kernels::CurveKernel8 k = kernels::selectKernels(cpuFlags, true, &table).curve8;
    if (k == kernels::addCurve8PiecesBlocks) return {"addCurve8PiecesBlocks", k};
    return {nameOf(k, "addCurve8", kernels::addCurve8, "addCurve8Blocks", kernels::addCurve8Blocks,
                   "addCurve8Sse2", kLookup8, instance8, "curve8 pieces SSE4.1",
                   "curve8 pieces AVX2"),
            k};
}
Curve<uint16_t, int16_t> pick16(int cpuFlags, const kernels::CurveTable& table) {
    const kernels::CurveKernel16 k = kernels::selectKernels(cpuFlags, true, &table).curve16;
    if (k == kernels::addCurve16PiecesBlocks) return {"addCurve16PiecesBlocks", k};
    return {nameOf(k, "addCurve16", kernels::addCurve16, "addCurve16Blocks",
                   kernels::addCurve16Blocks, "addCurve16Sse41", kLookup16, instance16,
                   "curve16 pieces SSE4.1", "curve16 pieces AVX2"),
            k};
}
Curve<float, float> pickFloat(int cpuFlags, const kernels::CurveTable& table) {
    const kernels::CurveKernelFloat k = kernels::selectKernels(cpuFlags, true, &table).curveFloat;
    return {k == kernels::addCurveFloat         ? "addCurveFloat"
            : k == kernels::addCurveFloatBlocks ? "addCurveFloatBlocks"
                                                : "addCurveFloatSse2",
            k};
}

} // namespace

void check(int cpuFlags, const char* maskName, uint64_t seed, const std::string& filter, int cases,
           Tally& total) {
    // Without SIMD kernels each reference is checked against itself, which still catches writes
    // outside the width.
    run<uint8_t, int16_t>(pick8, cpuFlags, kRef8, maskName, seed, filter, cases, total);
    run<uint16_t, int16_t>(pick16, cpuFlags, kRef16, maskName, seed, filter, cases, total);
    run<float, float>(pickFloat, cpuFlags, kRefFloat, maskName, seed, filter, cases, total);
}

} // namespace curve_check
