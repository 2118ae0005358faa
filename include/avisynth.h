// The frame server's C++ plugin interface, interface version 12, as this project uses it.
//
// A plugin built against this header runs in the frame server itself, so everything that crosses
// the library boundary is laid out exactly as the frame server lays it out: the virtual functions
// of IClip and IScriptEnvironment in their slots, the linkage table member by member, and the
// fields of VideoInfo and AVSValue. Slots this project never calls are named placeholders of the
// same size. tests/unit/abi_layout_test.cpp pins every slot and offset.
//
// Non-virtual operations on frames, clips, script values and clip descriptions are calls through
// the linkage table the host hands to the plugin's entry point. The host layer in host/ fills the
// same table with its own functions; the hook members declared at the end of each class are those
// functions, and nothing but the host defines or calls them.
//
// Plugin sources that build against this header also build against the frame server's own.
#ifndef AVISYNTH_H
#define AVISYNTH_H

#include <atomic>
#include <cstdarg>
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

// MSVC sizes a pointer to a member of an incomplete class for the worst case unless told the class
// uses single inheritance; the table's members must be the plain 8-byte form the host uses.
#if defined(_MSC_VER) && !defined(__clang__)
#define AVS_ONE_BASE __single_inheritance
#else
#define AVS_ONE_BASE
#endif

// The host packs its structures at 8 bytes whatever the including project's setting.
#pragma pack(push, 8)

enum AvsVersion {
    AVISYNTH_CLASSIC_INTERFACE_VERSION_25 = 3,
    AVISYNTH_CLASSIC_INTERFACE_VERSION_26BETA = 5,
    AVISYNTH_CLASSIC_INTERFACE_VERSION = 6,
    AVISYNTH_INTERFACE_VERSION = 12,
};

typedef unsigned char BYTE;

#ifndef FRAME_ALIGN
#define FRAME_ALIGN 64
#endif

enum AvsPlane {
    DEFAULT_PLANE = 0,
    PLANAR_Y = 1 << 0,
    PLANAR_U = 1 << 1,
    PLANAR_V = 1 << 2,
    PLANAR_ALIGNED = 1 << 3,
    PLANAR_Y_ALIGNED = PLANAR_Y | PLANAR_ALIGNED,
    PLANAR_U_ALIGNED = PLANAR_U | PLANAR_ALIGNED,
    PLANAR_V_ALIGNED = PLANAR_V | PLANAR_ALIGNED,
    PLANAR_A = 1 << 4,
    PLANAR_R = 1 << 5,
    PLANAR_G = 1 << 6,
    PLANAR_B = 1 << 7,
    PLANAR_A_ALIGNED = PLANAR_A | PLANAR_ALIGNED,
    PLANAR_R_ALIGNED = PLANAR_R | PLANAR_ALIGNED,
    PLANAR_G_ALIGNED = PLANAR_G | PLANAR_ALIGNED,
    PLANAR_B_ALIGNED = PLANAR_B | PLANAR_ALIGNED,
};

// CPU feature bits of IScriptEnvironment::GetCPUFlags; the x86 values.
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
    CPUF_FMA3 = 0x4000,
};

enum AvsValueType {
    VALUE_TYPE_UNDEFINED = 'v',
    VALUE_TYPE_BOOL = 'b',
    VALUE_TYPE_INT = 'i',
    VALUE_TYPE_LONG = 'l',
    VALUE_TYPE_FLOAT = 'f',
    VALUE_TYPE_DOUBLE = 'd',
    VALUE_TYPE_STRING = 's',
    VALUE_TYPE_CLIP = 'c',
    VALUE_TYPE_FUNCTION = 'n',
    VALUE_TYPE_ARRAY = 'a',
};

// Thrown by ThrowError; msg stays valid as long as the environment that threw it.
class AvisynthError {
  public:
    const char* const msg;
    AvisynthError(const char* message) : msg(message) {}
    AvisynthError& operator=(const AvisynthError&) = delete;
};

struct AVS_ONE_BASE VideoInfo;
class AVS_ONE_BASE VideoFrameBuffer;
class AVS_ONE_BASE VideoFrame;
class IClip;
class AVS_ONE_BASE PClip;
class AVS_ONE_BASE PVideoFrame;
class IScriptEnvironment;
class AVS_ONE_BASE AVSValue;
struct AVSMap;

// One placeholder table entry: the size of any entry of the table.
typedef void (VideoInfo::*AvsUnusedEntry)();

// The host's table of non-virtual operations. Entries are appended over the interface versions and
// never move; a host fills Size with the length it knows, so newer entries are absent from older
// hosts (the plugin's entry point checks the length it needs).
struct AVS_Linkage {
    int Size;

    // VideoInfo
    bool (VideoInfo::*HasVideo)() const;
    bool (VideoInfo::*HasAudio)() const;
    bool (VideoInfo::*IsRGB)() const;
    bool (VideoInfo::*IsRGB24)() const;
    bool (VideoInfo::*IsRGB32)() const;
    bool (VideoInfo::*IsYUV)() const;
    bool (VideoInfo::*IsYUY2)() const;
    bool (VideoInfo::*IsYV24)() const;
    bool (VideoInfo::*IsYV16)() const;
    bool (VideoInfo::*IsYV12)() const;
    bool (VideoInfo::*IsYV411)() const;
    bool (VideoInfo::*IsY8)() const;
    bool (VideoInfo::*IsColorSpace)(int c_space) const;
    AvsUnusedEntry unusedIs;
    bool (VideoInfo::*IsPlanar)() const;
    AvsUnusedEntry unusedFieldOrder[5]; // IsFieldBased .. IsVPlaneFirst
    int (VideoInfo::*BytesFromPixels)(int pixels) const;
    int (VideoInfo::*RowSize)(int plane) const;
    AvsUnusedEntry unusedSizesAndAudio[13]; // BMPSize .. Clear
    int (VideoInfo::*GetPlaneWidthSubsampling)(int plane) const;
    int (VideoInfo::*GetPlaneHeightSubsampling)(int plane) const;
    int (VideoInfo::*BitsPerPixel)() const;
    AvsUnusedEntry unusedBytesPerChannelSample;
    void (VideoInfo::*SetFPS)(unsigned numerator, unsigned denominator);
    AvsUnusedEntry unusedMulDivFPS;
    bool (VideoInfo::*IsSameColorspace)(const VideoInfo& vi) const;

