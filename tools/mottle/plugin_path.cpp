#include "plugin_path.h"

#include <unistd.h>

namespace tool {

std::string findPlugin(const std::string& explicitPath, const std::string& installedPath,
                       const std::string& nearbyDirs) {
    if (!explicitPath.empty()) return explicitPath;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        std::string dir(exe);
        dir.erase(dir.rfind('/') + 1);
        const size_t slash = installedPath.rfind('/');
        const std::string name =
            slash == std::string::npos ? installedPath : installedPath.substr(slash + 1);
        // Beside the executable first, then the nearby folders in their order.
        std::string dirs = "." + (nearbyDirs.empty() ? "" : ":" + nearbyDirs);
        for (size_t start = 0; start <= dirs.size();) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            const std::string candidate = dir + dirs.substr(start, end - start) + "/" + name;
            if (access(candidate.c_str(), R_OK) == 0) return candidate;
            start = end + 1;
        }
    }
    return installedPath;
}

} // namespace tool
