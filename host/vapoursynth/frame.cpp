// Formats and frames. Planes are counted buffers, so frames built from other frames' planes
// (newVideoFrame2, copyFrame) share them until a write pointer is asked for.
#include "internal.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace host::vs {
namespace {

// Rows start on 32-byte boundaries, as in the frame server on CPUs without AVX-512.
constexpr ptrdiff_t kStrideAlignment = 32;
// New planes hold this rather than zeros, so a filter that leaves samples unwritten shows.
constexpr uint8_t kFreshByte = 0xCD;

// Gate for field combinations, shared by makeFormat, queryVideoFormatID and getVideoFormatName.
// Integer samples may have 8 to 32 bits, float samples 16 or 32. Subsampling is a shift from 0 to
// 4 and is open to YUV alone, so Gray or RGB with a nonzero shift is refused. cfUndefined fails
// here as well; callers that accept it test for it beforehand.
bool validFormat(int colorFamily, int sampleType, int bits, int ssw, int ssh) {
    if (colorFamily != cfGray && colorFamily != cfRGB && colorFamily != cfYUV) return false;
    if (sampleType != stInteger && sampleType != stFloat) return false;
    if (sampleType == stFloat && bits != 16 && bits != 32) return false;
    if (bits < 8 || bits > 32) return false;
    if (ssw < 0 || ssh < 0 || ssw > 4 || ssh > 4) return false;
    if (colorFamily != cfYUV && (ssw || ssh)) return false;
    return true;
}

bool makeFormat(VSVideoFormat& format, int colorFamily, int sampleType, int bits, int ssw,
                int ssh) {
    // Cleared before any check, so a refused request leaves a zeroed format and no stale fields.
    // cfUndefined succeeds with the same zeroed format, whatever the other arguments say.
    format = {};
    if (colorFamily == cfUndefined) return true;
    if (!validFormat(colorFamily, sampleType, bits, ssw, ssh)) return false;
    format.colorFamily = colorFamily;
    format.sampleType = sampleType;
    format.bitsPerSample = bits;
    // Doubles until the bits fit, so the result is 1, 2 or 4: 8 bits stay at 1, 10 bits need 2,
    // and 24 bits go past 2 to 4.
    format.bytesPerSample = 1;
    while (format.bytesPerSample * 8 < bits)
        format.bytesPerSample *= 2;
    format.subSamplingW = ssw;
    format.subSamplingH = ssh;
    format.numPlanes = colorFamily == cfGray ? 1 : 3;
    return true;
}

// bytesPerSample and numPlanes are left out because makeFormat derives them from the fields
// compared here. Formats filled in by hand need validVideoFormat first.
bool sameFormat(const VSVideoFormat& a, const VSVideoFormat& b) {
    return a.colorFamily == b.colorFamily && a.sampleType == b.sampleType &&
           a.bitsPerSample == b.bitsPerSample && a.subSamplingW == b.subSamplingW &&
           a.subSamplingH == b.subSamplingH;
}

int VS_CC queryVideoFormat(VSVideoFormat* format, int colorFamily, int sampleType,
                           int bitsPerSample, int subSamplingW, int subSamplingH,
                           VSCore*) noexcept {
    return makeFormat(*format, colorFamily, sampleType, bitsPerSample, subSamplingW, subSamplingH)
               ? 1
               : 0;
}

uint32_t VS_CC queryVideoFormatID(int colorFamily, int sampleType, int bitsPerSample,
                                  int subSamplingW, int subSamplingH, VSCore*) noexcept {
    if (!validFormat(colorFamily, sampleType, bitsPerSample, subSamplingW, subSamplingH)) return 0;
    // One field per bit range, with the colour family in the top four bits. YUV 4:2:0 with 8-bit
    // integers gives 3, 0, 8, 1, 1, hence 0x30080101. validFormat has bounded the fields, so none
    // spills into its neighbour, and 0 is left to mean a refused combination.
    return (static_cast<uint32_t>(colorFamily) << 28) | (static_cast<uint32_t>(sampleType) << 24) |
           (static_cast<uint32_t>(bitsPerSample) << 16) |
           (static_cast<uint32_t>(subSamplingW) << 8) | static_cast<uint32_t>(subSamplingH);
}

int VS_CC getVideoFormatByID(VSVideoFormat* format, uint32_t id, VSCore*) noexcept {
    // Reverses the packing of queryVideoFormatID: 0x30080101 splits into 3, 0, 8, 1, 1. makeFormat
    // checks the fields again, since an id can be any number. Id 0 reads as cfUndefined and so
    // succeeds with a zeroed format.
    auto field = [id](int shift, uint32_t mask) { return static_cast<int>((id >> shift) & mask); };
    return makeFormat(*format, field(28, 0xF), field(24, 0xF), field(16, 0xFF), field(8, 0xFF),
                      field(0, 0xFF))
               ? 1
               : 0;
}

int VS_CC getVideoFormatName(const VSVideoFormat* format, char* buffer) noexcept {
    // The caller's buffer must hold at least this many bytes; its size is not passed in. On a
    // refused format the buffer is left untouched.
    constexpr std::size_t kNameSize = 32;
    if (format->colorFamily == cfUndefined) {
        std::snprintf(buffer, kNameSize, "Undefined");
        return 1;
    }
    if (!validFormat(format->colorFamily, format->sampleType, format->bitsPerSample,
                     format->subSamplingW, format->subSamplingH))
        return 0;
    // Integer depth is per sample, except for RGB, which counts all three: 8 bits give "RGB24" but
    // "YUV420P8". Float depth becomes a letter, H for 16 bits and S for 32, as in "GrayS".
    char depth[16];
    if (format->sampleType == stFloat)
        std::snprintf(depth, sizeof depth, "%s", format->bitsPerSample == 32 ? "S" : "H");
    else
        std::snprintf(depth, sizeof depth, "%d",
                      format->bitsPerSample * (format->colorFamily == cfRGB ? 3 : 1));
    if (format->colorFamily == cfGray) {
        std::snprintf(buffer, kNameSize, "Gray%s", depth);
    } else if (format->colorFamily == cfRGB) {
        std::snprintf(buffer, kNameSize, "RGB%s", depth);
    } else {
        // Pairs are shifts, not ratios: {1, 0} halves the width only, which is 422. A pair outside
        // the table is spelled out, so shifts 3 and 1 at 16 bits give "YUVssw3ssh1P16".
        static const struct {
            int w, h;
            const char* name;
        } kNamed[] = {{1, 1, "420"}, {1, 0, "422"}, {0, 0, "444"},
                      {2, 2, "410"}, {2, 0, "411"}, {0, 1, "440"}};
        const char* named = nullptr;
        for (const auto& entry : kNamed)
            if (entry.w == format->subSamplingW && entry.h == format->subSamplingH)
                named = entry.name;
        if (named)
            std::snprintf(buffer, kNameSize, "YUV%sP%s", named, depth);
        else
            std::snprintf(buffer, kNameSize, "YUVssw%dssh%dP%s", format->subSamplingW,
                          format->subSamplingH, depth);
    }
    return 1;
}

// Builds the frame in two passes: first it takes over the planes that planeSrc offers, then it
// allocates those still empty. planeSrc may be null, and so may its entries; planes is read only
// for an entry that is set. The caller receives the single reference the new frame starts with.
VSFrame* newFrame(const VSVideoFormat* format, int width, int height, const VSFrame** planeSrc,
                  const int* planes, const VSFrame* propSrc, VSCore* core) {
    if (width <= 0 || height <= 0 || format->colorFamily == cfUndefined) {
        reportMisuse(core, "frame of size " + std::to_string(width) + "x" + std::to_string(height) +
                               " or of no format asked for");
        return nullptr;
    }
    auto* frame = new VSFrame(core, *format, width, height);
    for (int p = 0; p < format->numPlanes; ++p) {
        const VSFrame* source = planeSrc ? planeSrc[p] : nullptr;
        if (!source) continue;
        int from = planes[p];
        // Sizes are compared per plane, not per frame, so plane 0 of a 320x180 Gray frame can
        // serve as plane 1 of a 640x360 4:2:0 frame. The sample width must match too, as equal
        // widths in samples would otherwise mean different row lengths. A plane that does not fit
        // is reported and left for the second pass, so the call still yields a complete frame.
        if (from < 0 || from >= source->format.numPlanes ||
            source->planeWidth(from) != frame->planeWidth(p) ||
            source->planeHeight(from) != frame->planeHeight(p) ||
            source->format.bytesPerSample != format->bytesPerSample) {
            reportMisuse(core, "plane " + std::to_string(from) +
                                   " of a source frame does not fit plane " + std::to_string(p));
            continue;
        }
        // Copies the pointer, not the samples. The stride comes along because it describes the
        // layout of that buffer.
        frame->planes[p] = source->planes[from];
        frame->stride[p] = source->stride[from];
    }
    for (int p = 0; p < format->numPlanes; ++p) {
        if (frame->planes[p]) continue;
        // Covers whole strides, so the padding at the end of each row is allocated and filled as
        // well.
        std::size_t size = static_cast<std::size_t>(frame->stride[p]) *
                           static_cast<std::size_t>(frame->planeHeight(p));
        frame->planes[p] = std::make_shared<VSPlaneBuffer>(size);
        std::memset(frame->planes[p]->data(), kFreshByte, size);
    }
    // Copies the map, so later property changes on either frame do not show on the other.
    if (propSrc) frame->properties = propSrc->properties;
    return frame;
}

VSFrame* VS_CC newVideoFrame(const VSVideoFormat* format, int width, int height,
                             const VSFrame* propSrc, VSCore* core) noexcept {
    // The interface functions are noexcept, so an exception leaving this one would end the
    // process. Running out of memory is turned into a message and a null result instead.
    try {
        return newFrame(format, width, height, nullptr, nullptr, propSrc, core);
    } catch (const std::bad_alloc&) {
        reportMisuse(core, "out of memory for a new frame");
        return nullptr;
    }
}

VSFrame* VS_CC newVideoFrame2(const VSVideoFormat* format, int width, int height,
                              const VSFrame** planeSrc, const int* planes, const VSFrame* propSrc,
                              VSCore* core) noexcept {
    try {
        return newFrame(format, width, height, planeSrc, planes, propSrc, core);
    } catch (const std::bad_alloc&) {
        reportMisuse(core, "out of memory for a new frame");
        return nullptr;
    }
}

VSFrame* VS_CC newAudioFrame(const VSAudioFormat*, int, const VSFrame*, VSCore* core) noexcept {
    reportMisuse(core, "audio frames are not served by this host");
    return nullptr;
}

VSFrame* VS_CC newAudioFrame2(const VSAudioFormat*, int, const VSFrame**, const int*,
                              const VSFrame*, VSCore* core) noexcept {
    reportMisuse(core, "audio frames are not served by this host");
    return nullptr;
}

// Gives back one reference; the frame goes away with the last one. Null is accepted here, unlike
// in addFrameRef.
void VS_CC freeFrame(const VSFrame* f) noexcept {
    if (f) f->release();
}

const VSFrame* VS_CC addFrameRef(const VSFrame* f) noexcept {
    f->retain();
    return f;
}

// Cheap, as the planes are shared through the copy constructor; the first getWritePtr on a shared
// plane pays for its copy. The result has its own count, starting at one.
VSFrame* VS_CC copyFrame(const VSFrame* f, VSCore*) noexcept {
    return new VSFrame(*f);
}

// Points into the frame, so it is valid only while the caller holds a reference, and must not be
// passed to freeMap.
const VSMap* VS_CC getFramePropertiesRO(const VSFrame* f) noexcept {
    return &f->properties;
}

VSMap* VS_CC getFramePropertiesRW(VSFrame* f) noexcept {
    return &f->properties;
}

// Guards the per-plane accessors below: an index outside the format's planes yields 0 or null, not
// a read past the arrays.
bool planeExists(const VSFrame* f, int plane) {
    return plane >= 0 && plane < f->format.numPlanes;
}

ptrdiff_t VS_CC getStride(const VSFrame* f, int plane) noexcept {
    return planeExists(f, plane) ? f->stride[plane] : 0;
}

const uint8_t* VS_CC getReadPtr(const VSFrame* f, int plane) noexcept {
    return planeExists(f, plane) ? f->planes[plane]->data() : nullptr;
}

// Ask for this before taking a read pointer to the same plane: when the plane is shared, f moves
// to a new buffer and an earlier read pointer keeps showing the old one. The stride stays right,
// since the copy has the same size and layout.
uint8_t* VS_CC getWritePtr(VSFrame* f, int plane) noexcept {
    if (!planeExists(f, plane)) return nullptr;
    // A plane other frames still hold is copied first, so writes never reach them.
    if (f->planes[plane].use_count() > 1)
        f->planes[plane] = std::make_shared<VSPlaneBuffer>(*f->planes[plane]);
    return f->planes[plane]->data();
}

const VSVideoFormat* VS_CC getVideoFrameFormat(const VSFrame* f) noexcept {
    return &f->format;
}

const VSAudioFormat* VS_CC getAudioFrameFormat(const VSFrame*) noexcept {
    return nullptr;
}

int VS_CC getFrameType(const VSFrame*) noexcept {
    return mtVideo;
}

int VS_CC getFrameWidth(const VSFrame* f, int plane) noexcept {
    return planeExists(f, plane) ? f->planeWidth(plane) : 0;
}

int VS_CC getFrameHeight(const VSFrame* f, int plane) noexcept {
    return planeExists(f, plane) ? f->planeHeight(plane) : 0;
}

int VS_CC getFrameLength(const VSFrame*) noexcept {
    return 0;
}

int VS_CC getAudioFormatName(const VSAudioFormat*, char*) noexcept {
    return 0;
}

int VS_CC queryAudioFormat(VSAudioFormat*, int, int, uint64_t, VSCore*) noexcept {
    return 0;
}

} // namespace

