#include "pipeline.h"

#include "feeder.h"
#include "grain/grain.h"
#include "host.h"
#include "noise/noise_build.h"
#include "output_file.h"
#include "plugin_path.h"
#include "preview.h"
#include "progress.h"
#include "sample.h"
#include "timing.h"
#include "video_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tool {
namespace {

// Frame count of a clip whose length nobody knows: every count from 256 up gives the same grain,
// and the largest keeps every frame number of a long stream inside the clip.
constexpr int kUnknownFrames = INT_MAX;
constexpr size_t kStreamBuffer = size_t{1} << 20;

void note(const std::string& text) {
    std::fprintf(stderr, "mottle: %s\n", text.c_str());
}

// The frame server hands a worker's failure on as text, so an allocation that failed inside the
// filter or the host arrives as bad_alloc's own what(), after the frame number.
// Without a frame number it failed on the calling thread, between frames.
std::string namingMemory(std::string message, const std::string& purpose,
                         const std::string& purposeBetweenFrames, const VideoInfo& vi) {
    const std::string badAlloc = std::bad_alloc().what();
    if (message == badAlloc) return noMemory(purposeBetweenFrames, vi);
    const std::string framed = ": " + badAlloc;
    if (message.size() > framed.size() &&
        message.compare(message.size() - framed.size(), framed.size(), framed) == 0) {
        message.replace(message.size() - badAlloc.size(), badAlloc.size(), noMemory(purpose, vi));
    }
    return message;
}

// Thrown by the sink at the end of an input of unknown length, to stop the frame server.
struct EndOfInput {};

struct Input {
    std::FILE* file = nullptr;
    bool ownsFile = false;
    std::string name;
    std::unique_ptr<FrameReader> reader;
    std::optional<long long> frames; // whole frames in the input, when known in advance
    ~Input() {
        reader.reset();
        if (ownsFile && file) std::fclose(file);
    }
};

struct Stats {
    double setup = 0, readIo = 0, read = 0, writeIo = 0, write = 0, wait = 0, total = 0;
};

void openInput(const Options& o, Input& in, double* readIo) {
    std::unique_ptr<ByteSource> source;
    long long startOffset = 0;
    if (!o.sample.empty()) {
        const SampleShape shape = parseSampleShape(o.sample);
        in.name = "sample";
        in.frames = shape.frames;
        source = sampleSource(shape);
    } else {
        if (o.input == "-") {
            in.file = stdin;
            in.name = "standard input";
        } else {
            in.file = std::fopen(o.input.c_str(), "rb");
            if (!in.file) throw RunError(o.input + ": " + std::strerror(errno));
            in.ownsFile = true;
            in.name = o.input;
        }
        struct stat st {};
        if (fstat(fileno(in.file), &st) == 0 && S_ISDIR(st.st_mode)) {
            throw RunError(in.name + ": is a directory");
        }
        if (o.output != "-" ? sameRegularFile(fileno(in.file), o.output)
                            : sameRegularFile(fileno(in.file), STDOUT_FILENO)) {
            throw UsageError(
                "OUTPUT " +
                (o.output == "-" ? std::string("(standard output)") : "'" + o.output + "'") +
                " is the same file as INPUT " +
                (o.input == "-" ? std::string("(standard input)") : "'" + o.input + "'") +
                "; refusing to overwrite the input");
        }
        if (!o.preview.empty() && sameRegularFile(fileno(in.file), o.preview)) {
            throw UsageError(
                "--preview '" + o.preview + "' is the same file as INPUT " +
                (o.input == "-" ? std::string("(standard input)") : "'" + o.input + "'") +
                "; refusing to overwrite the input");
        }
        startOffset = lseek(fileno(in.file), 0, SEEK_CUR);
        // Left at the size glibc picks (it ignores the size without a buffer): payloads are read
        // in whole planes, which glibc reads straight into the frame past its buffer, so a
        // larger buffer only copies more of each plane through itself (measured at 1080p: user
        // time up by more than half, wall time no better).
        std::setvbuf(in.file, nullptr, _IOFBF, kStreamBuffer);
        source = fileSource(in.file, in.name);
    }
    if (readIo) source = std::make_unique<TimedSource>(std::move(source), *readIo);

    if (!o.raw.empty()) {
        StreamFormat format;
        try {
            format = parseRawFormat(o.raw);
        } catch (const StreamError& e) {
            throw UsageError(std::string("--raw: ") + e.what());
        }
        in.reader = openRaw(std::move(source), format);
    } else {
        in.reader = openY4m(std::move(source));
    }
    if (in.file && startOffset >= 0 && !in.frames) {
        in.frames = countFrames(fileno(in.file), startOffset, in.reader->format());
    }
}

// Refusals that need no file opened: a missing PNG library, standard output closed or a
// terminal, and a preview that would land on the video.
void checkOutputs(const Options& o) {
    if (!o.preview.empty() && !previewSupported()) {
        throw UsageError("--preview needs PNG support, which this build of mottle lacks");
    }
    // Checked before any file is opened: the input would take the free descriptor 1 and then
    // pass for standard output.
    if (o.output == "-" && fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        throw RunError(std::string("standard output: ") + std::strerror(errno));
    }
    if (o.output == "-" && isatty(STDOUT_FILENO)) {
        throw UsageError("refusing to write video to a terminal; redirect standard output");
    }

    // The preview is written first, so the video's rename would silently replace it; on
    // standard output it would trail the video and spoil the stream.
    if (!o.preview.empty() &&
        (o.output == "-" ? o.preview == "-" : sameOutputPath(o.preview, o.output))) {
        throw UsageError("--preview '" + o.preview + "' names OUTPUT '" + o.output +
                         "' too; give the preview a file of its own");
    }
}

void openInputOrSay(const Options& o, Input& in, double* readIo) {
    try {
        openInput(o, in, readIo);
    } catch (const std::bad_alloc&) {
        throw RunError("not enough memory to start reading " +
                       (in.name.empty() ? std::string("the input") : in.name));
    }
}

// The clip's frame count, and how many frames this run serves (when known in advance).
struct FramePlan {
    long long total = 0;
    // An unknown count is told apart by its own flag: --frames may name kUnknownFrames itself.
    bool totalKnown = true;
    std::optional<long long> toServe;
    // Only an input counted in advance can end before the frames the clip asks for; then the
    // frames after the last one served are checked for truncation.
    bool inputLimited = false;
};

FramePlan planFrames(const Options& o, const Input& in) {
    FramePlan plan;
    if (o.frames) {
        plan.total = *o.frames;
        const long long room = plan.total - o.start;
        plan.toServe = in.frames ? std::min(*in.frames, room) : room;
    } else if (in.frames) {
        plan.total = o.start + *in.frames;
        if (plan.total > INT_MAX) throw RunError(in.name + ": too many frames");
        plan.toServe = *in.frames;
    } else {
        plan.total = kUnknownFrames;
        plan.totalKnown = false;
    }
    plan.inputLimited = in.frames && plan.toServe && *plan.toServe == *in.frames;
    return plan;
}

// Resolved here, not in the filter, so that every thread's instance gets the same seed.
int resolveSeed(const Options& o) {
    return o.seed && *o.seed >= 0 ? *o.seed : grain::freshSeed();
}

// The preview frame's index within the input, or -1 for none.
int previewIndexOf(const Options& o, const FramePlan& plan) {
    const int index =
        o.preview.empty() ? -1 : (o.previewFrame ? *o.previewFrame : o.start) - o.start;
    if (index >= 0 && plan.toServe && index >= *plan.toServe) {
        throw RunError("--preview-frame " + std::to_string(index + o.start) +
                       " is past the last frame served (" +
                       std::to_string(o.start + *plan.toServe - 1) + ")");
    }
    return index;
}

void loadPlugin(host::Environment& env, const std::string& explicitPath,
                const PluginLayout& layout) {
    std::string pluginPath;
    try {
        pluginPath = findPlugin(explicitPath, layout);
    } catch (const std::runtime_error& e) {
        throw RunError(e.what());
    }
    try {
        env.loadPlugin(pluginPath);
    } catch (...) {
        throw RunError(host::currentErrorMessage());
    }
}

// The script call's arguments: the source, then only the filter options given.
struct FilterCall {
    std::vector<AVSValue> args;
    std::vector<std::string> names;
};

FilterCall filterCall(const Options& o, const PClip& source, int seed) {
    FilterCall call{{AVSValue(source)}, {""}};
    auto named = [&](const char* name, const AVSValue& value) {
        call.args.push_back(value);
        call.names.emplace_back(name);
    };
    if (o.var) named("var", *o.var);
    if (o.uvar) named("uvar", *o.uvar);
    if (o.hcorr) named("hcorr", *o.hcorr);
    if (o.vcorr) named("vcorr", *o.vcorr);
    named("seed", seed);
    if (o.constant) named("constant", true);
    if (o.noSse2) named("sse2", false);
    if (o.curve) named("curve", o.curve->c_str());
    if (o.shadows) named("shadows", *o.shadows);
    if (o.midtones) named("midtones", *o.midtones);
    if (o.highlights) named("highlights", *o.highlights);
    return call;
}

std::unique_ptr<host::FrameServer> startFilter(host::Environment& env, const FilterCall& call,
                                               int threads, const VideoInfo& vi) {
    try {
        return std::make_unique<host::FrameServer>(env, "Mottle", call.args, call.names, threads);
    } catch (...) {
        throw RunError(namingMemory(host::currentErrorMessage(), "to set up the filter",
                                    "to set up the filter", vi));
    }
}

// Said once the filter exists, so that a refused run prints only its error.
void sayAssumptions(const Options& o, int seed, const FramePlan& plan, const Input& in) {
    if (o.quiet) return;
    if (!(o.seed && *o.seed >= 0)) note("seed " + std::to_string(seed));
    if (!plan.totalKnown) {
        note("the frame count of " + in.name +
             " is unknown (not a regular file); assuming 256 or more, as --frames N would give "
             "for any N >= 256");
    }
}

// The grain depends on the clip's frame count up to noise::kSeedTableMax. A chunk of unknown
// length takes the count as that or more, which a whole run of a shorter clip does not; once the
// chunk reaches that frame number the whole clip is long enough and the grains agree.
void warnOfUnknownChunkLength(const Options& o, const FramePlan& plan, const Input& in,
                              long written) {
    if (o.start == 0 || o.frames || plan.totalKnown || o.start + written >= noise::kSeedTableMax) {
        return;
    }
    note("warning: --start " + std::to_string(o.start) + " without --frames, and the length of " +
         in.name + " is unknown: the grain matches a whole run's only if the whole clip has " +
         std::to_string(noise::kSeedTableMax) +
         " frames or more; give --frames with the whole clip's frame count");
}

// The video's destination: the output file and the writer in the input's container.
struct VideoOutput {
    OutputFile file;
    std::unique_ptr<FrameWriter> writer;

