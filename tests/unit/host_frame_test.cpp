// Frames as the host makes them: plane layout per format, alignment, missing planes and the copy
// semantics of MakeWritable.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using testing_support::makeInfo;

// Checks how the host lays out frames in memory and when a frame may be written to. One table
// lists pixel formats with the planes and byte sizes expected for a picture of 36 by 10, and the
// layout, overlap, fill and copy tests all loop over it. The other tests cover planes a format
// lacks, the plane used when none is named, formats that must be refused and the subsampling
// queries. Row sizes are in bytes throughout, while the pattern helpers work in samples. Frames
// come from the fixture's environment, and copying a frame handle shares the frame until
// MakeWritable separates the holders.
struct PlaneShape {
    int plane;
    int rowSize;
    int height;
};

// Packed formats list a single plane under PLANAR_Y whose row holds all channels, so BGR24 has 36
// * 3 = 108 bytes. The order of the planes matters, as it is compared with that of planesOf.
struct LayoutCase {
    const char* name;
    int pixelType;
    std::vector<PlaneShape> planes; // in storage order
};

// A multiple of 4, as 4:1:1 needs, yet no row size in the table is a multiple of 64, so every row
// has slack after its samples. A new width should keep both properties.
constexpr int kWidth = 36;
// Even, as 4:2:0 needs, and its chroma planes then have 5 rows.
constexpr int kHeight = 10;

// Built on the first call and kept for the rest of the program, so the reference stays valid.
// Sizes follow from samples times bytes: 10-bit luma takes 36 * 2 = 72, float luma 36 * 4 = 144,
// and 4:1:1 chroma 36 / 4 = 9.
const std::vector<LayoutCase>& layoutCases() {
    static const std::vector<LayoutCase> cases = {
        {"YV12", VideoInfo::CS_YV12, {{PLANAR_Y, 36, 10}, {PLANAR_U, 18, 5}, {PLANAR_V, 18, 5}}},
        {"YV16", VideoInfo::CS_YV16, {{PLANAR_Y, 36, 10}, {PLANAR_U, 18, 10}, {PLANAR_V, 18, 10}}},
        {"YV24", VideoInfo::CS_YV24, {{PLANAR_Y, 36, 10}, {PLANAR_U, 36, 10}, {PLANAR_V, 36, 10}}},
        {"YV411", VideoInfo::CS_YV411, {{PLANAR_Y, 36, 10}, {PLANAR_U, 9, 10}, {PLANAR_V, 9, 10}}},
        {"Y8", VideoInfo::CS_Y8, {{PLANAR_Y, 36, 10}}},
        {"YUVA420",
         VideoInfo::CS_YUVA420,
         {{PLANAR_Y, 36, 10}, {PLANAR_U, 18, 5}, {PLANAR_V, 18, 5}, {PLANAR_A, 36, 10}}},
        {"YUV420P10",
         VideoInfo::CS_YUV420P10,
         {{PLANAR_Y, 72, 10}, {PLANAR_U, 36, 5}, {PLANAR_V, 36, 5}}},
        {"YUVA422P16",
         VideoInfo::CS_YUVA422P16,
         {{PLANAR_Y, 72, 10}, {PLANAR_U, 36, 10}, {PLANAR_V, 36, 10}, {PLANAR_A, 72, 10}}},
        {"YUV444PS",
         VideoInfo::CS_YUV444PS,
         {{PLANAR_Y, 144, 10}, {PLANAR_U, 144, 10}, {PLANAR_V, 144, 10}}},
        {"Y16", VideoInfo::CS_Y16, {{PLANAR_Y, 72, 10}}},
        {"Y32", VideoInfo::CS_Y32, {{PLANAR_Y, 144, 10}}},
        {"RGBP8",
         VideoInfo::CS_RGBP8,
         {{PLANAR_G, 36, 10}, {PLANAR_B, 36, 10}, {PLANAR_R, 36, 10}}},
        {"RGBAPS",
         VideoInfo::CS_RGBAPS,
         {{PLANAR_G, 144, 10}, {PLANAR_B, 144, 10}, {PLANAR_R, 144, 10}, {PLANAR_A, 144, 10}}},
        {"BGR24", VideoInfo::CS_BGR24, {{PLANAR_Y, 108, 10}}},
        {"BGR32", VideoInfo::CS_BGR32, {{PLANAR_Y, 144, 10}}},
        {"BGR48", VideoInfo::CS_BGR48, {{PLANAR_Y, 216, 10}}},
        {"BGR64", VideoInfo::CS_BGR64, {{PLANAR_Y, 288, 10}}},
        {"YUY2", VideoInfo::CS_YUY2, {{PLANAR_Y, 72, 10}}},
    };
    return cases;
}

