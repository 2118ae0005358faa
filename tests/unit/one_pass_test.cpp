// A frame the host still holds is grained into a new frame in one pass; a frame nobody else holds
// is grained in place. Both give the same bytes in every plane and the same properties, through
// every binding, and the held frame is left as it was.
#include "test_support.h"

#include "grain/grain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testing_support::Binding;

constexpr const char* kKey = "_Marker";

PVideoFrame markedFrame(host::Environment& env, const VideoInfo& vi, int n) {
    PVideoFrame f = testing_support::makeFrame(env, vi, testing_support::patternFor(vi, n));
    env.propSetInt(env.getFramePropsRW(f), kKey, 1000 + n, 0);
    return f;
}

struct Options {
    const char* name;
    std::vector<AVSValue> values;
    std::vector<std::string> names;
};

class OnePass : public ::testing::TestWithParam<Binding> {
  protected:
    void SetUp() override { env = testing_support::makePluginEnvironment(GetParam()); }

    PClip grain(const PClip& source, const Options& o) {
        std::vector<AVSValue> args{AVSValue(source)};
        std::vector<std::string> names{""};
        args.insert(args.end(), o.values.begin(), o.values.end());
        names.insert(names.end(), o.names.begin(), o.names.end());
        return testing_support::invokeClip(*env, "Mottle", args, names);
    }

    testing_support::PluginEnvironment env;
};

TEST_P(OnePass, HeldAndUnheldFramesGetTheSameGrainAndProperties) {
    const Options options[] = {
        {"luma", {4.0, 7}, {"var", "seed"}},
        {"chroma only", {0.0, 3.0, 7}, {"var", "uvar", "seed"}},
        {"both, correlated", {9.0, 5.0, 0.5, 0.3, 7}, {"var", "uvar", "hcorr", "vcorr", "seed"}},
        {"constant", {4.0, 2.0, true, 7}, {"var", "uvar", "constant", "seed"}},
        {"scalar", {4.0, 2.0, false, 7}, {"var", "uvar", "sse2", "seed"}},
        {"nothing", {0.0, 0.0, 7}, {"var", "uvar", "seed"}},
        {"curve", {4.0, 3.0, "0:0.5 128:2 255:0.2", 7}, {"var", "uvar", "curve", "seed"}},
        // Chroma whose gain follows luma that gets no grain of its own: luma is read and copied.
        {"curve, chroma only",
         {0.0, 3.0, 1.5, 0.5, 7},
         {"var", "uvar", "midtones", "highlights", "seed"}},
    };
    constexpr int kFrames = 3;
    for (const testing_support::FormatCase& format : testing_support::allFormats()) {
        // Odd sizes: rows that end between the kernels' groups.
        const VideoInfo vi = testing_support::makeInfo(format.pixelType, 36, 10, kFrames);
        if (!testing_support::reaches(GetParam(), vi)) continue;
        std::vector<PVideoFrame> held;
        std::vector<PVideoFrame> before; // equal frames of its own, to see the held ones unchanged
        for (int n = 0; n < kFrames; ++n) {
            held.push_back(markedFrame(*env, vi, n));
            before.push_back(markedFrame(*env, vi, n));
        }
        const PClip heldSource(new host::SourceClip(vi, held));
        host::Environment& e = *env;
        const PClip freshSource(new host::SourceClip(
            vi, [&e, vi](int n, IScriptEnvironment*) { return markedFrame(e, vi, n); }));
        for (const Options& o : options) {
            SCOPED_TRACE(std::string(format.name) + ", " + o.name);
            const PClip fromHeld = grain(heldSource, o);
            const PClip fromFresh = grain(freshSource, o);
            for (int n = 0; n < kFrames; ++n) {
                const PVideoFrame a = fromHeld->GetFrame(n, env.get());
                const PVideoFrame b = fromFresh->GetFrame(n, env.get());
                EXPECT_NE(a.get(), held[static_cast<size_t>(n)].get()) << "a held frame changed";
                EXPECT_EQ(testing_support::firstDifference(a, b, vi), "") << "frame " << n;
                EXPECT_EQ(testing_support::firstDifference(held[static_cast<size_t>(n)],
                                                           before[static_cast<size_t>(n)], vi),
                          "")
                    << "the held frame " << n << " was written";
                int error = 0;
                EXPECT_EQ(env->propGetInt(env->getFramePropsRO(a), kKey, 0, &error), 1000 + n);
                EXPECT_EQ(error, 0);
            }
        }
    }
}

