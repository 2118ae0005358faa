// The host's linkage table: every non-virtual operation that a plugin (or the host's own inline
// header code) performs on clips, frames, script values and clip descriptions lands here. The
// results match the frame server's own for every format this host serves, so a plugin sees the
// same answers in both.
#include "host.h"
#include "host_internal.h"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

using VI = VideoInfo;

// --- clip descriptions ---

namespace {

// Both tables are indexed by the field that sampleField extracts and must stay in step: field 5
// gives 2 bytes and 10 bits, as samples of 10, 12 and 14 bits are stored in two bytes.
constexpr int kComponentBytes[8] = {1, 2, 4, 0, 0, 2, 2, 2};
constexpr int kComponentBits[8] = {8, 16, 32, 0, 0, 10, 12, 14};

int sampleField(int pixelType) {
    return (pixelType >> VI::CS_Shift_Sample_Bits) & 7;
}

// The planar layout bits without the sample size, for depth-independent family tests.
int planarShape(int pixelType) {
    return pixelType & VI::CS_PLANAR_MASK & ~VI::CS_Sample_Bits_Mask;
}

bool isPlane(int plane, int a, int b, int c, int d) {
    return plane == a || plane == b || plane == c || plane == d;
}

} // namespace

bool VideoInfo::hostHasVideo() const {
    return width != 0;
}
bool VideoInfo::hostHasAudio() const {
    return audio_samples_per_second != 0;
}
bool VideoInfo::hostIsRGB() const {
    return (pixel_type & VideoInfo::CS_BGR) != 0;
}
// The sample size is checked as well because RGB48 carries the same flags and differs only in its
// 16-bit samples.
bool VideoInfo::hostIsRGB24() const {
    return (pixel_type & VideoInfo::CS_BGR24) == VideoInfo::CS_BGR24 &&
           (pixel_type & VideoInfo::CS_Sample_Bits_Mask) == VideoInfo::CS_Sample_Bits_8;
}
bool VideoInfo::hostIsRGB32() const {
    return (pixel_type & VideoInfo::CS_BGR32) == VideoInfo::CS_BGR32 &&
           (pixel_type & VideoInfo::CS_Sample_Bits_Mask) == VideoInfo::CS_Sample_Bits_8;
}
bool VideoInfo::hostIsYUV() const {
    return (pixel_type & VideoInfo::CS_YUV) != 0;
}
bool VideoInfo::hostIsYUY2() const {
    return (pixel_type & VideoInfo::CS_YUY2) == VideoInfo::CS_YUY2;
}
// This test and the four below keep the sample-size bits but ignore the U/V order, so hostIsYV12
// accepts 8-bit 4:2:0 in either order and rejects 10-bit 4:2:0, which hostIs420 accepts.
bool VideoInfo::hostIsYV24() const {
    return (pixel_type & VideoInfo::CS_PLANAR_MASK) ==
           (VideoInfo::CS_YV24 & VideoInfo::CS_PLANAR_FILTER);
}
bool VideoInfo::hostIsYV16() const {
    return (pixel_type & VideoInfo::CS_PLANAR_MASK) ==
           (VideoInfo::CS_YV16 & VideoInfo::CS_PLANAR_FILTER);
}
bool VideoInfo::hostIsYV12() const {
    return (pixel_type & VideoInfo::CS_PLANAR_MASK) ==
           (VideoInfo::CS_YV12 & VideoInfo::CS_PLANAR_FILTER);
}
bool VideoInfo::hostIsYV411() const {
    return (pixel_type & VideoInfo::CS_PLANAR_MASK) ==
           (VideoInfo::CS_YV411 & VideoInfo::CS_PLANAR_FILTER);
}
bool VideoInfo::hostIsY8() const {
    return (pixel_type & VideoInfo::CS_PLANAR_MASK) ==
           (VideoInfo::CS_Y8 & VideoInfo::CS_PLANAR_FILTER);
}

// Planar types compare by layout, ignoring the U/V order bits; packed ones by their flags and
// their sample size, so that RGB64 is not taken for RGB32.
bool VideoInfo::hostIsColorSpace(int c_space) const {
    if (hostIsPlanar())
        return (pixel_type & VideoInfo::CS_PLANAR_MASK) == (c_space & VideoInfo::CS_PLANAR_FILTER);
    if (c_space == VideoInfo::CS_YUVA || c_space == VideoInfo::CS_BGR ||
        c_space == VideoInfo::CS_YUV || c_space == VideoInfo::CS_INTERLEAVED)
        return true;
    return (pixel_type & ~VideoInfo::CS_Sample_Bits_Mask & c_space) ==
               (c_space & ~VideoInfo::CS_Sample_Bits_Mask) &&
           (pixel_type & VideoInfo::CS_Sample_Bits_Mask) ==
               (c_space & VideoInfo::CS_Sample_Bits_Mask);
}

