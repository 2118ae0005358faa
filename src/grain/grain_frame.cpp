// The per-frame driver: where each picture plane's grain is read from. The kernels that add it
// were chosen when the filter was created.
#include "grain/grain.h"
#include "noise/noise_windows.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// With constant grain V reads this far into the chroma plane, so that it differs from U.
constexpr int kConstantVOffset = noise::kChromaSlack;

void copyPlane(const grain::PlaneView& p) {
    if (p.rowSize <= 0) return;
    for (int y = 0; y < p.height; ++y) {
        std::memcpy(p.data + static_cast<std::ptrdiff_t>(y) * p.pitch,
                    p.source + static_cast<std::ptrdiff_t>(y) * p.sourcePitch,
                    static_cast<std::size_t>(p.rowSize));
    }
}

template <typename Sample>
void copyRows(Sample* dst, int dstPitch, const Sample* src, int srcPitch, int first, int count,
              int column, int columns) {
    if (count <= 0 || columns <= 0) return;
    for (int y = first; y < first + count; ++y) {
        std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dstPitch + column,
                    src + static_cast<std::ptrdiff_t>(y) * srcPitch + column,
                    static_cast<std::size_t>(columns) * sizeof(Sample));
    }
}

// Writes a plane plus the window of a noise plane that starts at element offset (in place when
// src is dst). The driver always asks for a window that lies inside the plane. A frame whose
// planes are wider or taller than the clip's description (possible from a foreign host) is
// clipped to the noise that exists rather than read past it: columns to the noise stride, rows to
// those whose noise, up to the kernel's group-rounded width, lies inside the plane. Out of place,
// what the noise does not reach is copied as it is, so both ways give the same frame. The noise
// stride is a whole number of every kernel's groups, so a kernel never writes a column past the
// stride that the copy would then undo.
template <typename Sample, typename Noise>
void addWindow(void (*kernel)(Sample*, int, const Sample*, int, int, int, const Noise*, int, int),
               int group, Sample* dst, int dstPitch, const Sample* src, int srcPitch, int width,
               int height, const std::vector<Noise>& plane, int stride, int offset, int bits) {
    if (width <= 0 || height <= 0) return;
    int grainWidth = 0;
    int grainHeight = 0;
    if (stride > 0 && offset >= 0) {
        grainWidth = std::min(width, stride);
        const int64_t reach = (static_cast<int64_t>(grainWidth) + group - 1) / group * group;
        const int64_t room = static_cast<int64_t>(plane.size()) - offset - reach;
        if (room >= 0) grainHeight = static_cast<int>(std::min<int64_t>(height, room / stride + 1));
    }
    if (grainHeight > 0) {
        kernel(dst, dstPitch, src, srcPitch, grainWidth, grainHeight, plane.data() + offset, stride,
               bits);
    }
    if (src == dst) return;
    if (grainHeight > 0)
        copyRows(dst, dstPitch, src, srcPitch, 0, grainHeight, grainWidth, width - grainWidth);
    copyRows(dst, dstPitch, src, srcPitch, grainHeight, height - grainHeight, 0, width);
}

// Out of place, a plane of more bytes than this (a core's own L2, and about its share of a
// shared last level, on current x86) is written with the add kernels' fresh forms, which store
// past the cache: the plane would leave the cache before the next filter reads it anyway, and
// ordinary stores first read in every line of the destination they then overwrite. A smaller
// plane keeps ordinary stores, and stays in the cache for whoever reads it next.
constexpr int64_t kFreshPlaneBytes = int64_t{1} << 20;

