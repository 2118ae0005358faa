// The frame server's API 4 plugin interface (core R65, API 4.0), as this project declares it.
//
// A plugin built against this header is loaded by the frame server itself, so the two function
// tables keep every entry in its slot, with its real signature, whether this project calls it or
// not, and the structs and enums keep the frame server's layout and values. The graph inspection
// entries close the VSAPI table only when VS_GRAPH_API is defined, as in the frame server's build;
// a plugin never reads them. tests/unit/vs_abi_layout_test.cpp pins sizes, offsets, slots and
// values. Plugin sources that build against this header also build against the frame server's.
#ifndef VAPOURSYNTH4_H
#define VAPOURSYNTH4_H

#include <stddef.h>
#include <stdint.h>

// The major number takes the upper 16 bits, so 4.0 is 0x40000 and versions compare as plain
// integers.
#define VS_MAKE_VERSION(major, minor) (((major) << 16) | (minor))
#define VAPOURSYNTH_API_MAJOR 4
#define VAPOURSYNTH_API_MINOR 0
#define VAPOURSYNTH_API_VERSION VS_MAKE_VERSION(VAPOURSYNTH_API_MAJOR, VAPOURSYNTH_API_MINOR)

// Fixed length of an audio frame, so frame n starts at sample n * 3072; the last frame of a clip
// may be shorter.
#define VS_AUDIO_FRAME_SAMPLES 3072

#ifdef __cplusplus
#define VS_EXTERN_C extern "C"
// Since C++17 noexcept is part of a function's type, so a function stored in the tables below must
// be noexcept too.
#define VS_NOEXCEPT noexcept
#else
#define VS_EXTERN_C
#define VS_NOEXCEPT
#endif

// 32-bit Windows is the one target whose calls are not the platform's default convention.
#if defined(_WIN32) && !defined(_WIN64)
#define VS_CC __stdcall
#else
#define VS_CC
#endif

#if defined(_WIN32)
// C linkage keeps the exported name unmangled, which lets a loader look up the entry point by
// name.
#define VS_EXTERNAL_API(ret) VS_EXTERN_C __declspec(dllexport) ret VS_CC
#elif defined(__GNUC__) && __GNUC__ >= 4
// Default visibility keeps the symbol exported even when the library is built with hidden
// visibility.
#define VS_EXTERNAL_API(ret) VS_EXTERN_C __attribute__((visibility("default"))) ret VS_CC
#else
#define VS_EXTERNAL_API(ret) VS_EXTERN_C ret VS_CC
#endif

#if !defined(VS_CORE_EXPORTS) && defined(_WIN32)
// On Windows the core defines VS_CORE_EXPORTS to export these functions; others import them.
#define VS_API(ret) VS_EXTERN_C __declspec(dllimport) ret VS_CC
#else
#define VS_API(ret) VS_EXTERNAL_API(ret)
#endif

// The types from here to VSFrameContext stay incomplete, so code can hold pointers to them but
// must create, read and release them through the function tables.
typedef struct VSFrame VSFrame;
typedef struct VSNode VSNode;
typedef struct VSCore VSCore;
typedef struct VSPlugin VSPlugin;
typedef struct VSPluginFunction VSPluginFunction;
typedef struct VSFunction VSFunction;
typedef struct VSMap VSMap;
typedef struct VSLogHandle VSLogHandle;
typedef struct VSFrameContext VSFrameContext;
typedef struct VSPLUGINAPI VSPLUGINAPI;
typedef struct VSAPI VSAPI;

// These values go into the top four bits of a format id. In cfYUV, planes 1 and 2 are chroma,
// which fillPattern centres on zero for float samples.
typedef enum VSColorFamily { cfUndefined = 0, cfGray = 1, cfRGB = 2, cfYUV = 3 } VSColorFamily;

typedef enum VSSampleType { stInteger = 0, stFloat = 1 } VSSampleType;

// A format id packs family, sample type, bits and both subsamplings into one 32-bit value.
#define VS_MAKE_VIDEO_ID(family, type, bits, ssw, ssh)                                             \
    (((family) << 28) | ((type) << 24) | ((bits) << 16) | ((ssw) << 8) | (ssh))

