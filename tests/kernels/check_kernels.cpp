// Twin checker: every kernel the filter can pick, under every CPU mask the host simulates, run on
// random and extreme planes in padded buffers, in place and from a source plane into a destination
// of its own (only the latter for the kernels that write a fresh frame), and compared with the
// per-sample rule and with its scalar twin.
//
//   check_kernels [seed] [--kernel=substring] [--cases=N] [--bench]
//
// --bench times the same kernels instead of checking them (bench_kernels_mode.h).
//
// The seed is printed on every run; passing it back replays the same cases. Each kernel restarts
// the generator from the seed, so one kernel's cases do not depend on which others ran.
#include "bench_kernels_mode.h"
#include "check_curve.h"
#include "check_random.h"
#include "guarded.h"
#include "host.h"
#include "kernels/add_noise.h"
#include "kernels/kernel_set.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr unsigned char kCanary = 0x99;
using kernel_check::kGuardBytes;

using kernel_check::Rng;
using kernel_check::toSize;

int roundUp(int v, int group) {
    return (v + group - 1) / group * group;
}

struct Options {
    uint64_t seed = 0;
    std::string filter;
    int cases = 1500;
    bool bench = false;
};

struct Tally {
    int passed = 0;
    int failed = 0;
};

// One kernel under test: its function, its group width (1 for scalar) and whether its rows must
// start on a 16-byte boundary to be taken in groups.
template <typename Sample, typename Noise> struct Kernel {
    const char* name;
    void (*fn)(Sample*, int, const Sample*, int, int, int, const Noise*, int, int);
    int group;
    bool alignedRows;
    // The new sample from the old one and its noise element.
    Sample (*rule)(Sample, Noise, int bits);
    // Never run in place; its twin is compared with it out of place.
    bool freshOnly = false;
};

uint8_t rule8(uint8_t p, int16_t n, int) {
    return static_cast<uint8_t>(std::clamp(p + n, 0, 255));
}
#if defined(MOTTLE_HAVE_SIMD)
uint8_t rule8Limited(uint8_t p, int16_t n, int) {
    const int limited = std::clamp<int>(n, -128, 127);
    return static_cast<uint8_t>(std::clamp(p + limited, 0, 255));
}
#endif
uint16_t rule16(uint16_t p, int16_t n, int bits) {
    return static_cast<uint16_t>(std::clamp(p + n, 0, (1 << bits) - 1));
}
float ruleFloat(float p, float n, int) {
    return p + n;
}

// A case: plane geometry, where the window lies and what the samples hold. pitch and shift are the
// destination's; out of place the source plane has srcPitch and srcShift.
struct Case {
    int width;
    int height;
    int pitch; // samples
    int shift; // samples between the aligned buffer start and the plane's first sample
    int srcPitch;
    int srcShift;
    int noiseStride; // elements
    int offset;      // elements before the window in the noise array
    int bits;
};

template <typename Sample> Sample randomPixel(Rng& rng, int bits);
template <> uint8_t randomPixel<uint8_t>(Rng& rng, int) {
    static const int extremes[] = {0, 1, 127, 128, 254, 255};
    if (rng.chance(20)) return static_cast<uint8_t>(extremes[rng.range(0, 5)]);
    return static_cast<uint8_t>(rng.range(0, 255));
}
template <> uint16_t randomPixel<uint16_t>(Rng& rng, int bits) {
    const int maxValue = (1 << bits) - 1;
    const int extremes[] = {0, 1, maxValue - 1, maxValue, maxValue + 1, 65535};
    if (rng.chance(20)) return static_cast<uint16_t>(std::min(extremes[rng.range(0, 5)], 65535));
    // Mostly within the bit depth, sometimes anywhere in 16 bits (samples already too big).
    return static_cast<uint16_t>(rng.chance(90) ? rng.range(0, maxValue) : rng.range(0, 65535));
}
template <> float randomPixel<float>(Rng& rng, int) {
    const float inf = std::numeric_limits<float>::infinity();
    const float extremes[] = {0.0f, -0.0f, 1.0f, 3e38f, -3e38f, inf, -inf, 1e-40f};
    if (rng.chance(5)) return extremes[rng.range(0, 7)];
    return rng.uniform(-1.0f, 2.0f);
}

