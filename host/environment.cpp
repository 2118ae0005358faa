/*
 * Implements the script environment that plugins call back into: it registers their functions,
 * calls them by name, creates frames and keeps error texts. loadPlugin runs a library's entry
 * point, which can register functions through AddFunction; Invoke then finds one by name, matches
 * the arguments to its parameter string and calls it. The function table, call log, texts and
 * library list share one mutex, while the counters and settings are atomics. That mutex is not
 * recursive and keep takes it, so neither ThrowError nor plugin code may run while it is held.
 */
#include "host.h"
#include "host_internal.h"
#include "library.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host {

namespace {

// One registration. The strings are copies, so the caller's buffers may go away, but userData
// stays the bare pointer it was given.
struct Function {
    std::string name;
    std::string params;
    IScriptEnvironment::ApplyFunc apply = nullptr;
    void* userData = nullptr;
};

// Compares without regard to ASCII case and independently of the locale; b must not be null.
bool sameName(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y) return false;
    }
    return true;
}

using EntryPoint = const char*(__stdcall*)(IScriptEnvironment* env,
                                           const AVS_Linkage* const vectors);

constexpr const char* kEntryPoint = "AvisynthPluginInit3";
// The C interface's entry points, the newer one first, as the frame server tries them when a
// library has no C++ entry point.
constexpr const char* kCEntryPoint = "avisynth_c_plugin_init2";
constexpr const char* kOlderCEntryPoint = "avisynth_c_plugin_init";

} // namespace

struct Environment::State {
    mutable std::mutex lock;
    std::vector<Function> functions;
    std::vector<std::string> invocations;
    // Texts of thrown errors: AvisynthError points into them, so they live as long as we do.
    std::list<std::string> messages;
    std::vector<void*> libraries;
    // All bits are set, so every detected flag gets through until setCpuMask is called.
    std::atomic<int> cpuMask{~0};
    std::atomic<long> cpuQueries{0};
    std::atomic<int> lastMtMode{0};
    std::atomic<int> interfaceVersion{AVISYNTH_INTERFACE_VERSION};
    int cpuFlags = detectCpuFlags();
};

Environment::Environment() : state(new State) {
}

Environment::~Environment() {
    // The plugins' code must stay mapped until everything they registered is gone.
    std::vector<void*> libraries;
    {
        const std::lock_guard<std::mutex> guard(state->lock);
        libraries.swap(state->libraries);
        state->functions.clear();
    }
    // Closes the last loaded library first, and only after the lock is released, since unloading
    // can run code of the library.
    for (auto it = libraries.rbegin(); it != libraries.rend(); ++it)
        closeLibrary(*it);
}

int __stdcall Environment::GetCPUFlags() {
    state->cpuQueries.fetch_add(1, std::memory_order_relaxed);
    return state->cpuFlags & state->cpuMask.load(std::memory_order_relaxed);
}

namespace {

std::string format(const char* fmt, va_list args) {
    std::string text;
    if (!fmt) return text;
    va_list again;
    // Formatting takes two passes, one to measure and one to write. The first consumes args, so
    // the second needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    if (length > 0) {
        // The extra byte holds the terminator vsnprintf writes, and the second resize drops it:
        // "abc" goes from size 4 to 3. A zero or negative length leaves the text empty.
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(&text[0], text.size(), fmt, again);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(again);
    return text;
}

} // namespace

// The returned pointer stays valid as more texts are added, because the nodes of a std::list do
// not move, unlike strings in a growing vector.
char* Environment::keep(std::string text) {
    const std::lock_guard<std::mutex> guard(state->lock);
    state->messages.push_back(std::move(text));
    return &state->messages.back()[0];
}

char* __stdcall Environment::SaveString(const char* s, int length) {
    if (!s) return nullptr;
    // A negative length means s is terminated; otherwise exactly length bytes are copied,
    // including any zero bytes among them.
    const std::size_t n = length < 0 ? std::strlen(s) : static_cast<std::size_t>(length);
    return keep(std::string(s, n));
}

