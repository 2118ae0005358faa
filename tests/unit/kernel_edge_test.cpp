// The kernels' stated results at the edges of each sample range, and the range of samples each
// one changes. Every test runs once per kernel, taken from the filter's own selector; a SIMD
// kernel that this CPU or build does not have is skipped, and says so.
#include "host.h"
#include "kernels/add_noise.h"
#include "kernels/kernel_set.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Which kernels of the selector a case takes: the scalar reference (sse2 off), the portable ones
// (SIMD allowed, none on the CPU) or the SIMD ones of this CPU.
enum class Choice { Scalar, Portable, Simd };

struct KernelCase {
    const char* name;
    int sampleBits; // 8, 16 (any depth from 10 to 16) or 32 (float)
    Choice choice;
    bool simd() const { return choice == Choice::Simd; }
};

const KernelCase kKernels[] = {
    {"addNoise8", 8, Choice::Scalar},         {"addNoise8Sse2", 8, Choice::Simd},
    {"addNoise16", 16, Choice::Scalar},       {"addNoise16Sse41", 16, Choice::Simd},
    {"addNoiseFloat", 32, Choice::Scalar},    {"addNoiseFloatSse2", 32, Choice::Simd},
    {"addNoise8Blocks", 8, Choice::Portable},
};

void PrintTo(const KernelCase& k, std::ostream* out) {
    *out << k.name;
}

std::string kernelName(const ::testing::TestParamInfo<KernelCase>& info) {
    return info.param.name;
}

// The plane as numbers in storage of its own, on a 64-byte boundary (so which float rows lie on
// 16-byte ones is known), with a canary around it that no kernel may change.
template <typename Sample> struct Storage {
    static constexpr size_t kAlign = 64 / sizeof(Sample);
    std::vector<Sample> samples;
    Sample* plane = nullptr;
    size_t size = 0;
    Storage(const std::vector<double>& values)
        : samples(values.size() + kAlign, canary()), size(values.size()) {
        const size_t misalignment =
            reinterpret_cast<uintptr_t>(samples.data()) % 64 / sizeof(Sample);
        plane = samples.data() + (kAlign - misalignment) % kAlign;
        for (size_t i = 0; i < size; ++i)
            plane[i] = static_cast<Sample>(values[i]);
    }
    static Sample canary() { return static_cast<Sample>(99); }
    bool canaryIntact() const {
        for (const Sample* p = samples.data(); p != samples.data() + samples.size(); ++p) {
            if ((p < plane || p >= plane + size) && *p != canary()) return false;
        }
        return true;
    }
    std::vector<double> values() const { return std::vector<double>(plane, plane + size); }
};

// Runs the kernel in place, then again from a source plane into a destination that starts as
// the same plane: both must give the same plane, and the source must stay as it was.
template <typename Sample, typename Noise>
std::vector<double>
runTyped(void (*kernel)(Sample*, int, const Sample*, int, int, int, const Noise*, int, int),
         const std::vector<double>& plane, size_t first, int width, int height, int pitch,
         const std::vector<double>* noise, int noiseStride, int bits) {
    std::vector<Noise> n;
    if (noise != nullptr) {
        for (const double v : *noise)
            n.push_back(static_cast<Noise>(v));
    }
    const Noise* np = noise != nullptr ? n.data() : nullptr;
    Storage<Sample> inPlace(plane);
    kernel(inPlace.plane + first, pitch, inPlace.plane + first, pitch, width, height, np,
           noiseStride, bits);
    if (!inPlace.canaryIntact()) ADD_FAILURE() << "the kernel wrote outside the plane";

    const Storage<Sample> source(plane);
    Storage<Sample> out(plane);
    kernel(out.plane + first, pitch, source.plane + first, pitch, width, height, np, noiseStride,
           bits);
    if (!out.canaryIntact()) ADD_FAILURE() << "out of place, the kernel wrote outside the plane";
    if (source.values() != plane) ADD_FAILURE() << "out of place, the kernel changed its source";
    if (out.values() != inPlace.values()) ADD_FAILURE() << "out of place differs from in place";
    return inPlace.values();
}

class KernelEdges : public ::testing::TestWithParam<KernelCase> {
  protected:
    void SetUp() override {
        const KernelCase& k = GetParam();
        kernels = k.choice == Choice::Simd ? kernels::selectKernels(host::detectCpuFlags(), true)
                  : k.choice == Choice::Portable ? kernels::selectKernels(0, true)
                                                 : kernels::selectKernels(0, false);
        if (k.simd() && group() == 1) {
            GTEST_SKIP() << k.name << " is not chosen on this CPU or not in this build";
        }
    }

