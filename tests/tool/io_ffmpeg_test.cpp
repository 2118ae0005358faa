// Streams made by ffmpeg, a peer written elsewhere: our readers must take what it writes, give
// it back byte for byte, and put its raw layouts' pixels where its planar layouts have them.
#include "host.h"
#include "video_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Both sizes divide evenly by every subsampling used below: 4:1:1 chroma is 16 samples wide and
// 4:2:0 chroma is 32x24, so no plane needs rounding up and loops may step over pixel pairs.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 3;

// The static makes the shell run once per process, however many tests ask. A missing program gives
// a non-zero status, as does one that fails to start.
bool haveFfmpeg() {
    static const bool found = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    return found;
}

// The process id keeps concurrent runs apart. Within one run the same name gives the same path, so
// a later clip of that name replaces the earlier one.
std::string tempPath(const std::string& name) {
    // Several builds may run these tests at once.
    return ::testing::TempDir() + "mottle_ffmpeg_" + std::to_string(getpid()) + "_" + name;
}

// The order of the arguments matters to ffmpeg: what stands before -i describes the input, and
// extra, placed after it, applies to the output. -strict -1 is needed for the y4m pixel formats
// beyond the standard ones, such as the high bit depths. A failed command is recorded as a test
// failure but the path is still returned, since a fatal assertion can't be used in a function that
// returns a value.
std::string runFfmpeg(const std::string& input, const std::string& name, const std::string& pixfmt,
                      const std::string& container, const std::string& extra) {
    const std::string path = tempPath(name);
    const std::string command = "ffmpeg -v error -y " + input + " -frames:v " +
                                std::to_string(kFrames) + " -pix_fmt " + pixfmt + " -strict -1 " +
                                extra + " -f " + container + " '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

std::string sizeText() {
    return std::to_string(kWidth) + "x" + std::to_string(kHeight);
}

// Makes kFrames frames of a moving test pattern; returns the file's path.
std::string makeClip(const std::string& name, const std::string& pixfmt,
                     const std::string& container, const std::string& extra = "") {
    // The generated pattern has no end of its own; the frame limit set in runFfmpeg stops it.
    return runFfmpeg("-f lavfi -i testsrc2=s=" + sizeText() + ":r=25", name, pixfmt, container,
                     extra);
}

// The same frames in another raw layout of the same depth and subsampling, which ffmpeg only
// rearranges.
std::string rearrange(const std::string& rawPath, const std::string& from, const std::string& to) {
    // A raw file has no header, so its layout and size must be given ahead of the input. The file
    // at rawPath must still exist here, and roundTripFile deletes the file it reads.
    return runFfmpeg("-f rawvideo -pix_fmt " + from + " -s " + sizeText() + " -i '" + rawPath + "'",
                     to + ".raw", to, "rawvideo", "");
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FfmpegTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running.
        if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not on PATH";
    }

    // Opens path as y4m (rawFormatText empty) or raw, reads every frame into host frames, writes
    // them to a file through the file sink; returns the frames.
    std::vector<PVideoFrame> roundTripFile(const std::string& path,
                                           const std::string& rawFormatText,
                                           std::string* tag = nullptr) {
        std::FILE* in = std::fopen(path.c_str(), "rb");
        EXPECT_NE(in, nullptr);
        std::unique_ptr<tool::FrameReader> reader =
            rawFormatText.empty()
                ? tool::openY4m(tool::fileSource(in, path))
                : tool::openRaw(tool::fileSource(in, path), tool::parseRawFormat(rawFormatText));
        if (tag) *tag = reader->format().pixfmt;
        const std::string outPath = path + ".out";
        std::FILE* out = std::fopen(outPath.c_str(), "wb");
        EXPECT_NE(out, nullptr);
        auto writer = tool::openWriter(tool::fileSink(out, outPath), reader->format());
        std::vector<PVideoFrame> frames;
        for (;;) {
            // Each pass takes a new frame, because the handles collected below share their buffers
            // rather than copying them; reading into one frame again would overwrite those already
            // kept. The frame allocated for the read that finds the end is dropped.
            PVideoFrame frame = env.NewVideoFrame(reader->format().vi);
            if (!reader->readFrame(frame)) break;
            // The parameters belong to the frame read last, so they must be taken before the next
            // readFrame.
            writer->writeFrame(frame, reader->lastFrameParams());
            frames.push_back(frame);
        }
        // The writer finishes first, then closing the file flushes its buffer; only after both can
        // the output be compared in full.
        writer->finish();
        std::fclose(out);
        std::fclose(in);
        // The comparison covers the whole file, so in y4m the stream and frame headers must come
        // back unchanged too, not just the samples.
        EXPECT_EQ(readFile(outPath), readFile(path));
        std::remove(outPath.c_str());
        // The input goes as well, so a caller that needs it for another clip must make that clip
        // first.
        std::remove(path.c_str());
        return frames;
    }

    // Rows are pitch bytes apart, which can be more than the row's own bytes. Row 0 is the first
    // in memory, which for packed RGB is the bottom of the picture.
    static const BYTE* at(const PVideoFrame& f, int plane, int y) {
        return f->GetReadPtr(plane) + y * f->GetPitch(plane);
    }

    host::Environment env;
};

