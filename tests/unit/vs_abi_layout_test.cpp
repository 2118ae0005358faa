// The binary layout of the frame server's API 4 interface, pinned entry by entry: a plugin built
// against include/VapourSynth4.h calls the frame server through these slots and reads these
// structs, so a declaration that moves must fail here rather than in a user's script. The
// expected values are the frame server's own (core R65, API 4.0, built with its graph entries).
#define VS_GRAPH_API 1
#include "VapourSynth4.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// One expected position in a function table: offset is where this build's header puts the member,
// in bytes, and index is the slot it must occupy, counted from 0. The name serves only to identify
// the entry in a failure message.
struct Slot {
    const char* name;
    std::size_t offset;
    std::size_t index;
};

// Both tables are checked as plain runs of function pointers, so the size of one pointer is the
// distance between neighbouring slots. Taking it from the compiler, not as a literal 8, lets the
// slot tests hold for other pointer sizes too.
constexpr std::size_t kEntry = sizeof(void (*)());

// Checks a table in two ways: each listed member sits at index times the pointer size, and the
// whole struct is exactly as long as the list. With 8-byte pointers, freeNode at index 7 must be
// at offset 56.
void expectSlots(const std::vector<Slot>& slots, std::size_t tableSize) {
    // EXPECT, not ASSERT, keeps the loop going after a mismatch. An entry inserted in the middle
    // therefore reports the listed members behind it that moved, and the first name reported shows
    // where the shift begins.
    for (const Slot& slot : slots)
        EXPECT_EQ(slot.offset, slot.index * kEntry) << slot.name;
    // Offsets alone would not notice a member appended after the last listed one. The size does,
    // so an entry added to the struct needs a row in the list as well, and a row listed twice also
    // fails here.
    EXPECT_EQ(tableSize, slots.size() * kEntry);
}

