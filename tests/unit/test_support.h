// Helpers shared by the tests and benchmarks: formats, frames filled with known samples, plane
// comparison and the plugin loaded into a host. Header-only, so every test target can use it.
#ifndef MOTTLE_TESTS_TEST_SUPPORT_H
#define MOTTLE_TESTS_TEST_SUPPORT_H

#include "host.h"
#ifdef MOTTLE_VS_PLUGIN_PATH
#include "grain/script_functions.h"
#include "vapoursynth/avs_bridge.h"

#include <gtest/gtest.h>
#endif

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// A clip description of a format, 25 fps.
inline VideoInfo makeInfo(int pixelType, int width, int height, int frames = 1) {
    VideoInfo vi;
    vi.width = width;
    vi.height = height;
    vi.pixel_type = pixelType;
    vi.num_frames = frames;
    vi.SetFPS(25, 1);
    return vi;
}

// Sample value at (plane, x, y), in the format's own units: 0..255, 0..2^bits-1 or float.
using SampleFunction = std::function<double(int plane, int x, int y)>;

// Samples per row of a plane (packed formats count each byte or 16-bit component).
inline int samplesPerRow(const VideoInfo& vi, int plane) {
    return host::planeRowSize(vi, plane) / vi.ComponentSize();
}

// Writes every sample of every plane of a writable frame.
inline void fillFrame(const PVideoFrame& frame, const VideoInfo& vi, const SampleFunction& value) {
    for (const int plane : host::planesOf(vi)) {
        BYTE* row = frame->GetWritePtr(plane);
        const int width = samplesPerRow(vi, plane);
        for (int y = 0; y < frame->GetHeight(plane); ++y, row += frame->GetPitch(plane)) {
            for (int x = 0; x < width; ++x) {
                const double v = value(plane, x, y);
                switch (vi.ComponentSize()) {
                case 1: row[x] = static_cast<uint8_t>(v); break;
                case 2: {
                    const uint16_t s = static_cast<uint16_t>(v);
                    std::memcpy(row + 2 * x, &s, 2);
                    break;
                }
                default: {
                    const float s = static_cast<float>(v);
                    std::memcpy(row + 4 * x, &s, 4);
                    break;
                }
                }
            }
        }
    }
}

// One sample as a double, whatever the sample type.
inline double sampleAt(const PVideoFrame& frame, const VideoInfo& vi, int plane, int x, int y) {
    const BYTE* p =
        frame->GetReadPtr(plane) + static_cast<std::ptrdiff_t>(y) * frame->GetPitch(plane);
    switch (vi.ComponentSize()) {
    case 1: return p[x];
    case 2: {
        uint16_t s = 0;
        std::memcpy(&s, p + 2 * x, 2);
        return s;
    }
    default: {
        float s = 0;
        std::memcpy(&s, p + 4 * x, 4);
        return s;
    }
    }
}

// A new frame with every sample set by value.
inline PVideoFrame makeFrame(IScriptEnvironment& env, const VideoInfo& vi,
                             const SampleFunction& value) {
    PVideoFrame frame = env.NewVideoFrame(vi);
    fillFrame(frame, vi, value);
    return frame;
}

// A new frame with every sample equal to one value.
inline PVideoFrame makeFrame(IScriptEnvironment& env, const VideoInfo& vi, double value) {
    return makeFrame(env, vi, [value](int, int, int) { return value; });
}

// A pattern that differs between planes, columns, rows and frames and stays inside the format's
// range, so a swapped or shifted plane shows.
inline SampleFunction patternFor(const VideoInfo& vi, int frame = 0) {
    const int bits = vi.BitsPerComponent();
    return [bits, frame](int plane, int x, int y) -> double {
        const int v = plane * 37 + x * 7 + y * 13 + frame * 29;
        if (bits == 32) return (v % 251) / 256.0;
        const int max = (1 << bits) - 1;
        return v % (max + 1);
    };
}

// Empty when both frames hold equal samples in every plane of vi, else where they first differ.
inline std::string firstDifference(const PVideoFrame& a, const PVideoFrame& b,
                                   const VideoInfo& vi) {
    for (const int plane : host::planesOf(vi)) {
        const int width = samplesPerRow(vi, plane);
        for (int y = 0; y < host::planeHeight(vi, plane); ++y) {
            for (int x = 0; x < width; ++x) {
                const double va = sampleAt(a, vi, plane, x, y);
                const double vb = sampleAt(b, vi, plane, x, y);
                const bool bothNan = va != va && vb != vb;
                if (va != vb && !bothNan) {
                    std::ostringstream out;
                    out << "plane " << plane << " x " << x << " y " << y << ": " << va << " vs "
                        << vb;
                    return out.str();
                }
            }
        }
    }
    return std::string();
}

