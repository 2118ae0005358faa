#include "plugin/mottle.h"

#include "grain/errors.h"

namespace {

static_assert(grain::kPlaneY == PLANAR_Y && grain::kPlaneU == PLANAR_U &&
                  grain::kPlaneV == PLANAR_V && grain::kPlaneR == PLANAR_R &&
                  grain::kPlaneG == PLANAR_G && grain::kPlaneB == PLANAR_B &&
                  grain::kPlaneA == PLANAR_A,
              "the core's plane ids are not this interface's");
static_assert(kernels::kCpuSse2 == CPUF_SSE2 && kernels::kCpuSse41 == CPUF_SSE4_1 &&
                  kernels::kCpuAvx2 == CPUF_AVX2,
              "the core's CPU flags are not this interface's");

noise::ClipShape shapeOf(const VideoInfo& vi) {
    noise::ClipShape shape;
    shape.width = vi.width;
    shape.height = vi.height;
    shape.numFrames = vi.num_frames;
    shape.components = vi.NumComponents();
    shape.bits = vi.BitsPerComponent();
    if (vi.IsY()) {
        shape.family = noise::ClipFamily::Grey;
    } else if (vi.IsRGB()) {
        shape.family = vi.IsPlanar() ? noise::ClipFamily::PlanarRgb : noise::ClipFamily::PackedRgb;
    } else {
        shape.family = vi.IsYUY2() ? noise::ClipFamily::Yuy2 : noise::ClipFamily::Yuv;
        shape.chromaWidthShift = vi.GetPlaneWidthSubsampling(PLANAR_U);
        shape.chromaHeightShift = vi.GetPlaneHeightSubsampling(PLANAR_U);
    }
    return shape;
}

} // namespace

Mottle::Mottle(PClip clip, const grain::Arguments& arguments, const char* name,
               IScriptEnvironment* env)
    : GenericVideoFilter(clip), core(arguments, shapeOf(vi), [env] { return env->GetCPUFlags(); }),
      functionName(name) {
    // NewVideoFrameP, which carries the properties over, came with interface 8; an older host
    // has its frames made writable and grained in place.
    try {
        env->CheckVersion(8);
        onePass = true;
    } catch (const AvisynthError&) {
        onePass = false;
    }
}

namespace {

// The frame's planes as the core takes them, each read from source where there is one.
void mapPlanes(const grain::Grain& core, const PVideoFrame& frame, const PVideoFrame* source,
               grain::PlaneView (&planes)[grain::kMaxPlanes]) {
    int ids[grain::kMaxPlanes] = {};
    const int count = core.planeIds(ids);
    for (int i = 0; i < count; ++i) {
        const int p = ids[i];
        planes[i] = {frame->GetWritePtr(p), frame->GetRowSize(p), frame->GetHeight(p),
                     frame->GetPitch(p)};
        if (source) {
            planes[i].source = (*source)->GetReadPtr(p);
            planes[i].sourcePitch = (*source)->GetPitch(p);
        }
    }
}

// Whether every plane of two frames has the same size, so one can be written from the other.
bool sameGeometry(const grain::Grain& core, const PVideoFrame& a, const PVideoFrame& b) {
    int ids[grain::kMaxPlanes] = {};
    const int count = core.planeIds(ids);
    for (int i = 0; i < count; ++i) {
        if (a->GetRowSize(ids[i]) != b->GetRowSize(ids[i]) ||
            a->GetHeight(ids[i]) != b->GetHeight(ids[i]))
            return false;
    }
    return true;
}

} // namespace

PVideoFrame __stdcall Mottle::GetFrame(int n, IScriptEnvironment* env) {
    try {
        return grainedFrame(n, env);
    } catch (const AvisynthError&) {
        throw;
    } catch (...) {
        env->ThrowError("%s: %s", functionName,
                        grain::currentErrorText(grain::Stage::Frame).c_str());
    }
    return PVideoFrame();
}

PVideoFrame Mottle::grainedFrame(int n, IScriptEnvironment* env) {
    PVideoFrame frame = child->GetFrame(n, env);
    grain::PlaneView planes[grain::kMaxPlanes];
    if (onePass && !frame->IsWritable()) {
        // The host still holds the source (its cache, another filter): rather than copy it and
        // grain the copy, write source plus grain into a new frame in one pass, with the
        // properties MakeWritable would carry over.
        PVideoFrame out = env->NewVideoFrameP(vi, &frame);
        // A frame of another size than the clip says (a foreign host's) is copied as it is.
        if (sameGeometry(core, frame, out)) {
            mapPlanes(core, out, &frame, planes);
            core.grainFrame(n, planes);
            return out;
        }
    }
    env->MakeWritable(&frame);
    mapPlanes(core, frame, nullptr, planes);
    core.grainFrame(n, planes);
    return frame;
}

int __stdcall Mottle::SetCacheHints(int cachehints, int) {
    // GetFrame only reads the filter, so the host shares one instance, and one set of noise
    // planes, among all its threads.
    return cachehints == CACHE_GET_MTMODE ? MT_NICE_FILTER : 0;
}
