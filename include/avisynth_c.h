// The frame server's C plugin interface, as far as this project uses it: the plugin's C binding
// (src/plugin_c/) calls it, and the host layer (host/c_interface.cpp) serves it.
//
// Everything here is plain C: structures of ints, pointers and a union, functions with C linkage
// and the platform's C calling convention. That is the point of the interface: its layout and its
// calls are fixed by the platform's C ABI, which every compiler on that platform follows, so a
// plugin built by one compiler works in a host built by another. Nothing here may depend on a C++
// type, a C++ calling convention or an exception.
//
// The host exports the functions by these names. The plugin never links against them: it looks
// each one up at load time (MOTTLE_AVSC_FUNCTIONS below is the list it looks for), so the library
// depends on no import library and on no host file name at link time.
#ifndef MOTTLE_HOST_AVISYNTH_C_H
#define MOTTLE_HOST_AVISYNTH_C_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The calling convention of every function and callback of the interface: cdecl on Windows (on
// x64 the platform's only convention), the platform's default elsewhere.
#if defined(_WIN32)
#define MOTTLE_AVSC_CC __cdecl
#else
#define MOTTLE_AVSC_CC
#endif

typedef unsigned char AVS_BYTE;

// Handles the host owns and the plugin only passes back.
typedef struct AVS_Clip AVS_Clip;
typedef struct AVS_ScriptEnvironment AVS_ScriptEnvironment;
typedef struct AVS_VideoFrame AVS_VideoFrame;

// A clip's description, laid out as the host's VideoInfo.
typedef struct AVS_VideoInfo {
    int width;
    int height;
    unsigned fps_numerator;
    unsigned fps_denominator;
    int num_frames;
    int pixel_type;
    int audio_samples_per_second;
    int sample_type;
    int64_t num_audio_samples;
    int nchannels;
    int image_type;
} AVS_VideoInfo;

// A script value, laid out as the host's AVSValue. type is a letter: 'c' clip, 'b' bool, 'i' int,
// 'l' 64-bit int, 'f' float, 'd' double, 's' string, 'a' array, 'v' void (an argument not given),
// 'e' an error whose text is in string. Hosts of the older entry point never pass 'l' or 'd'.
typedef struct AVS_Value {
    short type;
    short array_size;
    union {
        void* clip;
        char boolean;
        int integer;
        float floating_pt;
        const char* string;
        const struct AVS_Value* array;
        void* function;
#if UINTPTR_MAX >= 0xffffffffffffffffu
        int64_t longlong;
        double double_pt;
#else
        // Where a pointer is 4 bytes, 64-bit values are held by pointer to keep the size.
        int64_t* longlong_ptr;
        double* double_pt_ptr;
#endif
    } d;
} AVS_Value;

typedef struct AVS_FilterInfo AVS_FilterInfo;

// A filter made by avs_new_c_filter. The host fills child, vi and env; the plugin sets the
// callbacks it serves and user_data. A callback that fails sets error (text the host keeps alive)
// and the host reports it as a script error.
struct AVS_FilterInfo {
    AVS_Clip* child;
    AVS_VideoInfo vi;
    AVS_ScriptEnvironment* env;
    AVS_VideoFrame*(MOTTLE_AVSC_CC* get_frame)(AVS_FilterInfo*, int n);
    int(MOTTLE_AVSC_CC* get_parity)(AVS_FilterInfo*, int n);
    int(MOTTLE_AVSC_CC* get_audio)(AVS_FilterInfo*, void* buf, int64_t start, int64_t count);
    int(MOTTLE_AVSC_CC* set_cache_hints)(AVS_FilterInfo*, int cachehints, int frame_range);
    void(MOTTLE_AVSC_CC* free_filter)(AVS_FilterInfo*);
    const char* error;
    void* user_data;
};

// A script function's body: its arguments as one array value; it returns its result, or an 'e'
// value to fail.
typedef AVS_Value(MOTTLE_AVSC_CC* AVS_ApplyFunc)(AVS_ScriptEnvironment*, AVS_Value args,
                                                 void* user_data);

// The plugin's entry points. The host looks for avisynth_c_plugin_init2 first (hosts that may pass
// 64-bit values), then avisynth_c_plugin_init.
typedef const char*(MOTTLE_AVSC_CC* AVS_PluginInit)(AVS_ScriptEnvironment*);

