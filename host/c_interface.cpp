// The frame server's C interface, as far as plugins of this project use it, served over the C++
// environment: C plugins' entry points, their script functions and their filters. The functions
// are exported from whatever program links the host, as the frame server exports them from its
// library, so a C plugin finds them by name at load time.
#include "avisynth_c.h"
#include "host.h"
#include "host_internal.h"

#include <cstddef>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <string>

#if defined(_WIN32)
// Translates in both directions between C plugins and the C++ environment. callCPluginEntry runs a
// plugin's entry, which registers functions through avs_add_function; a later script call arrives
// in applyC, and the C function behind it may build a CFilter with avs_new_c_filter, whose methods
// call the plugin's callbacks. Many exported functions catch C++ exceptions and leave the message
// in an error field, while applyC and CFilter turn C errors back into exceptions. Values and
// frames cross as reinterpreted pointers, so reference counts are kept by hand.
#define MOTTLE_HOST_C_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
// Keeps the functions visible to plugins even when the program is built with hidden symbols by
// default.
#define MOTTLE_HOST_C_EXPORT __attribute__((visibility("default")))
#else
#define MOTTLE_HOST_C_EXPORT
#endif

// The C side's views of host objects.
struct AVS_ScriptEnvironment {
    IScriptEnvironment* env = nullptr;
    // Text of the last failure, or null. Functions that report here clear it first, so a plugin
    // has to read it before its next such call.
    const char* error = nullptr;
};

// A C handle on a clip, holding its own reference through the PClip. Handles made with new are
// freed by avs_release_clip; the child inside a CFilter is a plain member and must not be.
struct AVS_Clip {
    PClip clip;
    IScriptEnvironment* env = nullptr;
    const char* error = nullptr;
};

// The C values and descriptions are the C++ ones seen through C eyes: same sizes, same places.
static_assert(sizeof(AVS_Value) == sizeof(AVSValue), "AVS_Value is not laid out as AVSValue");
// The casts below read one type through the other, so a difference in size, alignment or field
// place must stop the build.
static_assert(alignof(AVS_Value) == alignof(AVSValue), "AVS_Value is not aligned as AVSValue");
static_assert(sizeof(AVS_VideoInfo) == sizeof(VideoInfo), "AVS_VideoInfo is not VideoInfo");
static_assert(offsetof(AVS_VideoInfo, pixel_type) == offsetof(VideoInfo, pixel_type) &&
                  offsetof(AVS_VideoInfo, num_audio_samples) ==
                      offsetof(VideoInfo, num_audio_samples) &&
                  offsetof(AVS_VideoInfo, image_type) == offsetof(VideoInfo, image_type),
              "AVS_VideoInfo is not laid out as VideoInfo");
// Both sides' constants, each pair compared as ints.
constexpr bool same(int a, int b) {
    return a == b;
}
// pixel_type passes between the sides unconverted, so its bits must mean the same on both.
static_assert(same(AVS_CS_YUY2, VideoInfo::CS_YUY2) && same(AVS_CS_BGR, VideoInfo::CS_BGR) &&
                  same(AVS_CS_PLANAR, VideoInfo::CS_PLANAR),
              "the C pixel-type bits are not the C++ ones");
// Plane ids from C go straight to the frame's own methods.
static_assert(same(AVS_PLANAR_Y, PLANAR_Y) && same(AVS_PLANAR_U, PLANAR_U) &&
                  same(AVS_PLANAR_V, PLANAR_V) && same(AVS_PLANAR_R, PLANAR_R) &&
                  same(AVS_PLANAR_G, PLANAR_G) && same(AVS_PLANAR_B, PLANAR_B) &&
                  same(AVS_PLANAR_A, PLANAR_A),
              "the C plane ids are not the C++ ones");
// Cache hints and a filter's answers to them are handed on as bare ints.
static_assert(same(AVS_CACHE_GET_MTMODE, CACHE_GET_MTMODE) &&
                  same(AVS_MT_MULTI_INSTANCE, MT_MULTI_INSTANCE) &&
                  same(AVS_MT_NICE_FILTER, MT_NICE_FILTER) &&
                  same(AVS_MT_SERIALIZED, MT_SERIALIZED),
              "the C threading constants are not the C++ ones");
