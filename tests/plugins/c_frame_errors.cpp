// A C plugin whose filter fails odd frames and passes even ones through, and holds every call
// until a second call has reached the same point, so two calls on one instance overlap where
// a host could mix up their errors. FrameErrors(clip, bool "from_child"): odd frames fail by
// setting the filter's error, or with from_child by asking the child, which fails them itself.
#include "plugin_c/host_api.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#if defined(_MSC_VER)
#include <intrin.h>
#define TEST_PLUGIN_CALLER() _ReturnAddress()
#else
#define TEST_PLUGIN_CALLER() __builtin_return_address(0)
#endif

#if defined(_WIN32)
#define TEST_PLUGIN_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define TEST_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define TEST_PLUGIN_EXPORT
#endif

namespace {

cbinding::HostApi host;

struct Pairing {
    bool fromChild = false;
    std::mutex lock;
    std::condition_variable arrived;
    long calls = 0;
};

// Waits until another call has arrived too; a host that never overlaps calls is let go after a
// while, so the filter still serves it.
void meet(Pairing& p) {
    std::unique_lock<std::mutex> guard(p.lock);
    const long pair = p.calls++ / 2;
    p.arrived.notify_all();
    p.arrived.wait_for(guard, std::chrono::seconds(10), [&] { return p.calls / 2 > pair; });
}

AVS_VideoFrame* MOTTLE_AVSC_CC getFrame(AVS_FilterInfo* fi, int n) {
    Pairing& p = *static_cast<Pairing*>(fi->user_data);
    AVS_VideoFrame* frame = nullptr;
    if (n % 2 == 0 || p.fromChild) {
        frame = host.avs_get_frame(fi->child, n);
    } else {
        const std::string text = "frame " + std::to_string(n) + " failed in the filter";
        fi->error = host.avs_save_string(fi->env, text.c_str(), static_cast<int>(text.size()));
    }
    meet(p);
    return frame;
}

int MOTTLE_AVSC_CC setCacheHints(AVS_FilterInfo*, int cachehints, int) {
    return cachehints == AVS_CACHE_GET_MTMODE ? AVS_MT_NICE_FILTER : 0;
}

void MOTTLE_AVSC_CC freeFilter(AVS_FilterInfo* fi) {
    delete static_cast<Pairing*>(fi->user_data);
}

AVS_Value MOTTLE_AVSC_CC apply(AVS_ScriptEnvironment* env, AVS_Value args, void*) {
    AVS_FilterInfo* fi = nullptr;
    AVS_Clip* filter = host.avs_new_c_filter(env, &fi, args.d.array[0], 1);
    auto* pairing = new Pairing;
    pairing->fromChild = args.d.array[1].type == 'b' && args.d.array[1].d.boolean;
    fi->user_data = pairing;
    fi->get_frame = getFrame;
    fi->set_cache_hints = setCacheHints;
    fi->free_filter = freeFilter;
    AVS_Value result{};
    host.avs_set_to_clip(&result, filter);
    host.avs_release_clip(filter);
    return result;
}

} // namespace

extern "C" TEST_PLUGIN_EXPORT const char* MOTTLE_AVSC_CC
avisynth_c_plugin_init(AVS_ScriptEnvironment* env) {
    // The host's functions are looked for in the module that called the entry point.
    if (!cbinding::findHostApi(host, TEST_PLUGIN_CALLER()).empty()) return "no host";
    host.avs_add_function(env, "FrameErrors", "c[from_child]b", apply, nullptr);
    return "frame errors";
}
