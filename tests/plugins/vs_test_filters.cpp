// Small filters written against include/VapourSynth4.h as a real plugin would be, for the host's
// VapourSynth core; the same source builds against the frame server's own header, so the two
// cores can be compared on it.
//   Invert(clip, planes[], mode, meet): inverts the planes asked for (all by default) and shares
//     the others with the source frame; mode is the filter mode; meet makes each call wait until
//     that many calls are inside at once, and fail if they never are. Serial modes fail a frame
//     whose call overlaps another where the mode forbids it, and fmFrameState one that starts
//     while another is in progress.
//   Blend(clip, offset): the mean of frames n and n + offset (two requests per frame).
//   Fail(clip, frame, message): fails that frame with the message, passes the others on.
//   Pattern(format, width, height, length, seed, keep): a source of bytes that depend on the
//     seed, the frame, the plane and the position only (so, for float formats, any bit
//     patterns); keep makes that many frames at creation and serves frame n % keep of them.
//   RawSource(path, format, width, height, order): frames of unpadded planes one after the
//     other in a file, as raw video tools write them; order[i] is the plane the file's i-th
//     plane is (gbrp files: 1, 2, 0).
//   Copy(clip): every plane copied into a new frame, the cost a filter is measured against.
//   Echo(...): returns its arguments; fail sets the result's error instead.
//   Broken: never registered, its argument string being invalid.
#include "VapourSynth4.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Per-instance state of Invert. Frame calls can run on several threads at once, so whatever
// changes after creation is either atomic or guarded by lock, while the settings are written only
// in invertCreate.
struct InvertData {
    // A reference owned by this struct and given back in invertFree. vi points into the node's
    // data, so it may be used only while this reference is held.
    VSNode* node = nullptr;
    const VSVideoInfo* vi = nullptr;
    bool planes[3] = {true, true, true};
    int mode = fmParallel;
    // With 0 or 1 no call waits, as invertGetFrame tests for more than 1.
    int meet = 0;
    // The number of calls currently in the counted part of invertGetFrame. Each call adds itself
    // before looking, so a value above 1 means another call is in there too.
    std::atomic<int> inside{0};
    // The frame an fmFrameState instance is in the middle of, -1 between frames.
    std::atomic<int> current{-1};
    std::mutex lock;
    std::condition_variable met;
    // Both counters belong to lock: arrived counts the calls of the group now gathering, and
    // generation goes up once for each group that has filled.
    int arrived = 0;
    int generation = 0;
};

// Maps each sample to top - value. Samples go through a local by memcpy because the rows are plain
// bytes, which avoids alignment and aliasing trouble for the wider types.
template <class T> void invertRow(const uint8_t* src, uint8_t* dst, int width, T top) {
    for (int x = 0; x < width; ++x) {
        T value;
        std::memcpy(&value, src + x * sizeof(T), sizeof(T));
        // The narrow integer types are promoted to int for the subtraction, hence the cast back:
        // with top 0xFF, 0x10 becomes 0xEF.
        value = static_cast<T>(top - value);
        std::memcpy(dst + x * sizeof(T), &value, sizeof(T));
    }
}

