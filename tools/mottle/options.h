// The tool's command line: what the user asked for, checked for form but not yet for meaning
// (the filter judges its own arguments, the readers judge the raw format).
#ifndef MOTTLE_TOOLS_OPTIONS_H
#define MOTTLE_TOOLS_OPTIONS_H

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tool {

// A bad command line; what() is one line without the "mottle: " prefix. Exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Options {
    // Filter arguments; unset ones take the filter's own defaults.
    std::optional<double> var, uvar, hcorr, vcorr;
    std::optional<int> seed;
    bool constant = false;
    bool noSse2 = false;
    std::optional<std::string> curve; // the tonal curve's points, as the script's curve
    std::optional<double> shadows, midtones, highlights;

    std::string raw;           // "WxH:PIXFMT", empty for y4m input
    std::optional<int> frames; // frame count of the whole clip
    int start = 0;             // clip frame number of the first input frame
    int threads = 0;           // resolved by parseOptions: never 0 afterwards
    bool quiet = false;
    bool stats = false;
    std::string preview;             // PNG path, empty for none
    std::optional<int> previewFrame; // clip frame number; default: the first frame served
    std::string plugin;              // explicit plugin path, empty to search
    std::string sample;              // "WxH:N": the built-in test pattern replaces INPUT
    std::string av1GrainTable;       // write the grain as an AV1 grain table here, filter nothing

    // --estimate: measure INPUT's grain instead of adding any.
    bool estimate = false;
    std::string denoised;         // the clean copy, empty for a blind estimate
    std::string print = "script"; // script, options or json
    std::string plot;             // PNG path, empty for none
    int every = 1;                // measure every N-th frame

    std::string input;
    std::string output;

    bool help = false;
    bool version = false;
};

// Threads used when --threads is not given.
int defaultThreads();

// Parses the arguments after the program name. Throws UsageError.
Options parseOptions(const std::vector<std::string>& args);

// The --help text and the version line.
std::string helpText();
std::string versionText();

} // namespace tool

#endif // MOTTLE_TOOLS_OPTIONS_H
