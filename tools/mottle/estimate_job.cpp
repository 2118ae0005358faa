// The --estimate run: reading the clip (and its clean copy), measuring the sampled frames, and
// writing what was asked for.
#include "estimate.h"

#include "grain_table_job.h"
#include "options.h"
#include "output_file.h"
#include "pipeline.h"
#include "video_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace tool {
namespace {

// Holds one opened clip. Only a file opened by path is closed in the destructor; standard input
// belongs to the process and stays open.
struct Input {
    std::FILE* file = nullptr;
    bool owned = false;
    std::unique_ptr<FrameReader> reader;
    ~Input() {
        if (owned) std::fclose(file);
    }
};

void open(Input& in, const std::string& path, const std::string& raw) {
    if (path == "-") {
        in.file = stdin;
    } else {
        in.file = std::fopen(path.c_str(), "rb");
        if (!in.file) throw RunError(path + ": " + std::strerror(errno));
        // Set only after fopen succeeds, so the throw above leaves the destructor with no null
        // handle to close.
        in.owned = true;
    }
    auto source = fileSource(in.file, path == "-" ? "standard input" : path);
    if (raw.empty()) {
        in.reader = openY4m(std::move(source));
        return;
    }
    // A StreamError from parsing the format or opening the raw reader becomes a usage error naming
    // --raw; one from the Y4M branch above passes through unchanged.
    try {
        in.reader = openRaw(std::move(source), parseRawFormat(raw));
    } catch (const StreamError& e) {
        throw UsageError(std::string("--raw: ") + e.what());
    }
}

estimate::Geometry geometryOf(const VideoInfo& vi) {
    const int bits = vi.BitsPerComponent();
    // unpack relies on this limit: past it, a sample takes either one byte or two.
    if (vi.IsRGB() || !vi.IsPlanar() || bits > 16) {
        throw RunError("--estimate measures planar YUV and greyscale video of 8 to 16 bits");
    }
    estimate::Geometry g;
    g.width = vi.width;
    g.height = vi.height;
    g.bits = bits;
    g.chroma = !vi.IsY();
    // Both chroma planes share the shifts read from U, and unpack sizes U and V alike from them.
    if (g.chroma) {
        g.chromaShiftX = vi.GetPlaneWidthSubsampling(PLANAR_U);
        g.chromaShiftY = vi.GetPlaneHeightSubsampling(PLANAR_U);
    }
    return g;
}

// The first three planes of a payload (Y U V, or Y alone). At 8 bits the picture takes the
// payload's bytes, and payload the picture's old ones.
void unpack(const estimate::Geometry& g, std::vector<uint8_t>& payload,
            estimate::Picture& picture) {
    // Counts are in samples, not bytes: 1920x1080 with both shifts 1 gives 2073600 luma and 960 *
    // 540 = 518400 per chroma plane, so the 8-bit offsets are 0, 2073600 and 2592000.
    const size_t luma = static_cast<size_t>(g.width) * static_cast<size_t>(g.height);
    const size_t chroma = static_cast<size_t>(g.width >> g.chromaShiftX) *
                          static_cast<size_t>(g.height >> g.chromaShiftY);
    const size_t counts[3] = {luma, chroma, chroma};
    if (g.bits == 8) {
        picture.bytes.swap(payload);
        picture.offsets = {0, luma, luma + chroma};
        return;
    }
    picture.planes.resize(g.chroma ? 3 : 1);
    const uint8_t* p = payload.data();
    for (size_t i = 0; i < picture.planes.size(); ++i) {
        std::vector<uint16_t>& plane = picture.planes[i];
        plane.resize(counts[i]);
        // Samples are stored low byte first: bytes 0x34, 0x02 become 0x0234, or 564, whatever the
        // host's byte order.
        for (size_t k = 0; k < counts[i]; ++k)
            plane[k] = static_cast<uint16_t>(p[2 * k] | p[2 * k + 1] << 8);
        p += counts[i] * 2;
    }
}

// A short write throws before commit is reached, so only text that fwrite took whole is committed.
void writeText(const std::string& path, const std::string& text) {
    OutputFile out(path);
    if (std::fwrite(text.data(), 1, text.size(), out.file()) != text.size()) {
        throw OutputError(out.name() + ": " + std::strerror(errno));
    }
    out.commit();
}

} // namespace

