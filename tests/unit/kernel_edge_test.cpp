// The kernels' stated results at the edges of each sample range, and the range of samples each
// one changes, on one-row planes.
#include "frame/add_noise.h"
#include "frame/kernel_set.h"
#include "host.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct SimdLevel {
    bool sse2;
    bool sse41;
};

SimdLevel cpuSimd() {
    const frame::KernelSet set = frame::selectKernels(host::detectCpuFlags(), true);
    return {set.add8 != frame::addNoise8, set.add16 != frame::addNoise16};
}

frame::KernelSet hostKernels() {
    return frame::selectKernels(host::detectCpuFlags(), true);
}

enum class Kind { Scalar8, Simd8, Scalar16, Simd16 };

struct IntCase {
    Kind kind;
    int bits;
    int pixel;
    int noise;
    int expected;
};

const char* nameOf(Kind kind) {
    switch (kind) {
    case Kind::Scalar8: return "addNoise8";
    case Kind::Simd8: return "addNoise8Sse2";
    case Kind::Scalar16: return "addNoise16";
    case Kind::Simd16: return "addNoise16Sse41";
    }
    return "?";
}

// Runs one sample through a kernel on a row of a whole group, the other samples at noise 0.
int runOne(Kind kind, int bits, int pixel, int noise) {
    std::vector<int16_t> n(16, 0);
    n[0] = static_cast<int16_t>(noise);
    switch (kind) {
    case Kind::Scalar8:
    case Kind::Simd8: {
        std::vector<uint8_t> row(16, 0);
        row[0] = static_cast<uint8_t>(pixel);
#if defined(MOTTLE_HAVE_SIMD)
        if (kind == Kind::Simd8)
            frame::addNoise8Sse2(row.data(), 1, 1, 16, n.data(), 16, bits);
        else
#endif
            frame::addNoise8(row.data(), 1, 1, 16, n.data(), 16, bits);
        return row[0];
    }
    case Kind::Scalar16:
    case Kind::Simd16: {
        std::vector<uint16_t> row(16, 0);
        row[0] = static_cast<uint16_t>(pixel);
#if defined(MOTTLE_HAVE_SIMD)
        if (kind == Kind::Simd16)
            frame::addNoise16Sse41(row.data(), 1, 1, 16, n.data(), 16, bits);
        else
#endif
            frame::addNoise16(row.data(), 1, 1, 16, n.data(), 16, bits);
        return row[0];
    }
    }
    return -1;
}

bool available(Kind kind) {
#if defined(MOTTLE_HAVE_SIMD)
    if (kind == Kind::Simd8) return cpuSimd().sse2;
    if (kind == Kind::Simd16) return cpuSimd().sse41;
    return true;
#else
    return kind == Kind::Scalar8 || kind == Kind::Scalar16;
#endif
}

