// Environment services other than argument matching: errors, CPU flags, script values, the source
// clip and the MT mode query.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using testing_support::makeInfo;

// Checks the services of the host's script environment by calling them directly and reading back
// what they leave behind. gtest builds a new fixture for each test, so each starts with its own
// environment, and the tests that read counters or recorded names depend on that. Errors are
// thrown and their text compared, CPU flags and the interface version are narrowed and queried
// again, and a small registered function is invoked to see which name and mode are recorded.
// Script values and source clips are judged by reference counts, copied contents and the bytes
// they write.
class EnvironmentTest : public ::testing::Test {
  protected:
    host::Environment env;
};

TEST_F(EnvironmentTest, ThrowErrorFormatsAndKeepsEveryMessage) {
    const char* first = nullptr;
    try {
        env.ThrowError("%s: %d of %.1f", "Fn", 3, 4.5);
    } catch (const AvisynthError& e) {
        first = e.msg;
    }
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "Fn: 3 of 4.5");
    // A later error must not reuse the storage an earlier one still points at.
    try {
        // A thousand characters also show that a long message is not cut to the size of a small
        // buffer.
        env.ThrowError("%s", std::string(1000, 'x').c_str());
    } catch (const AvisynthError& e) {
        EXPECT_EQ(std::strlen(e.msg), 1000u);
    }
    EXPECT_STREQ(first, "Fn: 3 of 4.5");
}

TEST_F(EnvironmentTest, CurrentErrorMessageReadsEveryErrorKind) {
    // The parameter is generic because each lambda passed in has its own type. The message is read
    // inside the handler, while the exception is still the current one.
    const auto messageOf = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            return host::currentErrorMessage();
        }
        return std::string("nothing thrown");
    };
    EXPECT_EQ(messageOf([&] { env.ThrowError("script %d", 1); }), "script 1");
    EXPECT_EQ(messageOf([] { throw host::Error("host failure"); }), "host failure");
    EXPECT_EQ(messageOf([] { throw std::runtime_error("other"); }), "other");
    // An int carries no text, so this reaches the fallback.
    EXPECT_EQ(messageOf([] { throw 42; }), "unknown error");
}

TEST_F(EnvironmentTest, CpuFlagsAreMaskedAndCounted) {
    const int real = host::detectCpuFlags();
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_NE(real & CPUF_SSE2, 0); // part of the 64-bit baseline
#endif
    EXPECT_EQ(env.cpuFlagQueries(), 0);
    EXPECT_EQ(env.GetCPUFlags(), real);
    env.setCpuMask(~CPUF_SSE4_1);
    EXPECT_EQ(env.GetCPUFlags(), real & ~CPUF_SSE4_1);
    // Compared with the real flags instead of with "set", so the check also holds on a CPU without
    // the flag.
    EXPECT_EQ(env.GetCPUFlags() & CPUF_SSE2, real & CPUF_SSE2);
    env.setCpuMask(0);
    EXPECT_EQ(env.GetCPUFlags(), 0);
    // Counts the four GetCPUFlags calls above; detectCpuFlags and the two mask changes add
    // nothing.
    EXPECT_EQ(env.cpuFlagQueries(), 4);
}

// What the older-host bindings of the parameterised suites rely on: the plugin sees the host as
// one without frames made with properties, through either interface.
TEST_F(EnvironmentTest, AnOlderInterfaceRefusesFramesWithProperties) {
    const VideoInfo vi = makeInfo(VideoInfo::CS_YV12, 8, 2);
    const PVideoFrame source = env.NewVideoFrame(vi);
    EXPECT_NO_THROW(env.CheckVersion(host::kFramesWithPropertiesVersion));
    EXPECT_TRUE(env.NewVideoFrameP(vi, &source));
    // One below the limit tests the boundary from both sides: asking for the limit now throws,
    // asking for one less still passes.
    env.setInterfaceVersion(host::kFramesWithPropertiesVersion - 1);
    EXPECT_THROW(env.CheckVersion(host::kFramesWithPropertiesVersion), AvisynthError);
    EXPECT_NO_THROW(env.CheckVersion(host::kFramesWithPropertiesVersion - 1));
    EXPECT_THROW(env.NewVideoFrameP(vi, &source), AvisynthError);
    EXPECT_EQ(env.GetEnvProperty(AEP_INTERFACE_VERSION),
              static_cast<size_t>(host::kFramesWithPropertiesVersion - 1));
}

// Hands back its first argument, so the result of the invoke is the source clip and the source
// answers the mode query.
AVSValue __cdecl passThrough(AVSValue args, void*, IScriptEnvironment*) {
    return args[0];
}