char* Environment::Sprintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = format(fmt, args);
    va_end(args);
    return keep(std::move(text));
}

char* __stdcall Environment::VSprintf(const char* fmt, va_list val) {
    return keep(format(fmt, val));
}

void Environment::ThrowError(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = format(fmt, args);
    va_end(args);
    throw AvisynthError(keep(std::move(text)));
}

void __stdcall Environment::AddFunction(const char* name, const char* params, ApplyFunc apply,
                                        void* user_data) {
    std::vector<Parameter> parsed;
    if (!name || !*name) ThrowError("AddFunction: a function needs a name");
    if (!apply) ThrowError("AddFunction: %s has no function to call", name);
    if (!parseParameters(params, parsed)) {
        ThrowError("AddFunction: %s has a bad parameter string \"%s\"", name, params ? params : "");
    }
    const std::lock_guard<std::mutex> guard(state->lock);
    state->functions.push_back(Function{name, params, apply, user_data});
}

bool __stdcall Environment::FunctionExists(const char* name) {
    if (!name) return false;
    const std::lock_guard<std::mutex> guard(state->lock);
    for (const Function& f : state->functions) {
        if (sameName(f.name, name)) return true;
    }
    return false;
}

// Works on a copy of the registration, so the lock is free while the function runs. The function
// may then call Invoke or AddFunction itself, even though adding can move the table's entries.
AVSValue __stdcall Environment::Invoke(const char* name, const AVSValue args,
                                       const char* const* arg_names) {
    if (!name) ThrowError("Invoke: no function name");
    Function function;
    bool found = false;
    {
        const std::lock_guard<std::mutex> guard(state->lock);
        state->invocations.push_back(name);
        // The latest registration wins, so a plugin may replace a built-in.
        for (auto it = state->functions.rbegin(); it != state->functions.rend(); ++it) {
            if (sameName(it->name, name)) {
                function = *it;
                found = true;
                break;
            }
        }
    }
    if (!found) ThrowError("Invoke: there is no function named \"%s\"", name);

    std::vector<AVSValue> given;
    std::vector<std::string> names;
    // An array is spread into separate arguments, any other defined value counts as one, and an
    // undefined value means none.
    if (args.IsArray()) {
        for (int i = 0; i < args.ArraySize(); ++i)
            given.push_back(args[i]);
    } else if (args.Defined()) {
        given.push_back(args);
    }
    // arg_names runs parallel to the arguments and needs an entry for each of them; a null entry
    // becomes an empty name, which stands for an unnamed argument.
    if (arg_names) {
        for (std::size_t i = 0; i < given.size(); ++i) {
            names.emplace_back(arg_names[i] ? arg_names[i] : "");
        }
    }
    const std::vector<AVSValue> matched =
        matchArguments(this, function.name.c_str(), function.params.c_str(), given, names);
    const AVSValue result = function.apply(
        AVSValue(matched.data(), static_cast<int>(matched.size())), function.userData, this);
    // Records the threading mode of the latest clip returned; other results leave the previous
    // value in place.
    if (result.IsClip() && result.AsClip()) {
        state->lastMtMode.store(result.AsClip()->SetCacheHints(CACHE_GET_MTMODE, 0));
    }
    return result;
}

PVideoFrame __stdcall Environment::NewVideoFrame(const VideoInfo& vi, int align) {
    const std::string problem = formatProblem(vi);
    if (!problem.empty()) ThrowError("NewVideoFrame: %s", problem.c_str());
    // Wider alignments are honoured when asked for; narrower ones never, the kernels need 64.
    int alignment = kFrameAlign;
    // A power of two shares no bit with the number below it: 128 & 127 is 0, so 128 is accepted,
    // while 100 & 99 is 96, so 100 falls back to kFrameAlign.
    if (align > kFrameAlign && (align & (align - 1)) == 0) alignment = align;
    return PVideoFrame(new HostFrame(vi, alignment));
}