// Inverts one plane row by row, choosing the sample type from the source's format. Width counts
// samples but the strides count bytes, and source and destination may have different strides, so
// each pointer advances by its own.
void invertPlane(const VSFrame* src, VSFrame* dst, int plane, const VSAPI* vsapi) {
    const VSVideoFormat* format = vsapi->getVideoFrameFormat(src);
    int width = vsapi->getFrameWidth(src, plane);
    int height = vsapi->getFrameHeight(src, plane);
    const uint8_t* s = vsapi->getReadPtr(src, plane);
    uint8_t* d = vsapi->getWritePtr(dst, plane);
    ptrdiff_t ss = vsapi->getStride(src, plane);
    ptrdiff_t ds = vsapi->getStride(dst, plane);
    // Only the 32-bit float branch reads this: its chroma is centred on 0, so 0.25 becomes -0.25,
    // while its other planes run from 0 to 1 and 0.25 becomes 0.75. Integer chroma is subtracted
    // from the full-range maximum like any other plane.
    bool chroma = format->colorFamily == cfYUV && plane > 0;
    for (int y = 0; y < height; ++y, s += ss, d += ds) {
        if (format->sampleType == stFloat && format->bytesPerSample == 4)
            invertRow<float>(s, d, width, chroma ? 0.0f : 1.0f);
        else if (format->sampleType == stFloat)
            // Half floats: flipping the sign bit is -x, which for chroma is its inverse.
            for (int x = 0; x < width; ++x) {
                uint16_t value;
                std::memcpy(&value, s + 2 * x, 2);
                // For example 0x3800, which is 0.5, becomes 0xB800, which is -0.5, with no
                // conversion to a wider float.
                value = static_cast<uint16_t>(value ^ 0x8000);
                std::memcpy(d + 2 * x, &value, 2);
            }
        else if (format->bytesPerSample == 1)
            invertRow<uint8_t>(s, d, width, 0xFF);
        else if (format->bytesPerSample == 2)
            invertRow<uint16_t>(s, d, width,
                                static_cast<uint16_t>((1u << format->bitsPerSample) - 1));
        else
            invertRow<uint32_t>(s, d, width,
                                format->bitsPerSample == 32
                                    ? 0xFFFFFFFFu
                                    : static_cast<uint32_t>((1ull << format->bitsPerSample) - 1));
    }
}

// Waits until meet calls are inside; false if they never are within a generous time.
bool meetOthers(InvertData* data) {
    std::unique_lock<std::mutex> lock(data->lock);
    // Taken under the lock before this call is counted, so it names the group the call belongs to.
    int generation = data->generation;
    // The call that completes the group does not wait. With meet at 2, the first call sets arrived
    // to 1 and sleeps; the second makes it 2, resets it to 0, moves generation from 0 to 1 and
    // wakes the first.
    if (++data->arrived == data->meet) {
        data->arrived = 0;
        ++data->generation;
        data->met.notify_all();
        return true;
    }
    // The wait releases the lock so that others can arrive. It tests generation and not arrived,
    // because arrived is already back at 0 when the sleepers wake and may be counting the next
    // group. The result is the predicate's value, so a timeout gives false.
    return data->met.wait_for(lock, std::chrono::seconds(20),
                              [&] { return data->generation != generation; });
}