bool VideoInfo::hostIsPlanar() const {
    return (pixel_type & VideoInfo::CS_PLANAR) != 0;
}

// Planar formats with several components count the samples of one plane: 640 pixels of 16-bit
// 4:2:0 give 1280 bytes. Packed and greyscale formats use the whole pixel: 640 pixels of RGB24
// give 640 * (24 >> 3) = 1920.
int VideoInfo::hostBytesFromPixels(int pixels) const {
    if (hostNumComponents() > 1 && hostIsPlanar())
        return pixels * kComponentBytes[sampleField(pixel_type)];
    return pixels * (hostBitsPerPixel() >> 3);
}

// A plane that the format lacks gives 0. For 8-bit 4:2:0 at width 100, PLANAR_U gives 100 >> 1 =
// 50. Ids without a case of their own, PLANAR_Y among them, get the full row.
int VideoInfo::hostRowSize(int plane) const {
    const int rowSize = hostBytesFromPixels(width);
    // Tested before hostWidthSubsampling is called, since that throws for greyscale and for
    // formats without chroma; a size query must answer 0 instead.
    const bool planarYuv =
        hostNumComponents() > 1 && hostIsPlanar() && !hostIsPlanarRGB() && !hostIsPlanarRGBA();
    // The mask rounds up correctly only while FRAME_ALIGN is a power of two: if it is 64, a row of
    // 100 bytes becomes 163 & ~63 = 128.
    const int aligned = (rowSize + FRAME_ALIGN - 1) & ~(FRAME_ALIGN - 1);
    switch (plane) {
    case PLANAR_U:
    case PLANAR_V: return planarYuv ? rowSize >> hostWidthSubsampling(plane) : 0;
    case PLANAR_U_ALIGNED:
    case PLANAR_V_ALIGNED:
        return planarYuv ? ((rowSize >> hostWidthSubsampling(plane)) + FRAME_ALIGN - 1) &
                               ~(FRAME_ALIGN - 1)
                         : 0;
    case PLANAR_Y_ALIGNED: return aligned;
    case PLANAR_R:
    case PLANAR_G:
    case PLANAR_B:
        return hostNumComponents() > 1 && (hostIsPlanarRGB() || hostIsPlanarRGBA()) ? rowSize : 0;
    case PLANAR_R_ALIGNED:
    case PLANAR_G_ALIGNED:
    case PLANAR_B_ALIGNED: return hostIsPlanarRGB() || hostIsPlanarRGBA() ? aligned : 0;
    case PLANAR_A: return hostNumComponents() == 4 && hostIsPlanar() ? rowSize : 0;
    case PLANAR_A_ALIGNED: return hostNumComponents() == 4 && hostIsPlanar() ? aligned : 0;
    default: return rowSize;
    }
}

// The result is a shift count, not a divisor. Luma, RGB and alpha ids are answered before the
// checks that throw, so they give 0 even in a format without such a plane.
int VideoInfo::hostWidthSubsampling(int plane) const {
    if (isPlane(plane, PLANAR_Y, PLANAR_R, PLANAR_G, PLANAR_B) || plane == PLANAR_A) return 0;
    if (hostNumComponents() == 1)
        throw AvisynthError("GetPlaneWidthSubsampling: a greyscale clip has no chroma planes");
    if (plane == PLANAR_U || plane == PLANAR_V) {
        if (hostIsYUY2()) return 1;
        // The stored field is offset by one: 3 means no subsampling, as (3 + 1) & 3 = 0, while 0
        // means half width and 1 a quarter. The mask also drops the higher pixel-type bits.
        if (hostIsPlanar()) return ((pixel_type >> VideoInfo::CS_Shift_Sub_Width) + 1) & 3;
        throw AvisynthError("GetPlaneWidthSubsampling: the format has no chroma planes");
    }
    throw AvisynthError("GetPlaneWidthSubsampling: no such plane");
}

int VideoInfo::hostHeightSubsampling(int plane) const {
    if (isPlane(plane, PLANAR_Y, PLANAR_R, PLANAR_G, PLANAR_B) || plane == PLANAR_A) return 0;
    if (hostNumComponents() == 1)
        throw AvisynthError("GetPlaneHeightSubsampling: a greyscale clip has no chroma planes");
    if (plane == PLANAR_U || plane == PLANAR_V) {
        if (hostIsYUY2()) return 0;
        if (hostIsPlanar()) return ((pixel_type >> VideoInfo::CS_Shift_Sub_Height) + 1) & 3;
        throw AvisynthError("GetPlaneHeightSubsampling: the format has no chroma planes");
    }
    throw AvisynthError("GetPlaneHeightSubsampling: no such plane");
}

