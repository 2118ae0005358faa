// The CPU a VapourSynth filter adds per frame, beside a cold copy of the same frames, in an
// installed VapourSynth or in the host's core. The source serves a pool of frames made up front,
// several times the size of the last-level cache, so each frame reaches the filter from memory
// as a fresh upstream frame would. Each round is a pair: the source alone, then the copy and
// the filter, in an order that alternates from round to round, so drift in the machine's load
// reaches both sides of a pair alike. Each run renders the clip as vspipe does, and its process
// CPU time is divided by the frames.
//
//   vs_filter_cost [--core=LIBVAPOURSYNTH] --plugin=PATH [--plugin=PATH...] [--threads=N]
//                  [--frames=N] [--rounds=N] [--pool=N] [--size=WxH] [--format=ID]
//                  NS.FUNCTION [KEY=VALUE...]
//
// Values with a '.' are floats, other numbers ints, the rest data. The test plugin
// (tests/plugins/vs_test_filters.cpp) must be among the plugins: its Pattern is the source and
// its Copy the baseline. Prints the median CPU milliseconds per frame of the source alone, the
// copy and the filter, the ratio of the filter's added CPU to the copy's in each pair with the
// median and quartiles of those ratios, the system's share of the CPU and the page faults per
// frame (which tell a run where the kernel's zeroing of fresh frames weighs on both sides), and
// the peak resident memory. VapourSynth on Linux takes every frame from malloc, and glibc may
// hand a large plane back to the kernel when it is freed; then each new frame faults its pages
// in again, the same on both sides. For figures free of that, run with
// GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=4294967296.
#include "vapoursynth/vs_host.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/resource.h>

namespace {

struct Options {
    std::string library;
    std::vector<std::string> plugins;
    int threads = 1;
    int frames = 120;
    int rounds = 11;
    int pool = 12;
    int width = 3840;
    int height = 2160;
    int64_t format = pfYUV420P10;
    std::string function;
    std::vector<std::pair<std::string, std::string>> args;
};

// The process's CPU seconds, the system's share of them and its page faults so far.
struct Usage {
    double cpu = 0;
    double system = 0;
    double faults = 0;
};

Usage usageNow() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return {seconds(u.ru_utime) + seconds(u.ru_stime), seconds(u.ru_stime),
            static_cast<double>(u.ru_minflt + u.ru_majflt)};
}

VSNode* call(const VSAPI* vsapi, VSCore* core, const std::string& qualified, VSMap* args) {
    std::size_t dot = qualified.find('.');
    VSPlugin* plugin = vsapi->getPluginByNamespace(qualified.substr(0, dot).c_str(), core);
    if (!plugin) {
        std::fprintf(stderr, "vs_filter_cost: no plugin has the namespace of %s\n",
                     qualified.c_str());
        std::exit(1);
    }
    VSMap* out = vsapi->invoke(plugin, qualified.substr(dot + 1).c_str(), args);
    if (const char* error = vsapi->mapGetError(out)) {
        std::fprintf(stderr, "vs_filter_cost: %s: %s\n", qualified.c_str(), error);
        std::exit(1);
    }
    VSNode* node = vsapi->mapGetNode(out, "clip", 0, nullptr);
    vsapi->freeMap(out);
    return node;
}

