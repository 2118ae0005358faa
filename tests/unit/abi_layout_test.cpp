// The binary layout the frame server's C++ interface fixes, pinned member by member: a plugin
// built against include/avisynth.h calls the frame server through these slots and offsets,
// so a declaration that moves must fail here rather than in a user's script. The expected values
// are the frame server's own (interface 12).
#include "avisynth.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Entries of the linkage table are counted from the first one after Size; each is one member
// function pointer, and the first sits where such a pointer is aligned.
struct LinkageEntry {
    // Printed when a check fails, because the offsets alone would not say which member moved.
    const char* name;
    // Where the compiler really puts the member in this build, taken with offsetof from the
    // declaration under test.
    std::size_t offset;
    // The member's place in the host's table, written as a count and not in bytes, so one list
    // serves targets whose member pointers differ in size. It must come from the host's interface
    // and never be adjusted to match a changed header.
    std::size_t index;
};

// The stride of the table. One type can speak for all the entries because, in the Itanium ABI, a
// member function pointer has the same size whatever its class and signature: two words, 16 bytes
// on a 64-bit target.
constexpr std::size_t kEntry = sizeof(AvsUnusedEntry);
// Padding after Size pushes the first pointer to the next aligned address, so the alignment is
// also its offset: 8 on a 64-bit Itanium target. Should the fields ahead of the first entry
// outgrow that alignment, HasVideo at index 0 would already fail.
constexpr std::size_t kFirstEntry = alignof(AvsUnusedEntry);

