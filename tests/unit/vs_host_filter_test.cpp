// Plugins in the host's VapourSynth core: loading, argument checks, filters over every kind of
// format, the request protocol and filter modes on several threads, errors and references. The
// filters are tests/plugins/vs_test_filters.cpp, written as a real plugin would be.
#include "vs_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using host::vs::Argument;
using host::vs::named;

// Tests run the filters of the test plugin in a core with four threads, partly through the host's
// handles and partly through the raw API. Helpers turn a failed call into its text and a rendered
// clip into one digest per frame, so most checks are plain comparisons. Node and frame handles
// must be locals of the test body, since TearDown counts what is still alive in the core. It also
// expects the misuse log to hold just the entry made at loading, unless the test has cleared
// checkMisuse.
class VsHost : public ::testing::Test {
  protected:
    // Loading reports one misuse, the invalid registration.
    void SetUp() override { ASSERT_EQ(core.loadPlugin(MOTTLE_VS_TEST_PLUGIN), "mottletest"); }
    void TearDown() override {
        EXPECT_EQ(core.liveNodes(), 0);
        EXPECT_EQ(core.liveFrames(), 0);
        if (checkMisuse) {
            EXPECT_EQ(core.misuse().size(), 1u) << core.misuse().back();
        }
    }
    // Success gives a text of its own, so a call that should have failed cannot match an expected
    // message.
    std::string callError(const std::string& function, const std::vector<Argument>& args) {
        try {
            core.invoke("mottletest", function, args);
        } catch (const host::vs::Error& e) {
            return e.what();
        }
        return "no error";
    }
    // Entry n is the digest of frame n, which relies on render handing frames over in order. Pass
    // 1 as requests for a serial run.
    std::vector<uint64_t> digests(VSNode* node, int requests = 0) {
        std::vector<uint64_t> all;
        core.render(
            node, 0, host::vs::api()->getVideoInfo(node)->numFrames,
            [&](int, const VSFrame* f) { all.push_back(vs_support::digest(f)); }, requests);
        return all;
    }

    const VSAPI* vsapi = host::vs::api();
    host::vs::Core core{4};
    // Cleared by tests that cause or may cause further misuse; those check the log themselves
    // where it matters.
    bool checkMisuse = true;
};

TEST_F(VsHost, PluginRegistersItsValidFunctions) {
    VSPlugin* plugin = vsapi->getPluginByNamespace("mottletest", core.get());
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(vsapi->getPluginByID("org.mottle.testfilters", core.get()), plugin);
    EXPECT_STREQ(vsapi->getPluginPath(plugin), MOTTLE_VS_TEST_PLUGIN);
    EXPECT_EQ(vsapi->getPluginVersion(plugin), VS_MAKE_VERSION(1, 0));
    std::vector<std::string> names;
    // A null function starts the walk and a null result ends it. The list must come out sorted,
    // without the function whose registration was refused.
    for (VSPluginFunction* f = vsapi->getNextPluginFunction(nullptr, plugin); f;
         f = vsapi->getNextPluginFunction(f, plugin))
        names.push_back(vsapi->getPluginFunctionName(f));
    EXPECT_EQ(names, (std::vector<std::string>{"Blend", "Copy", "Echo", "Fail", "Invert", "Pattern",
                                               "RawSource"}));
    // The invalid argument string is refused at registration, as a misuse.
    ASSERT_EQ(core.misuse().size(), 1u);
    EXPECT_NE(core.misuse()[0].find("Broken"), std::string::npos) << core.misuse()[0];
    // Switched off before the late registration below, so it does not matter whether that refusal
    // is logged too.
    checkMisuse = false;
    // A read-only plugin takes no more functions after its entry point.
    EXPECT_EQ(vsapi->registerFunction("Late", "", "any", nullptr, nullptr, plugin), 0);
}

TEST_F(VsHost, LoadingFailuresNameTheLibrary) {
    struct Case {
        const char* path;
        const char* expected;
    };
    // The first path fails because SetUp has already loaded that library into this core.
    const Case cases[] = {
        {MOTTLE_VS_TEST_PLUGIN, "is already loaded"},
        {MOTTLE_NO_ENTRY_PLUGIN, "no VapourSynthPluginInit2 entry point"},
        {"/nonexistent/libnothing.so", "cannot load /nonexistent/libnothing.so"},
    };
    for (const Case& c : cases) {
        try {
            core.loadPlugin(c.path);
            ADD_FAILURE() << c.path << " loaded";
        } catch (const host::vs::Error& e) {
            std::string message = e.what();
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
            // The reason alone is not enough: whoever reads the message must see which library it
            // was.
            EXPECT_NE(message.find(c.path), std::string::npos) << message;
        }
    }
    checkMisuse = false;
}