    // VideoFrameBuffer
    AvsUnusedEntry unusedFrameBuffer[5];

    // VideoFrame
    int (VideoFrame::*GetPitch)(int plane) const;
    int (VideoFrame::*GetRowSize)(int plane) const;
    int (VideoFrame::*GetHeight)(int plane) const;
    AvsUnusedEntry unusedFrameInternals[2]; // GetFrameBuffer, GetOffset
    const BYTE* (VideoFrame::*VFGetReadPtr)(int plane) const;
    bool (VideoFrame::*IsWritable)() const;
    BYTE* (VideoFrame::*VFGetWritePtr)(int plane) const;
    AvsUnusedEntry unusedFrameDestructor;

    // PClip
    void (PClip::*PClip_CONSTRUCTOR0)();
    void (PClip::*PClip_CONSTRUCTOR1)(const PClip& x);
    void (PClip::*PClip_CONSTRUCTOR2)(IClip* x);
    void (PClip::*PClip_OPERATOR_ASSIGN0)(IClip* x);
    void (PClip::*PClip_OPERATOR_ASSIGN1)(const PClip& x);
    void (PClip::*PClip_DESTRUCTOR)();

    // PVideoFrame
    void (PVideoFrame::*PVideoFrame_CONSTRUCTOR0)();
    void (PVideoFrame::*PVideoFrame_CONSTRUCTOR1)(const PVideoFrame& x);
    void (PVideoFrame::*PVideoFrame_CONSTRUCTOR2)(VideoFrame* x);
    void (PVideoFrame::*PVideoFrame_OPERATOR_ASSIGN0)(VideoFrame* x);
    void (PVideoFrame::*PVideoFrame_OPERATOR_ASSIGN1)(const PVideoFrame& x);
    void (PVideoFrame::*PVideoFrame_DESTRUCTOR)();

    // AVSValue
    void (AVSValue::*AVSValue_CONSTRUCTOR0)();
    void (AVSValue::*AVSValue_CONSTRUCTOR1)(IClip* c);
    void (AVSValue::*AVSValue_CONSTRUCTOR2)(const PClip& c);
    void (AVSValue::*AVSValue_CONSTRUCTOR3)(bool b);
    void (AVSValue::*AVSValue_CONSTRUCTOR4)(int i);
    void (AVSValue::*AVSValue_CONSTRUCTOR5)(float f);
    void (AVSValue::*AVSValue_CONSTRUCTOR6)(double f);
    void (AVSValue::*AVSValue_CONSTRUCTOR7)(const char* s);
    void (AVSValue::*AVSValue_CONSTRUCTOR8)(const AVSValue* a, int size);
    void (AVSValue::*AVSValue_CONSTRUCTOR9)(const AVSValue& v);
    void (AVSValue::*AVSValue_DESTRUCTOR)();
    AVSValue& (AVSValue::*AVSValue_OPERATOR_ASSIGN)(const AVSValue& v);
    const AVSValue& (AVSValue::*AVSValue_OPERATOR_INDEX)(int index) const;
    bool (AVSValue::*Defined)() const;
    bool (AVSValue::*IsClip)() const;
    bool (AVSValue::*IsBool)() const;
    bool (AVSValue::*IsInt)() const;
    bool (AVSValue::*IsFloat)() const;
    bool (AVSValue::*IsString)() const;
    bool (AVSValue::*IsArray)() const;
    PClip (AVSValue::*AsClip)() const;
    bool (AVSValue::*AsBool1)() const;
    int (AVSValue::*AsInt1)() const;
    const char* (AVSValue::*AsString1)() const;
    double (AVSValue::*AsFloat1)() const;
    bool (AVSValue::*AsBool2)(bool def) const;
    int (AVSValue::*AsInt2)(int def) const;
    double (AVSValue::*AsDblDef)(double def) const;
    double (AVSValue::*AsFloat2)(float def) const;
    const char* (AVSValue::*AsString2)(const char* def) const;
    int (AVSValue::*ArraySize)() const;
    // Interface 11: 64-bit integers.
    bool (AVSValue::*IsLongStrict)() const;
    bool (AVSValue::*IsFloatfStrict)() const;
    int64_t (AVSValue::*AsLong1)() const;
    int64_t (AVSValue::*AsLong2)(int64_t def) const;
    void (AVSValue::*AVSValue_CONSTRUCTOR12)(int64_t l);

    AvsUnusedEntry reserved[27];

    // Additions of the frame server's own line: high bit depths and planar RGB.
    int (VideoInfo::*NumComponents)() const;
    int (VideoInfo::*ComponentSize)() const;
    int (VideoInfo::*BitsPerComponent)() const;
    bool (VideoInfo::*Is444)() const;
    bool (VideoInfo::*Is422)() const;
    bool (VideoInfo::*Is420)() const;
    bool (VideoInfo::*IsY)() const;
    bool (VideoInfo::*IsRGB48)() const;
    bool (VideoInfo::*IsRGB64)() const;
    bool (VideoInfo::*IsYUVA)() const;
    bool (VideoInfo::*IsPlanarRGB)() const;
    bool (VideoInfo::*IsPlanarRGBA)() const;

    // Frame properties (3), functions as values (8), devices and memory checks (12), the
    // property-writable test (1), and the pixel type of frames (3). This project reaches frame
    // properties through IScriptEnvironment.
    AvsUnusedEntry unusedLaterEntries[27];
    // Interface 10.
    AvsValueType (AVSValue::*AVSValue_GetType)() const;
    AvsUnusedEntry unusedChannelMasks[3];

    AvsUnusedEntry reserved2[64 - 31];

    void* unusedNeoEnvironment;
};

extern const AVS_Linkage* AVS_linkage;

// A call through the host's table from an inline member of the class that owns the entry.
#define AVS_HOST_CALL(entry) (this->*(AVS_linkage->entry))

struct VideoInfo {
    int width = 0; // 0: no video
    int height = 0;
    unsigned fps_numerator = 0;
    unsigned fps_denominator = 1;
    int num_frames = 0;

    // pixel_type bits. Planar formats set CS_PLANAR; the family bits are CS_YUV, CS_YUVA, CS_BGR
    // (and CS_INTERLEAVED for packed formats and, oddly, greyscale). Planar chroma subsampling is
    // stored as (log2 factor - 1) & 7 in two 3-bit fields; sample size in a 3-bit field at 16.
    enum AvsColorFormat {
        CS_YUVA = 1 << 27,
        CS_BGR = 1 << 28,
        CS_YUV = 1 << 29,
        CS_INTERLEAVED = 1 << 30,
        CS_PLANAR = 1 << 31,

