// The cases run in the frame server itself and in this project's host, and the digest of the frames
// each gives. Only the plugin interface is used here, so the same code drives either host: a
// pattern source clip, the filter invoked on it by name, and a hash of every sample it returns.
#ifndef MOTTLE_TESTS_REALHOST_FRAME_DIGEST_H
#define MOTTLE_TESTS_REALHOST_FRAME_DIGEST_H

#include "avisynth.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace realhost {

struct DigestCase {
    const char* name;
    const char* function; // Mottle or MottleX
    int pixelType;
    int width;
    int height;
    const char* curve = nullptr; // a tonal curve, when set
};

// Every family of formats: 8 to 16 bits and float, YUV with and without alpha, greyscale, planar
// and packed RGB, YUY2, and odd sizes that leave pitch slack.
inline std::vector<DigestCase> digestCases() {
    using VI = VideoInfo;
    return {
        {"yv12", "Mottle", VI::CS_YV12, 64, 48},
        {"yv12 odd width", "MottleX", VI::CS_YV12, 70, 30},
        {"yuv420p10", "Mottle", VI::CS_YUV420P10, 64, 48},
        {"yuv422p16", "MottleX", VI::CS_YUV422P16, 48, 32},
        {"yuv444ps", "Mottle", VI::CS_YUV444PS, 40, 24},
        {"yv411", "Mottle", VI::CS_YV411, 64, 16},
        {"yuva420", "MottleX", VI::CS_YUVA420, 32, 32},
        {"yuva444p10", "Mottle", VI::CS_YUVA444P10, 32, 16},
        {"y8", "Mottle", VI::CS_Y8, 50, 20},
        {"y16", "MottleX", VI::CS_Y16, 32, 20},
        {"y32", "Mottle", VI::CS_Y32, 32, 20},
        {"rgbp", "Mottle", VI::CS_RGBP, 32, 16},
        {"rgbap16", "MottleX", VI::CS_RGBAP16, 32, 16},
        {"rgbps", "Mottle", VI::CS_RGBPS, 24, 16},
        {"rgb24", "Mottle", VI::CS_BGR24, 30, 16},
        {"rgb32", "MottleX", VI::CS_BGR32, 32, 16},
        {"rgb48", "Mottle", VI::CS_BGR48, 20, 12},
        {"rgb64", "Mottle", VI::CS_BGR64, 20, 12},
        {"yuy2", "Mottle", VI::CS_YUY2, 64, 24},
        {"yuy2 x", "MottleX", VI::CS_YUY2, 34, 10},
        {"yv12 curve", "Mottle", VI::CS_YV12, 64, 48, "0:0 64:1.5 200:0.5 255:0"},
        {"yuv420p10 curve", "MottleX", VI::CS_YUV420P10, 64, 48, "16:0.2 128:2 235:0.7"},
        {"rgbps curve", "Mottle", VI::CS_RGBPS, 24, 16, "0:1 255:3"},
    };
}

constexpr int kDigestFrames = 6;

// The planes a frame of this format stores, found through the host's own queries.
inline std::vector<int> storedPlanes(const VideoInfo& vi) {
    if (!vi.IsPlanar()) return {DEFAULT_PLANE};
    if (vi.IsY()) return {PLANAR_Y};
    std::vector<int> planes = vi.IsRGB() ? std::vector<int>{PLANAR_G, PLANAR_B, PLANAR_R}
                                         : std::vector<int>{PLANAR_Y, PLANAR_U, PLANAR_V};
    if (vi.NumComponents() == 4) planes.push_back(PLANAR_A);
    return planes;
}

// A source whose every sample is a function of frame, plane, column and row, inside the format's
// range; it keeps no state, so any number of threads may ask it for frames.
class PatternClip : public IClip {
  public:
    // chromaLocation >= 0 gives every frame that _ChromaLocation property.
    PatternClip(int pixelType, int width, int height, int location = -1)
        : chromaLocation(location) {
        info.width = width;
        info.height = height;
        info.pixel_type = pixelType;
        info.num_frames = 300;
        info.fps_numerator = 25;
        info.fps_denominator = 1;
    }

    PVideoFrame __stdcall GetFrame(int n, IScriptEnvironment* env) override {
        PVideoFrame frame = env->NewVideoFrame(info);
        const int size = info.ComponentSize();
        const int bits = info.BitsPerComponent();
        int p = 0;
        for (const int plane : storedPlanes(info)) {
            BYTE* row = frame->GetWritePtr(plane);
            const int samples = frame->GetRowSize(plane) / size;
            for (int y = 0; y < frame->GetHeight(plane); ++y, row += frame->GetPitch(plane)) {
                for (int x = 0; x < samples; ++x) {
                    const unsigned v = static_cast<unsigned>(x * 7 + y * 13 + n * 5 + p * 31);
                    if (size == 1) {
                        row[x] = static_cast<BYTE>(v);
                    } else if (size == 2) {
                        const uint16_t s = static_cast<uint16_t>((v * 37u) & ((1u << bits) - 1));
                        std::memcpy(row + 2 * x, &s, 2);
                    } else {
                        const float s = static_cast<float>(v % 256u) / 255.0f;
                        std::memcpy(row + 4 * x, &s, 4);
                    }
                }
            }
            ++p;
        }
        if (chromaLocation >= 0) {
            env->propSetInt(env->getFramePropsRW(frame), "_ChromaLocation", chromaLocation,
                            PROPAPPENDMODE_REPLACE);
        }
        return frame;
    }
    bool __stdcall GetParity(int) override { return false; }
    void __stdcall GetAudio(void*, int64_t, int64_t, IScriptEnvironment*) override {}
    int __stdcall SetCacheHints(int cachehints, int) override {
        return cachehints == CACHE_GET_MTMODE ? MT_NICE_FILTER : 0;
    }
    const VideoInfo& __stdcall GetVideoInfo() override { return info; }