TEST_F(VsHost, ArgumentsArriveByPositionAndName) {
    host::vs::Node clip = core.pattern(host::vs::videoInfo(pfGray8, 8, 8, 1), 1);
    // Three values go by position and two by name. The empty array still counts as a given
    // argument, so count is 5 although ints has no elements.
    host::vs::Map out =
        core.invoke("mottletest", "Echo",
                    {7, 2.5, "text", named("ints", std::vector<int64_t>{}), named("clip", clip)});
    VSMap* m = out.get();
    EXPECT_EQ(vsapi->mapGetInt(m, "i", 0, nullptr), 7);
    EXPECT_EQ(vsapi->mapGetFloat(m, "f", 0, nullptr), 2.5);
    EXPECT_STREQ(vsapi->mapGetData(m, "d", 0, nullptr), "text");
    EXPECT_EQ(vsapi->mapNumElements(m, "ints"), 0);
    EXPECT_EQ(vsapi->mapGetInt(m, "count", 0, nullptr), 5);
    // mapGetNode returns a new reference, which the handle releases; without it the node count at
    // teardown would be off. The pointer comparison shows that the same node came back.
    host::vs::Node back(vsapi->mapGetNode(m, "clip", 0, nullptr));
    EXPECT_EQ(back.get(), clip.get());
}