TEST(KernelEdges, IntegerSamplesSaturateAsStated) {
    const IntCase cases[] = {
        // 8-bit, both kernels alike.
        {Kind::Scalar8, 8, 250, 10, 255},
        {Kind::Simd8, 8, 250, 10, 255},
        {Kind::Scalar8, 8, 3, -200, 0},
        {Kind::Simd8, 8, 3, -200, 0},
        {Kind::Scalar8, 8, 100, 127, 227},
        {Kind::Simd8, 8, 100, 127, 227},
        {Kind::Scalar8, 8, 200, 100, 255},
        {Kind::Simd8, 8, 200, 100, 255},
        // 8-bit noise outside -128..127: the SIMD kernel limits it first.
        {Kind::Scalar8, 8, 0, 200, 200},
        {Kind::Simd8, 8, 0, 200, 127},
        {Kind::Scalar8, 8, 255, -200, 55},
        {Kind::Simd8, 8, 255, -200, 127},
        {Kind::Scalar8, 8, 100, 128, 228},
        {Kind::Simd8, 8, 100, 128, 227},
        {Kind::Simd8, 8, 100, -129, 0},
        // 10 bits.
        {Kind::Scalar16, 10, 1000, 100, 1023},
        {Kind::Simd16, 10, 1000, 100, 1023},
        {Kind::Scalar16, 10, 1023, 1, 1023},
        {Kind::Simd16, 10, 1023, 1, 1023},
        {Kind::Scalar16, 10, 5, -10, 0},
        {Kind::Simd16, 10, 5, -10, 0},
        {Kind::Scalar16, 10, 1100, 0, 1023},
        {Kind::Simd16, 10, 1100, 0, 1023},
        // 16 bits.
        {Kind::Scalar16, 16, 65530, 10, 65535},
        {Kind::Simd16, 16, 65530, 10, 65535},
        {Kind::Scalar16, 16, 65535, 32767, 65535},
        {Kind::Simd16, 16, 65535, 32767, 65535},
        {Kind::Scalar16, 16, 0, -32768, 0},
        {Kind::Simd16, 16, 0, -32768, 0},
        {Kind::Scalar16, 16, 40000, -32768, 7232},
        {Kind::Simd16, 16, 40000, -32768, 7232},
        // 12 and 14 bits.
        {Kind::Scalar16, 12, 4000, 100, 4095},
        {Kind::Simd16, 12, 4000, 100, 4095},
        {Kind::Scalar16, 14, 16000, 1000, 16383},
        {Kind::Simd16, 14, 16000, 1000, 16383},
    };
    for (const IntCase& c : cases) {
        if (!available(c.kind)) continue;
        EXPECT_EQ(runOne(c.kind, c.bits, c.pixel, c.noise), c.expected)
            << nameOf(c.kind) << " bits " << c.bits << ": pixel " << c.pixel << " noise "
            << c.noise;
    }
}

TEST(KernelEdges, FloatSumsAreStoredUnclamped) {
    struct Case {
        float pixel;
        float noise;
    };
    const Case cases[] = {{0.5f, 0.7f}, {0.1f, -0.3f}, {1.0f, 0.25f}, {-2.0f, -1e30f}};
    for (const Case& c : cases) {
        alignas(16) float scalar[4] = {c.pixel, 0, 0, 0};
        const float noise[4] = {c.noise, 0, 0, 0};
        frame::addNoiseFloat(scalar, 1, 1, 4, noise, 4, 32);
        EXPECT_EQ(scalar[0], c.pixel + c.noise);
#if defined(MOTTLE_HAVE_SIMD)
        if (cpuSimd().sse2) {
            alignas(16) float simd[4] = {c.pixel, 0, 0, 0};
            frame::addNoiseFloatSse2(simd, 1, 1, 4, noise, 4, 32);
            EXPECT_EQ(std::memcmp(&simd[0], &scalar[0], sizeof(float)), 0) << c.pixel;
        }
#endif
    }
}

// How many leading samples of each row of a two-row plane of `pitch` samples (pixels 1, noise 1)
// a kernel changed, and whether anything after them changed. The last row is apart: nothing says
// how much room follows it, so no kernel may go past its width there.
struct Reach {
    int changed = 0;
    bool restUntouched = true;
};

template <typename Sample, typename Noise, typename Kernel>
std::array<Reach, 2> reachOf(Kernel kernel, int width, int pitch) {
    std::vector<Sample> plane(2 * static_cast<size_t>(pitch), Sample(1));
    const std::vector<Noise> noise(2 * static_cast<size_t>(pitch), Noise(1));
    kernel(plane.data(), width, 2, pitch, noise.data(), pitch, 10);
    std::array<Reach, 2> reach;
    for (size_t y = 0; y < 2; ++y) {
        const Sample* row = plane.data() + y * static_cast<size_t>(pitch);
        Reach& r = reach[y];
        while (r.changed < pitch && row[static_cast<size_t>(r.changed)] == Sample(2))
            ++r.changed;
        for (int x = r.changed; x < pitch; ++x)
            r.restUntouched &= row[static_cast<size_t>(x)] == 1;
    }
    return reach;
}