// For example, pfYUV420P10 is 3 << 28 | 0 << 24 | 10 << 16 | 1 << 8 | 1, which is 0x300A0101.
// Values are stored as ids by callers, so they cannot be renumbered.
typedef enum VSPresetVideoFormat {
    pfNone = 0,

    pfGray8 = VS_MAKE_VIDEO_ID(cfGray, stInteger, 8, 0, 0),
    pfGray9 = VS_MAKE_VIDEO_ID(cfGray, stInteger, 9, 0, 0),
    pfGray10 = VS_MAKE_VIDEO_ID(cfGray, stInteger, 10, 0, 0),
    pfGray12 = VS_MAKE_VIDEO_ID(cfGray, stInteger, 12, 0, 0),
    pfGray14 = VS_MAKE_VIDEO_ID(cfGray, stInteger, 14, 0, 0),
    pfGray16 = VS_MAKE_VIDEO_ID(cfGray, stInteger, 16, 0, 0),
    pfGray32 = VS_MAKE_VIDEO_ID(cfGray, stInteger, 32, 0, 0),

    // H marks 16-bit half floats and S 32-bit single floats; the sample type bit separates them
    // from integer formats of equal depth.
    pfGrayH = VS_MAKE_VIDEO_ID(cfGray, stFloat, 16, 0, 0),
    pfGrayS = VS_MAKE_VIDEO_ID(cfGray, stFloat, 32, 0, 0),

    // Subsampling is a power of two per direction, so 2, 2 turns a 640x480 luma plane into 160x120
    // chroma planes.
    pfYUV410P8 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 8, 2, 2),
    pfYUV411P8 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 8, 2, 0),
    // Halves only the chroma height: 640x480 luma has 640x240 chroma.
    pfYUV440P8 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 8, 0, 1),

    // Halves chroma both ways: 1920x1080 luma has 960x540 chroma.
    pfYUV420P8 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 8, 1, 1),
    pfYUV422P8 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 8, 1, 0),
    pfYUV444P8 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 8, 0, 0),

    pfYUV420P9 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 9, 1, 1),
    pfYUV422P9 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 9, 1, 0),
    pfYUV444P9 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 9, 0, 0),

    pfYUV420P10 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 10, 1, 1),
    pfYUV422P10 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 10, 1, 0),
    pfYUV444P10 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 10, 0, 0),

    pfYUV420P12 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 12, 1, 1),
    pfYUV422P12 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 12, 1, 0),
    pfYUV444P12 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 12, 0, 0),

    pfYUV420P14 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 14, 1, 1),
    pfYUV422P14 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 14, 1, 0),
    pfYUV444P14 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 14, 0, 0),

    pfYUV420P16 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 16, 1, 1),
    pfYUV422P16 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 16, 1, 0),
    pfYUV444P16 = VS_MAKE_VIDEO_ID(cfYUV, stInteger, 16, 0, 0),

    pfYUV444PH = VS_MAKE_VIDEO_ID(cfYUV, stFloat, 16, 0, 0),
    pfYUV444PS = VS_MAKE_VIDEO_ID(cfYUV, stFloat, 32, 0, 0),

    // The number adds up all three planes, so RGB30 has 10 bits per sample. The planes are stored
    // apart, not packed into one pixel.
    pfRGB24 = VS_MAKE_VIDEO_ID(cfRGB, stInteger, 8, 0, 0),
    pfRGB27 = VS_MAKE_VIDEO_ID(cfRGB, stInteger, 9, 0, 0),
    pfRGB30 = VS_MAKE_VIDEO_ID(cfRGB, stInteger, 10, 0, 0),
    pfRGB36 = VS_MAKE_VIDEO_ID(cfRGB, stInteger, 12, 0, 0),
    pfRGB42 = VS_MAKE_VIDEO_ID(cfRGB, stInteger, 14, 0, 0),
    pfRGB48 = VS_MAKE_VIDEO_ID(cfRGB, stInteger, 16, 0, 0),

    pfRGBH = VS_MAKE_VIDEO_ID(cfRGB, stFloat, 16, 0, 0),
    pfRGBS = VS_MAKE_VIDEO_ID(cfRGB, stFloat, 32, 0, 0),
} VSPresetVideoFormat;

#undef VS_MAKE_VIDEO_ID

// Sets how far getFrame calls on one instance may overlap. fmParallel allows full overlap,
// fmParallelRequests runs the arAllFramesReady calls one at a time, fmUnordered runs one call at a
// time but may interleave frames, and fmFrameState finishes one frame before starting the next.
typedef enum VSFilterMode {
    fmParallel = 0,
    fmParallelRequests = 1,
    fmUnordered = 2,
    fmFrameState = 3
} VSFilterMode;

// Shares its prefix with VSMessageType, and mtVideo equals mtInformation. Since the tables take
// plain ints, the compiler does not catch one used for the other.
typedef enum VSMediaType { mtVideo = 1, mtAudio = 2 } VSMediaType;

