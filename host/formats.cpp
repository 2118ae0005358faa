/*
 * Classifies pixel types and works out the planes of a frame and their sizes. familyOf sorts the
 * type bits into a family, and the other queries branch on that family before they look at single
 * bits. makePixelType goes the other way and builds a type from its properties; formatProblem
 * takes a type apart, rebuilds it that way and compares, so a type that cannot be built is
 * refused. The plane size functions go through canonicalPlane and give 0 for a plane the format
 * lacks.
 */
#include "host.h"
#include "host_internal.h"

#include <string>
#include <vector>

namespace host {

namespace {

using VI = VideoInfo;

// At 8 bytes a pixel the longest row is 2^27 bytes, well inside an int.
constexpr int kMaxDimension = 1 << 24;

bool isChroma(int plane) {
    return plane == PLANAR_U || plane == PLANAR_V;
}

int sampleBits(int bits) {
    switch (bits) {
    case 8: return VI::CS_Sample_Bits_8;
    case 10: return VI::CS_Sample_Bits_10;
    case 12: return VI::CS_Sample_Bits_12;
    case 14: return VI::CS_Sample_Bits_14;
    case 16: return VI::CS_Sample_Bits_16;
    case 32: return VI::CS_Sample_Bits_32;
    default: throw Error("makePixelType: no sample type of " + std::to_string(bits) + " bits");
    }
}

// The planar subsampling fields hold (log2 factor - 1) & 7.
int subsamplingField(int shift) {
    // Shifts 0, 1 and 2 give 3, 0 and 1; chromaWidthShift and chromaHeightShift undo this by
    // adding 1 and masking with 3.
    return (shift + 3) & 3;
}

} // namespace

Family familyOf(const VideoInfo& vi) {
    const int t = vi.pixel_type;
    if (t == VI::CS_YUY2) return Family::Yuy2;
    if (t & VI::CS_PLANAR) {
        // Greyscale must be tested before YUV, because it carries the CS_YUV bit as well and would
        // match there.
        if ((t & VI::CS_INTERLEAVED) && (t & VI::CS_YUV)) return Family::Y;
        if (t & VI::CS_BGR) return Family::PlanarRgb;
        if (t & (VI::CS_YUV | VI::CS_YUVA)) return Family::Yuv;
        return Family::Unknown;
    }
    if ((t & VI::CS_BGR) && (t & VI::CS_INTERLEAVED)) return Family::PackedRgb;
    return Family::Unknown;
}

bool hasAlpha(const VideoInfo& vi) {
    switch (familyOf(vi)) {
    case Family::Yuv: return (vi.pixel_type & VI::CS_YUVA) != 0;
    case Family::PlanarRgb:
    case Family::PackedRgb: return (vi.pixel_type & VI::CS_RGBA_TYPE) != 0;
    default: return false;
    }
}

int chromaWidthShift(const VideoInfo& vi) {
    switch (familyOf(vi)) {
    // A field of 2 comes out as shift 3, which makePixelType rejects.
    case Family::Yuv: return ((vi.pixel_type >> VI::CS_Shift_Sub_Width) + 1) & 3;
    case Family::Yuy2: return 1;
    default: return 0;
    }
}

int chromaHeightShift(const VideoInfo& vi) {
    return familyOf(vi) == Family::Yuv ? ((vi.pixel_type >> VI::CS_Shift_Sub_Height) + 1) & 3 : 0;
}

int makePixelType(Family family, int bits, int widthShift, int heightShift, bool alpha) {
    const int sample = sampleBits(bits);
    switch (family) {
    case Family::Yuv:
        // Width shifts 0 to 2 and height shifts 0 to 1 are allowed, but quarter width only with
        // full height: 2/0 is 4:1:1, while 2/1 throws.
        if (widthShift < 0 || widthShift > 2 || heightShift < 0 || heightShift > 1 ||
            (widthShift == 2 && heightShift != 0)) {
            throw Error("makePixelType: no planar YUV type subsampled " +
                        std::to_string(widthShift) + "/" + std::to_string(heightShift));
        }
        return VI::CS_PLANAR | (alpha ? VI::CS_YUVA : VI::CS_YUV) | VI::CS_VPlaneFirst | sample |
               (subsamplingField(widthShift) << VI::CS_Shift_Sub_Width) |
               (subsamplingField(heightShift) << VI::CS_Shift_Sub_Height);
    case Family::Y:
        if (alpha) throw Error("makePixelType: greyscale has no alpha");
        return VI::CS_GENERIC_Y | sample;
    case Family::PlanarRgb: return (alpha ? VI::CS_GENERIC_RGBAP : VI::CS_GENERIC_RGBP) | sample;
    case Family::PackedRgb:
        if (bits != 8 && bits != 16) throw Error("makePixelType: packed RGB is 8 or 16 bits");
        return (alpha ? VI::CS_BGR32 : VI::CS_BGR24) | sample;
    case Family::Yuy2:
        if (bits != 8 || alpha || widthShift != 1 || heightShift != 0)
            throw Error("makePixelType: YUY2 is 8-bit 4:2:2 without alpha");
        return VI::CS_YUY2;
    default: throw Error("makePixelType: unknown family");
    }
}

std::string formatProblem(const VideoInfo& vi) {
    const Family family = familyOf(vi);
    if (family == Family::Unknown) return "unknown pixel type";
    // Only the types makePixelType builds, so every frame's planes are known.
    const int bits = vi.BitsPerComponent();
    if (bits == 0) return "unknown sample type";
    try {
        const int known =
            makePixelType(family, bits, chromaWidthShift(vi), chromaHeightShift(vi), hasAlpha(vi));
        // The rebuilt YUV type puts V first. The mask leaves out the U and V order bits, so a type
        // with U first still counts as known, while other differing bits do not pass.
        if ((vi.pixel_type & VI::CS_PLANAR_FILTER) != (known & VI::CS_PLANAR_FILTER))
            return "unknown pixel type bits";
    } catch (const Error&) {
        // makePixelType throws for combinations it cannot build; turning that into a text lets
        // callers get these refusals as strings too.
        return family == Family::PackedRgb ? "packed RGB is 8 or 16 bits"
                                           : "unsupported pixel type";
    }
    if (vi.width <= 0 || vi.height <= 0) return "width and height must be positive";
    // Keeps row sizes (up to 8 bytes a pixel) and rounded pitches inside an int.
    if (vi.width > kMaxDimension || vi.height > kMaxDimension) return "the frame is too large";
    // Chroma sizes come from a right shift, so a remainder would be lost: with shift 1, a width of
    // 5 would leave 2 chroma samples for 5 pixels.
    if (vi.width % (1 << chromaWidthShift(vi)) != 0)
        return "width must be a multiple of the subsampling";
    if (vi.height % (1 << chromaHeightShift(vi)) != 0)
        return "height must be a multiple of the subsampling";
    return std::string();
}

std::vector<int> planesOf(const VideoInfo& vi) {
    switch (familyOf(vi)) {
    case Family::Yuv:
        if (hasAlpha(vi)) return {PLANAR_Y, PLANAR_U, PLANAR_V, PLANAR_A};
        return {PLANAR_Y, PLANAR_U, PLANAR_V};
    case Family::PlanarRgb:
        if (hasAlpha(vi)) return {PLANAR_G, PLANAR_B, PLANAR_R, PLANAR_A};
        return {PLANAR_G, PLANAR_B, PLANAR_R};
    case Family::Y:
    case Family::PackedRgb:
    case Family::Yuy2: return {PLANAR_Y};
    default: return {};
    }
}

// Returns the id under which planesOf lists the plane, or 0 if the format lacks it. DEFAULT_PLANE
// is 0 as well, so test the result before passing it on as an id.
int canonicalPlane(const VideoInfo& vi, int plane) {
    // An id that asks for an aligned row size names the same plane, so the flag is dropped before
    // comparing.
    plane &= ~PLANAR_ALIGNED;
    switch (familyOf(vi)) {
    case Family::Yuv:
        if (plane == DEFAULT_PLANE) return PLANAR_Y;
        if (plane == PLANAR_Y || plane == PLANAR_U || plane == PLANAR_V) return plane;
        if (plane == PLANAR_A && hasAlpha(vi)) return PLANAR_A;
        return 0;
    case Family::PlanarRgb:
        // As in the frame server, the RGB planes answer to the YUV ids of their slots too.
        if (plane == DEFAULT_PLANE || plane == PLANAR_G || plane == PLANAR_Y) return PLANAR_G;
        if (plane == PLANAR_B || plane == PLANAR_U) return PLANAR_B;
        if (plane == PLANAR_R || plane == PLANAR_V) return PLANAR_R;
        if (plane == PLANAR_A && hasAlpha(vi)) return PLANAR_A;
        return 0;
    case Family::Y:
    case Family::PackedRgb:
    case Family::Yuy2: return plane == DEFAULT_PLANE || plane == PLANAR_Y ? PLANAR_Y : 0;
    default: return 0;
    }
}

int planeRowSize(const VideoInfo& vi, int plane) {
    const int id = canonicalPlane(vi, plane);
    if (id == 0) return 0;
    switch (familyOf(vi)) {
    case Family::Yuv:
        // For 16-bit 4:2:0 at width 1920, luma takes 1920 * 2 = 3840 bytes and chroma (1920 >> 1)
        // * 2 = 1920.
        return (isChroma(id) ? vi.width >> chromaWidthShift(vi) : vi.width) * vi.ComponentSize();
    case Family::Y:
    case Family::PlanarRgb: return vi.width * vi.ComponentSize();
    case Family::PackedRgb:
    case Family::Yuy2: return vi.BytesFromPixels(vi.width);
    default: return 0;
    }
}

int planeHeight(const VideoInfo& vi, int plane) {
    const int id = canonicalPlane(vi, plane);
    if (id == 0) return 0;
    // Only U and V are subsampled, while alpha keeps the full height. With shift 1, 1080 rows give
    // 540.
    if (familyOf(vi) == Family::Yuv && isChroma(id)) return vi.height >> chromaHeightShift(vi);
    return vi.height;
}

} // namespace host
