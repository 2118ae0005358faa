#include "pipeline.h"

#include "host.h"
#include "output_file.h"
#include "preview.h"
#include "progress.h"
#include "sample.h"
#include "video_io.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tool {
namespace {

using Clock = std::chrono::steady_clock;

// Frame count of a clip whose length nobody knows: every count from 256 up gives the same grain,
// and the largest keeps every frame number of a long stream inside the clip.
constexpr int kUnknownFrames = INT_MAX;
constexpr size_t kStreamBuffer = size_t{1} << 20;
constexpr size_t kMaxFrameHeader = 4096;
constexpr size_t kPoolFrames = 64;

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void note(const std::string& text) {
    std::fprintf(stderr, "mottle: %s\n", text.c_str());
}

// Counts the time spent inside the stream's own reads and writes, for --stats.
class TimedSource final : public ByteSource {
  public:
    TimedSource(std::unique_ptr<ByteSource> s, double& total)
        : inner(std::move(s)), seconds(total) {}
    size_t read(void* dst, size_t size) override {
        const auto t = Clock::now();
        const size_t n = inner->read(dst, size);
        seconds += secondsSince(t);
        return n;
    }
    int get() override { return inner->get(); }

  private:
    std::unique_ptr<ByteSource> inner;
    double& seconds;
};

class TimedSink final : public ByteSink {
  public:
    TimedSink(std::unique_ptr<ByteSink> s, double& total) : inner(std::move(s)), seconds(total) {}
    void write(const void* src, size_t size) override {
        const auto t = Clock::now();
        inner->write(src, size);
        seconds += secondsSince(t);
    }
    void flush() override {
        const auto t = Clock::now();
        inner->flush();
        seconds += secondsSince(t);
    }

