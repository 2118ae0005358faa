#include "plugin_path.h"

#include <unistd.h>

namespace tool {

std::string findPlugin(const std::string& explicitPath, const std::string& installedPath) {
    if (!explicitPath.empty()) return explicitPath;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string dir(exe);
        dir.erase(dir.rfind('/') + 1);
        const size_t slash = installedPath.rfind('/');
        const std::string beside =
            dir + (slash == std::string::npos ? installedPath : installedPath.substr(slash + 1));
        if (access(beside.c_str(), R_OK) == 0) return beside;
    }
    return installedPath;
}

} // namespace tool