template <typename Noise> Noise randomNoise(Rng& rng, int mode);
template <> int16_t randomNoise<int16_t>(Rng& rng, int mode) {
    static const int extremes[] = {-32768, -32767, -256, -129, -128, -127, -1,    0,
                                   1,      126,    127,  128,  129,  255,  32766, 32767};
    switch (mode) {
    case 0: return static_cast<int16_t>(rng.range(-40, 40)); // typical grain
    case 1: return static_cast<int16_t>(rng.range(-300, 300));
    case 2: return static_cast<int16_t>(rng.range(-32768, 32767));
    default: return static_cast<int16_t>(extremes[rng.range(0, 15)]);
    }
}
template <> float randomNoise<float>(Rng& rng, int mode) {
    if (mode == 3) {
        const float inf = std::numeric_limits<float>::infinity();
        const float extremes[] = {0.0f, -0.0f, 3e38f, -3e38f, inf, 1e-40f};
        return extremes[rng.range(0, 5)];
    }
    return rng.uniform(-1.0f, 1.0f);
}

// Which region of the buffer a byte lies in, for the failure message.
std::string regionOf(size_t byte, const Case& c, size_t sampleSize, int changedPerRow) {
    const size_t front = kGuardBytes + toSize(c.shift) * sampleSize;
    if (byte < front) return "before the plane";
    const size_t rel = byte - front;
    const size_t pitchBytes = static_cast<size_t>(c.pitch) * sampleSize;
    const size_t row = rel / pitchBytes;
    const size_t col = (rel % pitchBytes) / sampleSize;
    if (row >= static_cast<size_t>(c.height)) return "after the plane";
    char text[128];
    const char* where = col < static_cast<size_t>(c.width)         ? "within the width"
                        : col < static_cast<size_t>(changedPerRow) ? "past the width"
                                                                   : "between rows";
    std::snprintf(text, sizeof text, "row %zu column %zu (%s)", row, col, where);
    return text;
}