typedef struct VSVideoFormat {
    int colorFamily;
    int sampleType;
    int bitsPerSample;
    // Storage size, not depth: 9 to 16 bits take 2 bytes and 17 to 32 take 4. Pixel code must step
    // by this value and mask by bitsPerSample.
    int bytesPerSample;
    // Shift counts, not divisors: 1 halves the chroma width and 0 leaves it whole.
    int subSamplingW;
    int subSamplingH;
    int numPlanes;
} VSVideoFormat;

// Each value is a bit position in VSAudioFormat's channelLayout, so front left and right together
// are 1 << 0 | 1 << 1 = 3. Positions above 31 need a 64-bit shift, such as 1ull << 35 for
// acLowFrequency2.
typedef enum VSAudioChannels {
    acFrontLeft = 0,
    acFrontRight = 1,
    acFrontCenter = 2,
    acLowFrequency = 3,
    acBackLeft = 4,
    acBackRight = 5,
    acFrontLeftOFCenter = 6,
    acFrontRightOFCenter = 7,
    acBackCenter = 8,
    acSideLeft = 9,
    acSideRight = 10,
    acTopCenter = 11,
    acTopFrontLeft = 12,
    acTopFrontCenter = 13,
    acTopFrontRight = 14,
    acTopBackLeft = 15,
    acTopBackCenter = 16,
    acTopBackRight = 17,
    acStereoLeft = 29,
    acStereoRight = 30,
    acWideLeft = 31,
    acWideRight = 32,
    acSurroundDirectLeft = 33,
    acSurroundDirectRight = 34,
    acLowFrequency2 = 35
} VSAudioChannels;

typedef struct VSAudioFormat {
    int sampleType;
    int bitsPerSample;
    int bytesPerSample;
    // Has to equal the number of bits set in channelLayout; queryAudioFormat fills in both
    // consistently.
    int numChannels;
    uint64_t channelLayout;
} VSAudioFormat;

// A key has one type for all its elements. ptUnset is what mapGetType reports for a key the map
// does not hold.
typedef enum VSPropertyType {
    ptUnset = 0,
    ptInt = 1,
    ptFloat = 2,
    ptData = 3,
    ptFunction = 4,
    ptVideoNode = 5,
    ptAudioNode = 6,
    ptVideoFrame = 7,
    ptAudioFrame = 8
} VSPropertyType;

// Not in numeric order: peError (the map carries an error) is 3 and peIndex 4.
typedef enum VSMapPropertyError {
    peSuccess = 0,
    peUnset = 1,
    peType = 2,
    // The index is at or past the number of elements. Loops that read a key until it runs out can
    // end on this value.
    peIndex = 4,
    peError = 3
} VSMapPropertyError;

// maReplace discards the key's old values and leaves one; maAppend adds a value at the end, which
// must be of the key's existing type.
typedef enum VSMapAppendMode { maReplace = 0, maAppend = 1 } VSMapAppendMode;

typedef struct VSCoreInfo {
    const char* versionString;
    int core;
    int api;
    int numThreads;
    // A target in bytes for the frame memory, not a hard limit: the used size below can go above
    // it while frames are held.
    int64_t maxFramebufferSize;
    int64_t usedFramebufferSize;
} VSCoreInfo;

// A variable frame rate is stored as 0/0, so test fpsNum before dividing by it. A width and height
// of 0 or a cfUndefined family mean that the frames vary, and then each frame must be asked for
// its own format and size.
typedef struct VSVideoInfo {
    VSVideoFormat format;
    int64_t fpsNum;
    int64_t fpsDen;
    int width;
    int height;
    int numFrames;
} VSVideoInfo;

typedef struct VSAudioInfo {
    VSAudioFormat format;
    int sampleRate;
    int64_t numSamples;
    // Follows from numSamples, rounded up to whole frames: 44100 samples make 15 frames, 14 of
    // 3072 and a last one of 1092.
    int numFrames;
} VSAudioInfo;

// A filter with inputs requests them at arInitial and returns null, then builds its frame at
// arAllFramesReady. One without inputs can return the frame at arInitial, as the host's sources
// do. At arError an input has failed, and the call is there to release what frameData holds.
typedef enum VSActivationReason {
    arInitial = 0,
    arAllFramesReady = 1,
    arError = -1
} VSActivationReason;

// Ordered by severity, so a threshold can be a plain comparison. Logging mtFatal ends the process.
typedef enum VSMessageType {
    mtDebug = 0,
    mtInformation = 1,
    mtWarning = 2,
    mtCritical = 3,
    mtFatal = 4
} VSMessageType;