        CS_Shift_Sub_Width = 0,
        CS_Shift_Sub_Height = 8,
        CS_Shift_Sample_Bits = 16,

        CS_Sub_Width_Mask = 7 << CS_Shift_Sub_Width,
        CS_Sub_Width_1 = 3 << CS_Shift_Sub_Width,
        CS_Sub_Width_2 = 0 << CS_Shift_Sub_Width,
        CS_Sub_Width_4 = 1 << CS_Shift_Sub_Width,

        CS_VPlaneFirst = 1 << 3,
        CS_UPlaneFirst = 1 << 4,

        CS_Sub_Height_Mask = 7 << CS_Shift_Sub_Height,
        CS_Sub_Height_1 = 3 << CS_Shift_Sub_Height,
        CS_Sub_Height_2 = 0 << CS_Shift_Sub_Height,
        CS_Sub_Height_4 = 1 << CS_Shift_Sub_Height,

        CS_Sample_Bits_Mask = 7 << CS_Shift_Sample_Bits,
        CS_Sample_Bits_8 = 0 << CS_Shift_Sample_Bits,
        CS_Sample_Bits_10 = 5 << CS_Shift_Sample_Bits,
        CS_Sample_Bits_12 = 6 << CS_Shift_Sample_Bits,
        CS_Sample_Bits_14 = 7 << CS_Shift_Sample_Bits,
        CS_Sample_Bits_16 = 1 << CS_Shift_Sample_Bits,
        CS_Sample_Bits_32 = 2 << CS_Shift_Sample_Bits,

        CS_PLANAR_MASK = CS_PLANAR | CS_INTERLEAVED | CS_YUV | CS_BGR | CS_YUVA |
                         CS_Sample_Bits_Mask | CS_Sub_Width_Mask | CS_Sub_Height_Mask,
        CS_PLANAR_FILTER = ~(CS_VPlaneFirst | CS_UPlaneFirst),

        CS_RGB_TYPE = 1 << 0,
        CS_RGBA_TYPE = 1 << 1,

        CS_UNKNOWN = 0,

        CS_BGR24 = CS_RGB_TYPE | CS_BGR | CS_INTERLEAVED,
        CS_BGR32 = CS_RGBA_TYPE | CS_BGR | CS_INTERLEAVED,
        CS_YUY2 = 1 << 2 | CS_YUV | CS_INTERLEAVED,
        CS_RAW32 = 1 << 5 | CS_INTERLEAVED,

        CS_GENERIC_YUV444 = CS_PLANAR | CS_YUV | CS_VPlaneFirst | CS_Sub_Width_1 | CS_Sub_Height_1,
        CS_GENERIC_YUV422 = CS_PLANAR | CS_YUV | CS_VPlaneFirst | CS_Sub_Width_2 | CS_Sub_Height_1,
        CS_GENERIC_YUV420 = CS_PLANAR | CS_YUV | CS_VPlaneFirst | CS_Sub_Width_2 | CS_Sub_Height_2,
        CS_GENERIC_Y = CS_PLANAR | CS_INTERLEAVED | CS_YUV,
        CS_GENERIC_RGBP = CS_PLANAR | CS_BGR | CS_RGB_TYPE,
        CS_GENERIC_RGBAP = CS_PLANAR | CS_BGR | CS_RGBA_TYPE,
        CS_GENERIC_YUVA444 =
            CS_PLANAR | CS_YUVA | CS_VPlaneFirst | CS_Sub_Width_1 | CS_Sub_Height_1,
        CS_GENERIC_YUVA422 =
            CS_PLANAR | CS_YUVA | CS_VPlaneFirst | CS_Sub_Width_2 | CS_Sub_Height_1,
        CS_GENERIC_YUVA420 =
            CS_PLANAR | CS_YUVA | CS_VPlaneFirst | CS_Sub_Width_2 | CS_Sub_Height_2,

        CS_YV24 = CS_GENERIC_YUV444 | CS_Sample_Bits_8,
        CS_YV16 = CS_GENERIC_YUV422 | CS_Sample_Bits_8,
        CS_YV12 = CS_GENERIC_YUV420 | CS_Sample_Bits_8,
        CS_I420 = CS_PLANAR | CS_YUV | CS_Sample_Bits_8 | CS_UPlaneFirst | CS_Sub_Width_2 |
                  CS_Sub_Height_2,
        CS_IYUV = CS_I420,
        CS_YUV9 = CS_PLANAR | CS_YUV | CS_Sample_Bits_8 | CS_VPlaneFirst | CS_Sub_Width_4 |
                  CS_Sub_Height_4,
        CS_YV411 = CS_PLANAR | CS_YUV | CS_Sample_Bits_8 | CS_VPlaneFirst | CS_Sub_Width_4 |
                   CS_Sub_Height_1,
        CS_Y8 = CS_GENERIC_Y | CS_Sample_Bits_8,

        CS_YUV444P10 = CS_GENERIC_YUV444 | CS_Sample_Bits_10,
        CS_YUV422P10 = CS_GENERIC_YUV422 | CS_Sample_Bits_10,
        CS_YUV420P10 = CS_GENERIC_YUV420 | CS_Sample_Bits_10,
        CS_Y10 = CS_GENERIC_Y | CS_Sample_Bits_10,
        CS_YUV444P12 = CS_GENERIC_YUV444 | CS_Sample_Bits_12,
        CS_YUV422P12 = CS_GENERIC_YUV422 | CS_Sample_Bits_12,
        CS_YUV420P12 = CS_GENERIC_YUV420 | CS_Sample_Bits_12,
        CS_Y12 = CS_GENERIC_Y | CS_Sample_Bits_12,
        CS_YUV444P14 = CS_GENERIC_YUV444 | CS_Sample_Bits_14,
        CS_YUV422P14 = CS_GENERIC_YUV422 | CS_Sample_Bits_14,
        CS_YUV420P14 = CS_GENERIC_YUV420 | CS_Sample_Bits_14,
        CS_Y14 = CS_GENERIC_Y | CS_Sample_Bits_14,
        CS_YUV444P16 = CS_GENERIC_YUV444 | CS_Sample_Bits_16,
        CS_YUV422P16 = CS_GENERIC_YUV422 | CS_Sample_Bits_16,
        CS_YUV420P16 = CS_GENERIC_YUV420 | CS_Sample_Bits_16,
        CS_Y16 = CS_GENERIC_Y | CS_Sample_Bits_16,
        CS_YUV444PS = CS_GENERIC_YUV444 | CS_Sample_Bits_32,
        CS_YUV422PS = CS_GENERIC_YUV422 | CS_Sample_Bits_32,
        CS_YUV420PS = CS_GENERIC_YUV420 | CS_Sample_Bits_32,
        CS_Y32 = CS_GENERIC_Y | CS_Sample_Bits_32,

