#include "host.h"
#include "host_internal.h"

#include <string>
#include <vector>

namespace host {

namespace {

int subW(const VideoInfo& vi) {
    return (vi.pixel_type >> CS_SUB_W_SHIFT) & 3;
}
int subH(const VideoInfo& vi) {
    return (vi.pixel_type >> CS_SUB_H_SHIFT) & 3;
}

constexpr int kMaxDimension = 1 << 24;

bool isChroma(int plane) {
    return plane == PLANAR_U || plane == PLANAR_V;
}

} // namespace

int makePixelType(int family, int bits, int widthShift, int heightShift, bool alpha) {
    int sample = 0;
    switch (bits) {
    case 8: sample = CS_SAMPLE_8; break;
    case 10: sample = CS_SAMPLE_10; break;
    case 12: sample = CS_SAMPLE_12; break;
    case 14: sample = CS_SAMPLE_14; break;
    case 16: sample = CS_SAMPLE_16; break;
    case 32: sample = CS_SAMPLE_FLOAT; break;
    default: throw Error("makePixelType: no sample type of " + std::to_string(bits) + " bits");
    }
    if (widthShift < 0 || widthShift > 3 || heightShift < 0 || heightShift > 3) {
        throw Error("makePixelType: subsampling shifts must be 0 to 3");
    }
    return (family & CS_FAMILY_MASK) | sample | (widthShift << CS_SUB_W_SHIFT) |
           (heightShift << CS_SUB_H_SHIFT) | (alpha ? CS_ALPHA : 0);
}

std::string formatProblem(const VideoInfo& vi) {
    const int family = vi.Family();
    const int sample = vi.pixel_type & CS_SAMPLE_MASK;
    const int known =
        CS_FAMILY_MASK | CS_SAMPLE_MASK | (3 << CS_SUB_W_SHIFT) | (3 << CS_SUB_H_SHIFT) | CS_ALPHA;
    if ((vi.pixel_type & ~known) != 0) return "unknown pixel type bits";
    if (sample > CS_SAMPLE_FLOAT) return "unknown sample type";
    if (vi.width <= 0 || vi.height <= 0) return "width and height must be positive";
    // Keeps row sizes (up to 8 bytes a pixel) and rounded pitches inside an int.
    if (vi.width > kMaxDimension || vi.height > kMaxDimension) return "the frame is too large";
    switch (family) {
    case CS_FAMILY_YUV:
        if (subW(vi) > 2 || subH(vi) > 1) return "unsupported chroma subsampling";
        break;
    case CS_FAMILY_Y:
        if (subW(vi) != 0 || subH(vi) != 0 || vi.HasAlpha()) return "greyscale has one plane";
        break;
    case CS_FAMILY_RGB_PLANAR:
        if (subW(vi) != 0 || subH(vi) != 0) return "planar RGB is never subsampled";
        break;
    case CS_FAMILY_RGB_PACKED:
        if (subW(vi) != 0 || subH(vi) != 0) return "packed RGB is never subsampled";
        if (sample != CS_SAMPLE_8 && sample != CS_SAMPLE_16) return "packed RGB is 8 or 16 bits";
        break;
    case CS_FAMILY_YUY2:
        if (vi.pixel_type != CS_YUY2) return "YUY2 is 8-bit 4:2:2 without alpha";
        break;
    default: return "unknown colour family";
    }
    if (vi.width % (1 << subW(vi)) != 0) return "width must be a multiple of the subsampling";
    if (vi.height % (1 << subH(vi)) != 0) return "height must be a multiple of the subsampling";
    return std::string();
}

std::vector<int> planesOf(const VideoInfo& vi) {
    switch (vi.Family()) {
    case CS_FAMILY_YUV:
        if (vi.HasAlpha()) return {PLANAR_Y, PLANAR_U, PLANAR_V, PLANAR_A};
        return {PLANAR_Y, PLANAR_U, PLANAR_V};
    case CS_FAMILY_RGB_PLANAR:
        if (vi.HasAlpha()) return {PLANAR_G, PLANAR_B, PLANAR_R, PLANAR_A};
        return {PLANAR_G, PLANAR_B, PLANAR_R};
    case CS_FAMILY_Y:
    case CS_FAMILY_RGB_PACKED:
    case CS_FAMILY_YUY2: return {PLANAR_Y};
    default: return {};
    }
}

int canonicalPlane(const VideoInfo& vi, int plane) {
    plane &= ~PLANAR_ALIGNED;
    switch (vi.Family()) {
    case CS_FAMILY_YUV:
        if (plane == DEFAULT_PLANE) return PLANAR_Y;
        if (plane == PLANAR_Y || plane == PLANAR_U || plane == PLANAR_V) return plane;
        if (plane == PLANAR_A && vi.HasAlpha()) return PLANAR_A;
        return 0;
    case CS_FAMILY_RGB_PLANAR:
        // As in the frame server, the RGB planes answer to the YUV ids of their slots too.
        if (plane == DEFAULT_PLANE || plane == PLANAR_G || plane == PLANAR_Y) return PLANAR_G;
        if (plane == PLANAR_B || plane == PLANAR_U) return PLANAR_B;
        if (plane == PLANAR_R || plane == PLANAR_V) return PLANAR_R;
        if (plane == PLANAR_A && vi.HasAlpha()) return PLANAR_A;
        return 0;
    case CS_FAMILY_Y:
    case CS_FAMILY_RGB_PACKED:
    case CS_FAMILY_YUY2: return plane == DEFAULT_PLANE || plane == PLANAR_Y ? PLANAR_Y : 0;
    default: return 0;
    }
}

int planeRowSize(const VideoInfo& vi, int plane) {
    const int id = canonicalPlane(vi, plane);
    if (id == 0) return 0;
    switch (vi.Family()) {
    case CS_FAMILY_YUV:
        return (isChroma(id) ? vi.width >> subW(vi) : vi.width) * vi.ComponentSize();
    case CS_FAMILY_Y:
    case CS_FAMILY_RGB_PLANAR: return vi.width * vi.ComponentSize();
    case CS_FAMILY_RGB_PACKED:
    case CS_FAMILY_YUY2: return vi.BytesFromPixels(vi.width);
    default: return 0;
    }
}

int planeHeight(const VideoInfo& vi, int plane) {
    const int id = canonicalPlane(vi, plane);
    if (id == 0) return 0;
    if (vi.Family() == CS_FAMILY_YUV && isChroma(id)) return vi.height >> subH(vi);
    return vi.height;
}

} // namespace host