// The list names some of the table's entries and skips others, so its indices jump, for example
// from 12 to 14 and from 103 to 131. The skipped ones are still held in place by their successors:
// drop one entry between 103 and 131 and NumComponents lands at index 130, which fails along with
// everything listed after it.
TEST(AbiLayout, LinkageMembersSitAtTheHostsOffsets) {
    // Rows run in rising index order, so the first name reported in a failing run is the nearest
    // listed member at or after the place where the layout changed. A row for a newly declared
    // member belongs at its host index, with the other indices left alone.
    const std::vector<LinkageEntry> entries = {
        {"HasVideo", offsetof(AVS_Linkage, HasVideo), 0},
        {"HasAudio", offsetof(AVS_Linkage, HasAudio), 1},
        {"IsRGB", offsetof(AVS_Linkage, IsRGB), 2},
        {"IsRGB24", offsetof(AVS_Linkage, IsRGB24), 3},
        {"IsRGB32", offsetof(AVS_Linkage, IsRGB32), 4},
        {"IsYUV", offsetof(AVS_Linkage, IsYUV), 5},
        {"IsYUY2", offsetof(AVS_Linkage, IsYUY2), 6},
        {"IsYV24", offsetof(AVS_Linkage, IsYV24), 7},
        {"IsYV16", offsetof(AVS_Linkage, IsYV16), 8},
        {"IsYV12", offsetof(AVS_Linkage, IsYV12), 9},
        {"IsYV411", offsetof(AVS_Linkage, IsYV411), 10},
        {"IsY8", offsetof(AVS_Linkage, IsY8), 11},
        {"IsColorSpace", offsetof(AVS_Linkage, IsColorSpace), 12},
        {"IsPlanar", offsetof(AVS_Linkage, IsPlanar), 14},
        {"BytesFromPixels", offsetof(AVS_Linkage, BytesFromPixels), 20},
        {"RowSize", offsetof(AVS_Linkage, RowSize), 21},
        {"GetPlaneWidthSubsampling", offsetof(AVS_Linkage, GetPlaneWidthSubsampling), 35},
        {"GetPlaneHeightSubsampling", offsetof(AVS_Linkage, GetPlaneHeightSubsampling), 36},
        {"BitsPerPixel", offsetof(AVS_Linkage, BitsPerPixel), 37},
        {"SetFPS", offsetof(AVS_Linkage, SetFPS), 39},
        {"IsSameColorspace", offsetof(AVS_Linkage, IsSameColorspace), 41},
        {"GetPitch", offsetof(AVS_Linkage, GetPitch), 47},
        {"GetRowSize", offsetof(AVS_Linkage, GetRowSize), 48},
        {"GetHeight", offsetof(AVS_Linkage, GetHeight), 49},
        {"VFGetReadPtr", offsetof(AVS_Linkage, VFGetReadPtr), 52},
        {"IsWritable", offsetof(AVS_Linkage, IsWritable), 53},
        {"VFGetWritePtr", offsetof(AVS_Linkage, VFGetWritePtr), 54},
        {"PClip_CONSTRUCTOR0", offsetof(AVS_Linkage, PClip_CONSTRUCTOR0), 56},
        {"PClip_CONSTRUCTOR1", offsetof(AVS_Linkage, PClip_CONSTRUCTOR1), 57},
        {"PClip_CONSTRUCTOR2", offsetof(AVS_Linkage, PClip_CONSTRUCTOR2), 58},
        {"PClip_OPERATOR_ASSIGN0", offsetof(AVS_Linkage, PClip_OPERATOR_ASSIGN0), 59},
        {"PClip_OPERATOR_ASSIGN1", offsetof(AVS_Linkage, PClip_OPERATOR_ASSIGN1), 60},
        {"PClip_DESTRUCTOR", offsetof(AVS_Linkage, PClip_DESTRUCTOR), 61},
        {"PVideoFrame_CONSTRUCTOR0", offsetof(AVS_Linkage, PVideoFrame_CONSTRUCTOR0), 62},
        {"PVideoFrame_CONSTRUCTOR1", offsetof(AVS_Linkage, PVideoFrame_CONSTRUCTOR1), 63},
        {"PVideoFrame_CONSTRUCTOR2", offsetof(AVS_Linkage, PVideoFrame_CONSTRUCTOR2), 64},
        {"PVideoFrame_OPERATOR_ASSIGN0", offsetof(AVS_Linkage, PVideoFrame_OPERATOR_ASSIGN0), 65},
        {"PVideoFrame_OPERATOR_ASSIGN1", offsetof(AVS_Linkage, PVideoFrame_OPERATOR_ASSIGN1), 66},
        {"PVideoFrame_DESTRUCTOR", offsetof(AVS_Linkage, PVideoFrame_DESTRUCTOR), 67},
        {"AVSValue_CONSTRUCTOR0", offsetof(AVS_Linkage, AVSValue_CONSTRUCTOR0), 68},
        {"AVSValue_CONSTRUCTOR1", offsetof(AVS_Linkage, AVSValue_CONSTRUCTOR1), 69},
        {"AVSValue_CONSTRUCTOR2", offsetof(AVS_Linkage, AVSValue_CONSTRUCTOR2), 70},
        {"AVSValue_CONSTRUCTOR3", offsetof(AVS_Linkage, AVSValue_CONSTRUCTOR3), 71},
        {"AVSValue_CONSTRUCTOR4", offsetof(AVS_Linkage, AVSValue_CONSTRUCTOR4), 72},
        {"AVSValue_CONSTRUCTOR5", offsetof(AVS_Linkage, AVSValue_CONSTRUCTOR5), 73},
        {"AVSValue_CONSTRUCTOR6", offsetof(AVS_Linkage, AVSValue_CONSTRUCTOR6), 74},
        {"AVSValue_CONSTRUCTOR7", offsetof(AVS_Linkage, AVSValue_CONSTRUCTOR7), 75},
        {"AVSValue_CONSTRUCTOR8", offsetof(AVS_Linkage, AVSValue_CONSTRUCTOR8), 76},
        {"AVSValue_CONSTRUCTOR9", offsetof(AVS_Linkage, AVSValue_CONSTRUCTOR9), 77},
        {"AVSValue_DESTRUCTOR", offsetof(AVS_Linkage, AVSValue_DESTRUCTOR), 78},
        {"AVSValue_OPERATOR_ASSIGN", offsetof(AVS_Linkage, AVSValue_OPERATOR_ASSIGN), 79},
        {"AVSValue_OPERATOR_INDEX", offsetof(AVS_Linkage, AVSValue_OPERATOR_INDEX), 80},
        {"Defined", offsetof(AVS_Linkage, Defined), 81},
        {"IsClip", offsetof(AVS_Linkage, IsClip), 82},
        {"IsBool", offsetof(AVS_Linkage, IsBool), 83},
        {"IsInt", offsetof(AVS_Linkage, IsInt), 84},
        {"IsFloat", offsetof(AVS_Linkage, IsFloat), 85},
        {"IsString", offsetof(AVS_Linkage, IsString), 86},
        {"IsArray", offsetof(AVS_Linkage, IsArray), 87},
        {"AsClip", offsetof(AVS_Linkage, AsClip), 88},
        {"AsBool1", offsetof(AVS_Linkage, AsBool1), 89},
        {"AsInt1", offsetof(AVS_Linkage, AsInt1), 90},
        {"AsString1", offsetof(AVS_Linkage, AsString1), 91},
        {"AsFloat1", offsetof(AVS_Linkage, AsFloat1), 92},
        {"AsBool2", offsetof(AVS_Linkage, AsBool2), 93},
        {"AsInt2", offsetof(AVS_Linkage, AsInt2), 94},
        {"AsDblDef", offsetof(AVS_Linkage, AsDblDef), 95},
        {"AsFloat2", offsetof(AVS_Linkage, AsFloat2), 96},
        {"AsString2", offsetof(AVS_Linkage, AsString2), 97},
        {"ArraySize", offsetof(AVS_Linkage, ArraySize), 98},
        {"IsLongStrict", offsetof(AVS_Linkage, IsLongStrict), 99},
        {"IsFloatfStrict", offsetof(AVS_Linkage, IsFloatfStrict), 100},
        {"AsLong1", offsetof(AVS_Linkage, AsLong1), 101},
        {"AsLong2", offsetof(AVS_Linkage, AsLong2), 102},
        {"AVSValue_CONSTRUCTOR12", offsetof(AVS_Linkage, AVSValue_CONSTRUCTOR12), 103},
        {"NumComponents", offsetof(AVS_Linkage, NumComponents), 131},
        {"ComponentSize", offsetof(AVS_Linkage, ComponentSize), 132},
        {"BitsPerComponent", offsetof(AVS_Linkage, BitsPerComponent), 133},
        {"Is444", offsetof(AVS_Linkage, Is444), 134},
        {"Is422", offsetof(AVS_Linkage, Is422), 135},
        {"Is420", offsetof(AVS_Linkage, Is420), 136},
        {"IsY", offsetof(AVS_Linkage, IsY), 137},
        {"IsRGB48", offsetof(AVS_Linkage, IsRGB48), 138},
        {"IsRGB64", offsetof(AVS_Linkage, IsRGB64), 139},
        {"IsYUVA", offsetof(AVS_Linkage, IsYUVA), 140},
        {"IsPlanarRGB", offsetof(AVS_Linkage, IsPlanarRGB), 141},
        {"IsPlanarRGBA", offsetof(AVS_Linkage, IsPlanarRGBA), 142},
        {"AVSValue_GetType", offsetof(AVS_Linkage, AVSValue_GetType), 170},
    };
    // With 16-byte entries starting at 8, HasAudio is expected at 8 + 1 * 16 = 24 and
    // BytesFromPixels at 8 + 20 * 16 = 328. EXPECT_EQ lets the loop go on after a mismatch, so one
    // run shows how far a shift reaches.
    for (const LinkageEntry& e : entries)
        EXPECT_EQ(e.offset, kFirstEntry + e.index * kEntry) << e.name;
    // 207 member pointers, then one plain pointer.
    EXPECT_EQ(offsetof(AVS_Linkage, unusedNeoEnvironment), kFirstEntry + 207 * kEntry);
    // The total size catches what the offsets cannot: a member added behind the last pointer. On a
    // 64-bit Itanium target the sum is 8 + 207 * 16 + 8 = 3328, with no padding at the end.
    EXPECT_EQ(sizeof(AVS_Linkage), kFirstEntry + 207 * kEntry + sizeof(void*));
}

