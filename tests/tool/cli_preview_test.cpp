// --preview: a real PNG of the promised size, colours converted the way the help says, packed RGB
// the right way up, and the crop from the centre.
#include "bitmap_font.h"
#include "cli_harness.h"
#include "host.h"
#include "preview.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using cli::Result;

// Reads a PNG integer, stored most significant byte first: 00 00 01 02 gives 258. Each char passes
// through uint8_t because a signed char of 0x80 or more would otherwise extend its sign over the
// higher bytes. The caller must make sure that at + 3 lies inside the string.
uint32_t bigEndian(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

using CliPreview = cli::ToolTest;

TEST_F(CliPreview, WritesAPngOfInputAndOutputOverTheirCrops) {
    if (!tool::previewSupported()) GTEST_SKIP() << "built without libpng";
    cli::writeFile(path("in.y4m"), cli::y4m420(48, 32, 4, 6));
    const Result r = run({"-q", "--var", "8", "--seed", "2", "--preview", path("p.png"),
                          "--preview-frame", "2", path("in.y4m"), path("out.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string png = cli::readFile(path("p.png"));
    // The 8-byte signature and the complete IHDR chunk (length 4, type 4, data 13, checksum 4)
    // make 33 bytes, so the fixed offsets read below exist.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The chunk type follows the signature and the 4-byte chunk length, hence offset 12; its data,
    // beginning with width and height, starts at 16.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    const tool::PreviewGeometry g = tool::previewGeometry(48);
    // Two 48-pixel panels side by side with one divider between them; the height is the label
    // band, two 32-pixel rows of panels and another divider.
    EXPECT_EQ(bigEndian(png, 16), static_cast<uint32_t>(96 + g.divider));
    EXPECT_EQ(bigEndian(png, 20), static_cast<uint32_t>(g.band + 64 + g.divider));
    EXPECT_EQ(png[24], 8); // bit depth
    EXPECT_EQ(png[25], 2); // RGB
    // The closing chunk has no data, so its type is followed only by a 4-byte checksum. Finding it
    // 8 bytes from the end shows that the file was written to completion.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
    EXPECT_TRUE(strayFiles({"in.y4m", "out.y4m", "p.png"}).empty());
}

TEST_F(CliPreview, FrameBeyondTheInputFailsTheRun) {
    if (!tool::previewSupported()) GTEST_SKIP() << "built without libpng";
    cli::writeFile(path("in.y4m"), cli::y4m420(32, 16, 3, 6));
    // Three frames are numbered 0 to 2, so frame 3 is the first one missing. A pipe reveals its
    // length only when it ends, but must fail like a file: status 1, one line of error, and
    // neither the preview nor the output left behind.
    for (const bool viaPipe : {false, true}) {
        // A pipeline's status is that of its last command, so the shell reports the tool's exit
        // and not that of cat.
        const Result r =
            viaPipe ? shell("cat in.y4m | $MOTTLE -q --preview p.png --preview-frame 3 - out.y4m")
                    : run({"-q", "--preview", path("p.png"), "--preview-frame", "3", path("in.y4m"),
                           path("out.y4m")});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("--preview-frame 3"), std::string::npos) << r.err;
        EXPECT_EQ(r.errLines().size(), 1u) << r.err;
        EXPECT_TRUE(strayFiles({"in.y4m"}).empty());
    }
    // A file's length is known at once: refused before the plugin is even looked for.
    const Result r = run({"-q", "--plugin", path("nothere.so"), "--preview", path("p.png"),
                          "--preview-frame", "500", path("in.y4m"), path("out.y4m")});
    EXPECT_EQ(r.status, 1) << r.err;
    // Matching the whole message shows which check came first, since the plugin path names nothing
    // that could be loaded.
    EXPECT_EQ(r.err, "mottle: --preview-frame 500 is past the last frame served (2)\n");
}

// A small PNG fails when it is flushed, a large one while libpng writes it; both name the file
// and the system's reason.
TEST_F(CliPreview, AFullDiskNamesThePreviewAndTheCause) {
    if (!tool::previewSupported()) GTEST_SKIP() << "built without libpng";
    // Opening /dev/full for writing works, but writes to it fail with "No space left on device",
    // which imitates a full disk without filling one.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    struct Case {
        int width, height;
        const char* says;
    };
    // Before compression the panels alone hold 64 * 32 * 3 = 6144 bytes in the first case and 512
    // * 256 * 3 = 393216 in the second, and noise hardly compresses. That difference in size leads
    // to the two points of failure.
    for (const Case& c :
         {Case{32, 16, "mottle: /dev/full: write error: No space left on device\n"},
          Case{256, 128, "mottle: /dev/full: write failed: No space left on device\n"}}) {
        cli::writeFile(path("in.y4m"), cli::y4m420(c.width, c.height, 2, 6));
        const Result r =
            run({"-q", "--var", "8", "--preview", "/dev/full", path("in.y4m"), path("out.y4m")});
        EXPECT_EQ(r.status, 1) << c.width;
        EXPECT_EQ(r.err, c.says) << c.width;
        // The video output must be gone too, although only the preview could not be written.
        EXPECT_TRUE(strayFiles({"in.y4m"}).empty()) << c.width;
    }
}

TEST_F(CliPreview, APreviewNamingTheInputOrTheOutputIsRefused) {
    if (!tool::previewSupported()) GTEST_SKIP() << "built without libpng";
    const std::string good = cli::y4m420(32, 16, 2, 5);
    cli::writeFile(path("in.y4m"), good);
    // A hard link is a second name for the same file, so comparing path text cannot reveal that
    // the preview would overwrite the input.
    ASSERT_EQ(link(path("in.y4m").c_str(), path("alias.y4m").c_str()), 0);
    struct Case {
        const char* preview;
        const char* output;
        bool outputExists;
    };
    // Where OUTPUT does not exist yet, "./out.y4m" and "out.y4m" must be matched without a file to
    // compare. The row with an existing output covers the opposite state, and in the last row
    // preview and video would both go to standard output.
    const Case cases[] = {
        {"in.y4m", "out.y4m", false},   {"alias.y4m", "out.y4m", false},
        {"out.y4m", "out.y4m", false},  {"./out.y4m", "out.y4m", false},
        {"out.y4m", "./out.y4m", true}, {"-", "-", false},
    };
    for (const Case& c : cases) {
        // Clears what an earlier round left; removing a file that is not there is no error.
        cli::fs::remove(path("out.y4m"));
        if (c.outputExists) cli::writeFile(path("out.y4m"), "precious");
        // The relative names need shell(), which changes into the test directory first; run()
        // leaves the working directory alone.
        const Result r = shell(std::string("$MOTTLE -q --seed 1 --preview ") + c.preview +
                               " in.y4m " + c.output);
        const std::string where = std::string(c.preview) + " with OUTPUT " + c.output;
        EXPECT_EQ(r.status, 2) << where << ": " << r.err;
        EXPECT_NE(r.err.find("--preview"), std::string::npos) << where << ": " << r.err;
        // Compared inside EXPECT_TRUE so that a mismatch does not print the binary clip.
        EXPECT_TRUE(cli::readFile(path("in.y4m")) == good) << where;
        if (c.outputExists) {
            // The old contents survive only if the refusal comes before OUTPUT is opened for
            // truncation.
            EXPECT_EQ(cli::readFile(path("out.y4m")), "precious") << where;
        }
        EXPECT_TRUE(strayFiles({"in.y4m", "alias.y4m", "out.y4m"}).empty()) << where;
    }
}

// Calls the conversion directly on frames from the host, without starting the tool. The
// environment is a fixture member while the frames are locals of the test bodies, so the frames
// are released first.
class PreviewPixels : public ::testing::Test {
  protected:
    PVideoFrame frameOf(const VideoInfo& vi) { return env.NewVideoFrame(vi); }
    static VideoInfo info(int pixelType, int w, int h) {
        VideoInfo vi;
        vi.width = w;
        vi.height = h;
        vi.pixel_type = pixelType;
        vi.num_frames = 1;
        return vi;
    }
    host::Environment env;
};

// Repeats one sample of the given byte size over a plane. Row size counts bytes, so x advances by
// a whole sample: a 10-bit luma row 8 pixels wide has 16 bytes and takes 8 steps. Rows are found
// through the pitch, which may be larger than the row size.
void fill(const PVideoFrame& f, int plane, const void* sample, int size) {
    BYTE* p = f->GetWritePtr(plane);
    for (int y = 0; y < f->GetHeight(plane); ++y) {
        for (int x = 0; x < f->GetRowSize(plane); x += size) {
            std::memcpy(p + y * f->GetPitch(plane) + x, sample, static_cast<size_t>(size));
        }
    }
}

TEST_F(PreviewPixels, LimitedRangeYuvAtEveryDepth) {
    // size is bytes per sample, and c serves both U and V. Neutral chroma gives equal red, green
    // and blue, so one expected value is enough. Luma 126 becomes (126 - 16) * 255 / 219, about
    // 128. Deeper formats shift the 8-bit levels: white is 235 * 4 = 940 at 10 bits, black 16 *
    // 256 = 4096 at 16.
    struct Case {
        int pixelType;
        int size;
        int y, c;
        uint8_t rgb;
    } cases[] = {
        {VideoInfo::CS_YV12, 1, 235, 128, 255},
        {VideoInfo::CS_YV12, 1, 16, 128, 0},
        {VideoInfo::CS_YV12, 1, 126, 128, 128},
        {VideoInfo::CS_YUV420P10, 2, 940, 512, 255},
        {VideoInfo::CS_YUV444P16, 2, 16 << 8, 128 << 8, 0},
    };
    for (const Case& c : cases) {
        const VideoInfo vi = info(c.pixelType, 8, 4);
        PVideoFrame f = frameOf(vi);
        const uint16_t y16 = static_cast<uint16_t>(c.y), c16 = static_cast<uint16_t>(c.c);
        const uint8_t y8 = static_cast<uint8_t>(c.y), c8 = static_cast<uint8_t>(c.c);
        // The cast gives both branches a common type; pointers to uint8_t and uint16_t have none
        // of their own.
        fill(f, PLANAR_Y, c.size == 1 ? static_cast<const void*>(&y8) : &y16, c.size);
        fill(f, PLANAR_U, c.size == 1 ? static_cast<const void*>(&c8) : &c16, c.size);
        fill(f, PLANAR_V, c.size == 1 ? static_cast<const void*>(&c8) : &c16, c.size);
        const tool::RgbImage img = tool::frameToRgb(vi, f);
        // Fatal, and needed before the loop, which would pass without checking anything on an
        // empty image.
        ASSERT_EQ(img.rgb.size(), 8u * 4 * 3);
        for (const uint8_t v : img.rgb)
            EXPECT_EQ(v, c.rgb) << "Y " << c.y;
    }
    // Pure red in BT.709 limited range.
    const VideoInfo vi = info(VideoInfo::CS_YV24, 2, 2);
    PVideoFrame f = frameOf(vi);
    const uint8_t y = 63, u = 102, v = 240;
    fill(f, PLANAR_Y, &y, 1);
    fill(f, PLANAR_U, &u, 1);
    fill(f, PLANAR_V, &v, 1);
    const tool::RgbImage img = tool::frameToRgb(vi, f);
    // The YUV values are rounded, hence the tolerance of 2. It is still tight enough to tell the
    // matrices apart: BT.601 would give a red of about 233 here.
    EXPECT_NEAR(img.rgb[0], 255, 2);
    EXPECT_NEAR(img.rgb[1], 0, 2);
    EXPECT_NEAR(img.rgb[2], 0, 2);
}

TEST_F(PreviewPixels, PackedRgbIsShownTopRowFirst) {
    // The host keeps packed RGB bottom row first: the last stored row is the top of the picture.
    const VideoInfo vi = info(VideoInfo::CS_BGR32, 2, 2);
    PVideoFrame f = frameOf(vi);
    BYTE* p = f->GetWritePtr();
    // Bytes lie in the order blue, green, red and a fourth one. The 9 occurs nowhere in the
    // expected picture, so a fourth byte that leaked into the result would show.
    const uint8_t bottom[] = {255, 0, 0, 9, 255, 0, 0, 9}; // blue
    const uint8_t top[] = {0, 0, 255, 9, 0, 0, 255, 9};    // red
    std::memcpy(p, bottom, sizeof bottom);
    // One pitch further on is the second stored row, which has to come out first.
    std::memcpy(p + f->GetPitch(), top, sizeof top);
    const tool::RgbImage img = tool::frameToRgb(vi, f);
    const uint8_t expected[] = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
    ASSERT_EQ(img.rgb.size(), sizeof expected);
    EXPECT_EQ(0, std::memcmp(img.rgb.data(), expected, sizeof expected));
}

// Source pixels that encode their position, so every panel can be traced back; blue tells the
// input (1) from the output (2).
struct TracedPair {
    tool::RgbImage in, out;
    TracedPair(int w, int h) : in{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 3))} {
        // Copying before the loop gives out a buffer of the same size, so both pointers below are
        // valid.
        out = in;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t* a = &in.rgb[static_cast<size_t>((y * w + x) * 3)];
                uint8_t* b = &out.rgb[static_cast<size_t>((y * w + x) * 3)];
                // Coordinates are stored modulo 256, so they identify a pixel uniquely only in
                // pictures up to 256 on a side.
                a[0] = b[0] = static_cast<uint8_t>(x);
                a[1] = b[1] = static_cast<uint8_t>(y);
                a[2] = 1;
                b[2] = 2;
            }
        }
    }
};

