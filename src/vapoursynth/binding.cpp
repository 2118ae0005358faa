// The grain filter through VapourSynth's API 4: the entry point, the two script functions and the
// filter's callbacks, a thin layer over grain::Grain. One instance serves every thread
// (fmParallel); a new frame takes the planes that get no grain from its source frame, and the
// others receive source plus grain in one pass. No exception crosses the interface.
#include "VapourSynth4.h"
#include "grain/errors.h"
#include "grain/grain.h"
#include "grain/script_functions.h"
#include "vapoursynth/cpu.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The parameters of a signature's AviSynth string, by name, in order; the unnamed clip first.
std::vector<std::string> parameterNames(const grain::Signature& sig) {
    // A named parameter is written as its name in brackets and then a type letter, an unnamed one
    // as the letter alone: "c[strength]f" would give "clip" and "strength".
    std::vector<std::string> names;
    const std::string params = sig.params;
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i] == '[') {
            const std::size_t end = params.find(']', i);
            names.push_back(params.substr(i + 1, end - i - 1));
            // This lands on the type letter, which the loop's own increment then steps over.
            i = end + 1;
        } else {
            names.emplace_back("clip");
        }
    }
    return names;
}

// The same parameters in VapourSynth's words: floats as float, ints and bools as int, text as
// data, each optional but the clip.
std::string argumentString(const grain::Signature& sig) {
    // Walks the string in the same steps as parameterNames, so that index stays on the name
    // belonging to each type letter. "c[strength]f" would give "clip:vnode;strength:float:opt;".
    const std::vector<std::string> names = parameterNames(sig);
    std::string args;
    std::size_t index = 0;
    const std::string params = sig.params;
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i] == '[') i = params.find(']', i) + 1;
        const char type = params[i];
        const char* vsType = type == 'c'   ? "vnode"
                             : type == 'f' ? "float"
                             : type == 's' ? "data"
                                           : "int";
        args += names[index++] + ":" + vsType + (type == 'c' ? ";" : ":opt;");
    }
    return args;
}

// A signature with its parameter names worked out once; a name's position is the parameter's index
// in the signature. Its address is the user data that create receives.
struct Function {
    const grain::Signature* sig;
    std::vector<std::string> names;
};

// Gives grain::readArguments access to a VapourSynth map by parameter index. The getters pass an
// error variable because the API treats a failed read without one as fatal; with it, an argument
// that was not given falls back to the default.
class Call {
  public:
    Call(const Function& function, const VSMap* arguments, const VSAPI* api)
        : f(function), in(arguments), vsapi(api) {}

    float number(int index, float def) const {
        int error = 0;
        const double v = vsapi->mapGetFloat(in, key(index), 0, &error);
        return error ? def : static_cast<float>(v);
    }
    // Script integers have 64 bits; the saturated read clamps them instead of cutting off high
    // bits, so 3000000000 arrives as 2147483647.
    int integer(int index, int def) const {
        int error = 0;
        const int v = vsapi->mapGetIntSaturated(in, key(index), 0, &error);
        return error ? def : v;
    }
    bool flag(int index, bool def) const {
        int error = 0;
        const int64_t v = vsapi->mapGetInt(in, key(index), 0, &error);
        return error ? def : v != 0;
    }
    // The text belongs to the argument map and is valid only while that map is; null means not
    // given.
    const char* text(int index) const {
        int error = 0;
        const char* v = vsapi->mapGetData(in, key(index), 0, &error);
        return error ? nullptr : v;
    }
    // Tells an argument left out from one given with any value, which number cannot do as its
    // default could also be a real value. The count is -1 for an absent key and 0 for an empty
    // one.
    std::optional<float> maybeNumber(int index) const {
        if (vsapi->mapNumElements(in, key(index)) < 1) return std::nullopt;
        return number(index, 0.0f);
    }

  private:
    const char* key(int index) const { return f.names[static_cast<std::size_t>(index)].c_str(); }

    const Function& f;
    const VSMap* in;
    const VSAPI* vsapi;
};

// The state of one filter instance. It owns one reference to node, which freeFilter gives back.
// create fills it in before the filter is registered; after that getFrame only reads it, since
// several threads share it without a lock.
struct Filter {
    grain::Grain grain;
    VSNode* node;
    VSVideoInfo vi;
    const char* name;
    // The VapourSynth plane of each of the core's planes, in grainFrame's order.
    int planes[grain::kMaxPlanes];
    // The number of entries in use in planes and grained; both are indexed by the core's plane
    // order, not by VapourSynth's.
    int count;
    bool grained[grain::kMaxPlanes];
};