// Bits to be combined with |: graph inspection without autoloading is 1 | 2 = 3.
typedef enum VSCoreCreationFlags {
    ccfEnableGraphInspection = 1,
    ccfDisableAutoLoading = 2,
    ccfDisableLibraryUnloading = 4
} VSCoreCreationFlags;

// Without this flag a plugin can register functions only while its init function runs.
typedef enum VSPluginConfigFlags { pcModifiable = 1 } VSPluginConfigFlags;

// Only a hint on how to show the bytes; the length is kept separately, so data of either kind may
// contain zero bytes.
typedef enum VSDataTypeHint { dtUnknown = -1, dtBinary = 0, dtUtf8 = 1 } VSDataTypeHint;

// Tells the core how a filter asks for an input's frames, which steers caching. rpNoFrameReuse
// promises that no input frame is requested for more than one output frame; rpStrictSpatial
// promises that output n requests only input n. rpGeneral promises nothing and suits temporal
// filters, where frame n may need n - 1 and n + 1.
typedef enum VSRequestPattern {
    rpGeneral = 0,
    rpNoFrameReuse = 1,
    rpStrictSpatial = 2
} VSRequestPattern;

typedef enum VSCacheMode { cmAuto = -1, cmForceDisable = 0, cmForceEnable = 1 } VSCacheMode;

typedef const VSAPI*(VS_CC* VSGetVapourSynthAPI)(int version);

// Results and failures both go into out, failures through mapSetError. The in map stays the
// caller's.
typedef void(VS_CC* VSPublicFunction)(const VSMap* in, VSMap* out, void* userData, VSCore* core,
                                      const VSAPI* vsapi);
// Gets only the small VSPLUGINAPI table, and has to call configPlugin before registering
// functions.
typedef void(VS_CC* VSInitPlugin)(VSPlugin* plugin, const VSPLUGINAPI* vspapi);
typedef void(VS_CC* VSFreeFunctionData)(void* userData);
// frameData points to a slot kept for one output frame, which carries state from the arInitial
// call to the later one. The reference returned passes to the core. A null after arInitial needs
// setFilterError so that the requester learns the cause.
typedef const VSFrame*(VS_CC* VSFilterGetFrame)(int n, int activationReason, void* instanceData,
                                                void** frameData, VSFrameContext* frameCtx,
                                                VSCore* core, const VSAPI* vsapi);
// Runs when the node goes away, and has to release the references and memory that instanceData
// owns.
typedef void(VS_CC* VSFilterFree)(void* instanceData, VSCore* core, const VSAPI* vsapi);

// May run on a worker thread. On success f is a reference the callback must free and errorMsg is
// null; on failure f is null.
typedef void(VS_CC* VSFrameDoneCallback)(void* userData, const VSFrame* f, int n, VSNode* node,
                                         const char* errorMsg);
typedef void(VS_CC* VSLogHandler)(int msgType, const char* msg, void* userData);
typedef void(VS_CC* VSLogHandlerFree)(void* userData);

struct VSPLUGINAPI {
    int(VS_CC* getAPIVersion)(void) VS_NOEXCEPT;
    // apiVersion is the packed form, VS_MAKE_VERSION(4, 0), while pluginVersion is the plugin's
    // own.
    int(VS_CC* configPlugin)(const char* identifier, const char* pluginNamespace, const char* name,
                             int pluginVersion, int apiVersion, int flags,
                             VSPlugin* plugin) VS_NOEXCEPT;
    // args and returnType are signature strings such as "clip:vnode;radius:int:opt;", with a name,
    // type and options between semicolons. functionData comes back as userData in each call of
    // argsFunc.
    int(VS_CC* registerFunction)(const char* name, const char* args, const char* returnType,
                                 VSPublicFunction argsFunc, void* functionData,
                                 VSPlugin* plugin) VS_NOEXCEPT;
};

typedef struct VSFilterDependency {
    VSNode* source;
    int requestPattern;
} VSFilterDependency;