// Planes larger than a core's cache take the fresh-frame kernels, which store past the cache,
// in one pass: still the bytes of the same frame grained in place.
TEST_P(OnePass, LargePlanesGetTheSameGrainBothWays) {
    const int formats[] = {VideoInfo::CS_YV12, VideoInfo::CS_YUV420P10, VideoInfo::CS_YUV420PS};
    for (const int pixelType : formats) {
        // Luma of 1.3 to 5 MiB; an odd width leaves each row's end between the kernels' groups.
        const VideoInfo vi = testing_support::makeInfo(pixelType, 1602, 800, 1);
        if (!testing_support::reaches(GetParam(), vi)) continue;
        SCOPED_TRACE(pixelType);
        const PVideoFrame held = markedFrame(*env, vi, 0);
        const PClip heldSource(new host::SourceClip(vi, std::vector<PVideoFrame>{held}));
        host::Environment& e = *env;
        const PClip freshSource(new host::SourceClip(
            vi, [&e, vi](int n, IScriptEnvironment*) { return markedFrame(e, vi, n); }));
        const Options o{"both", {9.0, 5.0, 0.3, 7}, {"var", "uvar", "hcorr", "seed"}};
        const PVideoFrame a = grain(heldSource, o)->GetFrame(0, env.get());
        const PVideoFrame b = grain(freshSource, o)->GetFrame(0, env.get());
        EXPECT_NE(a.get(), held.get());
        EXPECT_EQ(testing_support::firstDifference(a, b, vi), "");
    }
}

// A frame that only the filter holds is grained where it lies: no new frame is made for it.
TEST_P(OnePass, AnUnheldFrameIsGrainedInPlace) {
    // The bridge copies every frame across, so no frame reaches the filter unheld.
    if (GetParam() == Binding::Vs) GTEST_SKIP() << "frames cross the VapourSynth bridge by copy";
    const VideoInfo vi = testing_support::makeInfo(VideoInfo::CS_YV12, 64, 16, 1);
    const VideoFrame* made = nullptr;
    host::Environment& e = *env;
    const PClip source(new host::SourceClip(vi, [&](int n, IScriptEnvironment*) {
        PVideoFrame f = markedFrame(e, vi, n);
        made = f.get();
        return f;
    }));
    const PClip filtered = grain(source, {"luma", {4.0, 7}, {"var", "seed"}});
    const PVideoFrame out = filtered->GetFrame(0, env.get());
    EXPECT_EQ(out.get(), made);
}

// The core on its own, with planes wider and taller than the clip it was built for (as a foreign
// host may hand over): out of place, what the noise does not reach is copied, so the new plane is
// the plane grained in place, byte for byte.
TEST(OnePassCore, PlanesBeyondTheNoiseAreCopiedAsInPlaceLeavesThem) {
    const struct {
        int bits;
        int sampleSize;
    } depths[] = {{8, 1}, {10, 2}, {32, 4}};
    for (const auto& d : depths) {
        SCOPED_TRACE(d.bits);
        noise::ClipShape shape;
        shape.width = 40;
        shape.height = 6;
        shape.numFrames = 4;
        shape.bits = d.bits;
        shape.family = noise::ClipFamily::Grey;
        for (const bool simd : {false, true}) {
            grain::Arguments a;
            a.var = 9.0f;
            a.hcorr = 0.2f;
            a.vcorr = 0.2f;
            a.seed = 3;
            a.simdAllowed = simd;
            const grain::Grain g(a, shape, [] { return host::detectCpuFlags(); });
            // Three times the width, ten times the height; pitches of their own, so source and
            // destination rows differ in length too.
            const int rowSize = 3 * shape.width * d.sampleSize;
            const int height = 10 * shape.height;
            const int pitch = rowSize + 64;
            const int sourcePitch = rowSize + 128;
            std::vector<uint8_t> source(static_cast<size_t>(sourcePitch) * height);
            std::vector<uint8_t> inPlace(static_cast<size_t>(pitch) * height);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < rowSize; ++x) {
                    // Floats made of these bytes are ordinary numbers (exponent bytes 0x3f/0x40).
                    const auto v = static_cast<uint8_t>(
                        d.sampleSize == 4 && x % 4 == 3 ? 0x3f + (y & 1) : (x * 7 + y * 13) & 0x7f);
                    source[static_cast<size_t>(y) * sourcePitch + x] = v;
                    inPlace[static_cast<size_t>(y) * pitch + x] = v;
                }
            }
            std::vector<uint8_t> out(static_cast<size_t>(pitch) * height, 0x55);
            for (int n = 0; n < 2; ++n) {
                const grain::PlaneView here[grain::kMaxPlanes] = {
                    {inPlace.data(), rowSize, height, pitch}};
                g.grainFrame(n, here);
                const grain::PlaneView beside[grain::kMaxPlanes] = {
                    {out.data(), rowSize, height, pitch, source.data(), sourcePitch}};
                g.grainFrame(n, beside);
                EXPECT_NE(std::memcmp(inPlace.data(), source.data(), static_cast<size_t>(rowSize)),
                          0)
                    << "no grain reached the first row";
                for (int y = 0; y < height; ++y) {
                    ASSERT_EQ(std::memcmp(out.data() + static_cast<size_t>(y) * pitch,
                                          inPlace.data() + static_cast<size_t>(y) * pitch,
                                          static_cast<size_t>(rowSize)),
                              0)
                        << "simd " << simd << ", row " << y;
                }
                // The next frame's in-place run starts from the source again.
                for (int y = 0; y < height; ++y)
                    std::memcpy(inPlace.data() + static_cast<size_t>(y) * pitch,
                                source.data() + static_cast<size_t>(y) * sourcePitch,
                                static_cast<size_t>(rowSize));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bindings, OnePass, ::testing::ValuesIn(testing_support::allBindings()),
                         testing_support::BindingName());

} // namespace