// VapourSynth numbers RGB planes in the order R, G, B and YUV planes in the order Y, U, V, so G
// shares index 1 with U, and B shares index 2 with V.
int vsPlane(int id) {
    switch (id) {
    case grain::kPlaneU:
    case grain::kPlaneG: return 1;
    case grain::kPlaneV:
    case grain::kPlaneB: return 2;
    default: return 0; // Y, R
    }
}

const VSFrame* grainedFrame(const Filter& f, int n, const VSFrame* src, VSCore* core,
                            const VSAPI* vsapi) {
    // A null entry makes newVideoFrame2 allocate that plane afresh, and any other entry shares the
    // plane of the frame given. With grain on luma alone the array becomes null, src, src. The src
    // passed after planes supplies the frame properties.
    const VSFrame* planeSrc[3] = {src, src, src};
    const int planes[3] = {0, 1, 2};
    for (int i = 0; i < f.count; ++i)
        if (f.grained[i]) planeSrc[f.planes[i]] = nullptr;
    VSFrame* dst =
        vsapi->newVideoFrame2(&f.vi.format, f.vi.width, f.vi.height, planeSrc, planes, src, core);
    if (!dst) throw std::bad_alloc();
    grain::PlaneView views[grain::kMaxPlanes];
    for (int i = 0; i < f.count; ++i) {
        const int p = f.planes[i];
        // Row size is in bytes, not samples: 1920 samples of 2 bytes give 3840.
        views[i].rowSize = vsapi->getFrameWidth(src, p) * f.vi.format.bytesPerSample;
        views[i].height = vsapi->getFrameHeight(src, p);
        if (f.grained[i]) {
            // A write pointer is asked for only on new planes; on a shared plane the call would
            // first make a private copy.
            views[i].data = vsapi->getWritePtr(dst, p);
            views[i].pitch = static_cast<int>(vsapi->getStride(dst, p));
            views[i].source = vsapi->getReadPtr(src, p);
            views[i].sourcePitch = static_cast<int>(vsapi->getStride(src, p));
        } else {
            // Shared with the source: read (as luma that chroma's gain follows), never written.
            views[i].data = const_cast<uint8_t*>(vsapi->getReadPtr(dst, p));
            views[i].pitch = static_cast<int>(vsapi->getStride(dst, p));
        }
    }
    try {
        f.grain.grainFrame(n, views);
    } catch (...) {
        // Until it is returned, dst has no other owner, so it is released before the exception
        // goes on to getFrame.
        vsapi->freeFrame(dst);
        throw;
    }
    return dst;
}

// The core calls this first with arInitial, where the source frame is only requested, and again
// with arAllFramesReady once that frame can be fetched.
const VSFrame* VS_CC getFrame(int n, int activationReason, void* instanceData, void**,
                              VSFrameContext* frameCtx, VSCore* core, const VSAPI* vsapi) {
    const auto* f = static_cast<const Filter*>(instanceData);
    if (activationReason == arInitial) {
        vsapi->requestFrameFilter(n, f->node, frameCtx);
        return nullptr;
    }
    if (activationReason != arAllFramesReady) return nullptr;
    const VSFrame* src = vsapi->getFrameFilter(n, f->node, frameCtx);
    // Stays null if graining throws, so a null frame is returned together with the error set
    // below.
    const VSFrame* out = nullptr;
    try {
        out = grainedFrame(*f, n, src, core, vsapi);
    } catch (...) {
        const std::string text =
            std::string(f->name) + ": " + grain::currentErrorText(grain::Stage::Frame);
        vsapi->setFilterError(text.c_str(), frameCtx);
    }
    // Released on success and failure alike. Planes shared with the output stay alive through the
    // output's own references.
    vsapi->freeFrame(src);
    return out;
}

void VS_CC freeFilter(void* instanceData, VSCore*, const VSAPI* vsapi) {
    auto* f = static_cast<Filter*>(instanceData);
    vsapi->freeNode(f->node);
    delete f;
}

