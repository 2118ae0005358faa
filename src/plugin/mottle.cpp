#include "plugin/mottle.h"

namespace {

static_assert(grain::kPlaneY == PLANAR_Y && grain::kPlaneU == PLANAR_U &&
                  grain::kPlaneV == PLANAR_V && grain::kPlaneR == PLANAR_R &&
                  grain::kPlaneG == PLANAR_G && grain::kPlaneB == PLANAR_B,
              "the core's plane ids are not this interface's");
static_assert(frame::kCpuSse2 == CPUF_SSE2 && frame::kCpuSse41 == CPUF_SSE4_1 &&
                  frame::kCpuAvx2 == CPUF_AVX2,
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
        shape.family = noise::ClipFamily::Yuv;
        shape.chromaWidthShift = vi.GetPlaneWidthSubsampling(PLANAR_U);
        shape.chromaHeightShift = vi.GetPlaneHeightSubsampling(PLANAR_U);
    }
    return shape;
}

} // namespace

Mottle::Mottle(PClip clip, float lumaVariance, float chromaVariance, float horizontalCorr,
               float verticalCorr, int requestedSeed, bool constantGrain, bool allowSimd,
               IScriptEnvironment* env, const grain::ToneCurve& curve)
    : GenericVideoFilter(clip), Grain(lumaVariance, chromaVariance, horizontalCorr, verticalCorr,
                                      requestedSeed, constantGrain, allowSimd) {
    setCurve(curve);
    build(shapeOf(vi), [env] { return env->GetCPUFlags(); });
}

// The arrays go first, then the base releases the child.
Mottle::~Mottle() = default;

PVideoFrame __stdcall Mottle::GetFrame(int n, IScriptEnvironment* env) {
    PVideoFrame frame = child->GetFrame(n, env);
    env->MakeWritable(&frame);
    if (vi.IsYUY2()) {
        addGrainYuy2(
            n, {frame->GetWritePtr(), frame->GetRowSize(), frame->GetHeight(), frame->GetPitch()});
        return frame;
    }
    grain::PlaneView planes[grain::kSlots];
    for (int s = 0; s < grain::kSlots; ++s) {
        if (!needsSlot(s)) continue;
        const int p = slotPlane(s);
        planes[s] = {frame->GetWritePtr(p), frame->GetRowSize(p), frame->GetHeight(p),
                     frame->GetPitch(p)};
    }
    addGrain(n, planes);
    return frame;
}

int __stdcall Mottle::SetCacheHints(int cachehints, int) {
    // GetFrame only reads the filter, so the host shares one instance, and one set of noise
    // planes, among all its threads.
    return cachehints == CACHE_GET_MTMODE ? MT_NICE_FILTER : 0;
}