TEST_F(VsHost, BadArgumentsAreRefusedBeforeTheCall) {
    host::vs::Node clip = core.pattern(host::vs::videoInfo(pfGray8, 8, 8, 1), 1);
    struct Case {
        const char* function;
        std::vector<Argument> args;
        const char* expected;
    };
    // Most of these are stopped by the argument check, such as unknown names, which are reported
    // sorted whatever order they were given in. Two get past it and are refused by the function
    // itself: Echo with its fail argument and Invert with plane 3.
    const std::vector<Case> cases = {
        {"Echo", {named("i", 2.5)}, "Echo: argument i is not of the correct type"},
        {"Echo",
         {named("i", std::vector<int64_t>{1, 2})},
         "Echo: argument i is not of array type but more than one value was supplied"},
        {"Echo",
         {named("floats", std::vector<double>{})},
         "Echo: argument floats does not accept empty arrays"},
        {"Echo", {named("zz", 1), named("aa", 2)}, "Echo: no argument(s) named aa, zz"},
        {"Invert", {}, "Invert: argument clip is required"},
        {"Fail", {clip, 0}, "Fail: argument message is required"},
        {"Echo", {named("fail", "Echo: refused")}, "Echo: refused"},
        {"Invert",
         {clip, named("planes", std::vector<int64_t>{3})},
         "Invert: plane index out of range"},
        {"Missing", {}, "plugin mottletest has no function Missing"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(callError(c.function, c.args), c.expected);
}

// A format with the size to test it at. Sizes must divide by the subsampling: 44x20 for 4:1:0
// gives chroma planes of 11x5, and 34x10 for 4:2:0 gives 17x5.
struct FormatCase {
    uint32_t id;
    int width, height;
};

// Every kind of format the core knows: each family, integer depths, both float widths and every
// named subsampling, at sizes that are not multiples of a vector.
const FormatCase kFormats[] = {
    {pfGray8, 33, 7},     {pfGray16, 17, 5},    {pfGray32, 9, 3},     {pfGrayH, 13, 4},
    {pfGrayS, 19, 6},     {pfYUV420P8, 34, 10}, {pfYUV420P10, 22, 6}, {pfYUV422P16, 18, 5},
    {pfYUV444P12, 11, 7}, {pfYUV444PS, 15, 4},  {pfYUV444PH, 9, 3},   {pfYUV410P8, 44, 20},
    {pfYUV411P8, 36, 3},  {pfYUV440P8, 13, 8},  {pfRGB24, 21, 5},     {pfRGB30, 10, 4},
    {pfRGBS, 7, 9},
};

// The value a sample is subtracted from to invert it: 255 for 8 bits, 1023 for 10 bits. Float YUV
// chroma is centred on zero and uses 0, giving the negated sample; other float planes, RGB's three
// included, use 1. A double holds even the 32-bit maximum exactly.
double top(const VSVideoFormat& format, int plane) {
    if (format.sampleType == stFloat) return format.colorFamily == cfYUV && plane > 0 ? 0.0 : 1.0;
    return std::ldexp(1.0, format.bitsPerSample) - 1;
}

TEST_F(VsHost, InvertCoversEveryFormatAndSharesUntouchedPlanes) {
    for (const FormatCase& f : kFormats) {
        VSVideoInfo vi = host::vs::videoInfo(f.id, f.width, f.height, 3);
        std::string name = vs_support::formatName(vi.format);
        host::vs::Node random = core.pattern(vi, 7);
        // Alpha travels as a frame in the _Alpha property.
        VSVideoInfo alphaInfo = vi;
        // Replaces the copied format with gray of the same sample type and depth, while size and
        // frame count stay those of the clip.
        vsapi->queryVideoFormat(&alphaInfo.format, cfGray, vi.format.sampleType,
                                vi.format.bitsPerSample, 0, 0, core.get());
        host::vs::Node alpha = core.pattern(alphaInfo, 8);
        std::vector<host::vs::Frame> held;
        for (int n = 0; n < vi.numFrames; ++n) {
            host::vs::Frame randomFrame = core.frame(random.get(), n);
            // A frame from a node is read-only, so the alpha is attached to a copy, which shares
            // the planes and has its own properties.
            VSFrame* frame = vsapi->copyFrame(randomFrame.get(), core.get());
            host::vs::Frame alphaFrame = core.frame(alpha.get(), n);
            vsapi->mapSetFrame(vsapi->getFramePropertiesRW(frame), "_Alpha", alphaFrame.get(),
                               maReplace);
            held.emplace_back(frame);
        }
        host::vs::Node source = core.frames(vi, std::move(held));
        host::vs::Node all = core.clip("mottletest", "Invert", {source});
        // Plane 0 alone is inverted here; this clip serves the sharing checks at the end of the
        // loop.
        host::vs::Node luma = core.clip("mottletest", "Invert", {source, std::vector<int64_t>{0}});
        for (int n = 0; n < vi.numFrames; ++n) {
            host::vs::Frame in = core.frame(source.get(), n);
            host::vs::Frame out = core.frame(all.get(), n);
            for (int p = 0; p < vi.format.numPlanes; ++p)
                for (int y = 0; y < vsapi->getFrameHeight(in.get(), p); ++y)
                    for (int x = 0; x < vsapi->getFrameWidth(in.get(), p); ++x) {
                        double s = vs_support::sample(in.get(), p, x, y);
                        double d = vs_support::sample(out.get(), p, x, y);
                        // Half floats are compared as 16-bit patterns, and inverting them flips
                        // the sign bit: 0x3C00 becomes 0xBC00. The other formats are compared as
                        // numbers, with float results rounded to float as the filter stores them.
                        if (vi.format.sampleType == stFloat && vi.format.bytesPerSample == 2)
                            ASSERT_EQ(static_cast<int>(d), static_cast<int>(s) ^ 0x8000) << name;
                        else
                            ASSERT_EQ(d, vi.format.sampleType == stFloat
                                             ? static_cast<double>(
                                                   static_cast<float>(top(vi.format, p) - s))
                                             : top(vi.format, p) - s)
                                << name << " plane " << p << " (" << x << "," << y << ")";
                    }
            const VSMap* props = vsapi->getFramePropertiesRO(out.get());
            EXPECT_EQ(vsapi->mapGetInt(props, "Inverted", 0, nullptr), n) << name;
            // Invert does not set this one; it must survive from the source frame.
            EXPECT_EQ(vsapi->mapGetInt(props, "_DurationDen", 0, nullptr), 25) << name;
            host::vs::Frame alphaIn(
                vsapi->mapGetFrame(vsapi->getFramePropertiesRO(in.get()), "_Alpha", 0, nullptr));
            host::vs::Frame alphaOut(vsapi->mapGetFrame(props, "_Alpha", 0, nullptr));
            // The same frame object must arrive, not a copy with equal samples.
            EXPECT_EQ(alphaOut.get(), alphaIn.get()) << name;

            host::vs::Frame partial = core.frame(luma.get(), n);
            EXPECT_FALSE(vs_support::samePlane(partial.get(), 0, in.get(), 0)) << name;
            // Untouched planes must be the very memory of the input. For gray formats the loop has
            // nothing to do.
            for (int p = 1; p < vi.format.numPlanes; ++p)
                EXPECT_EQ(vsapi->getReadPtr(partial.get(), p), vsapi->getReadPtr(in.get(), p))
                    << name << " plane " << p;
        }
    }
}

TEST_F(VsHost, ParallelCallsOverlapAndGiveTheSerialFrames) {
    VSVideoInfo vi = host::vs::videoInfo(pfYUV420P8, 64, 32, 24);
    host::vs::Node source = core.pattern(vi, 3);
    host::vs::Node serial = core.clip("mottletest", "Invert", {source});
    // One request at a time gives the reference for all the runs below.
    std::vector<uint64_t> expected = digests(serial.get(), 1);
    // Four calls inside at once or none completes: only a core that runs them side by side passes.
    host::vs::Node meeting =
        core.clip("mottletest", "Invert", {source, named("meet", core.threads())});
    EXPECT_EQ(digests(meeting.get()), expected);
    // The filter mode decides how calls may overlap, never what a frame contains.
    for (int mode : {fmParallelRequests, fmUnordered, fmFrameState}) {
        host::vs::Node node = core.clip("mottletest", "Invert", {source, named("mode", mode)});
        EXPECT_EQ(digests(node.get()), expected) << "mode " << mode;
    }
}

TEST_F(VsHost, RequestsForTheSameFrameJoinAndClampAtTheEnd) {
    VSVideoInfo vi = host::vs::videoInfo(pfGray8, 16, 4, 5);
    int calls[5] = {};
    host::vs::Node source = core.source(
        vi,
        [&calls](int n, VSFrame* frame, const VSAPI* api) {
            ++calls[n];
            // Frame n is filled with 10 * n. Rows are written one by one because the stride may be
            // larger than the 16 samples of a row.
            for (int y = 0; y < 4; ++y)
                std::memset(api->getWritePtr(frame, 0) + y * api->getStride(frame, 0), 10 * n, 16);
        },
        fmUnordered);
    // Blend averages frame n with the one after it, so frame 0 gives (0 + 10) / 2 = 5.
    host::vs::Node blend = core.clip("mottletest", "Blend", {source});
    std::vector<int> firsts;
    core.render(blend.get(), 0, 5, [&](int, const VSFrame* f) {
        firsts.push_back(static_cast<int>(vs_support::sample(f, 0, 0, 0)));
    });
    // Frame 4 asks for frame 5, which the core clamps to 4: the mean of 40 and 40.
    EXPECT_EQ(firsts, (std::vector<int>{5, 15, 25, 35, 40}));
    // With offset 0 both requests of a call name the same frame, and the mean of 20 and 20 must
    // still come out.
    host::vs::Node twice = core.clip("mottletest", "Blend", {source, named("offset", 0)});
    host::vs::Frame frame = core.frame(twice.get(), 2);
    EXPECT_EQ(vs_support::sample(frame.get(), 0, 0, 0), 20);
}

TEST_F(VsHost, FrameErrorsReachTheCallerThroughEveryFilter) {
    VSVideoInfo vi = host::vs::videoInfo(pfYUV444P16, 8, 8, 8);
    host::vs::Node source = core.pattern(vi, 5);
    // Frame 3 fails, and the last argument is its message.
    host::vs::Node failing = core.clip("mottletest", "Fail", {source, 3, "Fail: frame three"});
    host::vs::Node inverted = core.clip("mottletest", "Invert", {failing});
    // The text must be the same from the failing node and from the one behind it: a filter in
    // between adds nothing.
    for (VSNode* node : {failing.get(), inverted.get()}) {
        try {
            core.render(node, 0, 8, [](int, const VSFrame*) {});
            ADD_FAILURE() << "no error";
        } catch (const host::vs::Error& e) {
            EXPECT_STREQ(e.what(), "frame 3: Fail: frame three");
        }
        // One failed frame must not spoil the node for the others.
        EXPECT_NO_THROW(core.frame(node, 4));
    }
    char error[64];
    // Called directly, getFrame reports through the buffer and returns null. Frames run from 0 to
    // 7, so 8 is the first invalid number, and the 56 characters of the message fit into 64 bytes
    // with the terminator.
    EXPECT_EQ(vsapi->getFrame(8, source.get(), error, sizeof error), nullptr);
    EXPECT_STREQ(error, "Invalid frame number 8 requested, clip only has 8 frames");
}

TEST_F(VsHost, RawFilesReadBackAsTheFramesWrittenAndCopiesEqualThem) {
    VSVideoInfo vi = host::vs::videoInfo(pfRGB30, 10, 4, 3);
    host::vs::Node pattern = core.pattern(vi, 9);
    const std::string path = ::testing::TempDir() + "mottle_vs_raw.gbrp";
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // The file's planes in gbrp order: G B R.
        core.render(pattern.get(), 0, 3, [&](int, const VSFrame* f) {
            // Ten samples of two bytes make the 20 bytes of a row, and the padding up to the
            // stride is left out. RawSource below must be given the same plane order, or the
            // digests differ.
            for (int p : {1, 2, 0})
                for (int y = 0; y < 4; ++y)
                    std::fwrite(vsapi->getReadPtr(f, p) + y * vsapi->getStride(f, p), 1, 20, file);
        });
        // Closing flushes the buffered rows, so it has to happen before RawSource opens the path.
        std::fclose(file);
    }
    host::vs::Node raw =
        core.clip("mottletest", "RawSource",
                  {path, static_cast<int64_t>(pfRGB30), 10, 4, std::vector<int64_t>{1, 2, 0}});
    // No frame count was passed, so it has to follow from the file: 3 planes of 4 rows of 20 bytes
    // are 240 bytes a frame, and 720 bytes make 3 frames.
    EXPECT_EQ(vsapi->getVideoInfo(raw.get())->numFrames, 3);
    host::vs::Node copy = core.clip("mottletest", "Copy", {raw});
    std::vector<uint64_t> written = digests(pattern.get());
    EXPECT_EQ(digests(raw.get()), written);
    EXPECT_EQ(digests(copy.get()), written);
    std::remove(path.c_str());
}

TEST_F(VsHost, PatternsHeldFromCreationRepeatEveryKeepFrames) {
    host::vs::Node held = core.clip("mottletest", "Pattern",
                                    {static_cast<int64_t>(pfYUV420P8), 16, 8, 5, named("keep", 2)});
    host::vs::Node made =
        core.clip("mottletest", "Pattern", {static_cast<int64_t>(pfYUV420P8), 16, 8, 5});
    std::vector<uint64_t> d = digests(held.get());
    std::vector<uint64_t> fresh = digests(made.get());
    // With two frames kept, frame n shows pattern n modulo 2, so five frames give 0, 1, 0, 1, 0.
    EXPECT_EQ(d, (std::vector<uint64_t>{fresh[0], fresh[1], fresh[0], fresh[1], fresh[0]}));
    // If the first two patterns were equal, the repetition checked above would prove nothing.
    EXPECT_NE(fresh[0], fresh[1]);
}

TEST_F(VsHost, WritesOutsideAPlaneFailTheFrame) {
    VSVideoInfo vi = host::vs::videoInfo(pfGray8, 16, 2, 1);
    host::vs::Node source = core.source(vi, [](int, VSFrame* frame, const VSAPI* api) {
        uint8_t* plane = api->getWritePtr(frame, 0);
        // Two rows of stride bytes are the whole plane, so the added 1 puts a single byte behind
        // its end.
        std::memset(plane, 1, static_cast<std::size_t>(2 * api->getStride(frame, 0) + 1));
    });
    try {
        core.frame(source.get(), 0);
        ADD_FAILURE() << "no error";
    } catch (const host::vs::Error& e) {
        EXPECT_STREQ(e.what(), "frame 0: Filter Source wrote outside plane 0");
    }
    // The entry from loading plus the one for this write. The count is checked here because
    // teardown would insist on one.
    EXPECT_EQ(core.misuse().size(), 2u);
    checkMisuse = false;
}

TEST_F(VsHost, NodesLiveAsLongAsTheirConsumers) {
    VSVideoInfo vi = host::vs::videoInfo(pfGray8, 8, 8, 2);
    host::vs::Node source = core.pattern(vi, 1);
    host::vs::Node inverted = core.clip("mottletest", "Invert", {source});
    // Drops the test's handle alone; the Invert node still holds its source, so both nodes stay
    // alive.
    source.reset();
    EXPECT_EQ(core.liveNodes(), 2);
    host::vs::Frame frame = core.frame(inverted.get(), 1);
    // Releasing the last consumer frees the whole chain, yet the frame already fetched stays valid
    // by its own reference. That handle goes when the body ends, before teardown counts frames.
    inverted.reset();
    EXPECT_EQ(core.liveNodes(), 0);
    EXPECT_EQ(core.liveFrames(), 1);
}

} // namespace
