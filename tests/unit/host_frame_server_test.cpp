// Serving frames from several threads: order, identity with one thread, instances per thread and
// errors carried back to the caller.
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing_support::makeInfo;

// What the probe clips of one test share.
struct ProbeConfig {
    // The probe's answer to the mode query, by which a test chooses how the server may share
    // instances.
    int mtMode = MT_NICE_FILTER;
    // The default matches no frame number, so probes fail only where a test asks for it.
    int failAt = -1;
    int holdMilliseconds = 0; // how long each GetFrame stays in flight
    // Also the source of instance ids: each probe takes the value before its own increment, so the
    // first is 0.
    std::atomic<int> instances{0};
    std::atomic<int> inFlight{0};
    // Calls that began while another was in flight, over all instances sharing this configuration.
    // Zero after a run means the calls never overlapped.
    std::atomic<int> overlaps{0};
    // Guards only the map below; the counters are atomic and need no lock.
    std::mutex lock;
    std::map<int, std::set<std::thread::id>> threadsOfInstance;
};

// Frame n of the child with every luma sample raised by n % 7, so each frame differs.
class Probe final : public GenericVideoFilter {
  public:
    // The configuration is held by reference and must outlive every probe made with it.
    Probe(PClip source, ProbeConfig& shared)
        : GenericVideoFilter(source), config(shared), id(shared.instances++) {}

    PVideoFrame __stdcall GetFrame(int n, IScriptEnvironment* env) override {
        // fetch_add returns the count before this call, so anything but zero means another call is
        // between here and the fetch_sub below.
        if (config.inFlight.fetch_add(1) != 0) config.overlaps++;
        {
            const std::lock_guard<std::mutex> guard(config.lock);
            config.threadsOfInstance[id].insert(std::this_thread::get_id());
        }
        // Waiting happens after the lock is released; holding it here would serialise the calls
        // and hide the concurrency being measured.
        if (config.holdMilliseconds > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(config.holdMilliseconds));
        else
            std::this_thread::yield();
        // Lowered before the possible throw, or a failed call would leave the count raised and
        // make later calls look like overlaps.
        config.inFlight.fetch_sub(1);
        if (n == config.failAt) env->ThrowError("Probe: bad frame %d", n);
        PVideoFrame frame = child->GetFrame(n, env);
        // Must come before GetWritePtr, which gives null for a frame that someone else also holds.
        env->MakeWritable(&frame);
        BYTE* row = frame->GetWritePtr(PLANAR_Y);
        for (int y = 0; y < frame->GetHeight(PLANAR_Y); ++y, row += frame->GetPitch(PLANAR_Y)) {
            for (int x = 0; x < frame->GetRowSize(PLANAR_Y); ++x) {
                // Frame 17 is raised by 3, for example. The cast wraps sums above 255, which is
                // harmless because every run wraps alike.
                row[x] = static_cast<BYTE>(row[x] + n % 7);
            }
        }
        return frame;
    }

    int __stdcall SetCacheHints(int cachehints, int) override {
        return cachehints == CACHE_GET_MTMODE ? config.mtMode : 0;
    }

  private:
    ProbeConfig& config;
    int id;
};

// user_data is the pointer given to AddFunction in SetUp, so every instance of a test reports to
// the same configuration.
AVSValue __cdecl createProbe(AVSValue args, void* user_data, IScriptEnvironment*) {
    return AVSValue(new Probe(args[0].AsClip(), *static_cast<ProbeConfig*>(user_data)));
}

// The fixture owns the configuration that the registered function points at. Servers are locals of
// the tests or of serve, so they end before it does.
class FrameServing : public ::testing::Test {
  protected:
    host::Environment env;
    ProbeConfig config;
    VideoInfo vi = makeInfo(VideoInfo::CS_YV12, 32, 8, 40);
    PClip source = testing_support::makePatternClip(env, vi);

    void SetUp() override { env.AddFunction("Probe", "c", createProbe, &config); }