// Renders every frame with twice the threads in flight and returns the usage per frame.
Usage render(const VSAPI* vsapi, VSNode* node, int threads) {
    struct State {
        const VSAPI* vsapi;
        std::mutex lock;
        std::condition_variable done;
        int finished = 0;
        std::string error;
    } state;
    state.vsapi = vsapi;
    auto arrived = [](void* userData, const VSFrame* f, int, VSNode*, const char* errorMsg) {
        auto* s = static_cast<State*>(userData);
        // The frame is released on the worker, as vspipe releases it once written.
        s->vsapi->freeFrame(f);
        std::lock_guard<std::mutex> lock(s->lock);
        if (errorMsg && s->error.empty()) s->error = errorMsg;
        ++s->finished;
        s->done.notify_all();
    };
    int frames = vsapi->getVideoInfo(node)->numFrames;
    int inFlight = 2 * threads;
    const Usage start = usageNow();
    int next = 0;
    for (; next < std::min(inFlight, frames); ++next)
        vsapi->getFrameAsync(next, node, arrived, &state);
    std::unique_lock<std::mutex> lock(state.lock);
    while (state.finished < frames) {
        // Waits for room rather than for the next arrival, which may have come while unlocked.
        state.done.wait(lock, [&] {
            return state.finished >= frames || (next < frames && next - state.finished < inFlight);
        });
        int room = state.finished + inFlight - next;
        lock.unlock();
        for (; room > 0 && next < frames; --room)
            vsapi->getFrameAsync(next++, node, arrived, &state);
        lock.lock();
    }
    if (!state.error.empty()) {
        std::fprintf(stderr, "vs_filter_cost: %s\n", state.error.c_str());
        std::exit(1);
    }
    const Usage end = usageNow();
    return {(end.cpu - start.cpu) / frames, (end.system - start.system) / frames,
            (end.faults - start.faults) / frames};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string name = arg.substr(0, arg.find('=') + 1);
        std::string v = arg.substr(name.size());
        if (name == "--core=")
            o.library = v;
        else if (name == "--plugin=")
            o.plugins.push_back(v);
        else if (name == "--threads=")
            o.threads = std::stoi(v);
        else if (name == "--frames=")
            o.frames = std::stoi(v);
        else if (name == "--rounds=")
            o.rounds = std::stoi(v);
        else if (name == "--pool=")
            o.pool = std::stoi(v);
        else if (name == "--format=")
            o.format = std::stoll(v);
        else if (name == "--size=")
            std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height);
        else if (o.function.empty())
            o.function = arg;
        else if (!name.empty())
            o.args.emplace_back(name.substr(0, name.size() - 1), v);
    }
    if (o.plugins.empty() || o.function.find('.') == std::string::npos) {
        std::fprintf(stderr, "usage: vs_filter_cost [--core=LIB] --plugin=PATH... "
                             "[options] NS.FUNCTION [KEY=VALUE...]\n");
        std::exit(2);
    }
    return o;
}

