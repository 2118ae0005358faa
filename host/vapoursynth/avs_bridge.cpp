/*
 * Runs VapourSynth functions behind AviSynth ones. bridgeFunction registers applyBridge with a
 * Bridge as its user data; a call then turns the arguments into a VSMap, wrapping clips through
 * sourceOf, invokes the plugin function and wraps the returned node in a NodeClip. Pixels move
 * later, on request: NodeClip::GetFrame asks the node for a frame, and a filter that needs its
 * input reaches clipGetFrame, which asks the AviSynth clip. Both directions copy planes,
 * properties and alpha into a new frame, and both turn errors into text before passing them on.
 */
#include "avs_bridge.h"

#include "internal.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace host::vs {
namespace {

// Maps a VapourSynth plane index to the AviSynth plane id; plane must be 0 to 2. Gray takes the
// first entry of the YUV table, so its single plane is PLANAR_Y.
int avsPlane(int colorFamily, int plane) {
    static const int kYuv[] = {PLANAR_Y, PLANAR_U, PLANAR_V};
    static const int kRgb[] = {PLANAR_R, PLANAR_G, PLANAR_B};
    return colorFamily == cfRGB ? kRgb[plane] : kYuv[plane];
}

// The pitches may differ, so rows are copied one by one and the padding is left out. With rows of
// 100 bytes and pitches of 128 and 112, each step copies 100 bytes and moves dst by 128 and src by
// 112.
void copyRows(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch,
              std::size_t rowBytes, int height) {
    for (int y = 0; y < height; ++y, dst += dstPitch, src += srcPitch)
        std::memcpy(dst, src, rowBytes);
}

// Values are appended one at a time, so a list keeps its order. The map is expected to lack these
// keys beforehand, or the new values would join the old ones. A key without values isn't carried
// over, because the inner loop never runs for it.
void propsToVapourSynth(IScriptEnvironment* env, const PVideoFrame& from, VSMap* to) {
    const VSAPI* vsapi = api();
    const AVSMap* props = env->getFramePropsRO(from);
    for (int i = 0; i < env->propNumKeys(props); ++i) {
        const char* key = env->propGetKey(props, i);
        for (int k = 0; k < env->propNumElements(props, key); ++k) {
            int error = 0;
            switch (env->propGetType(props, key)) {
            case 'i':
                vsapi->mapSetInt(to, key, env->propGetInt(props, key, k, &error), maAppend);
                break;
            case 'f':
                vsapi->mapSetFloat(to, key, env->propGetFloat(props, key, k, &error), maAppend);
                break;
            case 's':
                vsapi->mapSetData(to, key, env->propGetData(props, key, k, &error),
                                  env->propGetDataSize(props, key, k, &error), dtUnknown, maAppend);
                break;
            default: break;
            }
        }
    }
}

// The frame must be writable, or getFramePropsRW throws. Ints, floats and data cross; nodes,
// frames and functions fall to the default case, so _Alpha is left for NodeClip::GetFrame to
// handle. The final 1 is the append mode, which builds up lists element by element.
void propsToAviSynth(const VSMap* from, IScriptEnvironment* env, PVideoFrame& to) {
    const VSAPI* vsapi = api();
    AVSMap* props = env->getFramePropsRW(to);
    for (int i = 0; i < vsapi->mapNumKeys(from); ++i) {
        const char* key = vsapi->mapGetKey(from, i);
        for (int k = 0; k < vsapi->mapNumElements(from, key); ++k) {
            switch (vsapi->mapGetType(from, key)) {
            case ptInt:
                env->propSetInt(props, key, vsapi->mapGetInt(from, key, k, nullptr), 1);
                break;
            case ptFloat:
                env->propSetFloat(props, key, vsapi->mapGetFloat(from, key, k, nullptr), 1);
                break;
            case ptData:
                env->propSetData(props, key, vsapi->mapGetData(from, key, k, nullptr),
                                 vsapi->mapGetDataSize(from, key, k, nullptr), 1);
                break;
            default: break;
            }
        }
    }
}

// An AviSynth clip as a VapourSynth source.
struct ClipSource {
    // Holding the clip keeps the AviSynth source alive for as long as the VapourSynth node exists.
    PClip clip;
    VideoInfo avs;
    VSVideoInfo vi;
    // One gray plane with the sample type and depth of the clip, used for the separate _Alpha
    // frame.
    VSVideoFormat alphaFormat;
    // Not owned: it must outlive the node, since each frame request goes through it.
    IScriptEnvironment* env;
};

const VSFrame* VS_CC clipGetFrame(int n, int activationReason, void* instanceData, void**,
                                  VSFrameContext* frameCtx, VSCore* core, const VSAPI* vsapi) {
    // The filter has no VapourSynth inputs to wait for, so the whole frame is made on the initial
    // call.
    if (activationReason != arInitial) return nullptr;
    auto* data = static_cast<ClipSource*>(instanceData);
    PVideoFrame src;
    try {
        src = data->clip->GetFrame(n, data->env);
    } catch (...) {
        // No exception may cross the C interface back into the core, so whatever the clip throws
        // becomes a filter error and a null frame.
        vsapi->setFilterError(currentErrorMessage().c_str(), frameCtx);
        return nullptr;
    }
    const VSVideoFormat& format = data->vi.format;
    VSFrame* dst = vsapi->newVideoFrame(&format, data->vi.width, data->vi.height, nullptr, core);
    for (int p = 0; p < format.numPlanes; ++p) {
        int plane = avsPlane(format.colorFamily, p);
        copyRows(vsapi->getWritePtr(dst, p), vsapi->getStride(dst, p), src->GetReadPtr(plane),
                 src->GetPitch(plane), static_cast<std::size_t>(src->GetRowSize(plane)),
                 src->GetHeight(plane));
    }
    VSMap* props = vsapi->getFramePropertiesRW(dst);
    propsToVapourSynth(data->env, src, props);
    if (hasAlpha(data->avs)) {
        VSFrame* alpha = vsapi->newVideoFrame(&data->alphaFormat, data->vi.width, data->vi.height,
                                              nullptr, core);
        copyRows(vsapi->getWritePtr(alpha, 0), vsapi->getStride(alpha, 0),
                 src->GetReadPtr(PLANAR_A), src->GetPitch(PLANAR_A),
                 static_cast<std::size_t>(src->GetRowSize(PLANAR_A)), src->GetHeight(PLANAR_A));
        // The map takes over the reference to alpha, so it isn't freed here. Replacing rather than
        // appending leaves exactly one _Alpha frame.
        vsapi->mapConsumeFrame(props, "_Alpha", alpha, maReplace);
    }
    return dst;
}

void VS_CC clipFree(void* instanceData, VSCore*, const VSAPI*) {
    delete static_cast<ClipSource*>(instanceData);
}

// Until the filter is created this function owns data and must delete it on failure; afterwards
// clipFree does that. The caller receives the reference to the node, which applyBridge hands on to
// the argument map.
VSNode* sourceOf(const PClip& clip, IScriptEnvironment* env, VSCore* core) {
    auto* data = new ClipSource{clip, clip->GetVideoInfo(), {}, {}, env};
    try {
        data->vi = toVapourSynth(data->avs);
    } catch (...) {
        delete data;
        throw;
    }
    const VSVideoFormat& f = data->vi.format;
    api()->queryVideoFormat(&data->alphaFormat, cfGray, f.sampleType, f.bitsPerSample, 0, 0, core);
    // Only a clip that declares itself MT_NICE_FILTER may have GetFrame entered by several threads
    // at once. For others fmUnordered lets in one thread at a time, though frames may still be
    // asked for in any order.
    int mode =
        clip->SetCacheHints(CACHE_GET_MTMODE, 0) == MT_NICE_FILTER ? fmParallel : fmUnordered;
    VSNode* node = api()->createVideoFilter2("AviSynthClip", &data->vi, clipGetFrame, clipFree,
                                             mode, nullptr, 0, data, core);
    if (!node) {
        delete data;
        throw Error("the clip has no VapourSynth description");
    }
    return node;
}

// A VapourSynth clip as an AviSynth one, which one instance serves to every thread.
class NodeClip : public IClip {
  public:
    // Takes over the caller's reference to the node, which the destructor gives back.
    NodeClip(VSNode* clipNode, const VideoInfo& avs) : node(clipNode), info(avs) {}
    ~NodeClip() override { api()->freeNode(node); }
    // A copy would free the same node twice.
    NodeClip(const NodeClip&) = delete;
    NodeClip& operator=(const NodeClip&) = delete;

