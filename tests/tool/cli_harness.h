// Running the built mottle executable from the tool's end-to-end tests, and making the small
// clips they feed it.
#ifndef MOTTLE_TESTS_TOOL_CLI_HARNESS_H
#define MOTTLE_TESTS_TOOL_CLI_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace cli {

namespace fs = std::filesystem;

inline std::string toolPath() {
    return MOTTLE_TOOL_PATH;
}

struct Result {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
    // Lines of standard error.
    std::vector<std::string> errLines() const {
        std::vector<std::string> lines;
        size_t pos = 0;
        while (pos < err.size()) {
            const size_t nl = err.find('\n', pos);
            lines.push_back(
                err.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
        return lines;
    }
};

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Runs argv[0] with standard input from a file and the outputs captured; stderrFd, when given,
// replaces the captured standard error (a terminal, for the progress tests).
inline Result spawnCaptured(const std::vector<std::string>& argv, const fs::path& dir,
                            const std::string& stdinPath = "/dev/null", int stderrFd = -1) {
    const fs::path outPath = dir / ".stdout", errPath = dir / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (stderrFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    Result r;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return r;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFile(outPath);
    r.err = stderrFd >= 0 ? std::string() : readFile(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return r;
}

// A fresh directory per test, removed afterwards, with helpers to run the tool in it.
class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tool must run the plugin of this build, not one the environment names.
        unsetenv("MOTTLE_PLUGIN");
        char pattern[] = "/tmp/mottle-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    Result run(std::vector<std::string> args, const std::string& stdinPath = "/dev/null") const {
        args.insert(args.begin(), toolPath());
        return spawnCaptured(args, dir, stdinPath);
    }

    // A shell pipeline in the test directory; $MOTTLE is the tool.
    Result shell(const std::string& command) const {
        setenv("MOTTLE", toolPath().c_str(), 1);
        return spawnCaptured({"/bin/sh", "-c", "cd '" + dir.string() + "' && " + command}, dir);
    }

    // Regular files in the test directory other than those named.
    std::vector<std::string> strayFiles(const std::vector<std::string>& known) const {
        std::vector<std::string> stray;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            bool listed = false;
            for (const std::string& k : known)
                listed = listed || k == name;
            if (!listed) stray.push_back(name);
        }
        return stray;
    }

    fs::path dir;
};

// Deterministic bytes that are not a pattern the filter or a reader could pass by luck.
inline std::string noiseBytes(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 12345u;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Samples of 10..16 bits kept within their range, little endian.
inline std::string deepSamples(size_t count, int bits, uint32_t seed) {
    const std::string raw = noiseBytes(count * 2, seed);
    std::string s(count * 2, '\0');
    const unsigned mask = (1u << bits) - 1;
    for (size_t i = 0; i < count; ++i) {
        const unsigned v =
            (static_cast<uint8_t>(raw[2 * i]) | static_cast<uint8_t>(raw[2 * i + 1]) << 8) & mask;
        s[2 * i] = static_cast<char>(v & 0xFF);
        s[2 * i + 1] = static_cast<char>(v >> 8);
    }
    return s;
}

// 8-bit 4:2:0 y4m of the given frames (each width*height*3/2 bytes).
inline std::string y4m420(int width, int height, int frames, uint32_t seed,
                          const std::string& tag = "420jpeg") {
    std::string s = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                    " F25:1 Ip A1:1 C" + tag + "\n";
    const size_t frameBytes = static_cast<size_t>(width) * height * 3 / 2;
    for (int f = 0; f < frames; ++f) {
        s += "FRAME\n";
        s += noiseBytes(frameBytes, seed + static_cast<uint32_t>(f));
    }
    return s;
}

// The payloads of a y4m stream, frame headers dropped; empty on a malformed stream.
inline std::vector<std::string> y4mFrames(const std::string& data, size_t frameBytes) {
    std::vector<std::string> frames;
    size_t pos = data.find('\n');
    if (data.rfind("YUV4MPEG2 ", 0) != 0 || pos == std::string::npos) return {};
    ++pos;
    while (pos < data.size()) {
        const size_t nl = data.find('\n', pos);
        if (nl == std::string::npos || data.compare(pos, 5, "FRAME") != 0) return {};
        pos = nl + 1;
        if (data.size() - pos < frameBytes) return {};
        frames.push_back(data.substr(pos, frameBytes));
        pos += frameBytes;
    }
    return frames;
}

} // namespace cli

#endif // MOTTLE_TESTS_TOOL_CLI_HARNESS_H