  private:
    VideoInfo info;
    int chromaLocation;
};

// The filter over a pattern source, with the same grain parameters in both hosts.
inline PClip makeFiltered(IScriptEnvironment* env, const DigestCase& c) {
    const AVSValue args[] = {AVSValue(new PatternClip(c.pixelType, c.width, c.height)),
                             AVSValue(4.0f),
                             AVSValue(3.0f),
                             AVSValue(0.3f),
                             AVSValue(0.2f),
                             AVSValue(7),
                             AVSValue(c.curve ? c.curve : "")};
    const char* const names[] = {nullptr, "var", "uvar", "hcorr", "vcorr", "seed", "curve"};
    return env->Invoke(c.function, AVSValue(args, c.curve ? 7 : 6), names).AsClip();
}

// FNV-1a over the bytes of every row of every stored plane of frames 0..kDigestFrames-1.
inline uint64_t digestFrames(const PClip& clip, IScriptEnvironment* env) {
    uint64_t hash = 14695981039346656037ull;
    const std::vector<int> planes = storedPlanes(clip->GetVideoInfo());
    for (int n = 0; n < kDigestFrames; ++n) {
        const PVideoFrame frame = clip->GetFrame(n, env);
        for (const int plane : planes) {
            const BYTE* row = frame->GetReadPtr(plane);
            for (int y = 0; y < frame->GetHeight(plane); ++y, row += frame->GetPitch(plane)) {
                for (int x = 0; x < frame->GetRowSize(plane); ++x) {
                    hash = (hash ^ row[x]) * 1099511628211ull;
                }
            }
        }
    }
    return hash;
}

inline std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// YUY2 frames that declare a chroma location, through the filter with no grain: the samples and
// the property must come back as they went in. Returns the digests of the source and of the
// filter's frames, and the property of the filter's first frame.
struct ChromaResult {
    uint64_t source;
    uint64_t filtered;
    int64_t location;
};

inline ChromaResult runChromaLocation(IScriptEnvironment* env, int location) {
    const PClip source(new PatternClip(VideoInfo::CS_YUY2, 64, 48, location));
    const AVSValue args[] = {AVSValue(source), AVSValue(0.0f), AVSValue(0.0f)};
    const char* const names[] = {nullptr, "var", "uvar"};
    const PClip filtered = env->Invoke("Mottle", AVSValue(args, 3), names).AsClip();
    int error = 0;
    const PVideoFrame first = filtered->GetFrame(0, env);
    const int64_t kept = env->propGetInt(env->getFramePropsRO(first), "_ChromaLocation", 0, &error);
    return {digestFrames(source, env), digestFrames(filtered, env), error == 0 ? kept : -1};
}

constexpr int kChromaLocations = 6;

// Calls whose error text must reach the script unchanged.
struct ErrorCase {
    const char* name;
    const char* function;
    float var;
    float hcorr;
    int width;
    int height;
    const char* message;
};

// A 50000x50000 clip needs noise planes beyond what a 32-bit length can index: refused before
// anything is allocated.
inline std::vector<ErrorCase> errorCases() {
    return {
        {"correlation", "Mottle", 1.0f, 2.0f, 16, 16,
         "Mottle: hcorr and vcorr must be between 0.0 and 1.0 (inclusive)"},
        {"negative correlation", "MottleX", 1.0f, -0.5f, 16, 16,
         "MottleX: hcorr and vcorr must be between 0.0 and 1.0 (inclusive)"},
        {"infinite variance", "MottleX", std::numeric_limits<float>::infinity(), 0.0f, 16, 16,
         "MottleX: var must be a finite number"},
        {"too large", "Mottle", 1.0f, 0.0f, 50000, 50000,
         "Mottle: the clip is too large for its noise planes"},
    };
}

inline AVSValue invokeErrorCase(IScriptEnvironment* env, const ErrorCase& e) {
    const AVSValue args[] = {AVSValue(new PatternClip(VideoInfo::CS_Y8, e.width, e.height)),
                             AVSValue(e.var), AVSValue(e.hcorr)};
    const char* const names[] = {nullptr, "var", "hcorr"};
    return env->Invoke(e.function, AVSValue(args, 3), names);
}

} // namespace realhost

#endif // MOTTLE_TESTS_REALHOST_FRAME_DIGEST_H
