// The core: plugins and their functions, calls with argument checking, the log, the API table.
#include "internal.h"

#include "../library.h"

#include <algorithm>
#include <set>

namespace host::vs {
namespace {

constexpr int kCoreVersion = 65;
constexpr const char* kVersionString = "Mottle test host, VapourSynth API R4.0";

// Takes ASCII letters, digits and underscore, and wants a letter first: "a1_b" passes, "_a" and
// "1a" do not. The ranges are compared directly, so the locale has no say. The empty test comes
// first because begin() + 1 below needs at least one character.
bool validIdentifier(const std::string& name) {
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (name.empty() || !alpha(name[0])) return false;
    return std::all_of(name.begin() + 1, name.end(),
                       [&](char c) { return alpha(c) || (c >= '0' && c <= '9') || c == '_'; });
}

// Drops empty pieces, so a trailing or doubled separator adds nothing: "a;b;" gives "a" and "b".
// The loop runs while start <= size, and the last pass, at start 4 of 4, finds an empty piece and
// ends.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Parses an argument string ("clip:vnode;var:float:opt;planes:int[]:opt;"). Throws Error.
void parseArguments(VSPluginFunction& function) {
    static const struct {
        const char* name;
        int type;
    } kTypes[] = {{"int", ptInt},           {"float", ptFloat},      {"data", ptData},
                  {"func", ptFunction},     {"vnode", ptVideoNode},  {"anode", ptAudioNode},
                  {"vframe", ptVideoFrame}, {"aframe", ptAudioFrame}};
    // Each entry is name:type followed by modifiers. "planes:int[]:opt" splits into three parts;
    // the "[]" is cut off and sets array, "int" is looked up in the table, and "opt" sets
    // optional.
    for (const std::string& entry : split(function.arguments, ';')) {
        std::vector<std::string> parts = split(entry, ':');
        // A lone "any" is not a parameter. It makes checkArguments accept names that were not
        // declared, and a named parameter after it is refused.
        if (parts.size() == 1 && parts[0] == "any") {
            function.acceptsAny = true;
            continue;
        }
        if (function.acceptsAny) throw Error("'any' must be the last argument");
        if (parts.size() < 2) throw Error("argument '" + entry + "' is incomplete");
        VSPluginFunction::Parameter parameter;
        parameter.name = parts[0];
        std::string type = parts[1];
        // The size test leaves a bare "[]" as it is, with no type name before it, so it fails the
        // lookup below as an unknown type.
        if (type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0) {
            parameter.array = true;
            type.resize(type.size() - 2);
        }
        for (const auto& known : kTypes)
            if (type == known.name) parameter.type = known.type;
        // The lookup leaves the type untouched when no name matches, so a value still at ptUnset
        // means an unknown type.
        if (parameter.type == ptUnset)
            throw Error("argument '" + parameter.name + "' has unknown type '" + type + "'");
        for (std::size_t i = 2; i < parts.size(); ++i) {
            // The reference picks the flag the modifier stands for, with anything but "opt"
            // falling to empty for now. It is written only after the check below has refused
            // unknown words and a flag that is already set, as in "opt:opt".
            bool& flag = parts[i] == "opt" ? parameter.optional : parameter.empty;
            if ((parts[i] != "opt" && parts[i] != "empty") || flag)
                throw Error("argument '" + parameter.name + "' has a bad modifier '" + parts[i] +
                            "'");
            flag = true;
        }
        if (!validIdentifier(parameter.name))
            throw Error("argument name '" + parameter.name + "' is not an identifier");
        if (parameter.empty && !parameter.array)
            throw Error("argument '" + parameter.name + "' is not an array but may be empty");
        function.parameters.push_back(parameter);
    }
}

// The checks the frame server makes before it calls a function; the texts are its own.
std::string checkArguments(const VSPluginFunction& function, const VSMap& args) {
    // Starts with every name the caller gave and loses each one that matches a parameter; what is
    // left was never declared. Being a sorted set, it gives the message a stable order: leftovers
    // foo and bar are reported as "bar, foo".
    std::set<std::string> unknown;
    for (const auto& entry : args.values)
        unknown.insert(entry.first);
    // Parameters are checked in declared order and the first failure is returned, so a call with
    // several faults reports one. Undeclared names are looked at last, and an empty string means
    // the call may go ahead.
    for (const VSPluginFunction::Parameter& parameter : function.parameters) {
        auto found = args.values.find(parameter.name);
        if (found == args.values.end()) {
            if (!parameter.optional)
                return function.name + ": argument " + parameter.name + " is required";
            continue;
        }
        unknown.erase(parameter.name);
        const VSMapValue& value = found->second;
        if (value.type != parameter.type)
            return function.name + ": argument " + parameter.name + " is not of the correct type";
        if (!parameter.array && value.size() > 1)
            return function.name + ": argument " + parameter.name +
                   " is not of array type but more than one value was supplied";
        // Also catches a plain, non-array argument that is present but holds no value, since
        // parseArguments lets only arrays carry the empty flag.
        if (!parameter.empty && value.size() < 1)
            return function.name + ": argument " + parameter.name + " does not accept empty arrays";
    }
    if (function.acceptsAny || unknown.empty()) return {};
    std::string names;
    for (const std::string& name : unknown)
        names += (names.empty() ? "" : ", ") + name;
    return function.name + ": no argument(s) named " + names;
}

int VS_CC getAPIVersion() noexcept {
    return VAPOURSYNTH_API_VERSION;
}

// Fills in the identity of a plugin during its entry point. Returns 1 on success and 0 on refusal.
// A refused second call leaves the first identity in place; refused flags leave the plugin
// unconfigured, and loadPluginInto then rejects it.
int VS_CC configPlugin(const char* identifier, const char* pluginNamespace, const char* name,
                       int pluginVersion, int apiVersion, int flags, VSPlugin* plugin) noexcept {
    if (plugin->configured) {
        reportMisuse(plugin->core, std::string("plugin ") + identifier + " configured twice");
        return 0;
    }
    if (flags & ~pcModifiable) {
        reportMisuse(plugin->core, std::string("invalid flags given by plugin ") + identifier);
        return 0;
    }
    plugin->id = identifier;
    plugin->ns = pluginNamespace;
    plugin->name = name;
    plugin->version = pluginVersion;
    plugin->apiVersion = apiVersion;
    plugin->modifiable = (flags & pcModifiable) != 0;
    plugin->configured = true;
    return 1;
}

int VS_CC registerFunction(const char* name, const char* args, const char* returnType,
                           VSPublicFunction argsFunc, void* functionData,
                           VSPlugin* plugin) noexcept {
    // Logs the reason and yields the 0 that registerFunction returns, so every refusal leaves
    // through the same path and no function is stored.
    auto refuse = [&](const std::string& why) {
        reportMisuse(plugin->core, "function " + std::string(name ? name : "") + " of plugin " +
                                       plugin->id + " not registered: " + why);
        return 0;
    };
    // loadPluginInto sets readOnly after the entry point has returned, so a plugin registers
    // freely while it loads and afterwards only if it declared itself modifiable.
    if (plugin->readOnly) return refuse("the plugin is read-only");
    if (!name || !validIdentifier(name)) return refuse("the name is not an identifier");
    VSPluginFunction function;
    function.name = name;
    function.arguments = args ? args : "";
    function.returnType = returnType ? returnType : "";
    function.function = argsFunc;
    function.functionData = functionData;
    function.plugin = plugin;
    // This function is noexcept and called from plugin code, so a parse error must become a
    // refusal here; letting it out would end the process.
    try {
        parseArguments(function);
    } catch (const Error& e) {
        return refuse(e.what());
    }
    std::lock_guard<std::mutex> lock(plugin->functionsLock);
    // emplace leaves an existing entry alone, so the first registration of a name wins and the
    // second is refused. The message uses the name parameter, as function may have been moved from
    // by then.
    if (!plugin->functions.emplace(function.name, std::move(function)).second)
        return refuse("registered twice");
    return 1;
}

VSPlugin* VS_CC getPluginByID(const char* identifier, VSCore* core) noexcept {
    std::lock_guard<std::mutex> lock(core->pluginsLock);
    for (const auto& plugin : core->plugins)
        if (plugin->id == identifier) return plugin.get();
    return nullptr;
}

VSPlugin* VS_CC getPluginByNamespace(const char* ns, VSCore* core) noexcept {
    std::lock_guard<std::mutex> lock(core->pluginsLock);
    for (const auto& plugin : core->plugins)
        if (plugin->ns == ns) return plugin.get();
    return nullptr;
}

// Walks the plugins in load order: null asks for the first, and null comes back after the last or
// for a plugin that is not in the list. Writing the bound as i + 1 < size also keeps an empty list
// from wrapping below zero.
VSPlugin* VS_CC getNextPlugin(VSPlugin* plugin, VSCore* core) noexcept {
    std::lock_guard<std::mutex> lock(core->pluginsLock);
    auto& all = core->plugins;
    if (!plugin) return all.empty() ? nullptr : all.front().get();
    for (std::size_t i = 0; i + 1 < all.size(); ++i)
        if (all[i].get() == plugin) return all[i + 1].get();
    return nullptr;
}

const char* VS_CC getPluginName(VSPlugin* plugin) noexcept {
    return plugin->name.c_str();
}

const char* VS_CC getPluginID(VSPlugin* plugin) noexcept {
    return plugin->id.c_str();
}

const char* VS_CC getPluginNamespace(VSPlugin* plugin) noexcept {
    return plugin->ns.c_str();
}

// Continues from the name, not from a stored position: upper_bound finds the first function sorted
// after func, so a walk stays valid if functions are registered between two calls. Null starts at
// the beginning.
VSPluginFunction* VS_CC getNextPluginFunction(VSPluginFunction* func, VSPlugin* plugin) noexcept {
    std::lock_guard<std::mutex> lock(plugin->functionsLock);
    auto& functions = plugin->functions;
    auto it = func ? functions.upper_bound(func->name) : functions.begin();
    return it == functions.end() ? nullptr : &it->second;
}

VSPluginFunction* VS_CC getPluginFunctionByName(const char* name, VSPlugin* plugin) noexcept {
    std::lock_guard<std::mutex> lock(plugin->functionsLock);
    auto found = plugin->functions.find(name);
    return found == plugin->functions.end() ? nullptr : &found->second;
}

const char* VS_CC getPluginFunctionName(VSPluginFunction* func) noexcept {
    return func->name.c_str();
}

const char* VS_CC getPluginFunctionArguments(VSPluginFunction* func) noexcept {
    return func->arguments.c_str();
}

const char* VS_CC getPluginFunctionReturnType(VSPluginFunction* func) noexcept {
    return func->returnType.c_str();
}

const char* VS_CC getPluginPath(const VSPlugin* plugin) noexcept {
    return plugin->path.empty() ? nullptr : plugin->path.c_str();
}

int VS_CC getPluginVersion(const VSPlugin* plugin) noexcept {
    return plugin->version;
}

// Hands back a map in every case: a missing function, a refused argument and an escaped exception
// are all put in it as an error. The caller must look for that error before reading results, and
// frees the map.
VSMap* VS_CC invoke(VSPlugin* plugin, const char* name, const VSMap* args) noexcept {
    const VSAPI* vsapi = apiTable();
    VSMap* out = vsapi->createMap();
    // The lookup gives up functionsLock before it returns, so the function runs without it and may
    // itself invoke or register functions of the same plugin.
    VSPluginFunction* function = getPluginFunctionByName(name, plugin);
    if (!function) {
        vsapi->mapSetError(
            out, (std::string("Function '") + name + "' not found in " + plugin->id).c_str());
        return out;
    }
    std::string error = checkArguments(*function, *args);
    if (!error.empty()) {
        vsapi->mapSetError(out, error.c_str());
        return out;
    }
    try {
        CoreScope scope(plugin->core);
        // An exception must not pass through this noexcept function, so whatever the plugin throws
        // is logged and turned into the map's error.
        function->function(args, out, function->functionData, plugin->core, vsapi);
    } catch (...) {
        reportMisuse(plugin->core, "an exception escaped " + function->name);
        vsapi->mapSetError(out, ("an exception escaped " + function->name).c_str());
    }
    return out;
}

VSCore* VS_CC createCore(int flags) noexcept {
    return new VSCore(flags);
}

void VS_CC freeCore(VSCore* core) noexcept {
    delete core;
}

// Echoes the requested size and stores nothing, so the value has no effect on the core.
int64_t VS_CC setMaxCacheSize(int64_t bytes, VSCore*) noexcept {
    return bytes;
}

// Zero or less selects the hardware's thread count, with 1 as the floor because
// hardware_concurrency may return 0. A higher count takes effect when queueLocked next weighs
// starting a worker; a lower one stops further starts but ends no running worker.
int VS_CC setThreadCount(int threads, VSCore* core) noexcept {
    std::lock_guard<std::mutex> lock(core->lock);
    core->threads = threads > 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
    return core->threads;
}

void VS_CC getCoreInfo(VSCore* core, VSCoreInfo* info) noexcept {
    info->versionString = kVersionString;
    info->core = kCoreVersion;
    info->api = VAPOURSYNTH_API_VERSION;
    {
        std::lock_guard<std::mutex> lock(core->lock);
        info->numThreads = core->threads;
    }
    info->maxFramebufferSize = 0;
    info->usedFramebufferSize = 0;
}

void VS_CC logMessage(int msgType, const char* msg, VSCore* core) noexcept {
    core->log(msgType, msg ? msg : "");
}

// The returned handle is the key for removeLogHandler. It points at an object of its own on the
// heap, so it stays valid when the list grows.
VSLogHandle* VS_CC addLogHandler(VSLogHandler handler, VSLogHandlerFree free, void* userData,
                                 VSCore* core) noexcept {
    std::lock_guard<std::mutex> lock(core->logLock);
    core->logHandlers.push_back(
        std::make_unique<VSLogHandle>(VSLogHandle{handler, free, userData}));
    return core->logHandlers.back().get();
}

int VS_CC removeLogHandler(VSLogHandle* handle, VSCore* core) noexcept {
    // The handle is moved out under logLock but its free function runs after the lock is released,
    // so that function may log without deadlocking. Returns 0 for a handle that is not in the
    // list.
    std::unique_ptr<VSLogHandle> removed;
    {
        std::lock_guard<std::mutex> lock(core->logLock);
        auto& handlers = core->logHandlers;
        auto found = std::find_if(handlers.begin(), handlers.end(),
                                  [handle](const auto& h) { return h.get() == handle; });
        if (found == handlers.end()) return 0;
        removed = std::move(*found);
        handlers.erase(found);
    }
    if (removed->freeData) removed->freeData(removed->userData);
    return 1;
}

const VSPLUGINAPI kPluginApi = {getAPIVersion, configPlugin, registerFunction};

} // namespace

// The table starts out zeroed in apiTable, so a function added to this API must also be assigned
// here or its entry stays a null pointer.
void fillCoreApi(VSAPI& api) {
    api.registerFunction = registerFunction;
    api.getPluginByID = getPluginByID;
    api.getPluginByNamespace = getPluginByNamespace;
    api.getNextPlugin = getNextPlugin;
    api.getPluginName = getPluginName;
    api.getPluginID = getPluginID;
    api.getPluginNamespace = getPluginNamespace;
    api.getNextPluginFunction = getNextPluginFunction;
    api.getPluginFunctionByName = getPluginFunctionByName;
    api.getPluginFunctionName = getPluginFunctionName;
    api.getPluginFunctionArguments = getPluginFunctionArguments;
    api.getPluginFunctionReturnType = getPluginFunctionReturnType;
    api.getPluginPath = getPluginPath;
    api.getPluginVersion = getPluginVersion;
    api.invoke = invoke;
    api.createCore = createCore;
    api.freeCore = freeCore;
    api.setMaxCacheSize = setMaxCacheSize;
    api.setThreadCount = setThreadCount;
    api.getCoreInfo = getCoreInfo;
    api.getAPIVersion = getAPIVersion;
    api.logMessage = logMessage;
    api.addLogHandler = addLogHandler;
    api.removeLogHandler = removeLogHandler;
}

const VSAPI* apiTable() {
    // Built once, on the first call, and constant afterwards. Initialisation of a local static is
    // thread-safe, so workers and callers may ask for the table at the same time.
    static const VSAPI table = [] {
        VSAPI api{};
        fillMapApi(api);
        fillFrameApi(api);
        fillFilterApi(api);
        fillCoreApi(api);
        return api;
    }();
    return &table;
}

const VSAPI* api() {
    return apiTable();
}

// One slot per thread, returned by reference so that it can be set as well as read. reportMisuse
// falls back on it when it is given no core.
VSCore*& threadCore() {
    thread_local VSCore* core = nullptr;
    return core;
}

void reportMisuse(VSCore* core, const std::string& text) {
    // With neither a core given nor one set for this thread there is no log to write to, and the
    // message is dropped.
    if (!core) core = threadCore();
    if (core) core->log(mtCritical, "API misuse: " + text);
}

// Opens the library, runs its entry point, checks what it declared, and only then adds the plugin
// to the core. Returns the plugin's namespace or throws Error; a plugin that fails a check is
// never seen by the lookups.
std::string loadPluginInto(VSCore* core, const std::string& path) {
    std::string error;
    void* library = openLibrary(path, error);
    if (!library) throw Error("cannot load " + path + ": " + error);
    auto plugin = std::make_unique<VSPlugin>();
    plugin->core = core;
    plugin->path = path;
    plugin->library = library;
    // Closes the library and builds the error for the caller to throw. The plugin is not yet in
    // the core's list at any point where this is used.
    auto fail = [&](const std::string& why) {
        closeLibrary(library);
        return Error(path + ": " + why);
    };
    auto init = reinterpret_cast<VSInitPlugin>(findSymbol(library, "VapourSynthPluginInit2"));
    if (!init) throw fail("no VapourSynthPluginInit2 entry point");
    try {
        CoreScope scope(core);
        init(plugin.get(), &kPluginApi);
    } catch (...) {
        throw fail("an exception escaped VapourSynthPluginInit2");
    }
    if (!plugin->configured) throw fail("the plugin never called configPlugin");
    // The major version sits in the high 16 bits and the minor in the low 16: 262145 is 4 * 65536
    // + 1, so 4.1. The major must match exactly, while an older minor is accepted and a newer one
    // refused.
    int major = plugin->apiVersion >> 16;
    int minor = plugin->apiVersion & 0xFFFF;
    if (major != VAPOURSYNTH_API_MAJOR || minor > VAPOURSYNTH_API_MINOR)
        throw fail("the plugin needs API " + std::to_string(major) + "." + std::to_string(minor) +
                   ", this host serves " + std::to_string(VAPOURSYNTH_API_MAJOR) + "." +
                   std::to_string(VAPOURSYNTH_API_MINOR));
    if (getPluginByID(plugin->id.c_str(), core))
        throw fail("plugin " + plugin->id + " is already loaded");
    if (getPluginByNamespace(plugin->ns.c_str(), core))
        throw fail("namespace " + plugin->ns + " is already taken");
    plugin->readOnly = !plugin->modifiable;
    // Copied out now because the plugin is moved into the list before the return.
    std::string ns = plugin->ns;
    // Taken only here because getPluginByID and getPluginByNamespace lock pluginsLock themselves,
    // and a std::mutex must not be locked twice by one thread.
    std::lock_guard<std::mutex> guard(core->pluginsLock);
    core->plugins.push_back(std::move(plugin));
    return ns;
}

} // namespace host::vs

VSCore::VSCore(int creationFlags) : flags(creationFlags) {
    threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

VSCore::~VSCore() {
    // Comes first: the workers run plugin code and write to the log, so they have to be joined
    // before libraries are closed and log handlers freed.
    host::vs::stopScheduler(this);
    // A node still alive holds functions of its plugin's library: keep the library then.
    bool keepLibraries = liveNodes.load() != 0;
    for (auto& plugin : plugins)
        if (plugin->library && !keepLibraries) host::closeLibrary(plugin->library);
    for (auto& handler : logHandlers)
        if (handler->freeData) handler->freeData(handler->userData);
}

void VSCore::log(int type, const std::string& text) {
    // Handlers run with logLock held, so their calls never overlap and they see messages in stored
    // order. A handler must therefore not log, nor add or remove handlers, from inside its call.
    std::lock_guard<std::mutex> guard(logLock);
    messages.emplace_back(type, text);
    for (const auto& handler : logHandlers)
        handler->handler(type, text.c_str(), handler->userData);
}