// What the create, addRef, copy and getFrame entries return is a reference the caller owns and
// gives back through the matching free entry. Info, format, property map and string pointers are
// borrowed from the object they came from.
struct VSAPI {
    // Puts the new node or an error into out, which suits a public function's result map.
    // createVideoFilter2 below returns the node itself, or null on failure, which suits callers
    // without a map, such as Core::source.
    void(VS_CC* createVideoFilter)(VSMap* out, const char* name, const VSVideoInfo* vi,
                                   VSFilterGetFrame getFrame, VSFilterFree free, int filterMode,
                                   const VSFilterDependency* dependencies, int numDeps,
                                   void* instanceData, VSCore* core) VS_NOEXCEPT;
    VSNode*(VS_CC* createVideoFilter2)(const char* name, const VSVideoInfo* vi,
                                       VSFilterGetFrame getFrame, VSFilterFree free, int filterMode,
                                       const VSFilterDependency* dependencies, int numDeps,
                                       void* instanceData, VSCore* core)VS_NOEXCEPT;
    void(VS_CC* createAudioFilter)(VSMap* out, const char* name, const VSAudioInfo* ai,
                                   VSFilterGetFrame getFrame, VSFilterFree free, int filterMode,
                                   const VSFilterDependency* dependencies, int numDeps,
                                   void* instanceData, VSCore* core) VS_NOEXCEPT;
    VSNode*(VS_CC* createAudioFilter2)(const char* name, const VSAudioInfo* ai,
                                       VSFilterGetFrame getFrame, VSFilterFree free, int filterMode,
                                       const VSFilterDependency* dependencies, int numDeps,
                                       void* instanceData, VSCore* core)VS_NOEXCEPT;
    int(VS_CC* setLinearFilter)(VSNode* node) VS_NOEXCEPT;
    void(VS_CC* setCacheMode)(VSNode* node, int mode) VS_NOEXCEPT;
    void(VS_CC* setCacheOptions)(VSNode* node, int fixedSize, int maxSize,
                                 int maxHistorySize) VS_NOEXCEPT;

    void(VS_CC* freeNode)(VSNode* node) VS_NOEXCEPT;
    VSNode*(VS_CC* addNodeRef)(VSNode* node)VS_NOEXCEPT;
    int(VS_CC* getNodeType)(VSNode* node) VS_NOEXCEPT;
    const VSVideoInfo*(VS_CC* getVideoInfo)(VSNode* node)VS_NOEXCEPT;
    const VSAudioInfo*(VS_CC* getAudioInfo)(VSNode* node)VS_NOEXCEPT;

    // width and height are those of plane 0. Properties come from propSrc, or start empty when it
    // is null; the samples are not initialised, so the caller has to write all of them.
    VSFrame*(VS_CC* newVideoFrame)(const VSVideoFormat* format, int width, int height,
                                   const VSFrame* propSrc, VSCore* core)VS_NOEXCEPT;
    // Output plane i is taken from plane planes[i] of planeSrc[i], and a null source leaves it for
    // the caller to write. To change only luma, pass {null, src, src} with {0, 1, 2}, and the
    // chroma planes are shared without copying.
    VSFrame*(VS_CC* newVideoFrame2)(const VSVideoFormat* format, int width, int height,
                                    const VSFrame** planeSrc, const int* planes,
                                    const VSFrame* propSrc, VSCore* core)VS_NOEXCEPT;
    VSFrame*(VS_CC* newAudioFrame)(const VSAudioFormat* format, int numSamples,
                                   const VSFrame* propSrc, VSCore* core)VS_NOEXCEPT;
    VSFrame*(VS_CC* newAudioFrame2)(const VSAudioFormat* format, int numSamples,
                                    const VSFrame** channelSrc, const int* channels,
                                    const VSFrame* propSrc, VSCore* core)VS_NOEXCEPT;
    void(VS_CC* freeFrame)(const VSFrame* f) VS_NOEXCEPT;
    const VSFrame*(VS_CC* addFrameRef)(const VSFrame* f)VS_NOEXCEPT;
    // Gives a frame that can be written while its planes stay shared with the original; a plane is
    // copied only when getWritePtr asks for it.
    VSFrame*(VS_CC* copyFrame)(const VSFrame* f, VSCore* core)VS_NOEXCEPT;
    const VSMap*(VS_CC* getFramePropertiesRO)(const VSFrame* f)VS_NOEXCEPT;
    VSMap*(VS_CC* getFramePropertiesRW)(VSFrame* f)VS_NOEXCEPT;

    // In bytes, and often larger than width times bytesPerSample because rows are padded. Advance
    // a uint8_t pointer by it, as fillPattern does.
    ptrdiff_t(VS_CC* getStride)(const VSFrame* f, int plane) VS_NOEXCEPT;
    const uint8_t*(VS_CC* getReadPtr)(const VSFrame* f, int plane)VS_NOEXCEPT;
    // May move a shared plane to new memory, so take read pointers to the same frame after this
    // call, not before.
    uint8_t*(VS_CC* getWritePtr)(VSFrame* f, int plane)VS_NOEXCEPT;