        CS_BGR48 = CS_RGB_TYPE | CS_BGR | CS_INTERLEAVED | CS_Sample_Bits_16,
        CS_BGR64 = CS_RGBA_TYPE | CS_BGR | CS_INTERLEAVED | CS_Sample_Bits_16,

        CS_RGBP = CS_GENERIC_RGBP | CS_Sample_Bits_8,
        CS_RGBP8 = CS_GENERIC_RGBP | CS_Sample_Bits_8,
        CS_RGBP10 = CS_GENERIC_RGBP | CS_Sample_Bits_10,
        CS_RGBP12 = CS_GENERIC_RGBP | CS_Sample_Bits_12,
        CS_RGBP14 = CS_GENERIC_RGBP | CS_Sample_Bits_14,
        CS_RGBP16 = CS_GENERIC_RGBP | CS_Sample_Bits_16,
        CS_RGBPS = CS_GENERIC_RGBP | CS_Sample_Bits_32,

        CS_RGBAP = CS_GENERIC_RGBAP | CS_Sample_Bits_8,
        CS_RGBAP8 = CS_GENERIC_RGBAP | CS_Sample_Bits_8,
        CS_RGBAP10 = CS_GENERIC_RGBAP | CS_Sample_Bits_10,
        CS_RGBAP12 = CS_GENERIC_RGBAP | CS_Sample_Bits_12,
        CS_RGBAP14 = CS_GENERIC_RGBAP | CS_Sample_Bits_14,
        CS_RGBAP16 = CS_GENERIC_RGBAP | CS_Sample_Bits_16,
        CS_RGBAPS = CS_GENERIC_RGBAP | CS_Sample_Bits_32,

        CS_YUVA444 = CS_GENERIC_YUVA444 | CS_Sample_Bits_8,
        CS_YUVA422 = CS_GENERIC_YUVA422 | CS_Sample_Bits_8,
        CS_YUVA420 = CS_GENERIC_YUVA420 | CS_Sample_Bits_8,
        CS_YUVA444P10 = CS_GENERIC_YUVA444 | CS_Sample_Bits_10,
        CS_YUVA422P10 = CS_GENERIC_YUVA422 | CS_Sample_Bits_10,
        CS_YUVA420P10 = CS_GENERIC_YUVA420 | CS_Sample_Bits_10,
        CS_YUVA444P12 = CS_GENERIC_YUVA444 | CS_Sample_Bits_12,
        CS_YUVA422P12 = CS_GENERIC_YUVA422 | CS_Sample_Bits_12,
        CS_YUVA420P12 = CS_GENERIC_YUVA420 | CS_Sample_Bits_12,
        CS_YUVA444P14 = CS_GENERIC_YUVA444 | CS_Sample_Bits_14,
        CS_YUVA422P14 = CS_GENERIC_YUVA422 | CS_Sample_Bits_14,
        CS_YUVA420P14 = CS_GENERIC_YUVA420 | CS_Sample_Bits_14,
        CS_YUVA444P16 = CS_GENERIC_YUVA444 | CS_Sample_Bits_16,
        CS_YUVA422P16 = CS_GENERIC_YUVA422 | CS_Sample_Bits_16,
        CS_YUVA420P16 = CS_GENERIC_YUVA420 | CS_Sample_Bits_16,
        CS_YUVA444PS = CS_GENERIC_YUVA444 | CS_Sample_Bits_32,
        CS_YUVA422PS = CS_GENERIC_YUVA422 | CS_Sample_Bits_32,
        CS_YUVA420PS = CS_GENERIC_YUVA420 | CS_Sample_Bits_32,
    };

    int pixel_type = CS_UNKNOWN;

    int audio_samples_per_second = 0; // 0: no audio
    int sample_type = 0;
    int64_t num_audio_samples = 0;
    int nchannels = 0;

    int image_type = 0;

    bool HasVideo() const { return AVS_HOST_CALL(HasVideo)(); }
    bool HasAudio() const { return AVS_HOST_CALL(HasAudio)(); }
    bool IsRGB() const { return AVS_HOST_CALL(IsRGB)(); }
    bool IsRGB24() const { return AVS_HOST_CALL(IsRGB24)(); }
    bool IsRGB32() const { return AVS_HOST_CALL(IsRGB32)(); }
    // Planar YUV, greyscale and YUY2; not YUVA, which has a family bit of its own.
    bool IsYUV() const { return AVS_HOST_CALL(IsYUV)(); }
    bool IsYUY2() const { return AVS_HOST_CALL(IsYUY2)(); }
    bool IsYV24() const { return AVS_HOST_CALL(IsYV24)(); }
    bool IsYV16() const { return AVS_HOST_CALL(IsYV16)(); }
    bool IsYV12() const { return AVS_HOST_CALL(IsYV12)(); }
    bool IsYV411() const { return AVS_HOST_CALL(IsYV411)(); }
    bool IsY8() const { return AVS_HOST_CALL(IsY8)(); }
    bool IsColorSpace(int c_space) const { return AVS_HOST_CALL(IsColorSpace)(c_space); }
    bool IsPlanar() const { return AVS_HOST_CALL(IsPlanar)(); }
    // Bytes of a row of n pixels: of the first plane for planar formats.
    int BytesFromPixels(int pixels) const { return AVS_HOST_CALL(BytesFromPixels)(pixels); }
    int RowSize(int plane = DEFAULT_PLANE) const { return AVS_HOST_CALL(RowSize)(plane); }
    // log2 of a plane's subsampling. The host throws AvisynthError for greyscale chroma.
    int GetPlaneWidthSubsampling(int plane) const {
        return AVS_HOST_CALL(GetPlaneWidthSubsampling)(plane);
    }
    int GetPlaneHeightSubsampling(int plane) const {
        return AVS_HOST_CALL(GetPlaneHeightSubsampling)(plane);
    }
    int BitsPerPixel() const { return AVS_HOST_CALL(BitsPerPixel)(); }
    // Stores the rate in lowest terms; a zero part gives 0/1. Computed here rather than through
    // the table: the result is the host's, and GCC cannot see that a call through a member pointer
    // on a description under construction reads nothing uninitialised.
    void SetFPS(unsigned numerator, unsigned denominator) { hostSetFPS(numerator, denominator); }
    bool IsSameColorspace(const VideoInfo& vi) const { return AVS_HOST_CALL(IsSameColorspace)(vi); }
    int NumComponents() const { return AVS_HOST_CALL(NumComponents)(); }
    int ComponentSize() const { return AVS_HOST_CALL(ComponentSize)(); }
    int BitsPerComponent() const { return AVS_HOST_CALL(BitsPerComponent)(); }
    bool Is444() const { return AVS_HOST_CALL(Is444)(); }
    bool Is422() const { return AVS_HOST_CALL(Is422)(); }
    bool Is420() const { return AVS_HOST_CALL(Is420)(); }
    bool IsY() const { return AVS_HOST_CALL(IsY)(); }
    bool IsRGB48() const { return AVS_HOST_CALL(IsRGB48)(); }
    bool IsRGB64() const { return AVS_HOST_CALL(IsRGB64)(); }
    bool IsYUVA() const { return AVS_HOST_CALL(IsYUVA)(); }
    bool IsPlanarRGB() const { return AVS_HOST_CALL(IsPlanarRGB)(); }
    bool IsPlanarRGBA() const { return AVS_HOST_CALL(IsPlanarRGBA)(); }