// Bits of one pixel over all planes, chroma scaled by its subsampling: what a buffer needs.
int VideoInfo::hostBitsPerPixel() const {
    // The greyscale types have to be answered here: the formula below asks for chroma subsampling,
    // which throws for one component.
    switch (pixel_type) {
    case VideoInfo::CS_BGR24: return 24;
    case VideoInfo::CS_BGR32: return 32;
    case VideoInfo::CS_YUY2: return 16;
    case VideoInfo::CS_Y8: return 8;
    case VideoInfo::CS_Y10:
    case VideoInfo::CS_Y12:
    case VideoInfo::CS_Y14:
    case VideoInfo::CS_Y16: return 16;
    case VideoInfo::CS_Y32: return 32;
    case VideoInfo::CS_BGR48: return 48;
    case VideoInfo::CS_BGR64: return 64;
    default: break;
    }
    if (!hostIsPlanar()) return 0;
    const int shift = hostIsYUV() || hostIsYUVA()
                          ? hostWidthSubsampling(PLANAR_U) + hostHeightSubsampling(PLANAR_U)
                          : 0;
    const int fullPlanes = hostIsYUVA() || hostIsPlanarRGBA() ? 2 : 1;
    // Counts the samples in the block that shares one chroma pair. For 8-bit 4:2:0, shift is 2 and
    // the block has 4 luma and 2 chroma samples: (4 + 2) * 8 >> 2 = 12 bits. With alpha it is (8 +
    // 2) * 8 >> 2 = 20. Shifting last keeps the fraction until the end.
    return (((fullPlanes << shift) + 2) * kComponentBytes[sampleField(pixel_type)] * 8) >> shift;
}

// Pixel types must be equal, except that two 8-bit 4:2:0 types differing only in U/V order count
// as the same.
bool VideoInfo::hostIsSameColorspace(const VideoInfo& other) const {
    return other.pixel_type == pixel_type || (hostIsYV12() && other.hostIsYV12());
}

// Counts components, not planes, so packed YUY2 and RGB24 reach the default and give 3. Other
// methods take a result of 1 to mean that there is no chroma.
int VideoInfo::hostNumComponents() const {
    switch (pixel_type) {
    case VideoInfo::CS_UNKNOWN: return 0;
    case VideoInfo::CS_RAW32:
    case VideoInfo::CS_Y8:
    case VideoInfo::CS_Y10:
    case VideoInfo::CS_Y12:
    case VideoInfo::CS_Y14:
    case VideoInfo::CS_Y16:
    case VideoInfo::CS_Y32: return 1;
    case VideoInfo::CS_BGR32:
    case VideoInfo::CS_BGR64: return 4;
    default: return hostIsYUVA() || hostIsPlanarRGBA() ? 4 : 3;
    }
}

int VideoInfo::hostComponentSize() const {
    if (hostIsPlanar()) return kComponentBytes[sampleField(pixel_type)];
    switch (pixel_type) {
    case VideoInfo::CS_UNKNOWN: return 0;
    case VideoInfo::CS_RAW32: return 4;
    case VideoInfo::CS_BGR48:
    case VideoInfo::CS_BGR64: return 2;
    default: return 1;
    }
}

// Gives significant bits rather than storage: a 10-bit planar format returns 10 here and 2 from
// hostComponentSize.
int VideoInfo::hostBitsPerComponent() const {
    if (pixel_type == VideoInfo::CS_YUY2) return 8;
    if (pixel_type == VideoInfo::CS_RAW32) return 32;
    return kComponentBits[sampleField(pixel_type)];
}

// This test and those for 4:2:2 and 4:2:0 accept any sample size, and also the variant with alpha.
bool VideoInfo::hostIs444() const {
    return planarShape(pixel_type) ==
               (VideoInfo::CS_GENERIC_YUV444 & VideoInfo::CS_PLANAR_FILTER) ||
           planarShape(pixel_type) == (VideoInfo::CS_GENERIC_YUVA444 & VideoInfo::CS_PLANAR_FILTER);
}
bool VideoInfo::hostIs422() const {
    return planarShape(pixel_type) ==
               (VideoInfo::CS_GENERIC_YUV422 & VideoInfo::CS_PLANAR_FILTER) ||
           planarShape(pixel_type) == (VideoInfo::CS_GENERIC_YUVA422 & VideoInfo::CS_PLANAR_FILTER);
}
bool VideoInfo::hostIs420() const {
    return planarShape(pixel_type) ==
               (VideoInfo::CS_GENERIC_YUV420 & VideoInfo::CS_PLANAR_FILTER) ||
           planarShape(pixel_type) == (VideoInfo::CS_GENERIC_YUVA420 & VideoInfo::CS_PLANAR_FILTER);
}
bool VideoInfo::hostIsY() const {
    return planarShape(pixel_type) == (VideoInfo::CS_GENERIC_Y & VideoInfo::CS_PLANAR_FILTER);
}
bool VideoInfo::hostIsRGB48() const {
    return (pixel_type & VideoInfo::CS_BGR24) == VideoInfo::CS_BGR24 &&
           (pixel_type & VideoInfo::CS_Sample_Bits_Mask) == VideoInfo::CS_Sample_Bits_16;
}
bool VideoInfo::hostIsRGB64() const {
    return (pixel_type & VideoInfo::CS_BGR32) == VideoInfo::CS_BGR32 &&
           (pixel_type & VideoInfo::CS_Sample_Bits_Mask) == VideoInfo::CS_Sample_Bits_16;
}
bool VideoInfo::hostIsYUVA() const {
    return (pixel_type & VideoInfo::CS_YUVA) != 0;
}
// Packed RGB carries the other two flags as well, so the planar flag is what tells them apart.
bool VideoInfo::hostIsPlanarRGB() const {
    return (pixel_type & VideoInfo::CS_PLANAR) && (pixel_type & VideoInfo::CS_BGR) &&
           (pixel_type & VideoInfo::CS_RGB_TYPE);
}
bool VideoInfo::hostIsPlanarRGBA() const {
    return (pixel_type & VideoInfo::CS_PLANAR) && (pixel_type & VideoInfo::CS_BGR) &&
           (pixel_type & VideoInfo::CS_RGBA_TYPE);
}

