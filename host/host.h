// The host layer's own interface, for tests, benchmarks and the command-line tool. Plugins never
// include this: they see the host only through avisynth.h.
#ifndef MOTTLE_HOST_HOST_H
#define MOTTLE_HOST_HOST_H

#include "avisynth.h"

#include <cstdarg>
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

// The colour families the host serves, as the host's own code tells them apart.
enum class Family { Unknown, Yuv, Y, PlanarRgb, PackedRgb, Yuy2 };
Family familyOf(const VideoInfo& vi);
// Planar YUVA, planar RGBA and packed RGB with alpha (RGB32, RGB64).
bool hasAlpha(const VideoInfo& vi);
// log2 of the chroma subsampling of planar YUV and YUY2; 0 for every other format.
int chromaWidthShift(const VideoInfo& vi);
int chromaHeightShift(const VideoInfo& vi);

// Builds a pixel type from its parts: Yuv (any subsampling up to 4:1:1 and 4:2:0, alpha or not),
// Y, PlanarRgb (alpha or not) and PackedRgb (8 or 16 bits, alpha or not). Throws host::Error for
// a combination the frame server has no pixel type for.
int makePixelType(Family family, int bits, int widthShift, int heightShift, bool alpha);

// Number of planes a frame of this format carries, and the plane ids in storage order:
// Y U V A for YUV, G B R A for planar RGB, one plane (PLANAR_Y) for packed formats and YUY2.
// Packed RGB rows are stored bottom row first. Frames also answer to DEFAULT_PLANE (the first
// plane) and, for planar RGB, to Y U V as aliases of G B R.
std::vector<int> planesOf(const VideoInfo& vi);

// Row size in bytes and height in rows of a plane of a frame of this format; 0 for a plane the
// format lacks.
int planeRowSize(const VideoInfo& vi, int plane);
int planeHeight(const VideoInfo& vi, int plane);

// The user data a C plugin's filter keeps in its AVS_FilterInfo, or null for any other clip.
void* cFilterData(IClip* clip);

// The interface that brought NewVideoFrameP.
constexpr int kFramesWithPropertiesVersion = 8;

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
    char* __stdcall SaveString(const char* s, int length = -1) override;
    char* Sprintf(const char* fmt, ...) override;
    char* __stdcall VSprintf(const char* fmt, va_list val) override;
    void ThrowError(const char* fmt, ...) override;
    void __stdcall AddFunction(const char* name, const char* params, ApplyFunc apply,
                               void* user_data) override;
    bool __stdcall FunctionExists(const char* name) override;
    AVSValue __stdcall Invoke(const char* name, const AVSValue args,
                              const char* const* arg_names = nullptr) override;
    PVideoFrame __stdcall NewVideoFrame(const VideoInfo& vi, int align = FRAME_ALIGN) override;
    bool __stdcall MakeWritable(PVideoFrame* pvf) override;
    void __stdcall BitBlt(BYTE* dstp, int dst_pitch, const BYTE* srcp, int src_pitch, int row_size,
                          int height) override;
    void __stdcall CheckVersion(int version = AVISYNTH_INTERFACE_VERSION) override;
    const AVS_Linkage* __stdcall GetAVSLinkage() override;
    void __stdcall copyFrameProps(const PVideoFrame& src, PVideoFrame& dst) override;
    const AVSMap* __stdcall getFramePropsRO(const PVideoFrame& frame) override;
    AVSMap* __stdcall getFramePropsRW(PVideoFrame& frame) override;
    int __stdcall propNumKeys(const AVSMap* map) override;
    const char* __stdcall propGetKey(const AVSMap* map, int index) override;
    int __stdcall propNumElements(const AVSMap* map, const char* key) override;
    char __stdcall propGetType(const AVSMap* map, const char* key) override;
    int64_t __stdcall propGetInt(const AVSMap* map, const char* key, int index,
                                 int* error) override;
    double __stdcall propGetFloat(const AVSMap* map, const char* key, int index,
                                  int* error) override;
    const char* __stdcall propGetData(const AVSMap* map, const char* key, int index,
                                      int* error) override;
    int __stdcall propGetDataSize(const AVSMap* map, const char* key, int index,
                                  int* error) override;
    int __stdcall propDeleteKey(AVSMap* map, const char* key) override;
    int __stdcall propSetInt(AVSMap* map, const char* key, int64_t i, int append) override;
    int __stdcall propSetFloat(AVSMap* map, const char* key, double d, int append) override;
    int __stdcall propSetData(AVSMap* map, const char* key, const char* d, int length,
                              int append) override;
    PVideoFrame __stdcall NewVideoFrameP(const VideoInfo& vi, const PVideoFrame* prop_src,
                                         int align = FRAME_ALIGN) override;
    size_t __stdcall GetEnvProperty(AvsEnvProperty prop) override;
    int64_t __stdcall GetCPUFlagsEx() override;

    // A new frame for a source that writes every sample of it (a reader filling it from a
    // stream): as NewVideoFrame, but only the bytes around the samples are zeroed, not the
    // samples themselves, which are left as the allocator gave them.
    PVideoFrame newFrameToFill(const VideoInfo& vi);

    // Loads a plugin from a shared library, calls its entry point and returns its description.
    // The C++ entry point is taken where there is one, else the C interface's: the newer
    // avisynth_c_plugin_init2, else avisynth_c_plugin_init. The library stays loaded as long as
    // the environment, so every clip a plugin made must be released before the environment goes.
    // Throws host::Error naming the path when the file, the entry point or its call fails.
    // vectors replaces the host's own linkage table, as an older host's shorter table would.
    // olderCEntry takes avisynth_c_plugin_init even where the newer one exists, as a host before
    // 64-bit script values does, and passes that plugin's functions 32-bit values only.
    std::string loadPlugin(const std::string& path, const AVS_Linkage* vectors = nullptr,
                           bool olderCEntry = false);

    // Only flags in the mask are reported by GetCPUFlags (default: all); lets tests and the tool
    // run as on a CPU without SSE4.1 (mask ~CPUF_SSE4_1) or without SIMD (mask 0).
    void setCpuMask(int mask);
    // Serves as a host of an older interface: CheckVersion fails above it, and below
    // kFramesWithPropertiesVersion NewVideoFrameP (and the C interface's avs_new_video_frame_p)
    // makes no frame, as a host without it, so plugins take their fallback.
    void setInterfaceVersion(int version);
    // How many times GetCPUFlags was called.
    long cpuFlagQueries() const;

    // Functions in the order they were registered.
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
    // Keeps a text as long as the environment and returns its storage.
    char* keep(std::string text);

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

// Serves frames of a script call from several threads, in order. The clip the call makes decides
// how, by its answer to CACHE_GET_MTMODE, as in the frame server: MT_NICE_FILTER shares one
// instance among all threads, called concurrently; MT_MULTI_INSTANCE gives each thread an instance
// of its own by repeating the call; any other answer shares one instance, one call at a time.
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