#if defined(__GNUC__) || defined(__clang__)
// In the Itanium C++ ABI a pointer to a virtual member function holds the function's byte offset
// in the vtable: plus one on x86 and most machines, doubled in the adjustment word on ARM.
template <class F> long slotOf(F function) {
    // Mirrors the two words of a member function pointer so that they can be read as integers; C++
    // offers no conversion from such a pointer to a number.
    struct Words {
        // For a virtual function this is derived from its vtable offset. For a non-virtual one it
        // is the code address, so a function that loses its virtual keyword gives a number far
        // from any expected slot and the check fails.
        std::intptr_t ptr;
        // Not used in the result, but it has to be here so that the struct has the full size that
        // is copied.
        std::intptr_t adj;
    } words{};
    // Guards the copy below: if a member pointer had another size, memcpy would read past it or
    // leave part of it out. Such a target stops at compile time instead of reporting false slots.
    static_assert(sizeof(F) == sizeof(Words), "a member function pointer of two words");
    // Copying the bytes is the defined way to look at the representation; reading the pointer
    // through a cast to Words would break the aliasing rules.
    std::memcpy(&words, &function, sizeof words);
#if defined(__arm__) || defined(__aarch64__)
    // The virtual mark is kept in the other word here, so the first one is the plain byte offset:
    // slot 3 on a 64-bit machine is 24, and 24 / 8 = 3.
    return static_cast<long>(words.ptr / static_cast<std::intptr_t>(sizeof(void*)));
#else
    // Taking off the one restores the byte offset before it is divided. On a 64-bit machine
    // GetFrame in slot 1 is stored as 9, and (9 - 1) / 8 = 1; slot 0 is stored as 1, which keeps
    // it distinct from a null pointer.
    return static_cast<long>((words.ptr - 1) / static_cast<std::intptr_t>(sizeof(void*)));
#endif
}