TEST(PreviewLayout, PanelsSitWhereTheHelpSays) {
    const int w = 16, h = 8;
    const TracedPair pair(w, h);
    const tool::RgbImage img = tool::composePreview(pair.in, pair.out, 0);
    const tool::PreviewGeometry g = tool::previewGeometry(w);
    // Fatal because the lookup below computes its offsets from the image's own width and does no
    // bounds check.
    ASSERT_EQ(img.width, 2 * w + g.divider);
    ASSERT_EQ(img.height, g.band + 2 * h + g.divider);
    auto at = [&](int x, int y) { return &img.rgb[static_cast<size_t>((y * img.width + x) * 3)]; };
    const int right = g.rightX(w), top = g.topY(), bottom = g.bottomY(h);
    EXPECT_EQ(at(3, top + 5)[0], 3);
    EXPECT_EQ(at(3, top + 5)[1], 5);
    EXPECT_EQ(at(3, top + 5)[2], 1);
    EXPECT_EQ(at(right + 3, top + 5)[2], 2);
    EXPECT_EQ(at(right + w - 1, top + h - 1)[0], w - 1);
    // Crops: a quarter of each side, centred, each pixel drawn 4 x 4.
    const int x0 = (w - w / tool::kPreviewZoom) / 2, y0 = (h - h / tool::kPreviewZoom) / 2;
    // For 16 x 8 the crop is 4 x 2 pixels, starting at x0 = (16 - 4) / 2 = 6 and y0 = (8 - 2) / 2
    // = 3.
    EXPECT_EQ(at(0, bottom)[0], x0);
    EXPECT_EQ(at(0, bottom)[1], y0);
    // With zoom 4, column 7 still belongs to the second crop pixel (7 / 4 = 1) and row 3 to the
    // first crop row; row 4 begins the next one.
    EXPECT_EQ(at(7, bottom + 3)[0], x0 + 1);
    EXPECT_EQ(at(7, bottom + 4)[1], y0 + 1);
    EXPECT_EQ(at(right, bottom)[2], 2);
    EXPECT_EQ(at(right + w - 1, bottom + h - 1)[0], x0 + w / tool::kPreviewZoom - 1);
}