TEST(KernelEdges, SamplesChangedPerRow) {
    struct Case {
        const char* kernel;
        int width;
        int expected;
    };
    const Case cases[] = {
        {"addNoise8", 20, 20},         {"addNoise8", 1, 1},         {"addNoise16", 17, 17},
        {"addNoiseFloat", 17, 17},     {"addNoise8Sse2", 20, 32},   {"addNoise8Sse2", 1, 16},
        {"addNoise8Sse2", 16, 16},     {"addNoise16Sse41", 17, 24}, {"addNoise16Sse41", 1, 8},
        {"addNoiseFloatSse2", 17, 20}, {"addNoiseFloatSse2", 1, 4},
    };
    constexpr int kPitch = 64;
    for (const Case& c : cases) {
        const std::string name = c.kernel;
        std::array<Reach, 2> r;
        if (name == "addNoise8") r = reachOf<uint8_t, int16_t>(frame::addNoise8, c.width, kPitch);
        if (name == "addNoise16")
            r = reachOf<uint16_t, int16_t>(frame::addNoise16, c.width, kPitch);
        if (name == "addNoiseFloat")
            r = reachOf<float, float>(frame::addNoiseFloat, c.width, kPitch);
#if defined(MOTTLE_HAVE_SIMD)
        const SimdLevel simd = cpuSimd();
        if (name == "addNoise8Sse2" && simd.sse2)
            r = reachOf<uint8_t, int16_t>(frame::addNoise8Sse2, c.width, kPitch);
        else if (name == "addNoise16Sse41" && simd.sse41)
            r = reachOf<uint16_t, int16_t>(frame::addNoise16Sse41, c.width, kPitch);
        else if (name == "addNoiseFloatSse2" && simd.sse2)
            r = reachOf<float, float>(frame::addNoiseFloatSse2, c.width, kPitch);
        else if (name.find("Sse") != std::string::npos)
            continue;
#else
        if (name.find("Sse") != std::string::npos) continue;
#endif
        EXPECT_EQ(r[0].changed, c.expected) << c.kernel << " width " << c.width;
        EXPECT_TRUE(r[0].restUntouched) << c.kernel << " width " << c.width;
        EXPECT_EQ(r[1].changed, c.width) << c.kernel << " width " << c.width << ", last row";
        EXPECT_TRUE(r[1].restUntouched) << c.kernel << " width " << c.width << ", last row";
    }
}

// Rows too tight for whole groups: the SIMD kernels stop at width instead of writing into the
// next row. Pitch equal to the width, three rows, so the next row's first sample is the canary.
TEST(KernelEdges, TightRowsStopAtWidth) {
    struct Case {
        const char* kernel;
        int width;
    };
    const Case cases[] = {{"8", 20}, {"8", 5}, {"16", 17}, {"16", 3}, {"float", 17}, {"float", 2}};
    for (const Case& c : cases) {
        const std::string kind = c.kernel;
        const int width = c.width;
        const int rows = 3;
        // The last row gets no room either: the buffer ends at the width.
        const size_t total = static_cast<size_t>(width) * rows;
        const std::vector<int16_t> noise(static_cast<size_t>(width) * rows + 16, 1);
        const std::vector<float> noiseF(static_cast<size_t>(width) * rows + 16, 1.0f);
        std::vector<int> got;
        if (kind == "8") {
            std::vector<uint8_t> buf(total, 1);
            frame::KernelSet ks = hostKernels();
            ks.add8(buf.data(), width, rows, width, noise.data(), width, 8);
            got.assign(buf.begin(), buf.end());
        } else if (kind == "16") {
            std::vector<uint16_t> buf(total, 1);
            frame::KernelSet ks = hostKernels();
            ks.add16(buf.data(), width, rows, width, noise.data(), width, 10);
            got.assign(buf.begin(), buf.end());
        } else {
            std::vector<float> buf(total, 1.0f);
            frame::KernelSet ks = hostKernels();
            ks.addFloat(buf.data(), width, rows, width, noiseF.data(), width, 32);
            for (float f : buf)
                got.push_back(static_cast<int>(f));
        }
        // Every sample got exactly one addition: none twice, none skipped.
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], 2) << c.kernel << " width " << width << " sample " << i;
    }
}