bool sameVideoFormat(const VSVideoFormat& a, const VSVideoFormat& b) {
    return sameFormat(a, b);
}

// Rebuilds the format from its basic fields and compares the derived ones, which catches a struct
// filled by hand with, say, 10 bits but 1 byte per sample. An undefined format passes if its byte
// and plane counts are 0.
bool validVideoFormat(const VSVideoFormat& format) {
    VSVideoFormat expected;
    return makeFormat(expected, format.colorFamily, format.sampleType, format.bitsPerSample,
                      format.subSamplingW, format.subSamplingH) &&
           expected.bytesPerSample == format.bytesPerSample &&
           expected.numPlanes == format.numPlanes;
}

void fillFrameApi(VSAPI& api) {
    api.newVideoFrame = newVideoFrame;
    api.newVideoFrame2 = newVideoFrame2;
    api.newAudioFrame = newAudioFrame;
    api.newAudioFrame2 = newAudioFrame2;
    api.freeFrame = freeFrame;
    api.addFrameRef = addFrameRef;
    api.copyFrame = copyFrame;
    api.getFramePropertiesRO = getFramePropertiesRO;
    api.getFramePropertiesRW = getFramePropertiesRW;
    api.getStride = getStride;
    api.getReadPtr = getReadPtr;
    api.getWritePtr = getWritePtr;
    api.getVideoFrameFormat = getVideoFrameFormat;
    api.getAudioFrameFormat = getAudioFrameFormat;
    api.getFrameType = getFrameType;
    api.getFrameWidth = getFrameWidth;
    api.getFrameHeight = getFrameHeight;
    api.getFrameLength = getFrameLength;
    api.getVideoFormatName = getVideoFormatName;
    api.getAudioFormatName = getAudioFormatName;
    api.queryVideoFormat = queryVideoFormat;
    api.queryAudioFormat = queryAudioFormat;
    api.queryVideoFormatID = queryVideoFormatID;
    api.getVideoFormatByID = getVideoFormatByID;
}

} // namespace host::vs

