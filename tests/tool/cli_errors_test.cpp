// What goes wrong stays visible and loses nothing: each bad input gives one line and a failing
// status, a failed run leaves an existing OUTPUT as it was, and OUTPUT never overwrites INPUT.
#include "cli_harness.h"
#include "preview.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using cli::Result;

constexpr size_t kFrame = 32 * 16 * 3 / 2;

struct BadInput {
    const char* what;
    std::string data;
    std::vector<std::string> options;
    int status;
    std::string says; // part of the one line
};

std::vector<BadInput> badInputs() {
    const std::string good = cli::y4m420(32, 16, 3, 2);
    const std::string header = "YUV4MPEG2 W32 H16 F25:1 C420jpeg\n";
    return {
        {"not y4m", "hello world\n", {}, 1, "YUV4MPEG2"},
        {"empty file", "", {}, 1, "YUV4MPEG2"},
        {"bad width", "YUV4MPEG2 Wx H16 C420jpeg\n", {}, 1, ""},
        {"no width", "YUV4MPEG2 H16 C420jpeg\n", {}, 1, ""},
        {"zero size", "YUV4MPEG2 W0 H16 C420jpeg\n", {}, 1, ""},
        {"absurd size", "YUV4MPEG2 W200000 H200000 C444p16\n", {}, 1, ""},
        {"unknown colour space", "YUV4MPEG2 W32 H16 C999\nFRAME\n", {}, 1, "999"},
        {"9-bit", "YUV4MPEG2 W32 H16 C420p9\n", {}, 1, "9-bit"},
        {"odd width 4:2:0", "YUV4MPEG2 W31 H16 C420jpeg\n", {}, 1, "31"},
        {"odd height 4:2:0", "YUV4MPEG2 W32 H15 C420jpeg\n", {}, 1, "15"},
        {"truncated last frame", good.substr(0, good.size() - 100), {}, 1, "frame 2"},
        {"truncated frame header",
         header + "FRAME\n" + std::string(kFrame, 'x') + "FRA",
         {},
         1,
         "frame 1"},
        {"bad frame header", header + "FRAMX\n" + std::string(kFrame, 'x'), {}, 1, "frame 0"},
        {"value the filter refuses", good, {"--hcorr", "2"}, 2, "--hcorr and --vcorr"},
        {"unknown raw format", good, {"--raw", "32x16:yuv999p"}, 2, "yuv999p"},
        {"raw odd width 4:2:0", good, {"--raw", "31x16:yuv420p"}, 2, "31"},
        {"raw without size", good, {"--raw", "yuv420p"}, 2, ""},
        {"raw truncated frame",
         std::string(kFrame * 2 + 5, 'x'),
         {"--raw", "32x16:yuv420p"},
         1,
         "frame 2"},
    };
}

using CliErrors = cli::ToolTest;

TEST_F(CliErrors, EachBadInputGivesOneLineAndAFailingStatus) {
    for (const BadInput& c : badInputs()) {
        cli::writeFile(path("in"), c.data);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-q", path("in"), path("out")});
        // From a file, where the size is known, and from a pipe, where it is not.
        for (int viaPipe = 0; viaPipe < 2; ++viaPipe) {
            std::string command = "$MOTTLE";
            for (size_t i = 0; i + 2 < args.size(); ++i)
                command += " '" + args[i] + "'";
            const Result r = viaPipe ? shell("cat in | " + command + " - out") : run(args);
            const std::string where = std::string(c.what) + (viaPipe ? " (pipe)" : " (file)");
            EXPECT_EQ(r.status, c.status) << where << ": " << r.err;
            const auto lines = r.errLines();
            ASSERT_FALSE(lines.empty()) << where;
            EXPECT_EQ(lines.size(), c.status == 2 ? 2u : 1u) << where << ": " << r.err;
            EXPECT_EQ(lines[0].rfind("mottle: ", 0), 0u) << where << ": " << r.err;
            EXPECT_NE(lines[0].find(c.says), std::string::npos) << where << ": " << r.err;
            EXPECT_FALSE(cli::fs::exists(path("out"))) << where << ": a failed run left OUTPUT";
        }
    }
}