// A clip of frames frames whose frame n holds patternFor(vi, n); the frames are made once and
// shared, as a real source's cached frames would be.
inline PClip makePatternClip(IScriptEnvironment& env, const VideoInfo& vi) {
    std::vector<PVideoFrame> frames;
    for (int n = 0; n < vi.num_frames; ++n)
        frames.push_back(makeFrame(env, vi, patternFor(vi, n)));
    return PClip(new host::SourceClip(vi, std::move(frames)));
}

// A clip whose every frame holds one value in every sample.
inline PClip makeFlatClip(IScriptEnvironment& env, const VideoInfo& vi, double value) {
    return PClip(new host::SourceClip(vi, std::vector<PVideoFrame>{makeFrame(env, vi, value)}));
}

// Calls a script function and returns its clip; throws if it returned something else.
inline PClip invokeClip(host::Environment& env, const std::string& name,
                        const std::vector<AVSValue>& args,
                        const std::vector<std::string>& names = {}) {
    const AVSValue result = env.invoke(name, args, names);
    if (!result.IsClip()) throw host::Error(name + " returned no clip");
    return result.AsClip();
}

// How a test reaches the plugin: through its C++ interface, or through its C interface by the
// entry point current hosts call or by the one older hosts call (which get 32-bit values only);
// and each interface in a host older than frames made with properties, where the plugin copies a
// frame the host still holds and grains the copy; or through its VapourSynth binding in the host's
// VapourSynth core, bridged into the AviSynth host.
enum class Binding { Cxx, C, COlderEntry, CxxOlderHost, COlderHost, Vs };

inline const char* bindingName(Binding binding) {
    switch (binding) {
    case Binding::Cxx: return "Cxx";
    case Binding::C: return "C";
    case Binding::COlderEntry: return "COlderEntry";
    case Binding::CxxOlderHost: return "CxxOlderHost";
    case Binding::COlderHost: return "COlderHost";
    default: return "Vs";
    }
}

inline bool isCxx(Binding binding) {
    return binding == Binding::Cxx || binding == Binding::CxxOlderHost;
}

inline std::vector<Binding> allBindings() {
    return {Binding::Cxx,        Binding::C, Binding::COlderEntry, Binding::CxxOlderHost,
            Binding::COlderHost,
#ifdef MOTTLE_VS_PLUGIN_PATH
            Binding::Vs
#endif
    };
}

// The bindings of the AviSynth interfaces, for what only they have (packed formats, entry points).
inline std::vector<Binding> aviSynthBindings() {
    return {Binding::Cxx, Binding::C, Binding::COlderEntry, Binding::CxxOlderHost,
            Binding::COlderHost};
}

// VapourSynth has no counterpart of the packed formats, so the bridge refuses them.
inline bool reaches(Binding binding, const VideoInfo& vi) {
    const host::Family family = host::familyOf(vi);
    return binding != Binding::Vs ||
           (family != host::Family::PackedRgb && family != host::Family::Yuy2);
}

inline constexpr const char* kNoVsCounterpart = "VapourSynth has no counterpart of this format";

// Names the instances of a test suite parameterised by Binding.
struct BindingName {
    template <typename Info> std::string operator()(const Info& info) const {
        return bindingName(info.param);
    }
};

// The message of the error a call on clip raises, or "created" when it makes a clip.
inline std::string errorOf(host::Environment& env, const std::string& function, const PClip& clip,
                           std::vector<AVSValue> args, std::vector<std::string> names) {
    args.insert(args.begin(), AVSValue(clip));
    names.insert(names.begin(), "");
    try {
        env.invoke(function, args, names);
    } catch (const AvisynthError& e) {
        return e.msg;
    }
    return "created";
}