// The clip's shape for the core, or the reason it has none.
const char* shapeOf(const VSVideoInfo& vi, noise::ClipShape& shape) {
    // VapourSynth marks a varying format with an undefined color family and a varying size with
    // zero dimensions. These are refused first, as the later checks need a fixed format. A null
    // return means that shape is filled in.
    const VSVideoFormat& format = vi.format;
    if (format.colorFamily == cfUndefined || vi.width == 0 || vi.height == 0)
        return "clips of varying format or size are not supported";
    if (format.sampleType == stFloat && format.bitsPerSample != 32)
        return "16-bit float (half) clips are not supported";
    if (format.sampleType == stInteger && format.bitsPerSample > 16)
        return "integer clips of more than 16 bits are not supported";
    shape.width = vi.width;
    shape.height = vi.height;
    shape.numFrames = vi.numFrames;
    shape.bits = format.bitsPerSample;
    shape.components = format.numPlanes;
    shape.family = format.colorFamily == cfGray  ? noise::ClipFamily::Grey
                   : format.colorFamily == cfRGB ? noise::ClipFamily::PlanarRgb
                                                 : noise::ClipFamily::Yuv;
    // The subsampling values are already shifts: 4:2:0 has 1 and 1, 4:2:2 has 1 and 0.
    shape.chromaWidthShift = format.subSamplingW;
    shape.chromaHeightShift = format.subSamplingH;
    return nullptr;
}

// Errors go to the script through out. From mapGetNode on, this function holds a reference to the
// node and must free it on each early return, until the Filter takes it over.
void VS_CC create(const VSMap* in, VSMap* out, void* userData, VSCore* core, const VSAPI* vsapi) {
    const Function& function = *static_cast<const Function*>(userData);
    const grain::Signature& sig = *function.sig;
    auto fail = [&](const std::string& what) {
        vsapi->mapSetError(out, (std::string(sig.name) + ": " + what).c_str());
    };
    grain::Arguments a;
    const std::string problem = grain::readArguments(sig, Call(function, in, vsapi), a);
    if (!problem.empty()) return fail(problem);
    // No error variable is needed: the clip is not optional in the registered arguments, so the
    // core has already checked that it is there.
    VSNode* node = vsapi->mapGetNode(in, "clip", 0, nullptr);
    const VSVideoInfo vi = *vsapi->getVideoInfo(node);
    noise::ClipShape shape;
    if (const char* refused = shapeOf(vi, shape)) {
        vsapi->freeNode(node);
        return fail(refused);
    }
    Filter* filter = nullptr;
    try {
        // The plane fields start empty because the plane ids come from the finished Grain; they
        // are filled in below, before any frame can be requested.
        filter = new Filter{
            grain::Grain(a, shape, vsbinding::detectCpuFlags), node, vi, sig.name, {}, 0, {}};
    } catch (...) {
        vsapi->freeNode(node);
        return fail(grain::currentErrorText(grain::Stage::Creation));
    }
    int ids[grain::kMaxPlanes] = {};
    filter->count = filter->grain.planeIds(ids);
    for (int i = 0; i < filter->count; ++i) {
        filter->planes[i] = vsPlane(ids[i]);
        filter->grained[i] = filter->grain.grainsPlane(i);
    }
    // rpStrictSpatial promises that output frame n requests only source frame n, as getFrame does.
    const VSFilterDependency deps[] = {{node, rpStrictSpatial}};
    vsapi->createVideoFilter(out, sig.name, &vi, getFrame, freeFilter, fmParallel, deps, 1, filter,
                             core);
}

} // namespace

VS_EXTERNAL_API(void) VapourSynthPluginInit2(VSPlugin* plugin, const VSPLUGINAPI* vspapi) {
    // Static because the core keeps the address of each entry as user data and hands it to create
    // on every later call.
    static const Function kFunctions[] = {{&grain::kMottle, parameterNames(grain::kMottle)},
                                          {&grain::kMottleX, parameterNames(grain::kMottleX)}};
    vspapi->configPlugin("org.mottle.grain", "mottle", grain::kDescription,
                         VS_MAKE_VERSION(MOTTLE_VERSION_MAJOR, MOTTLE_VERSION_MINOR),
                         VAPOURSYNTH_API_VERSION, 0, plugin);
    for (const Function& f : kFunctions)
        vspapi->registerFunction(f.sig->name, argumentString(*f.sig).c_str(), "clip:vnode;", create,
                                 const_cast<Function*>(&f), plugin);
}
