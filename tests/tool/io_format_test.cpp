// Stream headers and raw formats: what they map to, and the one line each bad one gives.
#include "io_support.h"
#include "video_io.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The size is passed with the pointer, so input with a zero byte in it would reach the reader
// whole. openY4m parses the header line before it returns, so a bad header throws out of this call
// and not at the first frame. The refusal test below depends on that, as it drops the reader
// without reading from it.
std::unique_ptr<tool::FrameReader> openText(const std::string& text) {
    // The source reads from the string, which outlives the reader in every test here.
    return tool::openY4m(
        tool::memorySource(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

using testing_support::errorOf;

// One accepted header and what the reader must make of it. The header is kept without the leading
// "YUV4MPEG2 " and the newline, which the loop adds. The tag is the colour space without its C,
// and it is "420jpeg" where the header names none.
struct GoodHeader {
    std::string header;
    int width, height, pixelType;
    unsigned fpsNum, fpsDen;
    std::string tag;
    // Payload bytes of one frame, without its FRAME line. It is the sum of the planes: 64x48 in
    // 4:2:0 has 3072 luma bytes and two chroma planes of 32x24 = 768, so 4608. Samples above 8
    // bits take two bytes each, so 420p10 doubles that to 9216.
    size_t frameBytes;
};

// The size, rate, pixel type, tag and frame size are checked one by one. Interlacing, pixel aspect
// and the X fields are checked only as part of the header text that is kept.
TEST(Y4mHeader, MapsEveryColourSpaceAndField) {
    // 4:1:1 gives the same 4608 bytes as 4:2:0, since its chroma planes are 16x48 = 768 bytes, so
    // only the pixel type and the tag tell the two apart. The 3x2 case has an odd width, which
    // 4:4:4 allows because its chroma is not subsampled: 6 samples in 3 planes make 18 bytes.
    const GoodHeader cases[] = {
        {"W64 H48 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG", 64, 48, VideoInfo::CS_YV12, 25, 1,
         "420jpeg", 4608},
        {"W64 H48 F30000:1001 C420paldv", 64, 48, VideoInfo::CS_YV12, 30000, 1001, "420paldv",
         4608},
        {"W64 H48 C420mpeg2", 64, 48, VideoInfo::CS_YV12, 25, 1, "420mpeg2", 4608},
        {"W64 H48 C420", 64, 48, VideoInfo::CS_YV12, 25, 1, "420", 4608},
        // No C means 420jpeg; no F means 25 fps, as does an unknown rate.
        {"W64 H48", 64, 48, VideoInfo::CS_YV12, 25, 1, "420jpeg", 4608},
        {"W64 H48 F0:0 A0:0", 64, 48, VideoInfo::CS_YV12, 25, 1, "420jpeg", 4608},
        {"W64 H48 C411", 64, 48, VideoInfo::CS_YV411, 25, 1, "411", 4608},
        {"W64 H48 C422", 64, 48, VideoInfo::CS_YV16, 25, 1, "422", 6144},
        {"W64 H48 C444", 64, 48, VideoInfo::CS_YV24, 25, 1, "444", 9216},
        {"W64 H48 C444alpha", 64, 48, VideoInfo::CS_YUVA444, 25, 1, "444alpha", 12288},
        {"W64 H48 Cmono XCOLORRANGE=FULL", 64, 48, VideoInfo::CS_Y8, 25, 1, "mono", 3072},
        {"W64 H48 C420p10", 64, 48, VideoInfo::CS_YUV420P10, 25, 1, "420p10", 9216},
        {"W64 H48 C422p10", 64, 48, VideoInfo::CS_YUV422P10, 25, 1, "422p10", 12288},
        {"W64 H48 C444p10", 64, 48, VideoInfo::CS_YUV444P10, 25, 1, "444p10", 18432},
        {"W64 H48 C420p12", 64, 48, VideoInfo::CS_YUV420P12, 25, 1, "420p12", 9216},
        {"W64 H48 C422p12", 64, 48, VideoInfo::CS_YUV422P12, 25, 1, "422p12", 12288},
        {"W64 H48 C444p12", 64, 48, VideoInfo::CS_YUV444P12, 25, 1, "444p12", 18432},
        {"W64 H48 C420p14", 64, 48, VideoInfo::CS_YUV420P14, 25, 1, "420p14", 9216},
        {"W64 H48 C422p14", 64, 48, VideoInfo::CS_YUV422P14, 25, 1, "422p14", 12288},
        {"W64 H48 C444p14", 64, 48, VideoInfo::CS_YUV444P14, 25, 1, "444p14", 18432},
        {"W64 H48 C420p16", 64, 48, VideoInfo::CS_YUV420P16, 25, 1, "420p16", 9216},
        {"W64 H48 C422p16", 64, 48, VideoInfo::CS_YUV422P16, 25, 1, "422p16", 12288},
        {"W64 H48 C444p16", 64, 48, VideoInfo::CS_YUV444P16, 25, 1, "444p16", 18432},
        {"W64 H48 Cmono10", 64, 48, VideoInfo::CS_Y10, 25, 1, "mono10", 6144},
        {"W64 H48 Cmono12", 64, 48, VideoInfo::CS_Y12, 25, 1, "mono12", 6144},
        {"W64 H48 Cmono16", 64, 48, VideoInfo::CS_Y16, 25, 1, "mono16", 6144},
        // Field order does not matter; interlacing and unknown fields pass through.
        {"It C444 H2 W3 Zsomething", 3, 2, VideoInfo::CS_YV24, 25, 1, "444", 18},
        {"W1 H1 Cmono Im", 1, 1, VideoInfo::CS_Y8, 25, 1, "mono", 1},
    };
    for (const GoodHeader& c : cases) {
        SCOPED_TRACE(c.header);
        const std::string line = "YUV4MPEG2 " + c.header;
        const auto reader = openText(line + "\n");
        const tool::StreamFormat& f = reader->format();
        EXPECT_TRUE(f.y4m);
        // The header text is kept verbatim without its newline, unknown fields included. A writer
        // given this format can then repeat the line as it came, which the round trips in the
        // stream tests need.
        EXPECT_EQ(f.y4mHeader, line);
        EXPECT_EQ(f.vi.width, c.width);
        EXPECT_EQ(f.vi.height, c.height);
        // Four tags, 420jpeg, 420paldv, 420mpeg2 and 420, share CS_YV12. The pixel type alone
        // cannot lead back to the tag, which is why pixfmt is checked as well.
        EXPECT_EQ(f.vi.pixel_type, c.pixelType);
        EXPECT_EQ(f.vi.fps_numerator, c.fpsNum);
        EXPECT_EQ(f.vi.fps_denominator, c.fpsDen);
        // A y4m header has no field for the number of frames, so the length stays 0 and a caller
        // has to read until the stream ends.
        EXPECT_EQ(f.vi.num_frames, 0);
        EXPECT_EQ(f.pixfmt, c.tag);
        EXPECT_EQ(f.frameBytes, c.frameBytes);
    }
}

// The whole message is compared, so rewording an error or changing which check runs first breaks a
// case here. Several inputs are wrong in two ways and so pin the order: 65537x2 is both too large
// and odd for 4:2:0, and the size limit is what gets reported.
TEST(Y4mHeader, RefusesBadHeadersWithOneLine) {
    // The magic includes the blank after it, so "YUV4MPEG2" followed directly by a newline is
    // refused. Bytes that do not print are quoted as \x and two hex digits, which keeps the
    // message on one line. A twenty-digit height is a bad number, while 4294967295 still parses
    // and fails on the size limit. The byte count of that last frame would not fit in 64 bits, so
    // a wrapped product must not let it pass as small.
    const struct {
        std::string input, message;
    } cases[] = {
        {"", "expected a YUV4MPEG2 header, got an empty input"},
        {"RIFF\x01\x02", "expected a YUV4MPEG2 header, got \"RIFF\\x01\\x02\""},
        {"YUV4MPEG2\n", "expected a YUV4MPEG2 header, got \"YUV4MPEG2\\x0a\""},
        {"YUV4MPEG", "expected a YUV4MPEG2 header, got \"YUV4MPEG\""},
        {"YUV4MPEG2 W64 H48", "y4m header is truncated: the input ends before its end of line"},
        {"YUV4MPEG2 " + std::string(5000, 'X') + "\n",
         "y4m header is longer than 4096 bytes without an end of line"},
        {"YUV4MPEG2 H48\n", "y4m header has no width (W)"},
        {"YUV4MPEG2 W64\n", "y4m header has no height (H)"},
        {"YUV4MPEG2 W64x H48\n", "y4m header: bad width \"W64x\""},
        {"YUV4MPEG2 W-64 H48\n", "y4m header: bad width \"W-64\""},
        {"YUV4MPEG2 W64 H\n", "y4m header: bad height \"H\""},
        {"YUV4MPEG2 W64 H99999999999999999999\n",
         "y4m header: bad height \"H99999999999999999999\""},
        {"YUV4MPEG2 W64 H48 F25\n", "y4m header: bad frame rate \"F25\""},
        {"YUV4MPEG2 W64 H48 F25:x\n", "y4m header: bad frame rate \"F25:x\""},
        {"YUV4MPEG2 W64 H48 A1\n", "y4m header: bad pixel aspect ratio \"A1\""},
        {"YUV4MPEG2 W64 H48 Iq\n", "y4m header: bad interlacing \"Iq\""},
        {"YUV4MPEG2 W0 H48\n", "frame size 0x48 is empty (width and height must be at least 1)"},
        {"YUV4MPEG2 W65 H48\n", "width 65 does not fit 420jpeg: it must be a multiple of 2"},
        {"YUV4MPEG2 W64 H47 C420p10\n",
         "height 47 does not fit 420p10: it must be a multiple of 2"},
        {"YUV4MPEG2 W66 H48 C411\n", "width 66 does not fit 411: it must be a multiple of 4"},
        {"YUV4MPEG2 W65537 H2\n", "frame size 65537x2 of 420jpeg is too large (at most 65536 on "
                                  "a side and 1024 MiB per frame)"},
        // Each side fits but the frame would take 24 GiB.
        {"YUV4MPEG2 W65536 H65536 C444p16\n",
         "frame size 65536x65536 of 444p16 is too large (at most 65536 on a side and 1024 MiB "
         "per frame)"},
        {"YUV4MPEG2 W4294967295 H4294967295\n",
         "frame size 4294967295x4294967295 of 420jpeg is too large (at most 65536 on a side and "
         "1024 MiB per frame)"},
        {"YUV4MPEG2 W64 H48 C420p9\n",
         "y4m colour space \"420p9\": 9-bit samples are not supported (convert to 10 bits, e.g. "
         "ffmpeg -pix_fmt yuv420p10le)"},
        {"YUV4MPEG2 W64 H48 Cmono9\n",
         "y4m colour space \"mono9\": 9-bit samples are not supported (convert to 10 bits, e.g. "
         "ffmpeg -pix_fmt yuv420p10le)"},
        {"YUV4MPEG2 W64 H48 C440\n",
         "y4m colour space \"440\" is not supported (420jpeg, 420paldv, 420mpeg2, 420, 411, 422, "
         "444, 444alpha, mono, 420p10..444p16, mono10, mono12, mono16)"},
        {"YUV4MPEG2 W64 H48 C\n",
         "y4m colour space \"\" is not supported (420jpeg, 420paldv, 420mpeg2, 420, 411, 422, "
         "444, 444alpha, mono, 420p10..444p16, mono10, mono12, mono16)"},
    };
    for (const auto& c : cases) {
        // Cut to 60 characters because one input carries 5000 X's, which would flood the trace of
        // a failure.
        SCOPED_TRACE(c.input.substr(0, 60));
        // The reader is thrown away at once, as the error has to come from opening the stream.
        EXPECT_EQ(errorOf([&] { openText(c.input); }), c.message);
    }
}

// A 4x2 frame is the smallest that suits every format in the table: 4:1:1 needs a width that is a
// multiple of 4, and 4:2:0 needs an even height.
TEST(RawFormat, MapsEveryPixelFormat) {
    // Eight pixels make the sizes easy to work out. yuv420p has 8 luma bytes and two 2x1 chroma
    // planes, 12 in all, and yuva420p adds 8 bytes of alpha for 20. yuv411p has two 1x2 chroma
    // planes and also comes to 12. gbrpf32le has 3 planes of 8 samples at 4 bytes, which is 96.
    const struct {
        const char* name;
        int pixelType;
        size_t bytesPer4x2; // payload of a 4x2 frame
    } cases[] = {
        {"gray", VideoInfo::CS_Y8, 8},
        {"gray10le", VideoInfo::CS_Y10, 16},
        {"gray12le", VideoInfo::CS_Y12, 16},
        {"gray14le", VideoInfo::CS_Y14, 16},
        {"gray16le", VideoInfo::CS_Y16, 16},
        {"grayf32le", VideoInfo::CS_Y32, 32},
        {"yuv420p", VideoInfo::CS_YV12, 12},
        {"yuv420p10le", VideoInfo::CS_YUV420P10, 24},
        {"yuv420p12le", VideoInfo::CS_YUV420P12, 24},
        {"yuv420p14le", VideoInfo::CS_YUV420P14, 24},
        {"yuv420p16le", VideoInfo::CS_YUV420P16, 24},
        {"yuv422p", VideoInfo::CS_YV16, 16},
        {"yuv422p10le", VideoInfo::CS_YUV422P10, 32},
        {"yuv422p12le", VideoInfo::CS_YUV422P12, 32},
        {"yuv422p14le", VideoInfo::CS_YUV422P14, 32},
        {"yuv422p16le", VideoInfo::CS_YUV422P16, 32},
        {"yuv444p", VideoInfo::CS_YV24, 24},
        {"yuv444p10le", VideoInfo::CS_YUV444P10, 48},
        {"yuv444p12le", VideoInfo::CS_YUV444P12, 48},
        {"yuv444p14le", VideoInfo::CS_YUV444P14, 48},
        {"yuv444p16le", VideoInfo::CS_YUV444P16, 48},
        {"yuv411p", VideoInfo::CS_YV411, 12},
        {"yuva420p", VideoInfo::CS_YUVA420, 20},
        {"yuva420p10le", VideoInfo::CS_YUVA420P10, 40},
        {"yuva420p16le", VideoInfo::CS_YUVA420P16, 40},
        {"yuva422p", VideoInfo::CS_YUVA422, 24},
        {"yuva422p10le", VideoInfo::CS_YUVA422P10, 48},
        {"yuva422p16le", VideoInfo::CS_YUVA422P16, 48},
        {"yuva444p", VideoInfo::CS_YUVA444, 32},
        {"yuva444p10le", VideoInfo::CS_YUVA444P10, 64},
        {"yuva444p16le", VideoInfo::CS_YUVA444P16, 64},
        {"gbrp", VideoInfo::CS_RGBP, 24},
        {"gbrp10le", VideoInfo::CS_RGBP10, 48},
        {"gbrp12le", VideoInfo::CS_RGBP12, 48},
        {"gbrp14le", VideoInfo::CS_RGBP14, 48},
        {"gbrp16le", VideoInfo::CS_RGBP16, 48},
        {"gbrpf32le", VideoInfo::CS_RGBPS, 96},
        {"gbrap", VideoInfo::CS_RGBAP, 32},
        {"gbrap16le", VideoInfo::CS_RGBAP16, 64},
        {"gbrapf32le", VideoInfo::CS_RGBAPS, 128},
        {"bgr24", VideoInfo::CS_BGR24, 24},
        {"bgra", VideoInfo::CS_BGR32, 32},
        {"bgr48le", VideoInfo::CS_BGR48, 48},
        {"bgra64le", VideoInfo::CS_BGR64, 64},
        {"yuyv422", VideoInfo::CS_YUY2, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tool::StreamFormat f = tool::parseRawFormat(std::string("4x2:") + c.name);
        EXPECT_FALSE(f.y4m);
        // A raw stream has no header, so its whole description comes from the format text, and the
        // empty header goes together with y4m being false.
        EXPECT_TRUE(f.y4mHeader.empty());
        EXPECT_EQ(f.pixfmt, c.name);
        EXPECT_EQ(f.vi.width, 4);
        EXPECT_EQ(f.vi.height, 2);
        EXPECT_EQ(f.vi.pixel_type, c.pixelType);
        EXPECT_EQ(f.frameBytes, c.bytesPer4x2);
    }
    const tool::StreamFormat hd = tool::parseRawFormat("1920x1080:yuv420p10le");
    // 4:2:0 has one and a half samples per pixel, and 10-bit samples take two bytes, so a frame is
    // 3 bytes per pixel: 6220800 here.
    EXPECT_EQ(hd.frameBytes, 1920u * 1080 * 3);
}

// The cases run from the shape of the text to the frame size and then to the format name. "64x64:"
// has a valid shape with an empty name, so it gets the unsupported-format message and not the
// usage line.
TEST(RawFormat, RefusesBadFormatsWithOneLine) {
    const std::string usage = ": expected WxH:PIXFMT, for example 1920x1080:yuv420p";
    // Width and height must be plain digits: a leading plus, which strtoul would take, is refused,
    // and so is a blank after the number. "0x1080" is 0 by 1080 and not a hexadecimal number.
    // Formats above 8 bits must be named with their byte order, so yuv420p10 is unsupported, while
    // yuv420p10be gets a hint to use the little-endian name.
    const struct {
        std::string formatText, message;
    } cases[] = {
        {"", "raw format \"\"" + usage},
        {"1920x1080", "raw format \"1920x1080\"" + usage},
        {"1920:yuv420p", "raw format \"1920:yuv420p\"" + usage},
        {"x1080:yuv420p", "raw format \"x1080:yuv420p\"" + usage},
        {"1920x:yuv420p", "raw format \"1920x:yuv420p\"" + usage},
        {"1920x1080x2:gray", "raw format \"1920x1080x2:gray\"" + usage},
        {"+1920x1080:gray", "raw format \"+1920x1080:gray\"" + usage},
        {"1920 x1080:gray", "raw format \"1920 x1080:gray\"" + usage},
        {"0x1080:gray", "frame size 0x1080 is empty (width and height must be at least 1)"},
        {"1919x1080:yuv420p", "width 1919 does not fit yuv420p: it must be a multiple of 2"},
        {"1920x1079:yuva420p16le",
         "height 1079 does not fit yuva420p16le: it must be a multiple of 2"},
        {"1922x1080:yuv411p", "width 1922 does not fit yuv411p: it must be a multiple of 4"},
        {"3x2:yuyv422", "width 3 does not fit yuyv422: it must be a multiple of 2"},
        {"100000x10:gray", "frame size 100000x10 of gray is too large (at most 65536 on a side "
                           "and 1024 MiB per frame)"},
        {"65536x65536:gbrapf32le", "frame size 65536x65536 of gbrapf32le is too large (at most "
                                   "65536 on a side and 1024 MiB per frame)"},
        {"64x64:yuv420p9le", "pixel format \"yuv420p9le\": 9-bit samples are not supported "
                             "(use 10 bits, e.g. a p10le format)"},
        {"64x64:gray9le", "pixel format \"gray9le\": 9-bit samples are not supported (use 10 "
                          "bits, e.g. a p10le format)"},
        {"64x64:yuv420p10be",
         "pixel format \"yuv420p10be\" is big endian and not supported; use yuv420p10le"},
        {"64x64:yuv420p10",
         "pixel format \"yuv420p10\" is not supported (for example gray, yuv420p, yuv422p10le, "
         "yuva444p, gbrp16le, gbrpf32le, bgr24, bgra, yuyv422)"},
        {"64x64:nv12", "pixel format \"nv12\" is not supported (for example gray, yuv420p, "
                       "yuv422p10le, yuva444p, gbrp16le, gbrpf32le, bgr24, bgra, yuyv422)"},
        {"64x64:", "pixel format \"\" is not supported (for example gray, yuv420p, yuv422p10le, "
                   "yuva444p, gbrp16le, gbrpf32le, bgr24, bgra, yuyv422)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formatText);
        EXPECT_EQ(errorOf([&] { tool::parseRawFormat(c.formatText); }), c.message);
    }
}

// The header text is checked against a literal and then parsed again, so the builder and the
// parser cannot drift apart unnoticed.
TEST(Y4mFormat, BuildsAHeaderTheReaderTakesBack) {
    VideoInfo vi;
    vi.width = 1280;
    vi.height = 720;
    vi.pixel_type = VideoInfo::CS_YUV420P10;
    vi.SetFPS(30000, 1001);
    // A length is set to show that it has no effect: the expected header has no trace of the 99
    // frames.
    vi.num_frames = 99;
    const tool::StreamFormat made = tool::makeY4mFormat(vi);
    // Nothing set on vi above gives an interlacing or a pixel aspect ratio, and the header still
    // has both fields, as Ip and A0:0. The second is the same unknown ratio that the header test
    // accepts.
    EXPECT_EQ(made.y4mHeader, "YUV4MPEG2 W1280 H720 F30000:1001 Ip A0:0 C420p10");
    EXPECT_EQ(made.frameBytes, 1280u * 720 * 3);
    // The stored header has no newline, and without one the reader would call it truncated.
    const auto reader = openText(made.y4mHeader + "\n");
    EXPECT_EQ(reader->format().vi.pixel_type, vi.pixel_type);
    EXPECT_EQ(reader->format().frameBytes, made.frameBytes);

    // Planar RGB is a valid raw format, gbrp, but has no y4m tag, so building the header must fail
    // instead of naming a wrong colour space.
    vi.pixel_type = VideoInfo::CS_RGBP;
    EXPECT_EQ(errorOf([&] { tool::makeY4mFormat(vi); }),
              "the frames' pixel format has no y4m colour space; write raw frames");
}

} // namespace
