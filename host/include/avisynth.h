// Plugin interface of the frame server, as this project's host layer serves it.
//
// The names and call forms are the frame server's own, so that plugin sources written against this
// header also build against the frame server's public header. The layout behind them is ours: every
// non-virtual operation that needs the host (script values, clip and frame handles, frame queries)
// goes through the AVS_Linkage table that the host hands to the plugin's entry point. A plugin
// loaded from its own shared library therefore calls back into the host that loaded it and links no
// host symbol. Pure functions of a struct's own fields stay inline.
#ifndef AVISYNTH_H
#define AVISYNTH_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#ifndef _WIN32
#ifndef __stdcall
#define __stdcall
#endif
#ifndef __cdecl
#define __cdecl
#endif
#ifndef __declspec
#define __declspec(x)
#endif
#endif

enum { AVISYNTH_INTERFACE_VERSION = 8 };

typedef unsigned char BYTE;

// Plane ids, as frames are asked for them.
enum {
    DEFAULT_PLANE = 0,
    PLANAR_Y = 1 << 0,
    PLANAR_U = 1 << 1,
    PLANAR_V = 1 << 2,
    PLANAR_ALIGNED = 1 << 3,
    PLANAR_A = 1 << 4,
    PLANAR_R = 1 << 5,
    PLANAR_G = 1 << 6,
    PLANAR_B = 1 << 7,
};

// CPU feature flags reported by IScriptEnvironment::GetCPUFlags.
enum {
    CPUF_FORCE = 0x01,
    CPUF_FPU = 0x02,
    CPUF_MMX = 0x04,
    CPUF_INTEGER_SSE = 0x08,
    CPUF_SSE = 0x10,
    CPUF_SSE2 = 0x20,
    CPUF_3DNOW = 0x40,
    CPUF_3DNOW_EXT = 0x80,
    CPUF_X86_64 = 0xA0,
    CPUF_SSE3 = 0x100,
    CPUF_SSSE3 = 0x200,
    CPUF_SSE4 = 0x400,
    CPUF_SSE4_1 = 0x400,
    CPUF_AVX = 0x800,
    CPUF_SSE4_2 = 0x1000,
    CPUF_AVX2 = 0x2000,
};

// Cache hints the host may ask a filter about; the filter answers 0 to those it does not know.
enum CachePolicyHint {
    CACHE_GET_POLICY = 502,
    CACHE_GET_WINDOW = 503,
    CACHE_GET_RANGE = 504,
    CACHE_GET_MTMODE = 509,
    CACHE_GET_DEV_TYPE = 510,
};

enum MtMode {
    MT_INVALID = 0,
    MT_NICE_FILTER = 1,
    MT_MULTI_INSTANCE = 2,
    MT_SERIALIZED = 3,
};

// Pixel types. The colour family sits in the low bits, the sample type and the chroma subsampling
// (log2 factors) above it, alpha in one bit. The values are this host's own.
enum {
    CS_FAMILY_MASK = 0x0F,
    CS_FAMILY_YUV = 0x01,        // planar YUV, with or without alpha
    CS_FAMILY_Y = 0x02,          // greyscale, one plane
    CS_FAMILY_RGB_PLANAR = 0x03, // planes G, B, R (and A)
    CS_FAMILY_RGB_PACKED = 0x04, // interleaved B, G, R (and A), bottom row first
    CS_FAMILY_YUY2 = 0x05,       // interleaved Y0 U Y1 V, 8 bits

    CS_SAMPLE_SHIFT = 4,
    CS_SAMPLE_MASK = 0x70,
    CS_SAMPLE_8 = 0x00,
    CS_SAMPLE_10 = 0x10,
    CS_SAMPLE_12 = 0x20,
    CS_SAMPLE_14 = 0x30,
    CS_SAMPLE_16 = 0x40,
    CS_SAMPLE_FLOAT = 0x50,

    CS_SUB_W_SHIFT = 8,  // 2 bits: log2 of the horizontal chroma subsampling
    CS_SUB_H_SHIFT = 10, // 2 bits: log2 of the vertical chroma subsampling
    CS_ALPHA = 0x1000,

    CS_UNKNOWN = 0,

    CS_YUY2 = CS_FAMILY_YUY2 | (1 << CS_SUB_W_SHIFT),

