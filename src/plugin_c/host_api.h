// The host's C functions, found at load time in the module that holds the frame server.
#ifndef MOTTLE_PLUGIN_C_HOST_API_H
#define MOTTLE_PLUGIN_C_HOST_API_H

#include "avisynth_c.h"

#include <string>

namespace cbinding {

struct HostApi {
#define MOTTLE_HOST_API_POINTER(ret, name, params) ret(MOTTLE_AVSC_CC* name) params = nullptr;
    MOTTLE_AVSC_FUNCTIONS(MOTTLE_HOST_API_POINTER)
    MOTTLE_AVSC_OPTIONAL_FUNCTIONS(MOTTLE_HOST_API_POINTER)
#undef MOTTLE_HOST_API_POINTER
};

// Fills api with the host's functions. On Windows they are looked for in AviSynth.dll, then in the
// module holding caller (an address in the code that called the entry point: the host, whatever
// its file is called); elsewhere in the process's global scope, then in the module holding
// caller, which finds a host library that was loaded with local binding. Returns the name of the
// first function found nowhere, or an empty string when every one was found. The optional
// functions are looked for too; those found nowhere stay null and count as none missing.
std::string findHostApi(HostApi& api, const void* caller);

} // namespace cbinding

#endif // MOTTLE_PLUGIN_C_HOST_API_H
