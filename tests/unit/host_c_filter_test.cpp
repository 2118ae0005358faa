// A C plugin's filter called from two threads at once: each call's error stays its own.
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using testing_support::makeInfo;

// What a call gave: "frame" or the message of its error.
std::string outcome(const PClip& clip, int n, IScriptEnvironment* env) {
    try {
        return clip->GetFrame(n, env) ? "frame" : "no frame";
    } catch (const AvisynthError& e) {
        return e.msg;
    }
}

struct ErrorCase {
    const char* name;
    bool fromChild;
    const char* oddError;
};

class CFilterErrors : public ::testing::TestWithParam<ErrorCase> {};

// The filter holds a failing and a passing call until both are inside it, so the first one's
// error is set while the second is in flight.
TEST_P(CFilterErrors, OverlappingCallsKeepTheirOwnErrors) {
    host::Environment env;
    env.loadPlugin(MOTTLE_C_FRAME_ERRORS_PLUGIN);
    const VideoInfo vi = makeInfo(VideoInfo::CS_Y8, 16, 8, 8);
    const PClip source(new host::SourceClip(vi, [vi](int n, IScriptEnvironment* e) {
        if (n % 2) e->ThrowError("frame %d failed in the source", n);
        return e->NewVideoFrame(vi);
    }));
    const PClip clip = testing_support::invokeClip(
        env, "FrameErrors", {AVSValue(source), AVSValue(GetParam().fromChild)}, {"", "from_child"});
    for (int pair = 0; pair < 4; ++pair) {
        std::string failing;
        std::string passing;
        std::thread odd([&] { failing = outcome(clip, 2 * pair + 1, &env); });
        std::thread even([&] { passing = outcome(clip, 2 * pair, &env); });
        odd.join();
        even.join();
        EXPECT_EQ(failing, "frame " + std::to_string(2 * pair + 1) + GetParam().oddError);
        EXPECT_EQ(passing, "frame");
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, CFilterErrors,
                         ::testing::Values(ErrorCase{"Filter", false, " failed in the filter"},
                                           ErrorCase{"Child", true, " failed in the source"}),
                         [](const ::testing::TestParamInfo<ErrorCase>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