    PVideoFrame __stdcall GetFrame(int n, IScriptEnvironment* env) override {
        const VSAPI* vsapi = api();
        // Requests outside the clip get its nearest end: in a clip of 10 frames, 12 becomes 9 and
        // -1 becomes 0.
        n = std::min(std::max(n, 0), info.num_frames - 1);
        char error[1024] = {};
        Frame src(vsapi->getFrame(n, node, error, sizeof error));
        // The text goes through "%s" so that a percent sign in a plugin's message isn't read as a
        // format.
        if (!src) env->ThrowError("%s", error);
        PVideoFrame dst = env->NewVideoFrame(info);
        const VSVideoFormat* format = vsapi->getVideoFrameFormat(src.get());
        for (int p = 0; p < format->numPlanes; ++p) {
            int plane = avsPlane(format->colorFamily, p);
            copyRows(dst->GetWritePtr(plane), dst->GetPitch(plane), vsapi->getReadPtr(src.get(), p),
                     vsapi->getStride(src.get(), p),
                     static_cast<std::size_t>(dst->GetRowSize(plane)), dst->GetHeight(plane));
        }
        // props belongs to src, which therefore has to stay alive until the alpha has been read
        // below.
        const VSMap* props = vsapi->getFramePropertiesRO(src.get());
        // dst was just created and has no other holder, which keeps it writable as propsToAviSynth
        // requires.
        propsToAviSynth(props, env, dst);
        // info has alpha when resultInfo returned the input's description, so the filter must then
        // have passed _Alpha on. Without it the alpha plane would be left unfilled, hence the
        // error.
        if (hasAlpha(info)) {
            int missing = 0;
            Frame alpha(vsapi->mapGetFrame(props, "_Alpha", 0, &missing));
            if (missing) env->ThrowError("the VapourSynth frame %d has no _Alpha", n);
            copyRows(dst->GetWritePtr(PLANAR_A), dst->GetPitch(PLANAR_A),
                     vsapi->getReadPtr(alpha.get(), 0), vsapi->getStride(alpha.get(), 0),
                     static_cast<std::size_t>(dst->GetRowSize(PLANAR_A)), dst->GetHeight(PLANAR_A));
        }
        return dst;
    }
    bool __stdcall GetParity(int) override { return false; }
    void __stdcall GetAudio(void*, int64_t, int64_t, IScriptEnvironment*) override {}
    int __stdcall SetCacheHints(int cachehints, int) override {
        // GetFrame changes no member, so threads can share the instance.
        return cachehints == CACHE_GET_MTMODE ? MT_NICE_FILTER : 0;
    }
    const VideoInfo& __stdcall GetVideoInfo() override { return info; }