    // Serves frames first..first+count-1 and returns them in the order the sink saw them.
    std::vector<std::pair<int, PVideoFrame>> serve(int threads, int first, int count) {
        // A new server for each call. The sink appends without a lock, so it relies on the server
        // never running it twice at once.
        host::FrameServer server(env, "Probe", {source}, {}, threads);
        EXPECT_EQ(server.threads(), threads);
        std::vector<std::pair<int, PVideoFrame>> out;
        server.serve(first, count, [&](int n, const PVideoFrame& f) { out.emplace_back(n, f); });
        return out;
    }
};

TEST_F(FrameServing, EveryThreadCountGivesTheSameFramesInOrder) {
    for (const int mode : {int(MT_NICE_FILTER), int(MT_MULTI_INSTANCE), int(MT_SERIALIZED)}) {
        config.mtMode = mode;
        // One thread gives the reference for each mode. Starting at 3 exposes a mix-up of frame
        // number and position: the 30 frames are 3 to 32, at indices 0 to 29.
        const auto reference = serve(1, 3, 30);
        ASSERT_EQ(reference.size(), 30u);
        for (const int threads : {2, 3, 8}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", threads " + std::to_string(threads));
            const auto frames = serve(threads, 3, 30);
            ASSERT_EQ(frames.size(), reference.size());
            for (std::size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(frames[i].first, 3 + static_cast<int>(i));
                EXPECT_EQ(
                    testing_support::firstDifference(frames[i].second, reference[i].second, vi), "")
                    << "frame " << frames[i].first;
            }
        }
    }
}

TEST_F(FrameServing, MultiInstanceFiltersGetOneInstancePerThread) {
    config.mtMode = MT_MULTI_INSTANCE;
    // Leaves only the server's own calls in the record.
    env.clearInvocations();
    serve(4, 0, 40);
    EXPECT_EQ(config.instances.load(), 4);
    // One entry per thread: each instance comes from its own invoke of the function.
    EXPECT_EQ(env.invocations(), std::vector<std::string>(4, "Probe"));
    // Looks only at instances that served a frame, since a probe enters the map in GetFrame.
    for (const auto& entry : config.threadsOfInstance) {
        EXPECT_EQ(entry.second.size(), 1u) << "instance " << entry.first;
    }
}

// Each call stays in flight long enough that four threads must overlap unless serialised.
TEST_F(FrameServing, NiceFiltersShareOneInstanceCalledConcurrently) {
    config.mtMode = MT_NICE_FILTER;
    config.holdMilliseconds = 5;
    serve(4, 0, 24);
    EXPECT_EQ(config.instances.load(), 1);
    EXPECT_GT(config.overlaps.load(), 0);
    EXPECT_GT(config.threadsOfInstance[0].size(), 1u);
}

TEST_F(FrameServing, OtherFiltersShareOneInstanceOneCallAtATime) {
    config.holdMilliseconds = 2;
    // A mode that is not valid must be handled as cautiously as the serialised one.
    for (const int mode : {int(MT_SERIALIZED), int(MT_INVALID)}) {
        config.mtMode = mode;
        // The configuration outlives the first round, so the instance count restarts. The overlap
        // count may stay, as it has to be zero after both rounds.
        config.instances = 0;
        serve(4, 0, 24);
        EXPECT_EQ(config.instances.load(), 1) << mode;
        EXPECT_EQ(config.overlaps.load(), 0) << mode;
    }
}

TEST_F(FrameServing, ErrorsCarryTheFrameNumberAfterEarlierFramesArrive) {
    config.failAt = 17;
    for (const int threads : {1, 4}) {
        host::FrameServer server(env, "Probe", {source}, {}, threads);
        std::vector<int> seen;
        try {
            server.serve(0, 40, [&](int n, const PVideoFrame&) { seen.push_back(n); });
            ADD_FAILURE() << "no error";
        } catch (const host::Error& e) {
            // The server turns the filter's AvisynthError into a host::Error and puts the frame
            // number in front of its text.
            EXPECT_STREQ(e.what(), "frame 17: Probe: bad frame 17");
        }
        std::vector<int> expected;
        // Frames 0 to 16 must all arrive, even when several workers have gone on past the failing
        // one.
        for (int n = 0; n < 17; ++n)
            expected.push_back(n);
        EXPECT_EQ(seen, expected) << threads << " threads";
        // The server is still usable after a failed run.
        seen.clear();
        // failAt is still 17, so the second range stays clear of it.
        server.serve(20, 3, [&](int n, const PVideoFrame&) { seen.push_back(n); });
        EXPECT_EQ(seen, (std::vector<int>{20, 21, 22}));
    }
}

