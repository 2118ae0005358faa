// mottle: film grain for y4m and raw video pipelines, through the plugin and the host layer.
#include "estimate.h"
#include "grain_table_job.h"
#include "options.h"
#include "output_file.h"
#include "pipeline.h"
#include "plugin_path.h"
#include "video_io.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#ifndef MOTTLE_PLUGIN_FILE
#define MOTTLE_PLUGIN_FILE "libmottle.so"
#define MOTTLE_PLUGIN_FROM_BINDIR "../lib/avisynth"
#define MOTTLE_PLUGIN_DIR "/usr/local/lib/avisynth"
#endif
#ifndef MOTTLE_PACKAGE_PLUGIN_FROM_BINDIR
#define MOTTLE_PACKAGE_PLUGIN_FROM_BINDIR ""
#endif

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int fail(const char* message) {
    std::fflush(stdout);
    std::fprintf(stderr, "mottle: %s\n", message);
    return kExitFailed;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        const tool::Options options = tool::parseOptions(args);
        if (options.help) {
            std::fputs(tool::helpText().c_str(), stdout);
            return 0;
        }
        if (options.version) {
            std::fputs(tool::versionText().c_str(), stdout);
            return 0;
        }
        tool::removeTemporaryOnSignals();
        if (options.estimate) {
            tool::runEstimate(options);
            return 0;
        }
        if (!options.av1GrainTable.empty()) {
            tool::writeGrainTable(options);
            return 0;
        }
        // A reader that quits early (head, a crashed encoder) must get a message and status 1,
        // not a silent death by signal that a script could take for the encoder's own fault.
        std::signal(SIGPIPE, SIG_IGN);
        tool::runPipeline(options, {MOTTLE_PLUGIN_FILE, MOTTLE_PLUGIN_FROM_BINDIR,
                                    MOTTLE_PLUGIN_DIR, MOTTLE_PACKAGE_PLUGIN_FROM_BINDIR});
        return 0;
    } catch (const tool::UsageError& e) {
        std::fprintf(stderr, "mottle: %s\nTry 'mottle --help' for more information.\n", e.what());
        return kExitUsage;
    } catch (const std::bad_alloc&) {
        return fail("not enough memory to run");
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("unexpected failure");
    }
}