  private:
    VSNode* node;
    VideoInfo info;
};

// The user data of one registered function. core is a plain pointer and must outlive the
// registration.
struct Bridge {
    Core* core;
    std::string ns;
    std::string function;
    // The AviSynth name of each parameter in order, empty for the unnamed ones.
    std::vector<std::string> names;
};

// Yields one name per parameter, so that positions match the argument array. "c[radius]i" gives an
// empty name for c and then "radius".
std::vector<std::string> parameterNames(const std::string& params) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i] == '[') {
            std::size_t end = params.find(']', i);
            names.push_back(params.substr(i + 1, end - i - 1));
            // Moves to the type letter after the bracket, which the loop's own increment then
            // skips. In "c[radius]i" the bracket closes at 8, i becomes 9 and the scan ends.
            i = end + 1;
        } else if (params[i] == '*' || params[i] == '+') {
            // A repeat mark belongs to the parameter before it and adds no name.
            continue;
        } else {
            names.emplace_back();
        }
    }
    return names;
}

// If format and dimensions match the first input clip, that clip's own description is returned,
// because VSVideoInfo has no room for details such as alpha. Otherwise a new one is built from vi.
VideoInfo resultInfo(const VSVideoInfo& vi, const VideoInfo* input) {
    if (input) {
        VSVideoInfo same = toVapourSynth(*input);
        if (sameVideoFormat(same.format, vi.format) && same.width == vi.width &&
            same.height == vi.height)
            return *input;
    }
    VideoInfo avs;
    const VSVideoFormat& f = vi.format;
    Family family = f.colorFamily == cfRGB    ? Family::PlanarRgb
                    : f.colorFamily == cfGray ? Family::Y
                                              : Family::Yuv;
    avs.pixel_type = makePixelType(family, f.bitsPerSample, f.subSamplingW, f.subSamplingH, false);
    avs.width = vi.width;
    avs.height = vi.height;
    avs.num_frames = vi.numFrames;
    avs.SetFPS(static_cast<unsigned>(vi.fpsNum), static_cast<unsigned>(vi.fpsDen));
    return avs;
}