// Runs once with arInitial to request the source frame and again with arAllFramesReady to build
// the result. Both phases check that the host keeps the promises of the chosen filter mode, and
// report a breach as an error on that frame.
const VSFrame* VS_CC invertGetFrame(int n, int activationReason, void* instanceData, void**,
                                    VSFrameContext* frameCtx, VSCore* core, const VSAPI* vsapi) {
    auto* data = static_cast<InvertData*>(instanceData);
    // In these two modes no two calls may overlap, whatever their activation reason.
    // fmParallelRequests is left out because it allows parallel arInitial calls; it is added below
    // for the second phase.
    bool serialCalls = data->mode == fmUnordered || data->mode == fmFrameState;
    if (activationReason == arInitial) {
        // The exchange succeeds only if current is still -1, and then claims the instance for
        // frame n. On failure it overwrites expected with the frame found there, so expected has
        // to be a fresh local in each call.
        int expected = -1;
        if (serialCalls && ++data->inside > 1)
            vsapi->setFilterError("Invert: calls overlapped in a serial mode", frameCtx);
        else if (data->mode == fmFrameState && !data->current.compare_exchange_strong(expected, n))
            vsapi->setFilterError("Invert: frames interleaved in fmFrameState", frameCtx);
        else
            vsapi->requestFrameFilter(n, data->node, frameCtx);
        // Undoes the increment in the condition above, which happens in exactly the serialCalls
        // modes. It has to run after an error as well, or every later call would seem to overlap.
        if (serialCalls) --data->inside;
        // Null here means either that the request is pending or that an error has been set; the
        // host tells them apart by the error.
        return nullptr;
    }
    if (activationReason != arAllFramesReady) return nullptr;
    // Unlike the first phase, this counts in every mode, so the decrement at the end needs no
    // condition.
    int inside = ++data->inside;
    bool serial = serialCalls || data->mode == fmParallelRequests;
    // This hands over a reference, so every path below must reach the freeFrame near the end. That
    // is why the error branches set an error and fall through instead of returning.
    const VSFrame* src = vsapi->getFrameFilter(n, data->node, frameCtx);
    const VSFrame* result = nullptr;
    if (serial && inside > 1) {
        vsapi->setFilterError("Invert: calls overlapped in a serial mode", frameCtx);
    } else if (data->meet > 1 && !meetOthers(data)) {
        vsapi->setFilterError("Invert: calls never overlapped", frameCtx);
    } else {
        const VSVideoFormat* format = &data->vi->format;
        // A null entry asks for a newly allocated plane, a frame means that plane is shared with
        // it. If only plane 1 of three is to be inverted, this becomes src, null, src.
        const VSFrame* planeSrc[3] = {};
        int planes[3] = {0, 1, 2};
        for (int p = 0; p < format->numPlanes; ++p)
            if (!data->planes[p]) planeSrc[p] = src;
        // Passing src as the property source copies its frame properties to dst, which the append
        // below relies on.
        VSFrame* dst = vsapi->newVideoFrame2(format, data->vi->width, data->vi->height, planeSrc,
                                             planes, src, core);
        // Writes exactly the planes left null above; their contents are undefined until then.
        for (int p = 0; p < format->numPlanes; ++p)
            if (data->planes[p]) invertPlane(src, dst, p, vsapi);
        // Appending keeps what an earlier Invert stored, so two in a chain leave two values on the
        // frame.
        vsapi->mapSetInt(vsapi->getFramePropertiesRW(dst), "Inverted", n, maAppend);
        result = dst;
    }
    vsapi->freeFrame(src);
    // Cleared before this call leaves the count, so that in fmFrameState a call that finds the
    // instance empty also finds no frame in progress.
    data->current = -1;
    --data->inside;
    return result;
}

// Called by the host when the filter goes away, and directly by invertCreate when an argument is
// refused before a filter exists.
void VS_CC invertFree(void* instanceData, VSCore*, const VSAPI* vsapi) {
    auto* data = static_cast<InvertData*>(instanceData);
    vsapi->freeNode(data->node);
    delete data;
}

void VS_CC invertCreate(const VSMap* in, VSMap* out, void*, VSCore* core, const VSAPI* vsapi) {
    auto* data = new InvertData;
    data->node = vsapi->mapGetNode(in, "clip", 0, nullptr);
    data->vi = vsapi->getVideoInfo(data->node);
    int error = 0;
    int count = vsapi->mapNumElements(in, "planes");
    if (count > 0) {
        // Naming any plane replaces the default of all planes. A plane given twice is simply set
        // twice.
        std::fill(std::begin(data->planes), std::end(data->planes), false);
        for (int i = 0; i < count; ++i) {
            int64_t plane = vsapi->mapGetInt(in, "planes", i, nullptr);
            // Checked as a 64-bit value before it is used as an index, so a huge argument cannot
            // wrap into range.
            if (plane < 0 || plane >= data->vi->format.numPlanes) {
                vsapi->mapSetError(out, "Invert: plane index out of range");
                invertFree(data, core, vsapi);
                return;
            }
            data->planes[plane] = true;
        }
    }
    // An absent optional argument shows up as a nonzero error, which selects the default. Each
    // lookup sets error afresh, so it must be tested before the next one.
    data->mode = vsapi->mapGetIntSaturated(in, "mode", 0, &error);
    if (error) data->mode = fmParallel;
    data->meet = vsapi->mapGetIntSaturated(in, "meet", 0, &error);
    if (error) data->meet = 0;
    // Strict spatial promises that output frame n requests only source frame n, which
    // invertGetFrame keeps to.
    VSFilterDependency deps[] = {{data->node, rpStrictSpatial}};
    // From here on the filter owns data and releases it through invertFree.
    vsapi->createVideoFilter(out, "Invert", data->vi, invertGetFrame, invertFree, data->mode, deps,
                             1, data, core);
}

