/*
 * Chooses the path of the plugin library. findPlugin takes the explicit path first, then the
 * environment variable, and only then walks the list from pluginCandidates and returns the first
 * readable file. The list is built from strings without touching the disk, so its order alone
 * decides which of several installed copies wins.
 */
#include "plugin_path.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace tool {
namespace {

std::string joined(const std::string& dir, const std::string& name) {
    // Folds the .. parts by text alone: /usr/bin/ with ../lib gives /usr/lib.
    return (std::filesystem::path(dir) / name).lexically_normal().string();
}

// The folder of the running executable, symbolic links resolved; empty when unknown.
std::string executableDir() {
    char exe[4096];
    // readlink adds no terminator, so one byte is held back for it. On failure the empty result
    // makes pluginCandidates skip its executable-relative entries.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    exe[n] = '\0';
    std::string dir(exe);
    dir.erase(dir.rfind('/') + 1);
    return dir;
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::vector<std::string> pluginCandidates(const PluginLayout& layout, const std::string& exeDir,
                                          const std::string& home) {
    std::vector<std::string> files;
    if (!exeDir.empty()) {
        files.push_back(joined(exeDir, layout.fileName));
        if (!layout.fromBindir.empty()) {
            files.push_back(joined(joined(exeDir, layout.fromBindir), layout.fileName));
        }
        if (!layout.packageFromBindir.empty()) {
            files.push_back(joined(joined(exeDir, layout.packageFromBindir), layout.fileName));
        }
    }
    // The frame server's own folder for a user's plugins.
    if (!home.empty())
        files.push_back(joined(joined(home, ".local/lib/avisynth"), layout.fileName));
    files.push_back(joined(layout.installedDir, layout.fileName));
    return files;
}

std::string findPlugin(const std::string& explicitPath, const PluginLayout& layout) {
    // A named path is returned unchecked, so a mistyped one is not silently replaced by another
    // copy.
    if (!explicitPath.empty()) return explicitPath;
    if (std::string named = variable(kPluginVariable); !named.empty()) return named;
    const std::vector<std::string> files =
        pluginCandidates(layout, executableDir(), variable("HOME"));
    std::string looked;
    for (const std::string& file : files) {
        if (access(file.c_str(), R_OK) == 0) return file;
        looked += (looked.empty() ? "" : ", ") + file;
    }
    throw std::runtime_error("cannot find the plugin: looked for " + looked +
                             "; name it with --plugin PATH or " + kPluginVariable + "=PATH");
}

} // namespace tool