  private:
    std::unique_ptr<ByteSink> inner;
    double& seconds;
};

PVideoFrame copyFrame(host::Environment& env, const VideoInfo& vi, const PVideoFrame& src) {
    PVideoFrame dst = env.NewVideoFrame(vi);
    for (const int plane : host::planesOf(vi)) {
        const int rowSize = src->GetRowSize(plane), height = src->GetHeight(plane);
        const BYTE* from = src->GetReadPtr(plane);
        BYTE* to = dst->GetWritePtr(plane);
        for (int y = 0; y < height; ++y) {
            std::memcpy(to + static_cast<ptrdiff_t>(y) * dst->GetPitch(plane),
                        from + static_cast<ptrdiff_t>(y) * src->GetPitch(plane),
                        static_cast<size_t>(rowSize));
        }
    }
    return dst;
}

PVideoFrame blankFrame(host::Environment& env, const VideoInfo& vi) {
    PVideoFrame f = env.NewVideoFrame(vi);
    for (const int plane : host::planesOf(vi)) {
        BYTE* p = f->GetWritePtr(plane);
        for (int y = 0; y < f->GetHeight(plane); ++y) {
            std::memset(p + static_cast<ptrdiff_t>(y) * f->GetPitch(plane), 0,
                        static_cast<size_t>(f->GetRowSize(plane)));
        }
    }
    return f;
}

// What ran out of memory, with the frame size that needed it; purpose reads "to read it".
std::string noMemory(const std::string& purpose, const VideoInfo& vi) {
    return "not enough memory " + purpose + " (" + std::to_string(vi.width) + "x" +
           std::to_string(vi.height) + " frames)";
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

// The source clip's producer. Workers ask for frames in about the order they are served, from
// several threads; the stream can only be read forward, so frames read ahead of their request are
// parked here until asked for, and each is handed out once, so the filter writes it in place.
class Feeder {
  public:
    Feeder(FrameReader& r, host::Environment& e, int firstFrame, int previewAt, double& readTime)
        : reader(r), env(e), vi(r.format().vi), start(firstFrame), previewIndex(previewAt),
          readSeconds(readTime) {}

    PVideoFrame get(int n) {
        const int i = n - start;
        std::unique_lock<std::mutex> guard(lock);
        if (i < 0) throw host::Error("frame " + std::to_string(n) + " comes before --start");
        if (const auto it = parked.find(i); it != parked.end()) {
            PVideoFrame f = std::move(it->second);
            parked.erase(it);
            return f;
        }
        if (i < nextIndex && !atEnd(i)) {
            throw host::Error("frame " + std::to_string(n) +
                              " asked for twice; the input cannot be read again");
        }
        if (error) throw StreamError(*error);
        try {
            while (!ended && nextIndex <= i) {
                PVideoFrame f = takeFrame();
                bool got = false;
                const auto t = Clock::now();
                try {
                    got = reader.readFrame(f);
                } catch (const std::exception& e) {
                    error = e.what();
                    throw;
                }
                readSeconds += secondsSince(t);
                if (!got) {
                    ended = true;
                    endIndex = nextIndex;
                    break;
                }
                params[nextIndex] = reader.lastFrameParams();
                if (nextIndex == previewIndex) previewInput = copyFrame(env, vi, f);
                if (nextIndex == i) {
                    ++nextIndex;
                    return f;
                }
                parked.emplace(nextIndex++, std::move(f));
            }
        } catch (const std::bad_alloc&) {
            // Numbered as the reader numbers its frames, since it takes the reader's place.
            error = "frame " + std::to_string(nextIndex) + ": " + noMemory("to read it", vi);
            throw StreamError(*error);
        }
        // Past the end of an input of unknown length: the sink drops these unwritten.
        guard.unlock();
        try {
            return blankFrame(env, vi);
        } catch (const std::bad_alloc&) {
            throw host::Error(noMemory("for a frame", vi));
        }
    }

    // Gives back a frame the sink has written. Fresh frames for every read made the allocator
    // hand each one's pages back to the kernel and fault them in again (several times the
    // copying's cost with many threads); a few frames going round avoid that.
    void recycle(PVideoFrame f) {
        const std::lock_guard<std::mutex> guard(lock);
        if (pool.size() < kPoolFrames) pool.push_back(std::move(f));
    }

    // Index i (0-based within the input) lies past the input's last frame.
    bool pastEnd(int i) {
        const std::lock_guard<std::mutex> guard(lock);
        return atEnd(i);
    }

    std::string takeParams(int i) {
        const std::lock_guard<std::mutex> guard(lock);
        const auto it = params.find(i);
        if (it == params.end()) return {};
        std::string p = std::move(it->second);
        params.erase(it);
        return p;
    }

    // After the last frame wanted from an input counted in advance: reports a truncated or
    // malformed frame after it, which the count left out.
    void checkEnd() {
        const std::lock_guard<std::mutex> guard(lock);
        if (ended || error) return;
        PVideoFrame f = frameAfterTheLast();
        reader.readFrame(f);
    }

    // After the last frame of a clip of unknown length: true when the input holds another frame,
    // which no frame number is left for.
    bool moreFrames() {
        const std::lock_guard<std::mutex> guard(lock);
        if (ended || error) return false;
        PVideoFrame f = frameAfterTheLast();
        return reader.readFrame(f);
    }

    std::optional<std::string> failure() {
        const std::lock_guard<std::mutex> guard(lock);
        return error;
    }

    PVideoFrame preview() {
        const std::lock_guard<std::mutex> guard(lock);
        return previewInput;
    }

  private:
    bool atEnd(int i) const { return ended && i >= endIndex; }

    // Called with the lock held: a frame to read the one after the last wanted into.
    PVideoFrame frameAfterTheLast() {
        try {
            return takeFrame();
        } catch (const std::bad_alloc&) {
            error = "frame " + std::to_string(nextIndex) + ": " + noMemory("to read it", vi);
            throw StreamError(*error);
        }
    }

    // Called with the lock held. A recycled frame may still be held by the frame server for a
    // moment after the sink returned; such a one is dropped rather than waited for.
    PVideoFrame takeFrame() {
        while (!pool.empty()) {
            PVideoFrame f = std::move(pool.back());
            pool.pop_back();
            if (f->IsWritable()) return f;
        }
        return env.NewVideoFrame(vi);
    }

    FrameReader& reader;
    host::Environment& env;
    const VideoInfo vi;
    const int start;
    const int previewIndex;
    double& readSeconds;

    std::mutex lock;
    int nextIndex = 0;
    bool ended = false;
    int endIndex = 0;
    std::optional<std::string> error;
    std::map<int, PVideoFrame> parked;
    std::map<int, std::string> params;
    std::vector<PVideoFrame> pool;
    PVideoFrame previewInput;
};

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

} // namespace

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

std::optional<long long> countFrames(int fd, long long start, const StreamFormat& format) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || format.frameBytes == 0) return {};
    const long long size = st.st_size;
    const long long frameBytes = static_cast<long long>(format.frameBytes);
    if (!format.y4m) return size > start ? (size - start) / frameBytes : 0;

    long long pos = start + static_cast<long long>(format.y4mHeader.size()) + 1;
    long long count = 0;
    char line[kMaxFrameHeader];
    while (pos < size) {
        const ssize_t got = pread(fd, line, sizeof line, static_cast<off_t>(pos));
        if (got <= 0) break;
        const void* newline = std::memchr(line, '\n', static_cast<size_t>(got));
        if (!newline || got < 5 || std::memcmp(line, "FRAME", 5) != 0) break;
        pos += static_cast<const char*>(newline) - line + 1;
        if (size - pos < frameBytes) break;
        pos += frameBytes;
        ++count;
    }
    return count;
}