    // Host hooks.
    bool hostHasVideo() const;
    bool hostHasAudio() const;
    bool hostIsRGB() const;
    bool hostIsRGB24() const;
    bool hostIsRGB32() const;
    bool hostIsYUV() const;
    bool hostIsYUY2() const;
    bool hostIsYV24() const;
    bool hostIsYV16() const;
    bool hostIsYV12() const;
    bool hostIsYV411() const;
    bool hostIsY8() const;
    bool hostIsColorSpace(int c_space) const;
    bool hostIsPlanar() const;
    int hostBytesFromPixels(int pixels) const;
    int hostRowSize(int plane) const;
    int hostWidthSubsampling(int plane) const;
    int hostHeightSubsampling(int plane) const;
    int hostBitsPerPixel() const;
    void hostSetFPS(unsigned numerator, unsigned denominator) {
        unsigned a = numerator;
        unsigned b = denominator;
        while (b != 0) {
            const unsigned t = a % b;
            a = b;
            b = t;
        }
        fps_numerator = a == 0 ? 0 : numerator / a;
        fps_denominator = a == 0 || numerator == 0 ? 1 : denominator / a;
    }
    bool hostIsSameColorspace(const VideoInfo& vi) const;
    int hostNumComponents() const;
    int hostComponentSize() const;
    int hostBitsPerComponent() const;
    bool hostIs444() const;
    bool hostIs422() const;
    bool hostIs420() const;
    bool hostIsY() const;
    bool hostIsRGB48() const;
    bool hostIsRGB64() const;
    bool hostIsYUVA() const;
    bool hostIsPlanarRGB() const;
    bool hostIsPlanarRGBA() const;
};

// A view into a frame buffer, made and owned by the host; plugins hold it through PVideoFrame. Its
// fields are the host's business: every query goes through the table.
class VideoFrame {
  public:
    int GetPitch(int plane = DEFAULT_PLANE) const { return AVS_HOST_CALL(GetPitch)(plane); }
    int GetRowSize(int plane = DEFAULT_PLANE) const { return AVS_HOST_CALL(GetRowSize)(plane); }
    int GetHeight(int plane = DEFAULT_PLANE) const { return AVS_HOST_CALL(GetHeight)(plane); }
    const BYTE* GetReadPtr(int plane = DEFAULT_PLANE) const {
        return AVS_HOST_CALL(VFGetReadPtr)(plane);
    }
    bool IsWritable() const { return AVS_HOST_CALL(IsWritable)(); }
    // Only meaningful on a frame that IsWritable: call IScriptEnvironment::MakeWritable first.
    BYTE* GetWritePtr(int plane = DEFAULT_PLANE) const {
        return AVS_HOST_CALL(VFGetWritePtr)(plane);
    }

    VideoFrame(const VideoFrame&) = delete;
    VideoFrame& operator=(const VideoFrame&) = delete;

    // Host hooks.
    int hostPitch(int plane) const;
    int hostRowSize(int plane) const;
    int hostHeight(int plane) const;
    const BYTE* hostReadPtr(int plane) const;
    bool hostIsWritable() const;
    BYTE* hostWritePtr(int plane) const;

  protected:
    VideoFrame() = default;
    ~VideoFrame() = default;
};

// Counted reference to a frame; the count lives with the host.
class PVideoFrame {
  public:
    PVideoFrame() { AVS_HOST_CALL(PVideoFrame_CONSTRUCTOR0)(); }
    PVideoFrame(const PVideoFrame& x) { AVS_HOST_CALL(PVideoFrame_CONSTRUCTOR1)(x); }
    PVideoFrame(VideoFrame* x) { AVS_HOST_CALL(PVideoFrame_CONSTRUCTOR2)(x); }
    void operator=(VideoFrame* x) { AVS_HOST_CALL(PVideoFrame_OPERATOR_ASSIGN0)(x); }
    void operator=(const PVideoFrame& x) { AVS_HOST_CALL(PVideoFrame_OPERATOR_ASSIGN1)(x); }
    ~PVideoFrame() { AVS_HOST_CALL(PVideoFrame_DESTRUCTOR)(); }

    VideoFrame* operator->() const { return p; }
    operator void*() const { return p; }
    bool operator!() const { return !p; }

    // Host hooks.
    void hostInitEmpty();
    void hostInitCopy(const PVideoFrame& x);
    void hostInit(VideoFrame* x);
    void hostAssign(VideoFrame* x);
    void hostAssignCopy(const PVideoFrame& x);
    void hostRelease();
    VideoFrame* get() const { return p; }

  private:
    VideoFrame* p;
};

// Base of every clip. The host counts references in refcnt and deletes the clip at the last
// release, through the virtual destructor.
class IClip {
  public:
    IClip() : refcnt(0) {}
    IClip(const IClip&) = delete;
    IClip& operator=(const IClip&) = delete;

