// The real-host tests' driver runner on a stand-in driver that echoes its arguments. The driver
// lies in a folder whose name has spaces, as an install or build folder may: on Windows, where
// cmd.exe runs the command line and takes off its first and last quotes, it must still start.
#include "realhost/driver_rows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class DriverRows : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        folder = fs::temp_directory_path() / ("mottle driver rows " + std::to_string(stamp));
        fs::create_directories(folder);
        driver = folder / fs::path(MOTTLE_ECHO_DRIVER).filename();
        fs::copy_file(MOTTLE_ECHO_DRIVER, driver);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path folder;
    fs::path driver;
};

TEST_F(DriverRows, EveryArgumentReachesADriverAtAPathWithSpaces) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {"one plain argument", {"library"}},
        {"arguments with spaces", {"C:/Program Files/host/host.dll", "the plugin", "x"}},
        {"a path with backslashes", {"C:\\Program Files\\plugin.dll"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> command = {driver.string()};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const auto rows = realhost::runDriver(command);
        ASSERT_EQ(rows.size(), c.arguments.size());
        for (std::size_t i = 0; i < c.arguments.size(); ++i) {
            const auto found = rows.find("argument/" + std::to_string(i + 1));
            ASSERT_NE(found, rows.end()) << i + 1;
            EXPECT_EQ(found->second.size(), 3u);
            EXPECT_EQ(found->second[2], c.arguments[i]);
        }
    }
}

} // namespace