// Lays out guard, samples, guard in one allocation: for 100 bytes, 228 are taken, with samples at
// 64 to 163 and the rear guard at 164 to 227. The guard is as long as the alignment, so data() is
// 64-byte aligned too. The samples themselves are left uninitialised for the caller to fill.
VSPlaneBuffer::VSPlaneBuffer(std::size_t bytes)
    : size(bytes),
      storage(static_cast<uint8_t*>(::operator new[](bytes + 2 * kGuard, std::align_val_t(64)))) {
    std::memset(storage, kGuardByte, kGuard);
    std::memset(storage + kGuard + size, kGuardByte, kGuard);
}

// Writes fresh guards through the other constructor and copies the samples alone, so damage to the
// source's guards is not carried over.
VSPlaneBuffer::VSPlaneBuffer(const VSPlaneBuffer& other) : VSPlaneBuffer(other.size) {
    std::memcpy(data(), other.data(), size);
}

// The alignment must match the one given to operator new[] in the constructor.
VSPlaneBuffer::~VSPlaneBuffer() {
    ::operator delete[](storage, std::align_val_t(64));
}

// Reports whether the bytes just before and just after the samples still hold the guard value. Row
// padding counts as samples here, so a write that stays within the stride does not show.
bool VSPlaneBuffer::guardsIntact() const {
    for (std::size_t i = 0; i < kGuard; ++i)
        if (storage[i] != kGuardByte || storage[kGuard + size + i] != kGuardByte) return false;
    return true;
}

