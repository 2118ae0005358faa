#include "plugin/mottle.h"

#include "grain/errors.h"

namespace {

static_assert(grain::kPlaneY == PLANAR_Y && grain::kPlaneU == PLANAR_U &&
                  grain::kPlaneV == PLANAR_V && grain::kPlaneR == PLANAR_R &&
                  grain::kPlaneG == PLANAR_G && grain::kPlaneB == PLANAR_B &&
                  grain::kPlaneA == PLANAR_A,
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
               IScriptEnvironment* env, const grain::ToneCurve& curve, const char* functionName)
    : GenericVideoFilter(clip), Grain(lumaVariance, chromaVariance, horizontalCorr, verticalCorr,
                                      requestedSeed, constantGrain, allowSimd),
      name(functionName) {
    setCurve(curve);
    build(shapeOf(vi), [env] { return env->GetCPUFlags(); });
    // NewVideoFrameP, which carries the properties over, came with interface 8; an older host
    // has its frames made writable and grained in place.
    try {
        env->CheckVersion(8);
        onePass = true;
    } catch (const AvisynthError&) {
        onePass = false;
    }
}

// The arrays go first, then the base releases the child.
Mottle::~Mottle() = default;

namespace {

// Whether every plane of two frames has the same size, so one can be written from the other.
bool sameGeometry(const PVideoFrame& a, const PVideoFrame& b, const int* ids, int count) {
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
        env->ThrowError("%s: %s", name, grain::currentErrorText(grain::Stage::Frame).c_str());
    }
    return PVideoFrame();
}

PVideoFrame Mottle::grainedFrame(int n, IScriptEnvironment* env) {
    PVideoFrame frame = child->GetFrame(n, env);
    int ids[4] = {};
    const int planeCount = framePlanes(ids);
    if (onePass && !frame->IsWritable()) {
        // The host still holds the source (its cache, another filter): rather than copy it and
        // grain the copy, write source plus grain into a new frame in one pass, with the
        // properties MakeWritable would carry over.
        PVideoFrame out = env->NewVideoFrameP(vi, &frame);
        if (sameGeometry(frame, out, ids, planeCount)) {
            if (vi.IsYUY2()) {
                grain::PlaneView packed{out->GetWritePtr(), out->GetRowSize(),   out->GetHeight(),
                                        out->GetPitch(),    frame->GetReadPtr(), frame->GetPitch()};
                grainFrameYuy2(n, packed);
                return out;
            }
            grain::PlaneView planes[grain::kSlots];
            for (int i = 0; i < planeCount; ++i) {
                const int p = ids[i];
                BYTE* dst = out->GetWritePtr(p);
                if (i < grain::kSlots && needsSlot(i)) {
                    planes[i] = {dst,
                                 out->GetRowSize(p),
                                 out->GetHeight(p),
                                 out->GetPitch(p),
                                 frame->GetReadPtr(p),
                                 frame->GetPitch(p)};
                }
                // A plane that is only read (luma that the chroma gain follows) is copied too.
                if (i >= grain::kSlots || !grainsSlot(i)) {
                    env->BitBlt(dst, out->GetPitch(p), frame->GetReadPtr(p), frame->GetPitch(p),
                                frame->GetRowSize(p), frame->GetHeight(p));
                }
            }
            grainFrame(n, planes);
            return out;
        }
        // A frame of another size than the clip says (a foreign host's): copied as it is.
    }
    env->MakeWritable(&frame);
    if (vi.IsYUY2()) {
        grainFrameYuy2(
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
    grainFrame(n, planes);
    return frame;
}

int __stdcall Mottle::SetCacheHints(int cachehints, int) {
    // GetFrame only reads the filter, so the host shares one instance, and one set of noise
    // planes, among all its threads.
    return cachehints == CACHE_GET_MTMODE ? MT_NICE_FILTER : 0;
}
