/*
 * Turns the argument list into an Options value or throws UsageError for the first problem it
 * meets. parseOptions walks the arguments once, storing option values and collecting file names,
 * and only then checks how they combine, so the order of options rarely matters. The filter's
 * arguments are judged by the filter's own reader, which sees them through OptionsCall. After that
 * the run is an estimate, a grain table or plain filtering, each with its own rule for file names,
 * and each of these ends with a thread count above zero.
 */
#include "options.h"

#include "grain/read_number.h"
#include "grain/script_functions.h"
#include "grain/tone_curve.h"
#include "mottle/version.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace tool {
namespace {

// Adding the grain costs far less than moving the frames: a 1080p 8-bit frame takes about half a
// millisecond to grain and more to read and write, and reading and writing each stay on one
// thread. All threads share one filter now, so a thread costs no construction, but each keeps
// four more frames in flight, which pushes them out of the cache. Measured on 15 hardware threads
// (hyperfine means, seconds), 1080p 8-bit, 300 frames: file to file 0.663 with 1 thread, 0.681
// with 2, 0.739 with 4, 1.118 with 8; pipe to pipe 0.570, 0.600, 0.804, 0.921. 2160p 10-bit, 40
// frames, file to file: 0.995, 1.084, 1.370 with 1, 2 and 4. One thread was fastest in every
// case; the filter still runs beside the reading and the writing.
constexpr int kDefaultThreads = 1;
constexpr int kMaxThreads = 256;

// The finite test is separate from the reading, so text that reads as an infinity or NaN is
// refused with the same message as text that is no number.
double parseNumber(const std::string& option, const std::string& text) {
    double value = 0.0;
    if (!grain::readNumber(text, value) || !std::isfinite(value)) {
        throw UsageError(option + " expects a number, got '" + text + "'");
    }
    return value;
}

// The filter holds variances and gains as floats: a number beyond float's range would reach it
// as an infinity, which it refuses, so the command line names the real problem first.
double parseFloatRange(const std::string& option, const std::string& text, const char* what) {
    // Read as a double first, so that the narrowing shows the overflow: 1e39 is finite as a double
    // but infinite as a float and is refused, while 1e-50 merely becomes 0 and passes.
    const double value = parseNumber(option, text);
    if (std::isinf(static_cast<float>(value))) {
        throw UsageError(option + " " + text + " is out of range: the filter holds " + what +
                         " as floats, up to about 3.4e38 in size");
    }
    return value;
}

long long parseInteger(const std::string& option, const std::string& text, long long low,
                       long long high) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a range error.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    // The end pointer must reach the end of the text, which refuses "12x", and "0x10" too, since
    // base 10 stops at the x. Leading blanks and a plus sign pass, as strtoll skips them.
    if (text.empty() || end != begin + text.size() || errno == ERANGE || value < low ||
        value > high) {
        throw UsageError(option + " expects a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", got '" + text + "'");
    }
    return value;
}

int parseInt(const std::string& option, const std::string& text, long long low, long long high) {
    // The cast loses nothing as long as low and high both fit in an int, which callers must see
    // to.
    return static_cast<int>(parseInteger(option, text, low, high));
}

// The filter's rules for its curve, in the command line's words.
void checkCurve(const Options& o) {
    if (!o.curve) return;
    // Setting any one of the three gains is enough to clash, even at 1.0, because they are tested
    // for being given and not for their value.
    if (o.shadows || o.midtones || o.highlights) {
        throw UsageError("--curve cannot be combined with --shadows, --midtones or --highlights");
    }
    // The parsed curve is dropped; only the reason for a refusal is wanted, and the options keep
    // the curve as text.
    grain::ToneCurve curve;
    const std::string why = grain::parseCurve(*o.curve, curve);
    if (!why.empty()) throw UsageError("--curve: " + why);
}

// The filter's own check on its arguments, run on the command line's values (read as the
// bindings read a script's), so that whatever it would refuse is a bad command line found before
// any work.
class OptionsCall {
  public:
    // Keeps a reference, so the options must outlive this object. checkFilterArguments uses it as
    // a temporary within one call.
    explicit OptionsCall(const Options& options) : o(options) {}

