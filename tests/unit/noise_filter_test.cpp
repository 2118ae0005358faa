// The noise a constructed filter holds: the clip's format mapped to its planes, the members that
// construction fills, and size failures reported through the creation functions.
#include "grain_access.h"
#include "noise/noise_build.h"
#include "noise_reference.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace Access = grain_access;
using testing_support::makeInfo;

// A clip that only describes itself: construction never asks for a frame.
PClip describedClip(const VideoInfo& vi) {
    return PClip(new host::SourceClip(vi, std::vector<PVideoFrame>{}));
}

// The environment is local to this call and gone once the clip is returned, so callers may read
// the filter's members but must not ask the clip for frames through it.
PClip construct(const VideoInfo& vi, float var, float uvar, float hcorr, float vcorr, int seed,
                bool constant = false) {
    host::Environment env;
    return PClip(
        Access::newMottle(describedClip(vi), var, uvar, hcorr, vcorr, seed, constant, true, &env));
}

TEST(NoiseFilter, TypicalClipHoldsItsPlanesAndSeeds) {
    // 640 x 480 4:2:0, 100 frames: luma 640 x 960, chroma 320 x 481, 200 seed bytes.
    const PClip clip =
        construct(makeInfo(VideoInfo::CS_YV12, 640, 480, 100), 4.0f, 2.0f, 0.0f, 0.0f, 1);
    // This is a reference into the object that the clip handle owns, so the handle must stay in
    // scope for as long as the members are read.
    const grain::Grain& m = Access::of(clip);
    EXPECT_EQ(Access::noiseStride(m, 0), 640);
    EXPECT_EQ(Access::noiseStride(m, 1), 320);
    EXPECT_EQ(Access::planeHeight(m, 0), 480);
    EXPECT_EQ(Access::planeHeight(m, 1), 240);
    // Without the constant option a plane holds twice its height in rows, and chroma one row more:
    // 2 * 480 = 960 for luma and 2 * 240 + 1 = 481 for chroma.
    EXPECT_EQ(Access::noiseLength(m, 0), 640 * 960);
    EXPECT_EQ(Access::noiseLength(m, 1), 320 * 481);
    EXPECT_EQ(Access::noiseInt(m, 0).size(), 640u * 960u);
    EXPECT_EQ(Access::noiseInt(m, 1).size(), 320u * 481u);
    EXPECT_EQ(Access::seedCount(m), 100);
    // Each of the two planes has its own run of seed bytes, one per frame here: 2 * 100 = 200.
    EXPECT_EQ(Access::frameSeeds(m).size(), 200u);
    // An 8-bit clip keeps its noise as integers, so the float vectors must stay unallocated.
    EXPECT_TRUE(Access::noiseFloat(m, 0).empty());
    EXPECT_TRUE(Access::noiseFloat(m, 1).empty());
}

// The expected layout is worked out again from the clip's own format queries, so a newly listed
// format is checked without a table entry. The width of 100 is no multiple of 16, which makes the
// stride rounding visible.
TEST(NoiseFilter, EveryFormatGetsItsPlanesStorageAndChromaVariance) {
    for (const testing_support::FormatCase& f : testing_support::allFormats()) {
        if (f.pixelType == VideoInfo::CS_YUY2) continue; // grained as the planar 4:2:2 of its size
        SCOPED_TRACE(f.name);
        const VideoInfo vi = makeInfo(f.pixelType, 100, 20, 7);
        const PClip clip = construct(vi, 3.0f, 2.0f, 0.3f, 0.2f, 5);
        const grain::Grain& m = Access::of(clip);
        const bool yuv = !vi.IsY() && !vi.IsRGB();
        const bool floatStorage = vi.BitsPerComponent() == 32;
        const int planes = yuv ? 2 : 1;
        // Packed RGB interleaves its components in one row, so a row of three components has 300
        // samples and a stride of 304. Planar formats count one component: 100 samples, stride
        // 112.
        const int rowSamples = vi.IsRGB() && !vi.IsPlanar() ? 100 * vi.NumComponents() : 100;

        EXPECT_EQ(Access::noiseStride(m, 0), (rowSamples + 15) / 16 * 16);
        // The chroma variance passed in (2.0) only counts for YUV. Grey clips hold 0, and RGB
        // clips take the main variance (3.0).
        EXPECT_EQ(Access::uvar(m), vi.IsY() ? 0.0f : vi.IsRGB() ? 3.0f : 2.0f);
        EXPECT_EQ(Access::frameSeeds(m).size(), 7u * planes);
        for (int k = 0; k < 2; ++k) {
            // A plane that the format doesn't use has an expected length of 0, so both of its
            // vectors must be empty. For a used plane exactly one of the two is filled, chosen by
            // the sample depth.
            const size_t length = k < planes ? static_cast<size_t>(Access::noiseLength(m, k)) : 0;
            EXPECT_EQ(Access::noiseInt(m, k).size(), floatStorage ? 0 : length) << k;
            EXPECT_EQ(Access::noiseFloat(m, k).size(), floatStorage ? length : 0) << k;
        }
        if (yuv) {
            const int shift = vi.GetPlaneWidthSubsampling(PLANAR_U);
            // The subsampled width is rounded up to a multiple of 16: 100 >> 1 = 50 gives 64, and
            // 100 >> 2 = 25 gives 32.
            EXPECT_EQ(Access::noiseStride(m, 1), ((100 >> shift) + 15) / 16 * 16);
            EXPECT_EQ(Access::planeHeight(m, 1), 20 >> vi.GetPlaneHeightSubsampling(PLANAR_U));
        }
    }
}