struct BlendData {
    VSNode* node;
    const VSVideoInfo* vi;
    int offset;
};

// Requests both source frames first and combines them once they are ready. The second phase must
// ask for the same two numbers as the first, since only requested frames can be fetched.
const VSFrame* VS_CC blendGetFrame(int n, int activationReason, void* instanceData, void**,
                                   VSFrameContext* frameCtx, VSCore* core, const VSAPI* vsapi) {
    auto* data = static_cast<BlendData*>(instanceData);
    if (activationReason == arInitial) {
        vsapi->requestFrameFilter(n, data->node, frameCtx);
        vsapi->requestFrameFilter(n + data->offset, data->node, frameCtx);
        return nullptr;
    }
    if (activationReason != arAllFramesReady) return nullptr;
    const VSFrame* a = vsapi->getFrameFilter(n, data->node, frameCtx);
    const VSFrame* b = vsapi->getFrameFilter(n + data->offset, data->node, frameCtx);
    const VSVideoFormat* format = &data->vi->format;
    // The result takes its properties from frame n, not from the later one.
    VSFrame* dst = vsapi->newVideoFrame(format, data->vi->width, data->vi->height, a, core);
    for (int p = 0; p < format->numPlanes; ++p) {
        int height = vsapi->getFrameHeight(a, p);
        int bytes = vsapi->getFrameWidth(a, p) * format->bytesPerSample;
        for (int y = 0; y < height; ++y) {
            const uint8_t* ra = vsapi->getReadPtr(a, p) + y * vsapi->getStride(a, p);
            const uint8_t* rb = vsapi->getReadPtr(b, p) + y * vsapi->getStride(b, p);
            uint8_t* rd = vsapi->getWritePtr(dst, p) + y * vsapi->getStride(dst, p);
            // The sum is computed in int, so it cannot overflow a byte, and the 1 rounds halves
            // up: 10 and 13 give 24 / 2 = 12.
            for (int x = 0; x < bytes; ++x)
                rd[x] = static_cast<uint8_t>((ra[x] + rb[x] + 1) / 2);
        }
    }
    vsapi->freeFrame(a);
    vsapi->freeFrame(b);
    return dst;
}

void VS_CC blendFree(void* instanceData, VSCore*, const VSAPI* vsapi) {
    auto* data = static_cast<BlendData*>(instanceData);
    vsapi->freeNode(data->node);
    delete data;
}

void VS_CC blendCreate(const VSMap* in, VSMap* out, void*, VSCore* core, const VSAPI* vsapi) {
    int error = 0;
    auto* data = new BlendData{vsapi->mapGetNode(in, "clip", 0, nullptr), nullptr, 1};
    data->vi = vsapi->getVideoInfo(data->node);
    data->offset = vsapi->mapGetIntSaturated(in, "offset", 0, &error);
    if (error) data->offset = 1;
    // blendGetFrame averages single bytes, which would give wrong carries for wider samples and
    // nonsense for floats.
    if (data->vi->format.sampleType != stInteger || data->vi->format.bytesPerSample != 1) {
        vsapi->mapSetError(out, "Blend: 8-bit clips only");
        blendFree(data, core, vsapi);
        return;
    }
    // General, not strict spatial, because frame n also needs frame n + offset.
    VSFilterDependency deps[] = {{data->node, rpGeneral}};
    VSNode* node = vsapi->createVideoFilter2("Blend", data->vi, blendGetFrame, blendFree,
                                             fmParallelRequests, deps, 1, data, core);
    // Hands the node reference over to the map, so it is not freed here.
    vsapi->mapConsumeNode(out, "clip", node, maReplace);
}

struct FailData {
    VSNode* node;
    int frame;
    // A copy of its own, because the string in the argument map need not outlive the create call.
    std::string message;
};