// One row of a vtable check. The measured slot is worked out while the list is being built, so
// expectSlots only has to compare plain numbers and needs no template.
struct Slot {
    const char* name;
    // Measured by slotOf from this build's declaration.
    long slot;
    // The host's number for the function, counted from 0 at the first entry a vtable pointer leads
    // to.
    long expected;
};

// Shared by the clip and environment tests. It reports every row that differs instead of stopping
// at the first, since one virtual inserted in the middle moves all those behind it by one and the
// earliest name in the output points to the spot.
void expectSlots(const std::vector<Slot>& slots) {
    for (const Slot& s : slots)
        EXPECT_EQ(s.slot, s.expected) << s.name;
}

// The destructor's two slots (complete and deleting) come last in IClip, first in
// IScriptEnvironment; the first virtual a derived class adds shows where the base's table ends.
struct ClipProbe : IClip {
    // Only its address is taken, so no ClipProbe is ever created and the empty body never runs. It
    // must not share a name and signature with a virtual of IClip, or it would override that one
    // and take over its slot instead of opening a new one.
    virtual void added() {}
};

// Order of declaration decides the slots, so moving a virtual in IClip breaks plugins even when
// every signature stays the same.
TEST(AbiLayout, ClipVirtualsSitInTheHostsSlots) {
    // The language does not allow the address of a destructor to be taken, so its place is
    // inferred: six functions fill slots 0 to 5, the destructor needs 6 and 7, and the probe's
    // function must then come out at 8. A virtual added to IClip would push it to 9.
    expectSlots({
        {"GetVersion", slotOf(&IClip::GetVersion), 0},
        {"GetFrame", slotOf(&IClip::GetFrame), 1},
        {"GetParity", slotOf(&IClip::GetParity), 2},
        {"GetAudio", slotOf(&IClip::GetAudio), 3},
        {"SetCacheHints", slotOf(&IClip::SetCacheHints), 4},
        {"GetVideoInfo", slotOf(&IClip::GetVideoInfo), 5},
        {"first slot after the destructor", slotOf(&ClipProbe::added), 8},
    });
}