// --- frames ---

using host::hostFrame;

// A plane that the frame lacks gives 0, as in hostRowSize and hostHeight, so a caller can probe
// for it without a format test.
int VideoFrame::hostPitch(int plane) const {
    const host::PlaneLayout* p = hostFrame(this)->plane(plane);
    return p ? p->pitch : 0;
}

int VideoFrame::hostRowSize(int plane) const {
    const host::PlaneLayout* p = hostFrame(this)->plane(plane);
    return p ? p->rowSize : 0;
}

int VideoFrame::hostHeight(int plane) const {
    const host::PlaneLayout* p = hostFrame(this)->plane(plane);
    return p ? p->height : 0;
}

// The planes share one allocation, so the pointer is the block's start plus the plane's offset.
// Rows lie hostPitch bytes apart, not hostRowSize.
const BYTE* VideoFrame::hostReadPtr(int plane) const {
    const host::HostFrame* f = hostFrame(this);
    const host::PlaneLayout* p = f->plane(plane);
    return p ? f->data + p->offset : nullptr;
}

// Acquire pairs with the release in frameRelease: once the count reads 1, what former holders did
// with the frame is complete and it can be written in place.
bool VideoFrame::hostIsWritable() const {
    return hostFrame(this)->refs.load(std::memory_order_acquire) == 1;
}

// A shared frame gives no write pointer: writing through it would change what other holders see,
// so a filter that forgot MakeWritable fails at once instead of corrupting another clip's frames.
BYTE* VideoFrame::hostWritePtr(int plane) const {
    const host::HostFrame* f = hostFrame(this);
    if (!hostIsWritable()) return nullptr;
    const host::PlaneLayout* p = f->plane(plane);
    return p ? f->data + p->offset : nullptr;
}

