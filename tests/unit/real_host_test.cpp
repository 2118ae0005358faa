// The plugin in an installed frame server against the same plugin in this project's host, through
// each of its bindings: equal frames for every case, with and without the frame server's Prefetch,
// and the same error texts.
// Skipped where no frame server is installed (configure with -DMOTTLE_REAL_HOST=<prefix>, or have
// its avisynth.pc where pkg-config finds it).
#include "realhost/driver_rows.h"
#include "realhost/frame_digest.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using testing_support::Binding;

class RealHost : public ::testing::TestWithParam<Binding> {};

TEST_P(RealHost, GivesTheFramesAndErrorsOfThisHost) {
    if (std::string(MOTTLE_REAL_HOST_LIBRARY).empty()) GTEST_SKIP() << "no frame server installed";
    // The frame server takes the C interface for a library without the C++ entry point.
    const std::map<std::string, std::vector<std::string>> real =
        realhost::runDriver({MOTTLE_REAL_HOST_DRIVER, MOTTLE_REAL_HOST_LIBRARY,
                             testing_support::pluginPath(GetParam())});

    host::Environment env;
    env.loadPlugin(testing_support::pluginPath(GetParam()));
    for (const realhost::DigestCase& c : realhost::digestCases()) {
        SCOPED_TRACE(c.name);
        const auto found = real.find(std::string("frames/") + c.name);
        ASSERT_NE(found, real.end()) << "the frame server gave no frames";
        ASSERT_EQ(found->second.size(), 4u);
        const std::string ours =
            realhost::hex(realhost::digestFrames(realhost::makeFiltered(&env, c), &env));
        EXPECT_EQ(found->second[2], ours) << "serial";
        EXPECT_EQ(found->second[3], ours) << "Prefetch(4)";
    }
    for (int location = 0; location < realhost::kChromaLocations; ++location) {
        SCOPED_TRACE("_ChromaLocation " + std::to_string(location));
        const auto found = real.find("chroma/" + std::to_string(location));
        ASSERT_NE(found, real.end()) << "the frame server gave no YUY2 frames";
        ASSERT_EQ(found->second.size(), 5u);
        EXPECT_EQ(found->second[3], found->second[2]) << "samples changed without grain";
        EXPECT_EQ(found->second[4], std::to_string(location)) << "the property changed";
        const realhost::ChromaResult ours = realhost::runChromaLocation(&env, location);
        EXPECT_EQ(ours.filtered, ours.source);
        EXPECT_EQ(ours.location, location);
    }
    for (const realhost::ErrorCase& e : realhost::errorCases()) {
        const auto found = real.find(std::string("error/") + e.name);
        ASSERT_NE(found, real.end()) << e.name;
        EXPECT_EQ(found->second[2], e.message);
        try {
            realhost::invokeErrorCase(&env, e);
            ADD_FAILURE() << e.name << ": no error";
        } catch (const AvisynthError& thrown) {
            EXPECT_STREQ(thrown.msg, e.message);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bindings, RealHost, ::testing::Values(Binding::Cxx, Binding::C),
                         testing_support::BindingName());

} // namespace