    CS_YV24 = CS_FAMILY_YUV,
    CS_YV16 = CS_FAMILY_YUV | (1 << CS_SUB_W_SHIFT),
    CS_YV12 = CS_FAMILY_YUV | (1 << CS_SUB_W_SHIFT) | (1 << CS_SUB_H_SHIFT),
    CS_I420 = CS_YV12,
    CS_YV411 = CS_FAMILY_YUV | (2 << CS_SUB_W_SHIFT),
    CS_Y8 = CS_FAMILY_Y,

    CS_YUV444P10 = CS_YV24 | CS_SAMPLE_10,
    CS_YUV444P12 = CS_YV24 | CS_SAMPLE_12,
    CS_YUV444P14 = CS_YV24 | CS_SAMPLE_14,
    CS_YUV444P16 = CS_YV24 | CS_SAMPLE_16,
    CS_YUV444PS = CS_YV24 | CS_SAMPLE_FLOAT,
    CS_YUV422P10 = CS_YV16 | CS_SAMPLE_10,
    CS_YUV422P12 = CS_YV16 | CS_SAMPLE_12,
    CS_YUV422P14 = CS_YV16 | CS_SAMPLE_14,
    CS_YUV422P16 = CS_YV16 | CS_SAMPLE_16,
    CS_YUV422PS = CS_YV16 | CS_SAMPLE_FLOAT,
    CS_YUV420P10 = CS_YV12 | CS_SAMPLE_10,
    CS_YUV420P12 = CS_YV12 | CS_SAMPLE_12,
    CS_YUV420P14 = CS_YV12 | CS_SAMPLE_14,
    CS_YUV420P16 = CS_YV12 | CS_SAMPLE_16,
    CS_YUV420PS = CS_YV12 | CS_SAMPLE_FLOAT,

    CS_YUVA444 = CS_YV24 | CS_ALPHA,
    CS_YUVA422 = CS_YV16 | CS_ALPHA,
    CS_YUVA420 = CS_YV12 | CS_ALPHA,
    CS_YUVA444P10 = CS_YUV444P10 | CS_ALPHA,
    CS_YUVA444P16 = CS_YUV444P16 | CS_ALPHA,
    CS_YUVA444PS = CS_YUV444PS | CS_ALPHA,
    CS_YUVA422P10 = CS_YUV422P10 | CS_ALPHA,
    CS_YUVA422P16 = CS_YUV422P16 | CS_ALPHA,
    CS_YUVA422PS = CS_YUV422PS | CS_ALPHA,
    CS_YUVA420P10 = CS_YUV420P10 | CS_ALPHA,
    CS_YUVA420P16 = CS_YUV420P16 | CS_ALPHA,
    CS_YUVA420PS = CS_YUV420PS | CS_ALPHA,

    CS_Y10 = CS_Y8 | CS_SAMPLE_10,
    CS_Y12 = CS_Y8 | CS_SAMPLE_12,
    CS_Y14 = CS_Y8 | CS_SAMPLE_14,
    CS_Y16 = CS_Y8 | CS_SAMPLE_16,
    CS_Y32 = CS_Y8 | CS_SAMPLE_FLOAT,

    CS_RGBP = CS_FAMILY_RGB_PLANAR,
    CS_RGBP8 = CS_RGBP,
    CS_RGBP10 = CS_RGBP | CS_SAMPLE_10,
    CS_RGBP12 = CS_RGBP | CS_SAMPLE_12,
    CS_RGBP14 = CS_RGBP | CS_SAMPLE_14,
    CS_RGBP16 = CS_RGBP | CS_SAMPLE_16,
    CS_RGBPS = CS_RGBP | CS_SAMPLE_FLOAT,
    CS_RGBAP = CS_RGBP | CS_ALPHA,
    CS_RGBAP8 = CS_RGBAP,
    CS_RGBAP10 = CS_RGBAP | CS_SAMPLE_10,
    CS_RGBAP12 = CS_RGBAP | CS_SAMPLE_12,
    CS_RGBAP14 = CS_RGBAP | CS_SAMPLE_14,
    CS_RGBAP16 = CS_RGBAP | CS_SAMPLE_16,
    CS_RGBAPS = CS_RGBAP | CS_SAMPLE_FLOAT,