// The band names each column and the frame; the dividers are one colour from edge to edge, and
// no label reaches past its column, however narrow.
TEST(PreviewLayout, LabelsAndDividersKeepToTheirPlaces) {
    for (const int w : {8, 16, 160, 1280}) {
        const int h = 12;
        const TracedPair pair(w, h);
        const tool::RgbImage img = tool::composePreview(pair.in, pair.out, 7);
        // Differs from img in the frame number alone, so a pixel that changes between the two
        // belongs to that number.
        const tool::RgbImage other = tool::composePreview(pair.in, pair.out, 123);
        const tool::PreviewGeometry g = tool::previewGeometry(w);
        ASSERT_GT(g.band, tool::textHeight(g.textScale)) << w;
        ASSERT_GT(g.divider, 0) << w;
        const size_t row = static_cast<size_t>(img.width) * 3;
        auto px = [&](const tool::RgbImage& im, int x, int y) {
            const uint8_t* p = &im.rgb[static_cast<size_t>(y) * row + static_cast<size_t>(x) * 3];
            return std::vector<uint8_t>(p, p + 3);
        };
        // Column w is the first one of the vertical divider, which runs up through the band. Its
        // colour is also the band's background, so any other colour in the band counts as ink.
        const std::vector<uint8_t> frameColour = px(img, w, 0);
        const int right = g.rightX(w);
        bool leftInk = false, rightInk = false, frameDiffers = false, inputDiffers = false;
        for (int y = 0; y < img.height; ++y) {
            for (int x = 0; x < img.width; ++x) {
                // The vertical divider is checked over the full height, band included, so a label
                // running out of the left column would be caught here.
                const bool divider =
                    (x >= w && x < right) || (y >= g.bottomY(h) - g.divider && y < g.bottomY(h));
                if (divider) {
                    EXPECT_EQ(px(img, x, y), frameColour) << w << ": " << x << "," << y;
                    continue;
                }
                if (y >= g.band) {
                    // Below the band the picture must not depend on the frame number.
                    EXPECT_EQ(px(img, x, y), px(other, x, y)) << w << ": " << x << "," << y;
                    continue;
                }
                const bool ink = px(img, x, y) != frameColour;
                (x < w ? leftInk : rightInk) |= ink;
                const bool differs = px(img, x, y) != px(other, x, y);
                (x < w ? inputDiffers : frameDiffers) |= differs;
            }
        }
        EXPECT_TRUE(leftInk && rightInk) << w;
        EXPECT_FALSE(inputDiffers) << w;
        // Wide enough for "output" and the number side by side: the number is drawn.
        EXPECT_EQ(frameDiffers, w >= 160) << w;
    }
}

} // namespace
