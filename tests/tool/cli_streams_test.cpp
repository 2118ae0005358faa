// Video through the tool end to end: every container and pixel-format family in and out, through
// files and pipes, the grain landing on the planes it should and nowhere else, the frame-count
// rules, chunks run apart matching one whole run, and threads changing nothing.
#include "cli_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using cli::Result;

// Seeded synthetic clips are written into the fixture's directory, the tool runs on them as a
// child process, and its output files are compared with the input or with another run. The format
// table drives the raw and YUV4MPEG2 tests: planesOf turns a row into byte ranges, and
// frameContent fills those bytes with samples valid for the depth. Comparing two grained runs
// needs the same seed and the same assumed frame count, so most tests pass --seed and the piped
// ones often add --frames. The 32x16 size divides evenly by the largest chroma shift in the table,
// 2 horizontally.
constexpr int kW = 32, kH = 16;

// Byte range of one plane inside a single frame. The offset is relative to the frame's start, so a
// caller looking at a later frame adds the frame index times frameBytes.
struct Plane {
    size_t offset, bytes;
    int sampleBytes;
    bool alpha;
};

// How a raw format lays out one frame, as the test sees it (independently of the tool).
struct Format {
    const char* name;
    int planes; // 1 (grey), 3 or 4 planar planes; 0 for packed
    int subW;   // log2 chroma subsampling of planes 1 and 2
    int subH;
    // Storage size follows from this through sampleBytes: depths 10 to 16 all occupy two bytes.
    int bits;   // 8..16, or 32 for float
    // Zero marks a planar format. planesOf and the grain test branch on this field, not on planes.
    int packed; // components per pixel of a packed format (2 for yuyv422)
    // For planar formats this marks plane 3 as alpha, for packed ones component 3.
    bool alphaLast;
};

// The name goes to the tool's --raw option as written and is also the key for formatNamed, so it
// must be unique here. Example: yuv422p10le has a 32x16 luma plane of 1024 bytes and two 16x16
// chroma planes of 512 bytes, 2048 bytes a frame.
const Format kFormats[] = {
    {"gray", 1, 0, 0, 8, 0, false},         {"gray10le", 1, 0, 0, 10, 0, false},
    {"gray12le", 1, 0, 0, 12, 0, false},    {"gray14le", 1, 0, 0, 14, 0, false},
    {"gray16le", 1, 0, 0, 16, 0, false},    {"grayf32le", 1, 0, 0, 32, 0, false},
    {"yuv420p", 3, 1, 1, 8, 0, false},      {"yuv422p", 3, 1, 0, 8, 0, false},
    {"yuv444p", 3, 0, 0, 8, 0, false},      {"yuv411p", 3, 2, 0, 8, 0, false},
    {"yuv420p10le", 3, 1, 1, 10, 0, false}, {"yuv422p10le", 3, 1, 0, 10, 0, false},
    {"yuv420p12le", 3, 1, 1, 12, 0, false}, {"yuv422p12le", 3, 1, 0, 12, 0, false},
    {"yuv420p14le", 3, 1, 1, 14, 0, false}, {"yuv422p14le", 3, 1, 0, 14, 0, false},
    {"yuv420p16le", 3, 1, 1, 16, 0, false}, {"yuv422p16le", 3, 1, 0, 16, 0, false},
    {"yuv444p10le", 3, 0, 0, 10, 0, false}, {"yuv444p12le", 3, 0, 0, 12, 0, false},
    {"yuv444p14le", 3, 0, 0, 14, 0, false}, {"yuv444p16le", 3, 0, 0, 16, 0, false},
    {"yuva420p", 4, 1, 1, 8, 0, true},      {"yuva422p", 4, 1, 0, 8, 0, true},
    {"yuva444p", 4, 0, 0, 8, 0, true},      {"yuva420p10le", 4, 1, 1, 10, 0, true},
    {"yuva422p10le", 4, 1, 0, 10, 0, true}, {"yuva444p10le", 4, 0, 0, 10, 0, true},
    {"yuva420p16le", 4, 1, 1, 16, 0, true}, {"yuva422p16le", 4, 1, 0, 16, 0, true},
    {"yuva444p16le", 4, 0, 0, 16, 0, true}, {"gbrp", 3, 0, 0, 8, 0, false},
    {"gbrp10le", 3, 0, 0, 10, 0, false},    {"gbrp12le", 3, 0, 0, 12, 0, false},
    {"gbrp14le", 3, 0, 0, 14, 0, false},    {"gbrp16le", 3, 0, 0, 16, 0, false},
    {"gbrpf32le", 3, 0, 0, 32, 0, false},   {"gbrap", 4, 0, 0, 8, 0, true},
    {"gbrap16le", 4, 0, 0, 16, 0, true},    {"gbrapf32le", 4, 0, 0, 32, 0, true},
    {"bgr24", 0, 0, 0, 8, 3, false},        {"bgra", 0, 0, 0, 8, 4, true},
    {"bgr48le", 0, 0, 0, 16, 3, false},     {"bgra64le", 0, 0, 0, 16, 4, true},
    {"yuyv422", 0, 0, 0, 8, 2, false},
};