void runPipeline(const Options& o, const std::string& pluginPath) {
    const auto began = Clock::now();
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

    Stats stats;
    Input in;
    try {
        openInput(o, in, o.stats ? &stats.readIo : nullptr);
    } catch (const std::bad_alloc&) {
        throw RunError("not enough memory to start reading " +
                       (in.name.empty() ? std::string("the input") : in.name));
    }
    const StreamFormat& format = in.reader->format();

    // The clip's frame count, and how many frames this run serves (when known in advance). An
    // unknown count is told apart by its own flag: --frames may name kUnknownFrames itself.
    long long total = 0;
    bool totalKnown = true;
    std::optional<long long> toServe;
    if (o.frames) {
        total = *o.frames;
        const long long room = total - o.start;
        toServe = in.frames ? std::min(*in.frames, room) : room;
    } else if (in.frames) {
        total = o.start + *in.frames;
        if (total > INT_MAX) throw RunError(in.name + ": too many frames");
        toServe = *in.frames;
    } else {
        total = kUnknownFrames;
        totalKnown = false;
    }
    // Only an input counted in advance can end before the frames the clip asks for; then the
    // frames after the last one served are checked for truncation.
    const bool inputLimited = in.frames && toServe && *toServe == *in.frames;

    int seed = 0;
    if (o.seed && *o.seed >= 0) {
        seed = *o.seed;
    } else {
        // Resolved here, not in the filter, so that every thread's instance gets the same seed.
        seed = static_cast<int>(std::time(nullptr));
    }

    const int previewIndex =
        o.preview.empty() ? -1 : (o.previewFrame ? *o.previewFrame : o.start) - o.start;
    if (previewIndex >= 0 && toServe && previewIndex >= *toServe) {
        throw RunError("--preview-frame " + std::to_string(previewIndex + o.start) +
                       " is past the last frame served (" + std::to_string(o.start + *toServe - 1) +
                       ")");
    }

    host::Environment env;
    try {
        env.loadPlugin(pluginPath);
    } catch (...) {
        throw RunError(host::currentErrorMessage());
    }

    Feeder feeder(*in.reader, env, o.start, previewIndex, stats.read);
    VideoInfo vi = format.vi;
    vi.num_frames = static_cast<int>(total);
    const PClip source(
        new host::SourceClip(vi, [&feeder](int n, IScriptEnvironment*) { return feeder.get(n); }));

    std::vector<AVSValue> args{AVSValue(source)};
    std::vector<std::string> names{""};
    auto named = [&](const char* name, const AVSValue& value) {
        args.push_back(value);
        names.emplace_back(name);
    };
    if (o.var) named("var", *o.var);
    if (o.uvar) named("uvar", *o.uvar);
    if (o.hcorr) named("hcorr", *o.hcorr);
    if (o.vcorr) named("vcorr", *o.vcorr);
    named("seed", seed);
    if (o.constant) named("constant", true);
    if (o.noSse2) named("sse2", false);

    const auto setupBegan = Clock::now();
    std::unique_ptr<host::FrameServer> server;
    try {
        server = std::make_unique<host::FrameServer>(env, "Mottle", args, names, o.threads);
    } catch (...) {
        throw RunError(namingMemory(host::currentErrorMessage(), "to set up the filter",
                                    "to set up the filter", format.vi));
    }
    stats.setup = secondsSince(setupBegan);
    // Said once the filter exists, so that a refused run prints only its error.
    if (!o.quiet && !(o.seed && *o.seed >= 0)) note("seed " + std::to_string(seed));
    if (!o.quiet && !totalKnown) {
        note("the frame count of " + in.name +
             " is unknown (not a regular file); assuming 256 or more, as --frames N would give "
             "for any N >= 256");
    }

    OutputFile output(o.output);
    std::setvbuf(output.file(), nullptr, _IOFBF, kStreamBuffer);
    std::unique_ptr<ByteSink> sinkBytes = fileSink(output.file(), output.name());
    if (o.stats) sinkBytes = std::make_unique<TimedSink>(std::move(sinkBytes), stats.writeIo);
    const std::unique_ptr<FrameWriter> writer = openWriter(std::move(sinkBytes), format);

    std::optional<long> progressTotal;
    if (toServe) progressTotal = *toServe;
    Progress progress(!o.quiet && isatty(STDERR_FILENO), progressTotal);
    long written = 0;
    PVideoFrame previewOutput;
    std::optional<std::string> sinkError;

    const auto sink = [&](int n, const PVideoFrame& frame) {
        const int i = n - o.start;
        if (feeder.pastEnd(i)) throw EndOfInput{};
        const auto t = Clock::now();
        try {
            writer->writeFrame(frame, feeder.takeParams(i));
        } catch (const std::bad_alloc&) {
            sinkError = "frame " + std::to_string(n) + ": " + noMemory("to write it", format.vi);
            throw;
        } catch (const std::exception& e) {
            sinkError = e.what();
            throw;
        }
        stats.write += secondsSince(t);
        if (i == previewIndex) {
            previewOutput = frame;
        } else {
            feeder.recycle(frame);
        }
        progress.update(++written);
    };

    const auto serveBegan = Clock::now();
    const long long count = toServe ? *toServe : total - o.start;
    bool pastLastNumber = false;
    try {
        if (count > 0) server->serve(o.start, static_cast<int>(count), sink);
        if (inputLimited) feeder.checkEnd();
        if (!totalKnown) pastLastNumber = feeder.moreFrames();
    } catch (const EndOfInput&) {
    } catch (...) {
        progress.finish(written);
        if (sinkError) throw RunError(*sinkError);
        if (const auto failure = feeder.failure()) throw RunError(*failure);
        try {
            throw;
        } catch (const std::system_error& e) {
            // Only starting the workers throws this here: too little memory for their stacks,
            // or the process limit reached.
            throw RunError("cannot start " + std::to_string(server->threads()) +
                           " filter threads: " + e.code().message());
        } catch (...) {
            throw RunError(namingMemory(host::currentErrorMessage(), "to filter it",
                                        "for the frames in flight", format.vi));
        }
    }
    progress.finish(written);
    if (pastLastNumber) throw RunError(in.name + ": too many frames");
    stats.wait = secondsSince(serveBegan) - stats.write;

    writer->finish();
    if (previewIndex >= 0) {
        const PVideoFrame before = feeder.preview();
        if (!before || !previewOutput) {
            throw RunError("--preview-frame " + std::to_string(previewIndex + o.start) +
                           " is past the end of " + in.name + " (" + std::to_string(written) +
                           " frames)");
        }
        OutputFile png(o.preview);
        try {
            writePng(png.file(), composePreview(frameToRgb(format.vi, before),
                                                frameToRgb(format.vi, previewOutput)));
        } catch (const std::bad_alloc&) {
            throw RunError(o.preview + ": " + noMemory("for the preview", format.vi));
        } catch (const std::runtime_error& e) {
            throw RunError(o.preview + ": " + e.what());
        }
        png.commit();
    }
    output.commit();

    if (o.stats) {
        stats.total = secondsSince(began);
        const double fps = stats.total > 0 ? static_cast<double>(written) / stats.total : 0.0;
        char buf[512];
        std::snprintf(
            buf, sizeof buf,
            "stats: %ld frames of %dx%d in %.3f s (%.1f fps), %d threads\n"
            "  filter setup (noise, one instance a thread) %8.3f s\n"
            "  input: read from the stream               %8.3f s\n"
            "  input: parse + copy into host frames      %8.3f s  (worker threads)\n"
            "  output: copy out of host frames           %8.3f s\n"
            "  output: write to the stream               %8.3f s\n"
            "  waiting for filtered frames               %8.3f s",
            written, format.vi.width, format.vi.height, stats.total, fps, server->threads(),
            stats.setup, stats.readIo, std::max(stats.read - stats.readIo, 0.0),
            std::max(stats.write - stats.writeIo, 0.0), stats.writeIo, std::max(stats.wait, 0.0));
        note(buf);
    }
}

} // namespace tool