    float number(int index, float def) const {
        // An index that is none of the first three is answered with vcorr, so a further number
        // parameter in the filter would need its own branch here.
        const std::optional<double>& v = index == grain::kMottle.var     ? o.var
                                         : index == grain::kMottle.uvar  ? o.uvar
                                         : index == grain::kMottle.hcorr ? o.hcorr
                                                                         : o.vcorr;
        // The default goes from float to double and back, which is exact, so an unset option
        // yields the filter's default unchanged.
        return static_cast<float>(v.value_or(def));
    }
    // The index is ignored: the seed answers for whatever integer is asked for.
    int integer(int, int def) const { return o.seed.value_or(def); }
    bool flag(int index, bool def) const {
        // Both switches work one way. --constant can only turn its parameter on and --no-sse2 can
        // only turn its own off; without them the filter's default stands. An index other than the
        // constant one is taken as the latter.
        if (index == grain::kConstantIndex) return o.constant || def;
        return o.noSse2 ? false : def;
    }
    // The pointer leads into the options' own string and is null when no curve was given, so it
    // holds only while the options live unchanged.
    const char* text(int) const { return o.curve ? o.curve->c_str() : nullptr; }
    std::optional<float> maybeNumber(int index) const {
        const std::optional<double>& v = index == grain::kShadowsIndex    ? o.shadows
                                         : index == grain::kMidtonesIndex ? o.midtones
                                                                          : o.highlights;
        // Unset stays distinct from a gain of 1.0, so the reader can tell whether the user gave
        // any of the three.
        if (!v) return std::nullopt;
        return static_cast<float>(*v);
    }

  private:
    const Options& o;
};

// The filter's text with its parameters named as options: "hcorr and vcorr must ..." becomes
// "--hcorr and --vcorr must ...".
std::string inOptionWords(const std::string& text) {
    // Names are compared with whole words, so uvar becomes "--uvar" and not "u--var", and a longer
    // word such as "curves" is left alone. A parameter missing from this list would show up in
    // messages without its dashes.
    static const char* const kNames[] = {"var",   "uvar",    "hcorr",    "vcorr",
                                         "curve", "shadows", "midtones", "highlights"};
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = i;
        // The cast is needed because islower is undefined for negative values, which bytes above
        // 127 become where char is signed.
        while (end < text.size() && std::islower(static_cast<unsigned char>(text[end])))
            ++end;
        // No lower-case letter here, so one character is copied as it is. This also moves i
        // forward, without which the loop would not end.
        if (end == i) {
            out += text[i++];
            continue;
        }
        const std::string word = text.substr(i, end - i);
        const bool named = std::find_if(std::begin(kNames), std::end(kNames), [&](const char* n) {
                               return word == n;
                           }) != std::end(kNames);
        out += named ? "--" + word : word;
        i = end;
    }
    return out;
}

void checkFilterArguments(const Options& o) {
    grain::Arguments checked;
    // Only the reason matters here; the values read into checked are dropped.
    const std::string why = grain::readArguments(grain::kMottle, OptionsCall(o), checked);
    if (!why.empty()) throw UsageError(inOptionWords(why));
}

// The table needs only the clip's format: from INPUT's header, or from --raw alone.
Options grainTableJob(Options o, const std::vector<std::string>& positional) {
    // One file name together with --raw is accepted: the format then comes from --raw, and the
    // file is still opened and compared with the table's path.
    if (positional.size() > 1) {
        throw UsageError("with --av1-grain-table, give INPUT only, or no file with --raw");
    }
    if (positional.empty() && o.raw.empty()) {
        throw UsageError("--av1-grain-table needs INPUT or --raw WxH:PIXFMT for the clip's format");
    }
    // When both options are given the message names --sample.
    if (!o.sample.empty() || !o.preview.empty()) {
        throw UsageError(std::string(o.sample.empty() ? "--preview" : "--sample") +
                         " and --av1-grain-table cannot be combined");
    }
    if (!positional.empty()) o.input = positional[0];
    // Zero can only mean that --threads was absent, since the parser accepts nothing below 1.
    if (o.threads == 0) o.threads = defaultThreads();
    return o;
}