    int group() const {
        const int bits = GetParam().sampleBits;
        return bits == 8 ? kernels.group8 : bits == 16 ? kernels.group16 : kernels.groupFloat;
    }

    // The expected value of a table row for this kernel.
    template <typename T> T pick(T scalar, T simd) const {
        return GetParam().simd() ? simd : scalar;
    }

    // The bits argument a plane of this kernel's samples takes by default.
    int defaultBits() const { return GetParam().sampleBits == 16 ? 10 : GetParam().sampleBits; }

    // Runs the kernel on a plane given as numbers (rows from element first, pitch apart) and
    // returns the plane; a null noise plane is passed as a null pointer.
    std::vector<double> run(const std::vector<double>& plane, size_t first, int width, int height,
                            int pitch, const std::vector<double>* noise, int noiseStride,
                            int bits) const {
        switch (GetParam().sampleBits) {
        case 8:
            return runTyped(kernels.add8, plane, first, width, height, pitch, noise, noiseStride,
                            bits);
        case 16:
            return runTyped(kernels.add16, plane, first, width, height, pitch, noise, noiseStride,
                            bits);
        default:
            return runTyped(kernels.addFloat, plane, first, width, height, pitch, noise,
                            noiseStride, bits);
        }
    }

    kernels::KernelSet kernels;
};

// Two rows of 17 samples, pitch 32: the first row takes whole groups, the last one finishes its
// 17th sample alone, so both paths of a SIMD kernel meet every case.
TEST_P(KernelEdges, SumsAreStoredAsStated) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        int bits;
        double pixel;
        double noise;
        double scalar;
        double simd;
    } cases[] = {
        // 8 bits: the SIMD kernel limits the noise to -128..127 first, the others do not.
        {8, 250, 10, 255, 255},
        {8, 3, -200, 0, 0},
        {8, 100, 127, 227, 227},
        {8, 200, 100, 255, 255},
        {8, 0, 200, 200, 127},
        {8, 255, -200, 55, 127},
        {8, 100, 128, 228, 227},
        {8, 100, -129, 0, 0},
        {8, 128, -129, 0, 0},
        {8, 129, -129, 0, 1},
        // Beyond +-255 only the end of the range a sum reaches counts.
        {8, 255, -300, 0, 127},
        {8, 0, 32767, 255, 127},
        {8, 255, -32768, 0, 127},
        {8, 1, 256, 255, 128},
        // 10 to 16 bits, clamped to the depth; a sample already above it comes down to it.
        {10, 1000, 100, 1023, 1023},
        {10, 1023, 1, 1023, 1023},
        {10, 5, -10, 0, 0},
        {10, 1100, 0, 1023, 1023},
        {12, 4000, 100, 4095, 4095},
        {14, 16000, 1000, 16383, 16383},
        {16, 65530, 10, 65535, 65535},
        {16, 65535, 32767, 65535, 65535},
        {16, 0, -32768, 0, 0},
        {16, 40000, -32768, 7232, 7232},
        // Float: the plain sum, above 1 and below 0 as well.
        {32, 0.5, 0.25, 0.75, 0.75},
        {32, 1.0, 0.25, 1.25, 1.25},
        {32, 0.125, -0.375, -0.25, -0.25},
        {32, -2.0, -0x1p100, -0x1p100, -0x1p100},
        {32, 1.0, inf, inf, inf},
    };
    constexpr int kWidth = 17;
    constexpr int kPitch = 32;
    const int sampleBits = GetParam().sampleBits;
    for (const auto& c : cases) {
        if ((c.bits == 8 || c.bits == 32 ? c.bits : 16) != sampleBits) continue;
        const std::vector<double> plane(2 * kPitch, c.pixel);
        const std::vector<double> noise(2 * kPitch, c.noise);
        const std::vector<double> out = run(plane, 0, kWidth, 2, kPitch, &noise, kPitch, c.bits);
        const double want = pick(c.scalar, c.simd);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                ASSERT_EQ(out[static_cast<size_t>(y * kPitch + x)], want)
                    << "bits " << c.bits << ": pixel " << c.pixel << " noise " << c.noise
                    << " at x " << x << " y " << y;
            }
        }
    }
}

