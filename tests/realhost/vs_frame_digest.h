// The cases run in an installed VapourSynth and in this project's VapourSynth host, and the
// digests of the frames each gives. Only the interface's table is used, so the same code drives
// either core: a source from the test plugin, a filter of it invoked by name, and a hash of every
// sample of every frame, with the frames requested as vspipe requests them.
#ifndef MOTTLE_TESTS_REALHOST_VS_FRAME_DIGEST_H
#define MOTTLE_TESTS_REALHOST_VS_FRAME_DIGEST_H

#include "VapourSynth4.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vsrealhost {

constexpr const char* kNamespace = "mottletest";
constexpr int kFrames = 6;

struct Case {
    const char* name;
    uint32_t format;
    int width;
    int height;
    const char* function;
    std::vector<std::pair<const char*, int64_t>> options = {}; // integer options of the function
    const char* ns = kNamespace;
};

// Every family and kind of sample, the subsamplings with odd chroma sizes, shared planes, the
// filter modes and two requests per frame; then the grain filter itself (each call given a seed,
// since without one it takes a fresh one).
inline std::vector<Case> cases() {
    return {
        {"Gray8", pfGray8, 33, 7, "Invert"},
        {"Gray16", pfGray16, 17, 5, "Invert"},
        {"GrayS", pfGrayS, 19, 6, "Invert"},
        {"GrayH", pfGrayH, 13, 4, "Invert"},
        {"YUV420P8", pfYUV420P8, 34, 10, "Invert"},
        {"YUV420P10 luma", pfYUV420P10, 22, 6, "Invert", {{"planes", 0}}},
        {"YUV422P16", pfYUV422P16, 18, 5, "Invert"},
        {"YUV444PS luma", pfYUV444PS, 15, 4, "Invert", {{"planes", 0}}},
        {"YUV410P8", pfYUV410P8, 44, 20, "Invert"},
        {"YUV411P8", pfYUV411P8, 36, 3, "Invert"},
        {"YUV440P8", pfYUV440P8, 13, 8, "Invert"},
        {"RGB24 unordered", pfRGB24, 21, 5, "Invert", {{"mode", fmUnordered}}},
        {"RGB30 frame state", pfRGB30, 10, 4, "Invert", {{"mode", fmFrameState}}},
        {"RGBS requests", pfRGBS, 7, 9, "Invert", {{"mode", fmParallelRequests}}},
        {"YUV420P8 blend", pfYUV420P8, 34, 10, "Blend", {{"offset", 2}}},
        {"Mottle YUV420P10", pfYUV420P10, 34, 10, "Mottle", {{"seed", 5}}, "mottle"},
        {"MottleX YUV444P16", pfYUV444P16, 17, 6, "MottleX", {{"seed", 6}}, "mottle"},
        {"Mottle Gray8 scalar", pfGray8, 33, 7, "Mottle", {{"seed", 7}, {"sse2", 0}}, "mottle"},
        {"Mottle RGBS constant", pfRGBS, 19, 5, "Mottle", {{"seed", 8}, {"constant", 1}}, "mottle"},
    };
}

inline VSNode* takeClip(const VSAPI* vsapi, VSMap* out, std::string& error) {
    const char* failed = vsapi->mapGetError(out);
    VSNode* node = failed ? nullptr : vsapi->mapGetNode(out, "clip", 0, nullptr);
    if (failed) error = failed;
    vsapi->freeMap(out);
    return node;
}

// The filtered clip of a case, or null with the error text.
inline VSNode* makeClip(const VSAPI* vsapi, VSCore* core, const Case& c, std::string& error) {
    VSPlugin* plugin = vsapi->getPluginByNamespace(kNamespace, core);
    VSPlugin* target = vsapi->getPluginByNamespace(c.ns, core);
    if (!plugin || !target) {
        error = std::string("the plugin of ") + c.ns + " is not loaded";
        return nullptr;
    }
    VSMap* args = vsapi->createMap();
    vsapi->mapSetInt(args, "format", c.format, maReplace);
    vsapi->mapSetInt(args, "width", c.width, maReplace);
    vsapi->mapSetInt(args, "height", c.height, maReplace);
    vsapi->mapSetInt(args, "length", kFrames, maReplace);
    vsapi->mapSetInt(args, "seed", 11, maReplace);
    VSNode* source = takeClip(vsapi, vsapi->invoke(plugin, "Pattern", args), error);
    vsapi->clearMap(args);
    if (!source) {
        vsapi->freeMap(args);
        return nullptr;
    }
    vsapi->mapConsumeNode(args, "clip", source, maReplace);
    for (const auto& [key, value] : c.options)
        vsapi->mapSetInt(args, key, value, maReplace);
    VSNode* filtered = takeClip(vsapi, vsapi->invoke(target, c.function, args), error);
    vsapi->freeMap(args);
    return filtered;
}