template <typename Sample, typename Noise> class Checker {
  public:
    Checker(const Kernel<Sample, Noise>& kernel, const Kernel<Sample, Noise>& scalar,
            const char* maskName, const Options& options)
        : k(kernel), twin(scalar), mask(maskName), opt(options), rng(options.seed) {}

    Tally run() {
        Tally t;
        // Every width up to two groups and one, then random ones.
        for (int i = 0; i < opt.cases; ++i) {
            const Case c = makeCase(i);
            if (checkCase(c))
                ++t.passed;
            else
                ++t.failed;
        }
        return t;
    }

  private:
    Case makeCase(int index) {
        Case c{};
        const int smallWidths = 2 * 16 + 1;
        c.width = index < smallWidths ? index + 1 : rng.range(1, rng.chance(20) ? 700 : 300);
        c.height = rng.chance(50) ? rng.range(1, 4) : rng.range(5, 12);
        const int rounded = roundUp(c.width, std::max(k.group, 1));
        if (rng.chance(15)) {
            // A row with less room than whole groups, as a foreign host may hand out.
            c.pitch = c.width + rng.range(0, std::max(0, rounded - c.width - 1));
        } else {
            c.pitch = rounded + rng.range(0, 64);
        }
        c.shift = 0;
        if (k.alignedRows) {
            // Float rows stay on 16-byte boundaries except in the cases that test leaving them.
            if (rng.chance(85))
                c.pitch = roundUp(c.pitch, 4);
            else
                c.shift = rng.range(1, 3);
        } else {
            c.shift = rng.range(0, 15);
        }
        // The source of an out-of-place run: mostly the destination's layout, sometimes another
        // pitch (less room, more room) or another start.
        c.srcPitch = c.pitch;
        c.srcShift = c.shift;
        if (rng.chance(40)) c.srcPitch = std::max(c.width, c.pitch + rng.range(-20, 40));
        if (k.alignedRows && rng.chance(80)) c.srcPitch = roundUp(c.srcPitch, 4);
        if (rng.chance(30)) c.srcShift = k.alignedRows ? rng.range(0, 3) : rng.range(0, 15);
        c.noiseStride = roundUp(c.width, 16) + 16 * rng.range(0, 3);
        c.offset = rng.range(0, 40);
        const int depths[] = {10, 12, 14, 16};
        c.bits = sizeof(Sample) == 2 ? depths[rng.range(0, 3)] : sizeof(Sample) == 1 ? 8 : 32;
        return c;
    }

    // Samples the kernel writes in row y, whose destination starts at `row` and source at `in`.
    int changedInRow(const Kernel<Sample, Noise>& kern, const Case& c, int srcPitch, int y,
                     const Sample* row, const Sample* in) const {
        if (kern.group <= 1 || y == c.height - 1) return c.width;
        const int rounded = roundUp(c.width, kern.group);
        if (c.pitch < rounded || srcPitch < rounded) return c.width;
        if (kern.alignedRows &&
            ((reinterpret_cast<uintptr_t>(row) | reinterpret_cast<uintptr_t>(in)) & 15) != 0)
            return c.width;
        return rounded;
    }

    struct Buffer : kernel_check::GuardedBuffer {
        using GuardedBuffer::GuardedBuffer;
        Sample* plane(const Case& c) { return samples<Sample>(toSize(c.shift)); }
    };

    Buffer makeBuffer(const Case& c) {
        Buffer b = blank(c);
        Sample* plane = b.plane(c);
        // Samples the widest twin may change hold real values; the rest of each row is canary.
        const int live = std::min(c.pitch, roundUp(c.width, 16));
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < live; ++x)
                plane[toSize(y) * toSize(c.pitch) + toSize(x)] = randomPixel<Sample>(rng, c.bits);
        return b;
    }

    static Buffer copyOf(const Buffer& b) { return b; }

    // The source of an out-of-place run: the samples of original (laid out as c) wherever either
    // layout holds live ones, in a buffer of the source's layout, canary elsewhere.
    Buffer sourceOf(const Case& c, Buffer& original) {
        Case s = c;
        s.pitch = c.srcPitch;
        s.shift = c.srcShift;
        Buffer b = blank(s);
        const int live = std::min({c.pitch, s.pitch, roundUp(c.width, 16)});
        for (int y = 0; y < c.height; ++y)
            std::memcpy(b.plane(s) + toSize(y) * toSize(s.pitch),
                        original.plane(c) + toSize(y) * toSize(c.pitch),
                        toSize(live) * sizeof(Sample));
        return b;
    }

    // A buffer of layout c holding canary only.
    static Buffer blank(const Case& c) {
        return Buffer((toSize(c.shift) + toSize(c.pitch) * toSize(c.height)) * sizeof(Sample),
                      kCanary);
    }

    bool checkCase(const Case& c) {
        const int noiseMode = rng.range(0, 3);
        // The window plus the most any kernel may read past the width in the last row.
        const size_t noiseCount = toSize(c.offset) + toSize(c.height - 1) * toSize(c.noiseStride) +
                                  toSize(roundUp(c.width, 16));
        std::vector<Noise> noiseStore(noiseCount);
        for (Noise& n : noiseStore)
            n = randomNoise<Noise>(rng, noiseMode);

        Buffer original = makeBuffer(c);
        Buffer source = sourceOf(c, original);
        Case sourceCase = c;
        sourceCase.pitch = c.srcPitch;
        sourceCase.shift = c.srcShift;
        bool ok = true;
        const Kernel<Sample, Noise>* kernels[] = {&k, &twin};
        std::vector<unsigned char> results[2];
        for (int which = 0; which < 2; ++which) {
            const Kernel<Sample, Noise>& kern = *kernels[which];
            if (which == 1 && &twin == &k) break;
            // Exactly as much noise as this kernel may read, so reading further is a fault under
            // the address sanitizer.
            const size_t reach = toSize(c.offset) + toSize(c.height - 1) * toSize(c.noiseStride) +
                                 toSize(roundUp(c.width, std::max(kern.group, 1)));
            std::vector<Noise> noise(noiseStore.begin(),
                                     noiseStore.begin() + static_cast<std::ptrdiff_t>(reach));
            const std::vector<Noise> noiseBefore = noise;
            const Noise* window = noise.data() + c.offset;

            // In place, then from the source into a destination that holds only canary.
            for (const bool outOfPlace : {false, true}) {
                if (k.freshOnly && !outOfPlace && which == 0) continue;
                Buffer work = outOfPlace ? blank(c) : copyOf(original);
                Buffer from = copyOf(source);
                const Sample* in = outOfPlace ? from.plane(sourceCase) : work.plane(c);
                const int inPitch = outOfPlace ? c.srcPitch : c.pitch;
                kern.fn(work.plane(c), c.pitch, in, inPitch, c.width, c.height, window,
                        c.noiseStride, c.bits);

                // What the rule says the buffer holds now.
                Buffer expected = outOfPlace ? blank(c) : copyOf(original);
                int changed = c.width;
                for (int y = 0; y < c.height; ++y) {
                    Sample* row = expected.plane(c) + toSize(y) * toSize(c.pitch);
                    const Sample* was = original.plane(c) + toSize(y) * toSize(c.pitch);
                    const Noise* n = window + toSize(y) * toSize(c.noiseStride);
                    changed = changedInRow(kern, c, inPitch, y,
                                           work.plane(c) + toSize(y) * toSize(c.pitch),
                                           in + toSize(y) * toSize(inPitch));
                    for (int x = 0; x < changed; ++x)
                        row[x] = kern.rule(was[x], n[x], c.bits);
                }
                const std::string how = outOfPlace ? " (out of place)" : "";
                if (std::memcmp(work.base, expected.base, work.bytes) != 0) {
                    size_t at = 0;
                    while (work.base[at] == expected.base[at])
                        ++at;
                    const size_t sampleAt =
                        at >= kGuardBytes ? (at - kGuardBytes) / sizeof(Sample) : 0;
                    Sample got{};
                    Sample want{};
                    std::memcpy(&got, work.base + kGuardBytes + sampleAt * sizeof(Sample),
                                sizeof(Sample));
                    std::memcpy(&want, expected.base + kGuardBytes + sampleAt * sizeof(Sample),
                                sizeof(Sample));
                    report(kern, c,
                           "wrong output at " + regionOf(at, c, sizeof(Sample), changed) + how,
                           static_cast<double>(got), static_cast<double>(want));
                    ok = false;
                }
                if (from.storage != source.storage) {
                    report(kern, c, "changed its source plane" + how, 0, 0);
                    ok = false;
                }
                if (outOfPlace == k.freshOnly)
                    results[which].assign(work.base, work.base + work.bytes);
            }
            if (noise != noiseBefore) {
                report(kern, c, "changed the noise plane", 0, 0);
                ok = false;
            }
        }
        if (ok && &twin != &k) ok = compareTwins(c, original, results, noiseStore);
        return ok;
    }

    // Within the width the twins agree, except where the 8-bit SIMD kernel limits the noise: there
    // the picture must differ exactly as the two rules say.
    bool compareTwins(const Case& c, const Buffer& original, const std::vector<unsigned char>* r,
                      const std::vector<Noise>& noise) {
        const size_t front = kGuardBytes + static_cast<size_t>(c.shift) * sizeof(Sample);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const size_t at =
                    front + (toSize(y) * toSize(c.pitch) + toSize(x)) * sizeof(Sample);
                Sample a{};
                Sample b{};
                Sample before{};
                std::memcpy(&a, r[0].data() + at, sizeof(Sample));
                std::memcpy(&b, r[1].data() + at, sizeof(Sample));
                std::memcpy(&before, original.base + at, sizeof(Sample));
                if (std::memcmp(&a, &b, sizeof(Sample)) == 0) continue;
                const Noise n =
                    noise[toSize(c.offset) + toSize(y) * toSize(c.noiseStride) + toSize(x)];
                const bool stated = sizeof(Sample) == 1 && (n < -128 || n > 127) &&
                                    a == k.rule(before, n, c.bits) &&
                                    b == twin.rule(before, n, c.bits);
                if (!stated) {
                    report(k, c, "differs from its scalar twin within the width",
                           static_cast<double>(a), static_cast<double>(b));
                    return false;
                }
            }
        }
        return true;
    }

    void report(const Kernel<Sample, Noise>& kern, const Case& c, const std::string& what,
                double got, double want) {
        std::printf("FAIL %s [mask %s] seed %" PRIu64
                    ": width %d height %d pitch %d shift %d source pitch %d shift %d noiseStride %d"
                    " offset %d bits %d: %s (got %.9g, want %.9g)\n",
                    kern.name, mask, opt.seed, c.width, c.height, c.pitch, c.shift, c.srcPitch,
                    c.srcShift, c.noiseStride, c.offset, c.bits, what.c_str(), got, want);
    }

    const Kernel<Sample, Noise>& k;
    const Kernel<Sample, Noise>& twin;
    const char* mask;
    const Options& opt;
    Rng rng;
};