    CS_BGR24 = CS_FAMILY_RGB_PACKED,
    CS_BGR32 = CS_FAMILY_RGB_PACKED | CS_ALPHA,
    CS_BGR48 = CS_FAMILY_RGB_PACKED | CS_SAMPLE_16,
    CS_BGR64 = CS_FAMILY_RGB_PACKED | CS_SAMPLE_16 | CS_ALPHA,
};

class IClip;
class PClip;
class VideoFrame;
class PVideoFrame;
class AVSValue;
class IScriptEnvironment;
struct VideoInfo;

typedef AVSValue(__cdecl* ApplyFunc)(AVSValue args, void* user_data, IScriptEnvironment* env);

// The host's table of non-virtual operations. Entries and order are this host's own.
struct AVS_Linkage {
    int Size;

    void (*Clip_AddRef)(IClip* clip);
    void (*Clip_Release)(IClip* clip);

    void (*Frame_AddRef)(VideoFrame* frame);
    void (*Frame_Release)(VideoFrame* frame);
    int (*Frame_GetPitch)(const VideoFrame* frame, int plane);
    int (*Frame_GetRowSize)(const VideoFrame* frame, int plane);
    int (*Frame_GetHeight)(const VideoFrame* frame, int plane);
    const BYTE* (*Frame_GetReadPtr)(const VideoFrame* frame, int plane);
    BYTE* (*Frame_GetWritePtr)(VideoFrame* frame, int plane);
    bool (*Frame_IsWritable)(const VideoFrame* frame);

    void (*Value_Copy)(AVSValue* dst, const AVSValue* src);
    void (*Value_Release)(AVSValue* value);
    void (*Value_FromClip)(AVSValue* dst, IClip* clip);
    void (*Value_FromArray)(AVSValue* dst, const AVSValue* values, int count);
    void (*Value_FromString)(AVSValue* dst, const char* text);
    IClip* (*Value_AsClip)(const AVSValue* value);
    double (*Value_AsFloat)(const AVSValue* value, double def);
    int (*Value_AsInt)(const AVSValue* value, int def);
    bool (*Value_AsBool)(const AVSValue* value, bool def);
    const char* (*Value_AsString)(const AVSValue* value, const char* def);
    const AVSValue* (*Value_Index)(const AVSValue* value, int index);

    int (*Info_GetPlaneWidthSubsampling)(const VideoInfo* vi, int plane);
    int (*Info_GetPlaneHeightSubsampling)(const VideoInfo* vi, int plane);
};

extern const AVS_Linkage* AVS_linkage;

// What the host throws from ThrowError; msg stays valid as long as the environment lives.
class AvisynthError {
  public:
    const char* const msg;
    explicit AvisynthError(const char* message) : msg(message) {}
};

struct VideoInfo {
    int width = 0;
    int height = 0;
    unsigned fps_numerator = 0;
    unsigned fps_denominator = 1;
    int num_frames = 0;
    int pixel_type = CS_UNKNOWN;

    int audio_samples_per_second = 0;
    int sample_type = 0;
    int64_t num_audio_samples = 0;
    int nchannels = 0;
    int image_type = 0;