int sampleBytes(const Format& f) {
    return f.bits == 8 ? 1 : f.bits == 32 ? 4 : 2;
}

// Planes are laid end to end without padding, in the order they are stored. For yuva420p the sizes
// are 512, 128, 128 and 512 bytes, giving offsets 0, 512, 640 and 768.
std::vector<Plane> planesOf(const Format& f) {
    std::vector<Plane> planes;
    const int sb = sampleBytes(f);
    if (f.packed) {
        // A packed frame is one range holding the interleaved components, for bgra64le 32 * 16 * 4
        // * 2 = 4096 bytes. Its alpha flag stays false even for bgra, because alpha is a component
        // there and the caller has to pick it out by index.
        planes.push_back({0, static_cast<size_t>(kW) * kH * f.packed * sb, sb, false});
        return planes;
    }
    size_t offset = 0;
    for (int p = 0; p < f.planes; ++p) {
        // Plane 3 is excluded because alpha keeps full resolution even when chroma is subsampled.
        // The gbr formats pass this test too, but their shifts are 0, so their planes keep full
        // size.
        const bool chroma = (p == 1 || p == 2) && f.planes >= 3;
        const size_t w = chroma ? kW >> f.subW : kW, h = chroma ? kH >> f.subH : kH;
        planes.push_back({offset, w * h * sb, sb, f.alphaLast && p == 3});
        offset += w * h * sb;
    }
    return planes;
}

// Also the stride between frames in a raw clip, since nothing separates them; yuv420p gives 512 +
// 128 + 128 = 768.
size_t frameBytes(const Format& f) {
    size_t total = 0;
    for (const Plane& p : planesOf(f))
        total += p.bytes;
    return total;
}

// Valid samples for the format: deep ones within their bit depth, floats between 0.1 and 0.9.
std::string frameContent(const Format& f, uint32_t seed) {
    const size_t bytes = frameBytes(f);
    // Any byte is a valid 8-bit sample, so plain noise will do.
    if (f.bits == 8) return cli::noiseBytes(bytes, seed);
    // deepSamples takes a count of samples, not bytes, hence the division by two.
    if (f.bits <= 16) return cli::deepSamples(bytes / 2, f.bits, seed);
    // One noise byte is drawn for each four-byte float.
    const std::string raw = cli::noiseBytes(bytes / 4, seed);
    std::string s(bytes, '\0');
    for (size_t i = 0; i < raw.size(); ++i) {
        // The cast through uint8_t matters where char is signed: byte 200 would otherwise read as
        // -56 and give a negative sample. Byte 0 maps to 0.1, 51 to 0.26 and 255 to 0.9, which
        // leaves headroom for grain at both ends.
        const float v = 0.1f + 0.8f * static_cast<float>(static_cast<uint8_t>(raw[i])) / 255.0f;
        // The float is copied in the host's byte order, which agrees with the le formats on a
        // little-endian machine.
        std::memcpy(&s[4 * i], &v, 4);
    }
    return s;
}

