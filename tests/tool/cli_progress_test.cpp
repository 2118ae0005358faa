// Progress appears on standard error only while it is a terminal, and --quiet silences it;
// --stats reports the run there.
#include "cli_harness.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <string>

namespace {

using cli::Result;

// Runs the tool with standard error on a pseudo-terminal and returns what it drew there.
std::string stderrOnTerminal(std::vector<std::string> args, const cli::fs::path& dir, int& status) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
    }
    args.insert(args.begin(), cli::toolPath());
    const Result r = cli::spawnCaptured(args, dir, "/dev/null", slave);
    close(slave);
    status = r.status;
    std::string drawn;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break; // EIO once the last writer is gone
        drawn.append(buf, static_cast<size_t>(n));
    }
    close(master);
    return drawn;
}

using CliProgress = cli::ToolTest;

TEST_F(CliProgress, DrawnOnATerminalOnly) {
    cli::writeFile(path("in.y4m"), cli::y4m420(32, 16, 5, 1));
    int status = -1;
    const std::string drawn =
        stderrOnTerminal({"--seed", "1", path("in.y4m"), path("out.y4m")}, dir, status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(drawn.find("frame 5/5"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("fps"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("elapsed"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("remaining"), std::string::npos) << drawn;

    const std::string quiet =
        stderrOnTerminal({"--quiet", path("in.y4m"), path("out.y4m")}, dir, status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(quiet.empty()) << quiet;

    const Result plain = run({"--seed", "1", path("in.y4m"), path("out.y4m")});
    EXPECT_EQ(plain.status, 0);
    EXPECT_TRUE(plain.err.empty()) << plain.err;
}

// Every thread serves frames from the one filter instance, and the report says so.
TEST_F(CliProgress, StatsDescribeTheRunAsItWas) {
    cli::writeFile(path("in.y4m"), cli::y4m420(32, 16, 5, 1));
    for (const int threads : {1, 3}) {
        const Result r = run({"-q", "--stats", "--threads", std::to_string(threads), path("in.y4m"),
                              path("out.y4m")});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string head = "mottle: stats: 5 frames of 32x16 in ";
        EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(threads == 1 ? "fps), 1 thread\n" : "fps), 3 threads\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("filter setup (noise, one shared instance)"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("a thread"), std::string::npos) << r.err;
    }
}

} // namespace
