// One filter serving many threads at once: the frames equal the serial ones whatever the order and
// the thread that asks, and a clock seed is read once, so every thread sees the same grain; seeds
// taken at once by many threads all differ.
#include "grain_access.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::invokeClip;
using testing_support::makeInfo;

constexpr int kFrames = 24;
constexpr int kThreads = 8;

// Through the C++ binding and the VapourSynth one, whose core runs threads of its own.
class PluginThreads : public ::testing::TestWithParam<testing_support::Binding> {};

TEST_P(PluginThreads, ConcurrentCallsInShuffledOrderGiveTheSerialFrames) {
    const auto env = testing_support::makePluginEnvironment(GetParam());
    for (const auto& format : testing_support::allFormats()) {
        SCOPED_TRACE(format.name);
        const VideoInfo vi = makeInfo(format.pixelType, 40, 12, kFrames);
        if (!testing_support::reaches(GetParam(), vi)) continue;
        const PClip source = testing_support::makePatternClip(*env, vi);
        const std::vector<AVSValue> args = {source, 4.0, 3.0, 0.3, 0.2, 11};
        const std::vector<std::string> names = {"", "var", "uvar", "hcorr", "vcorr", "seed"};
        std::vector<PVideoFrame> serial;
        {
            const PClip alone = invokeClip(*env, "Mottle", args, names);
            for (int n = 0; n < kFrames; ++n)
                serial.push_back(alone->GetFrame(n, env.get()));
        }

        // Every frame three times over, in an order no thread sees twice alike.
        const PClip shared = invokeClip(*env, "Mottle", args, names);
        std::vector<int> order;
        for (int round = 0; round < 3; ++round)
            for (int n = 0; n < kFrames; ++n)
                order.push_back(n);
        std::shuffle(order.begin(), order.end(), std::mt19937(17));
        std::vector<PVideoFrame> got(order.size());
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (std::size_t i = next++; i < order.size(); i = next++)
                    got[i] = shared->GetFrame(order[i], env.get());
            });
        }
        for (std::thread& t : threads)
            t.join();
        for (std::size_t i = 0; i < order.size(); ++i) {
            ASSERT_EQ(testing_support::firstDifference(got[i], serial[order[i]], vi), "")
                << "frame " << order[i];
        }
    }
}

// With a seed from the clock, instances made at different times could differ; one shared instance
// cannot. The frame server makes the filter once for any number of threads, and frames a period
// of the seed table apart carry the same grain.
TEST_P(PluginThreads, AClockSeedIsReadOnceForEveryThread) {
    if (GetParam() == testing_support::Binding::Vs)
        GTEST_SKIP() << "VapourSynth asks no filter for frames past the clip's end";
    const auto env = testing_support::makePluginEnvironment(GetParam());
    const VideoInfo vi = makeInfo(VideoInfo::CS_YV12, 64, 16, 40);
    const PClip flat = testing_support::makeFlatClip(*env, vi, 128);
    env->clearInvocations();
    host::FrameServer server(*env, "Mottle", {flat, 4.0, 2.0}, {"", "var", "uvar"}, kThreads);
    EXPECT_EQ(env->invocations(), std::vector<std::string>{"Mottle"});

    std::vector<PVideoFrame> frames;
    server.serve(0, 80, [&](int, const PVideoFrame& f) { frames.push_back(f); });
    ASSERT_EQ(frames.size(), 80u);
    for (int n = 0; n < 40; ++n) {
        EXPECT_EQ(testing_support::firstDifference(frames[n], frames[n + 40], vi), "")
            << "frames " << n << " and " << n + 40;
    }
}

INSTANTIATE_TEST_SUITE_P(Bindings, PluginThreads,
                         ::testing::Values(testing_support::Binding::Cxx,
                                           testing_support::Binding::Vs),
                         testing_support::BindingName());

// Filters made by many threads at the same instant still get seeds of their own.
TEST(PluginThreads, SeedsTakenAtOnceByManyThreadsAllDiffer) {
    constexpr int kEach = 1000;
    std::vector<std::vector<int>> taken(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            for (int i = 0; i < kEach; ++i)
                taken[static_cast<size_t>(t)].push_back(grain::freshSeed());
        });
    }
    for (std::thread& t : threads)
        t.join();
    std::vector<int> all;
    for (const std::vector<int>& v : taken)
        all.insert(all.end(), v.begin(), v.end());
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](int s) { return s >= 0; }));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a seed came twice";
}

} // namespace
