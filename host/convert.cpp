// YUY2 and planar 4:2:2 hold the same samples in different places, so each conversion only moves
// bytes and the two are exact inverses.
#include "host.h"
#include "host_internal.h"

namespace host {

namespace {

// Handles both directions, chosen by the output type alone: vi is the source's description with
// only pixel_type replaced, so size, length and frame rate pass through unchanged. convert()
// creates it only for the YUY2 and YV16 pair.
class Yuy2Conversion final : public GenericVideoFilter {
  public:
    Yuy2Conversion(PClip source, int outputType) : GenericVideoFilter(source) {
        vi.pixel_type = outputType;
    }

    PVideoFrame __stdcall GetFrame(int n, IScriptEnvironment* env) override {
        const PVideoFrame src = child->GetFrame(n, env);
        PVideoFrame dst = env->NewVideoFrame(vi);
        // vi describes the output here, so a YUY2 vi means the child delivers planar frames.
        if (vi.IsYUY2()) {
            pack(src, dst);
        } else {
            unpack(src, dst);
        }
        return dst;
    }

    // The conversion keeps no state of its own, so the chain may run as its source allows.
    int __stdcall SetCacheHints(int cachehints, int frame_range) override {
        // Only the threading question goes to the child; the other hints are answered with 0.
        if (cachehints == CACHE_GET_MTMODE) return child->SetCacheHints(cachehints, frame_range);
        return 0;
    }

  private:
    void unpack(const PVideoFrame& src, PVideoFrame& dst) const {
        const BYTE* s = src->GetReadPtr(PLANAR_Y);
        BYTE* y = dst->GetWritePtr(PLANAR_Y);
        BYTE* u = dst->GetWritePtr(PLANAR_U);
        BYTE* v = dst->GetWritePtr(PLANAR_V);
        for (int row = 0; row < vi.height; ++row) {
            // Each step handles two pixels, which share one U and one V sample. For x = 1, source
            // bytes 4 to 7 become y[2], u[1], y[3] and v[1]. The width must be even, as an odd
            // last column would not be copied.
            for (int x = 0; x < vi.width / 2; ++x) {
                y[2 * x] = s[4 * x];
                u[x] = s[4 * x + 1];
                y[2 * x + 1] = s[4 * x + 2];
                v[x] = s[4 * x + 3];
            }
            // Each plane has its own pitch, which may exceed its row size, so the pointers advance
            // separately.
            s += src->GetPitch(PLANAR_Y);
            y += dst->GetPitch(PLANAR_Y);
            u += dst->GetPitch(PLANAR_U);
            v += dst->GetPitch(PLANAR_V);
        }
    }

    // Mirrors unpack. YUY2 is one packed plane, so it is reached through PLANAR_Y.
    void pack(const PVideoFrame& src, PVideoFrame& dst) const {
        const BYTE* y = src->GetReadPtr(PLANAR_Y);
        const BYTE* u = src->GetReadPtr(PLANAR_U);
        const BYTE* v = src->GetReadPtr(PLANAR_V);
        BYTE* d = dst->GetWritePtr(PLANAR_Y);
        for (int row = 0; row < vi.height; ++row) {
            for (int x = 0; x < vi.width / 2; ++x) {
                d[4 * x] = y[2 * x];
                d[4 * x + 1] = u[x];
                d[4 * x + 2] = y[2 * x + 1];
                d[4 * x + 3] = v[x];
            }
            y += src->GetPitch(PLANAR_Y);
            u += src->GetPitch(PLANAR_U);
            v += src->GetPitch(PLANAR_V);
            d += dst->GetPitch(PLANAR_Y);
        }
    }
};

AVSValue convert(const AVSValue& args, IScriptEnvironment* env, const char* name, int from,
                 int to) {
    const PClip clip = args[0].AsClip();
    const VideoInfo& vi = clip->GetVideoInfo();
    // A clip already in the target format comes back as it is, with no filter added to the chain.
    if (vi.pixel_type == to) return args[0];
    if (vi.pixel_type != from) {
        // ThrowError throws, so a third format never reaches the constructor below.
        env->ThrowError("%s: the clip must be %s", name,
                        from == VideoInfo::CS_YUY2 ? "YUY2" : "8-bit planar YUV 4:2:2");
    }
    return AVSValue(new Yuy2Conversion(clip, to));
}

} // namespace

AVSValue __cdecl convertToYV16(AVSValue args, void*, IScriptEnvironment* env) {
    return convert(args, env, "ConvertToYV16", VideoInfo::CS_YUY2, VideoInfo::CS_YV16);
}

AVSValue __cdecl convertToYUY2(AVSValue args, void*, IScriptEnvironment* env) {
    return convert(args, env, "ConvertToYUY2", VideoInfo::CS_YV16, VideoInfo::CS_YUY2);
}

} // namespace host
