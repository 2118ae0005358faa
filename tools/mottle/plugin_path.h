// Where the tool finds the plugin library it runs.
#ifndef MOTTLE_TOOLS_PLUGIN_PATH_H
#define MOTTLE_TOOLS_PLUGIN_PATH_H

#include <string>

namespace tool {

// The plugin to load: the explicit path when given, else the installed plugin's file name beside
// the running executable when it is there, else the installed path itself.
std::string findPlugin(const std::string& explicitPath, const std::string& installedPath);

} // namespace tool

#endif // MOTTLE_TOOLS_PLUGIN_PATH_H
