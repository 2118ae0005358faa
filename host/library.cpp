/*
 * Wraps the platform's loader, Win32 or dlopen, behind the same three functions. A handle from
 * openLibrary goes to findSymbol and at last to closeLibrary, after which addresses found in the
 * library may no longer be valid.
 */
#include "library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {

#ifdef _WIN32

void* openLibrary(const std::string& path, std::string& error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}

void* findSymbol(void* library, const char* name) {
    FARPROC address = GetProcAddress(static_cast<HMODULE>(library), name);
    return reinterpret_cast<void*>(address);
}

void closeLibrary(void* library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

#else

void* openLibrary(const std::string& path, std::string& error) {
    // Local binding keeps the plugin's symbols, its linkage pointer above all, to itself.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Reading dlerror clears its message, and it may return null, so it is called once and the
        // result kept.
        const char* message = dlerror();
        error = message ? message : "dlopen failed";
    }
    return handle;
}

void* findSymbol(void* library, const char* name) {
    return dlsym(library, name);
}

void closeLibrary(void* library) {
    dlclose(library);
}

#endif

} // namespace host