// Frame i is generated from seed + i, so clip(f, 2, 7) uses seeds 7 and 8, and a shorter clip with
// the same seed is a prefix of a longer one.
std::string clip(const Format& f, int frames, uint32_t seed) {
    std::string s;
    for (int i = 0; i < frames; ++i)
        s += frameContent(f, seed + static_cast<uint32_t>(i));
    return s;
}

// Share of samples of [offset, offset+bytes) that differ, taking every step-th sample of
// sampleBytes bytes starting at sample first.
double changedShare(const std::string& a, const std::string& b, size_t offset, size_t bytes,
                    int sample, int step = 1, int first = 0) {
    size_t changed = 0, total = 0;
    // offset and bytes count bytes, while first and step count samples. For the alpha of bgra64le
    // (sample 2, step 4, first 3) the loop visits byte offsets 6, 14, 22 and so on. Both strings
    // must cover the range, so callers check that the sizes match beforehand.
    for (size_t i = offset + static_cast<size_t>(first * sample); i + sample <= offset + bytes;
         i += static_cast<size_t>(step * sample)) {
        ++total;
        changed +=
            a.compare(i, static_cast<size_t>(sample), b, i, static_cast<size_t>(sample)) != 0;
    }
    // An empty range counts as unchanged instead of dividing by zero.
    return total ? static_cast<double>(changed) / static_cast<double>(total) : 0.0;
}

// Builds the argument of --raw, for example "32x16:yuv420p".
std::string rawFormatText(const Format& f) {
    return std::to_string(kW) + "x" + std::to_string(kH) + ":" + f.name;
}

using CliStreams = cli::ToolTest;

TEST_F(CliStreams, RawFormatsPassThroughUnchangedWithoutGrain) {
    for (const Format& f : kFormats) {
        const std::string in = clip(f, 2, 7);
        cli::writeFile(path("in.raw"), in);
        // Both variances are set to zero, since luma and chroma grain have separate options and
        // either one would alter the bytes.
        const Result r = run({"--raw", rawFormatText(f), "--var", "0", "--uvar", "0", "--seed", "1",
                              path("in.raw"), path("out.raw")});
        ASSERT_EQ(r.status, 0) << f.name << ": " << r.err;
        EXPECT_TRUE(cli::readFile(path("out.raw")) == in) << f.name << " changed without grain";
    }
}

// The bar is more than half of the samples, not all of them, because grain that rounds to zero or
// is clipped at the end of the range leaves a sample as it was. Alpha has to match exactly.
TEST_F(CliStreams, RawFormatsGetGrainOnPictureSamplesAndKeepAlphaPlanes) {
    for (const Format& f : kFormats) {
        const std::string in = clip(f, 2, 11);
        cli::writeFile(path("in.raw"), in);
        const Result r = run({"--raw", rawFormatText(f), "--var", "16", "--uvar", "16", "--seed",
                              "3", path("in.raw"), path("out.raw")});
        ASSERT_EQ(r.status, 0) << f.name << ": " << r.err;
        const std::string out = cli::readFile(path("out.raw"));
        // Stops here on a size mismatch, because the offsets below are computed from the format
        // and applied to both strings.
        ASSERT_EQ(out.size(), in.size()) << f.name;
        const size_t fb = frameBytes(f);
        for (size_t frame = 0; frame < 2; ++frame) {
            for (const Plane& p : planesOf(f)) {
                // For example, plane 2 of yuv420p in the second frame starts at 768 + 640 = 1408.
                const size_t at = frame * fb + p.offset;
                if (f.packed) {
                    // Interleaved: the fourth component of bgra and bgra64le is alpha.
                    for (int c = 0; c < f.packed; ++c) {
                        // Looks at one component at a time, so a component left without grain
                        // can't hide behind the others. For yuyv422, component 0 is luma and
                        // component 1 is the alternating U and V samples.
                        const double share =
                            changedShare(in, out, at, p.bytes, p.sampleBytes, f.packed, c);
                        if (c == 3 && f.alphaLast) {
                            EXPECT_EQ(share, 0.0) << f.name << ": alpha changed";
                        } else {
                            EXPECT_GT(share, 0.5) << f.name << " component " << c;
                        }
                    }
                } else if (p.alpha) {
                    EXPECT_EQ(changedShare(in, out, at, p.bytes, p.sampleBytes), 0.0)
                        << f.name << ": alpha changed";
                } else {
                    EXPECT_GT(changedShare(in, out, at, p.bytes, p.sampleBytes), 0.5)
                        << f.name << " plane at " << p.offset;
                }
            }
        }
    }
}