TEST_F(FrameServing, AFailingSinkStopsTheWorkers) {
    host::FrameServer server(env, "Probe", {source}, {}, 4);
    int calls = 0;
    EXPECT_THROW(server.serve(0, 40,
                              [&](int n, const PVideoFrame&) {
                                  ++calls;
                                  if (n == 5) throw std::runtime_error("sink full");
                              }),
                 std::runtime_error);
    // Frames 0 to 5 make six calls; after the sink throws it is not called again, and its
    // exception reaches the caller with its type.
    EXPECT_EQ(calls, 6);
}

// The workers' look-ahead once hung for good near the largest frame number: a hang cannot be
// caught, so the serving runs on a thread of its own and a stuck one ends the test program.
TEST_F(FrameServing, FramesUpToTheLargestFrameNumberAreServed) {
    struct Case {
        int threads, first, count;
    };
    // In each case first + count is exactly INT_MAX, the largest sum accepted, so the last frame
    // served is INT_MAX - 1.
    for (const Case& c : {Case{1, INT_MAX - 7, 7}, Case{2, INT_MAX - 1, 1}, Case{2, INT_MAX - 2, 2},
                          Case{8, INT_MAX - 40, 40}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads from " + std::to_string(c.first));
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        std::vector<int> seen;
        std::thread runner([&] {
            host::FrameServer server(env, "Probe", {source}, {}, c.threads);
            std::vector<int> got;
            // Gathered in a local list and handed over under the lock, so the waiting thread never
            // sees a half-filled result.
            server.serve(c.first, c.count, [&](int n, const PVideoFrame&) { got.push_back(n); });
            const std::lock_guard<std::mutex> guard(lock);
            seen = std::move(got);
            done = true;
            finished.notify_all();
        });
        {
            std::unique_lock<std::mutex> guard(lock);
            // The predicate covers both a spurious wake-up and a run that finished before the wait
            // began.
            if (!finished.wait_for(guard, std::chrono::seconds(60), [&] { return done; })) {
                std::fprintf(stderr, "serving %d frames from %d with %d threads never ended\n",
                             c.count, c.first, c.threads);
                // A normal return would destroy a thread that is still joinable, and joining a
                // stuck one would never end. _Exit leaves without running destructors.
                std::_Exit(1);
            }
        }
        // Also waits for the server's destructor, and must come before the locals the thread
        // refers to go away.
        runner.join();
        std::vector<int> expected;
        for (int i = 0; i < c.count; ++i)
            expected.push_back(c.first + i);
        EXPECT_EQ(seen, expected);
    }
}

TEST_F(FrameServing, RangesPastTheLargestFrameNumberAreRefused) {
    host::FrameServer server(env, "Probe", {source}, {}, 2);
    // Each sum passes INT_MAX, the first two by one and the last by two, so the end of the range
    // cannot be held in an int.
    for (const auto& [first, count] :
         {std::pair{INT_MAX - 1, 2}, std::pair{INT_MAX, 1}, std::pair{2, INT_MAX}}) {
        int calls = 0;
        EXPECT_THROW(server.serve(first, count, [&](int, const PVideoFrame&) { ++calls; }),
                     host::Error)
            << first << " + " << count;
        EXPECT_EQ(calls, 0);
    }
}

TEST_F(FrameServing, CallsThatMakeNoClipAreRefused) {
    // An int does not match the clip parameter, so the failure comes from the constructor, before
    // any frame is asked for.
    EXPECT_THROW(host::FrameServer(env, "Probe", {3}, {}, 2), AvisynthError);
}

} // namespace
