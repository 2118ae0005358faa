// Where the tool finds the plugin library it runs.
#ifndef MOTTLE_TOOLS_PLUGIN_PATH_H
#define MOTTLE_TOOLS_PLUGIN_PATH_H

#include <string>

namespace tool {

// The plugin to load: the explicit path when given, else the installed plugin's file name beside
// the running executable when it is there, else in the first of nearbyDirs (folders relative to
// the executable's, separated by ':') that holds it, else the installed path itself. The nearby
// folders let an unpacked archive or a package find its own plugin wherever it lies.
std::string findPlugin(const std::string& explicitPath, const std::string& installedPath,
                       const std::string& nearbyDirs = "");

} // namespace tool

#endif // MOTTLE_TOOLS_PLUGIN_PATH_H