// Pairs a YUV4MPEG2 colour tag with the row of kFormats that describes its frame bytes; raw must
// name an existing row, or formatNamed throws.
struct Y4mCase {
    const char* tag;
    const char* raw; // the same layout by its ffmpeg name
};

// Several 420 tags share one layout because they differ in where chroma is sited, not in how the
// samples are stored.
const Y4mCase kY4m[] = {
    {"420jpeg", "yuv420p"},    {"420paldv", "yuv420p"},   {"420mpeg2", "yuv420p"},
    {"420", "yuv420p"},        {"411", "yuv411p"},        {"422", "yuv422p"},
    {"444", "yuv444p"},        {"444alpha", "yuva444p"},  {"mono", "gray"},
    {"420p10", "yuv420p10le"}, {"422p12", "yuv422p12le"}, {"444p14", "yuv444p14le"},
    {"420p16", "yuv420p16le"}, {"mono10", "gray10le"},    {"mono12", "gray12le"},
    {"mono16", "gray16le"},
};

// The reference points into the static table, so callers can keep it. An unknown name throws,
// which googletest reports as a failure of the running test.
const Format& formatNamed(const std::string& name) {
    for (const Format& f : kFormats) {
        if (name == f.name) return f;
    }
    throw std::invalid_argument(name);
}

// frameParams is appended directly to FRAME, so a non-empty value must bring its own leading
// space: " Ixyz XFOO=1" gives the line "FRAME Ixyz XFOO=1".
std::string y4mClip(const Y4mCase& c, int frames, uint32_t seed,
                    const std::string& frameParams = "") {
    const Format& f = formatNamed(c.raw);
    // The fractional rate, interlace flag and X field are there so that a byte comparison shows
    // whether the tool carries them through.
    std::string s = "YUV4MPEG2 W" + std::to_string(kW) + " H" + std::to_string(kH) +
                    " F30000:1001 It A1:1 C" + c.tag + " XYSCSS=TEST\n";
    for (int i = 0; i < frames; ++i) {
        s += "FRAME" + frameParams + "\n" + frameContent(f, seed + static_cast<uint32_t>(i));
    }
    return s;
}