// Runs the sample-by-sample reference with the same inputs and demands identical tables, floats
// included, with no tolerance. The 300 frames exceed the cap of 256 seeds per plane, and the two
// variances differ so that mixing them up would show.
TEST(NoiseFilter, ConstructionStoresThePlainRecipesValuesAndState) {
    const struct {
        const char* name;
        int pixelType;
        bool constant;
    } cases[] = {{"YV12", VideoInfo::CS_YV12, false},
                 {"YV411 constant", VideoInfo::CS_YV411, true},
                 {"YUV422P10", VideoInfo::CS_YUV422P10, false},
                 {"YUV444PS", VideoInfo::CS_YUV444PS, false},
                 {"BGR32", VideoInfo::CS_BGR32, false},
                 {"RGBP16", VideoInfo::CS_RGBP16, true},
                 {"Y8", VideoInfo::CS_Y8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VideoInfo vi = makeInfo(c.pixelType, 72, 30, 300);
        const PClip clip = construct(vi, 2.5f, 1.5f, 0.6f, 0.4f, 42, c.constant);
        const grain::Grain& m = Access::of(clip);

        // The shape is filled in by hand from the clip's description, so the filter's own mapping
        // from format to shape is under test as well as its values.
        noise::ClipShape shape;
        shape.family = vi.IsY()        ? noise::ClipFamily::Grey
                       : !vi.IsRGB()   ? noise::ClipFamily::Yuv
                       : vi.IsPlanar() ? noise::ClipFamily::PlanarRgb
                                       : noise::ClipFamily::PackedRgb;
        shape.width = 72;
        shape.height = 30;
        shape.numFrames = 300;
        shape.components = vi.NumComponents();
        shape.bits = vi.BitsPerComponent();
        if (shape.family == noise::ClipFamily::Yuv) {
            shape.chromaWidthShift = vi.GetPlaneWidthSubsampling(PLANAR_U);
            shape.chromaHeightShift = vi.GetPlaneHeightSubsampling(PLANAR_U);
        }
        noise::NoiseParams params;
        params.var = 2.5f;
        params.uvar = 1.5f;
        params.hcorr = 0.6f;
        params.vcorr = 0.4f;
        params.constant = c.constant;
        // The generator must start from the seed given to the filter. The reference draws each
        // plane's samples and then that plane's seed bytes from this one state, so a single extra
        // or missing draw would shift what follows.
        uint64_t state = 42;
        noise::NoiseTables ref =
            noise::buildNoiseTablesReference(noise::planNoise(shape, params), state);
        // Packed RGB32's fourth samples are alpha, which the filter's plane leaves without grain.
        if (shape.family == noise::ClipFamily::PackedRgb && shape.components == 4) {
            // Strides are multiples of 16 and so of 4, which keeps every fourth element on the
            // alpha sample across row boundaries: here 72 * 4 = 288 per row. The samples are
            // cleared after they were drawn, so the seed bytes are unaffected.
            for (size_t i = 3; i < ref.noiseInt[0].size(); i += 4)
                ref.noiseInt[0][i] = 0;
        }

        EXPECT_EQ(Access::frameSeeds(m), ref.frameSeeds);
        // Both storage kinds are compared for both planes, so vectors the reference left empty
        // must be empty in the filter too.
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(Access::noiseInt(m, k), ref.noiseInt[k]) << k;
            EXPECT_EQ(Access::noiseFloat(m, k), ref.noiseFloat[k]) << k;
        }
    }
}

class NoiseFilterBindings : public ::testing::TestWithParam<testing_support::Binding> {};

// Each size breaks the limit in its own way: 100000 x 100000 is 10^10 luma samples, 16 x 2^27 is
// already 2^31 before rows are doubled, and four components of 0x7FFFFFF0 pixels overflow the
// stride of a single row.
TEST_P(NoiseFilterBindings, ClipTooLargeForItsPlanesFailsWithTheFunctionsName) {
    const testing_support::PluginEnvironment env =
        testing_support::makePluginEnvironment(GetParam());
    const VideoInfo sizes[] = {makeInfo(VideoInfo::CS_YV12, 100000, 100000, 10),
                               makeInfo(VideoInfo::CS_Y8, 16, 1 << 27, 10),
                               makeInfo(VideoInfo::CS_BGR32, 0x7FFFFFF0, 1, 10)};
    for (const VideoInfo& vi : sizes) {
        if (!testing_support::reaches(GetParam(), vi)) continue;
        for (const std::string function : {"Mottle", "MottleX"}) {
            SCOPED_TRACE(function + " " + std::to_string(vi.width) + "x" +
                         std::to_string(vi.height));
            // This text survives only if no error is thrown, so an unexpected success shows up as
            // a readable mismatch.
            std::string message = "created";
            try {
                env->invoke(function, {AVSValue(describedClip(vi))});
            } catch (const AvisynthError& e) {
                message = e.msg;
            }
            // The prefix has to be the name the script called, which is why both functions are
            // tried with the same clip.
            EXPECT_EQ(message, function + ": the clip is too large for its noise planes");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bindings, NoiseFilterBindings,
                         ::testing::ValuesIn(testing_support::allBindings()),
                         testing_support::BindingName());

} // namespace