#ifdef MOTTLE_PLUGIN_PATH
// The library of a binding: MOTTLE_PLUGIN_PATH is the C++ one, MOTTLE_C_PLUGIN_PATH the C one,
// MOTTLE_VS_PLUGIN_PATH the VapourSynth one.
inline const char* pluginPath(Binding binding) {
#ifdef MOTTLE_VS_PLUGIN_PATH
    if (binding == Binding::Vs) return MOTTLE_VS_PLUGIN_PATH;
#endif
#ifdef MOTTLE_C_PLUGIN_PATH
    if (!isCxx(binding)) return MOTTLE_C_PLUGIN_PATH;
#endif
    (void)binding;
    return MOTTLE_PLUGIN_PATH;
}

// Deletes an environment, then what its functions use (the VapourSynth core of Binding::Vs).
struct EnvironmentDeleter {
    std::shared_ptr<void> uses;
    void operator()(host::Environment* env) {
        delete env;
        uses.reset();
    }
};
using PluginEnvironment = std::unique_ptr<host::Environment, EnvironmentDeleter>;

// An environment with the built plugin loaded through the binding.
inline PluginEnvironment makePluginEnvironment(Binding binding = Binding::Cxx) {
    PluginEnvironment env(new host::Environment());
#ifdef MOTTLE_VS_PLUGIN_PATH
    if (binding == Binding::Vs) {
        // Gone after the environment and its clips, the core must hold no node of the binding's
        // and have seen no call the real core refuses.
        std::shared_ptr<host::vs::Core> core(new host::vs::Core(4), [](host::vs::Core* c) {
            EXPECT_EQ(c->liveNodes(), 0);
            EXPECT_EQ(c->misuse(), std::vector<std::string>());
            delete c;
        });
        core->loadPlugin(pluginPath(binding));
        for (const grain::Signature& sig : grain::kSignatures)
            host::vs::bridgeFunction(*env, *core, "mottle", sig.name, sig.name, sig.params);
        env.get_deleter().uses = core;
        return env;
    }
#endif
    if (binding == Binding::CxxOlderHost || binding == Binding::COlderHost)
        env->setInterfaceVersion(host::kFramesWithPropertiesVersion - 1);
    env->loadPlugin(pluginPath(binding), nullptr, binding == Binding::COlderEntry);
    return env;
}
#endif

// Every format the filter accepts, with a short name for test output.
struct FormatCase {
    const char* name;
    int pixelType;
};

inline const std::vector<FormatCase>& allFormats() {
    static const std::vector<FormatCase> formats = {
        {"YV12", VideoInfo::CS_YV12},
        {"YV16", VideoInfo::CS_YV16},
        {"YV24", VideoInfo::CS_YV24},
        {"YV411", VideoInfo::CS_YV411},
        {"Y8", VideoInfo::CS_Y8},
        {"YUVA420", VideoInfo::CS_YUVA420},
        {"YUVA422", VideoInfo::CS_YUVA422},
        {"YUVA444", VideoInfo::CS_YUVA444},
        {"YUV420P10", VideoInfo::CS_YUV420P10},
        {"YUV422P12", VideoInfo::CS_YUV422P12},
        {"YUV444P14", VideoInfo::CS_YUV444P14},
        {"YUV444P16", VideoInfo::CS_YUV444P16},
        {"YUVA420P16", VideoInfo::CS_YUVA420P16},
        {"YUV420PS", VideoInfo::CS_YUV420PS},
        {"YUV444PS", VideoInfo::CS_YUV444PS},
        {"YUVA444PS", VideoInfo::CS_YUVA444PS},
        {"Y10", VideoInfo::CS_Y10},
        {"Y16", VideoInfo::CS_Y16},
        {"Y32", VideoInfo::CS_Y32},
        {"RGBP8", VideoInfo::CS_RGBP8},
        {"RGBP10", VideoInfo::CS_RGBP10},
        {"RGBP16", VideoInfo::CS_RGBP16},
        {"RGBPS", VideoInfo::CS_RGBPS},
        {"RGBAP8", VideoInfo::CS_RGBAP8},
        {"RGBAP16", VideoInfo::CS_RGBAP16},
        {"RGBAPS", VideoInfo::CS_RGBAPS},
        {"BGR24", VideoInfo::CS_BGR24},
        {"BGR32", VideoInfo::CS_BGR32},
        {"BGR48", VideoInfo::CS_BGR48},
        {"BGR64", VideoInfo::CS_BGR64},
        {"YUY2", VideoInfo::CS_YUY2},
    };
    return formats;
}

} // namespace testing_support

#endif // MOTTLE_TESTS_TEST_SUPPORT_H