// How many leading samples of each row of a two-row plane of pitch 64 (pixels 1, noise 1) the
// kernel changes, and that nothing after them changes. The last row is apart: nothing says how
// much room follows it, so no kernel may go past its width there.
TEST_P(KernelEdges, SamplesChangedPerRow) {
    const struct {
        int sampleBits;
        int width;
        int scalar;
        int simd;
    } cases[] = {
        {8, 20, 20, 32}, {8, 1, 1, 16},    {8, 16, 16, 16}, {16, 17, 17, 24}, {16, 1, 1, 8},
        {16, 8, 8, 8},   {32, 17, 17, 20}, {32, 1, 1, 4},   {32, 4, 4, 4},
    };
    constexpr int kPitch = 64;
    for (const auto& c : cases) {
        if (c.sampleBits != GetParam().sampleBits) continue;
        const std::vector<double> plane(2 * kPitch, 1.0);
        const std::vector<double> noise(2 * kPitch, 1.0);
        const std::vector<double> out =
            run(plane, 0, c.width, 2, kPitch, &noise, kPitch, defaultBits());
        for (int y = 0; y < 2; ++y) {
            const int want = y == 0 ? pick(c.scalar, c.simd) : c.width;
            for (int x = 0; x < kPitch; ++x) {
                ASSERT_EQ(out[static_cast<size_t>(y * kPitch + x)], x < want ? 2.0 : 1.0)
                    << "width " << c.width << ": x " << x << " row " << y;
            }
        }
    }
}

// Rows too tight for whole groups, pitch equal to the width: the next row's first sample follows
// at once and the buffer ends with the last row, so a kernel that wrote past the width would add
// twice somewhere or write out of bounds.
TEST_P(KernelEdges, TightRowsStopAtWidth) {
    const struct {
        int sampleBits;
        int width;
    } cases[] = {{8, 20}, {8, 5}, {16, 17}, {16, 3}, {32, 17}, {32, 2}};
    constexpr int kRows = 3;
    for (const auto& c : cases) {
        if (c.sampleBits != GetParam().sampleBits) continue;
        const std::vector<double> plane(static_cast<size_t>(c.width) * kRows, 1.0);
        const std::vector<double> noise(static_cast<size_t>(c.width) * kRows + 16, 1.0);
        const std::vector<double> out =
            run(plane, 0, c.width, kRows, c.width, &noise, c.width, defaultBits());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], 2.0) << "width " << c.width << " sample " << i;
    }
}

// Rows stored bottom up (a negative pitch) leave no room that the kernel could know of after any
// row, so it changes exactly width samples of each.
TEST_P(KernelEdges, BottomUpRowsChangeOnlyTheirWidth) {
    constexpr int kRow = 32;
    constexpr int kWidth = 20;
    constexpr int kRows = 3;
    const std::vector<double> plane(kRow * kRows, 1.0);
    const std::vector<double> noise(kRow * kRows, 1.0);
    const std::vector<double> out =
        run(plane, kRow * (kRows - 1), kWidth, kRows, -kRow, &noise, kRow, defaultBits());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i % kRow < kWidth ? 2.0 : 1.0) << "sample " << i;
}

// A plane without width or rows, negative sizes included, is left alone and no noise is read: the
// noise pointer is null, so a read faults.
TEST_P(KernelEdges, EmptyPlanesAreLeftAloneAndReadNoNoise) {
    const struct {
        int width;
        int height;
    } cases[] = {{0, 2}, {8, 0}, {0, 0}, {-1, 4}, {4, -1}};
    for (const auto& c : cases) {
        const std::vector<double> plane(64, 7.0);
        EXPECT_EQ(run(plane, 0, c.width, c.height, 32, nullptr, 16, defaultBits()), plane)
            << "width " << c.width << " height " << c.height;
    }
}

INSTANTIATE_TEST_SUITE_P(EachKernel, KernelEdges, ::testing::ValuesIn(kKernels), kernelName);

using FloatKernelEdges = KernelEdges;

// Float rows that a foreign host placed off a 16-byte boundary get the same sums, and only within
// the width: rows start at elements 1 and 13 of an aligned buffer.
TEST_P(FloatKernelEdges, MisalignedRowsTakeTheScalarRule) {
    const std::vector<double> plane(2 * 12 + 4, 1.0);
    const std::vector<double> noise(32, 0.5);
    const std::vector<double> out = run(plane, 1, 5, 2, 12, &noise, 16, 32);
    for (size_t i = 0; i < out.size(); ++i) {
        const bool inWidth = i >= 1 && (i - 1) % 12 < 5 && i < 25;
        EXPECT_EQ(out[i], inWidth ? 1.5 : 1.0) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(EachKernel, FloatKernelEdges,
                         ::testing::ValuesIn(kKernels + 4, kKernels + 6), kernelName);

} // namespace