    bool HasVideo() const { return width != 0; }
    int Family() const { return pixel_type & CS_FAMILY_MASK; }
    bool IsYUY2() const { return Family() == CS_FAMILY_YUY2; }
    bool IsY() const { return Family() == CS_FAMILY_Y; }
    bool IsPlanarRGB() const { return Family() == CS_FAMILY_RGB_PLANAR && !HasAlpha(); }
    bool IsPlanarRGBA() const { return Family() == CS_FAMILY_RGB_PLANAR && HasAlpha(); }
    bool IsRGB() const {
        return Family() == CS_FAMILY_RGB_PLANAR || Family() == CS_FAMILY_RGB_PACKED;
    }
    bool IsRGB24() const { return pixel_type == CS_BGR24; }
    bool IsRGB32() const { return pixel_type == CS_BGR32; }
    bool IsRGB48() const { return pixel_type == CS_BGR48; }
    bool IsRGB64() const { return pixel_type == CS_BGR64; }
    bool IsYUV() const {
        return Family() == CS_FAMILY_YUV || Family() == CS_FAMILY_Y || Family() == CS_FAMILY_YUY2;
    }
    bool IsYUVA() const { return Family() == CS_FAMILY_YUV && HasAlpha(); }
    bool IsPlanar() const {
        return Family() == CS_FAMILY_YUV || Family() == CS_FAMILY_Y ||
               Family() == CS_FAMILY_RGB_PLANAR;
    }
    bool IsColorSpace(int c_space) const { return pixel_type == c_space; }
    bool IsSameColorspace(const VideoInfo& other) const { return pixel_type == other.pixel_type; }
    bool HasAlpha() const { return (pixel_type & CS_ALPHA) != 0; }
    bool Is420() const {
        return Family() == CS_FAMILY_YUV && ((pixel_type >> CS_SUB_W_SHIFT) & 3) == 1 &&
               ((pixel_type >> CS_SUB_H_SHIFT) & 3) == 1;
    }
    bool Is422() const {
        return (Family() == CS_FAMILY_YUV && ((pixel_type >> CS_SUB_W_SHIFT) & 3) == 1 &&
                ((pixel_type >> CS_SUB_H_SHIFT) & 3) == 0) ||
               IsYUY2();
    }
    bool Is444() const { return Family() == CS_FAMILY_YUV && (pixel_type & 0xF00) == 0; }
    int BitsPerComponent() const {
        switch (pixel_type & CS_SAMPLE_MASK) {
        case CS_SAMPLE_10: return 10;
        case CS_SAMPLE_12: return 12;
        case CS_SAMPLE_14: return 14;
        case CS_SAMPLE_16: return 16;
        case CS_SAMPLE_FLOAT: return 32;
        default: return 8;
        }
    }
    int ComponentSize() const {
        const int bits = BitsPerComponent();
        return bits == 8 ? 1 : bits == 32 ? 4 : 2;
    }
    int NumComponents() const {
        switch (Family()) {
        case CS_FAMILY_Y: return 1;
        case CS_FAMILY_YUY2: return 3;
        default: return HasAlpha() ? 4 : 3;
        }
    }
    int BytesFromPixels(int pixels) const {
        if (Family() == CS_FAMILY_RGB_PACKED) return pixels * NumComponents() * ComponentSize();
        if (IsYUY2()) return pixels * 2;
        return pixels * ComponentSize();
    }
    // log2 of the subsampling of a plane; the host refuses formats without chroma planes.
    int GetPlaneWidthSubsampling(int plane) const {
        return AVS_linkage->Info_GetPlaneWidthSubsampling(this, plane);
    }
    int GetPlaneHeightSubsampling(int plane) const {
        return AVS_linkage->Info_GetPlaneHeightSubsampling(this, plane);
    }
    void SetFPS(unsigned numerator, unsigned denominator) {
        fps_numerator = numerator;
        fps_denominator = denominator == 0 ? 1 : denominator;
    }
};

// Frames are made by the host; plugins see them only through PVideoFrame.
class VideoFrame {
  public:
    int GetPitch(int plane = 0) const { return AVS_linkage->Frame_GetPitch(this, plane); }
    int GetRowSize(int plane = 0) const { return AVS_linkage->Frame_GetRowSize(this, plane); }
    int GetHeight(int plane = 0) const { return AVS_linkage->Frame_GetHeight(this, plane); }
    const BYTE* GetReadPtr(int plane = 0) const {
        return AVS_linkage->Frame_GetReadPtr(this, plane);
    }
    // Null while the frame is shared: call IScriptEnvironment::MakeWritable first.
    BYTE* GetWritePtr(int plane = 0) { return AVS_linkage->Frame_GetWritePtr(this, plane); }
    bool IsWritable() const { return AVS_linkage->Frame_IsWritable(this); }

    VideoFrame(const VideoFrame&) = delete;
    VideoFrame& operator=(const VideoFrame&) = delete;

  protected:
    VideoFrame() = default;
    ~VideoFrame() = default;
};