// Placeholders carry the name of the host's function they stand for.
TEST(AbiLayout, EnvironmentVirtualsSitInTheHostsSlots) {
    // The rows start at 2, behind the destructor's pair, and run to 80 without a gap, placeholders
    // included, because a slot nobody calls still has to take up its room. Each row also names its
    // member, so removing or renaming a placeholder stops the build here. slotOf deduces its type
    // from the bare name, which works only while that name is not overloaded.
    expectSlots({
        {"GetCPUFlags", slotOf(&IScriptEnvironment::GetCPUFlags), 2},
        {"SaveString", slotOf(&IScriptEnvironment::SaveString), 3},
        {"Sprintf", slotOf(&IScriptEnvironment::Sprintf), 4},
        {"VSprintf", slotOf(&IScriptEnvironment::VSprintf), 5},
        {"ThrowError", slotOf(&IScriptEnvironment::ThrowError), 6},
        {"AddFunction", slotOf(&IScriptEnvironment::AddFunction), 7},
        {"FunctionExists", slotOf(&IScriptEnvironment::FunctionExists), 8},
        {"Invoke", slotOf(&IScriptEnvironment::Invoke), 9},
        {"unusedVariables (GetVar)", slotOf(&IScriptEnvironment::unusedVariables), 10},
        {"unusedSetVariable (SetVar)", slotOf(&IScriptEnvironment::unusedSetVariable), 11},
        {"unusedSetGlobal (SetGlobalVar)", slotOf(&IScriptEnvironment::unusedSetGlobal), 12},
        {"unusedPushContext (PushContext)", slotOf(&IScriptEnvironment::unusedPushContext), 13},
        {"unusedPopContext (PopContext)", slotOf(&IScriptEnvironment::unusedPopContext), 14},
        {"NewVideoFrame", slotOf(&IScriptEnvironment::NewVideoFrame), 15},
        {"MakeWritable", slotOf(&IScriptEnvironment::MakeWritable), 16},
        {"BitBlt", slotOf(&IScriptEnvironment::BitBlt), 17},
        {"unusedAtExit (AtExit)", slotOf(&IScriptEnvironment::unusedAtExit), 18},
        {"CheckVersion", slotOf(&IScriptEnvironment::CheckVersion), 19},
        {"unusedSubframe (Subframe)", slotOf(&IScriptEnvironment::unusedSubframe), 20},
        {"unusedMemoryMax (SetMemoryMax)", slotOf(&IScriptEnvironment::unusedMemoryMax), 21},
        {"unusedWorkingDir (SetWorkingDir)", slotOf(&IScriptEnvironment::unusedWorkingDir), 22},
        {"unusedManageCache (ManageCache)", slotOf(&IScriptEnvironment::unusedManageCache), 23},
        {"unusedChromaAlignment (PlanarChromaAlignment)",
         slotOf(&IScriptEnvironment::unusedChromaAlignment), 24},
        {"unusedSubframePlanar (SubframePlanar)", slotOf(&IScriptEnvironment::unusedSubframePlanar),
         25},
        {"unusedDeleteEnvironment (DeleteScriptEnvironment)",
         slotOf(&IScriptEnvironment::unusedDeleteEnvironment), 26},
        {"unusedApplyMessage (ApplyMessage)", slotOf(&IScriptEnvironment::unusedApplyMessage), 27},
        {"GetAVSLinkage", slotOf(&IScriptEnvironment::GetAVSLinkage), 28},
        {"unusedVariableOr (GetVarDef)", slotOf(&IScriptEnvironment::unusedVariableOr), 29},
        {"unusedSubframePlanarA (SubframePlanarA)",
         slotOf(&IScriptEnvironment::unusedSubframePlanarA), 30},
        {"copyFrameProps", slotOf(&IScriptEnvironment::copyFrameProps), 31},
        {"getFramePropsRO", slotOf(&IScriptEnvironment::getFramePropsRO), 32},
        {"getFramePropsRW", slotOf(&IScriptEnvironment::getFramePropsRW), 33},
        {"propNumKeys", slotOf(&IScriptEnvironment::propNumKeys), 34},
        {"propGetKey", slotOf(&IScriptEnvironment::propGetKey), 35},
        {"propNumElements", slotOf(&IScriptEnvironment::propNumElements), 36},
        {"propGetType", slotOf(&IScriptEnvironment::propGetType), 37},
        {"propGetInt", slotOf(&IScriptEnvironment::propGetInt), 38},
        {"propGetFloat", slotOf(&IScriptEnvironment::propGetFloat), 39},
        {"propGetData", slotOf(&IScriptEnvironment::propGetData), 40},
        {"propGetDataSize", slotOf(&IScriptEnvironment::propGetDataSize), 41},
        {"unusedPropGetClip (propGetClip)", slotOf(&IScriptEnvironment::unusedPropGetClip), 42},
        {"unusedPropGetFrame (propGetFrame)", slotOf(&IScriptEnvironment::unusedPropGetFrame), 43},
        {"propDeleteKey", slotOf(&IScriptEnvironment::propDeleteKey), 44},
        {"propSetInt", slotOf(&IScriptEnvironment::propSetInt), 45},
        {"propSetFloat", slotOf(&IScriptEnvironment::propSetFloat), 46},
        {"propSetData", slotOf(&IScriptEnvironment::propSetData), 47},
        {"unusedPropSetClip (propSetClip)", slotOf(&IScriptEnvironment::unusedPropSetClip), 48},
        {"unusedPropSetFrame (propSetFrame)", slotOf(&IScriptEnvironment::unusedPropSetFrame), 49},
        {"unusedPropIntArray (propGetIntArray)", slotOf(&IScriptEnvironment::unusedPropIntArray),
         50},
        {"unusedPropFloatArray (propGetFloatArray)",
         slotOf(&IScriptEnvironment::unusedPropFloatArray), 51},
        {"unusedPropSetIntArray (propSetIntArray)",
         slotOf(&IScriptEnvironment::unusedPropSetIntArray), 52},
        {"unusedPropSetFloatArray (propSetFloatArray)",
         slotOf(&IScriptEnvironment::unusedPropSetFloatArray), 53},
        {"unusedCreateMap (createMap)", slotOf(&IScriptEnvironment::unusedCreateMap), 54},
        {"unusedFreeMap (freeMap)", slotOf(&IScriptEnvironment::unusedFreeMap), 55},
        {"unusedClearMap (clearMap)", slotOf(&IScriptEnvironment::unusedClearMap), 56},
        {"NewVideoFrameP", slotOf(&IScriptEnvironment::NewVideoFrameP), 57},
        {"GetEnvProperty", slotOf(&IScriptEnvironment::GetEnvProperty), 58},
        {"unusedAllocate (Allocate)", slotOf(&IScriptEnvironment::unusedAllocate), 59},
        {"unusedFree (Free)", slotOf(&IScriptEnvironment::unusedFree), 60},
        {"unusedVarTry (GetVarTry)", slotOf(&IScriptEnvironment::unusedVarTry), 61},
        {"unusedVarBool (GetVarBool)", slotOf(&IScriptEnvironment::unusedVarBool), 62},
        {"unusedVarInt (GetVarInt)", slotOf(&IScriptEnvironment::unusedVarInt), 63},
        {"unusedVarDouble (GetVarDouble)", slotOf(&IScriptEnvironment::unusedVarDouble), 64},
        {"unusedVarString (GetVarString)", slotOf(&IScriptEnvironment::unusedVarString), 65},
        {"unusedVarLong (GetVarLong)", slotOf(&IScriptEnvironment::unusedVarLong), 66},
        {"unusedInvokeTry (InvokeTry)", slotOf(&IScriptEnvironment::unusedInvokeTry), 67},
        {"unusedInvoke2 (Invoke2)", slotOf(&IScriptEnvironment::unusedInvoke2), 68},
        {"unusedInvoke2Try (Invoke2Try)", slotOf(&IScriptEnvironment::unusedInvoke2Try), 69},
        {"unusedInvoke3 (Invoke3)", slotOf(&IScriptEnvironment::unusedInvoke3), 70},
        {"unusedInvoke3Try (Invoke3Try)", slotOf(&IScriptEnvironment::unusedInvoke3Try), 71},
        {"unusedPropertyWritable (MakePropertyWritable)",
         slotOf(&IScriptEnvironment::unusedPropertyWritable), 72},
        {"unusedIntSaturated (propGetIntSaturated)",
         slotOf(&IScriptEnvironment::unusedIntSaturated), 73},
        {"unusedFloatSaturated (propGetFloatSaturated)",
         slotOf(&IScriptEnvironment::unusedFloatSaturated), 74},
        {"unusedDataTypeHint (propGetDataTypeHint)",
         slotOf(&IScriptEnvironment::unusedDataTypeHint), 75},
        {"unusedSetDataHinted (propSetDataH)", slotOf(&IScriptEnvironment::unusedSetDataHinted),
         76},
        {"unusedGlobalLock (AcquireGlobalLock)", slotOf(&IScriptEnvironment::unusedGlobalLock), 77},
        {"unusedGlobalUnlock (ReleaseGlobalLock)", slotOf(&IScriptEnvironment::unusedGlobalUnlock),
         78},
        {"unusedApplyMessageEx (ApplyMessageEx)", slotOf(&IScriptEnvironment::unusedApplyMessageEx),
         79},
        {"GetCPUFlagsEx", slotOf(&IScriptEnvironment::GetCPUFlagsEx), 80},
    });
}
#endif