    const VSVideoFormat*(VS_CC* getVideoFrameFormat)(const VSFrame* f)VS_NOEXCEPT;
    const VSAudioFormat*(VS_CC* getAudioFrameFormat)(const VSFrame* f)VS_NOEXCEPT;
    int(VS_CC* getFrameType)(const VSFrame* f) VS_NOEXCEPT;
    // Size of the given plane, in samples: a 1920-wide 4:2:0 frame gives 1920 for plane 0 and 960
    // for plane 1.
    int(VS_CC* getFrameWidth)(const VSFrame* f, int plane) VS_NOEXCEPT;
    int(VS_CC* getFrameHeight)(const VSFrame* f, int plane) VS_NOEXCEPT;
    int(VS_CC* getFrameLength)(const VSFrame* f) VS_NOEXCEPT;

    // The caller provides the buffer, which needs room for 32 characters.
    int(VS_CC* getVideoFormatName)(const VSVideoFormat* format, char* buffer) VS_NOEXCEPT;
    int(VS_CC* getAudioFormatName)(const VSAudioFormat* format, char* buffer) VS_NOEXCEPT;
    // Checks the combination and derives bytesPerSample and numPlanes, so formats built this way
    // are consistent. Returns 0 when the combination is invalid.
    int(VS_CC* queryVideoFormat)(VSVideoFormat* format, int colorFamily, int sampleType,
                                 int bitsPerSample, int subSamplingW, int subSamplingH,
                                 VSCore* core) VS_NOEXCEPT;
    int(VS_CC* queryAudioFormat)(VSAudioFormat* format, int sampleType, int bitsPerSample,
                                 uint64_t channelLayout, VSCore* core) VS_NOEXCEPT;
    uint32_t(VS_CC* queryVideoFormatID)(int colorFamily, int sampleType, int bitsPerSample,
                                        int subSamplingW, int subSamplingH,
                                        VSCore* core) VS_NOEXCEPT;
    int(VS_CC* getVideoFormatByID)(VSVideoFormat* format, uint32_t id, VSCore* core) VS_NOEXCEPT;

    // Blocks until the frame is done, so it belongs in applications; a filter waiting here would
    // hold up a worker thread. On failure it returns null with the text in errorMsg, cut to
    // bufSize.
    const VSFrame*(VS_CC* getFrame)(int n, VSNode* node, char* errorMsg, int bufSize)VS_NOEXCEPT;
    void(VS_CC* getFrameAsync)(int n, VSNode* node, VSFrameDoneCallback callback,
                               void* userData) VS_NOEXCEPT;
    // Works only for frames that were requested through requestFrameFilter for this output frame,
    // and returns a reference to be freed.
    const VSFrame*(VS_CC* getFrameFilter)(int n, VSNode* node, VSFrameContext* frameCtx)VS_NOEXCEPT;
    void(VS_CC* requestFrameFilter)(int n, VSNode* node, VSFrameContext* frameCtx) VS_NOEXCEPT;
    // Takes the node before the frame number, the reverse of the two entries above.
    void(VS_CC* releaseFrameEarly)(VSNode* node, int n, VSFrameContext* frameCtx) VS_NOEXCEPT;
    void(VS_CC* cacheFrame)(const VSFrame* frame, int n, VSFrameContext* frameCtx) VS_NOEXCEPT;
    // The text has to be taken during the call: sourceGetFrame passes a temporary string's buffer.
    // The filter then returns null.
    void(VS_CC* setFilterError)(const char* errorMessage, VSFrameContext* frameCtx) VS_NOEXCEPT;

    VSFunction*(VS_CC* createFunction)(VSPublicFunction func, void* userData,
                                       VSFreeFunctionData free, VSCore* core)VS_NOEXCEPT;
    void(VS_CC* freeFunction)(VSFunction* f) VS_NOEXCEPT;
    VSFunction*(VS_CC* addFunctionRef)(VSFunction* f)VS_NOEXCEPT;
    void(VS_CC* callFunction)(VSFunction* func, const VSMap* in, VSMap* out) VS_NOEXCEPT;

    VSMap*(VS_CC* createMap)(void)VS_NOEXCEPT;
    void(VS_CC* freeMap)(VSMap* map) VS_NOEXCEPT;
    void(VS_CC* clearMap)(VSMap* map) VS_NOEXCEPT;
    void(VS_CC* copyMap)(const VSMap* src, VSMap* dst) VS_NOEXCEPT;

    // Clears the map's other contents, after which reads report peError.
    void(VS_CC* mapSetError)(VSMap* map, const char* errorMessage) VS_NOEXCEPT;
    const char*(VS_CC* mapGetError)(const VSMap* map)VS_NOEXCEPT;

