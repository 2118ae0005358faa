// The curve kernels against their scalar references: random and extreme pictures, noise and gain
// tables, in place and out of place, with and without co-located luma at every subsampling, in
// buffers with guard bytes. Every byte of the destination buffer must match the reference's, and
// the reference must leave everything outside the width alone.
#include "check_curve.h"
#include "check_random.h"

#include "grain/tone_curve.h"
#include "kernels/add_curve.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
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
template <> float pixel<float>(Rng& rng, int) {
    const float inf = std::numeric_limits<float>::infinity();
    const float extremes[] = {0.0f,          -0.0f, 1.0f, -1.0f,
                              2.0f,          inf,   -inf, std::numeric_limits<float>::quiet_NaN(),
                              0.5f / 255.0f, 1e-40f};
    if (rng.chance(8)) return extremes[rng.range(0, 9)];
    return rng.uniform(-0.2f, 1.2f);
}

template <typename Noise> Noise noiseValue(Rng& rng, int mode);
template <> int16_t noiseValue<int16_t>(Rng& rng, int mode) {
    switch (mode) {
    case 0: return static_cast<int16_t>(rng.range(-40, 40));
    case 1: return static_cast<int16_t>(rng.range(-2000, 2000));
    default: return static_cast<int16_t>(rng.range(-32768, 32767));
    }
}
template <> float noiseValue<float>(Rng& rng, int mode) {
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
// gentle curves (points far apart, gains close) have their pieces in the rounded form.
grain::ToneCurve randomCurve(Rng& rng) {
    grain::ToneCurve curve;
    const int count = rng.range(1, grain::kMaxCurvePoints);
    const bool gentle = rng.chance(40);
    const bool clustered = !gentle && rng.chance(40);
    double x = rng.chance(30) ? 0.0 : rng.uniform(0.0f, clustered ? 200.0f : 60.0f);
    const float maxGain = gentle ? 2.0f : rng.chance(10) ? 60000.0f : rng.chance(20) ? 40.0f : 4.0f;
    for (int i = 0; i < count && x <= 255.0; ++i) {
        const double gain = !gentle && rng.chance(15) ? 0.0 : rng.uniform(0.0f, maxGain);
        curve.points.push_back({x, gain});
        x += gentle      ? rng.uniform(16.0f, 60.0f)
             : clustered ? rng.uniform(0.05f, 3.0f)
                         : rng.uniform(0.3f, 40.0f);
    }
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
    const int mode = rng.range(0, 2);
    for (uint16_t& g : t.fixed) {
        g = static_cast<uint16_t>(mode == 0   ? rng.range(0, 8192)
                                  : mode == 1 ? rng.range(0, 32767)
                                              : (rng.chance(50) ? 0 : 32767));
    }
    t.view.gain = t.fixed.data();
    t.view.shift = rng.chance(20) ? rng.range(0, 11) : 12;
    t.view.maxIndex = (1 << bits) - 1;
}

template <typename Sample, typename Noise> struct Curve {
    const char* name;
    void (*fn)(Sample*, int, const Sample*, int, int, int, const Noise*, int, int,
               const kernels::CurveTable&, const Sample*, int, int, int,
               const kernels::CurvePartner<Sample, Noise>*);
};

template <typename Sample, typename Noise>
bool checkCase(const Curve<Sample, Noise>& k, const Curve<Sample, Noise>& ref, Rng& rng,
               const char* mask, uint64_t seed, int index) {
    const int depths[] = {9, 10, 11, 12, 14, 16};
    const int bits = sizeof(Sample) == 1 ? 8 : sizeof(Sample) == 4 ? 32 : depths[rng.range(0, 5)];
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
    const int noiseMode = rng.range(0, 2);

    // A partner plane (chroma beside chroma) half the time: its own samples, source and noise.
    const bool paired = rng.chance(50);
    const int planeCount = paired ? 2 : 1;

    constexpr size_t kGuard = 64;
    const size_t planeSamples = toSize(pitch) * toSize(height);
    struct Plane {
        std::vector<Sample> start, source;
        std::vector<Noise> noise;
        std::vector<Sample> out[2];
    };
    Plane planes[2];
    for (int p = 0; p < planeCount; ++p) {
        Plane& pl = planes[p];
        pl.start.resize(planeSamples + 2 * kGuard);
        std::memset(pl.start.data(), kCanary, pl.start.size() * sizeof(Sample));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pl.start[kGuard + toSize(y) * toSize(pitch) + toSize(x)] = pixel<Sample>(rng, bits);
        pl.source.resize(toSize(srcPitch) * toSize(height) + toSize(shift));
        for (Sample& v : pl.source)
            v = pixel<Sample>(rng, bits);
        // Exactly the noise the window covers, so a read past it is a fault under the sanitizer.
        pl.noise.resize(toSize(noiseStride) * toSize(height - 1) + toSize(width));
        for (Noise& v : pl.noise)
            v = noiseValue<Noise>(rng, noiseMode);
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
        v = pixel<Sample>(rng, bits);

    const Curve<Sample, Noise>* kernels[2] = {&k, &ref};
    for (int w = 0; w < 2; ++w) {
        Sample* dst[2] = {};
        const Sample* src[2] = {};
        for (int p = 0; p < planeCount; ++p) {
            dst[p] = planes[p].out[w].data() + kGuard + toSize(shift % 2);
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
        const std::vector<Sample>(&out)[2] = planes[p].out;
        if (std::memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(Sample)) != 0) {
            size_t at = 0;
            while (std::memcmp(&out[0][at], &out[1][at], sizeof(Sample)) == 0)
                ++at;
            return fail("differs from its scalar reference", at);
        }
        // Outside the width nothing may change.
        const size_t first = kGuard + toSize(shift % 2);
        for (size_t at = 0; at < out[1].size(); ++at) {
            const bool inside = at >= first && at - first < planeSamples &&
                                (at - first) % toSize(pitch) < toSize(width);
            if (!inside && std::memcmp(&out[1][at], &planes[p].start[at], sizeof(Sample)) != 0)
                return fail("changed a sample outside the width", at);
        }
    }
    return true;
}

template <typename Sample, typename Noise, typename Fn>
void run(Fn picked, const Curve<Sample, Noise>& ref,
         std::initializer_list<const Curve<Sample, Noise>*> simd, const char* mask, uint64_t seed,
         const std::string& filter, int cases, Tally& total) {
    const Curve<Sample, Noise>* k = &ref;
    for (const Curve<Sample, Noise>* twin : simd)
        if (picked == twin->fn) k = twin;
    if (picked != k->fn) {
        std::printf("FAIL: the kernel choice returned a curve kernel the checker does not know\n");
        ++total.failed;
        return;
    }
    if (!filter.empty() && std::string(k->name).find(filter) == std::string::npos) return;
    Rng rng(seed);
    Tally t;
    for (int i = 0; i < cases; ++i) {
        if (checkCase(*k, ref, rng, mask, seed, i))
            ++t.passed;
        else
            ++t.failed;
    }
    std::printf("%-18s [mask %-12s] %5d passed, %d failed\n", k->name, mask, t.passed, t.failed);
    total.passed += t.passed;
    total.failed += t.failed;
}

const Curve<uint8_t, int16_t> kRef8{"addCurve8", kernels::addCurve8};
const Curve<uint16_t, int16_t> kRef16{"addCurve16", kernels::addCurve16};
const Curve<float, float> kRefFloat{"addCurveFloat", kernels::addCurveFloat};
#if defined(MOTTLE_HAVE_SIMD)
const Curve<uint8_t, int16_t> kSimd8{"addCurve8Sse2", kernels::addCurve8Sse2};
const Curve<uint16_t, int16_t> kSimd16{"addCurve16Sse41", kernels::addCurve16Sse41};
const Curve<float, float> kSimdFloat{"addCurveFloatSse2", kernels::addCurveFloatSse2};
const Curve<uint8_t, int16_t> kSse41x8{"addCurve8Sse41", kernels::addCurve8Sse41};
const Curve<uint8_t, int16_t> kAvx2x8{"addCurve8Avx2", kernels::addCurve8Avx2};
const Curve<uint16_t, int16_t> kAvx2x16{"addCurve16Avx2", kernels::addCurve16Avx2};
#endif

} // namespace

void check(const kernels::KernelSet& set, const char* maskName, uint64_t seed,
           const std::string& filter, int cases, Tally& total) {
#if defined(MOTTLE_HAVE_SIMD)
    run(set.curve8, kRef8, {&kSimd8, &kSse41x8, &kAvx2x8}, maskName, seed, filter, cases, total);
    run(set.curve16, kRef16, {&kSimd16, &kAvx2x16}, maskName, seed, filter, cases, total);
    run(set.curveFloat, kRefFloat, {&kSimdFloat}, maskName, seed, filter, cases, total);
#else
    // Without SIMD kernels there are no twins: each reference is checked against itself, which
    // still catches writes outside the width.
    run(set.curve8, kRef8, {&kRef8}, maskName, seed, filter, cases, total);
    run(set.curve16, kRef16, {&kRef16}, maskName, seed, filter, cases, total);
    run(set.curveFloat, kRefFloat, {&kRefFloat}, maskName, seed, filter, cases, total);
#endif
}

} // namespace curve_check