    VideoOutput(const Options& o, const StreamFormat& format, double* writeIo) : file(o.output) {
        std::setvbuf(file.file(), nullptr, _IOFBF, kStreamBuffer);
        std::unique_ptr<ByteSink> bytes = fileSink(file.file(), file.name());
        if (writeIo) bytes = std::make_unique<TimedSink>(std::move(bytes), *writeIo);
        writer = openWriter(std::move(bytes), format);
    }
};

// What serving the frames left for the steps after it.
struct Served {
    long written = 0;
    PVideoFrame previewOutput;
};

Served serveFrames(const Options& o, const FramePlan& plan, const Input& in, Feeder& feeder,
                   host::FrameServer& server, FrameWriter& writer, int previewIndex, Stats& stats) {
    const VideoInfo& vi = in.reader->format().vi;
    std::optional<long> progressTotal;
    if (plan.toServe) progressTotal = *plan.toServe;
    Progress progress(!o.quiet && isatty(STDERR_FILENO), progressTotal);
    Served served;
    std::optional<std::string> sinkError;

    const auto sink = [&](int n, const PVideoFrame& frame) {
        const int i = n - o.start;
        if (feeder.pastEnd(i)) throw EndOfInput{};
        const auto t = Clock::now();
        try {
            writer.writeFrame(frame, feeder.takeParams(i));
        } catch (const std::bad_alloc&) {
            sinkError = "frame " + std::to_string(n) + ": " + noMemory("to write it", vi);
            throw;
        } catch (const std::exception& e) {
            sinkError = e.what();
            throw;
        }
        stats.write += secondsSince(t);
        if (i == previewIndex) {
            served.previewOutput = frame;
        } else {
            feeder.recycle(frame);
        }
        progress.update(++served.written);
    };

    const auto serveBegan = Clock::now();
    const long long count = plan.toServe ? *plan.toServe : plan.total - o.start;
    bool pastLastNumber = false;
    try {
        if (count > 0) server.serve(o.start, static_cast<int>(count), sink);
        if (plan.inputLimited) feeder.checkEnd();
        if (!plan.totalKnown) pastLastNumber = feeder.moreFrames();
    } catch (const EndOfInput&) {
        feeder.finish();
    } catch (...) {
        progress.finish(served.written);
        if (sinkError) throw RunError(*sinkError);
        if (const auto failure = feeder.failure()) throw RunError(*failure);
        try {
            throw;
        } catch (const std::system_error& e) {
            // Only starting the workers throws this here: too little memory for their stacks,
            // or the process limit reached.
            const int n = server.threads();
            throw RunError("cannot start " + std::to_string(n) +
                           (n == 1 ? " filter thread: " : " filter threads: ") +
                           e.code().message());
        } catch (...) {
            throw RunError(namingMemory(host::currentErrorMessage(), "to filter it",
                                        "for the frames in flight", vi));
        }
    }
    feeder.finish();
    progress.finish(served.written);
    if (pastLastNumber) throw RunError(in.name + ": too many frames");
    stats.wait = secondsSince(serveBegan) - stats.write;
    return served;
}

void writePreview(const Options& o, const Input& in, Feeder& feeder, const Served& served,
                  int previewIndex) {
    const VideoInfo& vi = in.reader->format().vi;
    const PVideoFrame before = feeder.preview();
    if (!before || !served.previewOutput) {
        throw RunError("--preview-frame " + std::to_string(previewIndex + o.start) +
                       " is past the end of " + in.name + " (" + std::to_string(served.written) +
                       " frames)");
    }
    OutputFile png(o.preview);
    try {
        writePng(png.file(),
                 composePreview(frameToRgb(vi, before), frameToRgb(vi, served.previewOutput),
                                previewIndex + o.start));
    } catch (const std::bad_alloc&) {
        throw RunError(o.preview + ": " + noMemory("for the preview", vi));
    } catch (const std::runtime_error& e) {
        throw RunError(o.preview + ": " + e.what());
    }
    png.commit();
}

void printStats(Stats& stats, Clock::time_point began, long written, const VideoInfo& vi,
                int threads) {
    stats.total = secondsSince(began);
    const double fps = stats.total > 0 ? static_cast<double>(written) / stats.total : 0.0;
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "stats: %ld frames of %dx%d in %.3f s (%.1f fps), %d %s\n"
                  "  filter setup (noise, one shared instance)   %8.3f s\n"
                  "  input: read from the stream               %8.3f s\n"
                  "  input: parse + copy into host frames      %8.3f s  (reader thread)\n"
                  "  output: copy out of host frames           %8.3f s\n"
                  "  output: write to the stream               %8.3f s\n"
                  "  waiting for filtered frames               %8.3f s",
                  written, vi.width, vi.height, stats.total, fps, threads,
                  threads == 1 ? "thread" : "threads", stats.setup, stats.readIo,
                  std::max(stats.read - stats.readIo, 0.0),
                  std::max(stats.write - stats.writeIo, 0.0), stats.writeIo,
                  std::max(stats.wait, 0.0));
    note(buf);
}

} // namespace

