// Layout of the noise planes: strides, heights, row counts and lengths per clip shape, and the
// size limits.
#include "noise/noise_build.h"
#include "noise_shapes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace {

using noise::ClipFamily;
using noise::ClipShape;
using noise::NoiseParams;
using noise::planNoise;

// The defaults describe an 8-bit clip of 10 frames with three components and no subsampling, so a
// case spells out only what it varies.
ClipShape shape(ClipFamily family, int width, int height, int frames = 10, int components = 3,
                int wShift = 0, int hShift = 0, int bits = 8) {
    return testing_support::clipShape(family, width, height, frames, components, wShift, hShift,
                                      bits);
}

// Expected plan for one clip shape. Index 0 is the first plane and index 1 the chroma plane; when
// planes is 1 the second entries are fillers that the test doesn't read.
struct LayoutCase {
    const char* name;
    ClipShape shape;
    bool constant;
    int planes;
    int stride[2];
    int planeHeight[2];
    int rows[2];
    int length[2];
};

// Strides are row samples rounded up to 16, so 1366 becomes 1376. Rows are twice the plane height,
// or the height itself when constant. Chroma gets one row more, as in 2 * 540 + 1 = 1081, but two
// more in the cases whose stride is only 16: 2 * 1 + 2 = 4, or 1 + 2 = 3 when constant. Length is
// stride times rows, so 960 * 1081 = 1037760.
TEST(NoisePlan, LayoutPerClipShape) {
    const LayoutCase cases[] = {
        {"1080p 4:2:0",
         shape(ClipFamily::Yuv, 1920, 1080, 10, 3, 1, 1),
         false,
         2,
         {1920, 960},
         {1080, 540},
         {2160, 1081},
         {4147200, 1037760}},
        {"1080p 4:2:0 constant",
         shape(ClipFamily::Yuv, 1920, 1080, 10, 3, 1, 1),
         true,
         2,
         {1920, 960},
         {1080, 540},
         {1080, 541},
         {2073600, 519360}},
        {"640x480 4:2:0",
         shape(ClipFamily::Yuv, 640, 480, 100, 3, 1, 1),
         false,
         2,
         {640, 320},
         {480, 240},
         {960, 481},
         {614400, 153920}},
        {"8-wide chroma",
         shape(ClipFamily::Yuv, 16, 2, 3, 3, 1, 1),
         false,
         2,
         {16, 16},
         {2, 1},
         {4, 4},
         {64, 64}},
        {"8-wide chroma constant",
         shape(ClipFamily::Yuv, 16, 2, 3, 3, 1, 1),
         true,
         2,
         {16, 16},
         {2, 1},
         {2, 3},
         {32, 48}},
        {"4:4:4 720x576",
         shape(ClipFamily::Yuv, 720, 576, 10, 3, 0, 0),
         false,
         2,
         {720, 720},
         {576, 576},
         {1152, 1153},
         {829440, 830160}},
        {"packed RGB 3",
         shape(ClipFamily::PackedRgb, 100, 10, 10, 3),
         false,
         1,
         {304, 0},
         {10, 0},
         {20, 0},
         {6080, 0}},
        {"packed RGB 4",
         shape(ClipFamily::PackedRgb, 100, 10, 10, 4),
         false,
         1,
         {400, 0},
         {10, 0},
         {20, 0},
         {8000, 0}},
        {"planar RGB",
         shape(ClipFamily::PlanarRgb, 100, 10, 10, 3),
         false,
         1,
         {112, 0},
         {10, 0},
         {20, 0},
         {2240, 0}},
        {"greyscale 1366",
         shape(ClipFamily::Grey, 1366, 4, 10, 1),
         false,
         1,
         {1376, 0},
         {4, 0},
         {8, 0},
         {11008, 0}},
        {"YUV 1366 4:2:2",
         shape(ClipFamily::Yuv, 1366, 4, 10, 3, 1, 0),
         false,
         2,
         {1376, 688},
         {4, 4},
         {8, 9},
         {11008, 6192}},
        {"greyscale 16x2",
         shape(ClipFamily::Grey, 16, 2, 3, 1),
         false,
         1,
         {16, 0},
         {2, 0},
         {4, 0},
         {64, 0}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        NoiseParams params;
        params.constant = c.constant;
        const noise::NoisePlan plan = planNoise(c.shape, params);
        // The count is asserted first because the loop below indexes the plan's arrays by it; a
        // mismatch ends the test here.
        ASSERT_EQ(plan.planes, c.planes);
        for (int p = 0; p < c.planes; ++p) {
            EXPECT_EQ(plan.stride[p], c.stride[p]) << p;
            EXPECT_EQ(plan.stride[p] % 16, 0) << p;
            EXPECT_EQ(plan.planeHeight[p], c.planeHeight[p]) << p;
            EXPECT_EQ(plan.rows[p], c.rows[p]) << p;
            EXPECT_EQ(plan.length[p], c.length[p]) << p;
        }
    }
}

// The second variance is set even for families planned with one plane: 0 for grey, the main
// variance for both kinds of RGB, and the separate chroma value for YUV alone.
TEST(NoisePlan, ChromaVarianceAndScalePerFamilyAndDepth) {
    NoiseParams params;
    params.var = 3.0f;
    params.uvar = 2.0f;
    EXPECT_EQ(planNoise(shape(ClipFamily::Grey, 16, 2), params).variance[1], 0.0f);
    EXPECT_EQ(planNoise(shape(ClipFamily::PackedRgb, 16, 2), params).variance[1], 3.0f);
    EXPECT_EQ(planNoise(shape(ClipFamily::PlanarRgb, 16, 2), params).variance[1], 3.0f);
    EXPECT_EQ(planNoise(shape(ClipFamily::Yuv, 16, 2), params).variance[1], 2.0f);

    // Integer depths scale 8-bit noise by 2^(bits - 8), so 10 bits gives 4 and 16 bits gives 256.
    // The 0 in the 32-bit row is a filler, since float storage is compared separately.
    const struct {
        int bits;
        float scale;
        bool floatStorage;
    } depths[] = {{8, 1.0f, false},   {10, 4.0f, false},   {12, 16.0f, false},
                  {14, 64.0f, false}, {16, 256.0f, false}, {32, 0.0f, true}};
    for (const auto& d : depths) {
        const noise::NoisePlan plan =
            planNoise(shape(ClipFamily::Yuv, 16, 2, 3, 3, 1, 1, d.bits), params);
        EXPECT_EQ(plan.floatStorage, d.floatStorage) << d.bits;
        if (d.floatStorage) {
            // Float samples span 0 to 1, so the scale is 1/255. The bit pattern pins the exact
            // float, because a neighbouring value would change stored samples that other tests
            // compare for equality.
            uint32_t bits = 0;
            std::memcpy(&bits, &plan.noiseScale, sizeof bits);
            EXPECT_EQ(bits, 0x3B808081u);
            EXPECT_EQ(plan.noiseScale, static_cast<float>(1.0 / 255.0));
        } else {
            EXPECT_EQ(plan.noiseScale, d.scale) << d.bits;
        }
    }
}

// The cases sit on both sides of the cap: 256 and 257 frames both give 256. A negative frame count
// gives 0, which matters because the seed table's size is computed from this number and converted
// to an unsigned type.
TEST(NoisePlan, SeedCountIsFrameCountCappedAt256) {
    const struct {
        int frames;
        int seedCount;
    } cases[] = {{0, 0}, {1, 1}, {10, 10}, {256, 256}, {257, 256}, {1000, 256}, {-5, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(planNoise(shape(ClipFamily::Yuv, 16, 2, c.frames), NoiseParams{}).seedCount,
                  c.seedCount)
            << c.frames;
    }
}

// With a stride of 0 the extra chroma row is dropped as well, so the row count is 0 and not 1. The
// five frames show that an empty picture is accepted, not rejected as a size error.
TEST(NoisePlan, ClipWithoutPictureHasEmptyPlanes) {
    const noise::NoisePlan plan =
        planNoise(shape(ClipFamily::Yuv, 0, 0, 5, 3, 1, 1), NoiseParams{});
    EXPECT_EQ(plan.length[0], 0);
    EXPECT_EQ(plan.length[1], 0);
    EXPECT_EQ(plan.rows[1], 0);
}

// Negative dimensions raise the same exception as oversized ones. The 0x7FFFFFFF wide grey clip
// fits an int as given, but rounding it up to a multiple of 16 gives 2^31, which doesn't.
TEST(NoisePlan, SizesThatDoNotFitAreLengthErrors) {
    const ClipShape tooLarge[] = {
        shape(ClipFamily::Yuv, 100000, 100000, 10, 3, 1, 1),
        // 2^30 rows of 16 elements, doubled: the element count alone passes 2^31.
        shape(ClipFamily::Grey, 16, 1 << 27, 10, 1),
        // The stride itself passes 2^31 for a packed row.
        shape(ClipFamily::PackedRgb, 0x7FFFFFF0, 1, 10, 4),
        shape(ClipFamily::Grey, 0x7FFFFFFF, 1, 10, 1),
        shape(ClipFamily::Grey, -16, 2, 10, 1),
        shape(ClipFamily::Grey, 16, -2, 10, 1),
    };
    for (const ClipShape& s : tooLarge) {
        EXPECT_THROW(planNoise(s, NoiseParams{}), std::length_error) << s.width << "x" << s.height;
    }
    // Just below the limit: 2^31 - 16 elements in one row and no doubling.
    NoiseParams constant;
    // The constant option keeps the single row single. Without it the plane would have two rows,
    // about 2^32 elements, and be refused. The width is already a multiple of 16, so rounding
    // leaves it unchanged.
    constant.constant = true;
    EXPECT_EQ(planNoise(shape(ClipFamily::Grey, 0x7FFFFFF0, 1, 10, 1), constant).length[0],
              0x7FFFFFF0);
}

} // namespace