const VSFrame* VS_CC failGetFrame(int n, int activationReason, void* instanceData, void**,
                                  VSFrameContext* frameCtx, VSCore*, const VSAPI* vsapi) {
    auto* data = static_cast<FailData*>(instanceData);
    if (activationReason == arInitial) {
        // The chosen frame fails before anything is requested, so the source is never asked for
        // it.
        if (n == data->frame) {
            vsapi->setFilterError(data->message.c_str(), frameCtx);
            return nullptr;
        }
        vsapi->requestFrameFilter(n, data->node, frameCtx);
        return nullptr;
    }
    if (activationReason != arAllFramesReady) return nullptr;
    // Passes the reference straight on to the caller, so there is nothing to free here.
    return vsapi->getFrameFilter(n, data->node, frameCtx);
}

void VS_CC failFree(void* instanceData, VSCore*, const VSAPI* vsapi) {
    auto* data = static_cast<FailData*>(instanceData);
    vsapi->freeNode(data->node);
    delete data;
}

void VS_CC failCreate(const VSMap* in, VSMap* out, void*, VSCore* core, const VSAPI* vsapi) {
    auto* data = new FailData{vsapi->mapGetNode(in, "clip", 0, nullptr),
                              vsapi->mapGetIntSaturated(in, "frame", 0, nullptr),
                              vsapi->mapGetData(in, "message", 0, nullptr)};
    VSFilterDependency deps[] = {{data->node, rpStrictSpatial}};
    vsapi->createVideoFilter(out, "Fail", vsapi->getVideoInfo(data->node), failGetFrame, failFree,
                             fmParallel, deps, 1, data, core);
}

struct PatternData {
    VSVideoInfo vi;
    uint32_t seed;
    // One owned reference per frame made at creation, released in patternFree. Empty means that
    // each frame is made on request.
    std::vector<const VSFrame*> held;
};

// Fills a new frame by hashing seed, frame, plane, row and byte position, without any running
// state. The same arguments therefore give the same bytes in whatever order or on whatever thread
// frames are made. The caller owns the result.
VSFrame* makePattern(const PatternData& data, int n, VSCore* core, const VSAPI* vsapi) {
    VSFrame* frame =
        vsapi->newVideoFrame(&data.vi.format, data.vi.width, data.vi.height, nullptr, core);
    for (int p = 0; p < data.vi.format.numPlanes; ++p) {
        uint8_t* row = vsapi->getWritePtr(frame, p);
        int bytes = vsapi->getFrameWidth(frame, p) * data.vi.format.bytesPerSample;
        for (int y = 0; y < vsapi->getFrameHeight(frame, p); ++y, row += vsapi->getStride(frame, p))
            for (int x = 0; x < bytes; ++x) {
                // The products wrap modulo 2^32 by the rules of unsigned arithmetic and are taken
                // before the XORs. x counts bytes, not samples, so the two bytes of a 16-bit
                // sample are hashed separately.
                uint32_t h = data.seed * 2654435761u ^ static_cast<uint32_t>(n) * 40503u ^
                             static_cast<uint32_t>(p) * 9973u ^ static_cast<uint32_t>(y) * 31u ^
                             static_cast<uint32_t>(x) * 0x9E3779B1u;
                // Folds high bits into low ones before the multiplication carries them up again;
                // the top byte is kept because it is the one that the lower bits reach.
                h ^= h >> 15;
                h *= 0x2C1B3C6Du;
                row[x] = static_cast<uint8_t>(h >> 24);
            }
    }
    vsapi->mapSetInt(vsapi->getFramePropertiesRW(frame), "PatternFrame", n, maReplace);
    return frame;
}

const VSFrame* VS_CC patternGetFrame(int n, int activationReason, void* instanceData, void**,
                                     VSFrameContext*, VSCore* core, const VSAPI* vsapi) {
    // A source has nothing to request, so it delivers its frame in the first call.
    if (activationReason != arInitial) return nullptr;
    auto* data = static_cast<PatternData*>(instanceData);
    // The caller receives a reference of its own while held keeps the original. With four frames
    // held, request 6 returns held[2], whose PatternFrame property is 2 and not 6.
    if (!data->held.empty())
        return vsapi->addFrameRef(data->held[static_cast<std::size_t>(n) % data->held.size()]);
    return makePattern(*data, n, core, vsapi);
}