// Plugin and host read the same VideoInfo object in memory, so each field must start at the same
// byte on both sides. The numbers are literal, not built from sizeof, because the struct's layout
// is expected to be the same whatever the pointer size.
TEST(AbiLayout, ClipDescriptionFieldsSitAtTheHostsOffsets) {
    EXPECT_EQ(offsetof(VideoInfo, width), 0u);
    EXPECT_EQ(offsetof(VideoInfo, height), 4u);
    EXPECT_EQ(offsetof(VideoInfo, fps_numerator), 8u);
    EXPECT_EQ(offsetof(VideoInfo, fps_denominator), 12u);
    EXPECT_EQ(offsetof(VideoInfo, num_frames), 16u);
    EXPECT_EQ(offsetof(VideoInfo, pixel_type), 20u);
    EXPECT_EQ(offsetof(VideoInfo, audio_samples_per_second), 24u);
    EXPECT_EQ(offsetof(VideoInfo, sample_type), 28u);
    // The step from here to nchannels at 40 is eight bytes, where the fields before it take four
    // each. A 4-byte sample count would move nchannels to 36 and fail the next check.
    EXPECT_EQ(offsetof(VideoInfo, num_audio_samples), 32u);
    EXPECT_EQ(offsetof(VideoInfo, nchannels), 40u);
    EXPECT_EQ(offsetof(VideoInfo, image_type), 44u);
    // 44 plus the last four-byte field gives 48, so nothing follows image_type and there is no
    // padding at the end.
    EXPECT_EQ(sizeof(VideoInfo), 48u);
}

