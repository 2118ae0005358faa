// The test plugin and the grain filter in an installed VapourSynth against the same plugins in
// this project's VapourSynth host: equal frames for every case, serially and on several threads,
// and the same error texts. Skipped where no VapourSynth is installed (configure with
// -DMOTTLE_VS_REAL_HOST=<prefix>, or have its vapoursynth.pc where pkg-config finds it).
#include "realhost/driver_rows.h"
#include "realhost/vs_frame_digest.h"
#include "vapoursynth/vs_host.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VsRealHost, GivesTheFramesAndErrorsOfThisHost) {
    if (std::string(MOTTLE_VS_REAL_LIBRARY).empty()) GTEST_SKIP() << "no VapourSynth installed";
    const auto real = realhost::runDriver({MOTTLE_VS_REAL_DRIVER, MOTTLE_VS_REAL_LIBRARY,
                                           MOTTLE_VS_TEST_PLUGIN, MOTTLE_RELEASE_PLUGIN_PATH});
    const VSAPI* vsapi = host::vs::api();
    for (const vsrealhost::Case& c : vsrealhost::cases()) {
        SCOPED_TRACE(c.name);
        const auto found = real.find(std::string("frames/") + c.name);
        ASSERT_NE(found, real.end()) << "VapourSynth gave no frames";
        ASSERT_EQ(found->second.size(), 4u);
        host::vs::Core serial(1);
        serial.loadPlugin(MOTTLE_VS_TEST_PLUGIN);
        serial.loadPlugin(MOTTLE_RELEASE_PLUGIN_PATH);
        EXPECT_EQ(found->second[2], vsrealhost::digestCase(vsapi, serial.get(), c, 1));
        host::vs::Core parallel(4);
        parallel.loadPlugin(MOTTLE_VS_TEST_PLUGIN);
        parallel.loadPlugin(MOTTLE_RELEASE_PLUGIN_PATH);
        EXPECT_EQ(found->second[3], vsrealhost::digestCase(vsapi, parallel.get(), c, 8));
        EXPECT_EQ(found->second[3], found->second[2]);
    }
    host::vs::Core core(1);
    core.loadPlugin(MOTTLE_VS_TEST_PLUGIN);
    for (const vsrealhost::ErrorCase& e : vsrealhost::errorCases()) {
        const auto found = real.find(std::string("error/") + e.name);
        ASSERT_NE(found, real.end()) << e.name;
        EXPECT_EQ(found->second[2], e.message);
        EXPECT_EQ(vsrealhost::errorOf(vsapi, core.get(), e), e.message);
    }
}

} // namespace