void VS_CC patternFree(void* instanceData, VSCore*, const VSAPI* vsapi) {
    auto* data = static_cast<PatternData*>(instanceData);
    for (const VSFrame* frame : data->held)
        vsapi->freeFrame(frame);
    delete data;
}

void VS_CC patternCreate(const VSMap* in, VSMap* out, void*, VSCore* core, const VSAPI* vsapi) {
    auto* data = new PatternData{};
    int error = 0;
    if (!vsapi->getVideoFormatByID(
            &data->vi.format, static_cast<uint32_t>(vsapi->mapGetInt(in, "format", 0, nullptr)),
            core)) {
        vsapi->mapSetError(out, "Pattern: unknown format");
        delete data;
        return;
    }
    data->vi.width = vsapi->mapGetIntSaturated(in, "width", 0, nullptr);
    data->vi.height = vsapi->mapGetIntSaturated(in, "height", 0, nullptr);
    data->vi.numFrames = vsapi->mapGetIntSaturated(in, "length", 0, nullptr);
    data->vi.fpsNum = 25;
    data->vi.fpsDen = 1;
    data->seed = static_cast<uint32_t>(vsapi->mapGetInt(in, "seed", 0, &error));
    // Overwrites the error left by the seed lookup. The loop below tests it, so no other lookup
    // may come between them.
    int keep = vsapi->mapGetIntSaturated(in, "keep", 0, &error);
    VSNode* node = vsapi->createVideoFilter2("Pattern", &data->vi, patternGetFrame, patternFree,
                                             fmParallel, nullptr, 0, data, core);
    if (!node) {
        vsapi->mapSetError(out, "Pattern: invalid clip");
        delete data;
        return;
    }
    // Runs once the filter has been created, so a refused clip leaves no frames to release, but
    // before the node is placed in out, so no request can see a half-filled list.
    for (int n = 0; !error && n < keep; ++n)
        data->held.push_back(makePattern(*data, n, core, vsapi));
    vsapi->mapConsumeNode(out, "clip", node, maReplace);
}

struct RawData {
    VSVideoInfo vi;
    std::FILE* file = nullptr;
    int order[3] = {0, 1, 2};
    // Size of one whole frame in the file, without row padding; it serves as the seek distance
    // between frames and as the divisor for the frame count.
    int64_t frameBytes = 0;
};

// Planes after the first are reduced by the subsampling shifts. The product starts in 64 bits so
// that large planes do not overflow int. An 8-bit 4:2:0 frame of 1920x1080 takes 2073600 + 2 *
// 518400 = 3110400 bytes.
int64_t planeBytes(const VSVideoInfo& vi, int plane) {
    int w = plane ? vi.width >> vi.format.subSamplingW : vi.width;
    int h = plane ? vi.height >> vi.format.subSamplingH : vi.height;
    return int64_t{w} * h * vi.format.bytesPerSample;
}

// Read one call at a time (fmUnordered), so the file position needs no lock.
const VSFrame* VS_CC rawGetFrame(int n, int activationReason, void* instanceData, void**,
                                 VSFrameContext* frameCtx, VSCore* core, const VSAPI* vsapi) {
    if (activationReason != arInitial) return nullptr;
    auto* data = static_cast<RawData*>(instanceData);
    VSFrame* frame =
        vsapi->newVideoFrame(&data->vi.format, data->vi.width, data->vi.height, nullptr, core);
    // Seeks for every frame, because requests may come in any order and the previous read leaves
    // the position elsewhere.
    bool ok = std::fseek(data->file, static_cast<long>(n * data->frameBytes), SEEK_SET) == 0;
    for (int i = 0; ok && i < data->vi.format.numPlanes; ++i) {
        int p = data->order[i];
        uint8_t* row = vsapi->getWritePtr(frame, p);
        auto bytes = static_cast<std::size_t>(vsapi->getFrameWidth(frame, p) *
                                              data->vi.format.bytesPerSample);
        // Reads row by row because the file's rows are packed while the frame's stride may be
        // larger. A short read clears ok, which ends both loops.
        for (int y = 0; ok && y < vsapi->getFrameHeight(frame, p);
             ++y, row += vsapi->getStride(frame, p))
            ok = std::fread(row, 1, bytes, data->file) == bytes;
    }
    // A failed seek ends here too. The unfinished frame is still owned by this call and must be
    // released.
    if (!ok) {
        vsapi->freeFrame(frame);
        vsapi->setFilterError("RawSource: the file ended early", frameCtx);
        return nullptr;
    }
    return frame;
}