// Expands to the braced initialiser of a Slot. The member name is used both as text and in
// offsetof, so a renamed or removed member stops the build. The index is written by hand and not
// counted from the row order, so moving a row cannot hide a moved member.
#define SLOT(table, member, index)                                                                 \
    { #member, offsetof(table, member), index }

TEST(VsAbiLayout, ApiEntriesSitInTheirSlots) {
    // Indices run from 0 to 112 without a gap, which the size check relies on: it takes the number
    // of rows as the number of slots.
    const std::vector<Slot> slots = {
        SLOT(VSAPI, createVideoFilter, 0),
        SLOT(VSAPI, createVideoFilter2, 1),
        SLOT(VSAPI, createAudioFilter, 2),
        SLOT(VSAPI, createAudioFilter2, 3),
        SLOT(VSAPI, setLinearFilter, 4),
        SLOT(VSAPI, setCacheMode, 5),
        SLOT(VSAPI, setCacheOptions, 6),
        SLOT(VSAPI, freeNode, 7),
        SLOT(VSAPI, addNodeRef, 8),
        SLOT(VSAPI, getNodeType, 9),
        SLOT(VSAPI, getVideoInfo, 10),
        SLOT(VSAPI, getAudioInfo, 11),
        SLOT(VSAPI, newVideoFrame, 12),
        SLOT(VSAPI, newVideoFrame2, 13),
        SLOT(VSAPI, newAudioFrame, 14),
        SLOT(VSAPI, newAudioFrame2, 15),
        SLOT(VSAPI, freeFrame, 16),
        SLOT(VSAPI, addFrameRef, 17),
        SLOT(VSAPI, copyFrame, 18),
        SLOT(VSAPI, getFramePropertiesRO, 19),
        SLOT(VSAPI, getFramePropertiesRW, 20),
        SLOT(VSAPI, getStride, 21),
        SLOT(VSAPI, getReadPtr, 22),
        SLOT(VSAPI, getWritePtr, 23),
        SLOT(VSAPI, getVideoFrameFormat, 24),
        SLOT(VSAPI, getAudioFrameFormat, 25),
        SLOT(VSAPI, getFrameType, 26),
        SLOT(VSAPI, getFrameWidth, 27),
        SLOT(VSAPI, getFrameHeight, 28),
        SLOT(VSAPI, getFrameLength, 29),
        SLOT(VSAPI, getVideoFormatName, 30),
        SLOT(VSAPI, getAudioFormatName, 31),
        SLOT(VSAPI, queryVideoFormat, 32),
        SLOT(VSAPI, queryAudioFormat, 33),
        SLOT(VSAPI, queryVideoFormatID, 34),
        SLOT(VSAPI, getVideoFormatByID, 35),
        SLOT(VSAPI, getFrame, 36),
        SLOT(VSAPI, getFrameAsync, 37),
        SLOT(VSAPI, getFrameFilter, 38),
        SLOT(VSAPI, requestFrameFilter, 39),
        SLOT(VSAPI, releaseFrameEarly, 40),
        SLOT(VSAPI, cacheFrame, 41),
        SLOT(VSAPI, setFilterError, 42),
        SLOT(VSAPI, createFunction, 43),
        SLOT(VSAPI, freeFunction, 44),
        SLOT(VSAPI, addFunctionRef, 45),
        SLOT(VSAPI, callFunction, 46),
        SLOT(VSAPI, createMap, 47),
        SLOT(VSAPI, freeMap, 48),
        SLOT(VSAPI, clearMap, 49),
        SLOT(VSAPI, copyMap, 50),
        SLOT(VSAPI, mapSetError, 51),
        SLOT(VSAPI, mapGetError, 52),
        SLOT(VSAPI, mapNumKeys, 53),
        SLOT(VSAPI, mapGetKey, 54),
        SLOT(VSAPI, mapDeleteKey, 55),
        SLOT(VSAPI, mapNumElements, 56),
        SLOT(VSAPI, mapGetType, 57),
        SLOT(VSAPI, mapSetEmpty, 58),
        SLOT(VSAPI, mapGetInt, 59),
        SLOT(VSAPI, mapGetIntSaturated, 60),
        SLOT(VSAPI, mapGetIntArray, 61),
        SLOT(VSAPI, mapSetInt, 62),
        SLOT(VSAPI, mapSetIntArray, 63),
        SLOT(VSAPI, mapGetFloat, 64),
        SLOT(VSAPI, mapGetFloatSaturated, 65),
        SLOT(VSAPI, mapGetFloatArray, 66),
        SLOT(VSAPI, mapSetFloat, 67),
        SLOT(VSAPI, mapSetFloatArray, 68),
        SLOT(VSAPI, mapGetData, 69),
        SLOT(VSAPI, mapGetDataSize, 70),
        SLOT(VSAPI, mapGetDataTypeHint, 71),
        SLOT(VSAPI, mapSetData, 72),
        SLOT(VSAPI, mapGetNode, 73),
        SLOT(VSAPI, mapSetNode, 74),
        SLOT(VSAPI, mapConsumeNode, 75),
        SLOT(VSAPI, mapGetFrame, 76),
        SLOT(VSAPI, mapSetFrame, 77),
        SLOT(VSAPI, mapConsumeFrame, 78),
        SLOT(VSAPI, mapGetFunction, 79),
        SLOT(VSAPI, mapSetFunction, 80),
        SLOT(VSAPI, mapConsumeFunction, 81),
        SLOT(VSAPI, registerFunction, 82),
        SLOT(VSAPI, getPluginByID, 83),
        SLOT(VSAPI, getPluginByNamespace, 84),
        SLOT(VSAPI, getNextPlugin, 85),
        SLOT(VSAPI, getPluginName, 86),
        SLOT(VSAPI, getPluginID, 87),
        SLOT(VSAPI, getPluginNamespace, 88),
        SLOT(VSAPI, getNextPluginFunction, 89),
        SLOT(VSAPI, getPluginFunctionByName, 90),
        SLOT(VSAPI, getPluginFunctionName, 91),
        SLOT(VSAPI, getPluginFunctionArguments, 92),
        SLOT(VSAPI, getPluginFunctionReturnType, 93),
        SLOT(VSAPI, getPluginPath, 94),
        SLOT(VSAPI, getPluginVersion, 95),
        SLOT(VSAPI, invoke, 96),
        SLOT(VSAPI, createCore, 97),
        SLOT(VSAPI, freeCore, 98),
        SLOT(VSAPI, setMaxCacheSize, 99),
        SLOT(VSAPI, setThreadCount, 100),
        SLOT(VSAPI, getCoreInfo, 101),
        SLOT(VSAPI, getAPIVersion, 102),
        SLOT(VSAPI, logMessage, 103),
        SLOT(VSAPI, addLogHandler, 104),
        SLOT(VSAPI, removeLogHandler, 105),
        SLOT(VSAPI, getNodeCreationFunctionName, 106),
        SLOT(VSAPI, getNodeCreationFunctionArguments, 107),
        SLOT(VSAPI, getNodeName, 108),
        SLOT(VSAPI, getNodeFilterMode, 109),
        SLOT(VSAPI, getNodeFilterTime, 110),
        SLOT(VSAPI, getNodeDependencies, 111),
        SLOT(VSAPI, getNumNodeDependencies, 112),
    };
    // With 113 rows and 8-byte pointers the table must be 904 bytes long.
    expectSlots(slots, sizeof(VSAPI));
}

// This is a separate, smaller table with its own numbering. It shares member names with VSAPI but
// not their slots: getAPIVersion is 0 here and 102 there, registerFunction 2 here and 82 there.
TEST(VsAbiLayout, PluginApiEntriesSitInTheirSlots) {
    const std::vector<Slot> slots = {
        SLOT(VSPLUGINAPI, getAPIVersion, 0),
        SLOT(VSPLUGINAPI, configPlugin, 1),
        SLOT(VSPLUGINAPI, registerFunction, 2),
    };
    // Three entries, so 24 bytes with 8-byte pointers.
    expectSlots(slots, sizeof(VSPLUGINAPI));
}

// Unlike Slot, this holds the expected position directly in bytes: the members of these structs
// differ in size and have padding between them, so an offset cannot be worked out from an index.
struct Field {
    const char* name;
    std::size_t offset;
    std::size_t expected;
};

// The name joins struct and member, as in "VSVideoInfo.format", because members such as format,
// numFrames and bitsPerSample occur in more than one struct and would be ambiguous in a failure
// message.
#define FIELD(type, member, expected)                                                              \
    { #type "." #member, offsetof(type, member), expected }

// The structs that hold pointers or 64-bit values are pinned as laid out on 64-bit targets, the
// only ones the project builds for.
TEST(VsAbiLayout, StructsMatchTheFrameServersLayout) {
    // GTEST_SKIP returns from the test, so nothing below runs on other targets. With 4-byte
    // pointers, for instance, VSCoreInfo.core would follow versionString at 4 and not at 8.
    if (sizeof(void*) != 8) GTEST_SKIP() << "expected values are for 64-bit targets";
    // Some offsets include alignment padding. VSVideoFormat takes 28 bytes, but the 64-bit fpsNum
    // after it in VSVideoInfo must start on a multiple of 8, hence 32. In the same way numThreads
    // ends at 20 and maxFramebufferSize starts at 24.
    const std::vector<Field> fields = {
        FIELD(VSVideoFormat, colorFamily, 0),
        FIELD(VSVideoFormat, sampleType, 4),
        FIELD(VSVideoFormat, bitsPerSample, 8),
        FIELD(VSVideoFormat, bytesPerSample, 12),
        FIELD(VSVideoFormat, subSamplingW, 16),
        FIELD(VSVideoFormat, subSamplingH, 20),
        FIELD(VSVideoFormat, numPlanes, 24),
        FIELD(VSVideoInfo, format, 0),
        FIELD(VSVideoInfo, fpsNum, 32),
        FIELD(VSVideoInfo, fpsDen, 40),
        FIELD(VSVideoInfo, width, 48),
        FIELD(VSVideoInfo, height, 52),
        FIELD(VSVideoInfo, numFrames, 56),
        FIELD(VSAudioFormat, sampleType, 0),
        FIELD(VSAudioFormat, bitsPerSample, 4),
        FIELD(VSAudioFormat, bytesPerSample, 8),
        FIELD(VSAudioFormat, numChannels, 12),
        FIELD(VSAudioFormat, channelLayout, 16),
        FIELD(VSAudioInfo, format, 0),
        FIELD(VSAudioInfo, sampleRate, 24),
        FIELD(VSAudioInfo, numSamples, 32),
        FIELD(VSAudioInfo, numFrames, 40),
        FIELD(VSCoreInfo, versionString, 0),
        FIELD(VSCoreInfo, core, 8),
        FIELD(VSCoreInfo, api, 12),
        FIELD(VSCoreInfo, numThreads, 16),
        FIELD(VSCoreInfo, maxFramebufferSize, 24),
        FIELD(VSCoreInfo, usedFramebufferSize, 32),
        FIELD(VSFilterDependency, source, 0),
        FIELD(VSFilterDependency, requestPattern, 8),
    };
    for (const Field& field : fields)
        EXPECT_EQ(field.offset, field.expected) << field.name;
    // The sizes cover what offsets cannot: a member added at the end, and tail padding. In
    // VSVideoInfo, numFrames ends at 56 + 4 = 60, and 8-byte alignment rounds the struct up to 64.
    // An added int that fits into such padding leaves the size unchanged, so give new members a
    // row above.
    EXPECT_EQ(sizeof(VSVideoFormat), 28u);
    EXPECT_EQ(sizeof(VSVideoInfo), 64u);
    EXPECT_EQ(sizeof(VSAudioFormat), 24u);
    EXPECT_EQ(sizeof(VSAudioInfo), 48u);
    EXPECT_EQ(sizeof(VSCoreInfo), 40u);
    EXPECT_EQ(sizeof(VSFilterDependency), 16u);
}

// Both numbers are long long so that enumerators of unrelated enums, macro constants and negative
// values such as arError (-1) fit one list and compare as signed values.
struct EnumValue {
    const char* name;
    long long value;
    long long expected;
};

// The # operator takes its argument unexpanded, so VAPOURSYNTH_API_VERSION is reported by its
// name, while the cast sees its value.
#define VALUE(name, expected)                                                                      \
    { #name, static_cast < long long>(name), expected }

// Enumerators are compiled into a plugin as plain numbers, so a changed value would neither fail
// to link nor move a slot; comparing the numbers is what reveals it.
TEST(VsAbiLayout, EnumsAndVersionsHoldTheFrameServersValues) {
    // The pf values are packed from fields: colour family shifted left by 28, sample type by 24,
    // bits by 16, horizontal subsampling by 8, plus vertical subsampling. For pfYUV420P8 that is 3
    // x 2^28 + 0 + 8 x 2^16 + 1 x 2^8 + 1 = 805830913. Other enums are not always consecutive: the
    // channels jump from 17 to 29, so inserting or reordering enumerators without explicit values
    // can shift those after them.
    const std::vector<EnumValue> values = {
        VALUE(pfNone, 0),
        VALUE(pfGray8, 268959744),
        VALUE(pfGray9, 269025280),
        VALUE(pfGray10, 269090816),
        VALUE(pfGray12, 269221888),
        VALUE(pfGray14, 269352960),
        VALUE(pfGray16, 269484032),
        VALUE(pfGray32, 270532608),
        VALUE(pfGrayH, 286261248),
        VALUE(pfGrayS, 287309824),
        VALUE(pfYUV410P8, 805831170),
        VALUE(pfYUV411P8, 805831168),
        VALUE(pfYUV440P8, 805830657),
        VALUE(pfYUV420P8, 805830913),
        VALUE(pfYUV422P8, 805830912),
        VALUE(pfYUV444P8, 805830656),
        VALUE(pfYUV420P9, 805896449),
        VALUE(pfYUV422P9, 805896448),
        VALUE(pfYUV444P9, 805896192),
        VALUE(pfYUV420P10, 805961985),
        VALUE(pfYUV422P10, 805961984),
        VALUE(pfYUV444P10, 805961728),
        VALUE(pfYUV420P12, 806093057),
        VALUE(pfYUV422P12, 806093056),
        VALUE(pfYUV444P12, 806092800),
        VALUE(pfYUV420P14, 806224129),
        VALUE(pfYUV422P14, 806224128),
        VALUE(pfYUV444P14, 806223872),
        VALUE(pfYUV420P16, 806355201),
        VALUE(pfYUV422P16, 806355200),
        VALUE(pfYUV444P16, 806354944),
        VALUE(pfYUV444PH, 823132160),
        VALUE(pfYUV444PS, 824180736),
        VALUE(pfRGB24, 537395200),
        VALUE(pfRGB27, 537460736),
        VALUE(pfRGB30, 537526272),
        VALUE(pfRGB36, 537657344),
        VALUE(pfRGB42, 537788416),
        VALUE(pfRGB48, 537919488),
        VALUE(pfRGBH, 554696704),
        VALUE(pfRGBS, 555745280),
        VALUE(fmParallel, 0),
        VALUE(fmParallelRequests, 1),
        VALUE(fmUnordered, 2),
        VALUE(fmFrameState, 3),
        VALUE(acFrontLeft, 0),
        VALUE(acFrontRight, 1),
        VALUE(acFrontCenter, 2),
        VALUE(acLowFrequency, 3),
        VALUE(acBackLeft, 4),
        VALUE(acBackRight, 5),
        VALUE(acFrontLeftOFCenter, 6),
        VALUE(acFrontRightOFCenter, 7),
        VALUE(acBackCenter, 8),
        VALUE(acSideLeft, 9),
        VALUE(acSideRight, 10),
        VALUE(acTopCenter, 11),
        VALUE(acTopFrontLeft, 12),
        VALUE(acTopFrontCenter, 13),
        VALUE(acTopFrontRight, 14),
        VALUE(acTopBackLeft, 15),
        VALUE(acTopBackCenter, 16),
        VALUE(acTopBackRight, 17),
        VALUE(acStereoLeft, 29),
        VALUE(acStereoRight, 30),
        VALUE(acWideLeft, 31),
        VALUE(acWideRight, 32),
        VALUE(acSurroundDirectLeft, 33),
        VALUE(acSurroundDirectRight, 34),
        VALUE(acLowFrequency2, 35),
        VALUE(ptUnset, 0),
        VALUE(ptInt, 1),
        VALUE(ptFloat, 2),
        VALUE(ptData, 3),
        VALUE(ptFunction, 4),
        VALUE(ptVideoNode, 5),
        VALUE(ptAudioNode, 6),
        VALUE(ptVideoFrame, 7),
        VALUE(ptAudioFrame, 8),
        VALUE(peSuccess, 0),
        VALUE(peUnset, 1),
        VALUE(peType, 2),
        VALUE(peIndex, 4),
        VALUE(peError, 3),
        VALUE(arInitial, 0),
        VALUE(arAllFramesReady, 1),
        VALUE(arError, -1),
        VALUE(mtDebug, 0),
        VALUE(mtInformation, 1),
        VALUE(mtWarning, 2),
        VALUE(mtCritical, 3),
        VALUE(mtFatal, 4),
        VALUE(ccfEnableGraphInspection, 1),
        VALUE(ccfDisableAutoLoading, 2),
        VALUE(ccfDisableLibraryUnloading, 4),
        VALUE(rpGeneral, 0),
        VALUE(rpNoFrameReuse, 1),
        VALUE(rpStrictSpatial, 2),
        VALUE(cfUndefined, 0),
        VALUE(cfGray, 1),
        VALUE(cfRGB, 2),
        VALUE(cfYUV, 3),
        VALUE(stInteger, 0),
        VALUE(stFloat, 1),
        VALUE(mtVideo, 1),
        VALUE(mtAudio, 2),
        VALUE(maReplace, 0),
        VALUE(maAppend, 1),
        VALUE(pcModifiable, 1),
        VALUE(dtUnknown, -1),
        VALUE(dtBinary, 0),
        VALUE(dtUtf8, 1),
        VALUE(cmAuto, -1),
        VALUE(cmForceDisable, 0),
        VALUE(cmForceEnable, 1),
        VALUE(VAPOURSYNTH_API_VERSION, 0x40000),
        VALUE(VS_AUDIO_FRAME_SAMPLES, 3072),
    };
    // No count is compared here, unlike for the function tables, so a new enumerator is pinned
    // only once it has a row of its own.
    for (const EnumValue& value : values)
        EXPECT_EQ(value.value, value.expected) << value.name;
}

} // namespace
