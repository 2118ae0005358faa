// Runs a plugin in an installed VapourSynth and prints what it gives: per case the digest of its
// frames on one thread with one request at a time, and on four threads with eight in flight; per
// error case the text the script would see.
//
//   vs_real_frames LIBVAPOURSYNTH PLUGIN...
//
// Built against this project's header alone, so a layout fault in it shows here as well.
#include "vs_frame_digest.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

void* findEntry(const char* library, std::string& error) {
#ifdef _WIN32
    HMODULE module = LoadLibraryA(library);
    if (!module) {
        error = "LoadLibrary failed";
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(module, "getVapourSynthAPI"));
#else
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = dlerror();
        return nullptr;
    }
    return dlsym(handle, "getVapourSynthAPI");
#endif
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vs_real_frames LIBVAPOURSYNTH PLUGIN...\n");
        return 2;
    }
    std::string error;
    auto entry = reinterpret_cast<VSGetVapourSynthAPI>(findEntry(argv[1], error));
    if (!entry) {
        std::fprintf(stderr, "vs_real_frames: %s: %s\n", argv[1],
                     error.empty() ? "no getVapourSynthAPI" : error.c_str());
        return 1;
    }
    const VSAPI* vsapi = entry(VAPOURSYNTH_API_VERSION);
    // Installed plugins stay out, so only the one under test can take its namespace.
    VSCore* core = vsapi->createCore(ccfDisableAutoLoading);
    for (int i = 2; i < argc; ++i) {
        VSMap* args = vsapi->createMap();
        vsapi->mapSetData(args, "path", argv[i], -1, dtUtf8, maReplace);
        VSMap* out =
            vsapi->invoke(vsapi->getPluginByID("com.vapoursynth.std", core), "LoadPlugin", args);
        if (const char* failed = vsapi->mapGetError(out)) {
            std::fprintf(stderr, "vs_real_frames: %s\n", failed);
            return 1;
        }
        vsapi->freeMap(out);
        vsapi->freeMap(args);
    }

    for (const vsrealhost::Case& c : vsrealhost::cases()) {
        vsapi->setThreadCount(1, core);
        std::string serial = vsrealhost::digestCase(vsapi, core, c, 1);
        vsapi->setThreadCount(4, core);
        std::string parallel = vsrealhost::digestCase(vsapi, core, c, 8);
        std::printf("frames\t%s\t%s\t%s\n", c.name, serial.c_str(), parallel.c_str());
    }
    for (const vsrealhost::ErrorCase& e : vsrealhost::errorCases())
        std::printf("error\t%s\t%s\n", e.name, vsrealhost::errorOf(vsapi, core, e).c_str());
    vsapi->freeCore(core);
    return 0;
}