    virtual int __stdcall GetVersion() { return AVISYNTH_INTERFACE_VERSION; }
    virtual PVideoFrame __stdcall GetFrame(int n, IScriptEnvironment* env) = 0;
    virtual bool __stdcall GetParity(int n) = 0;
    virtual void __stdcall GetAudio(void* buf, int64_t start, int64_t count,
                                    IScriptEnvironment* env) = 0;
    virtual int __stdcall SetCacheHints(int cachehints, int frame_range) = 0;
    virtual const VideoInfo& __stdcall GetVideoInfo() = 0;
    virtual ~IClip() {}

    // Host hooks.
    void hostAddRef();
    void hostRelease();
    long hostReferences() const { return refcnt.load(); }

  private:
    // A long, as the host has it: 8 bytes on 64-bit Linux, 4 on Windows.
    std::atomic<long> refcnt;
};

// Counted reference to a clip.
class PClip {
  public:
    PClip() { AVS_HOST_CALL(PClip_CONSTRUCTOR0)(); }
    PClip(const PClip& x) { AVS_HOST_CALL(PClip_CONSTRUCTOR1)(x); }
    PClip(IClip* x) { AVS_HOST_CALL(PClip_CONSTRUCTOR2)(x); }
    void operator=(IClip* x) { AVS_HOST_CALL(PClip_OPERATOR_ASSIGN0)(x); }
    void operator=(const PClip& x) { AVS_HOST_CALL(PClip_OPERATOR_ASSIGN1)(x); }
    ~PClip() { AVS_HOST_CALL(PClip_DESTRUCTOR)(); }

    IClip* operator->() const { return p; }
    operator void*() const { return p; }
    bool operator!() const { return !p; }

    // Host hooks.
    void hostInitEmpty();
    void hostInitCopy(const PClip& x);
    void hostInit(IClip* x);
    void hostAssign(IClip* x);
    void hostAssignCopy(const PClip& x);
    void hostRelease();
    IClip* get() const { return p; }

  private:
    IClip* p;
};

// A script value: undefined, bool, int, 64-bit int, float, double, string, clip or array.
class AVSValue {
  public:
    AVSValue() { AVS_HOST_CALL(AVSValue_CONSTRUCTOR0)(); }
    AVSValue(IClip* c) { AVS_HOST_CALL(AVSValue_CONSTRUCTOR1)(c); }
    AVSValue(const PClip& c) { AVS_HOST_CALL(AVSValue_CONSTRUCTOR2)(c); }
    AVSValue(bool b) { AVS_HOST_CALL(AVSValue_CONSTRUCTOR3)(b); }
    AVSValue(int i) { AVS_HOST_CALL(AVSValue_CONSTRUCTOR4)(i); }
    AVSValue(float f) { AVS_HOST_CALL(AVSValue_CONSTRUCTOR5)(f); }
    AVSValue(double f) { AVS_HOST_CALL(AVSValue_CONSTRUCTOR6)(f); }
    AVSValue(const char* s) { AVS_HOST_CALL(AVSValue_CONSTRUCTOR7)(s); }
    // An array holding copies of the values.
    AVSValue(const AVSValue* a, int size) { AVS_HOST_CALL(AVSValue_CONSTRUCTOR8)(a, size); }
    AVSValue(const AVSValue& a, int size) { AVS_HOST_CALL(AVSValue_CONSTRUCTOR8)(&a, size); }
    AVSValue(const AVSValue& v) { AVS_HOST_CALL(AVSValue_CONSTRUCTOR9)(v); }
    AVSValue(int64_t l) { AVS_HOST_CALL(AVSValue_CONSTRUCTOR12)(l); }
    ~AVSValue() { AVS_HOST_CALL(AVSValue_DESTRUCTOR)(); }
    AVSValue& operator=(const AVSValue& v) { return AVS_HOST_CALL(AVSValue_OPERATOR_ASSIGN)(v); }

    bool Defined() const { return AVS_HOST_CALL(Defined)(); }
    bool IsClip() const { return AVS_HOST_CALL(IsClip)(); }
    bool IsBool() const { return AVS_HOST_CALL(IsBool)(); }
    // An int or a 64-bit int.
    bool IsInt() const { return AVS_HOST_CALL(IsInt)(); }
    bool IsLongStrict() const { return AVS_HOST_CALL(IsLongStrict)(); }
    // Any number: a float, a double or an int of either size.
    bool IsFloat() const { return AVS_HOST_CALL(IsFloat)(); }
    bool IsFloatfStrict() const { return AVS_HOST_CALL(IsFloatfStrict)(); }
    bool IsString() const { return AVS_HOST_CALL(IsString)(); }
    bool IsArray() const { return AVS_HOST_CALL(IsArray)(); }

    PClip AsClip() const { return AVS_HOST_CALL(AsClip)(); }
    bool AsBool() const { return AVS_HOST_CALL(AsBool1)(); }
    int AsInt() const { return AVS_HOST_CALL(AsInt1)(); }
    int64_t AsLong() const { return AVS_HOST_CALL(AsLong1)(); }
    const char* AsString() const { return AVS_HOST_CALL(AsString1)(); }
    double AsFloat() const { return AVS_HOST_CALL(AsFloat1)(); }
    float AsFloatf() const { return float(AVS_HOST_CALL(AsFloat1)()); }
    // The value, or def when undefined.
    bool AsBool(bool def) const { return AVS_HOST_CALL(AsBool2)(def); }
    int AsInt(int def) const { return AVS_HOST_CALL(AsInt2)(def); }
    int64_t AsLong(int64_t def) const { return AVS_HOST_CALL(AsLong2)(def); }
    double AsDblDef(double def) const { return AVS_HOST_CALL(AsDblDef)(def); }
    double AsFloat(float def) const { return AVS_HOST_CALL(AsFloat2)(def); }
    float AsFloatf(float def) const { return float(AVS_HOST_CALL(AsFloat2)(def)); }
    const char* AsString(const char* def) const { return AVS_HOST_CALL(AsString2)(def); }

    AvsValueType GetType() const { return AVS_HOST_CALL(AVSValue_GetType)(); }

    // 1 for a value that is not an array.
    int ArraySize() const { return AVS_HOST_CALL(ArraySize)(); }
    // An index outside the array gives the value itself, as the host does.
    const AVSValue& operator[](int index) const {
        return AVS_HOST_CALL(AVSValue_OPERATOR_INDEX)(index);
    }