void VS_CC rawFree(void* instanceData, VSCore*, const VSAPI*) {
    auto* data = static_cast<RawData*>(instanceData);
    // The file is still null when rawCreate gives up before or at opening it.
    if (data->file) std::fclose(data->file);
    delete data;
}

void VS_CC rawCreate(const VSMap* in, VSMap* out, void*, VSCore* core, const VSAPI* vsapi) {
    auto* data = new RawData;
    // Used for each failure in this function: it reports the message and releases data, so the
    // caller must return at once.
    auto fail = [&](const char* message) {
        vsapi->mapSetError(out, message);
        rawFree(data, core, vsapi);
    };
    if (!vsapi->getVideoFormatByID(
            &data->vi.format, static_cast<uint32_t>(vsapi->mapGetInt(in, "format", 0, nullptr)),
            core))
        return fail("RawSource: unknown format");
    data->vi.width = vsapi->mapGetIntSaturated(in, "width", 0, nullptr);
    data->vi.height = vsapi->mapGetIntSaturated(in, "height", 0, nullptr);
    data->vi.fpsNum = 25;
    data->vi.fpsDen = 1;
    // Without the argument the count is negative, the loop does not run and the planes keep their
    // natural order.
    int orders = vsapi->mapNumElements(in, "order");
    for (int i = 0; i < orders && i < 3; ++i)
        data->order[i] = vsapi->mapGetIntSaturated(in, "order", i, nullptr);
    for (int p = 0; p < data->vi.format.numPlanes; ++p)
        data->frameBytes += planeBytes(data->vi, p);
    data->file = std::fopen(vsapi->mapGetData(in, "path", 0, nullptr), "rb");
    // The size test also protects the division below from a zero divisor.
    if (!data->file || data->frameBytes <= 0) return fail("RawSource: cannot read the file");
    std::fseek(data->file, 0, SEEK_END);
    // The division drops an incomplete last frame: 7000000 bytes at 3110400 per frame give 2
    // frames.
    data->vi.numFrames = static_cast<int>(std::ftell(data->file) / data->frameBytes);
    if (data->vi.numFrames < 1) return fail("RawSource: the file holds no whole frame");
    VSNode* node = vsapi->createVideoFilter2("RawSource", &data->vi, rawGetFrame, rawFree,
                                             fmUnordered, nullptr, 0, data, core);
    if (!node) return fail("RawSource: invalid clip");
    vsapi->mapConsumeNode(out, "clip", node, maReplace);
}

struct CopyData {
    VSNode* node;
};

// Requests frame n, then copies its planes into a newly allocated frame that shares no plane with
// the source and keeps its properties.
const VSFrame* VS_CC copyGetFrame(int n, int activationReason, void* instanceData, void**,
                                  VSFrameContext* frameCtx, VSCore* core, const VSAPI* vsapi) {
    auto* data = static_cast<CopyData*>(instanceData);
    if (activationReason == arInitial) {
        vsapi->requestFrameFilter(n, data->node, frameCtx);
        return nullptr;
    }
    if (activationReason != arAllFramesReady) return nullptr;
    const VSFrame* src = vsapi->getFrameFilter(n, data->node, frameCtx);
    const VSVideoFormat* format = vsapi->getVideoFrameFormat(src);
    VSFrame* dst = vsapi->newVideoFrame(format, vsapi->getFrameWidth(src, 0),
                                        vsapi->getFrameHeight(src, 0), src, core);
    for (int p = 0; p < format->numPlanes; ++p) {
        const uint8_t* s = vsapi->getReadPtr(src, p);
        uint8_t* d = vsapi->getWritePtr(dst, p);
        auto bytes =
            static_cast<std::size_t>(vsapi->getFrameWidth(src, p) * format->bytesPerSample);
        // Copies only the visible bytes of each row, since the two frames may differ in stride.
        for (int y = 0; y < vsapi->getFrameHeight(src, p); ++y)
            std::memcpy(d + y * vsapi->getStride(dst, p), s + y * vsapi->getStride(src, p), bytes);
    }
    vsapi->freeFrame(src);
    return dst;
}

