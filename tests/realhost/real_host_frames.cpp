// Runs the plugin in an installed frame server and prints what it gives: one line per case with the
// digest of its frames, served serially and again under Prefetch(4), one per chroma location of
// YUY2 frames passed through without grain, and one per error case with the text the script would
// see.
//
//   real_host_frames LIBAVISYNTH PLUGIN
//
// Built against this project's header alone: the frame server's table and environment are reached
// through the same layout the plugin relies on, so a layout fault shows here as well.
#include "frame_digest.h"

#include <algorithm>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// The frame server's table, taken from its environment; hidden, so the frame server's own symbol
// of this name is never bound to ours.
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((visibility("hidden")))
#endif
const AVS_Linkage* AVS_linkage = nullptr;

namespace {

using CreateEnvironment = IScriptEnvironment*(__stdcall*)(int version);

void* openHost(const char* path, std::string& error) {
#ifdef _WIN32
    // The frame server's own folder first, for the runtime DLLs a MinGW build of it keeps there;
    // Windows finds that folder only in a path written with backslashes.
    std::string native(path);
    std::replace(native.begin(), native.end(), '/', '\\');
    HMODULE module = LoadLibraryExA(native.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) error = "LoadLibrary failed";
    return reinterpret_cast<void*>(module);
#else
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) error = dlerror();
    return library;
#endif
}

void* symbol(void* library, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: real_host_frames LIBAVISYNTH PLUGIN\n");
        return 2;
    }
    std::string error;
    void* library = openHost(argv[1], error);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    void* create = symbol(library, "CreateScriptEnvironment");
    if (!create) {
        std::fprintf(stderr, "%s has no CreateScriptEnvironment\n", argv[1]);
        return 1;
    }
    CreateEnvironment createEnvironment = nullptr;
    std::memcpy(&createEnvironment, &create, sizeof create);
    // Frame properties came with interface 8 and are the newest part of the interface used here;
    // a host refuses any version above its own, as the releases do for this header's.
    constexpr int kInterfaceUsed = 8;
    IScriptEnvironment* env = createEnvironment(kInterfaceUsed);
    if (!env) {
        std::fprintf(stderr, "the frame server refused interface %d\n", kInterfaceUsed);
        return 1;
    }
    AVS_linkage = env->GetAVSLinkage();

    int status = 0;
    try {
        const AVSValue path(argv[2]);
        env->Invoke("LoadPlugin", AVSValue(&path, 1));
        for (const realhost::DigestCase& c : realhost::digestCases()) {
            const PClip filtered = realhost::makeFiltered(env, c);
            const std::string serial = realhost::hex(realhost::digestFrames(filtered, env));
            const AVSValue prefetchArgs[] = {AVSValue(filtered), AVSValue(4)};
            const PClip prefetched = env->Invoke("Prefetch", AVSValue(prefetchArgs, 2)).AsClip();
            const std::string threaded = realhost::hex(realhost::digestFrames(prefetched, env));
            std::printf("frames\t%s\t%s\t%s\n", c.name, serial.c_str(), threaded.c_str());
        }
        for (int location = 0; location < realhost::kChromaLocations; ++location) {
            const realhost::ChromaResult r = realhost::runChromaLocation(env, location);
            std::printf("chroma\t%d\t%s\t%s\t%lld\n", location, realhost::hex(r.source).c_str(),
                        realhost::hex(r.filtered).c_str(), static_cast<long long>(r.location));
        }
        for (const realhost::ErrorCase& e : realhost::errorCases()) {
            try {
                realhost::invokeErrorCase(env, e);
                std::printf("error\t%s\t(none)\n", e.name);
            } catch (const AvisynthError& thrown) {
                std::printf("error\t%s\t%s\n", e.name, thrown.msg);
            }
        }
    } catch (const AvisynthError& e) {
        std::fprintf(stderr, "frame server error: %s\n", e.msg);
        status = 1;
    } catch (const IScriptEnvironment::NotFound&) {
        std::fprintf(stderr, "frame server: a function was not found\n");
        status = 1;
    }
    std::fflush(stdout);
    // The environment is left to the process's end: its destructor runs the frame server's
    // shutdown, which this check has no need of.
    return status;
}