TEST_F(EnvironmentTest, InvokeRecordsNamesAndAsksTheMtMode) {
    EXPECT_EQ(env.lastMtMode(), 0);
    env.AddFunction("Pass", "c", passThrough, nullptr);
    const PClip yuy2 = testing_support::makeFlatClip(env, makeInfo(VideoInfo::CS_YUY2, 8, 2), 5);
    testing_support::invokeClip(env, "Pass", {yuy2});
    EXPECT_EQ(env.lastMtMode(), MT_NICE_FILTER); // the source's answer, passed on
    // The error is swallowed because only the record matters: a name is kept even when the call
    // fails.
    try {
        env.invoke("Missing", {yuy2});
    } catch (const AvisynthError&) {
    }
    EXPECT_EQ(env.invocations(), (std::vector<std::string>{"Pass", "Missing"}));
    env.clearInvocations();
    EXPECT_TRUE(env.invocations().empty());
}

TEST_F(EnvironmentTest, ScriptValuesCopyArraysAndCountClips) {
    IClip* raw = new host::SourceClip(makeInfo(VideoInfo::CS_Y8, 8, 8), std::vector<PVideoFrame>{});
    {
        const PClip clip(raw);
        EXPECT_EQ(raw->hostReferences(), 1);
        AVSValue copy;
        {
            // Each holder adds one: clip, elements[0] and the array's own copy make 3, and the
            // assignment to copy makes 4. Leaving the scope drops elements and array, so 2 remain.
            const AVSValue elements[] = {AVSValue(clip), AVSValue(2), AVSValue("kept")};
            const AVSValue array(elements, 3);
            EXPECT_EQ(raw->hostReferences(), 3);
            copy = array;
            EXPECT_EQ(raw->hostReferences(), 4);
        }
        // The array's copy owns copies of its elements.
        EXPECT_EQ(raw->hostReferences(), 2);
        ASSERT_TRUE(copy.IsArray());
        EXPECT_EQ(copy.ArraySize(), 3);
        EXPECT_EQ(copy[0].AsClip().get(), raw);
        EXPECT_EQ(copy[1].AsInt(), 2);
        EXPECT_STREQ(copy[2].AsString(), "kept");
        // Past the end reads as the array itself, as in the frame server.
        EXPECT_TRUE(copy[7].IsArray());
        EXPECT_EQ(copy[-1].ArraySize(), 3);
        EXPECT_EQ(AVSValue(3).AsFloat(0.0f), 3.0);
        EXPECT_EQ(AVSValue().AsFloat(1.5f), 1.5);
        EXPECT_TRUE(AVSValue().AsBool(true));
        // A float is not read as an int, so the default 4 comes back; the int 3 above does widen
        // to a float.
        EXPECT_EQ(AVSValue(2.5).AsInt(4), 4);
    }
    // Both handles gone: the clip was deleted (ASan reports it otherwise).
}

TEST_F(EnvironmentTest, StringValuesOutliveTheirSource) {
    AVSValue value;
    {
        std::string text = "temporary text";
        value = AVSValue(text.c_str());
        // Overwrites the characters in place at the same length, so a value that had kept only the
        // pointer would not compare equal.
        text.assign(text.size(), '#');
    }
    EXPECT_STREQ(value.AsString(), "temporary text");
}

TEST_F(EnvironmentTest, SourceClipClampsFrameNumbersAndIsSilent) {
    VideoInfo vi = makeInfo(VideoInfo::CS_Y8, 8, 8, 3);
    vi.audio_samples_per_second = 48000;
    vi.sample_type = 2; // 16-bit
    vi.nchannels = 2;
    std::vector<int> asked;
    const PClip clip(new host::SourceClip(vi, [&](int n, IScriptEnvironment* e) {
        asked.push_back(n);
        return testing_support::makeFrame(*e, vi, n);
    }));
    // With three frames the valid numbers are 0 to 2, so -4 becomes 0 and 99 becomes 2 before the
    // callback sees them.
    clip->GetFrame(-4, &env);
    clip->GetFrame(1, &env);
    clip->GetFrame(99, &env);
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(clip->SetCacheHints(CACHE_GET_MTMODE, 0), MT_NICE_FILTER);
    EXPECT_FALSE(clip->GetParity(0));

    // Two channels of 2 bytes for 4 samples take 16 bytes, plus one guard byte. The non-zero fill
    // proves that the silence was really written.
    unsigned char audio[2 * 2 * 4 + 1];
    std::memset(audio, 0x5A, sizeof audio);
    clip->GetAudio(audio, 0, 4, &env);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(audio[i], 0) << i;
    EXPECT_EQ(audio[16], 0x5A); // nothing past the request
}

} // namespace