enum {
    AVS_PLANAR_Y = 1 << 0,
    AVS_PLANAR_U = 1 << 1,
    AVS_PLANAR_V = 1 << 2,
    AVS_PLANAR_A = 1 << 4,
    AVS_PLANAR_R = 1 << 5,
    AVS_PLANAR_G = 1 << 6,
    AVS_PLANAR_B = 1 << 7,
};

// The pixel-type bits a plugin may test itself; the rest it asks the host about.
#define AVS_CS_BGR (1 << 28)
#define AVS_CS_YUV (1 << 29)
#define AVS_CS_INTERLEAVED (1 << 30)
#define AVS_CS_PLANAR ((int)(1u << 31))
#define AVS_CS_YUY2 ((1 << 2) | AVS_CS_YUV | AVS_CS_INTERLEAVED)

enum {
    AVS_CPU_SSE2 = 0x20,
    AVS_CPUF_SSE4_1 = 0x400,
    AVS_CPUF_AVX2 = 0x2000,
};

enum { AVS_CACHE_GET_MTMODE = 509 };
enum {
    AVS_MT_INVALID = 0,
    AVS_MT_NICE_FILTER = 1,
    AVS_MT_MULTI_INSTANCE = 2,
    AVS_MT_SERIALIZED = 3,
};

// The host functions the plugin calls, and so requires: X(return type, name, parameter list).
// Clips from avs_take_clip or avs_new_c_filter are the caller's to release; frames from
// avs_get_frame likewise. Failures leave their text in avs_get_error; avs_get_frame returns null
// when the clip failed.
#define MOTTLE_AVSC_FUNCTIONS(X)                                                                   \
    X(int, avs_add_function,                                                                       \
      (AVS_ScriptEnvironment*, const char* name, const char* params, AVS_ApplyFunc apply,          \
       void* user_data))                                                                           \
    X(const char*, avs_get_error, (AVS_ScriptEnvironment*))                                        \
    X(int, avs_get_cpu_flags, (AVS_ScriptEnvironment*))                                            \
    X(char*, avs_save_string, (AVS_ScriptEnvironment*, const char* s, int length))                 \
    X(void, avs_set_to_clip, (AVS_Value*, AVS_Clip*))                                              \
    X(AVS_Clip*, avs_take_clip, (AVS_Value, AVS_ScriptEnvironment*))                               \
    X(void, avs_release_clip, (AVS_Clip*))                                                         \
    X(const AVS_VideoInfo*, avs_get_video_info, (AVS_Clip*))                                       \
    X(AVS_Clip*, avs_new_c_filter,                                                                 \
      (AVS_ScriptEnvironment*, AVS_FilterInfo * *fi, AVS_Value child, int store_child))            \
    X(AVS_VideoFrame*, avs_get_frame, (AVS_Clip*, int n))                                          \
    X(void, avs_release_video_frame, (AVS_VideoFrame*))                                            \
    X(int, avs_make_writable, (AVS_ScriptEnvironment*, AVS_VideoFrame**))                          \
    X(int, avs_get_pitch_p, (const AVS_VideoFrame*, int plane))                                    \
    X(int, avs_get_row_size_p, (const AVS_VideoFrame*, int plane))                                 \
    X(int, avs_get_height_p, (const AVS_VideoFrame*, int plane))                                   \
    X(AVS_BYTE*, avs_get_write_ptr_p, (const AVS_VideoFrame*, int plane))                          \
    X(int, avs_is_y, (const AVS_VideoInfo*))                                                       \
    X(int, avs_num_components, (const AVS_VideoInfo*))                                             \
    X(int, avs_bits_per_component, (const AVS_VideoInfo*))                                         \
    X(int, avs_get_plane_width_subsampling, (const AVS_VideoInfo*, int plane))                     \
    X(int, avs_get_plane_height_subsampling, (const AVS_VideoInfo*, int plane))

// Functions the plugin uses where the host has them and does without where it does not: with
// them a frame the host still holds is grained into a new frame in one pass, without them it is
// made writable (copied) and grained in place. avs_new_video_frame_p came with interface 8.
#define MOTTLE_AVSC_OPTIONAL_FUNCTIONS(X)                                                          \
    X(int, avs_is_writable, (const AVS_VideoFrame*))                                               \
    X(const AVS_BYTE*, avs_get_read_ptr_p, (const AVS_VideoFrame*, int plane))                     \
    X(AVS_VideoFrame*, avs_new_video_frame_p,                                                      \
      (AVS_ScriptEnvironment*, const AVS_VideoInfo* vi, const AVS_VideoFrame* prop_src))

#ifdef __cplusplus
}
#endif

#endif // MOTTLE_HOST_AVISYNTH_C_H