TEST_F(FfmpegTest, ReadsAndRewritesEveryY4mColourSpaceItWrites) {
    // The tag is both the expected colour space and the clip's file name. The three yuv420p rows
    // differ only in where chroma is sited, which y4m expresses in the tag. setfield marks the
    // frames as top field first without touching samples, so one stream isn't plain progressive.
    const struct {
        const char* pixfmt;
        const char* extra;
        const char* tag;
    } cases[] = {
        {"yuv420p", "", "420jpeg"},
        {"yuv420p", "-chroma_sample_location topleft", "420paldv"},
        {"yuv420p", "-chroma_sample_location left", "420mpeg2"},
        {"yuv411p", "", "411"},
        {"yuv422p", "", "422"},
        {"yuv444p", "", "444"},
        {"yuva444p", "", "444alpha"},
        {"gray", "", "mono"},
        {"gray10le", "", "mono10"},
        {"gray12le", "", "mono12"},
        {"gray16le", "", "mono16"},
        {"yuv420p10le", "-vf setfield=tff", "420p10"},
        {"yuv422p10le", "", "422p10"},
        {"yuv444p10le", "", "444p10"},
        {"yuv420p12le", "", "420p12"},
        {"yuv422p12le", "", "422p12"},
        {"yuv444p12le", "", "444p12"},
        {"yuv420p14le", "", "420p14"},
        {"yuv422p14le", "", "422p14"},
        {"yuv444p14le", "", "444p14"},
        {"yuv420p16le", "", "420p16"},
        {"yuv422p16le", "", "422p16"},
        {"yuv444p16le", "", "444p16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pixfmt) + " " + c.extra);
        std::string tag;
        const auto frames = roundTripFile(
            makeClip(std::string(c.tag) + ".y4m", c.pixfmt, "yuv4mpegpipe", c.extra), "", &tag);
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(frames.size(), static_cast<size_t>(kFrames));
    }
}

TEST_F(FfmpegTest, RefusesItsNineBitY4mClearly) {
    for (const char* pixfmt : {"yuv420p9le", "gray9le"}) {
        SCOPED_TRACE(pixfmt);
        const std::string path = makeClip("nine.y4m", pixfmt, "yuv4mpegpipe");
        std::FILE* in = std::fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        // The refusal must come on opening, before a frame is read. An exception of another type
        // isn't caught here and fails the test.
        try {
            tool::openY4m(tool::fileSource(in, path));
            ADD_FAILURE() << "9-bit stream accepted";
        } catch (const tool::StreamError& e) {
            EXPECT_NE(std::string(e.what()).find("9-bit samples are not supported"),
                      std::string::npos)
                << e.what();
        }
        std::fclose(in);
        std::remove(path.c_str());
    }
}

TEST_F(FfmpegTest, RawFramesMatchItsPlanarLayouts) {
    const std::string size = sizeText() + ":";
    const auto raw = [&](const std::string& pixfmt) {
        return roundTripFile(makeClip(pixfmt + ".raw", pixfmt, "rawvideo"), size + pixfmt);
    };
    // The same picture in a y4m stream and as raw frames: identical host frames.
    const auto y4m = roundTripFile(makeClip("p10.y4m", "yuv420p10le", "yuv4mpegpipe"), "");
    const auto p10 = raw("yuv420p10le");
    ASSERT_EQ(p10.size(), y4m.size());
    // Only the row's own bytes are compared, 128 for 10-bit luma and 64 for chroma; any padding up
    // to the pitch is left out.
    for (size_t n = 0; n < p10.size(); ++n)
        for (int plane : {PLANAR_Y, PLANAR_U, PLANAR_V})
            for (int y = 0; y < p10[n]->GetHeight(plane); ++y)
                ASSERT_EQ(0, std::memcmp(at(p10[n], plane, y), at(y4m[n], plane, y),
                                         static_cast<size_t>(p10[n]->GetRowSize(plane))));

    // Packed RGB, stored bottom row first, holds what the G, B, R planes hold.
    const std::string gbrpPath = makeClip("gbrp.raw", "gbrp", "rawvideo");
    // Both rearranged copies are made before gbrpPath makes its own round trip, which deletes it.
    const auto bgr24 = roundTripFile(rearrange(gbrpPath, "gbrp", "bgr24"), size + "bgr24");
    const auto bgra = roundTripFile(rearrange(gbrpPath, "gbrp", "bgra"), size + "bgra");
    const auto gbrp = roundTripFile(gbrpPath, size + "gbrp");
    ASSERT_EQ(gbrp.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(bgr24.size(), gbrp.size());
    ASSERT_EQ(bgra.size(), gbrp.size());
    for (size_t n = 0; n < gbrp.size(); ++n)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // Picture row 0 is stored row 47, and row 47 is stored row 0.
                const BYTE* p24 = at(bgr24[n], DEFAULT_PLANE, kHeight - 1 - y) + 3 * x;
                const BYTE* p32 = at(bgra[n], DEFAULT_PLANE, kHeight - 1 - y) + 4 * x;
                const BYTE g = at(gbrp[n], PLANAR_G, y)[x];
                const BYTE b = at(gbrp[n], PLANAR_B, y)[x];
                const BYTE r = at(gbrp[n], PLANAR_R, y)[x];
                // The extra parentheses stop the macro from splitting the braced lists at their
                // commas.
                ASSERT_EQ((std::vector<int>{p24[0], p24[1], p24[2]}), (std::vector<int>{b, g, r}))
                    << "frame " << n << " at " << x << "," << y;
                // The source has no alpha, so ffmpeg fills it in as opaque.
                ASSERT_EQ((std::vector<int>{p32[0], p32[1], p32[2], p32[3]}),
                          (std::vector<int>{b, g, r, 255}));
            }

    // YUY2 interleaves what the 4:2:2 planes hold.
    const std::string yuv422Path = makeClip("yuv422p.raw", "yuv422p", "rawvideo");
    const auto yuyv = roundTripFile(rearrange(yuv422Path, "yuv422p", "yuyv422"), size + "yuyv422");
    const auto yuv422 = roundTripFile(yuv422Path, size + "yuv422p");
    ASSERT_EQ(yuyv.size(), yuv422.size());
    for (size_t n = 0; n < yuyv.size(); ++n)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; x += 2) {
                // Two pixels take four bytes and share one U and one V: for x = 6, bytes 12 to 15
                // hold Y6, U3, Y7 and V3.
                const BYTE* q = at(yuyv[n], DEFAULT_PLANE, y) + 2 * x;
                ASSERT_EQ(q[0], at(yuv422[n], PLANAR_Y, y)[x]);
                ASSERT_EQ(q[1], at(yuv422[n], PLANAR_U, y)[x / 2]);
                ASSERT_EQ(q[2], at(yuv422[n], PLANAR_Y, y)[x + 1]);
                ASSERT_EQ(q[3], at(yuv422[n], PLANAR_V, y)[x / 2]);
            }
}

TEST_F(FfmpegTest, RawRoundTripInEveryFamily) {
    const std::string size = sizeText() + ":";
    // These add float samples, alpha planes and 16-bit packed RGB. Only the bytes written back and
    // the frame count are checked here, not where each pixel lands in the host frame.
    for (const char* pixfmt :
         {"gray16le", "grayf32le", "yuv411p", "yuva420p16le", "yuva444p10le", "gbrp12le",
          "gbrpf32le", "gbrap16le", "gbrapf32le", "bgr48le", "bgra64le"}) {
        SCOPED_TRACE(pixfmt);
        const auto frames = roundTripFile(
            makeClip(std::string(pixfmt) + ".raw", pixfmt, "rawvideo"), size + pixfmt);
        EXPECT_EQ(frames.size(), static_cast<size_t>(kFrames));
    }
}

} // namespace