// Pixel types are data a plugin reads from the host's clips: a few from each family, as the host
// numbers them.
TEST(AbiLayout, PixelTypesHaveTheHostsValues) {
    // A hexadecimal literal with the top bit set is unsigned, while the pixel types are compared
    // as int. The cast keeps the bit pattern and makes both sides signed, so they match as the
    // same negative number and no signed-unsigned comparison arises.
    EXPECT_EQ(VideoInfo::CS_YV12, static_cast<int>(0xA0000008u));
    EXPECT_EQ(VideoInfo::CS_I420, static_cast<int>(0xA0000010u));
    EXPECT_EQ(VideoInfo::CS_YV411, static_cast<int>(0xA0000309u));
    EXPECT_EQ(VideoInfo::CS_YUV420P10, static_cast<int>(0xA0050008u));
    EXPECT_EQ(VideoInfo::CS_YUVA444PS, static_cast<int>(0x8802030Bu));
    EXPECT_EQ(VideoInfo::CS_Y16, static_cast<int>(0xE0010000u));
    EXPECT_EQ(VideoInfo::CS_RGBAP12, static_cast<int>(0x90060002u));
    // From here the top bit is clear and the literals fit in an int, so they need no cast.
    EXPECT_EQ(VideoInfo::CS_BGR24, 0x50000001);
    EXPECT_EQ(VideoInfo::CS_BGR64, 0x50010002);
    EXPECT_EQ(VideoInfo::CS_YUY2, 0x60000004);
    // These three are not pixel types but numbers of the threading handshake: the host passes
    // CACHE_GET_MTMODE to a filter's SetCacheHints and takes the result as its threading mode. A
    // wrong value here could make the host run a filter under a mode it did not ask for.
    EXPECT_EQ(CACHE_GET_MTMODE, 509);
    EXPECT_EQ(MT_NICE_FILTER, 1);
    EXPECT_EQ(MT_MULTI_INSTANCE, 2);
}

