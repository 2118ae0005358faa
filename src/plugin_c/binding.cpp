// The grain filter through the frame server's C interface: the entry points, the two script
// functions and the filter's callbacks, a thin layer over grain::Grain. Nothing of C++ crosses the
// interface: every exception stops here and reaches the host as an error value.
#include "avisynth_c.h"
#include "grain/errors.h"
#include "grain/grain.h"
#include "grain/script_functions.h"
#include "plugin_c/host_api.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#if defined(_MSC_VER)
#include <intrin.h>
#define MOTTLE_CALLER() _ReturnAddress()
#else
#define MOTTLE_CALLER() __builtin_return_address(0)
#endif

#if defined(_WIN32)
#define MOTTLE_C_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define MOTTLE_C_EXPORT __attribute__((visibility("default")))
#else
#define MOTTLE_C_EXPORT
#endif

namespace {

static_assert(grain::kPlaneY == AVS_PLANAR_Y && grain::kPlaneU == AVS_PLANAR_U &&
                  grain::kPlaneV == AVS_PLANAR_V && grain::kPlaneR == AVS_PLANAR_R &&
                  grain::kPlaneG == AVS_PLANAR_G && grain::kPlaneB == AVS_PLANAR_B &&
                  grain::kPlaneA == AVS_PLANAR_A,
              "the core's plane ids are not this interface's");
static_assert(kernels::kCpuSse2 == AVS_CPU_SSE2 && kernels::kCpuSse41 == AVS_CPUF_SSE4_1 &&
                  kernels::kCpuAvx2 == AVS_CPUF_AVX2,
              "the core's CPU flags are not this interface's");

// Filled once, when the host first calls an entry point; read-only afterwards. One process has
// one host, so every environment shares it.
cbinding::HostApi host;
std::string hostTooOld; // empty once every function was found

AVS_Value errorValue(const char* text) {
    AVS_Value v{};
    v.type = 'e';
    v.d.string = text;
    return v;
}

// A number of any numeric kind, as the C++ interface's AsFloat gives it.
double asDouble(const AVS_Value& v) {
    switch (v.type) {
    case 'i': return v.d.integer;
    case 'f': return v.d.floating_pt;
#if UINTPTR_MAX >= 0xffffffffffffffffu
    case 'l': return static_cast<double>(v.d.longlong);
    case 'd': return v.d.double_pt;
#else
    case 'l': return static_cast<double>(*v.d.longlong_ptr);
    case 'd': return *v.d.double_pt_ptr;
#endif
    default: return 0.0;
    }
}

// One call of a script function: its arguments, and its failures, each opened by the function's
// own name, as the C++ binding words them.
class Call {
  public:
    Call(const grain::Signature& signature, const AVS_Value& arguments,
         AVS_ScriptEnvironment* environment)
        : sig(signature), args(arguments), env(environment) {}

    const AVS_Value& at(int index) const {
        static const AVS_Value none{'v', 0, {nullptr}};
        if (args.type != 'a' || index < 0 || index >= args.array_size) return none;
        return args.d.array[index];
    }
    bool given(int index) const { return at(index).type != 'v'; }
    float number(int index, float def) const {
        const AVS_Value& v = at(index);
        const bool numeric = v.type == 'i' || v.type == 'f' || v.type == 'l' || v.type == 'd';
        return static_cast<float>(numeric ? asDouble(v) : static_cast<double>(def));
    }
    int integer(int index, int def) const {
        const AVS_Value& v = at(index);
        if (v.type == 'i') return v.d.integer;
        if (v.type == 'l') return static_cast<int>(asDouble(v));
        return def;
    }
    bool flag(int index, bool def) const {
        const AVS_Value& v = at(index);
        return v.type == 'b' ? v.d.boolean != 0 : def;
    }
    const char* text(int index) const {
        const AVS_Value& v = at(index);
        return v.type == 's' ? v.d.string : nullptr;
    }
    std::optional<float> maybeNumber(int index) const {
        if (!given(index)) return std::nullopt;
        return number(index, 0.0f);
    }

    // The host's error value "<name>: <what>", its text kept by the host.
    AVS_Value fail(const char* what) const {
        const std::string text = std::string(sig.name) + ": " + what;
        return errorValue(host.avs_save_string(env, text.c_str(), static_cast<int>(text.size())));
    }