// The curve kernels' window: the same clipping as addWindow, for kernels that change exactly
// width samples. For chroma the frame's luma must cover the chroma plane at its subsampling, or
// the rows and columns it does not cover are left as they are. False: nothing to grain.
template <typename Noise>
bool clipCurveWindow(int& width, int& height, const std::vector<Noise>& plane, int stride,
                     int offset, bool withLuma, int lumaWidth, int lumaHeight, int ws, int hs) {
    if (width <= 0 || height <= 0 || stride <= 0 || offset < 0) return false;
    width = std::min(width, stride);
    if (withLuma) {
        width = std::min(width, lumaWidth >> ws);
        height = std::min(height, lumaHeight >> hs);
        if (width <= 0 || height <= 0) return false;
    }
    const int64_t room = static_cast<int64_t>(plane.size()) - offset - width;
    if (room < 0) return false;
    height = static_cast<int>(std::min<int64_t>(height, room / stride + 1));
    return true;
}

template <typename Sample, typename Noise> struct CurveWindow {
    Sample* dst;
    int pitch;
    const Sample* src;
    int srcPitch;
    int width;
    int height;
    const std::vector<Noise>* plane;
    int offset;
};

// Grains a window, and a second one beside it with the same gains where both have the same
// size (chroma planes that follow the same luma), in one call.
template <typename Sample, typename Noise, typename Kernel>
void addCurveWindows(Kernel kernel, CurveWindow<Sample, Noise> a,
                     const CurveWindow<Sample, Noise>* b, int stride, int bits,
                     const kernels::CurveTable& table, const Sample* luma, int lumaWidth,
                     int lumaHeight, int lumaPitch, int ws, int hs) {
    const bool withLuma = luma != nullptr;
    const bool aOn = clipCurveWindow(a.width, a.height, *a.plane, stride, a.offset, withLuma,
                                     lumaWidth, lumaHeight, ws, hs);
    CurveWindow<Sample, Noise> second = b ? *b : a;
    const bool bOn = b && clipCurveWindow(second.width, second.height, *second.plane, stride,
                                          second.offset, withLuma, lumaWidth, lumaHeight, ws, hs);
    const auto call = [&](const CurveWindow<Sample, Noise>& w,
                          const kernels::CurvePartner<Sample, Noise>* partner) {
        kernel(w.dst, w.pitch, w.src, w.srcPitch, w.width, w.height, w.plane->data() + w.offset,
               stride, bits, table, luma, lumaPitch, ws, hs, partner);
    };
    if (aOn && bOn && a.width == second.width && a.height == second.height &&
        a.pitch == second.pitch && a.srcPitch == second.srcPitch) {
        const kernels::CurvePartner<Sample, Noise> partner{second.dst, second.pitch, second.src,
                                                           second.srcPitch,
                                                           second.plane->data() + second.offset};
        call(a, &partner);
        return;
    }
    if (aOn) call(a, nullptr);
    if (bOn) call(second, nullptr);
}

} // namespace