// What the filter would refuse is a bad command line, found before any work: before the plugin
// is looked for (the one named here does not exist) and before the input is opened.
TEST_F(CliErrors, ValuesTheFilterRefusesAreUsageErrorsInOptionWords) {
    struct Case {
        std::vector<std::string> options;
        const char* says;
    };
    const Case cases[] = {
        {{"--vcorr", "1.0001"}, "--hcorr and --vcorr must be between 0.0 and 1.0 (inclusive)"},
        {{"--vcorr", "-0.0001"}, "--hcorr and --vcorr must be between 0.0 and 1.0 (inclusive)"},
        {{"--hcorr", "2"}, "--hcorr and --vcorr must be between 0.0 and 1.0 (inclusive)"},
        {{"--hcorr", "2", "--av1-grain-table", "t.txt"},
         "--hcorr and --vcorr must be between 0.0 and 1.0 (inclusive)"},
        {{"--shadows", "1e39"},
         "--shadows 1e39 is out of range: the filter holds gains as floats, up to about 3.4e38 "
         "in size"},
        {{"--midtones", "-1"}, "--midtones must be a finite number, 0 or more"},
        {{"--iso", "800", "--var", "2"},
         "--iso sets --var from the model: give one of them, not both"},
        {{"--iso", "800", "--highlights", "0.5", "--av1-grain-table", "t.txt"},
         "--iso sets the --curve from the model: it cannot be combined with --curve, --shadows, "
         "--midtones or --highlights"},
        {{"--iso", "-3"}, "--iso must be a finite number, 0 (no model) or more"},
        {{"--iso", "800", "--transfer", "log"},
         "unknown --transfer 'log': the known ones are srgb, bt1886, gamma22, gamma28, pq, hlg"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(),
                    {"--plugin", path("nothere.so"), path("nothere.y4m"), path("out.y4m")});
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << c.says << ": " << r.err;
        EXPECT_EQ(r.err, std::string("mottle: ") + c.says +
                             "\nTry 'mottle --help' for more information.\n");
        EXPECT_TRUE(strayFiles({}).empty()) << c.says;
    }
    // Rounded to the filter's float, 1.00000001 is 1: accepted by the filter, so by the tool.
    cli::writeFile(path("in.y4m"), cli::y4m420(32, 16, 2, 1));
    const Result r = run({"-q", "--hcorr", "1.00000001", path("in.y4m"), path("out.y4m")});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CliErrors, MissingFilesAndPluginAreNamed) {
    Result r = run({path("nothere.y4m"), path("out.y4m")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mottle: " + path("nothere.y4m") + ": No such file or directory\n");

    cli::writeFile(path("in.y4m"), cli::y4m420(32, 16, 2, 1));
    r = run({"-q", "--plugin", path("nothere.so"), path("in.y4m"), path("out.y4m")});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find(path("nothere.so")), std::string::npos) << r.err;

    r = run({"-q", path("in.y4m"), path("nodir/out.y4m")});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find(path("nodir/out.y4m")), std::string::npos) << r.err;
}

