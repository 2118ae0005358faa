// Where the tool finds the plugin library it runs.
#ifndef MOTTLE_TOOLS_PLUGIN_PATH_H
#define MOTTLE_TOOLS_PLUGIN_PATH_H

#include <string>
#include <vector>

namespace tool {

// The environment variable that names the plugin when --plugin does not.
constexpr const char* kPluginVariable = "MOTTLE_PLUGIN";

// Where the build put the plugin, as compiled into the tool.
struct PluginLayout {
    std::string fileName;          // the library's file name, e.g. libmottle.so
    std::string fromBindir;        // the install's plugin folder relative to the tool's own folder
    std::string installedDir;      // the install's plugin folder as configured (absolute)
    std::string packageFromBindir; // the .deb's plugin folder relative to the tool's (or empty)
};

// The files looked for, in order: beside the executable (a build tree), the install's plugin
// folder relative to the executable (an install moved or given another prefix, or an unpacked
// archive), the .deb's plugin folder relative to the executable, the user's
// plugin folder under home (left out when home is empty), and the configured folder.
std::vector<std::string> pluginCandidates(const PluginLayout& layout, const std::string& exeDir,
                                          const std::string& home);

// The plugin to load: explicitPath when given, else the variable's value when set and not
// empty, else the first readable candidate for the running executable and $HOME. Throws
// std::runtime_error naming every place looked in when there is none.
std::string findPlugin(const std::string& explicitPath, const PluginLayout& layout);

} // namespace tool

#endif // MOTTLE_TOOLS_PLUGIN_PATH_H