// Unlike NewVideoFrame, this skips the zeroing, so the caller must write every sample before the
// frame is read.
PVideoFrame Environment::newFrameToFill(const VideoInfo& vi) {
    const std::string problem = formatProblem(vi);
    if (!problem.empty()) ThrowError("NewVideoFrame: %s", problem.c_str());
    return PVideoFrame(new HostFrame(vi, kFrameAlign, false));
}

bool __stdcall Environment::MakeWritable(PVideoFrame* pvf) {
    if (!pvf || !*pvf || (*pvf)->IsWritable()) return false;
    const HostFrame* source = hostFrame(pvf->get());
    // Every sample is copied over, so zeroing them first would be wasted.
    PVideoFrame copy(new HostFrame(source->info, source->align, false));
    HostFrame* target = hostFrame(copy.get());
    for (int i = 0; i < source->planeCount; ++i) {
        const PlaneLayout& p = source->planes[i];
        BitBlt(target->data + target->planes[i].offset, target->planes[i].pitch,
               source->data + p.offset, p.pitch, p.rowSize, p.height);
    }
    // Everything needed from source must be read before *pvf is replaced, since that gives up this
    // reference to it.
    target->properties = source->properties;
    *pvf = copy;
    return true;
}

void __stdcall Environment::BitBlt(BYTE* dstp, int dst_pitch, const BYTE* srcp, int src_pitch,
                                   int row_size, int height) {
    if (!dstp || !srcp || row_size <= 0 || height <= 0) return;
    // Goes row by row, so destination bytes between row_size and the pitch are left alone. The
    // regions must not overlap, as memcpy requires.
    for (int y = 0; y < height; ++y) {
        std::memcpy(dstp, srcp, static_cast<std::size_t>(row_size));
        dstp += dst_pitch;
        srcp += src_pitch;
    }
}

void __stdcall Environment::CheckVersion(int version) {
    const int own = state->interfaceVersion.load();
    if (version > own) {
        ThrowError("Plugin was designed for a later version of the host (interface %d; this host "
                   "has %d)",
                   version, own);
    }
}

// Changes what CheckVersion accepts, what GetEnvProperty reports and whether NewVideoFrameP works,
// so set it before loading plugins that should see it.
void Environment::setInterfaceVersion(int version) {
    state->interfaceVersion.store(version);
}

const AVS_Linkage* __stdcall Environment::GetAVSLinkage() {
    return hostLinkage();
}

PVideoFrame __stdcall Environment::NewVideoFrameP(const VideoInfo& vi, const PVideoFrame* prop_src,
                                                  int align) {
    if (state->interfaceVersion.load() < kFramesWithPropertiesVersion)
        ThrowError("NewVideoFrameP: this host has interface %d", state->interfaceVersion.load());
    PVideoFrame frame = NewVideoFrame(vi, align);
    if (prop_src && *prop_src) {
        hostFrame(frame.get())->properties = hostFrame(prop_src->get())->properties;
    }
    return frame;
}

size_t __stdcall Environment::GetEnvProperty(AvsEnvProperty prop) {
    switch (prop) {
    case AEP_INTERFACE_VERSION: return static_cast<size_t>(state->interfaceVersion.load());
    case AEP_INTERFACE_BUGFIX: return 0;
    case AEP_PHYSICAL_CPUS:
    // hardware_concurrency may return 0 when the count is unknown, so at least 1 is reported.
    case AEP_LOGICAL_CPUS: return std::max(1u, std::thread::hardware_concurrency());
    case AEP_HOST_SYSTEM_ENDIANNESS: return 0;
    default: return 0;
    }
}