template <typename Sample, typename Noise>
void checkKernel(const Kernel<Sample, Noise>& kernel, const Kernel<Sample, Noise>& scalar,
                 const char* maskName, const Options& opt, Tally& total) {
    if (!opt.filter.empty() && std::string(kernel.name).find(opt.filter) == std::string::npos)
        return;
    const Tally t = Checker<Sample, Noise>(kernel, scalar, maskName, opt).run();
    std::printf("%-20s [mask %-12s] %5d passed, %d failed\n", kernel.name, maskName, t.passed,
                t.failed);
    total.passed += t.passed;
    total.failed += t.failed;
}

const Kernel<uint8_t, int16_t> kScalar8{"addNoise8", kernels::addNoise8, 1, false, rule8};
const Kernel<uint16_t, int16_t> kScalar16{"addNoise16", kernels::addNoise16, 1, false, rule16};
const Kernel<float, float> kScalarFloat{"addNoiseFloat", kernels::addNoiseFloat, 1, false,
                                        ruleFloat};
const Kernel<uint8_t, int16_t> kBlocks8{"addNoise8Blocks", kernels::addNoise8Blocks, 1, false,
                                        rule8};
const Kernel<uint16_t, int16_t> kBlocks16{"addNoise16Blocks", kernels::addNoise16Blocks, 1, false,
                                          rule16};
