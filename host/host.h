// The host layer's own interface, for tests, benchmarks and the command-line tool. Plugins never
// include this: they see the host only through avisynth.h.
#ifndef MOTTLE_HOST_HOST_H
#define MOTTLE_HOST_HOST_H

#include "avisynth.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

// Failures of the host itself (loading a plugin, serving frames) that are not script errors.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The message of whatever a host call threw: AvisynthError, host::Error or a std::exception.
// Rethrows the current exception internally; call it inside a catch block.
std::string currentErrorMessage();

// Builds a pixel type from its parts (see the CS_ constants in avisynth.h).
int makePixelType(int family, int bits, int widthShift, int heightShift, bool alpha);

// Number of planes a frame of this format carries, and the plane ids in storage order:
// Y U V A for YUV, G B R A for planar RGB, one plane (PLANAR_Y) for packed formats and YUY2.
// Packed RGB rows are stored bottom row first. Frames also answer to DEFAULT_PLANE (the first
// plane) and, for planar RGB, to Y U V as aliases of G B R.
std::vector<int> planesOf(const VideoInfo& vi);

// Row size in bytes and height in rows of a plane of a frame of this format; 0 for a plane the
// format lacks.
int planeRowSize(const VideoInfo& vi, int plane);
int planeHeight(const VideoInfo& vi, int plane);

// Reports the CPU's real flags (cpuid on x86; none elsewhere), less any masked off.
int detectCpuFlags();

struct FunctionInfo {
    std::string name;
    std::string params;
};

class Environment final : public IScriptEnvironment {
  public:
    Environment();
    ~Environment() override;
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // IScriptEnvironment. All of these may be called from several threads at once.
    int __stdcall GetCPUFlags() override;
    void __stdcall ThrowError(const char* fmt, ...) override;
    void __stdcall AddFunction(const char* name, const char* params, ApplyFunc apply,
                               void* user_data) override;
    bool __stdcall FunctionExists(const char* name) override;
    AVSValue __stdcall Invoke(const char* name, const AVSValue args,
                              const char* const* arg_names = nullptr) override;
    PVideoFrame __stdcall NewVideoFrame(const VideoInfo& vi, int align = 64) override;
    bool __stdcall MakeWritable(PVideoFrame* pvf) override;

    // Loads a plugin from a shared library, calls its entry point and returns its description.
    // The library stays loaded as long as the environment, so every clip a plugin made must be
    // released before the environment goes.
    // Throws host::Error naming the path when the file, the entry point or its call fails.
    std::string loadPlugin(const std::string& path);

    // Only flags in the mask are reported by GetCPUFlags (default: all); lets tests and the tool
    // run as on a CPU without SSE4.1 (mask ~CPUF_SSE4_1) or without SIMD (mask 0).
    void setCpuMask(int mask);
    // How many times GetCPUFlags was called.
    long cpuFlagQueries() const;

    // Functions in the order they were registered, built-ins first.
    std::vector<FunctionInfo> functions() const;
    // Names passed to Invoke, in order, from any caller (plugins included).
    std::vector<std::string> invocations() const;
    void clearInvocations();

    // The answer the last clip made by Invoke gave to CACHE_GET_MTMODE (0 before any).
    int lastMtMode() const;

    // Convenience for callers: Invoke with C++ containers; names[i] empty for positional.
    AVSValue invoke(const std::string& name, const std::vector<AVSValue>& args,
                    const std::vector<std::string>& names = {});

    struct State;

  private:
    std::unique_ptr<State> state;
};

// Checks arguments against a parameter string of the host's grammar and orders them: the result
// has one element per parameter, undefined for optional ones not given. Throws AvisynthError
// through env->ThrowError with a message naming the function on a mismatch.
std::vector<AVSValue> matchArguments(IScriptEnvironment* env, const char* function,
                                     const char* params, const std::vector<AVSValue>& args,
                                     const std::vector<std::string>& names);

// A clip whose frames come from a callback (or from frames held in memory). Audio is silent.
// Frame numbers outside the clip are clamped to it. The frame server may call the producer from
// several threads at once.
class SourceClip : public IClip {
  public:
    using Producer = std::function<PVideoFrame(int n, IScriptEnvironment* env)>;
    SourceClip(const VideoInfo& vi, Producer produce);
    // Frames held in memory; frame n is frames[n % frames.size()].
    SourceClip(const VideoInfo& vi, std::vector<PVideoFrame> frames);

    PVideoFrame __stdcall GetFrame(int n, IScriptEnvironment* env) override;
    bool __stdcall GetParity(int n) override;
    void __stdcall GetAudio(void* buf, int64_t start, int64_t count,
                            IScriptEnvironment* env) override;
    int __stdcall SetCacheHints(int cachehints, int frame_range) override;
    const VideoInfo& __stdcall GetVideoInfo() override;

  private:
    VideoInfo info;
    Producer produce;
    std::vector<PVideoFrame> frames;
};

// Serves frames of a script call from several threads, in order. When the clip the call makes
// answers MT_MULTI_INSTANCE, each thread gets an instance of its own by repeating the call (as the
// real host does); otherwise one instance is shared and its GetFrame calls are serialised.
class FrameServer {
  public:
    // args are evaluated once per instance through env.invoke(function, args, names).
    FrameServer(Environment& env, std::string function, std::vector<AVSValue> args,
                std::vector<std::string> names, int threads);
    ~FrameServer();
    FrameServer(const FrameServer&) = delete;
    FrameServer& operator=(const FrameServer&) = delete;

    const VideoInfo& videoInfo() const;
    int threads() const;
    // Asks for frames first..first+count-1; sink is called with each frame in order, from the
    // calling thread. An error in any frame is rethrown here, after the workers have stopped,
    // with the frame number in host::Error's message.
    void serve(int first, int count, const std::function<void(int n, const PVideoFrame&)>& sink);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl;
};

} // namespace host

#endif // MOTTLE_HOST_HOST_H