class Frames : public ::testing::Test {
  protected:
    host::Environment env;
};

TEST_F(Frames, PlanesHaveTheFormatsSizesAndAlignedRows) {
    for (const LayoutCase& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        const VideoInfo vi = makeInfo(c.pixelType, kWidth, kHeight);
        std::vector<int> ids;
        for (const PlaneShape& p : c.planes)
            ids.push_back(p.plane);
        EXPECT_EQ(host::planesOf(vi), ids);

        const PVideoFrame frame = env.NewVideoFrame(vi);
        for (const PlaneShape& p : c.planes) {
            SCOPED_TRACE(p.plane);
            EXPECT_EQ(frame->GetRowSize(p.plane), p.rowSize);
            EXPECT_EQ(frame->GetHeight(p.plane), p.height);
            EXPECT_EQ(host::planeRowSize(vi, p.plane), p.rowSize);
            EXPECT_EQ(host::planeHeight(vi, p.plane), p.height);
            // The pitch is the row size rounded up to a multiple of 64: 36 gives 64, 72 gives 128
            // and 288 gives 320.
            EXPECT_EQ(frame->GetPitch(p.plane), (p.rowSize + 63) / 64 * 64);
            // With the pitch a multiple of 64 as well, an aligned first row means that every row
            // is aligned.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(frame->GetReadPtr(p.plane)) % 64, 0u);
        }
    }
}

// Each plane gets its own pattern; reading all of them back shows planes that overlap.
TEST_F(Frames, PlanesDoNotOverlap) {
    for (const LayoutCase& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        const VideoInfo vi = makeInfo(c.pixelType, kWidth, kHeight);
        // A function of plane, column and row, so the expected value of a sample can be computed
        // again after the frame is filled.
        const auto pattern = testing_support::patternFor(vi, 3);
        const PVideoFrame frame = testing_support::makeFrame(env, vi, pattern);
        const PVideoFrame expected = testing_support::makeFrame(env, vi, pattern);
        EXPECT_EQ(testing_support::firstDifference(frame, expected, vi), "");
        // Two frames damaged by the same overlap would still equal each other, so a sample of each
        // plane is also checked against the pattern itself.
        for (const int plane : host::planesOf(vi)) {
            const int width = testing_support::samplesPerRow(vi, plane);
            // Row 10 / 2 - 1 = 4 is the last row of a 4:2:0 chroma plane and exists in every
            // taller plane, so one row number suits all formats.
            EXPECT_EQ(testing_support::sampleAt(frame, vi, plane, width - 1, kHeight / 2 - 1),
                      pattern(plane, width - 1, kHeight / 2 - 1));
        }
    }
}

TEST_F(Frames, MissingPlanesAreEmpty) {
    struct Missing {
        int pixelType;
        int plane;
    };
    // All entries but the last name a plane the format lacks. The last shows that a U request,
    // even with the aligned flag added, finds a plane in planar RGB.
    const Missing cases[] = {
        {VideoInfo::CS_Y8, PLANAR_U},    {VideoInfo::CS_Y8, PLANAR_V},
        {VideoInfo::CS_Y16, PLANAR_A},   {VideoInfo::CS_YV12, PLANAR_A},
        {VideoInfo::CS_YV12, PLANAR_R},  {VideoInfo::CS_YV12, PLANAR_G},
        {VideoInfo::CS_RGBP8, PLANAR_A}, {VideoInfo::CS_BGR24, PLANAR_U},
        {VideoInfo::CS_BGR32, PLANAR_A}, {VideoInfo::CS_YUY2, PLANAR_U},
        {VideoInfo::CS_YUY2, PLANAR_V},  {VideoInfo::CS_RGBAP16, PLANAR_ALIGNED | PLANAR_U},
    };
    for (const Missing& c : cases) {
        const VideoInfo vi = makeInfo(c.pixelType, kWidth, kHeight);
        const PVideoFrame frame = env.NewVideoFrame(vi);
        if (c.pixelType == VideoInfo::CS_RGBAP16) {
            // U names planar RGB's B slot, as in the frame server; it is present.
            EXPECT_EQ(frame->GetReadPtr(c.plane), frame->GetReadPtr(PLANAR_B));
            // This plane has a size, so the checks for emptiness below must not run on it.
            continue;
        }
        SCOPED_TRACE(std::to_string(c.pixelType) + " plane " + std::to_string(c.plane));
        // The frame and the format helpers must agree on zero, so that a loop over the rows of an
        // absent plane does nothing.
        EXPECT_EQ(frame->GetRowSize(c.plane), 0);
        EXPECT_EQ(frame->GetHeight(c.plane), 0);
        EXPECT_EQ(frame->GetPitch(c.plane), 0);
        EXPECT_EQ(host::planeRowSize(vi, c.plane), 0);
        EXPECT_EQ(host::planeHeight(vi, c.plane), 0);
    }
}