// Rows stored bottom up (a negative pitch) leave no room that the kernel could know of after
// any row, so every kernel changes exactly width samples of each.
TEST(KernelEdges, BottomUpRowsChangeOnlyTheirWidth) {
    constexpr int kRow = 32;
    constexpr int kWidth = 20;
    constexpr int kRows = 3;
    const std::vector<int16_t> noise(kRow * kRows, 1);
    const std::vector<float> noiseF(kRow * kRows, 1.0f);
    for (const frame::KernelSet& ks : {frame::selectKernels(0, false), hostKernels()}) {
        std::vector<uint8_t> b8(kRow * kRows, 1);
        std::vector<uint16_t> b16(kRow * kRows, 1);
        alignas(16) float bf[kRow * kRows];
        for (float& f : bf)
            f = 1.0f;
        const size_t last = kRow * (kRows - 1);
        ks.add8(b8.data() + last, kWidth, kRows, -kRow, noise.data(), kRow, 8);
        ks.add16(b16.data() + last, kWidth, kRows, -kRow, noise.data(), kRow, 10);
        ks.addFloat(bf + last, kWidth, kRows, -kRow, noiseF.data(), kRow, 32);
        for (int i = 0; i < kRow * kRows; ++i) {
            const int want = i % kRow < kWidth ? 2 : 1;
            ASSERT_EQ(b8[static_cast<size_t>(i)], want) << i;
            ASSERT_EQ(b16[static_cast<size_t>(i)], want) << i;
            ASSERT_EQ(bf[i], static_cast<float>(want)) << i;
        }
    }
}

TEST(KernelEdges, EmptyPlanesAreLeftAloneAndReadNoNoise) {
    const frame::KernelSet sets[] = {frame::selectKernels(0, false), hostKernels()};
    for (const frame::KernelSet& ks : sets) {
        for (const int dims : {0, 1, 2, 3}) {
            const int width = dims & 1 ? 0 : 8;
            const int height = dims & 2 ? 0 : 2;
            if (width > 0 && height > 0) continue;
            std::vector<uint8_t> b8(64, 7);
            std::vector<uint16_t> b16(64, 7);
            std::vector<float> bf(64, 7.0f);
            // A null noise plane faults if anything is read.
            ks.add8(b8.data(), width, height, 32, nullptr, 16, 8);
            ks.add16(b16.data(), width, height, 32, nullptr, 16, 10);
            ks.addFloat(bf.data(), width, height, 32, nullptr, 16, 32);
            for (int i = 0; i < 64; ++i) {
                ASSERT_EQ(b8[static_cast<size_t>(i)], 7);
                ASSERT_EQ(b16[static_cast<size_t>(i)], 7);
                ASSERT_EQ(bf[static_cast<size_t>(i)], 7.0f);
            }
        }
    }
    // Negative sizes are empty too.
    std::vector<uint8_t> b8(16, 7);
    frame::addNoise8(b8.data(), -1, 4, 16, nullptr, 16, 8);
    frame::addNoise8(b8.data(), 4, -1, 16, nullptr, 16, 8);
    EXPECT_EQ(b8[0], 7);
}

// Float rows that a foreign host placed off a 16-byte boundary get the same sums, and only
// within the width.
TEST(KernelEdges, MisalignedFloatRowsTakeTheScalarRule) {
#if defined(MOTTLE_HAVE_SIMD)
    if (!cpuSimd().sse2) GTEST_SKIP() << "no SSE2";
    alignas(16) float buf[2 * 12 + 4];
    for (float& f : buf)
        f = 1.0f;
    const std::vector<float> noise(32, 0.5f);
    // Rows start at buf + 1 and buf + 13: neither on a 16-byte boundary.
    frame::addNoiseFloatSse2(buf + 1, 5, 2, 12, noise.data(), 16, 32);
    for (int i = 0; i < 2 * 12 + 4; ++i) {
        const int col = (i - 1) % 12;
        const bool inWidth = i >= 1 && col < 5 && i < 25;
        EXPECT_EQ(buf[i], inWidth ? 1.5f : 1.0f) << "sample " << i;
    }
#else
    GTEST_SKIP() << "no SIMD in this build";
#endif
}

} // namespace