// Sets up sizes and strides but no planes; newFrame must supply those before the frame is handed
// out.
VSFrame::VSFrame(VSCore* owner, const VSVideoFormat& f, int w, int h)
    : core(owner), format(f), width(w), height(h) {
    for (int p = 0; p < format.numPlanes; ++p) {
        ptrdiff_t row = static_cast<ptrdiff_t>(planeWidth(p)) * format.bytesPerSample;
        // Rounds up to the next multiple, which works because the alignment is a power of two: 100
        // bytes become 131 & ~31 = 128, while 64 stays 64. With the buffer's 64-byte alignment
        // this puts each row on a 32-byte boundary.
        stride[p] = (row + host::vs::kStrideAlignment - 1) & ~(host::vs::kStrideAlignment - 1);
    }
    core->liveFrames.fetch_add(1, std::memory_order_relaxed);
}

// references is not in the list on purpose of the count: it takes its default of 1, so the copy
// does not inherit the holders of other.
VSFrame::VSFrame(const VSFrame& other)
    : core(other.core), format(other.format), width(other.width), height(other.height),
      properties(other.properties) {
    for (int p = 0; p < 3; ++p) {
        stride[p] = other.stride[p];
        planes[p] = other.planes[p];
    }
    core->liveFrames.fetch_add(1, std::memory_order_relaxed);
}

// Reaches into the core, which must therefore outlive its frames. The counter orders no other
// data, so relaxed access is enough.
VSFrame::~VSFrame() {
    core->liveFrames.fetch_sub(1, std::memory_order_relaxed);
}

// fetch_sub returns the count before the decrement, so 1 marks the last holder. Acquire-release
// ordering makes what other threads did with the frame visible before it is destroyed.
void VSFrame::release() const {
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// Plane 0 has the full size; later planes are shifted, so 1920 with a shift of 1 gives 960. For
// RGB the shift is 0 and the planes are equal.
int VSFrame::planeWidth(int plane) const {
    return plane > 0 ? width >> format.subSamplingW : width;
}

int VSFrame::planeHeight(int plane) const {
    return plane > 0 ? height >> format.subSamplingH : height;
}