const Kernel<float, float> kBlocksFloat{"addNoiseFloatBlocks", kernels::addNoiseFloatBlocks, 1,
                                        false, ruleFloat};
#if defined(MOTTLE_HAVE_SIMD)
const Kernel<uint8_t, int16_t> kSimd8{"addNoise8Sse2", kernels::addNoise8Sse2, kernels::kGroup8,
                                      false, rule8Limited};
const Kernel<uint16_t, int16_t> kSimd16{"addNoise16Sse41", kernels::addNoise16Sse41,
                                        kernels::kGroup16, false, rule16};
const Kernel<float, float> kSimdFloat{"addNoiseFloatSse2", kernels::addNoiseFloatSse2,
                                      kernels::kGroupFloat, true, ruleFloat};
const Kernel<uint8_t, int16_t> kStream8{"addNoise8Sse2Stream", kernels::addNoise8Sse2Stream,
                                        kernels::kGroup8,      false,
                                        rule8Limited,          true};
const Kernel<uint16_t, int16_t> kStream16{"addNoise16Sse41Stream",
                                          kernels::addNoise16Sse41Stream,
                                          kernels::kGroup16,
                                          false,
                                          rule16,
                                          true};
const Kernel<float, float> kStreamFloat{"addNoiseFloatSse2Stream",
                                        kernels::addNoiseFloatSse2Stream,
                                        kernels::kGroupFloat,
                                        true,
                                        ruleFloat,
                                        true};
#endif