// FNV-1a over the visible bytes of every plane of every frame, frames in order, and the first
// error any frame gave.
struct Digest {
    uint64_t hash = 1469598103934665603ull;
    std::string error;
};

inline Digest digestClip(const VSAPI* vsapi, VSNode* node, int inFlight) {
    struct Arrivals {
        std::mutex lock;
        std::condition_variable arrived;
        std::map<int, std::pair<const VSFrame*, std::string>> frames;
    } arrivals;
    auto done = [](void* userData, const VSFrame* f, int n, VSNode*, const char* errorMsg) {
        auto* a = static_cast<Arrivals*>(userData);
        std::lock_guard<std::mutex> lock(a->lock);
        a->frames[n] = {f, errorMsg ? errorMsg : ""};
        a->arrived.notify_all();
    };
    int frames = vsapi->getVideoInfo(node)->numFrames;
    int next = 0;
    for (; next < frames && next < inFlight; ++next)
        vsapi->getFrameAsync(next, node, done, &arrivals);
    Digest digest;
    for (int n = 0; n < frames; ++n) {
        std::pair<const VSFrame*, std::string> got;
        {
            std::unique_lock<std::mutex> lock(arrivals.lock);
            arrivals.arrived.wait(lock, [&] { return arrivals.frames.count(n) > 0; });
            got = arrivals.frames[n];
        }
        if (next < frames) vsapi->getFrameAsync(next++, node, done, &arrivals);
        const VSFrame* f = got.first;
        if (!f) {
            if (digest.error.empty()) digest.error = got.second;
            continue;
        }
        const VSVideoFormat* format = vsapi->getVideoFrameFormat(f);
        for (int p = 0; p < format->numPlanes; ++p) {
            const uint8_t* row = vsapi->getReadPtr(f, p);
            int bytes = vsapi->getFrameWidth(f, p) * format->bytesPerSample;
            for (int y = 0; y < vsapi->getFrameHeight(f, p); ++y, row += vsapi->getStride(f, p))
                for (int x = 0; x < bytes; ++x)
                    digest.hash = (digest.hash ^ row[x]) * 1099511628211ull;
        }
        vsapi->freeFrame(f);
    }
    return digest;
}

inline std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The digest of a case's frames as one field: the hash, or "error: " and the first error.
inline std::string digestCase(const VSAPI* vsapi, VSCore* core, const Case& c, int inFlight) {
    std::string error;
    VSNode* node = makeClip(vsapi, core, c, error);
    if (!node) return "error: " + error;
    Digest digest = digestClip(vsapi, node, inFlight);
    vsapi->freeNode(node);
    return digest.error.empty() ? hex(digest.hash) : "error: " + digest.error;
}

struct ErrorCase {
    const char* name;
    const char* function;
    const char* message;
};

// Arguments the filter refuses and those the core refuses before the call; the texts are the
// same in both cores.
inline std::vector<ErrorCase> errorCases() {
    return {
        {"plane out of range", "Invert", "Invert: plane index out of range"},
        {"no clip", "Invert", "Invert: argument clip is required"},
    };
}

inline std::string errorOf(const VSAPI* vsapi, VSCore* core, const ErrorCase& e) {
    VSPlugin* plugin = vsapi->getPluginByNamespace(kNamespace, core);
    if (!plugin) return "the test plugin is not loaded";
    std::string error;
    Case source{"", pfGray8, 8, 8, "Invert"};
    VSNode* clip = makeClip(vsapi, core, source, error);
    VSMap* args = vsapi->createMap();
    if (std::string(e.name) != "no clip") vsapi->mapSetNode(args, "clip", clip, maReplace);
    vsapi->mapSetInt(args, "planes", 3, maReplace);
    vsapi->freeNode(clip);
    VSMap* out = vsapi->invoke(plugin, e.function, args);
    vsapi->freeMap(args);
    const char* failed = vsapi->mapGetError(out);
    std::string text = failed ? failed : "no error";
    vsapi->freeMap(out);
    return text;
}

} // namespace vsrealhost

#endif // MOTTLE_TESTS_REALHOST_VS_FRAME_DIGEST_H