    int(VS_CC* mapNumKeys)(const VSMap* map) VS_NOEXCEPT;
    const char*(VS_CC* mapGetKey)(const VSMap* map, int index)VS_NOEXCEPT;
    int(VS_CC* mapDeleteKey)(VSMap* map, const char* key) VS_NOEXCEPT;
    // Returns -1 for a missing key, which tells it apart from a key that is present with 0
    // elements.
    int(VS_CC* mapNumElements)(const VSMap* map, const char* key) VS_NOEXCEPT;
    int(VS_CC* mapGetType)(const VSMap* map, const char* key) VS_NOEXCEPT;
    int(VS_CC* mapSetEmpty)(VSMap* map, const char* key, int type) VS_NOEXCEPT;

    // With a null error pointer a failed read is fatal, so pass one wherever the key may be
    // absent, as with optional arguments.
    int64_t(VS_CC* mapGetInt)(const VSMap* map, const char* key, int index, int* error) VS_NOEXCEPT;
    // Clamps to the range of int instead of wrapping: 3000000000 becomes 2147483647.
    int(VS_CC* mapGetIntSaturated)(const VSMap* map, const char* key, int index,
                                   int* error) VS_NOEXCEPT;
    // Points into the map, so it lasts only until the key changes or the map is freed.
    // mapNumElements gives its length.
    const int64_t*(VS_CC* mapGetIntArray)(const VSMap* map, const char* key, int* error)VS_NOEXCEPT;
    int(VS_CC* mapSetInt)(VSMap* map, const char* key, int64_t i, int append) VS_NOEXCEPT;
    int(VS_CC* mapSetIntArray)(VSMap* map, const char* key, const int64_t* i, int size) VS_NOEXCEPT;

    double(VS_CC* mapGetFloat)(const VSMap* map, const char* key, int index,
                               int* error) VS_NOEXCEPT;
    float(VS_CC* mapGetFloatSaturated)(const VSMap* map, const char* key, int index,
                                       int* error) VS_NOEXCEPT;
    const double*(VS_CC* mapGetFloatArray)(const VSMap* map, const char* key,
                                           int* error)VS_NOEXCEPT;
    int(VS_CC* mapSetFloat)(VSMap* map, const char* key, double d, int append) VS_NOEXCEPT;
    int(VS_CC* mapSetFloatArray)(VSMap* map, const char* key, const double* d,
                                 int size) VS_NOEXCEPT;

    const char*(VS_CC* mapGetData)(const VSMap* map, const char* key, int index,
                                   int* error)VS_NOEXCEPT;
    int(VS_CC* mapGetDataSize)(const VSMap* map, const char* key, int index,
                               int* error) VS_NOEXCEPT;
    int(VS_CC* mapGetDataTypeHint)(const VSMap* map, const char* key, int index,
                                   int* error) VS_NOEXCEPT;
    // A negative size means that data ends at its first zero byte; binary data needs its real
    // size.
    int(VS_CC* mapSetData)(VSMap* map, const char* key, const char* data, int size, int type,
                           int append) VS_NOEXCEPT;

    // Returns a new reference on each call, to be released with freeNode even though the map keeps
    // its own.
    VSNode*(VS_CC* mapGetNode)(const VSMap* map, const char* key, int index, int* error)VS_NOEXCEPT;
    // Adds a reference for the map and leaves the caller's alone, while mapConsumeNode takes over
    // the caller's, which must not be freed afterwards. The frame and function pairs below split
    // the same way.
    int(VS_CC* mapSetNode)(VSMap* map, const char* key, VSNode* node, int append) VS_NOEXCEPT;
    int(VS_CC* mapConsumeNode)(VSMap* map, const char* key, VSNode* node, int append) VS_NOEXCEPT;

    const VSFrame*(VS_CC* mapGetFrame)(const VSMap* map, const char* key, int index,
                                       int* error)VS_NOEXCEPT;
    int(VS_CC* mapSetFrame)(VSMap* map, const char* key, const VSFrame* f, int append) VS_NOEXCEPT;
    int(VS_CC* mapConsumeFrame)(VSMap* map, const char* key, const VSFrame* f,
                                int append) VS_NOEXCEPT;

    VSFunction*(VS_CC* mapGetFunction)(const VSMap* map, const char* key, int index,
                                       int* error)VS_NOEXCEPT;
    int(VS_CC* mapSetFunction)(VSMap* map, const char* key, VSFunction* func,
                               int append) VS_NOEXCEPT;
    int(VS_CC* mapConsumeFunction)(VSMap* map, const char* key, VSFunction* func,
                                   int append) VS_NOEXCEPT;