namespace {

// Relaxed order is enough, as the caller already has a live frame and no other data hangs on the
// increment. Null is accepted so that empty handles can be copied.
void frameAddRef(VideoFrame* frame) {
    if (frame) hostFrame(frame)->refs.fetch_add(1, std::memory_order_relaxed);
}

// fetch_sub returns the count before the subtraction, so 1 means that the last reference is going.
void frameRelease(VideoFrame* frame) {
    host::HostFrame* f = hostFrame(frame);
    if (f && f->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete f;
}

} // namespace

// The hostInit methods stand in for constructors: p is uninitialised on entry, so they overwrite
// it without releasing anything. A live handle needs hostAssign instead, or its reference would
// leak.
void PVideoFrame::hostInitEmpty() {
    p = nullptr;
}
void PVideoFrame::hostInitCopy(const PVideoFrame& x) {
    p = x.p;
    frameAddRef(p);
}
void PVideoFrame::hostInit(VideoFrame* x) {
    p = x;
    frameAddRef(p);
}
// The new frame is counted before the old one is released, so assigning a frame to itself, or a
// frame that only the old one keeps alive, is safe.
void PVideoFrame::hostAssign(VideoFrame* x) {
    frameAddRef(x);
    VideoFrame* old = p;
    p = x;
    frameRelease(old);
}
void PVideoFrame::hostAssignCopy(const PVideoFrame& x) {
    hostAssign(x.p);
}
void PVideoFrame::hostRelease() {
    frameRelease(p);
    p = nullptr;
}

// --- clips ---

void IClip::hostAddRef() {
    refcnt.fetch_add(1, std::memory_order_relaxed);
}

// The clip may be gone when this returns, so a caller must not touch it again without another
// reference.
void IClip::hostRelease() {
    if (refcnt.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void PClip::hostInitEmpty() {
    p = nullptr;
}
void PClip::hostInitCopy(const PClip& x) {
    p = x.p;
    if (p) p->hostAddRef();
}
void PClip::hostInit(IClip* x) {
    p = x;
    if (p) p->hostAddRef();
}
// Counting x first matters when it is the clip already held: a count of 1 goes to 2 and back to 1,
// where the reverse order would reach 0 and delete the clip.
void PClip::hostAssign(IClip* x) {
    if (x) x->hostAddRef();
    IClip* old = p;
    p = x;
    if (old) old->hostRelease();
}
void PClip::hostAssignCopy(const PClip& x) {
    hostAssign(x.p);
}
// Leaves the handle empty, so a second release does nothing.
void PClip::hostRelease() {
    if (p) p->hostRelease();
    p = nullptr;
}

// --- script values ---

void AVSValue::hostInitVoid() {
    // Overwrites the fields without releasing what they held, so it suits fresh memory and the end
    // of hostRelease, but not a value that still owns a clip or an array.
    type = VALUE_TYPE_UNDEFINED;
    array_size = 0;
    clip = nullptr;
}
void AVSValue::hostInitClip(IClip* c) {
    type = VALUE_TYPE_CLIP;
    array_size = 0;
    clip = c;
    if (c) c->hostAddRef();
}
void AVSValue::hostInitPClip(const PClip& c) {
    hostInitClip(c.get());
}
void AVSValue::hostInitBool(bool b) {
    hostInitVoid();
    type = VALUE_TYPE_BOOL;
    boolean = b;
}
void AVSValue::hostInitInt(int i) {
    hostInitVoid();
    type = VALUE_TYPE_INT;
    integer = i;
}
void AVSValue::hostInitFloat(float f) {
    hostInitVoid();
    type = VALUE_TYPE_FLOAT;
    floating_pt = f;
}
void AVSValue::hostInitDouble(double f) {
    hostInitVoid();
    type = VALUE_TYPE_DOUBLE;
    double_pt = f;
}
// Strings point at storage of the host's that lives as long as the process, so a value never
// outlives its text.
void AVSValue::hostInitString(const char* s) {
    hostInitVoid();
    type = VALUE_TYPE_STRING;
    // A null text keeps the string type: hostIsString is then true while hostAsString returns
    // null.
    string = s ? host::internString(s) : nullptr;
}
// The elements are copied, so the caller keeps its own array. A null pointer or a negative size
// gives an array without elements.
void AVSValue::hostInitArray(const AVSValue* a, int size) {
    hostInitVoid();
    if (!a || size < 0) size = 0;
    AVSValue* elements = new AVSValue[static_cast<std::size_t>(size)];
    // new[] has already constructed the elements, so they are assigned with init false; nested
    // arrays are copied in turn.
    for (int i = 0; i < size; ++i)
        elements[i].hostCopyFrom(&a[i], false);
    type = VALUE_TYPE_ARRAY;
    array_size = static_cast<short>(size);
    array = elements;
}
void AVSValue::hostInitCopy(const AVSValue& v) {
    hostCopyFrom(&v, true);
}
void AVSValue::hostInitLong(int64_t l) {
    hostInitVoid();
    type = VALUE_TYPE_LONG;
    longlong = l;
}

// delete[] runs the elements' destructors, which release nested clips and arrays. Strings need
// nothing, as internString owns their text. The value ends undefined, so a second release finds
// nothing to free.
void AVSValue::hostRelease() {
    if (type == VALUE_TYPE_CLIP && clip) clip->hostRelease();
    if (type == VALUE_TYPE_ARRAY) delete[] array;
    hostInitVoid();
}

AVSValue& AVSValue::hostAssign(const AVSValue& v) {
    hostCopyFrom(&v, false);
    return *this;
}

// Copies deeply: arrays get elements of their own. What this value held is released only after the
// copy, so assigning an element of this value's own array to it is safe.
void AVSValue::hostCopyFrom(const AVSValue* src, bool init) {
    if (src == this) return;
    // Takes over the previous contents bit for bit, without counting a reference, and its
    // destructor releases them when the function ends. With init set, this object's fields are
    // uninitialised, so old stays undefined and nothing is released.
    AVSValue old;
    if (!init) {
        old.type = type;
        old.array_size = array_size;
        old.longlong = longlong;
    }
    if (src->type == VALUE_TYPE_ARRAY) {
        AVSValue* elements = new AVSValue[static_cast<std::size_t>(src->array_size)];
        for (int i = 0; i < src->array_size; ++i)
            elements[i].hostCopyFrom(&src->array[i], false);
        type = VALUE_TYPE_ARRAY;
        array_size = src->array_size;
        array = elements;
    } else {
        // Only a clip needs counting here; a copied string shares the interned text.
        if (src->type == VALUE_TYPE_CLIP && src->clip) src->clip->hostAddRef();
        type = src->type;
        array_size = src->array_size;
        longlong = src->longlong; // the widest member: copies any of them
    }
}

// A value that is not an array, or an index out of range, yields the value itself. With
// hostArraySize giving 1 for such a value, a single argument can be read like a list of one.
const AVSValue& AVSValue::hostIndex(int index) const {
    return type == VALUE_TYPE_ARRAY && index >= 0 && index < array_size ? array[index] : *this;
}

bool AVSValue::hostDefined() const {
    return type != VALUE_TYPE_UNDEFINED;
}
bool AVSValue::hostIsClip() const {
    return type == VALUE_TYPE_CLIP;
}
bool AVSValue::hostIsBool() const {
    return type == VALUE_TYPE_BOOL;
}
bool AVSValue::hostIsInt() const {
    return type == VALUE_TYPE_INT || type == VALUE_TYPE_LONG;
}
bool AVSValue::hostIsFloat() const {
    return type == VALUE_TYPE_DOUBLE || type == VALUE_TYPE_FLOAT || hostIsInt();
}
bool AVSValue::hostIsString() const {
    return type == VALUE_TYPE_STRING;
}
bool AVSValue::hostIsArray() const {
    return type == VALUE_TYPE_ARRAY;
}
bool AVSValue::hostIsLongStrict() const {
    return type == VALUE_TYPE_LONG;
}
bool AVSValue::hostIsFloatfStrict() const {
    return type == VALUE_TYPE_FLOAT;
}

// The raw pointer becomes a PClip with a reference of its own, so the result stays valid after
// this value is released.
PClip AVSValue::hostAsClip() const {
    return type == VALUE_TYPE_CLIP ? clip : nullptr;
}
// Numbers are not converted: an integer 1 gives false here and the default in hostAsBoolOr.
bool AVSValue::hostAsBool() const {
    return type == VALUE_TYPE_BOOL && boolean;
}
int AVSValue::hostAsInt() const {
    return hostAsIntOr(0);
}
int64_t AVSValue::hostAsLong() const {
    return hostAsLongOr(0);
}
const char* AVSValue::hostAsString() const {
    return type == VALUE_TYPE_STRING ? string : nullptr;
}
double AVSValue::hostAsFloat() const {
    return hostAsDoubleOr(0.0);
}
bool AVSValue::hostAsBoolOr(bool def) const {
    return type == VALUE_TYPE_BOOL ? boolean : def;
}
int AVSValue::hostAsIntOr(int def) const {
    if (type == VALUE_TYPE_INT) return integer;
    // Only the low 32 bits survive: 4294967301, which is 2^32 + 5, becomes 5. hostAsLongOr keeps
    // the whole value.
    if (type == VALUE_TYPE_LONG) return static_cast<int>(longlong);
    return def;
}
int64_t AVSValue::hostAsLongOr(int64_t def) const {
    if (type == VALUE_TYPE_INT) return integer;
    if (type == VALUE_TYPE_LONG) return longlong;
    return def;
}
double AVSValue::hostAsDoubleOr(double def) const {
    switch (type) {
    case VALUE_TYPE_INT: return integer;
    case VALUE_TYPE_LONG: return static_cast<double>(longlong);
    case VALUE_TYPE_FLOAT: return floating_pt;
    case VALUE_TYPE_DOUBLE: return double_pt;
    default: return def;
    }
}
double AVSValue::hostAsFloatOr(float def) const {
    return hostAsDoubleOr(def);
}
const char* AVSValue::hostAsStringOr(const char* def) const {
    return type == VALUE_TYPE_STRING ? string : def;
}
int AVSValue::hostArraySize() const {
    return type == VALUE_TYPE_ARRAY ? array_size : 1;
}

// --- the table ---

namespace {

// t{} nulls the slots first, so one that is not set below is null rather than random. The compiler
// checks signatures only: swapping the functions of IsYV16 and IsYV24 would still build and give
// plugins wrong answers.
constexpr AVS_Linkage makeLinkage() {
    AVS_Linkage t{};
    // Lets a plugin check that an entry lies within the host's table before using it.
    t.Size = sizeof(AVS_Linkage);

    t.HasVideo = &VI::hostHasVideo;
    t.HasAudio = &VI::hostHasAudio;
    t.IsRGB = &VI::hostIsRGB;
    t.IsRGB24 = &VI::hostIsRGB24;
    t.IsRGB32 = &VI::hostIsRGB32;
    t.IsYUV = &VI::hostIsYUV;
    t.IsYUY2 = &VI::hostIsYUY2;
    t.IsYV24 = &VI::hostIsYV24;
    t.IsYV16 = &VI::hostIsYV16;
    t.IsYV12 = &VI::hostIsYV12;
    t.IsYV411 = &VI::hostIsYV411;
    t.IsY8 = &VI::hostIsY8;
    t.IsColorSpace = &VI::hostIsColorSpace;
    t.IsPlanar = &VI::hostIsPlanar;
    t.BytesFromPixels = &VI::hostBytesFromPixels;
    t.RowSize = &VI::hostRowSize;
    t.GetPlaneWidthSubsampling = &VI::hostWidthSubsampling;
    t.GetPlaneHeightSubsampling = &VI::hostHeightSubsampling;
    t.BitsPerPixel = &VI::hostBitsPerPixel;
    t.SetFPS = &VI::hostSetFPS;
    t.IsSameColorspace = &VI::hostIsSameColorspace;

    t.GetPitch = &VideoFrame::hostPitch;
    t.GetRowSize = &VideoFrame::hostRowSize;
    t.GetHeight = &VideoFrame::hostHeight;
    t.VFGetReadPtr = &VideoFrame::hostReadPtr;
    t.IsWritable = &VideoFrame::hostIsWritable;
    t.VFGetWritePtr = &VideoFrame::hostWritePtr;

    // The constructor and destructor slots hold ordinary methods that work on the object's memory,
    // since C++ does not allow taking the address of a real constructor.
    t.PClip_CONSTRUCTOR0 = &PClip::hostInitEmpty;
    t.PClip_CONSTRUCTOR1 = &PClip::hostInitCopy;
    t.PClip_CONSTRUCTOR2 = &PClip::hostInit;
    t.PClip_OPERATOR_ASSIGN0 = &PClip::hostAssign;
    t.PClip_OPERATOR_ASSIGN1 = &PClip::hostAssignCopy;
    t.PClip_DESTRUCTOR = &PClip::hostRelease;

    t.PVideoFrame_CONSTRUCTOR0 = &PVideoFrame::hostInitEmpty;
    t.PVideoFrame_CONSTRUCTOR1 = &PVideoFrame::hostInitCopy;
    t.PVideoFrame_CONSTRUCTOR2 = &PVideoFrame::hostInit;
    t.PVideoFrame_OPERATOR_ASSIGN0 = &PVideoFrame::hostAssign;
    t.PVideoFrame_OPERATOR_ASSIGN1 = &PVideoFrame::hostAssignCopy;
    t.PVideoFrame_DESTRUCTOR = &PVideoFrame::hostRelease;

    t.AVSValue_CONSTRUCTOR0 = &AVSValue::hostInitVoid;
    t.AVSValue_CONSTRUCTOR1 = &AVSValue::hostInitClip;
    t.AVSValue_CONSTRUCTOR2 = &AVSValue::hostInitPClip;
    t.AVSValue_CONSTRUCTOR3 = &AVSValue::hostInitBool;
    t.AVSValue_CONSTRUCTOR4 = &AVSValue::hostInitInt;
    t.AVSValue_CONSTRUCTOR5 = &AVSValue::hostInitFloat;
    t.AVSValue_CONSTRUCTOR6 = &AVSValue::hostInitDouble;
    t.AVSValue_CONSTRUCTOR7 = &AVSValue::hostInitString;
    t.AVSValue_CONSTRUCTOR8 = &AVSValue::hostInitArray;
    t.AVSValue_CONSTRUCTOR9 = &AVSValue::hostInitCopy;
    t.AVSValue_DESTRUCTOR = &AVSValue::hostRelease;
    t.AVSValue_OPERATOR_ASSIGN = &AVSValue::hostAssign;
    t.AVSValue_OPERATOR_INDEX = &AVSValue::hostIndex;
    t.Defined = &AVSValue::hostDefined;
    t.IsClip = &AVSValue::hostIsClip;
    t.IsBool = &AVSValue::hostIsBool;
    t.IsInt = &AVSValue::hostIsInt;
    t.IsFloat = &AVSValue::hostIsFloat;
    t.IsString = &AVSValue::hostIsString;
    t.IsArray = &AVSValue::hostIsArray;
    t.AsClip = &AVSValue::hostAsClip;
    // Slots ending in 1 take no default and those ending in 2 take one; AsDblDef is the form with
    // a double default.
    t.AsBool1 = &AVSValue::hostAsBool;
    t.AsInt1 = &AVSValue::hostAsInt;
    t.AsString1 = &AVSValue::hostAsString;
    t.AsFloat1 = &AVSValue::hostAsFloat;
    t.AsBool2 = &AVSValue::hostAsBoolOr;
    t.AsInt2 = &AVSValue::hostAsIntOr;
    t.AsDblDef = &AVSValue::hostAsDoubleOr;
    t.AsFloat2 = &AVSValue::hostAsFloatOr;
    t.AsString2 = &AVSValue::hostAsStringOr;
    t.ArraySize = &AVSValue::hostArraySize;
    t.IsLongStrict = &AVSValue::hostIsLongStrict;
    t.IsFloatfStrict = &AVSValue::hostIsFloatfStrict;
    t.AsLong1 = &AVSValue::hostAsLong;
    t.AsLong2 = &AVSValue::hostAsLongOr;
    t.AVSValue_CONSTRUCTOR12 = &AVSValue::hostInitLong;

    t.NumComponents = &VI::hostNumComponents;
    t.ComponentSize = &VI::hostComponentSize;
    t.BitsPerComponent = &VI::hostBitsPerComponent;
    t.Is444 = &VI::hostIs444;
    t.Is422 = &VI::hostIs422;
    t.Is420 = &VI::hostIs420;
    t.IsY = &VI::hostIsY;
    t.IsRGB48 = &VI::hostIsRGB48;
    t.IsRGB64 = &VI::hostIsRGB64;
    t.IsYUVA = &VI::hostIsYUVA;
    t.IsPlanarRGB = &VI::hostIsPlanarRGB;
    t.IsPlanarRGBA = &VI::hostIsPlanarRGBA;

    t.AVSValue_GetType = &AVSValue::hostType;
    return t;
}

constexpr AVS_Linkage kLinkage = makeLinkage();

// Works for any non-zero align, not just powers of two: for 100 and 64 it gives 163 / 64 * 64 =
// 128, and 0 stays 0.
std::size_t roundUp(std::size_t value, std::size_t align) {
    return (value + align - 1) / align * align;
}

} // namespace

namespace host {

// Lays the planes out one after another in a single block. With alignment 64, 8-bit 4:2:0 at
// 100x50 has a luma pitch of 128 and 6400 bytes of luma; each chroma plane has a pitch of 64 and
// 25 rows, or 1600 bytes, so size is 9600.
HostFrame::HostFrame(const VideoInfo& vi, int alignment, bool zeroSamples)
    : info(vi), align(alignment) {
    const std::size_t a = static_cast<std::size_t>(align);
    std::size_t offset = 0;
    for (const int id : planesOf(vi)) {
        PlaneLayout& p = planes[planeCount++];
        p.id = id;
        p.rowSize = planeRowSize(vi, id);
        p.height = planeHeight(vi, id);
        p.pitch = static_cast<int>(roundUp(static_cast<std::size_t>(p.rowSize), a));
        p.offset = offset;
        offset +=
            roundUp(static_cast<std::size_t>(p.pitch) * static_cast<std::size_t>(p.height), a);
    }
    size = offset;
    // Memory from aligned new must be freed with the same alignment, which is why align is kept
    // for the destructor.
    data = static_cast<BYTE*>(::operator new(size, std::align_val_t(a)));
    // Zeroed so that a frame handed out unwritten holds zeros, not stale bytes. A frame
    // whose every sample its caller writes gets only the bytes around the samples zeroed: the
    // pitch slack that SIMD kernels may read never holds stale bytes either way.
    if (zeroSamples) {
        std::memset(data, 0, size);
        return;
    }
    // Marks the first byte not yet dealt with, so each pass zeroes the gap before its plane and
    // the last memset clears the tail.
    std::size_t end = 0;
    for (int i = 0; i < planeCount; ++i) {
        const PlaneLayout& p = planes[i];
        std::memset(data + end, 0, p.offset - end);
        const std::size_t rowBytes = static_cast<std::size_t>(p.rowSize);
        const std::size_t slack = static_cast<std::size_t>(p.pitch) - rowBytes;
        BYTE* row = data + p.offset;
        for (int y = 0; y < p.height; ++y, row += p.pitch) {
            // With a row of 100 bytes and a pitch of 128, this clears the 28 bytes after the
            // samples.
            if (slack > 0) std::memset(row + rowBytes, 0, slack);
        }
        end = p.offset + static_cast<std::size_t>(p.pitch) * static_cast<std::size_t>(p.height);
    }
    std::memset(data + end, 0, size - end);
}

HostFrame::~HostFrame() {
    ::operator delete(data, std::align_val_t(static_cast<std::size_t>(align)));
}

const PlaneLayout* HostFrame::plane(int id) const {
    // The requested id is first translated for this frame's format, so that it can be compared
    // directly with the stored ones.
    const int canonical = canonicalPlane(info, id);
    for (int i = 0; i < planeCount; ++i) {
        if (planes[i].id == canonical) return &planes[i];
    }
    return nullptr;
}

const char* internString(const char* text) {
    static std::mutex lock;
    // Never deleted, so the texts stay valid even while static objects are destroyed at exit. The
    // set's nodes do not move when it grows, which keeps pointers returned earlier valid.
    static auto* pool = new std::unordered_set<std::string>();
    // Guards the shared pool when several threads create strings at once. Equal texts share one
    // entry; text must not be null, which hostInitString checks before calling.
    const std::lock_guard<std::mutex> guard(lock);
    return pool->insert(text).first->c_str();
}

const AVS_Linkage* hostLinkage() {
    // The same constant table that AVS_linkage points to; it lasts as long as the process, so the
    // pointer may be kept.
    return &kLinkage;
}

} // namespace host

// The process-wide pointer for code linked into the host; plugins loaded as libraries keep their
// own. Constant-initialised, so static objects of any other file may already use it.
const AVS_Linkage* AVS_linkage = &kLinkage;