AVSValue __cdecl applyBridge(AVSValue args, void* userData, IScriptEnvironment* env) {
    auto* bridge = static_cast<Bridge*>(userData);
    const VSAPI* vsapi = api();
    VSCore* core = bridge->core->get();
    VSPlugin* plugin = vsapi->getPluginByNamespace(bridge->ns.c_str(), core);
    VSPluginFunction* target =
        plugin ? vsapi->getPluginFunctionByName(bridge->function.c_str(), plugin) : nullptr;
    if (!target)
        env->ThrowError("%s.%s is not loaded", bridge->ns.c_str(), bridge->function.c_str());
    std::string failure;
    Map in(vsapi->createMap());
    VideoInfo firstClip;
    bool haveClip = false;
    try {
        for (std::size_t i = 0; i < bridge->names.size(); ++i) {
            const AVSValue value = args[static_cast<int>(i)];
            // Omitted arguments stay out of the map, so the plugin function sees them as not
            // given.
            if (!value.Defined()) continue;
            std::string key = bridge->names[i];
            // An unnamed parameter borrows the name at the same position in the VapourSynth
            // function, which is why both lists must have the same order.
            if (key.empty() && i < target->parameters.size()) key = target->parameters[i].name;
            int type = ptUnset;
            for (const auto& parameter : target->parameters)
                if (parameter.name == key) type = parameter.type;
            const char* k = key.c_str();
            if (value.IsClip()) {
                PClip clip = value.AsClip();
                if (!haveClip) firstClip = clip->GetVideoInfo();
                haveClip = true;
                // The map takes over the node reference that sourceOf returns.
                vsapi->mapConsumeNode(in.get(), k, sourceOf(clip, env, core), maAppend);
            } else if (value.IsBool()) {
                vsapi->mapSetInt(in.get(), k, value.AsBool() ? 1 : 0, maAppend);
            } else if (value.IsInt() && type != ptFloat) {
                // An int meant for a float parameter skips this branch and is caught by the next,
                // since IsFloat also accepts ints: 3 goes over as 3.0.
                vsapi->mapSetInt(in.get(), k, value.AsInt(), maAppend);
            } else if (value.IsFloat()) {
                vsapi->mapSetFloat(in.get(), k, value.AsFloat(), maAppend);
            } else if (value.IsString()) {
                vsapi->mapSetData(in.get(), k, value.AsString(), -1, dtUtf8, maAppend);
            }
        }
    } catch (const Error& e) {
        // The text is copied because e ends with the handler, and the error is raised after it.
        failure = e.what();
    }
    if (!failure.empty()) env->ThrowError("%s", failure.c_str());
    Map out(vsapi->invoke(plugin, bridge->function.c_str(), in.get()));
    // Drops the argument map's references to the input nodes; the result holds those that it
    // needs.
    in.reset();
    if (const char* error = vsapi->mapGetError(out.get())) {
        // The message belongs to out, so it is copied before out is released.
        failure = error;
        out.reset();
        env->ThrowError("%s", failure.c_str());
    }
    int missing = 0;
    VSNode* node = vsapi->mapGetNode(out.get(), "clip", 0, &missing);
    if (missing) env->ThrowError("%s returned no clip", bridge->function.c_str());
    VideoInfo avs;
    try {
        avs = resultInfo(*vsapi->getVideoInfo(node), haveClip ? &firstClip : nullptr);
    } catch (const std::exception& e) {
        // No NodeClip owns the node yet, so it has to be freed by hand before the error is raised.
        vsapi->freeNode(node);
        failure = e.what();
    }
    if (!failure.empty()) env->ThrowError("%s", failure.c_str());
    return AVSValue(PClip(new NodeClip(node, avs)));
}

} // namespace

VSVideoInfo toVapourSynth(const VideoInfo& vi) {
    VSVideoInfo out{};
    int family = cfUndefined;
    int ssw = 0;
    int ssh = 0;
    switch (familyOf(vi)) {
    case Family::Yuv:
        family = cfYUV;
        ssw = chromaWidthShift(vi);
        ssh = chromaHeightShift(vi);
        break;
    case Family::Y: family = cfGray; break;
    case Family::PlanarRgb: family = cfRGB; break;
    default: throw Error("packed formats have no VapourSynth counterpart");
    }
    int bits = vi.BitsPerComponent();
    // A depth of 32 bits is taken as float and any other as integer.
    api()->queryVideoFormat(&out.format, family, bits == 32 ? stFloat : stInteger, bits, ssw, ssh,
                            nullptr);
    int64_t num = vi.fps_numerator;
    int64_t den = vi.fps_denominator;
    // Reduces the frame rate: 50000/2000 has the divisor 2000 and becomes 25/1. The divisor is 0
    // only when both numbers are 0, and the test then avoids dividing by it.
    int64_t divisor = std::gcd(num, den);
    out.fpsNum = divisor ? num / divisor : num;
    out.fpsDen = divisor ? den / divisor : den;
    out.width = vi.width;
    out.height = vi.height;
    out.numFrames = vi.num_frames;
    return out;
}

void bridgeFunction(host::Environment& env, Core& core, const std::string& ns,
                    const std::string& function, const std::string& name,
                    const std::string& avsParams) {
    auto bridge = std::make_shared<Bridge>(Bridge{&core, ns, function, parameterNames(avsParams)});
    // The environment gets a raw pointer, so the shared one is stored with the core below to keep
    // the Bridge alive after this function returns.
    env.AddFunction(name.c_str(), avsParams.c_str(), applyBridge, bridge.get());
    std::lock_guard<std::mutex> lock(core.get()->pluginsLock);
    core.get()->attachments.push_back(std::move(bridge));
}

} // namespace host::vs