void runEstimate(const Options& o) {
    Input in, clean;
    open(in, o.input, o.raw);
    const StreamFormat& format = in.reader->format();
    const estimate::Geometry g = geometryOf(format.vi);
    if (!o.denoised.empty()) {
        open(clean, o.denoised, o.raw);
        const VideoInfo& a = format.vi;
        const VideoInfo& b = clean.reader->format().vi;
        // The clean copy is unpacked with INPUT's geometry, so its size and pixel type must match
        // exactly.
        if (a.width != b.width || a.height != b.height || a.pixel_type != b.pixel_type) {
            throw RunError("--denoised: '" + o.denoised +
                           "' has another size or format than INPUT");
        }
    }
    // Checked before any frame is read, so a refusal costs no measuring. Standard input and "-"
    // outputs have no path to compare.
    for (const std::string* path : {&o.av1GrainTable, &o.plot}) {
        if (!path->empty() && *path != "-" && in.owned && sameRegularFile(fileno(in.file), *path))
            throw UsageError("'" + *path + "' is the same file as INPUT; refusing to overwrite it");
    }

    // Blind, each sampled frame is measured against the two frames before it too.
    const bool blind = clean.reader == nullptr;
    std::vector<estimate::FrameStats> frames;
    std::vector<uint8_t> payload, cleanPayload;
    estimate::Picture picture, cleanPicture, previous, earlier;
    // Frame numbers held in previous and earlier; -1 means none yet.
    int previousFrame = -1, earlierFrame = -1;
    int count = 0;
    for (;; ++count) {
        // With every = 10, frames 0, 10, 20 are sampled and, when blind, 8, 9, 18, 19 are read as
        // their history. The rest are skipped.
        const bool sampled = count % o.every == 0;
        const bool before = blind && ((count + 1) % o.every == 0 || (count + 2) % o.every == 0);
        const bool read = sampled || before;
        const bool more = read ? in.reader->readPayload(payload) : in.reader->skipFrame();
        if (clean.reader) {
            const bool cleanMore =
                sampled ? clean.reader->readPayload(cleanPayload) : clean.reader->skipFrame();
            // Both clips advance on each pass, skipped frames included, so they stay in step and a
            // difference in length shows up even between samples.
            if (more != cleanMore) {
                throw RunError("--denoised: '" + o.denoised + "' has " + (more ? "fewer" : "more") +
                               " frames than INPUT");
            }
        }
        // Leaving before the increment makes count the number of frames in the clip, sampled or
        // not.
        if (!more) break;
        if (!read) continue;
        unpack(g, payload, picture);
        if (sampled) {
            if (clean.reader) unpack(g, cleanPayload, cleanPicture);
            // History counts only if it directly precedes this frame: frame 0 has none, frame 1
            // has just a previous one. With a clean copy both numbers stay -1 and no history is
            // passed.
            const bool hasPrevious = previousFrame >= 0 && previousFrame == count - 1;
            const bool hasEarlier = hasPrevious && earlierFrame >= 0 && earlierFrame == count - 2;
            estimate::FrameStats f = estimate::measureFrame(
                g, picture, clean.reader ? &cleanPicture : nullptr,
                hasPrevious ? &previous : nullptr, hasEarlier ? &earlier : nullptr);
            f.frame = count;
            frames.push_back(std::move(f));
        }
        if (blind) {
            // Rotates three buffers without copying. After frame 10, earlier holds 9, previous
            // holds 10, and picture gets 8's buffer for the next unpack to overwrite. This must
            // follow measureFrame, which still needs picture.
            std::swap(earlier, previous);
            std::swap(previous, picture);
            earlierFrame = previousFrame;
            previousFrame = count;
        }
    }
    // Frame 0 is always sampled, so this means the clip has no frames at all.
    if (frames.empty()) throw RunError("INPUT holds no frame to measure");

    estimate::Result r = estimate::fitSegments(g, frames, blind);
    r.frames = count;
    r.every = o.every;
    r.fpsNum = format.vi.fps_numerator;
    r.fpsDen = format.vi.fps_denominator;
    // The pair is replaced together: 30/0 becomes 25/1, not 30/1.
    if (r.fpsNum <= 0 || r.fpsDen <= 0) r.fpsNum = 25, r.fpsDen = 1;
    // The last segment runs to the clip's end, not to the last sample: 95 frames sampled every 10
    // end at 94, not 90.
    r.segments.back().last = count - 1;

    if (!o.av1GrainTable.empty()) {
        // Without a seed, or with a negative one, the clock supplies it, so repeatable tables need
        // an explicit seed of 0 or more.
        const bool seedGiven = o.seed && *o.seed >= 0;
        const long long seed = seedGiven ? *o.seed : static_cast<long long>(std::time(nullptr));
        std::vector<std::string> warnings;
        std::string table;
        try {
            // Built in full before writeText opens the output, so grain that AV1 cannot express
            // leaves that output untouched.
            table = estimate::grainTableText(r, av1FormatOf(format.vi), seed, warnings);
        } catch (const av1::Inexpressible& e) {
            throw RunError(std::string("AV1 cannot express this grain: ") + e.what());
        }
        for (const std::string& w : warnings)
            std::fprintf(stderr, "mottle: warning: %s\n", w.c_str());
        writeText(o.av1GrainTable, table);
    }
    if (!o.plot.empty()) estimate::writePlot(r, o.plot);

    std::string text;
    if (o.print == "json") {
        text = estimate::jsonText(r);
    } else if (o.print == "options") {
        text = estimate::optionsText(r);
    } else {
        text = estimate::scriptText(r);
    }
    // The note goes to standard error, keeping standard output to the options alone.
    if (r.segments.size() > 1 && o.print == "options" && !o.quiet) {
        const estimate::Segment& s = estimate::longestSegment(r);
        std::fprintf(stderr,
                     "mottle: the grain changes along the clip (%zu segments, see --json); "
                     "these options are frames %d-%d's\n",
                     r.segments.size(), s.first, s.last);
    }
    // A table or picture written to standard output is the whole of it.
    if (o.av1GrainTable == "-" || o.plot == "-") return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0)
        throw RunError(std::string("standard output: ") + std::strerror(errno));
}

} // namespace tool