// The estimate reads INPUT (and the clean copy) and writes only what it is asked for.
Options estimateJob(Options o, const std::vector<std::string>& positional) {
    if (positional.size() != 1) {
        throw UsageError(positional.empty() ? "--estimate needs INPUT"
                                            : "with --estimate, give INPUT only");
    }
    if (!o.sample.empty() || !o.preview.empty()) {
        throw UsageError(std::string(o.sample.empty() ? "--preview" : "--sample") +
                         " and --estimate cannot be combined");
    }
    o.input = positional[0];
    // Two clips cannot share one stream: each reader would take bytes that belong to the other.
    if (o.input == "-" && o.denoised == "-") {
        throw UsageError("INPUT and --denoised cannot both be standard input");
    }
    if (o.threads == 0) o.threads = defaultThreads();
    return o;
}

} // namespace

int defaultThreads() {
    return kDefaultThreads;
}

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    std::string estimateOnly; // an option given that means something with --estimate only

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" stands for standard input or output and so counts as a file name, as does an
        // empty argument. After "--" even "--var" is a file name.
        if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        // Only long options split, and at the first equals sign: "--plot=a=b.png" gives the name
        // --plot and the value "a=b.png", while "-q=1" stays whole and ends as an unknown option.
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        // Options with a value take the next argument whatever it looks like, so "--seed -5"
        // and "--var -1" work.
        auto value = [&]() -> std::string {
            // An empty inline value still counts as given, so "--raw=" does not swallow the next
            // argument; options that need text test for emptiness themselves.
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
            // Moves the loop's own index past the value, so a branch must call this once at most,
            // or it would eat a second argument.
            return args[++i];
        };
        auto flag = [&](bool& target) {
            // Refusing a value keeps "--quiet=no" from being taken as a plain --quiet.
            if (inlineValue) throw UsageError(name + " takes no value");
            target = true;
        };

        if (name == "--var") {
            o.var = parseFloatRange(name, value(), "variances");
        } else if (name == "--uvar") {
            o.uvar = parseFloatRange(name, value(), "variances");
        } else if (name == "--hcorr") {
            // The correlations are tested here only for being finite numbers; further limits are
            // left to checkFilterArguments.
            o.hcorr = parseNumber(name, value());
        } else if (name == "--vcorr") {
            o.vcorr = parseNumber(name, value());
        } else if (name == "--seed") {
            o.seed = parseInt(name, value(), INT_MIN, INT_MAX);
        } else if (name == "--constant") {
            flag(o.constant);
        } else if (name == "--no-sse2") {
            flag(o.noSse2);
        } else if (name == "--curve") {
            // Commas may separate the points too, so a curve fits in one shell word.
            o.curve = value();
            std::replace(o.curve->begin(), o.curve->end(), ',', ' ');
        } else if (name == "--shadows" || name == "--midtones" || name == "--highlights") {
            // Read before the target is chosen, so the three gains share one range check and one
            // message.
            const double v = parseFloatRange(name, value(), "gains");
            (name == "--shadows"    ? o.shadows
             : name == "--midtones" ? o.midtones
                                    : o.highlights) = v;
        } else if (name == "--raw") {
            o.raw = value();
            if (o.raw.empty()) throw UsageError("--raw expects WxH:PIXFMT");
        } else if (name == "--frames") {
            o.frames = parseInt(name, value(), 1, INT_MAX);
        } else if (name == "--start") {
            // A start must lie below --frames, which goes up to INT_MAX, so INT_MAX - 1 is the
            // highest that can ever be valid.
            o.start = parseInt(name, value(), 0, INT_MAX - 1);
        } else if (name == "--threads") {
            o.threads = parseInt(name, value(), 1, kMaxThreads);
        } else if (name == "--quiet" || name == "-q") {
            flag(o.quiet);
        } else if (name == "--stats") {
            flag(o.stats);
        } else if (name == "--preview") {
            o.preview = value();
            if (o.preview.empty()) throw UsageError("--preview expects a file name");
        } else if (name == "--preview-frame") {
            o.previewFrame = parseInt(name, value(), 0, INT_MAX - 1);
        } else if (name == "--plugin") {
            o.plugin = value();
            if (o.plugin.empty()) throw UsageError("--plugin expects a file name");
        } else if (name == "--sample") {
            o.sample = value();
            if (o.sample.empty()) throw UsageError("--sample expects WxH:FRAMES");
        } else if (name == "--av1-grain-table") {
            o.av1GrainTable = value();
            if (o.av1GrainTable.empty()) throw UsageError("--av1-grain-table expects a file name");
        } else if (name == "--estimate") {
            flag(o.estimate);
        } else if (name == "--denoised" || name == "--plot") {
            std::string& target = name == "--denoised" ? o.denoised : o.plot;
            target = value();
            if (target.empty()) throw UsageError(name + " expects a file name");
        } else if (name == "--print") {
            o.print = value();
            if (o.print != "script" && o.print != "options" && o.print != "json") {
                throw UsageError("--print expects script, options or json, got '" + o.print + "'");
            }
            // Remembered instead of refused at once, because --estimate may still follow later on
            // the command line.
            estimateOnly = name;
        } else if (name == "--json") {
            // Exists only so that flag can refuse "--json=x"; the result is the print form set
            // below. Between --json and --print the last one given wins.
            bool json = false;
            flag(json);
            o.print = "json";
            estimateOnly = name;
        } else if (name == "--every") {
            o.every = parseInt(name, value(), 1, INT_MAX);
            estimateOnly = name;
        } else if (name == "--help" || name == "-h") {
            flag(o.help);
        } else if (name == "--version") {
            flag(o.version);
        } else {
            throw UsageError("unknown option '" + arg + "'");
        }
    }

    // Help and version skip the checks on combinations and file names, but an unknown option or
    // malformed value anywhere on the line has already thrown by now.
    if (o.help || o.version) return o;
    // Runs before the filter's own check so that a bad curve is reported with the --curve prefix.
    checkCurve(o);
    checkFilterArguments(o);
    // These two are recorded after the loop and override what it stored: "--plot p.png --every 2"
    // without --estimate complains about --plot.
    if (!o.denoised.empty()) estimateOnly = "--denoised";
    if (!o.plot.empty()) estimateOnly = "--plot";
    // Must come before the table test: --estimate together with --av1-grain-table is an estimate
    // that also writes a table, and the other order would drop the estimate. main tests them in
    // the same order.
    if (o.estimate) return estimateJob(std::move(o), positional);
    if (!estimateOnly.empty()) throw UsageError(estimateOnly + " needs --estimate");
    if (!o.av1GrainTable.empty()) return grainTableJob(std::move(o), positional);

    // The test pattern takes INPUT's place, which leaves OUTPUT as the only file name.
    const size_t wanted = o.sample.empty() ? 2 : 1;
    if (positional.size() != wanted) {
        if (!o.sample.empty()) {
            throw UsageError("with --sample, give OUTPUT only (got " +
                             std::to_string(positional.size()) + " file arguments)");
        }
        throw UsageError(positional.size() < 2 ? "missing INPUT or OUTPUT"
                                               : "too many arguments: expected INPUT OUTPUT");
    }
    if (o.sample.empty()) {
        o.input = positional[0];
        o.output = positional[1];
    } else {
        if (!o.raw.empty()) throw UsageError("--sample and --raw cannot be combined");
        o.output = positional[0];
    }
    // The frame count covers the whole clip, not what is left after the start: with --frames 100,
    // --start 99 leaves one frame and --start 100 is refused.
    if (o.frames && o.start >= *o.frames) {
        throw UsageError("--start " + std::to_string(o.start) + " is not below --frames " +
                         std::to_string(*o.frames));
    }
    // The preview frame is numbered within the whole clip, so it must lie from --start up to but
    // not including --frames. With --start 50 and --frames 100, frames 50 to 99 are accepted.
    if (o.previewFrame) {
        if (o.preview.empty()) throw UsageError("--preview-frame needs --preview");
        if (*o.previewFrame < o.start) {
            throw UsageError("--preview-frame " + std::to_string(*o.previewFrame) +
                             " comes before --start " + std::to_string(o.start));
        }
        if (o.frames && *o.previewFrame >= *o.frames) {
            throw UsageError("--preview-frame " + std::to_string(*o.previewFrame) +
                             " is not below --frames " + std::to_string(*o.frames));
        }
    }
    if (o.threads == 0) o.threads = defaultThreads();
    return o;
}