class PVideoFrame {
  public:
    PVideoFrame() = default;
    PVideoFrame(VideoFrame* frame) : p(frame) { addRef(); }
    PVideoFrame(const PVideoFrame& other) : p(other.p) { addRef(); }
    PVideoFrame(PVideoFrame&& other) noexcept : p(other.p) { other.p = nullptr; }
    PVideoFrame& operator=(const PVideoFrame& other) {
        if (other.p != p) {
            VideoFrame* old = p;
            p = other.p;
            addRef();
            if (old) AVS_linkage->Frame_Release(old);
        }
        return *this;
    }
    PVideoFrame& operator=(PVideoFrame&& other) noexcept {
        if (this != &other) {
            VideoFrame* old = p;
            p = other.p;
            other.p = nullptr;
            if (old) AVS_linkage->Frame_Release(old);
        }
        return *this;
    }
    ~PVideoFrame() {
        if (p) AVS_linkage->Frame_Release(p);
    }

    VideoFrame* operator->() const { return p; }
    VideoFrame* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    bool operator!() const { return p == nullptr; }
    bool operator==(const PVideoFrame& other) const { return p == other.p; }
    bool operator!=(const PVideoFrame& other) const { return p != other.p; }

  private:
    void addRef() {
        if (p) AVS_linkage->Frame_AddRef(p);
    }
    VideoFrame* p = nullptr;
};

// Base of every clip. Reference counted by PClip and AVSValue; the last release deletes it.
class IClip {
  public:
    IClip() = default;
    IClip(const IClip&) = delete;
    IClip& operator=(const IClip&) = delete;

    virtual int __stdcall GetVersion() { return AVISYNTH_INTERFACE_VERSION; }
    virtual PVideoFrame __stdcall GetFrame(int n, IScriptEnvironment* env) = 0;
    virtual bool __stdcall GetParity(int n) = 0;
    virtual void __stdcall GetAudio(void* buf, int64_t start, int64_t count,
                                    IScriptEnvironment* env) = 0;
    virtual int __stdcall SetCacheHints(int cachehints, int frame_range) = 0;
    virtual const VideoInfo& __stdcall GetVideoInfo() = 0;
    virtual __stdcall ~IClip() = default;

    // Touched only by the host's Clip_AddRef and Clip_Release.
    std::atomic<long> refcnt{0};
};

class PClip {
  public:
    PClip() = default;
    PClip(IClip* clip) : p(clip) { addRef(); }
    PClip(const PClip& other) : p(other.p) { addRef(); }
    PClip(PClip&& other) noexcept : p(other.p) { other.p = nullptr; }
    PClip& operator=(const PClip& other) {
        if (other.p != p) {
            IClip* old = p;
            p = other.p;
            addRef();
            if (old) AVS_linkage->Clip_Release(old);
        }
        return *this;
    }
    PClip& operator=(PClip&& other) noexcept {
        if (this != &other) {
            IClip* old = p;
            p = other.p;
            other.p = nullptr;
            if (old) AVS_linkage->Clip_Release(old);
        }
        return *this;
    }
    ~PClip() {
        if (p) AVS_linkage->Clip_Release(p);
    }

    IClip* operator->() const { return p; }
    IClip* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    bool operator!() const { return p == nullptr; }
    bool operator==(const PClip& other) const { return p == other.p; }
    bool operator!=(const PClip& other) const { return p != other.p; }

  private:
    void addRef() {
        if (p) AVS_linkage->Clip_AddRef(p);
    }
    IClip* p = nullptr;
};

// A script value: undefined, clip, bool, int, float, string or array. Arrays own copies of their
// elements; strings point at text the host keeps alive.
class AVSValue {
  public:
    enum Type : short {
        Void = 'v',
        Clip = 'c',
        Bool = 'b',
        Int = 'i',
        Float = 'f',
        String = 's',
        Array = 'a'
    };