template <typename Sample, typename Noise, typename Fn>
const Kernel<Sample, Noise>& describe(Fn picked, const Kernel<Sample, Noise>& scalar,
                                      const Kernel<Sample, Noise>* simd,
                                      const Kernel<Sample, Noise>* portable = nullptr) {
    if (simd != nullptr && picked == simd->fn) return *simd;
    if (portable != nullptr && picked == portable->fn) return *portable;
    if (picked == scalar.fn) return scalar;
    std::printf("FAIL: the kernel choice returned a kernel the checker does not know\n");
    std::exit(1);
}

bool parse(int argc, char** argv, Options& opt) {
    bool seeded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--kernel=", 0) == 0) {
            opt.filter = arg.substr(9);
        } else if (arg == "--bench") {
            opt.bench = true;
        } else if (arg.rfind("--cases=", 0) == 0) {
            opt.cases = std::atoi(arg.c_str() + 8);
        } else if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos) {
            opt.seed = std::strtoull(arg.c_str(), nullptr, 10);
            seeded = true;
        } else {
            std::fprintf(
                stderr, "usage: check_kernels [seed] [--kernel=substring] [--cases=N] [--bench]\n");
            return false;
        }
    }
    if (!seeded) opt.seed = static_cast<uint64_t>(std::time(nullptr));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse(argc, argv, opt)) return 2;
    std::printf("check_kernels: seed %" PRIu64 "\n", opt.seed);

    struct Mask {
        const char* name;
        int mask;
    };
    const Mask masks[] = {
        {"all", ~0}, {"no AVX2", ~CPUF_AVX2}, {"no SSE4.1", ~CPUF_SSE4_1}, {"no SSE2", ~CPUF_SSE2},
        {"none", 0},
    };
    host::Environment env;
    Tally total;
    for (const Mask& m : masks) {
        env.setCpuMask(m.mask);
        const kernels::KernelSet set = kernels::selectKernels(env.GetCPUFlags(), true);
        if (opt.bench) {
            bench_mode::run(env.GetCPUFlags(), m.name, opt.seed, opt.filter);
            continue;
        }
#if defined(MOTTLE_HAVE_SIMD)
        const auto* simd8 = &kSimd8;
        const auto* simd16 = &kSimd16;
        const auto* simdFloat = &kSimdFloat;
        const auto* stream8 = &kStream8;
        const auto* stream16 = &kStream16;
        const auto* streamFloat = &kStreamFloat;
#else
        const Kernel<uint8_t, int16_t>* simd8 = nullptr;
        const Kernel<uint16_t, int16_t>* simd16 = nullptr;
        const Kernel<float, float>* simdFloat = nullptr;
        const Kernel<uint8_t, int16_t>* stream8 = nullptr;
        const Kernel<uint16_t, int16_t>* stream16 = nullptr;
        const Kernel<float, float>* streamFloat = nullptr;
#endif
        checkKernel(describe(set.add8, kScalar8, simd8, &kBlocks8), kScalar8, m.name, opt, total);
        checkKernel(describe(set.add16, kScalar16, simd16, &kBlocks16), kScalar16, m.name, opt,
                    total);
        checkKernel(describe(set.addFloat, kScalarFloat, simdFloat, &kBlocksFloat), kScalarFloat,
                    m.name, opt, total);
        // The fresh-frame forms, where they are kernels of their own.
        if (set.add8Fresh != set.add8)
            checkKernel(describe(set.add8Fresh, kScalar8, stream8), kScalar8, m.name, opt, total);
        if (set.add16Fresh != set.add16)
            checkKernel(describe(set.add16Fresh, kScalar16, stream16), kScalar16, m.name, opt,
                        total);
        if (set.addFloatFresh != set.addFloat)
            checkKernel(describe(set.addFloatFresh, kScalarFloat, streamFloat), kScalarFloat,
                        m.name, opt, total);
        curve_check::Tally curves;
        curve_check::check(env.GetCPUFlags(), m.name, opt.seed, opt.filter, opt.cases, curves);
        total.passed += curves.passed;
        total.failed += curves.failed;
    }
    std::printf("%d passed, %d failed\n", total.passed, total.failed);
    return total.failed == 0 ? 0 : 1;
}