int64_t __stdcall Environment::GetCPUFlagsEx() {
    // Going through unsigned keeps a set top bit from being sign-extended into the upper 32 bits.
    // The call also counts as a query.
    return static_cast<unsigned>(GetCPUFlags());
}

// Prefers the C++ entry point; the C ones are tried only without it, and olderCEntry skips the
// newer of them. Returns the plugin's description, or an empty string when the plugin gives null.
std::string Environment::loadPlugin(const std::string& path, const AVS_Linkage* vectors,
                                    bool olderCEntry) {
    std::string reason;
    void* library = openLibrary(path, reason);
    if (!library) throw Error("cannot load plugin " + path + ": " + reason);
    void* symbol = findSymbol(library, kEntryPoint);
    void* cSymbol = nullptr;
    bool cOlder = olderCEntry;
    if (!symbol) {
        if (!olderCEntry) cSymbol = findSymbol(library, kCEntryPoint);
        if (!cSymbol) {
            cSymbol = findSymbol(library, kOlderCEntryPoint);
            cOlder = true;
        }
    }
    if (!symbol && !cSymbol) {
        closeLibrary(library);
        throw Error("plugin " + path + " has no entry point " + kEntryPoint);
    }
    {
        // Kept even if the entry point fails: it may have registered functions before failing.
        const std::lock_guard<std::mutex> guard(state->lock);
        // The lock must be released before the entry point runs, because AddFunction takes it
        // again. The destructor closes the library.
        state->libraries.push_back(library);
    }
    try {
        if (cSymbol) {
            const char* description = callCPluginEntry(this, cSymbol, cOlder);
            return description ? description : "";
        }
        EntryPoint entry = nullptr;
        static_assert(sizeof(entry) == sizeof(symbol), "function and data pointers differ in size");
        // Copying the bytes turns the data pointer into a function pointer without a cast that
        // standard C++ supports only conditionally.
        std::memcpy(&entry, &symbol, sizeof(entry));
        const char* description = entry(this, vectors ? vectors : hostLinkage());
        return description ? description : "";
    } catch (...) {
        throw Error("plugin " + path + ": entry point failed: " + currentErrorMessage());
    }
}

void Environment::setCpuMask(int mask) {
    state->cpuMask.store(mask);
}

long Environment::cpuFlagQueries() const {
    return state->cpuQueries.load();
}

// Returns copies in registration order; functions replaced by a later one of the same name are
// still listed.
std::vector<FunctionInfo> Environment::functions() const {
    const std::lock_guard<std::mutex> guard(state->lock);
    std::vector<FunctionInfo> out;
    for (const Function& f : state->functions)
        out.push_back(FunctionInfo{f.name, f.params});
    return out;
}

std::vector<std::string> Environment::invocations() const {
    const std::lock_guard<std::mutex> guard(state->lock);
    return state->invocations;
}

void Environment::clearInvocations() {
    const std::lock_guard<std::mutex> guard(state->lock);
    state->invocations.clear();
}

int Environment::lastMtMode() const {
    return state->lastMtMode.load();
}

// Adapts C++ strings to Invoke. names may be shorter than args: arguments past its end, and those
// with an empty name, are passed as unnamed. The pointers refer into names, which outlives the
// call.
AVSValue Environment::invoke(const std::string& name, const std::vector<AVSValue>& args,
                             const std::vector<std::string>& names) {
    std::vector<const char*> pointers;
    if (!names.empty()) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            pointers.push_back(i < names.size() && !names[i].empty() ? names[i].c_str() : nullptr);
        }
    }
    return Invoke(name.c_str(), AVSValue(args.data(), static_cast<int>(args.size())),
                  pointers.empty() ? nullptr : pointers.data());
}

// Must be called from within a catch block: the bare throw rethrows the current exception to sort
// it by type, and with none in flight it ends the program.
std::string currentErrorMessage() {
    try {
        throw;
    } catch (const AvisynthError& e) {
        return e.msg ? e.msg : "";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace host