// Script values, clip and frame handles cross the boundary by value: their bytes are the layout.
TEST(AbiLayout, ValuesAndHandlesAreLaidOutAsTheHostLaysThemOut) {
    // The checks below spell out the 16 bytes: the type in bytes 0 and 1, the element count in 2
    // and 3, the payload from byte 8.
    EXPECT_EQ(sizeof(AVSValue), 16u);
    // A handle has to be exactly one pointer; an extra member or a virtual function in it would
    // change how it is passed and stored.
    EXPECT_EQ(sizeof(PClip), sizeof(void*));
    EXPECT_EQ(sizeof(PVideoFrame), sizeof(void*));
    // The vtable pointer, then the reference count: a long, padded to a pointer.
    EXPECT_EQ(sizeof(IClip), 2 * sizeof(void*));

    // The value is inspected through its raw bytes and not through AsInt or IsInt, since accessors
    // that agreed with a misplaced field would hide the mistake.
    const AVSValue number(7);
    unsigned char bytes[sizeof(AVSValue)];
    std::memcpy(bytes, &number, sizeof bytes);
    short type = 0;
    int value = 0;
    std::memcpy(&type, bytes, sizeof type);
    // The payload sits at 8, not straight after the two shorts, so that an eight-byte member of it
    // is aligned.
    std::memcpy(&value, bytes + 8, sizeof value);
    // The type is a letter stored in a short; both sides are promoted to int for the comparison.
    EXPECT_EQ(type, 'i');
    EXPECT_EQ(value, 7);

    // The elements are of two different kinds on purpose of no importance to the result: only the
    // array's own tag and count are checked, not what it holds.
    const AVSValue values[] = {AVSValue(1), AVSValue(2.5)};
    const AVSValue array(values, 2);
    short size = 0;
    // The whole buffer is overwritten, and type is read again after it, so nothing from the
    // integer case can satisfy the array checks.
    std::memcpy(bytes, &array, sizeof bytes);
    std::memcpy(&type, bytes, sizeof type);
    std::memcpy(&size, bytes + 2, sizeof size);
    EXPECT_EQ(type, 'a');
    // Reading the count as a short at byte 2 also pins its width: were it wider or placed
    // elsewhere, these two bytes would not be expected to hold 2.
    EXPECT_EQ(size, 2);
}

} // namespace
