// One run of the tool: input stream -> source clip -> the plugin's filter on the host's frame
// server -> output stream, with the frame-count, seed and chunking rules of the command line.
#ifndef MOTTLE_TOOLS_PIPELINE_H
#define MOTTLE_TOOLS_PIPELINE_H

#include "options.h"
#include "plugin_path.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace tool {

// A failed run; what() is one line without the "mottle: " prefix. Exit status 1.
class RunError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Runs the job with the plugin --plugin names, else the one findPlugin finds; notes (seed, assumed
// frame count, progress, stats) go to standard error. Throws UsageError for arguments found wrong
// only now (exit 2), RunError, or the stream's and output's own errors (exit 1).
void runPipeline(const Options& options, const PluginLayout& plugin);

} // namespace tool

#endif // MOTTLE_TOOLS_PIPELINE_H
