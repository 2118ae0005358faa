// The host's linkage table: every non-virtual operation a plugin (or the host's own inline header
// code) performs on clips, frames and script values lands here.
#include "host.h"
#include "host_internal.h"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

namespace host {

namespace {

std::size_t roundUp(std::size_t value, std::size_t align) {
    return (value + align - 1) / align * align;
}

// --- clips ---

void clipAddRef(IClip* clip) {
    if (clip) clip->refcnt.fetch_add(1, std::memory_order_relaxed);
}

void clipRelease(IClip* clip) {
    if (clip && clip->refcnt.fetch_sub(1, std::memory_order_acq_rel) == 1) delete clip;
}

// --- frames ---

void frameAddRef(VideoFrame* frame) {
    if (frame) hostFrame(frame)->refs.fetch_add(1, std::memory_order_relaxed);
}

void frameRelease(VideoFrame* frame) {
    HostFrame* f = hostFrame(frame);
    if (f && f->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete f;
}

int framePitch(const VideoFrame* frame, int plane) {
    const PlaneLayout* p = hostFrame(frame)->plane(plane);
    return p ? p->pitch : 0;
}

int frameRowSize(const VideoFrame* frame, int plane) {
    const PlaneLayout* p = hostFrame(frame)->plane(plane);
    return p ? p->rowSize : 0;
}

int frameHeight(const VideoFrame* frame, int plane) {
    const PlaneLayout* p = hostFrame(frame)->plane(plane);
    return p ? p->height : 0;
}

const BYTE* frameReadPtr(const VideoFrame* frame, int plane) {
    const HostFrame* f = hostFrame(frame);
    const PlaneLayout* p = f->plane(plane);
    return p ? f->data + p->offset : nullptr;
}

bool frameIsWritable(const VideoFrame* frame) {
    return hostFrame(frame)->refs.load(std::memory_order_acquire) == 1;
}

// A shared frame gives no write pointer: writing through it would change what other holders see,
// so a filter that forgot MakeWritable fails at once instead of corrupting another clip's frames.
BYTE* frameWritePtr(VideoFrame* frame, int plane) {
    HostFrame* f = hostFrame(frame);
    if (!frameIsWritable(f)) return nullptr;
    const PlaneLayout* p = f->plane(plane);
    return p ? f->data + p->offset : nullptr;
}

// --- script values ---

void valueRelease(AVSValue* value) {
    if (value->type == AVSValue::Clip) {
        clipRelease(value->data.clip);
    } else if (value->type == AVSValue::Array) {
        delete[] value->data.array;
    }
    value->type = AVSValue::Void;
    value->array_size = 0;
    value->data.clip = nullptr;
}

void valueFromArray(AVSValue* dst, const AVSValue* values, int count) {
    AVSValue* elements = count > 0 ? new AVSValue[static_cast<std::size_t>(count)] : nullptr;
    for (int i = 0; i < count; ++i)
        elements[i] = values[i];
    dst->type = AVSValue::Array;
    dst->array_size = static_cast<short>(count);
    dst->data.array = elements;
}

void valueCopy(AVSValue* dst, const AVSValue* src) {
    if (src->type == AVSValue::Array) {
        valueFromArray(dst, src->data.array, src->array_size);
        return;
    }
    if (src->type == AVSValue::Clip) clipAddRef(src->data.clip);
    dst->type = src->type;
    dst->array_size = src->array_size;
    dst->data = src->data;
}

void valueFromClip(AVSValue* dst, IClip* clip) {
    clipAddRef(clip);
    dst->type = AVSValue::Clip;
    dst->array_size = 0;
    dst->data.clip = clip;
}

void valueFromString(AVSValue* dst, const char* text) {
    dst->type = AVSValue::String;
    dst->array_size = 0;
    dst->data.string = text ? internString(text) : nullptr;
}

IClip* valueAsClip(const AVSValue* value) {
    return value->type == AVSValue::Clip ? value->data.clip : nullptr;
}

double valueAsFloat(const AVSValue* value, double def) {
    if (value->type == AVSValue::Float) return value->data.floating_pt;
    if (value->type == AVSValue::Int) return value->data.integer;
    return def;
}

int valueAsInt(const AVSValue* value, int def) {
    return value->type == AVSValue::Int ? value->data.integer : def;
}

bool valueAsBool(const AVSValue* value, bool def) {
    return value->type == AVSValue::Bool ? value->data.boolean : def;
}

const char* valueAsString(const AVSValue* value, const char* def) {
    return value->type == AVSValue::String ? value->data.string : def;
}

// Reading past the end of an argument array gives an undefined value, so a filter reading an
// optional argument the host did not pass still gets its default.
const AVSValue* valueIndex(const AVSValue* value, int index) {
    static const AVSValue* const undefined = new AVSValue();
    if (value->type == AVSValue::Array) {
        return index >= 0 && index < value->array_size ? &value->data.array[index] : undefined;
    }
    return index == 0 ? value : undefined;
}

// --- formats ---

int subsampling(const VideoInfo* vi, int plane, int shift) {
    switch (vi->Family()) {
    case CS_FAMILY_YUV:
    case CS_FAMILY_YUY2: {
        // YUY2 stores no chroma plane of its own but its chroma is subsampled all the same.
        const int id = plane & ~PLANAR_ALIGNED;
        return id == PLANAR_U || id == PLANAR_V ? (vi->pixel_type >> shift) & 3 : 0;
    }
    case CS_FAMILY_RGB_PLANAR: return 0;
    default: throw AvisynthError("GetPlaneSubsampling: the format has no chroma planes");
    }
}

int widthSubsampling(const VideoInfo* vi, int plane) {
    return subsampling(vi, plane, CS_SUB_W_SHIFT);
}

int heightSubsampling(const VideoInfo* vi, int plane) {
    return subsampling(vi, plane, CS_SUB_H_SHIFT);
}

constexpr AVS_Linkage kLinkage = {
    sizeof(AVS_Linkage), clipAddRef,   clipRelease,      frameAddRef,       frameRelease,
    framePitch,          frameRowSize, frameHeight,      frameReadPtr,      frameWritePtr,
    frameIsWritable,     valueCopy,    valueRelease,     valueFromClip,     valueFromArray,
    valueFromString,     valueAsClip,  valueAsFloat,     valueAsInt,        valueAsBool,
    valueAsString,       valueIndex,   widthSubsampling, heightSubsampling,
};

} // namespace

HostFrame::HostFrame(const VideoInfo& vi, int alignment) : info(vi), align(alignment) {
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
    data = static_cast<BYTE*>(::operator new(size, std::align_val_t(a)));
    // Zeroed so the pitch slack that SIMD kernels may read never holds stale bytes.
    std::memset(data, 0, size);
}

HostFrame::~HostFrame() {
    ::operator delete(data, std::align_val_t(static_cast<std::size_t>(align)));
}

const PlaneLayout* HostFrame::plane(int id) const {
    const int canonical = canonicalPlane(info, id);
    for (int i = 0; i < planeCount; ++i) {
        if (planes[i].id == canonical) return &planes[i];
    }
    return nullptr;
}

const char* internString(const char* text) {
    static std::mutex lock;
    static auto* pool = new std::unordered_set<std::string>();
    const std::lock_guard<std::mutex> guard(lock);
    return pool->insert(text).first->c_str();
}

const AVS_Linkage* hostLinkage() {
    return &kLinkage;
}

} // namespace host

// The process-wide pointer for code linked into the host; plugins loaded as libraries keep their
// own. Constant-initialised, so static objects of any other file may already use it.
const AVS_Linkage* AVS_linkage = &host::kLinkage;