TEST_F(CliStreams, Y4mKeepsHeadersAndLayoutThroughFilesAndPipes) {
    for (const Y4mCase& c : kY4m) {
        const Format& f = formatNamed(c.raw);
        const std::string in = y4mClip(c, 3, 5, " Ixyz XFOO=1");
        cli::writeFile(path("in.y4m"), in);

        // Without grain the stream comes back byte for byte, headers and frame parameters too.
        Result r =
            run({"--var", "0", "--uvar", "0", "--seed", "1", path("in.y4m"), path("same.y4m")});
        ASSERT_EQ(r.status, 0) << c.tag << ": " << r.err;
        EXPECT_TRUE(cli::readFile(path("same.y4m")) == in) << c.tag;

        // --frames 3 is given here and in the piped run below. Without it the file run would count
        // 3 frames and the pipe would assume 256 or more, and the chroma noise would differ.
        r = run({"--var", "9", "--uvar", "9", "--seed", "1", "--frames", "3", path("in.y4m"),
                 path("file.y4m")});
        ASSERT_EQ(r.status, 0) << c.tag << ": " << r.err;
        // The two dashes stand for standard input and standard output, so neither end of the tool
        // is a regular file.
        r = shell("cat in.y4m | $MOTTLE --var 9 --uvar 9 --seed 1 --frames 3 - - | cat > pipe.y4m");
        ASSERT_EQ(r.status, 0) << c.tag << ": " << r.err;
        const std::string viaFile = cli::readFile(path("file.y4m"));
        EXPECT_TRUE(viaFile == cli::readFile(path("pipe.y4m"))) << c.tag;
        // Compares the stream header alone, up to the first newline, since the samples are
        // expected to differ.
        EXPECT_EQ(viaFile.substr(0, viaFile.find('\n')), in.substr(0, in.find('\n'))) << c.tag;
        const auto frames = cli::y4mFrames(viaFile, frameBytes(f));
        const auto original = cli::y4mFrames(in, frameBytes(f));
        ASSERT_EQ(frames.size(), 3u) << c.tag;
        for (size_t i = 0; i < frames.size(); ++i) {
            // Measures the first plane only, which is luma or grey in each of these layouts.
            EXPECT_GT(changedShare(original[i], frames[i], 0, planesOf(f)[0].bytes, sampleBytes(f)),
                      0.5)
                << c.tag << " frame " << i;
            // Alpha is the last plane, so the substring from its offset to the end of the frame is
            // exactly that plane; for 444alpha it starts at byte 1536.
            if (f.alphaLast) {
                const Plane a = planesOf(f).back();
                EXPECT_EQ(original[i].substr(a.offset), frames[i].substr(a.offset)) << c.tag;
            }
        }
    }
}

// The single-threaded run comes first and serves as the reference for 2, 3 and 8 threads. With 24
// frames there is work for more than one thread at each of those settings.
TEST_F(CliStreams, ThreadsChangeNothing) {
    cli::writeFile(path("in.y4m"), cli::y4m420(64, 48, 24, 9));
    std::string first;
    for (const char* threads : {"1", "2", "3", "8"}) {
        const Result r = run({"--threads", threads, "--var", "6", "--uvar", "3", "--hcorr", "0.5",
                              "--seed", "77", path("in.y4m"), path("out.y4m")});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = cli::readFile(path("out.y4m"));
        // An empty string means no reference has been stored yet, which holds because a successful
        // run on this input writes at least a header.
        if (first.empty()) {
            first = out;
        } else {
            EXPECT_TRUE(out == first) << threads << " threads";
        }
    }
}