namespace grain {

struct Grain::ChromaWindows {
    noise::Window second;
    noise::Window third;
};

void Grain::grainFrame(int n, const PlaneView (&planes)[kMaxPlanes]) const {
    if (shape.family == noise::ClipFamily::Yuy2) {
        grainYuy2(n, planes[0]);
        return;
    }
    int ids[kMaxPlanes] = {};
    const int count = planeIds(ids);
    // A plane that is only read (luma that the chroma gain follows) is copied too.
    for (int i = 0; i < count; ++i) {
        if (planes[i].source != nullptr && !(i < kSlots && grainsSlot(i))) copyPlane(planes[i]);
    }
    PlaneView slots[kMaxPlanes] = {planes[0]};
    if (count >= kSlots) std::copy(planes, planes + kSlots, slots);
    grainPlanes(n, slots);
}

void Grain::grainPlanes(int n, const PlaneView (&planes)[kMaxPlanes]) const {
    if (curved) {
        grainCurved(n, planes);
    } else {
        grainPlain(n, planes);
    }
}

void Grain::grainPlain(int n, const PlaneView (&planes)[kMaxPlanes]) const {
    const int bits = shape.bits;
    const int sampleSize = bits == 32 ? 4 : bits > 8 ? 2 : 1;
    const auto& noiseInt = noiseSet.tables.noiseInt;
    const auto& noiseFloat = noiseSet.tables.noiseFloat;
    const auto& noiseStride = noiseSet.plan.stride;

    const auto addNoise = [&](const PlaneView& p, uint8_t* dst, const uint8_t* src,
                              noise::Window w) {
        const int k = w.k;
        const int offset = w.offset;
        const int srcPitch = src == nullptr ? p.pitch : p.sourcePitch;
        if (src == nullptr) src = dst;
        const bool fresh =
            src != dst && static_cast<int64_t>(p.rowSize) * p.height > kFreshPlaneBytes;
        const int width = p.rowSize / sampleSize;
        switch (sampleSize) {
        case 1:
            addWindow(fresh ? kernelSet.add8Fresh : kernelSet.add8, kernelSet.group8, dst, p.pitch,
                      src, srcPitch, width, p.height, noiseInt[k], noiseStride[k], offset, bits);
            break;
        case 2:
            addWindow(fresh ? kernelSet.add16Fresh : kernelSet.add16, kernelSet.group16,
                      reinterpret_cast<uint16_t*>(dst), p.pitch / 2,
                      reinterpret_cast<const uint16_t*>(src), srcPitch / 2, width, p.height,
                      noiseInt[k], noiseStride[k], offset, bits);
            break;
        default:
            addWindow(fresh ? kernelSet.addFloatFresh : kernelSet.addFloat, kernelSet.groupFloat,
                      reinterpret_cast<float*>(dst), p.pitch / 4,
                      reinterpret_cast<const float*>(src), srcPitch / 4, width, p.height,
                      noiseFloat[k], noiseStride[k], offset, bits);
            break;
        }
    };

    if (grainsSlot(0)) {
        const noise::Window w =
            constant ? noise::Window{} : noise::windowOf(noiseSet, noise::Recipe::First, n);
        addNoise(planes[0], planes[0].data, planes[0].source, w);
    }
    if (grainsSlot(1)) {
        // The third plane shares the second's geometry; only its rows are its own.
        const PlaneView& p1 = planes[1];
        const ChromaWindows w = chromaWindows(n);
        addNoise(p1, p1.data, p1.source, w.second);
        // A source of the third plane goes with one of the second's.
        addNoise(p1, planes[2].data, p1.source != nullptr ? planes[2].source : nullptr, w.third);
    }
}

// The second slot reads chroma noise (RGB: the one plane) at its frame's window; the third reads
// the same plane at a window of its own, or, for constant chroma grain, kConstantVOffset in.
Grain::ChromaWindows Grain::chromaWindows(int n) const {
    const bool rgb = shape.family == noise::ClipFamily::PlanarRgb ||
                     shape.family == noise::ClipFamily::PackedRgb;
    ChromaWindows w;
    if (rgb) {
        if (!constant) {
            w.second = noise::windowOf(noiseSet, noise::Recipe::First, n);
            w.third = noise::windowOf(noiseSet, noise::Recipe::First, n);
        }
        return w;
    }
    w.second.k = 1;
    w.third.k = 1;
    if (constant) {
        w.third.offset = kConstantVOffset;
    } else {
        w.second = noise::windowOf(noiseSet, noise::Recipe::Second, n);
        w.third = noise::windowOf(noiseSet, noise::Recipe::Both, n);
    }
    return w;
}

// The plain path's windows, slot by slot, with the gain of the curve. Chroma goes first, while
// luma still holds the source samples its gain is read from.
void Grain::grainCurved(int n, const PlaneView (&planes)[kMaxPlanes]) const {
    const int bits = shape.bits;
    const int sampleSize = bits == 32 ? 4 : bits > 8 ? 2 : 1;
    const bool followLuma = chromaFollowsLuma();
    const kernels::CurveTable& table = gainTables.view;
    const auto& noiseInt = noiseSet.tables.noiseInt;
    const auto& noiseFloat = noiseSet.tables.noiseFloat;
    const auto& noiseStride = noiseSet.plan.stride;
    const PlaneView& luma = planes[0];
    // The gain follows the luma as it came in: its source when grained beside a copy, else the
    // plane itself, which chroma reads before luma gets its own grain.
    const uint8_t* lumaIn = luma.source ? luma.source : luma.data;
    const int lumaInPitch = luma.source ? luma.sourcePitch : luma.pitch;

    // A slot's window, and for chroma the third plane's beside it (third null: none).
    const auto addNoise = [&](const PlaneView& p, int k, int offset, const PlaneView* third,
                              int thirdK, int thirdOffset) {
        const bool chroma = third != nullptr;
        const bool useLuma = chroma && followLuma && lumaIn != nullptr;
        const int ws = useLuma ? shape.chromaWidthShift : 0;
        const int hs = useLuma ? shape.chromaHeightShift : 0;
        const int width = p.rowSize / sampleSize;
        const int lumaWidth = luma.rowSize / sampleSize;
        const auto source = [](const PlaneView& v) { return v.source ? v.source : v.data; };
        const auto sourcePitch = [](const PlaneView& v) {
            return v.source ? v.sourcePitch : v.pitch;
        };
        const auto run = [&](auto kernel, auto* sample, const auto& noisePlanes) {
            using Sample = std::remove_const_t<std::remove_pointer_t<decltype(sample)>>;
            using Noise = typename std::decay_t<decltype(noisePlanes[0])>::value_type;
            constexpr int size = static_cast<int>(sizeof(Sample));
            const auto window = [&](const PlaneView& v, int kk, int off) {
                return CurveWindow<Sample, Noise>{reinterpret_cast<Sample*>(v.data),
                                                  v.pitch / size,
                                                  reinterpret_cast<const Sample*>(source(v)),
                                                  sourcePitch(v) / size,
                                                  width,
                                                  v.height,
                                                  &noisePlanes[kk],
                                                  off};
            };
            // Both chroma planes read the same noise plane (k may differ only for RGB, which
            // has no third window here), so they share the stride.
            const CurveWindow<Sample, Noise> a = window(p, k, offset);
            CurveWindow<Sample, Noise> b{};
            if (third) b = window(*third, thirdK, thirdOffset);
            const bool pair = third != nullptr && thirdK == k;
            addCurveWindows(kernel, a, pair ? &b : nullptr, noiseStride[k], bits, table,
                            useLuma ? reinterpret_cast<const Sample*>(lumaIn) : nullptr, lumaWidth,
                            luma.height, lumaInPitch / size, ws, hs);
            if (third != nullptr && !pair) {
                addCurveWindows(kernel, b, static_cast<const CurveWindow<Sample, Noise>*>(nullptr),
                                noiseStride[thirdK], bits, table,
                                useLuma ? reinterpret_cast<const Sample*>(lumaIn) : nullptr,
                                lumaWidth, luma.height, lumaInPitch / size, ws, hs);
            }
        };
        switch (sampleSize) {
        case 1: run(kernelSet.curve8, static_cast<uint8_t*>(nullptr), noiseInt); break;
        case 2: run(kernelSet.curve16, static_cast<uint16_t*>(nullptr), noiseInt); break;
        default: run(kernelSet.curveFloat, static_cast<float*>(nullptr), noiseFloat); break;
        }
    };

    if (grainsSlot(1)) {
        PlaneView second = planes[1];
        PlaneView third = planes[1];
        third.data = planes[2].data;
        third.source = planes[2].source;
        const ChromaWindows w = chromaWindows(n);
        addNoise(second, w.second.k, w.second.offset, &third, w.third.k, w.third.offset);
    }
    if (grainsSlot(0)) {
        const noise::Window w =
            constant ? noise::Window{} : noise::windowOf(noiseSet, noise::Recipe::First, n);
        addNoise(luma, w.k, w.offset, nullptr, 0, 0);
    }
}

} // namespace grain