    AVSValue() = default;
    AVSValue(IClip* clip) { AVS_linkage->Value_FromClip(this, clip); }
    AVSValue(const PClip& clip) { AVS_linkage->Value_FromClip(this, clip.get()); }
    AVSValue(bool b) : type(Bool) { data.boolean = b; }
    AVSValue(int i) : type(Int) { data.integer = i; }
    AVSValue(float f) : type(Float) { data.floating_pt = f; }
    AVSValue(double f) : type(Float) { data.floating_pt = static_cast<float>(f); }
    AVSValue(const char* s) { AVS_linkage->Value_FromString(this, s); }
    AVSValue(const AVSValue* values, int count) {
        AVS_linkage->Value_FromArray(this, values, count);
    }
    AVSValue(const AVSValue& other) { AVS_linkage->Value_Copy(this, &other); }
    AVSValue& operator=(const AVSValue& other) {
        if (this != &other) {
            AVSValue copy(other);
            AVS_linkage->Value_Release(this);
            // Take over the copy's reference rather than counting it twice.
            type = copy.type;
            array_size = copy.array_size;
            data = copy.data;
            copy.type = Void;
        }
        return *this;
    }
    ~AVSValue() { AVS_linkage->Value_Release(this); }

    bool Defined() const { return type != Void; }
    bool IsClip() const { return type == Clip; }
    bool IsBool() const { return type == Bool; }
    bool IsInt() const { return type == Int; }
    bool IsFloat() const { return type == Float || type == Int; }
    bool IsString() const { return type == String; }
    bool IsArray() const { return type == Array; }

    PClip AsClip() const { return PClip(AVS_linkage->Value_AsClip(this)); }
    bool AsBool(bool def) const { return AVS_linkage->Value_AsBool(this, def); }
    bool AsBool() const { return AVS_linkage->Value_AsBool(this, false); }
    int AsInt(int def) const { return AVS_linkage->Value_AsInt(this, def); }
    int AsInt() const { return AVS_linkage->Value_AsInt(this, 0); }
    double AsFloat(float def) const { return AVS_linkage->Value_AsFloat(this, def); }
    double AsFloat() const { return AVS_linkage->Value_AsFloat(this, 0.0); }
    float AsFloatf(float def) const {
        return static_cast<float>(AVS_linkage->Value_AsFloat(this, def));
    }
    const char* AsString(const char* def) const { return AVS_linkage->Value_AsString(this, def); }
    const char* AsString() const { return AVS_linkage->Value_AsString(this, nullptr); }

    int ArraySize() const { return type == Array ? array_size : 1; }
    const AVSValue& operator[](int index) const { return *AVS_linkage->Value_Index(this, index); }

    short GetType() const { return type; }

    // Storage, read and written by the host's Value_* entries.
    union Data {
        IClip* clip;
        bool boolean;
        int integer;
        float floating_pt;
        const char* string;
        AVSValue* array;
    };
    short type = Void;
    short array_size = 0;
    Data data{};
};

class IScriptEnvironment {
  public:
    virtual __stdcall ~IScriptEnvironment() = default;

    virtual int __stdcall GetCPUFlags() = 0;
    // printf-like; throws AvisynthError and never returns.
    virtual void __stdcall ThrowError(const char* fmt, ...) = 0;
    virtual void __stdcall AddFunction(const char* name, const char* params, ApplyFunc apply,
                                       void* user_data) = 0;
    virtual bool __stdcall FunctionExists(const char* name) = 0;
    virtual AVSValue __stdcall Invoke(const char* name, const AVSValue args,
                                      const char* const* arg_names = nullptr) = 0;
    virtual PVideoFrame __stdcall NewVideoFrame(const VideoInfo& vi, int align = 64) = 0;
    virtual bool __stdcall MakeWritable(PVideoFrame* pvf) = 0;
    virtual int __stdcall GetInterfaceVersion() { return AVISYNTH_INTERFACE_VERSION; }
};

// A filter with one child that passes everything through; filters override what they change.
class GenericVideoFilter : public IClip {
  protected:
    PClip child;
    VideoInfo vi;

  public:
    explicit GenericVideoFilter(PClip _child) : child(_child) { vi = child->GetVideoInfo(); }
    PVideoFrame __stdcall GetFrame(int n, IScriptEnvironment* env) override {
        return child->GetFrame(n, env);
    }
    void __stdcall GetAudio(void* buf, int64_t start, int64_t count,
                            IScriptEnvironment* env) override {
        child->GetAudio(buf, start, count, env);
    }
    const VideoInfo& __stdcall GetVideoInfo() override { return vi; }
    bool __stdcall GetParity(int n) override { return child->GetParity(n); }
    int __stdcall SetCacheHints(int, int) override { return 0; }
};

#endif // AVISYNTH_H