TEST_F(Frames, DefaultPlaneIsTheFirstStoredPlane) {
    for (const int pixelType : {VideoInfo::CS_YV12, VideoInfo::CS_RGBP10, VideoInfo::CS_BGR24,
                                VideoInfo::CS_YUY2, VideoInfo::CS_Y32}) {
        const PVideoFrame frame = env.NewVideoFrame(makeInfo(pixelType, kWidth, kHeight));
        // Asked of planesOf instead of assuming PLANAR_Y, because planar RGB stores G first.
        const int first = host::planesOf(makeInfo(pixelType, kWidth, kHeight)).front();
        EXPECT_EQ(frame->GetReadPtr(), frame->GetReadPtr(first)) << pixelType;
        EXPECT_EQ(frame->GetRowSize(), frame->GetRowSize(first)) << pixelType;
    }
}

TEST_F(Frames, FormatsTheHostCannotStoreAreRefused) {
    // makeInfo builds all of these without complaint, outside the EXPECT_THROW, so the refusal has
    // to come from NewVideoFrame. For the row size case, 2^28 pixels of 8 bytes make 2^31, one
    // more than a 32-bit int holds.
    const struct {
        const char* what;
        VideoInfo vi;
    } cases[] = {
        {"odd width in 4:2:0", makeInfo(VideoInfo::CS_YV12, 35, 10)},
        {"odd height in 4:2:0", makeInfo(VideoInfo::CS_YV12, 36, 9)},
        {"4:1:1 width not a multiple of 4", makeInfo(VideoInfo::CS_YV411, 34, 10)},
        {"odd width in YUY2", makeInfo(VideoInfo::CS_YUY2, 35, 10)},
        {"10-bit packed RGB", makeInfo(VideoInfo::CS_BGR24 | VideoInfo::CS_Sample_Bits_10, 36, 10)},
        {"zero width", makeInfo(VideoInfo::CS_YV24, 0, 10)},
        {"row size beyond an int", makeInfo(VideoInfo::CS_BGR64, 1 << 28, 2)},
        {"unknown family", makeInfo(0x0E, 36, 10)},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(env.NewVideoFrame(c.vi), AvisynthError) << c.what;
    }
}

// The answers are shifts, not divisors: 1 halves the size and 2 quarters it, so 4:1:1 chroma of a
// row of 36 has 36 >> 2 = 9 samples.
TEST_F(Frames, SubsamplingQueries) {
    EXPECT_EQ(makeInfo(VideoInfo::CS_YV12, 8, 8).GetPlaneWidthSubsampling(PLANAR_U), 1);
    EXPECT_EQ(makeInfo(VideoInfo::CS_YV12, 8, 8).GetPlaneHeightSubsampling(PLANAR_V), 1);
    EXPECT_EQ(makeInfo(VideoInfo::CS_YV12, 8, 8).GetPlaneWidthSubsampling(PLANAR_Y), 0);
    EXPECT_EQ(makeInfo(VideoInfo::CS_YV411, 8, 8).GetPlaneWidthSubsampling(PLANAR_U), 2);
    EXPECT_EQ(makeInfo(VideoInfo::CS_YV411, 8, 8).GetPlaneHeightSubsampling(PLANAR_U), 0);
    EXPECT_EQ(makeInfo(VideoInfo::CS_YUV422P16, 8, 8).GetPlaneWidthSubsampling(PLANAR_U), 1);
    EXPECT_EQ(makeInfo(VideoInfo::CS_YUV422P16, 8, 8).GetPlaneHeightSubsampling(PLANAR_U), 0);
    EXPECT_EQ(makeInfo(VideoInfo::CS_YUV444PS, 8, 8).GetPlaneWidthSubsampling(PLANAR_U), 0);
    EXPECT_EQ(makeInfo(VideoInfo::CS_RGBP8, 8, 8).GetPlaneWidthSubsampling(PLANAR_B), 0);
    // YUY2 has a single packed plane but still answers: chroma is halved across and kept in full
    // down.
    EXPECT_EQ(makeInfo(VideoInfo::CS_YUY2, 8, 8).GetPlaneWidthSubsampling(PLANAR_U), 1);
    EXPECT_EQ(makeInfo(VideoInfo::CS_YUY2, 8, 8).GetPlaneHeightSubsampling(PLANAR_V), 0);
    // As in the frame server: formats without chroma planes have no answer.
    EXPECT_THROW(makeInfo(VideoInfo::CS_Y8, 8, 8).GetPlaneWidthSubsampling(PLANAR_U),
                 AvisynthError);
    EXPECT_THROW(makeInfo(VideoInfo::CS_BGR32, 8, 8).GetPlaneHeightSubsampling(PLANAR_U),
                 AvisynthError);
}