// avs_get_cpu_flags returns the environment's flags as they are.
static_assert(same(AVS_CPU_SSE2, CPUF_SSE2) && same(AVS_CPUF_SSE4_1, CPUF_SSE4_1) &&
                  same(AVS_CPUF_AVX2, CPUF_AVX2),
              "the C CPU flags are not the C++ ones");

namespace {

// A view, not a copy: no reference is taken, and the result is good only as long as v is.
const AVSValue& cxx(const AVS_Value& v) {
    return *reinterpret_cast<const AVSValue*>(&v);
}
const AVS_Value& c(const AVSValue& v) {
    return *reinterpret_cast<const AVS_Value*>(&v);
}

// Builds a C value holding its own reference to what v holds.
AVS_Value copyOut(const AVSValue& v) {
    AVS_Value out{};
    // The copy constructor takes the reference. AVS_Value has no destructor of its own, so the
    // reference lasts until someone calls release on the value.
    new (static_cast<void*>(&out)) AVSValue(v);
    return out;
}

// Ends the AVSValue living in v's storage. The bits stay behind, so a second release of the same
// value would drop a reference it no longer holds.
void release(AVS_Value& v) {
    reinterpret_cast<AVSValue*>(&v)->~AVSValue();
}

// Stores the pointer without copying the text, so the text must outlive the value. The type 'e' is
// what applyC tests for.
AVS_Value errorValue(const char* text) {
    AVS_Value v{};
    v.type = 'e';
    v.d.string = text;
    return v;
}

// A frame handed to C code counts as one reference, released by avs_release_video_frame.
AVS_VideoFrame* handOut(const PVideoFrame& frame) {
    VideoFrame* f = frame.get();
    // Relaxed order is enough for the increment, because the caller's PVideoFrame already keeps
    // the frame alive.
    if (f) host::hostFrame(f)->refs.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<AVS_VideoFrame*>(f);
}

void dropReference(AVS_VideoFrame* frame) {
    host::HostFrame* f = host::hostFrame(reinterpret_cast<VideoFrame*>(frame));
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire and release order lets the deleting thread see what others wrote before they let
    // go.
    if (f && f->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete f;
}

// Takes over the reference a C caller handed back.
PVideoFrame takeBack(AVS_VideoFrame* frame) {
    // The new PVideoFrame must take its reference before the C one is dropped. A frame with a
    // count of 1 goes to 2 and back to 1; the other way round it would be deleted in between.
    PVideoFrame out(reinterpret_cast<VideoFrame*>(frame));
    dropReference(frame);
    return out;
}

const VideoFrame* frameOf(const AVS_VideoFrame* frame) {
    return reinterpret_cast<const VideoFrame*>(frame);
}

const VideoInfo& infoOf(const AVS_VideoInfo* vi) {
    return *reinterpret_cast<const VideoInfo*>(vi);
}

// Called from within catch blocks, where the current exception is still at hand. SaveString leaves
// the text with the environment, so C code can read it after the handler has ended.
const char* keepMessage(IScriptEnvironment* env) {
    return env->SaveString(host::currentErrorMessage().c_str());
}

// A filter of a C plugin, with the callbacks it set in its AVS_FilterInfo.
class CFilter final : public IClip {
  public:
    // info.env points at a member of this same object, so a CFilter has to stay where it was
    // created.
    explicit CFilter(IScriptEnvironment* e) {
        env.env = e;
        child.env = e;
        info.env = &env;
    }
    // Passes the original description, not a per-call copy. The members are still alive at this
    // point, so the callback can use its child and user data.
    ~CFilter() override {
        if (info.free_filter) info.free_filter(&info);
    }

    PVideoFrame __stdcall GetFrame(int n, IScriptEnvironment* e) override {
        if (!info.get_frame) return child.clip->GetFrame(n, e);
        Call call(*this);
        AVS_VideoFrame* frame = info.get_frame(&call.info, n);
        // The filter's own error comes first, then one left on the child, which is where
        // avs_get_frame records a failed request made through this call's description.
        const char* error = call.info.error ? call.info.error : call.child.error;
        if (error) {
            // A frame returned along with an error still carries a reference, which would leak if
            // it were not dropped before the throw.
            if (frame) dropReference(frame);
            throw AvisynthError(error);
        }
        if (!frame) e->ThrowError("a C filter gave no frame %d and no error", n);
        return takeBack(frame);
    }
    bool __stdcall GetParity(int n) override {
        // Without a callback the child answers, and without a child the answer is false.
        if (!info.get_parity) return child.clip && child.clip->GetParity(n);
        Call call(*this);
        const int parity = info.get_parity(&call.info, n);
        if (call.info.error) throw AvisynthError(call.info.error);
        return parity != 0;
    }
    void __stdcall GetAudio(void* buf, int64_t start, int64_t count,
                            IScriptEnvironment* e) override {
        if (!info.get_audio) {
            if (child.clip) child.clip->GetAudio(buf, start, count, e);
            return;
        }
        Call call(*this);
        info.get_audio(&call.info, buf, start, count);
        if (call.info.error) throw AvisynthError(call.info.error);
    }
    int __stdcall SetCacheHints(int cachehints, int frame_range) override {
        // Without a callback the hint is answered with 0 and the child is not asked.
        if (!info.set_cache_hints) return 0;
        Call call(*this);
        const int answer = info.set_cache_hints(&call.info, cachehints, frame_range);
        if (call.info.error) throw AvisynthError(call.info.error);
        return answer;
    }
    // Reads the filter's own description, so changes the plugin makes to vi through the pointer
    // from avs_new_c_filter show up here, while changes made to a call's copy do not.
    const VideoInfo& __stdcall GetVideoInfo() override { return infoOf(&info.vi); }

    AVS_Clip child;
    AVS_ScriptEnvironment env;
    // Zeroed, so callbacks the plugin never sets are null and the methods above can test for them.
    AVS_FilterInfo info{};

  private:
    // A nice filter is called from many threads at once, and the C interface reports a failure
    // in the error fields of the description, its child and its environment. Each call gets
    // copies of the three, errors cleared, so no call can clear or report another's error.
    struct Call {
        // Copying the child takes another reference to its clip for the length of the call.
        // user_data is copied as a pointer, so concurrent calls share what it points to.
        explicit Call(const CFilter& filter)
            : child(filter.child), env(filter.env), info(filter.info) {
            child.error = nullptr;
            env.error = nullptr;
            info.error = nullptr;
            // The copied pointers still lead to the filter's shared members and must be turned to
            // this call's copies. A child that was not stored stays null.
            if (info.child) info.child = &child;
            info.env = &env;
        }
        // info points into this object, so a copy of it would refer to the wrong child and
        // environment.
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        AVS_Clip child;
        AVS_ScriptEnvironment env;
        AVS_FilterInfo info;
    };
};

// A script function of a C plugin. Registrations live as long as the process, so a function
// stays callable however its environment is torn down.
struct Registration {
    AVS_ApplyFunc apply = nullptr;
    void* userData = nullptr;
    bool narrow = false; // registered through the older entry point: 32-bit values only
};

// Guards additions to the list. applyC reads its entry without the lock, since an entry is not
// changed once it has been added.
std::mutex registrationLock;
// A list because its elements never move: the address of each entry is given to AddFunction and
// must hold while later ones are added.
std::list<Registration> registrations;
// Set by callCPluginEntry while an entry runs and read by avs_add_function on the same thread;
// being per thread, it does not affect plugins loading elsewhere.
thread_local bool loadingOlderEntry = false;

// What a host older than 64-bit values would have passed for a 64-bit int or a double.
AVSValue narrowed(const AVSValue& v) {
    // Arguments can arrive as an array, possibly nested, so the elements are narrowed one by one.
    if (v.IsArray()) {
        std::vector<AVSValue> elements;
        for (int i = 0; i < v.ArraySize(); ++i)
            elements.push_back(narrowed(v[i]));
        return AVSValue(elements.data(), static_cast<int>(elements.size()));
    }
    // Keeps the low 32 bits: 4294967301, which is 2^32 + 5, becomes 5.
    if (v.IsLongStrict()) return AVSValue(static_cast<int>(v.AsLong()));
    // IsFloat is true for ints as well, so those are excluded, as are values that already are
    // 32-bit floats. What remains is a double.
    if (v.IsFloat() && !v.IsInt() && !v.IsFloatfStrict())
        return AVSValue(static_cast<float>(v.AsFloat()));
    return v;
}

// The function behind every C registration; user_data is the Registration that tells which plugin
// function to call. Each call has its own environment view, so errors of concurrent calls stay
// apart.
AVSValue __cdecl applyC(AVSValue args, void* user_data, IScriptEnvironment* e) {
    const Registration& r = *static_cast<const Registration*>(user_data);
    AVS_ScriptEnvironment env;
    env.env = e;
    // A named value because the C function gets a bitwise view of it, which must stay valid until
    // the function returns.
    const AVSValue given = r.narrow ? narrowed(args) : args;
    AVS_Value result = r.apply(&env, c(given), r.userData);
    if (result.type == 'e') throw AvisynthError(result.d.string ? result.d.string : "");
    // Takes a reference of its own before the plugin's is released; otherwise a clip held by the
    // result alone would be gone.
    const AVSValue out = cxx(result);
    release(result);
    return out;
}

} // namespace

namespace host {

// Gives null for a clip that is not a C filter as well as for one whose user data is null.
void* cFilterData(IClip* clip) {
    const CFilter* filter = dynamic_cast<const CFilter*>(clip);
    return filter ? filter->info.user_data : nullptr;
}

const char* callCPluginEntry(IScriptEnvironment* env, void* symbol, bool olderEntry) {
    AVS_PluginInit entry = nullptr;
    static_assert(sizeof(entry) == sizeof(symbol), "function and data pointers differ in size");
    // Copies the bits because a direct cast from a data pointer to a function pointer is not
    // guaranteed by the language.
    std::memcpy(&entry, &symbol, sizeof entry);
    AVS_ScriptEnvironment e;
    e.env = env;
    // Must be set before the entry runs, as registrations happen inside it, and cleared afterwards
    // so later ones on this thread are not marked narrow.
    loadingOlderEntry = olderEntry;
    const char* description = entry(&e);
    loadingOlderEntry = false;
    return description;
}

} // namespace host

extern "C" {

MOTTLE_HOST_C_EXPORT int MOTTLE_AVSC_CC avs_add_function(AVS_ScriptEnvironment* p, const char* name,
                                                         const char* params, AVS_ApplyFunc apply,
                                                         void* user_data) {
    p->error = nullptr;
    Registration* r = nullptr;
    {
        const std::lock_guard<std::mutex> guard(registrationLock);
        registrations.push_back(Registration{apply, user_data, loadingOlderEntry});
        // Taken while the lock is held, since another thread's addition could otherwise be the
        // last entry.
        r = &registrations.back();
    }
    try {
        // Runs outside the lock. On failure the plugin gets -1 and the entry stays in the list
        // unused.
        p->env->AddFunction(name, params, applyC, r);
    } catch (...) {
        p->error = keepMessage(p->env);
        return -1;
    }
    return 0;
}

MOTTLE_HOST_C_EXPORT const char* MOTTLE_AVSC_CC avs_get_error(AVS_ScriptEnvironment* p) {
    return p->error;
}

MOTTLE_HOST_C_EXPORT int MOTTLE_AVSC_CC avs_get_cpu_flags(AVS_ScriptEnvironment* p) {
    p->error = nullptr;
    return p->env->GetCPUFlags();
}

MOTTLE_HOST_C_EXPORT char* MOTTLE_AVSC_CC avs_save_string(AVS_ScriptEnvironment* p, const char* s,
                                                          int length) {
    p->error = nullptr;
    return p->env->SaveString(s, length);
}

// args is only viewed, so the caller still owns it. The result holds its own reference, to be
// given up with avs_release_value; a failure shows both as an 'e' value and in p->error, with the
// same text.
MOTTLE_HOST_C_EXPORT AVS_Value MOTTLE_AVSC_CC avs_invoke(AVS_ScriptEnvironment* p, const char* name,
                                                         AVS_Value args, const char** arg_names) {
    p->error = nullptr;
    try {
        return copyOut(p->env->Invoke(name, cxx(args), arg_names));
    } catch (...) {
        p->error = keepMessage(p->env);
        return errorValue(p->error);
    }
}

// The value arrives as a bitwise copy, so the caller's variable keeps its old bits and must not be
// released again.
MOTTLE_HOST_C_EXPORT void MOTTLE_AVSC_CC avs_release_value(AVS_Value v) {
    release(v);
}

// Constructs over whatever v held without releasing it, so v should not own anything at this
// point.
MOTTLE_HOST_C_EXPORT void MOTTLE_AVSC_CC avs_set_to_clip(AVS_Value* v, AVS_Clip* clip) {
    new (static_cast<void*>(v)) AVSValue(clip->clip);
}

// The new handle takes its own reference; v keeps the one it has, and the two are released
// separately.
MOTTLE_HOST_C_EXPORT AVS_Clip* MOTTLE_AVSC_CC avs_take_clip(AVS_Value v, AVS_ScriptEnvironment* p) {
    AVS_Clip* clip = new AVS_Clip;
    clip->clip = cxx(v).AsClip();
    clip->env = p->env;
    return clip;
}

// If this was the last reference to a C filter, its free_filter callback runs from here.
MOTTLE_HOST_C_EXPORT void MOTTLE_AVSC_CC avs_release_clip(AVS_Clip* clip) {
    delete clip;
}

// Points into the clip's own description, so it is valid only while the clip is alive.
MOTTLE_HOST_C_EXPORT const AVS_VideoInfo* MOTTLE_AVSC_CC avs_get_video_info(AVS_Clip* clip) {
    return reinterpret_cast<const AVS_VideoInfo*>(&clip->clip->GetVideoInfo());
}

// The returned handle owns the filter, and *fi points inside it, so the plugin may fill in
// callbacks for as long as the clip lives.
MOTTLE_HOST_C_EXPORT AVS_Clip* MOTTLE_AVSC_CC avs_new_c_filter(AVS_ScriptEnvironment* p,
                                                               AVS_FilterInfo** fi, AVS_Value child,
                                                               int store_child) {
    CFilter* filter = new CFilter(p->env);
    AVS_Clip* clip = new AVS_Clip;
    clip->clip = filter;
    clip->env = p->env;
    // A child that is not a clip is allowed and gives a source filter with no child.
    const PClip source = cxx(child).IsClip() ? cxx(child).AsClip() : PClip();
    if (store_child && source) {
        filter->child.clip = source;
        filter->info.child = &filter->child;
    }
    // The format is taken from the child even when store_child is 0; with no child it stays zeroed
    // for the plugin to fill.
    if (source) filter->info.vi = *reinterpret_cast<const AVS_VideoInfo*>(&source->GetVideoInfo());
    *fi = &filter->info;
    return clip;
}

// The frame comes with one reference for the caller. On failure the result is null and the message
// is on this clip handle, which CFilter::GetFrame checks when the handle is its child.
MOTTLE_HOST_C_EXPORT AVS_VideoFrame* MOTTLE_AVSC_CC avs_get_frame(AVS_Clip* clip, int n) {
    clip->error = nullptr;
    try {
        return handOut(clip->clip->GetFrame(n, clip->env));
    } catch (...) {
        clip->error = keepMessage(clip->env);
        return nullptr;
    }
}

MOTTLE_HOST_C_EXPORT void MOTTLE_AVSC_CC avs_release_video_frame(AVS_VideoFrame* frame) {
    dropReference(frame);
}

MOTTLE_HOST_C_EXPORT int MOTTLE_AVSC_CC avs_make_writable(AVS_ScriptEnvironment* p,
                                                          AVS_VideoFrame** pvf) {
    p->error = nullptr;
    // The C reference has to be given up first: held beside the PVideoFrame it would make the
    // count 2, and the frame would never pass as writable.
    PVideoFrame frame = takeBack(*pvf);
    // Returns 1 if a copy was made, 0 if the frame was writable already and -1 on failure. In all
    // three cases *pvf is set again, so the caller still owns exactly one reference.
    int copied = -1;
    try {
        copied = p->env->MakeWritable(&frame) ? 1 : 0;
    } catch (...) {
        p->error = keepMessage(p->env);
    }
    *pvf = handOut(frame);
    return copied;
}

MOTTLE_HOST_C_EXPORT int MOTTLE_AVSC_CC avs_get_pitch_p(const AVS_VideoFrame* frame, int plane) {
    return frameOf(frame)->GetPitch(plane);
}

MOTTLE_HOST_C_EXPORT int MOTTLE_AVSC_CC avs_get_row_size_p(const AVS_VideoFrame* frame, int plane) {
    return frameOf(frame)->GetRowSize(plane);
}

MOTTLE_HOST_C_EXPORT int MOTTLE_AVSC_CC avs_get_height_p(const AVS_VideoFrame* frame, int plane) {
    return frameOf(frame)->GetHeight(plane);
}

MOTTLE_HOST_C_EXPORT AVS_BYTE* MOTTLE_AVSC_CC avs_get_write_ptr_p(const AVS_VideoFrame* frame,
                                                                  int plane) {
    return frameOf(frame)->GetWritePtr(plane);
}

MOTTLE_HOST_C_EXPORT const AVS_BYTE* MOTTLE_AVSC_CC avs_get_read_ptr_p(const AVS_VideoFrame* frame,
                                                                       int plane) {
    return frameOf(frame)->GetReadPtr(plane);
}

MOTTLE_HOST_C_EXPORT int MOTTLE_AVSC_CC avs_is_writable(const AVS_VideoFrame* frame) {
    return frameOf(frame)->IsWritable() ? 1 : 0;
}

MOTTLE_HOST_C_EXPORT AVS_VideoFrame* MOTTLE_AVSC_CC avs_new_video_frame_p(
    AVS_ScriptEnvironment* p, const AVS_VideoInfo* vi, const AVS_VideoFrame* prop_src) {
    p->error = nullptr;
    try {
        // The cast is needed because PVideoFrame takes a non-const pointer. The reference it holds
        // lasts for this call, and a null prop_src is passed on as no source at all.
        const PVideoFrame source(const_cast<VideoFrame*>(frameOf(prop_src)));
        return handOut(p->env->NewVideoFrameP(infoOf(vi), prop_src ? &source : nullptr));
    } catch (...) {
        p->error = keepMessage(p->env);
        return nullptr;
    }
}

MOTTLE_HOST_C_EXPORT int MOTTLE_AVSC_CC avs_is_y(const AVS_VideoInfo* vi) {
    return infoOf(vi).IsY() ? 1 : 0;
}

MOTTLE_HOST_C_EXPORT int MOTTLE_AVSC_CC avs_num_components(const AVS_VideoInfo* vi) {
    return infoOf(vi).NumComponents();
}

MOTTLE_HOST_C_EXPORT int MOTTLE_AVSC_CC avs_bits_per_component(const AVS_VideoInfo* vi) {
    return infoOf(vi).BitsPerComponent();
}

MOTTLE_HOST_C_EXPORT int MOTTLE_AVSC_CC avs_get_plane_width_subsampling(const AVS_VideoInfo* vi,
                                                                        int plane) {
    // The C++ method can throw, and an exception must not pass into C code. There is no
    // environment here to hold a message, so -1 is the whole report.
    try {
        return infoOf(vi).GetPlaneWidthSubsampling(plane);
    } catch (...) {
        return -1;
    }
}

MOTTLE_HOST_C_EXPORT int MOTTLE_AVSC_CC avs_get_plane_height_subsampling(const AVS_VideoInfo* vi,
                                                                         int plane) {
    // Same rule as for the width: -1 stands for a failure.
    try {
        return infoOf(vi).GetPlaneHeightSubsampling(plane);
    } catch (...) {
        return -1;
    }
}

} // extern "C"