  private:
    const grain::Signature& sig;
    const AVS_Value& args;
    AVS_ScriptEnvironment* env;
};

noise::ClipShape shapeOf(const AVS_VideoInfo& vi) {
    noise::ClipShape shape;
    shape.width = vi.width;
    shape.height = vi.height;
    shape.numFrames = vi.num_frames;
    shape.components = host.avs_num_components(&vi);
    shape.bits = host.avs_bits_per_component(&vi);
    if (host.avs_is_y(&vi)) {
        shape.family = noise::ClipFamily::Grey;
    } else if ((vi.pixel_type & AVS_CS_BGR) != 0) {
        shape.family = (vi.pixel_type & AVS_CS_PLANAR) != 0 ? noise::ClipFamily::PlanarRgb
                                                            : noise::ClipFamily::PackedRgb;
    } else {
        shape.family = (vi.pixel_type & AVS_CS_YUY2) == AVS_CS_YUY2 ? noise::ClipFamily::Yuy2
                                                                    : noise::ClipFamily::Yuv;
        shape.chromaWidthShift = host.avs_get_plane_width_subsampling(&vi, AVS_PLANAR_U);
        shape.chromaHeightShift = host.avs_get_plane_height_subsampling(&vi, AVS_PLANAR_U);
    }
    return shape;
}

struct Filter {
    grain::Grain grain;
    const char* name; // the script function that made it, which opens its frames' errors
};

void mapPlanes(const grain::Grain& grain, AVS_VideoFrame* frame, const AVS_VideoFrame* source,
               grain::PlaneView (&planes)[grain::kMaxPlanes]) {
    int ids[grain::kMaxPlanes] = {};
    const int count = grain.planeIds(ids);
    for (int i = 0; i < count; ++i) {
        const int p = ids[i];
        planes[i] = {host.avs_get_write_ptr_p(frame, p), host.avs_get_row_size_p(frame, p),
                     host.avs_get_height_p(frame, p), host.avs_get_pitch_p(frame, p)};
        if (source) {
            planes[i].source = host.avs_get_read_ptr_p(source, p);
            planes[i].sourcePitch = host.avs_get_pitch_p(source, p);
        }
    }
}

bool sameGeometry(const grain::Grain& grain, const AVS_VideoFrame* a, const AVS_VideoFrame* b) {
    int ids[grain::kMaxPlanes] = {};
    const int count = grain.planeIds(ids);
    for (int i = 0; i < count; ++i) {
        if (host.avs_get_row_size_p(a, ids[i]) != host.avs_get_row_size_p(b, ids[i]) ||
            host.avs_get_height_p(a, ids[i]) != host.avs_get_height_p(b, ids[i]))
            return false;
    }
    return true;
}

// The same one pass as the C++ binding's: a frame the host still holds is written, plus grain,
// into a new frame with its properties. Null when that cannot be done here (a host without the
// functions, a frame of another size than the clip's), and the caller grains in place.
AVS_VideoFrame* grainIntoNewFrame(AVS_FilterInfo* fi, const grain::Grain& grain, int n,
                                  AVS_VideoFrame* frame) {
    if (!host.avs_is_writable || !host.avs_get_read_ptr_p || !host.avs_new_video_frame_p)
        return nullptr;
    if (host.avs_is_writable(frame)) return nullptr;
    AVS_VideoFrame* out = host.avs_new_video_frame_p(fi->env, &fi->vi, frame);
    if (!out) return nullptr;
    if (!sameGeometry(grain, frame, out)) {
        host.avs_release_video_frame(out);
        return nullptr;
    }
    try {
        grain::PlaneView planes[grain::kMaxPlanes];
        mapPlanes(grain, out, frame, planes);
        grain.grainFrame(n, planes);
    } catch (...) {
        host.avs_release_video_frame(out);
        throw;
    }
    return out;
}

AVS_VideoFrame* grainedFrame(AVS_FilterInfo* fi, int n, AVS_VideoFrame*& frame) {
    const grain::Grain& grain = static_cast<Filter*>(fi->user_data)->grain;
    if (AVS_VideoFrame* out = grainIntoNewFrame(fi, grain, n, frame)) {
        host.avs_release_video_frame(frame);
        frame = nullptr;
        return out;
    }
    if (host.avs_make_writable(fi->env, &frame) < 0) {
        fi->error = host.avs_get_error(fi->env);
        host.avs_release_video_frame(frame);
        frame = nullptr;
        return nullptr;
    }
    grain::PlaneView planes[grain::kMaxPlanes];
    mapPlanes(grain, frame, nullptr, planes);
    grain.grainFrame(n, planes);
    return frame;
}

// The text of the exception being handled, kept by the host; called inside a catch.
const char* frameError(AVS_FilterInfo* fi) noexcept {
    const char* name = static_cast<Filter*>(fi->user_data)->name;
    try {
        const std::string text =
            std::string(name) + ": " + grain::currentErrorText(grain::Stage::Frame);
        return host.avs_save_string(fi->env, text.c_str(), static_cast<int>(text.size()));
    } catch (...) {
        return name;
    }
}

AVS_VideoFrame* MOTTLE_AVSC_CC getFrame(AVS_FilterInfo* fi, int n) {
    // A failing source leaves its error with the child clip, where the host looks for it.
    AVS_VideoFrame* frame = host.avs_get_frame(fi->child, n);
    if (!frame) return nullptr;
    try {
        return grainedFrame(fi, n, frame);
    } catch (...) {
        if (frame) host.avs_release_video_frame(frame);
        fi->error = frameError(fi);
        return nullptr;
    }
}

int MOTTLE_AVSC_CC setCacheHints(AVS_FilterInfo*, int cachehints, int) {
    // As the C++ binding answers.
    return cachehints == AVS_CACHE_GET_MTMODE ? AVS_MT_NICE_FILTER : 0;
}

void MOTTLE_AVSC_CC freeFilter(AVS_FilterInfo* fi) {
    delete static_cast<Filter*>(fi->user_data);
    fi->user_data = nullptr;
}

AVS_VideoInfo videoInfoOf(const AVS_Value& clip, AVS_ScriptEnvironment* env) {
    AVS_Clip* handle = host.avs_take_clip(clip, env);
    const AVS_VideoInfo vi = *host.avs_get_video_info(handle);
    host.avs_release_clip(handle);
    return vi;
}

AVS_Value create(const grain::Signature& sig, const AVS_Value& args, AVS_ScriptEnvironment* env) {
    const Call call(sig, args, env);
    grain::Arguments a;
    const std::string problem = grain::readArguments(sig, call, a);
    if (!problem.empty()) return call.fail(problem.c_str());
    const AVS_Value& child = call.at(grain::kClipIndex);

    std::unique_ptr<Filter> filterData;
    try {
        filterData.reset(new Filter{grain::Grain(a, shapeOf(videoInfoOf(child, env)),
                                                 [env] { return host.avs_get_cpu_flags(env); }),
                                    sig.name});
    } catch (...) {
        return call.fail(grain::currentErrorText(grain::Stage::Creation).c_str());
    }

    AVS_FilterInfo* fi = nullptr;
    AVS_Clip* filter = host.avs_new_c_filter(env, &fi, child, 1);
    fi->user_data = filterData.release();
    fi->get_frame = getFrame;
    fi->set_cache_hints = setCacheHints;
    fi->free_filter = freeFilter;
    AVS_Value result{};
    host.avs_set_to_clip(&result, filter);
    host.avs_release_clip(filter);
    return result;
}

AVS_Value MOTTLE_AVSC_CC apply(AVS_ScriptEnvironment* env, AVS_Value args, void* user_data) {
    return create(*static_cast<const grain::Signature*>(user_data), args, env);
}

// What both functions give on a host that lacks part of the interface.
AVS_Value MOTTLE_AVSC_CC refuse(AVS_ScriptEnvironment*, AVS_Value, void*) {
    return errorValue(hostTooOld.c_str());
}

const char* registerFunctions(AVS_ScriptEnvironment* env, const void* caller) {
    static std::mutex lock;
    static bool looked = false;
    static std::string missing;
    const std::lock_guard<std::mutex> guard(lock);
    // Looked up once: filters of another environment may be reading the table by now.
    if (!looked) {
        missing = cbinding::findHostApi(host, caller);
        if (!missing.empty())
            hostTooOld = "Mottle: this host is too old: its C interface has no " + missing;
        looked = true;
    }
    if (!host.avs_add_function) return grain::kDescription;
    for (const grain::Signature& sig : grain::kSignatures) {
        void* data = const_cast<grain::Signature*>(&sig);
        host.avs_add_function(env, sig.name, sig.params, missing.empty() ? apply : refuse, data);
    }
    return grain::kDescription;
}

} // namespace

// Current hosts look for this one first; it may be passed 64-bit ints and doubles, which the
// arguments are read from as well.
extern "C" MOTTLE_C_EXPORT const char* MOTTLE_AVSC_CC
avisynth_c_plugin_init2(AVS_ScriptEnvironment* env) {
    return registerFunctions(env, MOTTLE_CALLER());
}

// Older hosts know only this one. Their values are all 32-bit; nothing else differs.
extern "C" MOTTLE_C_EXPORT const char* MOTTLE_AVSC_CC
avisynth_c_plugin_init(AVS_ScriptEnvironment* env) {
    return registerFunctions(env, MOTTLE_CALLER());
}