    // Host hooks.
    void hostInitVoid();
    void hostInitClip(IClip* c);
    void hostInitPClip(const PClip& c);
    void hostInitBool(bool b);
    void hostInitInt(int i);
    void hostInitFloat(float f);
    void hostInitDouble(double f);
    void hostInitString(const char* s);
    void hostInitArray(const AVSValue* a, int size);
    void hostInitCopy(const AVSValue& v);
    void hostInitLong(int64_t l);
    void hostRelease();
    AVSValue& hostAssign(const AVSValue& v);
    const AVSValue& hostIndex(int index) const;
    bool hostDefined() const;
    bool hostIsClip() const;
    bool hostIsBool() const;
    bool hostIsInt() const;
    bool hostIsFloat() const;
    bool hostIsString() const;
    bool hostIsArray() const;
    PClip hostAsClip() const;
    bool hostAsBool() const;
    int hostAsInt() const;
    const char* hostAsString() const;
    double hostAsFloat() const;
    bool hostAsBoolOr(bool def) const;
    int hostAsIntOr(int def) const;
    double hostAsDoubleOr(double def) const;
    double hostAsFloatOr(float def) const;
    const char* hostAsStringOr(const char* def) const;
    int hostArraySize() const;
    bool hostIsLongStrict() const;
    bool hostIsFloatfStrict() const;
    int64_t hostAsLong() const;
    int64_t hostAsLongOr(int64_t def) const;
    AvsValueType hostType() const { return static_cast<AvsValueType>(type); }

  private:
    void hostCopyFrom(const AVSValue* src, bool init);

    short type; // an AvsValueType letter
    short array_size;
    union {
        IClip* clip;
        bool boolean;
        int integer;
        float floating_pt;
        const char* string;
        const AVSValue* array;
        void* function;
        int64_t longlong;
        double double_pt;
    };
};

// A filter with one child that passes everything through; filters override what they change.
class GenericVideoFilter : public IClip {
  protected:
    PClip child;
    VideoInfo vi;

  public:
    GenericVideoFilter(PClip _child) : child(_child) { vi = child->GetVideoInfo(); }
    PVideoFrame __stdcall GetFrame(int n, IScriptEnvironment* env) override {
        return child->GetFrame(n, env);
    }
    void __stdcall GetAudio(void* buf, int64_t start, int64_t count,
                            IScriptEnvironment* env) override {
        child->GetAudio(buf, start, count, env);
    }
    const VideoInfo& __stdcall GetVideoInfo() override { return vi; }
    bool __stdcall GetParity(int n) override { return child->GetParity(n); }
    int __stdcall SetCacheHints(int cachehints, int frame_range) override {
        (void)cachehints;
        (void)frame_range;
        return 0;
    }
};

// Requests of IClip::SetCacheHints; a filter answers 0 to those it does not know.
enum CachePolicyHint {
    CACHE_NOTHING = 10,
    CACHE_WINDOW = 11,
    CACHE_GENERIC = 12,
    CACHE_FORCE_GENERIC = 13,
    CACHE_GET_POLICY = 30,
    CACHE_GET_WINDOW = 31,
    CACHE_GET_RANGE = 32,
    CACHE_AVSPLUS_CONSTANTS = 500,
    CACHE_DONT_CACHE_ME = 501,
    CACHE_GET_MTMODE = 509, // answered with an MtMode
    CACHE_INFORM_NUM_THREADS = 514,
    CACHE_GET_DEV_TYPE = 601,
    CACHE_GET_CHILD_DEV_TYPE = 602,
};

enum MtMode {
    MT_INVALID = 0,
    MT_NICE_FILTER = 1,    // one instance serves every thread
    MT_MULTI_INSTANCE = 2, // one instance per thread
    MT_SERIALIZED = 3,     // one instance, one thread at a time
};

// Queries of IScriptEnvironment::GetEnvProperty.
enum AvsEnvProperty {
    AEP_PHYSICAL_CPUS = 1,
    AEP_LOGICAL_CPUS = 2,
    AEP_THREADPOOL_THREADS = 3,
    AEP_FILTERCHAIN_THREADS = 4,
    AEP_THREAD_ID = 5,
    AEP_VERSION = 6,
    AEP_HOST_SYSTEM_ENDIANNESS = 7,
    AEP_INTERFACE_VERSION = 8,
    AEP_INTERFACE_BUGFIX = 9,
};

// Replace, append or touch, for the propSet* calls.
enum AVSPropAppendMode {
    PROPAPPENDMODE_REPLACE = 0,
    PROPAPPENDMODE_APPEND = 1,
    PROPAPPENDMODE_TOUCH = 2,
};

// The host's services to plugins, in the host's slot order. Slots that no code of this project
// calls are placeholders that do nothing; each names the host's function in its comment.
class IScriptEnvironment {
  public:
    virtual ~IScriptEnvironment() {}

    virtual int __stdcall GetCPUFlags() = 0;
    // A copy that lives as long as the environment.
    virtual char* __stdcall SaveString(const char* s, int length = -1) = 0;
    virtual char* Sprintf(const char* fmt, ...) = 0;
    virtual char* __stdcall VSprintf(const char* fmt, va_list val) = 0;
    // printf-like; throws AvisynthError and never returns. Not __stdcall: it is variadic.
#ifdef _WIN32
    __declspec(noreturn) virtual void ThrowError(const char* fmt, ...) = 0;
#else
    virtual void ThrowError(const char* fmt, ...) = 0;
#endif

    // Thrown by Invoke when no function of that name takes the arguments.
    class NotFound {};

    typedef AVSValue(__cdecl* ApplyFunc)(AVSValue args, void* user_data, IScriptEnvironment* env);

    virtual void __stdcall AddFunction(const char* name, const char* params, ApplyFunc apply,
                                       void* user_data) = 0;
    virtual bool __stdcall FunctionExists(const char* name) = 0;
    virtual AVSValue __stdcall Invoke(const char* name, const AVSValue args,
                                      const char* const* arg_names = 0) = 0;

    virtual void __stdcall unusedVariables(int) {
    } // GetVar
    virtual void __stdcall unusedSetVariable(int) {
    } // SetVar
    virtual void __stdcall unusedSetGlobal(int) {
    } // SetGlobalVar
    virtual void __stdcall unusedPushContext(int) {
    } // PushContext
    virtual void __stdcall unusedPopContext(int) {
    } // PopContext