// A frame for a source to fill has the layout of any other, and only its samples are left as the
// allocator gave them: the slack after each row stays zero, so kernels reading it see no stale
// bytes. A frame of the same size was dirtied and freed first, so its storage is likely reused.
TEST_F(Frames, FramesToFillAreZeroedOnlyAroundTheirSamples) {
    for (const LayoutCase& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        const VideoInfo vi = makeInfo(c.pixelType, kWidth, kHeight);
        {
            // Lives only in this inner scope, so its storage is given back before the frame under
            // test is made.
            const PVideoFrame dirty = env.NewVideoFrame(vi);
            for (const PlaneShape& p : c.planes) {
                BYTE* at = dirty->GetWritePtr(p.plane);
                // Pitch times height covers the slack too; filling only the samples would leave
                // nothing stale there to find.
                std::memset(at, 0xab,
                            static_cast<size_t>(dirty->GetPitch(p.plane)) *
                                static_cast<size_t>(p.height));
            }
        }
        const PVideoFrame frame = env.newFrameToFill(vi);
        // The frame must come with a single holder, or a source could not get write pointers to
        // fill it.
        EXPECT_TRUE(frame->IsWritable());
        for (const PlaneShape& p : c.planes) {
            SCOPED_TRACE(p.plane);
            // Sizes are asserted, not just expected, because the loops below index memory by them.
            ASSERT_EQ(frame->GetRowSize(p.plane), p.rowSize);
            ASSERT_EQ(frame->GetHeight(p.plane), p.height);
            const int pitch = frame->GetPitch(p.plane);
            EXPECT_EQ(pitch, (p.rowSize + 63) / 64 * 64);
            const BYTE* rows = frame->GetReadPtr(p.plane);
            // Starts where the samples end: a row of 36 bytes with a pitch of 64 has 28 bytes to
            // check. The samples themselves are not looked at, as their content is unspecified.
            for (int y = 0; y < p.height; ++y)
                for (int x = p.rowSize; x < pitch; ++x)
                    ASSERT_EQ(rows[y * pitch + x], 0) << "row " << y << " byte " << x;
        }
    }
}

TEST_F(Frames, MakeWritableKeepsASoleFrame) {
    const VideoInfo vi = makeInfo(VideoInfo::CS_YV12, kWidth, kHeight);
    PVideoFrame frame = testing_support::makeFrame(env, vi, 7.0);
    const VideoFrame* before = frame.get();
    EXPECT_TRUE(frame->IsWritable());
    // False means that no copy was needed, so the handle must still point at the same frame.
    EXPECT_FALSE(env.MakeWritable(&frame));
    EXPECT_EQ(frame.get(), before);
    EXPECT_NE(frame->GetWritePtr(PLANAR_U), nullptr);
}

TEST_F(Frames, MakeWritableCopiesASharedFrame) {
    for (const LayoutCase& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        const VideoInfo vi = makeInfo(c.pixelType, kWidth, kHeight);
        const PVideoFrame original =
            testing_support::makeFrame(env, vi, testing_support::patternFor(vi, 1));
        // Copies the handle, not the picture. With two holders, neither may write.
        PVideoFrame mine = original;
        EXPECT_FALSE(mine->IsWritable());
        // Writing through a shared frame would change the other holder's view.
        EXPECT_EQ(mine->GetWritePtr(PLANAR_Y), nullptr);

        // Puts a new frame into the handle and so gives up its share of the old one.
        EXPECT_TRUE(env.MakeWritable(&mine));
        // Stops here if both handles still share one frame, since the checks that follow are about
        // two separate ones.
        ASSERT_NE(mine.get(), original.get());
        EXPECT_TRUE(mine->IsWritable());
        EXPECT_TRUE(original->IsWritable()); // its holder is alone again
        EXPECT_EQ(testing_support::firstDifference(mine, original, vi), "");

        // Overwrites every plane of the copy. The original must then still match a frame freshly
        // made from its pattern, which shows that no plane's storage is shared.
        testing_support::fillFrame(mine, vi, [](int, int, int) { return 1.0; });
        const PVideoFrame expected =
            testing_support::makeFrame(env, vi, testing_support::patternFor(vi, 1));
        EXPECT_EQ(testing_support::firstDifference(original, expected, vi), "");
        for (const int plane : host::planesOf(vi)) {
            // The copy keeps the pitch as well as the samples, so strides taken from the original
            // still fit it.
            EXPECT_EQ(mine->GetPitch(plane), original->GetPitch(plane));
        }
    }
}

} // namespace