    int(VS_CC* registerFunction)(const char* name, const char* args, const char* returnType,
                                 VSPublicFunction argsFunc, void* functionData,
                                 VSPlugin* plugin) VS_NOEXCEPT;
    VSPlugin*(VS_CC* getPluginByID)(const char* identifier, VSCore* core)VS_NOEXCEPT;
    VSPlugin*(VS_CC* getPluginByNamespace)(const char* ns, VSCore* core)VS_NOEXCEPT;
    // Starts from null and returns null after the last plugin; getNextPluginFunction walks a
    // plugin's functions the same way.
    VSPlugin*(VS_CC* getNextPlugin)(VSPlugin* plugin, VSCore* core)VS_NOEXCEPT;
    const char*(VS_CC* getPluginName)(VSPlugin* plugin)VS_NOEXCEPT;
    const char*(VS_CC* getPluginID)(VSPlugin* plugin)VS_NOEXCEPT;
    const char*(VS_CC* getPluginNamespace)(VSPlugin* plugin)VS_NOEXCEPT;
    VSPluginFunction*(VS_CC* getNextPluginFunction)(VSPluginFunction* func,
                                                    VSPlugin* plugin)VS_NOEXCEPT;
    VSPluginFunction*(VS_CC* getPluginFunctionByName)(const char* name,
                                                      VSPlugin* plugin)VS_NOEXCEPT;
    const char*(VS_CC* getPluginFunctionName)(VSPluginFunction* func)VS_NOEXCEPT;
    const char*(VS_CC* getPluginFunctionArguments)(VSPluginFunction* func)VS_NOEXCEPT;
    const char*(VS_CC* getPluginFunctionReturnType)(VSPluginFunction* func)VS_NOEXCEPT;
    const char*(VS_CC* getPluginPath)(const VSPlugin* plugin)VS_NOEXCEPT;
    int(VS_CC* getPluginVersion)(const VSPlugin* plugin) VS_NOEXCEPT;
    // The returned map is the caller's to free whether the call worked or not. Check mapGetError
    // on it before reading results.
    VSMap*(VS_CC* invoke)(VSPlugin* plugin, const char* name, const VSMap* args)VS_NOEXCEPT;

    VSCore*(VS_CC* createCore)(int flags)VS_NOEXCEPT;
    void(VS_CC* freeCore)(VSCore* core) VS_NOEXCEPT;
    int64_t(VS_CC* setMaxCacheSize)(int64_t bytes, VSCore* core) VS_NOEXCEPT;
    int(VS_CC* setThreadCount)(int threads, VSCore* core) VS_NOEXCEPT;
    void(VS_CC* getCoreInfo)(VSCore* core, VSCoreInfo* info) VS_NOEXCEPT;
    int(VS_CC* getAPIVersion)(void) VS_NOEXCEPT;

    void(VS_CC* logMessage)(int msgType, const char* msg, VSCore* core) VS_NOEXCEPT;
    // The handle returned is what removeLogHandler needs; free lets the handler's userData be
    // released when the handler goes.
    VSLogHandle*(VS_CC* addLogHandler)(VSLogHandler handler, VSLogHandlerFree free, void* userData,
                                       VSCore* core)VS_NOEXCEPT;
    int(VS_CC* removeLogHandler)(VSLogHandle* handle, VSCore* core) VS_NOEXCEPT;

#ifdef VS_GRAPH_API
    const char*(VS_CC* getNodeCreationFunctionName)(VSNode* node, int level)VS_NOEXCEPT;
    const VSMap*(VS_CC* getNodeCreationFunctionArguments)(VSNode* node, int level)VS_NOEXCEPT;
    const char*(VS_CC* getNodeName)(VSNode* node)VS_NOEXCEPT;
    int(VS_CC* getNodeFilterMode)(VSNode* node) VS_NOEXCEPT;
    int64_t(VS_CC* getNodeFilterTime)(VSNode* node) VS_NOEXCEPT;
    // Returns an array without a terminator; getNumNodeDependencies gives its length.
    const VSFilterDependency*(VS_CC* getNodeDependencies)(VSNode* node)VS_NOEXCEPT;
    int(VS_CC* getNumNodeDependencies)(VSNode* node) VS_NOEXCEPT;
#endif
};

// The way in for programs that host the core: it returns the table, or null when the requested
// version is not supported.
VS_API(const VSAPI*) getVapourSynthAPI(int version) VS_NOEXCEPT;

#endif // VAPOURSYNTH4_H
