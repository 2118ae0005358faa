// Start-up and peak memory of the filter served from several threads, in this project's host, at
// 2160p 4:2:0 10-bit: the time to make the filter for a frame server of N threads, the time to
// serve 8 frames per thread, and the process's peak resident size. Run it once per thread count,
// each in a fresh process, so the peaks do not mix (bench/threads.sh does).
//
//   bench_threads THREADS
#include "host.h"
#include "unit/test_support.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 1;
    if (threads < 1) {
        std::fprintf(stderr, "usage: bench_threads THREADS\n");
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    host::Environment env;
    env.loadPlugin(MOTTLE_PLUGIN_PATH);
    const VideoInfo vi = testing_support::makeInfo(VideoInfo::CS_YUV420P10, 3840, 2160, 1000);
    const PClip source = testing_support::makeFlatClip(env, vi, 512);

    const auto start = Clock::now();
    host::FrameServer server(env, "Mottle", {source, 4.0, 2.0, 0.3, 0.3, 1},
                             {"", "var", "uvar", "hcorr", "vcorr", "seed"}, threads);
    const auto made = Clock::now();
    long served = 0;
    server.serve(0, 8 * threads, [&](int, const PVideoFrame&) { ++served; });
    const auto done = Clock::now();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    std::printf("threads %2d  start-up %7.1f ms  %ld frames %8.1f ms  peak %7.1f MiB\n", threads,
                ms(made - start), served, ms(done - made),
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