    virtual PVideoFrame __stdcall NewVideoFrame(const VideoInfo& vi, int align = FRAME_ALIGN) = 0;
    // Gives *pvf a frame of its own, copying it when shared; true when it copied.
    virtual bool __stdcall MakeWritable(PVideoFrame* pvf) = 0;
    virtual void __stdcall BitBlt(BYTE* dstp, int dst_pitch, const BYTE* srcp, int src_pitch,
                                  int row_size, int height) = 0;

    virtual void __stdcall unusedAtExit(int) {
    } // AtExit
    // Throws AvisynthError when the host's interface is older than version.
    virtual void __stdcall CheckVersion(int version = AVISYNTH_INTERFACE_VERSION) = 0;
    virtual void __stdcall unusedSubframe(int) {
    } // Subframe
    virtual void __stdcall unusedMemoryMax(int) {
    } // SetMemoryMax
    virtual void __stdcall unusedWorkingDir(int) {
    } // SetWorkingDir
    virtual void __stdcall unusedManageCache(int) {
    } // ManageCache
    virtual void __stdcall unusedChromaAlignment(int) {
    } // PlanarChromaAlignment
    virtual void __stdcall unusedSubframePlanar(int) {
    } // SubframePlanar
    virtual void __stdcall unusedDeleteEnvironment(int) {
    } // DeleteScriptEnvironment
    virtual void __stdcall unusedApplyMessage(int) {
    } // ApplyMessage

    virtual const AVS_Linkage* __stdcall GetAVSLinkage() = 0;

    virtual void __stdcall unusedVariableOr(int) {
    } // GetVarDef
    virtual void __stdcall unusedSubframePlanarA(int) {
    } // SubframePlanarA

    // Frame properties (interface 8).
    virtual void __stdcall copyFrameProps(const PVideoFrame& src, PVideoFrame& dst) = 0;
    virtual const AVSMap* __stdcall getFramePropsRO(const PVideoFrame& frame) = 0;
    virtual AVSMap* __stdcall getFramePropsRW(PVideoFrame& frame) = 0;
    virtual int __stdcall propNumKeys(const AVSMap* map) = 0;
    virtual const char* __stdcall propGetKey(const AVSMap* map, int index) = 0;
    virtual int __stdcall propNumElements(const AVSMap* map, const char* key) = 0;
    virtual char __stdcall propGetType(const AVSMap* map, const char* key) = 0;
    virtual int64_t __stdcall propGetInt(const AVSMap* map, const char* key, int index,
                                         int* error) = 0;
    virtual double __stdcall propGetFloat(const AVSMap* map, const char* key, int index,
                                          int* error) = 0;
    virtual const char* __stdcall propGetData(const AVSMap* map, const char* key, int index,
                                              int* error) = 0;
    virtual int __stdcall propGetDataSize(const AVSMap* map, const char* key, int index,
                                          int* error) = 0;
    virtual void __stdcall unusedPropGetClip(int) {
    } // propGetClip
    virtual void __stdcall unusedPropGetFrame(int) {
    } // propGetFrame
    virtual int __stdcall propDeleteKey(AVSMap* map, const char* key) = 0;
    virtual int __stdcall propSetInt(AVSMap* map, const char* key, int64_t i, int append) = 0;
    virtual int __stdcall propSetFloat(AVSMap* map, const char* key, double d, int append) = 0;
    virtual int __stdcall propSetData(AVSMap* map, const char* key, const char* d, int length,
                                      int append) = 0;
    virtual void __stdcall unusedPropSetClip(int) {
    } // propSetClip
    virtual void __stdcall unusedPropSetFrame(int) {
    } // propSetFrame
    virtual void __stdcall unusedPropIntArray(int) {
    } // propGetIntArray
    virtual void __stdcall unusedPropFloatArray(int) {
    } // propGetFloatArray
    virtual void __stdcall unusedPropSetIntArray(int) {
    } // propSetIntArray
    virtual void __stdcall unusedPropSetFloatArray(int) {
    } // propSetFloatArray
    virtual void __stdcall unusedCreateMap(int) {
    } // createMap
    virtual void __stdcall unusedFreeMap(int) {
    } // freeMap
    virtual void __stdcall unusedClearMap(int) {
    } // clearMap

    // A new frame carrying the properties of *prop_src (none when null).
    virtual PVideoFrame __stdcall NewVideoFrameP(const VideoInfo& vi, const PVideoFrame* prop_src,
                                                 int align = FRAME_ALIGN) = 0;
    virtual size_t __stdcall GetEnvProperty(AvsEnvProperty prop) = 0;

    virtual void __stdcall unusedAllocate(int) {
    } // Allocate
    virtual void __stdcall unusedFree(int) {
    } // Free
    virtual void __stdcall unusedVarTry(int) {
    } // GetVarTry
    virtual void __stdcall unusedVarBool(int) {
    } // GetVarBool
    virtual void __stdcall unusedVarInt(int) {
    } // GetVarInt
    virtual void __stdcall unusedVarDouble(int) {
    } // GetVarDouble
    virtual void __stdcall unusedVarString(int) {
    } // GetVarString
    virtual void __stdcall unusedVarLong(int) {
    } // GetVarLong
    virtual void __stdcall unusedInvokeTry(int) {
    } // InvokeTry
    virtual void __stdcall unusedInvoke2(int) {
    } // Invoke2
    virtual void __stdcall unusedInvoke2Try(int) {
    } // Invoke2Try
    virtual void __stdcall unusedInvoke3(int) {
    } // Invoke3
    virtual void __stdcall unusedInvoke3Try(int) {
    } // Invoke3Try
    virtual void __stdcall unusedPropertyWritable(int) {
    } // MakePropertyWritable
    virtual void __stdcall unusedIntSaturated(int) {
    } // propGetIntSaturated
    virtual void __stdcall unusedFloatSaturated(int) {
    } // propGetFloatSaturated
    virtual void __stdcall unusedDataTypeHint(int) {
    } // propGetDataTypeHint
    virtual void __stdcall unusedSetDataHinted(int) {
    } // propSetDataH
    virtual void __stdcall unusedGlobalLock(int) {
    } // AcquireGlobalLock
    virtual void __stdcall unusedGlobalUnlock(int) {
    } // ReleaseGlobalLock
    virtual void __stdcall unusedApplyMessageEx(int) {
    } // ApplyMessageEx
    virtual int64_t __stdcall GetCPUFlagsEx() = 0;
};

#undef AVS_ONE_BASE

#pragma pack(pop)

#endif // AVISYNTH_H
