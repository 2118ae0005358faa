// Packed RGB with alpha (RGB32, RGB64): B, G and R get grain, the fourth sample of every pixel
// comes out as it came in, whatever kernels the host's flags choose, through every binding, in
// place and in one pass.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testing_support::Binding;

// values and names run in parallel, one name for each value. The test puts the clip in front with
// an empty name, so it goes in by position.
struct Options {
    const char* name;
    std::vector<AVSValue> values;
    std::vector<std::string> names;
};

// Alpha at both ends of its range and between; colours mid-range, so that grain shows on them.
PVideoFrame pixels(IScriptEnvironment& env, const VideoInfo& vi, int n) {
    const int max = (1 << vi.BitsPerComponent()) - 1;
    return testing_support::makeFrame(env, vi, [max, n](int, int x, int y) -> double {
        const int v = x * 7 + y * 13 + n * 29;
        // x counts samples, not pixels, so every fourth one is alpha. At 8 bits colours run from
        // 63 to 189, which leaves room for grain on both sides. Alpha in frame 0, row 0 is 0 for
        // pixel 0, 255 for pixel 1 and 11 * 7 = 77 for pixel 2.
        if (x % 4 != 3) return max / 4 + v % (max / 2);
        switch ((x / 4 + y + n) % 4) {
        case 0: return 0;
        case 1: return max;
        default: return v % (max + 1);
        }
    });
}

class PackedAlpha : public ::testing::TestWithParam<Binding> {};

TEST_P(PackedAlpha, AlphaComesOutAsItCameInUnderEveryKernelSet) {
    const Options options[] = {
        {"plain", {100.0, 2}, {"var", "seed"}},
        {"strong", {3000.0, 2}, {"var", "seed"}},
        {"correlated, uvar", {9.0, 5.0, 0.5, 0.3, 11}, {"var", "uvar", "hcorr", "vcorr", "seed"}},
        {"constant", {16.0, true, 3}, {"var", "constant", "seed"}},
        {"scalar", {16.0, false, 3}, {"var", "sse2", "seed"}},
        {"curve", {40.0, "0:0.5 128:2 255:0.2", 5}, {"var", "curve", "seed"}},
        {"shortcuts", {25.0, 2.0, 0.3, 9}, {"var", "shadows", "highlights", "seed"}},
    };
    // Every kernel set this machine can run: the portable and scalar ones, SSE2, SSE4.1, AVX2.
    const int masks[] = {0, CPUF_SSE2, CPUF_SSE2 | CPUF_SSE4_1, ~0};
    constexpr int kFrames = 6; // as many windows
    for (const int pixelType : {VideoInfo::CS_BGR32, VideoInfo::CS_BGR64}) {
        for (const int mask : masks) {
            // A new environment for each mask, with the mask set before any filter is created. It
            // is declared ahead of the frames and clips that use it, so it is destroyed after
            // them.
            const auto env = testing_support::makePluginEnvironment(GetParam());
            env->setCpuMask(mask);
            // 37 pixels: rows end inside every kernel's groups.
            const VideoInfo vi = testing_support::makeInfo(pixelType, 37, 9, kFrames);
            const int size = vi.ComponentSize();
            std::vector<PVideoFrame> held;
            // This vector keeps a reference to every frame, so the filter has to write its result
            // into a new one. The fresh source below makes an equal frame for each request and
            // keeps none, which lets the filter work in place.
            for (int n = 0; n < kFrames; ++n)
                held.push_back(pixels(*env, vi, n));
            host::Environment& e = *env;
            const PClip heldSource(new host::SourceClip(vi, held));
            const PClip freshSource(new host::SourceClip(
                vi, [&e, vi](int n, IScriptEnvironment*) { return pixels(e, vi, n); }));
            for (const Options& o : options) {
                for (const bool inPlace : {false, true}) {
                    SCOPED_TRACE(std::string(pixelType == VideoInfo::CS_BGR32 ? "RGB32" : "RGB64") +
                                 ", mask " + std::to_string(mask) + ", " + o.name +
                                 (inPlace ? ", in place" : ", one pass"));
                    std::vector<AVSValue> args{AVSValue(inPlace ? freshSource : heldSource)};
                    std::vector<std::string> names{""};
                    args.insert(args.end(), o.values.begin(), o.values.end());
                    names.insert(names.end(), o.names.begin(), o.names.end());
                    const PClip filter = testing_support::invokeClip(*env, "Mottle", args, names);
                    long colourChanges = 0;
                    for (int n = 0; n < kFrames; ++n) {
                        const PVideoFrame out = filter->GetFrame(n, env.get());
                        // The held frame serves as the original in both modes. In place, the
                        // filter's own input has been overwritten by now, but its twin here has
                        // the same samples.
                        const PVideoFrame& in = held[static_cast<size_t>(n)];
                        for (int y = 0; y < vi.height; ++y) {
                            const BYTE* o8 = out->GetReadPtr() + y * out->GetPitch();
                            const BYTE* i8 = in->GetReadPtr() + y * in->GetPitch();
                            for (int x = 0; x < vi.width; ++x) {
                                // Byte offset of the pixel: for RGB64 a sample takes 2 bytes, so
                                // pixel 2 starts at byte 16 and its alpha at 22.
                                const int at = x * 4 * size;
                                // Adds one for each pixel in which any of the three colour samples
                                // changed.
                                colourChanges += std::memcmp(o8 + at, i8 + at,
                                                             static_cast<size_t>(3 * size)) != 0;
                                const int a = at + 3 * size;
                                ASSERT_EQ(std::memcmp(o8 + a, i8 + a, static_cast<size_t>(size)), 0)
                                    << "frame " << n << " pixel " << x << " row " << y;
                            }
                        }
                    }
                    // Needed because a filter that did nothing would keep alpha as well. It also
                    // fails if grain was written into the held frame, since output and original
                    // would then be the same memory.
                    EXPECT_GT(colourChanges, 0) << "no grain to see";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bindings, PackedAlpha,
                         ::testing::ValuesIn(testing_support::aviSynthBindings()),
                         testing_support::BindingName());

} // namespace