void VS_CC copyFree(void* instanceData, VSCore*, const VSAPI* vsapi) {
    auto* data = static_cast<CopyData*>(instanceData);
    vsapi->freeNode(data->node);
    delete data;
}

void VS_CC copyCreate(const VSMap* in, VSMap* out, void*, VSCore* core, const VSAPI* vsapi) {
    auto* data = new CopyData{vsapi->mapGetNode(in, "clip", 0, nullptr)};
    VSFilterDependency deps[] = {{data->node, rpStrictSpatial}};
    vsapi->createVideoFilter(out, "Copy", vsapi->getVideoInfo(data->node), copyGetFrame, copyFree,
                             fmParallel, deps, 1, data, core);
}

// Works entirely at creation and makes no filter: the returned map is the result.
void VS_CC echoCreate(const VSMap* in, VSMap* out, void*, VSCore*, const VSAPI* vsapi) {
    int error = 0;
    const char* fail = vsapi->mapGetData(in, "fail", 0, &error);
    // No error means that fail was given, so its text becomes the error and nothing is copied.
    if (!error) {
        vsapi->mapSetError(out, fail);
        return;
    }
    vsapi->copyMap(in, out);
    // Counts the keys of in, so the added count key is not included in its own total.
    vsapi->mapSetInt(out, "count", vsapi->mapNumKeys(in), maReplace);
}

} // namespace

VS_EXTERNAL_API(void) VapourSynthPluginInit2(VSPlugin* plugin, const VSPLUGINAPI* vspapi) {
    vspapi->configPlugin("org.mottle.testfilters", "mottletest", "Filters for the host's tests",
                         VS_MAKE_VERSION(1, 0), VAPOURSYNTH_API_VERSION, 0, plugin);
    // Arguments marked opt are the ones the create functions look up with an error variable or
    // count first; the others are read without one, relying on the host to insist on them.
    vspapi->registerFunction("Invert", "clip:vnode;planes:int[]:opt;mode:int:opt;meet:int:opt;",
                             "clip:vnode;", invertCreate, nullptr, plugin);
    vspapi->registerFunction("Blend", "clip:vnode;offset:int:opt;", "clip:vnode;", blendCreate,
                             nullptr, plugin);
    vspapi->registerFunction("Fail", "clip:vnode;frame:int;message:data;", "clip:vnode;",
                             failCreate, nullptr, plugin);
    vspapi->registerFunction(
        "Pattern", "format:int;width:int;height:int;length:int;seed:int:opt;keep:int:opt;",
        "clip:vnode;", patternCreate, nullptr, plugin);
    vspapi->registerFunction("RawSource",
                             "path:data;format:int;width:int;height:int;order:int[]:opt;",
                             "clip:vnode;", rawCreate, nullptr, plugin);
    vspapi->registerFunction("Copy", "clip:vnode;", "clip:vnode;", copyCreate, nullptr, plugin);
    // Returns any because the keys of the result depend on which arguments were passed.
    vspapi->registerFunction("Echo",
                             "i:int:opt;f:float:opt;d:data:opt;ints:int[]:opt:empty;"
                             "floats:float[]:opt;clip:vnode:opt;fail:data:opt;",
                             "any", echoCreate, nullptr, plugin);
    vspapi->registerFunction("Broken", "clip:vnode;x:integer;", "clip:vnode;", echoCreate, nullptr,
                             plugin);
}