TEST_F(CliErrors, FailedRunLeavesExistingOutputAlone) {
    const std::string good = cli::y4m420(32, 16, 3, 2);
    cli::writeFile(path("bad.y4m"), good.substr(0, good.size() - 1));
    cli::writeFile(path("good.y4m"), good);
    cli::writeFile(path("out.y4m"), "precious");
    chmod(path("out.y4m").c_str(), 0640);

    Result r = run({"-q", path("bad.y4m"), path("out.y4m")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(cli::readFile(path("out.y4m")), "precious");
    r = run({"-q", "--plugin", path("nothere.so"), path("good.y4m"), path("out.y4m")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(cli::readFile(path("out.y4m")), "precious");
    EXPECT_TRUE(strayFiles({"bad.y4m", "good.y4m", "out.y4m"}).empty());

    // Success replaces it, keeping its permissions.
    r = run({"-q", "--seed", "1", path("good.y4m"), path("out.y4m")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cli::readFile(path("out.y4m")).size(), good.size());
    struct stat st {};
    ASSERT_EQ(stat(path("out.y4m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_TRUE(strayFiles({"bad.y4m", "good.y4m", "out.y4m"}).empty());
}

TEST_F(CliErrors, OutputThroughASymlinkReplacesTheFileItPointsTo) {
    const std::string good = cli::y4m420(32, 16, 3, 2);
    cli::writeFile(path("good.y4m"), good);
    cli::writeFile(path("bad.y4m"), good.substr(0, good.size() - 1));
    ASSERT_TRUE(cli::fs::create_directory(path("store")));
    cli::writeFile(path("store/clip.y4m"), "precious");
    cli::fs::create_symlink("store/clip.y4m", path("out.y4m"));
    cli::fs::create_symlink("store/new.y4m", path("dangling.y4m"));

    Result r = run({"-q", path("bad.y4m"), path("out.y4m")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(cli::readFile(path("store/clip.y4m")), "precious");

    for (const char* link : {"out.y4m", "dangling.y4m"}) {
        r = run({"-q", "--seed", "1", path("good.y4m"), path(link)});
        EXPECT_EQ(r.status, 0) << link << ": " << r.err;
        EXPECT_TRUE(cli::fs::is_symlink(path(link))) << link << ": the link was replaced";
    }
    EXPECT_EQ(cli::readFile(path("store/clip.y4m")).size(), good.size());
    EXPECT_EQ(cli::readFile(path("store/new.y4m")).size(), good.size());
    EXPECT_TRUE(strayFiles({"good.y4m", "bad.y4m", "store", "out.y4m", "dangling.y4m"}).empty());
    EXPECT_EQ(
        std::distance(cli::fs::directory_iterator(path("store")), cli::fs::directory_iterator()),
        2);
}

// A run reading from a FIFO the test holds open, so that it waits for frames until the test
// sends a signal or the rest of the clip. prepare() runs in the child before the tool starts.
// start() returns once the tool reads its frames, each step seen rather than timed, so that a
// signal finds it waiting for input however loaded the machine is. Under the thread sanitizer,
// about one signal in a hundred sent earlier, once the temporary output existed, was lost: the
// run went on until its input ended.
class FifoRun : public cli::ToolTest {
  protected:
    void start(const std::function<void()>& prepare = [] {}) {
        ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
        cli::writeFile(path("out.y4m"), "precious");
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            // No core files from the signals whose default action dumps one.
            const struct rlimit noCore { 0, 0 };
            setrlimit(RLIMIT_CORE, &noCore);
            prepare();
            execl(cli::toolPath().c_str(), "mottle", "-q", "--seed", "1", "--frames", "10",
                  path("fifo").c_str(), path("out.y4m").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        writer = open(path("fifo").c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        // The header alone, from which the tool makes the filter and then the temporary output.
        const size_t header = clip.find('\n') + 1;
        send(clip.substr(0, header));
        ASSERT_TRUE(eventually([&] {
            return strayFiles({"fifo", "out.y4m"}).size() == 1;
        })) << "no temporary output";
        // Then part of the first frame: once the tool has taken it from the FIFO, its reader runs
        // and waits for the rest.
        send(clip.substr(header, clip.size() / 10 - header));
        ASSERT_TRUE(eventually([&] {
            int unread = -1;
            return ioctl(writer, FIONREAD, &unread) == 0 && unread == 0;
        })) << "the tool reads no frame";
    }

    // Whether done() holds within a minute, polled: far longer than any step takes, even under
    // a sanitizer on a loaded machine.
    static bool eventually(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Never kill(-1, ...), which would reach every process the test may signal.
    void sendSignal(int sig) const {
        ASSERT_GT(pid, 0);
        kill(pid, sig);
    }

    void send(const std::string& data) const {
        ASSERT_EQ(write(writer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }

    // Signals the run until it ends by itself, with the FIFO still open, and returns its wait
    // status: closing the FIFO earlier could let the run read the end of its input before the
    // signal lands. The signal goes again each second, since the thread sanitizer's runtime still
    // loses about one in a thousand on a loaded machine.
    int signalUntilEnd(int sig) {
        if (pid <= 0) return -1;
        int status = 0;
        auto next = std::chrono::steady_clock::now();
        const bool ended = eventually([&] {
            if (waitpid(pid, &status, WNOHANG) == pid) return true;
            if (std::chrono::steady_clock::now() >= next) {
                sendSignal(sig);
                next += std::chrono::seconds(1);
            }
            return false;
        });
        if (!ended) return finish();
        pid = -1;
        return status;
    }

    // Closes the FIFO and returns the run's wait status.
    int finish() {
        if (pid <= 0) return -1;
        close(writer);
        writer = -1;
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }

    void TearDown() override {
        if (writer >= 0) close(writer);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        cli::ToolTest::TearDown();
    }

    // Ten frames; the first header line and frame make a tenth of it, at 32x16 4:2:0.
    const std::string clip = cli::y4m420(32, 16, 10, 3);
    pid_t pid = -1;
    int writer = -1;
};

const int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ};

using CliSignals = FifoRun;

TEST_F(CliSignals, EachEndingSignalRemovesTheTemporaryFileAndEndsTheRunByItself) {
    for (const int sig : kEndingSignals) {
        SCOPED_TRACE(strsignal(sig));
        start();
        if (HasFatalFailure()) return;
        const int status = signalUntilEnd(sig);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(cli::readFile(path("out.y4m")), "precious");
        EXPECT_TRUE(strayFiles({"fifo", "out.y4m"}).empty());
        cli::fs::remove(path("fifo"));
    }
}

TEST_F(CliSignals, SignalsIgnoredByTheCallerStayIgnored) {
    // As nohup leaves SIGHUP, and a shell a background job's SIGINT.
    start([] {
        for (const int sig : kEndingSignals)
            std::signal(sig, SIG_IGN);
    });
    if (HasFatalFailure()) return;
    for (const int sig : kEndingSignals)
        sendSignal(sig);
    send(clip.substr(clip.size() / 10));
    const int status = finish();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(cli::y4mFrames(cli::readFile(path("out.y4m")), 32 * 16 * 3 / 2).size(), 10u);
    EXPECT_TRUE(strayFiles({"fifo", "out.y4m"}).empty());
}

TEST_F(CliSignals, AFileSizeLimitKeepsTheOldOutput) {
    // The limit lets the temporary file start but not hold the whole clip.
    start([] {
        const struct rlimit limit { 4096, 4096 };
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    if (HasFatalFailure()) return;
    send(clip.substr(clip.size() / 10));
    const int status = finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_EQ(cli::readFile(path("out.y4m")), "precious");
    EXPECT_TRUE(strayFiles({"fifo", "out.y4m"}).empty());
}

// Output files the user may not write. Root may write anything, so as root the tool runs as
// nobody, in a directory anyone may write (and so, unlike /tmp, without the sticky bit).
class CliPermissions : public cli::ToolTest {
  protected:
    static constexpr uid_t kNobody = 65534;

    void SetUp() override {
        cli::ToolTest::SetUp();
        user = geteuid() == 0 ? kNobody : geteuid();
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        cli::writeFile(path("in.y4m"), cli::y4m420(32, 16, 2, 7));
        ASSERT_EQ(chmod(path("in.y4m").c_str(), 0644), 0);
    }

    // A file of the given owner and mode holding "precious".
    void makeTarget(const std::string& name, uid_t owner, mode_t mode) {
        cli::writeFile(path(name), "precious");
        ASSERT_EQ(chown(path(name).c_str(), owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
    }

    // The tool as the unprivileged user, standard error captured.
    Result runAsUser(const std::vector<std::string>& args) const {
        const std::string errPath = path(".stderr");
        const pid_t pid = fork();
        if (pid == 0) {
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
                _exit(126);
            }
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (err < 0) _exit(125);
            dup2(err, 2);
            const std::string tool = cli::toolPath();
            std::vector<char*> argv{const_cast<char*>(tool.c_str())};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        Result r;
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.err = cli::readFile(errPath);
        cli::fs::remove(errPath);
        return r;
    }

    uid_t user = 0;
};

TEST_F(CliPermissions, OutputIsRefusedWhereARedirectWouldBe) {
    struct Case {
        const char* what;
        bool otherOwner; // owned by root rather than by the user
        mode_t mode;
        bool refused;
        bool keepsOwner; // a user cannot give a file away, so a replaced one becomes theirs
    };
    const Case cases[] = {
        {"the user's read-only file", false, 0444, true, true},
        {"another user's file in a directory anyone may write", true, 0644, true, true},
        {"another user's file the user may write", true, 0666, false, false},
        {"the user's own file", false, 0604, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherOwner && geteuid() != 0) {
            std::printf("skipped: %s needs root to make another user's file\n", c.what);
            continue;
        }
        makeTarget("out.y4m", c.otherOwner ? 0 : user, c.mode);
        if (HasFatalFailure()) return;
        const Result r = runAsUser({"-q", "--seed", "1", path("in.y4m"), path("out.y4m")});
        struct stat st {};
        ASSERT_EQ(stat(path("out.y4m").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, c.otherOwner && c.keepsOwner ? 0 : user);
        if (c.refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "mottle: " + path("out.y4m") + ": Permission denied\n");
            EXPECT_EQ(cli::readFile(path("out.y4m")), "precious");
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(cli::y4mFrames(cli::readFile(path("out.y4m")), 32 * 16 * 3 / 2).size(), 2u);
        }
        EXPECT_TRUE(strayFiles({"in.y4m", "out.y4m"}).empty());
    }
}

TEST_F(CliPermissions, RootReplacingAUsersFileKeepsItsOwnerAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
    makeTarget("out.y4m", kNobody, 0640);
    if (HasFatalFailure()) return;
    const Result r = run({"-q", "--seed", "1", path("in.y4m"), path("out.y4m")});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(path("out.y4m").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_NE(cli::readFile(path("out.y4m")), "precious");
}

TEST_F(CliPermissions, APreviewIsRefusedLikeTheVideo) {
    if (!tool::previewSupported()) GTEST_SKIP() << "built without libpng";
    makeTarget("p.png", user, 0444);
    if (HasFatalFailure()) return;
    const Result r = runAsUser({"-q", "--preview", path("p.png"), path("in.y4m"), path("out.y4m")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mottle: " + path("p.png") + ": Permission denied\n");
    EXPECT_EQ(cli::readFile(path("p.png")), "precious");
    EXPECT_FALSE(cli::fs::exists(path("out.y4m")));
    EXPECT_TRUE(strayFiles({"in.y4m", "p.png"}).empty());
}

// The address and thread sanitizers reserve terabytes of address space, so a limit on it stops
// nothing, or stops the sanitizer itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimitWorks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kAddressSpaceLimitWorks = false;
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif

// Running out of memory at each point a run can: under growing limits on the address space, every
// failure says what the memory was for, never the allocator's own "std::bad_alloc".
TEST_F(CliErrors, RunningOutOfMemorySaysWhatTheMemoryWasFor) {
    if (!kAddressSpaceLimitWorks) GTEST_SKIP() << "no address-space limit under the sanitizer";
#ifdef MOTTLE_TOOL_EMULATED
    GTEST_SKIP() << "the limit would stop the emulator the tool runs in, not the tool";
#endif
    constexpr int kSide = 2048;
    cli::writeFile(path("in.raw"), cli::noiseBytes(size_t{kSide} * kSide * 3 / 2 * 3, 11));
    const std::string format = std::to_string(kSide) + "x" + std::to_string(kSide) + ":yuv420p";
    int frameFailures = 0;
    for (const std::string preview : {"", " --preview p.png"}) {
        // Up to the first run that gets through: a big preview takes a while to compress.
        bool succeeded = false;
        for (int megabytes = 32; megabytes <= 640 && !succeeded; megabytes += 8) {
            const Result r =
                shell("ulimit -v " + std::to_string(megabytes * 1024) +
                      " && exec $MOTTLE -q --seed 1 --raw " + format + preview + " in.raw out.raw");
            const std::string where = std::to_string(megabytes) + " MB" + preview + ": " + r.err;
            succeeded = r.status == 0;
            if (succeeded) continue;
            EXPECT_EQ(r.status, 1) << where;
            EXPECT_EQ(r.errLines().size(), 1u) << where;
            EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << where;
            EXPECT_TRUE(r.err.find("not enough memory") != std::string::npos ||
                        r.err.find("cannot start 1 filter thread:") != std::string::npos)
                << where;
            if (r.err.rfind("mottle: frame ", 0) == 0) ++frameFailures;
        }
        EXPECT_TRUE(succeeded) << "no limit let the run through" << preview;
    }
    EXPECT_GT(frameFailures, 0) << "no limit made a frame fail";
}

TEST_F(CliErrors, OutputNamingTheInputIsRefused) {
    const std::string good = cli::y4m420(32, 16, 2, 5);
    cli::writeFile(path("in.y4m"), good);
    ASSERT_EQ(link(path("in.y4m").c_str(), path("alias.y4m").c_str()), 0);
    const std::vector<Result> runs = {
        run({"-q", path("in.y4m"), path("in.y4m")}),
        run({"-q", path("in.y4m"), path("alias.y4m")}),
        run({"-q", path("in.y4m"), dir.string() + "/./in.y4m"}),
        run({"-q", "-", path("in.y4m")}, path("in.y4m")),
        shell("$MOTTLE -q in.y4m - >> in.y4m"),
    };
    for (const Result& r : runs) {
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("is the same file as INPUT"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(cli::readFile(path("in.y4m")) == good);
}

TEST_F(CliErrors, AReaderThatQuitsEarlyGivesOneLineNotASilentDeath) {
    // More than the enlarged pipe holds, so the tool is still writing when head has gone.
    cli::writeFile(path("in.y4m"), cli::y4m420(320, 240, 30, 9));
    for (const char* threads : {"1", "4"}) {
        const Result r = shell(std::string("{ $MOTTLE -q --seed 1 --threads ") + threads +
                               " in.y4m -; echo \"status $?\" >&2; } | head -c 100 >/dev/null");
        const auto lines = r.errLines();
        ASSERT_EQ(lines.size(), 2u) << threads << ": " << r.err;
        EXPECT_EQ(lines[0], "mottle: standard output: write failed: Broken pipe") << threads;
        EXPECT_EQ(lines[1], "status 1") << threads;
    }
}

TEST_F(CliErrors, AClosedStandardOutputIsNamedAsSuch) {
    // The input must not be taken for standard output because it was opened on the free
    // descriptor 1.
    cli::writeFile(path("in.y4m"), cli::y4m420(32, 16, 2, 5));
    const Result r = shell("$MOTTLE -q in.y4m - >&-");
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("mottle: standard output: ", 0), 0u) << r.err;
}

TEST_F(CliErrors, VideoIsNeverWrittenToATerminalAndNothingElseToStandardOutput) {
    cli::writeFile(path("in.y4m"), cli::y4m420(32, 16, 2, 5));
    const Result r = run({"--var", "2", path("in.y4m"), path("out.y4m")});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.empty());
    const Result bad = run({"-q", "--plugin", path("nothere.so"), path("in.y4m"), "-"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.out.empty());
}

} // namespace