// The defaults quoted here are typed by hand: a change to kDefaultThreads, the filter's defaults
// or the limits in parseOptions must be repeated in this text.
std::string helpText() {
    return "Usage: mottle [options] INPUT OUTPUT\n"
           "       mottle [options] --av1-grain-table FILE [INPUT]\n"
           "       mottle --estimate [options] INPUT\n"
           "Adds film grain to YUV4MPEG2 or raw video. INPUT and OUTPUT are files, or - for\n"
           "standard input and output; the output has the input's container and layout.\n"
           "\n"
           "Filter (the script parameters, same defaults):\n"
           "  --var F            luma noise variance, in squared 8-bit units (1.0)\n"
           "  --uvar F           chroma noise variance (0.0)\n"
           "  --hcorr F          horizontal correlation, 0.0 to 1.0 (0.0)\n"
           "  --vcorr F          vertical correlation, 0.0 to 1.0 (0.0)\n"
           "  --seed N           noise seed; negative or absent: from the clock, printed so the\n"
           "                     run can be repeated\n"
           "  --constant         the same grain on every frame\n"
           "  --no-sse2          scalar kernels only\n"
           "  --curve \"X:G ...\"  grain that follows brightness: gain G on the grain's\n"
           "                     amplitude at level X (0-255 at every depth), linear between\n"
           "                     points, flat beyond the ends; up to 16 points\n"
           "  --shadows G, --midtones G, --highlights G\n"
           "                     the same through points at 16, 128 and 235 (unset: 1.0); not\n"
           "                     with --curve\n"
           "\n"
           "Input:\n"
           "  --raw WxH:PIXFMT   raw frames of an ffmpeg pixel format (e.g. "
           "1920x1080:yuv420p10le)\n"
           "                     instead of YUV4MPEG2\n"
           "  --frames N         frame count of the whole clip (the grain depends on it, up to\n"
           "                     256); default: counted from a regular file, else 256 or more\n"
           "  --start N          INPUT starts at frame N of the clip: chunks run with the same\n"
           "                     --frames give, end to end, the bytes of one whole run\n"
           "  --sample WxH:N     filter a built-in moving test pattern (4:2:0, 8-bit) of N "
           "frames;\n"
           "                     give OUTPUT only\n"
           "\n"
           "AV1:\n"
           "  --av1-grain-table FILE  write the grain options as an AV1 film grain table for\n"
           "                     aomenc --film-grain-table, and filter nothing; give INPUT (only\n"
           "                     its header is read) or --raw WxH:PIXFMT alone\n"
           "\n"
           "Estimating grain (--estimate INPUT prints the filter's parameters that reproduce\n"
           "INPUT's grain):\n"
           "  --denoised CLEAN   the clip after a denoiser: the grain is INPUT - CLEAN\n"
           "                     (default: found in INPUT's flat blocks)\n"
           "  --print FORM       script (a script line, the default), options (this tool's\n"
           "                     options, one shell word each) or json\n"
           "  --json             --print json\n"
           "  --every N          measure every N-th frame (default 1)\n"
           "  --plot FILE.png    the grain's strength per brightness band and the fitted curve\n"
           "  --av1-grain-table FILE  also write the estimate as an AV1 film grain table, one\n"
           "                     entry per segment of constant grain\n"
           "\n"
           "Running:\n"
           "  --threads N        filter threads, all sharing one filter (default 1: the\n"
           "                     stream's reading and writing bound the speed, and more\n"
           "                     threads were slower in every case measured; the output is\n"
           "                     the same for every N)\n"
           "  --plugin PATH      the plugin library (default: $MOTTLE_PLUGIN, else the first\n"
           "                     found beside the tool, in the install's plugin folder, in\n"
           "                     ~/.local/lib/avisynth/, in the configured plugin folder)\n"
           "  --preview FILE.png input and output of one frame side by side, labelled, with\n"
           "                     a 4x centre crop below; YUV shown as RGB with BT.709\n"
           "                     limited-range matrices\n"
           "  --preview-frame N  the frame for --preview (default: the first one filtered)\n"
           "  --stats            where the time went, on standard error\n"
           "  -q, --quiet        only errors and warnings on standard error (no seed, no\n"
           "                     progress)\n"
           "  -h, --help         this text\n"
           "  --version          the version\n"
           "\n"
           "Progress goes to standard error while it is a terminal. Exit status: 0 done, 1 the\n"
           "run failed, 2 bad command line.\n";
}

std::string versionText() {
    // The line brings its own newline, as main prints it with fputs, which adds none.
    return std::string("mottle ") + MOTTLE_VERSION_STRING + "\n";
}

} // namespace tool