void setValue(const VSAPI* vsapi, VSMap* map, const std::string& key, const std::string& text) {
    char* end = nullptr;
    if (text.find('.') != std::string::npos) {
        double d = std::strtod(text.c_str(), &end);
        if (*end == '\0') {
            vsapi->mapSetFloat(map, key.c_str(), d, maAppend);
            return;
        }
    }
    long long i = std::strtoll(text.c_str(), &end, 10);
    if (!text.empty() && *end == '\0')
        vsapi->mapSetInt(map, key.c_str(), i, maAppend);
    else
        vsapi->mapSetData(map, key.c_str(), text.c_str(), -1, dtUtf8, maAppend);
}

} // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    const VSAPI* vsapi = host::vs::api();
    std::unique_ptr<host::vs::Core> ours;
    VSCore* core = nullptr;
    if (o.library.empty()) {
        ours = std::make_unique<host::vs::Core>(o.threads);
        for (const std::string& plugin : o.plugins)
            ours->loadPlugin(plugin);
        core = ours->get();
    } else {
        void* handle = dlopen(o.library.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto entry = handle
                         ? reinterpret_cast<VSGetVapourSynthAPI>(dlsym(handle, "getVapourSynthAPI"))
                         : nullptr;
        if (!entry) {
            std::fprintf(stderr, "vs_filter_cost: %s: %s\n", o.library.c_str(), dlerror());
            return 1;
        }
        vsapi = entry(VAPOURSYNTH_API_VERSION);
        core = vsapi->createCore(ccfDisableAutoLoading);
        vsapi->setThreadCount(o.threads, core);
        VSPlugin* stdPlugin = vsapi->getPluginByID("com.vapoursynth.std", core);
        for (const std::string& plugin : o.plugins) {
            VSMap* args = vsapi->createMap();
            vsapi->mapSetData(args, "path", plugin.c_str(), -1, dtUtf8, maReplace);
            VSMap* out = vsapi->invoke(stdPlugin, "LoadPlugin", args);
            if (const char* error = vsapi->mapGetError(out)) {
                std::fprintf(stderr, "vs_filter_cost: %s\n", error);
                return 1;
            }
            vsapi->freeMap(out);
            vsapi->freeMap(args);
        }
    }

    VSMap* args = vsapi->createMap();
    vsapi->mapSetInt(args, "format", o.format, maReplace);
    vsapi->mapSetInt(args, "width", o.width, maReplace);
    vsapi->mapSetInt(args, "height", o.height, maReplace);
    vsapi->mapSetInt(args, "length", o.frames, maReplace);
    vsapi->mapSetInt(args, "keep", o.pool, maReplace);
    VSNode* source = call(vsapi, core, "mottletest.Pattern", args);
    vsapi->clearMap(args);
    vsapi->mapSetNode(args, "clip", source, maReplace);
    VSNode* copy = call(vsapi, core, "mottletest.Copy", args);
    for (const auto& [key, text] : o.args)
        setValue(vsapi, args, key, text);
    VSNode* filter = call(vsapi, core, o.function, args);
    vsapi->freeMap(args);

    std::vector<Usage> alone, copied, filtered;
    for (int r = 0; r < o.rounds; ++r) {
        alone.push_back(render(vsapi, source, o.threads));
        if (r % 2 == 0) {
            copied.push_back(render(vsapi, copy, o.threads));
            filtered.push_back(render(vsapi, filter, o.threads));
        } else {
            filtered.push_back(render(vsapi, filter, o.threads));
            copied.push_back(render(vsapi, copy, o.threads));
        }
    }
    auto medianOf = [](const std::vector<Usage>& runs, double Usage::*field) {
        std::vector<double> values;
        for (const Usage& u : runs)
            values.push_back(u.*field);
        return median(values);
    };
    std::vector<double> ratios;
    for (int r = 0; r < o.rounds; ++r)
        ratios.push_back((filtered[r].cpu - alone[r].cpu) / (copied[r].cpu - alone[r].cpu));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s %dx%d format %lld, %d threads, %d frames x %d rounds (CPU ms per frame)\n",
                o.function.c_str(), o.width, o.height, static_cast<long long>(o.format), o.threads,
                o.frames, o.rounds);
    std::printf("pairs (added/copy):");
    for (double ratio : ratios)
        std::printf(" %.3f", ratio);
    std::sort(ratios.begin(), ratios.end());
    const std::size_t last = ratios.size() - 1;
    std::printf("\nsource %.3f  copy %.3f  filter %.3f  added/copy median %.3f  "
                "quartiles %.3f-%.3f  range %.3f-%.3f  peak RSS %ld MiB\n",
                medianOf(alone, &Usage::cpu) * 1e3, medianOf(copied, &Usage::cpu) * 1e3,
                medianOf(filtered, &Usage::cpu) * 1e3, median(ratios), ratios[last / 4],
                ratios[last - last / 4], ratios[0], ratios[last], usage.ru_maxrss / 1024);
    std::printf("system CPU ms per frame: copy %.3f  filter %.3f;  page faults per frame: copy %.0f"
                "  filter %.0f\n",
                medianOf(copied, &Usage::system) * 1e3, medianOf(filtered, &Usage::system) * 1e3,
                medianOf(copied, &Usage::faults), medianOf(filtered, &Usage::faults));
    vsapi->freeNode(filter);
    vsapi->freeNode(copy);
    vsapi->freeNode(source);
    if (!ours) vsapi->freeCore(core);
    return 0;
}