void runPipeline(const Options& o, const PluginLayout& plugin) {
    const auto began = Clock::now();
    checkOutputs(o);

    Stats stats;
    Input in;
    openInputOrSay(o, in, o.stats ? &stats.readIo : nullptr);
    const StreamFormat& format = in.reader->format();
    const FramePlan plan = planFrames(o, in);
    const int seed = resolveSeed(o);
    const int previewIndex = previewIndexOf(o, plan);

    host::Environment env;
    loadPlugin(env, o.plugin, plugin);
    // A few frames read ahead keep the reader busy while every filter thread has one in hand.
    const long long wanted = plan.toServe ? *plan.toServe : plan.total - o.start;
    Feeder feeder(*in.reader, env, o.start, previewIndex, stats.read, o.threads + 2, wanted);
    VideoInfo vi = format.vi;
    vi.num_frames = static_cast<int>(plan.total);
    const PClip source(
        new host::SourceClip(vi, [&feeder](int n, IScriptEnvironment*) { return feeder.get(n); }));

    const auto setupBegan = Clock::now();
    const std::unique_ptr<host::FrameServer> server =
        startFilter(env, filterCall(o, source, seed), o.threads, format.vi);
    stats.setup = secondsSince(setupBegan);
    sayAssumptions(o, seed, plan, in);

    VideoOutput output(o, format, o.stats ? &stats.writeIo : nullptr);
    const Served served =
        serveFrames(o, plan, in, feeder, *server, *output.writer, previewIndex, stats);
    output.writer->finish();
    if (previewIndex >= 0) writePreview(o, in, feeder, served, previewIndex);
    output.file.commit();
    warnOfUnknownChunkLength(o, plan, in, served.written);

    if (o.stats) printStats(stats, began, served.written, format.vi, server->threads());
}

} // namespace tool