TEST_F(CliStreams, APrintedSeedRepeatsTheRun) {
    cli::writeFile(path("in.y4m"), cli::y4m420(32, 16, 3, 1));
    // No --seed here, so the tool picks one and reports it as its single line on standard error.
    const Result r = run({"--var", "4", path("in.y4m"), path("a.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = r.errLines();
    ASSERT_EQ(lines.size(), 1u) << r.err;
    ASSERT_EQ(lines[0].rfind("mottle: seed ", 0), 0u) << r.err;
    // 13 is the length of "mottle: seed ", so the rest of the line is the number in the form
    // --seed accepts.
    const std::string seed = lines[0].substr(13);
    const Result again = run({"--var", "4", "--seed", seed, path("in.y4m"), path("b.y4m")});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(again.err.empty()) << again.err;
    EXPECT_TRUE(cli::readFile(path("a.y4m")) == cli::readFile(path("b.y4m")));
    // --quiet drops the note; the run still takes a seed of its own.
    const Result quiet = run({"--quiet", "--var", "4", path("in.y4m"), path("c.y4m")});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
    // Runs started within the same second take seeds of their own.
    const Result next = run({"--var", "4", path("in.y4m"), path("d.y4m")});
    ASSERT_EQ(next.status, 0) << next.err;
    // The message contains the seed, so different text means a different seed was taken.
    EXPECT_NE(next.err, r.err);
    EXPECT_FALSE(cli::readFile(path("d.y4m")) == cli::readFile(path("a.y4m")));
}

// The chroma noise depends on the clip's frame count up to 256, so the count the tool assumes is
// visible in the output: these runs tell the rules apart.
TEST_F(CliStreams, FrameCountComesFromOptionFileOrAssumption) {
    cli::writeFile(path("in.y4m"), cli::y4m420(32, 16, 10, 4));
    const std::vector<std::string> grain = {"--var", "4", "--uvar", "4", "--seed", "5"};
    // Puts the shared grain options first, then the extras, then the two paths. Standard error
    // must stay empty: the seed is given, and a regular file reveals its frame count. The checks
    // are EXPECT because the fatal ASSERT macros can't be used in a function that returns a value.
    auto runWith = [&](std::vector<std::string> extra, const std::string& out) {
        extra.insert(extra.begin(), grain.begin(), grain.end());
        extra.push_back(path("in.y4m"));
        extra.push_back(path(out));
        const Result r = run(extra);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err;
        return cli::readFile(path(out));
    };
    const std::string counted = runWith({}, "counted.y4m");
    // Ten frames fit in the file, so stating the count must give the same output as letting the
    // tool work it out.
    EXPECT_TRUE(runWith({"--frames", "10"}, "ten.y4m") == counted);
    const std::string longClip = runWith({"--frames", "256"}, "long.y4m");
    // Counts from 256 upwards give the same noise, so 256 and 1000 must agree, while 10 must not.
    EXPECT_TRUE(longClip == runWith({"--frames", "1000"}, "longer.y4m"));
    EXPECT_FALSE(longClip == counted);
    EXPECT_EQ(cli::y4mFrames(longClip, 32 * 16 * 3 / 2).size(), 10u)
        << "a chunk shorter than --frames ends with the input";

    // A pipe has no size: 256 or more is assumed, and said once.
    Result r = shell("cat in.y4m | $MOTTLE --var 4 --uvar 4 --seed 5 - piped.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = r.errLines();
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find("assuming 256 or more"), std::string::npos) << r.err;
    // The piped run has to match the file run with --frames 256, which shows the assumed count was
    // really used and not just announced.
    EXPECT_TRUE(cli::readFile(path("piped.y4m")) == longClip);
    r = shell("cat in.y4m | $MOTTLE --var 4 --uvar 4 --seed 5 --frames 10 - piped10.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(cli::readFile(path("piped10.y4m")) == counted);

    // --frames below the input's count stops there.
    const std::string four = runWith({"--frames", "4"}, "four.y4m");
    const auto fourFrames = cli::y4mFrames(four, 32 * 16 * 3 / 2);
    // Only the number of frames is checked: a count of 4 changes the chroma noise, so the contents
    // need not match the first four frames of the counted run.
    EXPECT_EQ(fourFrames.size(), 4u);
}

// Chunks at the far end of the frame numbers: each run ends, with its frames or with an error,
// and --frames at the largest count is a count given, not an unknown one.
TEST_F(CliStreams, RunsNearTheLargestFrameNumberEnd) {
    cli::writeFile(path("in.y4m"), cli::y4m420(32, 16, 10, 4));
    struct Case {
        std::string options;
        bool viaPipe;
        int status;
        size_t frames;    // written, when the run succeeds
        std::string says; // the whole of standard error
    };
    // Compared in full below, so any change to the tool's wording has to be made here as well.
    const std::string unknown = "mottle: the frame count of standard input is unknown (not a "
                                "regular file); assuming 256 or more, as --frames N would give "
                                "for any N >= 256\n";
    // The input has 10 frames, and --frames gives the length of the whole clip, not of the chunk.
    // Starting at 2147483646 with a count of 2147483647 leaves one frame number, so one frame is
    // written. Starting at 2147483637, the ten frames end exactly at 2147483646. Starting at
    // 2147483640 leaves seven numbers for ten frames, and the run fails.
    const std::vector<Case> cases = {
        {"--start 2147483646 --frames 2147483647", false, 0, 1, ""},
        {"--start 2147483646 --frames 2147483647", true, 0, 1, ""},
        {"--start 2147483646 --frames 2147483647 --threads 8", true, 0, 1, ""},
        {"--frames 2147483647", false, 0, 10, ""},
        {"--frames 2147483647", true, 0, 10, ""},
        {"--start 2147483637", true, 0, 10, unknown},
        {"--start 2147483640 --threads 1", true, 1, 0,
         unknown + "mottle: standard input: too many frames\n"},
        {"--start 2147483640 --threads 8", true, 1, 0,
         unknown + "mottle: standard input: too many frames\n"},
        {"--start 2147483640", false, 1, 0, "mottle: in.y4m: too many frames\n"},
    };
    for (const Case& c : cases) {
        const std::string where = c.options + (c.viaPipe ? " (pipe)" : " (file)");
        std::error_code ec;
        // Removes the previous case's output, which would otherwise upset the check that a failed
        // run leaves no file. The error_code overload reports trouble without throwing.
        cli::fs::remove(path("out.y4m"), ec);
        // timeout turns a hang into status 124 instead of a stuck test.
        const std::string tool = "timeout 60 $MOTTLE --seed 3 " + c.options;
        const Result r =
            shell(c.viaPipe ? "cat in.y4m | " + tool + " - out.y4m" : tool + " in.y4m out.y4m");
        EXPECT_EQ(r.status, c.status) << where << ": " << r.err;
        EXPECT_EQ(r.err, c.says) << where;
        if (c.status == 0) {
            EXPECT_EQ(cli::y4mFrames(cli::readFile(path("out.y4m")), 32 * 16 * 3 / 2).size(),
                      c.frames)
                << where;
        } else {
            // A failing run must not leave a partial output behind, even when it read some frames
            // from the pipe before running out of numbers.
            EXPECT_FALSE(cli::fs::exists(path("out.y4m"))) << where;
        }
    }
}

// Raw video is used because it has no stream header, so the chunk outputs can be joined by plain
// concatenation.
TEST_F(CliStreams, ChunksPutEndToEndEqualOneWholeRun) {
    const Format& f = formatNamed("yuv420p");
    const int total = 20;
    const std::string in = clip(f, total, 21);
    cli::writeFile(path("whole.raw"), in);
    const std::string formatText = rawFormatText(f);
    // --frames 20 is the length of the whole clip and goes to the chunks too; it keeps their
    // chroma noise equal to that of the whole run.
    const std::vector<std::string> grain = {"--raw",   formatText, "--var",  "5", "--uvar",   "5",
                                            "--hcorr", "0.2",      "--seed", "8", "--frames", "20"};
    std::vector<std::string> args = grain;
    args.insert(args.end(), {path("whole.raw"), path("whole.out")});
    Result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string whole = cli::readFile(path("whole.out"));
    ASSERT_EQ(whole.size(), in.size());

    const size_t fb = frameBytes(f);
    std::string joined;
    // Chunk k covers frames bounds[k] up to but not including bounds[k + 1]. Chunk 1 is frames 7
    // to 13, 5376 bytes starting at byte 5376, and is run with --start 7.
    const int bounds[] = {0, 7, 14, 20};
    for (int k = 0; k < 3; ++k) {
        const std::string name = "chunk" + std::to_string(k);
        cli::writeFile(
            path(name + ".raw"),
            in.substr(bounds[k] * fb, static_cast<size_t>(bounds[k + 1] - bounds[k]) * fb));
        if (k == 1) {
            // A chunk from a pipe, where only --frames tells the count.
            r = shell("cat " + name + ".raw | $MOTTLE --raw " + formatText +
                      " --var 5 --uvar 5 --hcorr 0.2 --seed 8 --frames 20 --start 7 - " + name +
                      ".out");
        } else {
            args = grain;
            args.insert(args.end(), {"--start", std::to_string(bounds[k]), path(name + ".raw"),
                                     path(name + ".out")});
            r = run(args);
        }
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        joined += cli::readFile(path(name + ".out"));
    }
    EXPECT_TRUE(joined == whole);
}

// A chunk from a pipe takes the clip as 256 frames or more, so its grain differs from a whole run
// of a shorter clip; it says so, and only then.
TEST_F(CliStreams, AChunkOfUnknownLengthWarnsThatItsGrainMayDiffer) {
    const Format& f = formatNamed("yuv420p");
    const size_t fb = frameBytes(f);
    const std::string in = clip(f, 20, 4);
    cli::writeFile(path("whole.raw"), in);
    // Frames 7 to 13 of the same clip, so any difference from the whole run's output comes from
    // the grain and not from the picture.
    cli::writeFile(path("chunk.raw"), in.substr(7 * fb, 7 * fb));
    // -q is set throughout: it silences the note about the assumed frame count, as the case
    // without --start shows, but the warning for a chunk still has to appear.
    const std::string grain = "$MOTTLE -q --raw " + rawFormatText(f) + " --var 5 --uvar 5 --seed 3";
    Result r = shell(grain + " whole.raw whole.out");
    ASSERT_EQ(r.status, 0) << r.err;
    // The same seven frames cut from the whole run, which took its count of 20 from the file size.
    const std::string wholeChunk = cli::readFile(path("whole.out")).substr(7 * fb, 7 * fb);

    struct Case {
        const char* what;
        std::string command;
        bool warns;
    };
    const Case cases[] = {
        {"pipe, --start, no --frames", "cat chunk.raw | " + grain + " --start 7 - chunk.out", true},
        {"pipe with --frames", "cat chunk.raw | " + grain + " --frames 20 --start 7 - chunk.out",
         false},
        {"file", grain + " --start 7 chunk.raw chunk.out", false},
        {"pipe without --start", "cat chunk.raw | " + grain + " - chunk.out", false},
    };
    for (const Case& c : cases) {
        r = shell(c.command);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        if (c.warns) {
            ASSERT_EQ(r.errLines().size(), 1u) << c.what << ": " << r.err;
            EXPECT_EQ(r.err.rfind("mottle: warning: --start 7 without --frames", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("256 frames"), std::string::npos) << r.err;
            // Confirms that the warning is true: the chunk's grain really does differ from the
            // whole run's here.
            EXPECT_FALSE(cli::readFile(path("chunk.out")) == wholeChunk) << c.what;
        } else {
            EXPECT_EQ(r.err, "") << c.what;
        }
    }
}

// A header with no FRAME after it is a valid clip of zero frames: the tool exits with 0 and passes
// the header on. The piped run adds -q because the unknown frame count would otherwise be noted on
// standard error.
TEST_F(CliStreams, EmptyInputGivesAnEmptyStream) {
    const std::string header = "YUV4MPEG2 W32 H16 F25:1 C420jpeg\n";
    cli::writeFile(path("empty.y4m"), header);
    Result r = run({"--seed", "1", path("empty.y4m"), path("out.y4m")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cli::readFile(path("out.y4m")), header);
    r = shell("cat empty.y4m | $MOTTLE -q --seed 1 - - > piped.y4m");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cli::readFile(path("piped.y4m")), header);
}

TEST_F(CliStreams, BuiltInSampleIsAValidClip) {
    // --sample replaces the input, so the one path given is the output. "64x48:5" asks for five
    // frames of 64x48, each 64 * 48 * 3 / 2 = 4608 bytes in 4:2:0.
    const Result r = run({"--sample", "64x48:5", "--seed", "1", path("s.y4m")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string s = cli::readFile(path("s.y4m"));
    EXPECT_EQ(s.substr(0, s.find('\n')), "YUV4MPEG2 W64 H48 F30:1 Ip A1:1 C420jpeg");
    EXPECT_EQ(cli::y4mFrames(s, 64 * 48 * 3 / 2).size(), 5u);
}

} // namespace
