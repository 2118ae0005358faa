// Loading plugins from shared libraries, and the ways it can fail.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Turns the outcome of a load into text a test can compare: the message of a host::Error, or
// "loaded" if nothing is thrown. Any other exception type passes through and fails the test.
std::string loadError(host::Environment& env, const std::string& path) {
    try {
        env.loadPlugin(path);
    } catch (const host::Error& e) {
        return e.what();
    }
    return "loaded";
}

// A text shorter than the prefix gives false rather than throwing, since compare cuts the count to
// what is there.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(PluginLoading, MissingFileNamesThePath) {
    host::Environment env;
    const std::string path = "/nonexistent/dir/libnothing.so";
    const std::string message = loadError(env, path);
    EXPECT_TRUE(startsWith(message, "cannot load plugin " + path + ": ")) << message;
}

TEST(PluginLoading, FileThatIsNoLibraryNamesThePath) {
    const std::string path = ::testing::TempDir() + "mottle_not_a_library.so";
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // the load opens the file.
    std::ofstream(path) << "plain text, not a shared library\n";
    host::Environment env;
    const std::string message = loadError(env, path);
    std::remove(path.c_str());
    EXPECT_TRUE(startsWith(message, "cannot load plugin " + path + ": ")) << message;
}

TEST(PluginLoading, LibraryWithoutEntryPointIsRefused) {
    host::Environment env;
    // Counted first because the check below is for no change, whatever the environment starts
    // with.
    const std::size_t before = env.functions().size();
    EXPECT_EQ(loadError(env, MOTTLE_NO_ENTRY_PLUGIN),
              std::string("plugin ") + MOTTLE_NO_ENTRY_PLUGIN +
                  " has no entry point AvisynthPluginInit3");
    EXPECT_EQ(env.functions().size(), before);
}

TEST(PluginLoading, FailingEntryPointIsReportedAndItsFunctionsStayUsable) {
    host::Environment env;
    EXPECT_EQ(loadError(env, MOTTLE_THROWING_PLUGIN),
              std::string("plugin ") + MOTTLE_THROWING_PLUGIN +
                  ": entry point failed: refusing to start");
    // The library stays loaded: the function it registered before failing still runs.
    ASSERT_TRUE(env.FunctionExists("Leftover"));
    // Reached only if the assertion above found the name.
    EXPECT_EQ(env.invoke("Leftover", {}).AsInt(), 7);
}

} // namespace
