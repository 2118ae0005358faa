/*
 * Resolves the host's C functions by name at run time and stores their addresses in a HostApi.
 * findHostApi builds a Modules from the caller's address, then two macros expand the function
 * lists into one lookUp per name, which asks Modules::find and copies the result into the matching
 * pointer. Modules has one form for Windows and one for the dlopen family; either lives only as
 * long as the search, so the stored pointers rely on the host staying loaded by other means.
 */
#include "plugin_c/host_api.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace cbinding {

namespace {

#ifdef _WIN32

HMODULE moduleOf(const void* address) {
    HMODULE module = nullptr;
    // The reference count is left unchanged, so the handle needs no FreeLibrary.
    if (!address || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                            GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                        static_cast<LPCSTR>(address), &module)) {
        return nullptr;
    }
    return module;
}

class Modules {
  public:
    explicit Modules(const void* caller)
        : named(GetModuleHandleA("AviSynth.dll")), calling(moduleOf(caller)) {}
    void* find(const char* name) const {
        for (HMODULE module : {named, calling}) {
            if (!module) continue;
            if (FARPROC address = GetProcAddress(module, name)) {
                void* out = nullptr;
                // The bits are copied because a function pointer has no portable cast to a data
                // pointer.
                std::memcpy(&out, &address, sizeof out);
                return out;
            }
        }
        return nullptr;
    }

  private:
    HMODULE named;
    HMODULE calling;
};

#else

class Modules {
  public:
    explicit Modules(const void* caller) {
        Dl_info info{};
        // The handle only adds a reference to a library already loaded; it is dropped below.
        if (caller && dladdr(caller, &info) && info.dli_fname && *info.dli_fname)
            calling = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    }
    ~Modules() {
        if (calling) dlclose(calling);
    }
    // A copy would close the same handle twice.
    Modules(const Modules&) = delete;
    Modules& operator=(const Modules&) = delete;

    void* find(const char* name) const {
        if (void* address = dlsym(RTLD_DEFAULT, name)) return address;
        return calling ? dlsym(calling, name) : nullptr;
    }

  private:
    void* calling = nullptr;
};

#endif

template <typename Function> bool lookUp(const Modules& modules, const char* name, Function& out) {
    void* address = modules.find(name);
    static_assert(sizeof(out) == sizeof(address), "function and data pointers differ in size");
    // A failed search stores null here, so out has a defined value either way.
    std::memcpy(&out, &address, sizeof out);
    return address != nullptr;
}

} // namespace

std::string findHostApi(HostApi& api, const void* caller) {
    const Modules modules(caller);
    std::string missing;
// lookUp stands first in the condition, so the later functions are still filled in after a miss,
// while only the first missing name is kept.
#define MOTTLE_HOST_API_LOOKUP(ret, name, params)                                                  \
    if (!lookUp(modules, #name, api.name) && missing.empty()) missing = #name;
    MOTTLE_AVSC_FUNCTIONS(MOTTLE_HOST_API_LOOKUP)
#undef MOTTLE_HOST_API_LOOKUP
#define MOTTLE_HOST_API_OPTIONAL(ret, name, params) lookUp(modules, #name, api.name);
    MOTTLE_AVSC_OPTIONAL_FUNCTIONS(MOTTLE_HOST_API_OPTIONAL)
#undef MOTTLE_HOST_API_OPTIONAL
    return missing;
}

} // namespace cbinding
