// Memory exhaustion while the noise is built. This file replaces the global allocation functions
// of the test program with ones that can be told to fail; they behave as the library's own
// otherwise. The plugin loaded by the host binds to them too.
#include "grain_access.h"
#include "plugin/create.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Allocations of at least probeBytes count down failAfter; the one that finds it at 0 fails.
// A negative failAfter never fails.
std::atomic<long> failAfter{-1};
std::atomic<size_t> probeBytes{0};
std::atomic<long> liveBlocks{0};

struct FailingAllocations {
    FailingAllocations(long after, size_t bytes) {
        probeBytes = bytes;
        failAfter = after;
    }
    ~FailingAllocations() { failAfter = -1; }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

} // namespace

void* operator new(std::size_t size) {
    if (size >= probeBytes.load() && failAfter.load() >= 0 && failAfter.fetch_sub(1) == 0) {
        throw std::bad_alloc();
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    ++liveBlocks;
    return p;
}

void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    --liveBlocks;
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    ::operator delete(p);
}

namespace {

using testing_support::makeInfo;

TEST(NoiseAlloc, FailureAtAnyAllocationOfConstructionFreesEverything) {
    host::Environment env;
    const VideoInfo vi = makeInfo(VideoInfo::CS_YV12, 640, 480, 1000);
    const PClip source(new host::SourceClip(vi, std::vector<PVideoFrame>{}));
    // Fail the first, second, ... allocation of 256 bytes or more until construction gets
    // through: the object, the seed table, the line buffer, each plane and its work buffers.
    int failures = 0;
    for (long k = 0;; ++k) {
        SCOPED_TRACE(k);
        const long before = liveBlocks.load();
        bool failed = false;
        {
            FailingAllocations fail(k, 256);
            try {
                const PClip filter(
                    grain_access::newMottle(source, 4.0f, 2.0f, 0.5f, 0.5f, 1, false, true, &env));
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
        EXPECT_EQ(liveBlocks.load(), before);
        if (!failed) break;
        ++failures;
        ASSERT_LT(k, 100);
    }
    EXPECT_GE(failures, 6);
}

TEST(NoiseAlloc, CreationReportsExhaustionThroughTheHost) {
    // The creation functions of this program, not of the loaded plugin: a Windows DLL carries
    // its own allocator, which these replacements do not reach.
    host::Environment env;
    const VideoInfo vi = makeInfo(VideoInfo::CS_YV12, 640, 480, 10);
    const PClip source(new host::SourceClip(vi, std::vector<PVideoFrame>{}));
    const struct {
        const char* name;
        AVSValue (*create)(AVSValue, void*, IScriptEnvironment*);
    } functions[] = {{"Mottle", createMottle}, {"MottleX", createMottleX}};
    for (const auto& f : functions) {
        SCOPED_TRACE(f.name);
        AVSValue args[8];
        args[0] = AVSValue(source);
        std::string message = "created";
        {
            // Only the noise planes reach a megabyte.
            FailingAllocations fail(0, size_t{1} << 20);
            try {
                f.create(AVSValue(args, 8), nullptr, &env);
            } catch (const AvisynthError& e) {
                message = e.msg;
            }
        }
        EXPECT_EQ(message, std::string(f.name) + ": not enough memory for the noise planes");
    }
}

#ifndef _WIN32
// The C binding, loaded from its library, which here allocates through this program's functions:
// its exhaustion comes back as the host's script error too, not as an exception crossing the C
// interface.
TEST(NoiseAlloc, CBindingReportsExhaustionAsAScriptError) {
    auto env = testing_support::makePluginEnvironment(testing_support::Binding::C);
    const VideoInfo vi = makeInfo(VideoInfo::CS_YV12, 640, 480, 10);
    const PClip source(new host::SourceClip(vi, std::vector<PVideoFrame>{}));
    for (const std::string function : {"Mottle", "MottleX"}) {
        SCOPED_TRACE(function);
        std::string message = "created";
        {
            FailingAllocations fail(0, size_t{1} << 20);
            try {
                env->invoke(function, {AVSValue(source)});
            } catch (const AvisynthError& e) {
                message = e.msg;
            }
        }
        EXPECT_EQ(message, function + ": not enough memory for the noise planes");
        EXPECT_EQ(source->hostReferences(), 1);
    }
}

// A frame's own allocation (YUY2 is grained through planes of the call's own) failing: each
// binding gives its host a script error, never an exception of ours.
TEST(NoiseAlloc, FrameExhaustionIsAScriptErrorThroughEveryBinding) {
    for (const testing_support::Binding binding :
         {testing_support::Binding::Cxx, testing_support::Binding::C}) {
        SCOPED_TRACE(testing_support::bindingName(binding));
        auto env = testing_support::makePluginEnvironment(binding);
        // Larger than any other test's YUY2 frame, so this thread's planes must grow.
        const VideoInfo vi = makeInfo(VideoInfo::CS_YUY2, 2560, 1440, 1);
        PVideoFrame only = env->NewVideoFrame(vi);
        host::Environment& e = *env;
        // Handed over as the only reference, so the filter grains it in place.
        const PClip source(new host::SourceClip(vi, [&only, &e, vi](int, IScriptEnvironment*) {
            return only ? std::move(only) : e.NewVideoFrame(vi);
        }));
        const PClip clip = testing_support::invokeClip(*env, "MottleX", {AVSValue(source)});
        std::string message = "made";
        {
            FailingAllocations fail(0, size_t{1} << 20);
            try {
                clip->GetFrame(0, env.get());
            } catch (const AvisynthError& error) {
                message = error.msg;
            }
        }
        EXPECT_EQ(message, "MottleX: not enough memory for a frame");
    }
}
#endif

} // namespace
