// The host's VapourSynth core without plugins: maps, formats and frames as the interface defines
// them, since plugins rely on each of these behaviours.
#include "vs_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using host::vs::api;

// Gives each test an empty map of its own: googletest builds a new fixture object per test, so
// keys set in one cannot reach another. No core is created, as the map functions used here take
// none.
class VsMap : public ::testing::Test {
  protected:
    const VSAPI* vsapi = api();
    // Calls api() itself instead of reading vsapi, so it does not depend on the order of the two
    // members.
    host::vs::Map map{api()->createMap()};
};

TEST_F(VsMap, ValuesAppendAndReplace) {
    VSMap* m = map.get();
    EXPECT_EQ(vsapi->mapSetInt(m, "a", 1, maReplace), 0);
    // The key now holds {1, 2}, hence a count of 2 and a 2 at index 1.
    EXPECT_EQ(vsapi->mapSetInt(m, "a", 2, maAppend), 0);
    EXPECT_EQ(vsapi->mapNumElements(m, "a"), 2);
    EXPECT_EQ(vsapi->mapGetInt(m, "a", 1, nullptr), 2);
    // Replacing drops the whole list, not just its first element: {1, 2} becomes {3}.
    EXPECT_EQ(vsapi->mapSetInt(m, "a", 3, maReplace), 0);
    EXPECT_EQ(vsapi->mapNumElements(m, "a"), 1);
    // Appending another type to a key is refused and leaves the key as it was.
    EXPECT_NE(vsapi->mapSetFloat(m, "a", 1.5, maAppend), 0);
    EXPECT_EQ(vsapi->mapGetType(m, "a"), ptInt);
    // Unlike an append, a replacement may change the key's type.
    EXPECT_EQ(vsapi->mapSetFloat(m, "a", 1.5, maReplace), 0);
    EXPECT_EQ(vsapi->mapGetType(m, "a"), ptFloat);

    // The zero byte in the middle shows that the given size counts: measured as a C string, the
    // data would end after one byte.
    const char bytes[] = {'x', '\0', 'y'};
    EXPECT_EQ(vsapi->mapSetData(m, "d", bytes, 3, dtBinary, maReplace), 0);
    EXPECT_EQ(vsapi->mapGetDataSize(m, "d", 0, nullptr), 3);
    EXPECT_EQ(std::memcmp(vsapi->mapGetData(m, "d", 0, nullptr), bytes, 3), 0);
    EXPECT_EQ(vsapi->mapGetDataTypeHint(m, "d", 0, nullptr), dtBinary);
    // A size of -1 has the map measure the text up to its terminator, which is not counted: 4 for
    // "text".
    EXPECT_EQ(vsapi->mapSetData(m, "s", "text", -1, dtUtf8, maReplace), 0);
    EXPECT_EQ(vsapi->mapGetDataSize(m, "s", 0, nullptr), 4);

    const int64_t ints[] = {4, 5, 6};
    EXPECT_EQ(vsapi->mapSetIntArray(m, "ints", ints, 3), 0);
    int error = 0;
    const int64_t* read = vsapi->mapGetIntArray(m, "ints", &error);
    // Stops the test here if the read failed, before the pointer is dereferenced.
    ASSERT_EQ(error, peSuccess);
    EXPECT_EQ(read[2], 6);
}

TEST_F(VsMap, KeysAreSortedAndCheckedForSpelling) {
    VSMap* m = map.get();
    for (const char* key : {"zeta", "_Alpha", "beta"})
        EXPECT_EQ(vsapi->mapSetInt(m, key, 1, maReplace), 0) << key;
    // One key per spelling rule: not empty, no leading digit, no space, no dash. A refused key
    // must not be stored either, so the count below stays at the three good ones.
    for (const char* key : {"", "9lives", "with space", "dash-ed"})
        EXPECT_NE(vsapi->mapSetInt(m, key, 1, maReplace), 0) << key;
    ASSERT_EQ(vsapi->mapNumKeys(m), 3);
    // The order is by character code, not by insertion: '_' comes before the lowercase letters.
    EXPECT_STREQ(vsapi->mapGetKey(m, 0), "_Alpha");
    EXPECT_STREQ(vsapi->mapGetKey(m, 1), "beta");
    EXPECT_STREQ(vsapi->mapGetKey(m, 2), "zeta");
    // The result tells whether a key was removed, so deleting it a second time gives 0 and is no
    // error.
    EXPECT_EQ(vsapi->mapDeleteKey(m, "beta"), 1);
    EXPECT_EQ(vsapi->mapDeleteKey(m, "beta"), 0);
    // A missing key counts as -1, which keeps it apart from a key that exists with no elements.
    EXPECT_EQ(vsapi->mapNumElements(m, "beta"), -1);
    EXPECT_EQ(vsapi->mapGetType(m, "beta"), ptUnset);
}

TEST_F(VsMap, FailedReadsSayWhy) {
    VSMap* m = map.get();
    vsapi->mapSetInt(m, "i", 7, maReplace);
    struct Case {
        const char* key;
        int index;
        int expected;
    };
    // "i" has one element, so index 1 is the first past its end; a negative index gets the same
    // answer as one too large.
    for (const Case& c : {Case{"i", 0, peSuccess}, Case{"none", 0, peUnset}, Case{"i", 1, peIndex},
                          Case{"i", -1, peIndex}}) {
        // Starts at a value that is none of the expected codes, so a read that leaves it unwritten
        // fails even where success is expected.
        int error = -1;
        vsapi->mapGetInt(m, c.key, c.index, &error);
        EXPECT_EQ(error, c.expected) << c.key << "[" << c.index << "]";
    }
    int error = -1;
    // Numbers are not converted between types: an integer read as a float is a type error, not
    // 7.0.
    vsapi->mapGetFloat(m, "i", 0, &error);
    EXPECT_EQ(error, peType);
    EXPECT_EQ(vsapi->mapGetData(m, "i", 0, &error), nullptr);
    EXPECT_EQ(error, peType);
}

TEST_F(VsMap, SaturatedReadsClampToTheNarrowerType) {
    VSMap* m = map.get();
    // The low 32 bits of 2^40 are all zero, so a plain cut to int would give 0 and not the limit.
    // The negative value goes to index 1 of the same key.
    vsapi->mapSetInt(m, "big", int64_t{1} << 40, maReplace);
    vsapi->mapSetInt(m, "big", -(int64_t{1} << 40), maAppend);
    vsapi->mapSetFloat(m, "huge", 1e300, maReplace);
    EXPECT_EQ(vsapi->mapGetIntSaturated(m, "big", 0, nullptr), std::numeric_limits<int>::max());
    EXPECT_EQ(vsapi->mapGetIntSaturated(m, "big", 1, nullptr), std::numeric_limits<int>::min());
    EXPECT_EQ(vsapi->mapGetFloatSaturated(m, "huge", 0, nullptr),
              std::numeric_limits<float>::max());
}

TEST_F(VsMap, AnErrorReplacesTheContent) {
    VSMap* m = map.get();
    vsapi->mapSetInt(m, "i", 7, maReplace);
    EXPECT_EQ(vsapi->mapGetError(m), nullptr);
    vsapi->mapSetError(m, "Mottle: broken");
    EXPECT_STREQ(vsapi->mapGetError(m), "Mottle: broken");
    // "i" is gone, and the error itself counts as the one key left.
    EXPECT_EQ(vsapi->mapNumKeys(m), 1);
    int error = 0;
    vsapi->mapGetInt(m, "i", 0, &error);
    // A read from a map in error reports the error state, not that the key is unset.
    EXPECT_EQ(error, peError);
    // Clearing also lifts the error state, so the map can be used again.
    vsapi->clearMap(m);
    EXPECT_EQ(vsapi->mapGetError(m), nullptr);
    EXPECT_EQ(vsapi->mapNumKeys(m), 0);
}

TEST_F(VsMap, CopiesReplaceKeysTheyShare) {
    host::vs::Map other(vsapi->createMap());
    vsapi->mapSetInt(map.get(), "a", 1, maReplace);
    vsapi->mapSetInt(map.get(), "b", 2, maReplace);
    vsapi->mapSetInt(other.get(), "a", 9, maReplace);
    vsapi->mapSetInt(other.get(), "c", 3, maReplace);
    // Source first, destination second: {a: 1, b: 2} onto {a: 9, c: 3} gives {a: 1, b: 2, c: 3}.
    // Had "a" been appended to, index 0 would still read 9.
    vsapi->copyMap(map.get(), other.get());
    EXPECT_EQ(vsapi->mapNumKeys(other.get()), 3);
    EXPECT_EQ(vsapi->mapGetInt(other.get(), "a", 0, nullptr), 1);
    EXPECT_EQ(vsapi->mapGetInt(other.get(), "c", 0, nullptr), 3);
}

TEST(VsFormats, PresetsHaveTheirIdsAndNames) {
    const VSAPI* vsapi = api();
    struct Case {
        // ssw and ssh are powers of two: 1 halves the chroma planes' width or height, 2 quarters
        // it.
        int family, type, bits, ssw, ssh;
        uint32_t preset;
        const char* name;
        int bytes, planes;
    };
    const Case cases[] = {
        {cfGray, stInteger, 8, 0, 0, pfGray8, "Gray8", 1, 1},
        {cfGray, stInteger, 12, 0, 0, pfGray12, "Gray12", 2, 1},
        {cfGray, stFloat, 32, 0, 0, pfGrayS, "GrayS", 4, 1},
        {cfYUV, stInteger, 8, 1, 1, pfYUV420P8, "YUV420P8", 1, 3},
        {cfYUV, stInteger, 10, 1, 0, pfYUV422P10, "YUV422P10", 2, 3},
        {cfYUV, stInteger, 8, 2, 2, pfYUV410P8, "YUV410P8", 1, 3},
        {cfYUV, stInteger, 8, 2, 0, pfYUV411P8, "YUV411P8", 1, 3},
        {cfYUV, stInteger, 8, 0, 1, pfYUV440P8, "YUV440P8", 1, 3},
        {cfYUV, stFloat, 16, 0, 0, pfYUV444PH, "YUV444PH", 2, 3},
        {cfYUV, stFloat, 32, 0, 0, pfYUV444PS, "YUV444PS", 4, 3},
        {cfRGB, stInteger, 8, 0, 0, pfRGB24, "RGB24", 1, 3},
        {cfRGB, stInteger, 10, 0, 0, pfRGB30, "RGB30", 2, 3},
        {cfRGB, stFloat, 32, 0, 0, pfRGBS, "RGBS", 4, 3},
    };
    for (const Case& c : cases) {
        VSVideoFormat format;
        ASSERT_TRUE(
            vsapi->queryVideoFormat(&format, c.family, c.type, c.bits, c.ssw, c.ssh, nullptr))
            << c.name;
        EXPECT_EQ(format.bytesPerSample, c.bytes) << c.name;
        EXPECT_EQ(format.numPlanes, c.planes) << c.name;
        EXPECT_EQ(vs_support::formatName(format), c.name);
        EXPECT_EQ(vsapi->queryVideoFormatID(c.family, c.type, c.bits, c.ssw, c.ssh, nullptr),
                  c.preset)
            << c.name;
        VSVideoFormat byId;
        ASSERT_TRUE(vsapi->getVideoFormatByID(&byId, c.preset, nullptr)) << c.name;
        // Going by values and going by id must fill the struct alike in every field; a bytewise
        // comparison works because it holds only ints, without padding.
        EXPECT_EQ(std::memcmp(&byId, &format, sizeof format), 0) << c.name;
    }
    // A valid format need not have a preset: with a shift of 3 there is no customary name such as
    // 420, so the name spells out both shifts.
    VSVideoFormat odd;
    ASSERT_TRUE(vsapi->queryVideoFormat(&odd, cfYUV, stInteger, 8, 3, 0, nullptr));
    EXPECT_EQ(vs_support::formatName(odd), "YUVssw3ssh0P8");
}

TEST(VsFormats, CombinationsWithoutAFormatAreRefused) {
    const VSAPI* vsapi = api();
    struct Case {
        const char* why;
        int family, type, bits, ssw, ssh;
    };
    // Each row breaks one rule and keeps its other values acceptable, so a failure points at that
    // rule.
    const Case cases[] = {
        {"subsampled RGB", cfRGB, stInteger, 8, 1, 1},
        {"subsampled Gray", cfGray, stInteger, 8, 1, 0},
        {"8-bit float", cfYUV, stFloat, 8, 0, 0},
        {"7 bits", cfGray, stInteger, 7, 0, 0},
        {"33 bits", cfGray, stInteger, 33, 0, 0},
        {"subsampling 5", cfYUV, stInteger, 8, 5, 0},
        {"no family", 7, stInteger, 8, 0, 0},
    };
    for (const Case& c : cases) {
        VSVideoFormat format;
        EXPECT_FALSE(
            vsapi->queryVideoFormat(&format, c.family, c.type, c.bits, c.ssw, c.ssh, nullptr))
            << c.why;
        // An id of 0 stands for no format, so both queries must refuse the same combinations.
        EXPECT_EQ(vsapi->queryVideoFormatID(c.family, c.type, c.bits, c.ssw, c.ssh, nullptr), 0u)
            << c.why;
    }
}

class VsFrames : public ::testing::Test {
  protected:
    // The test's own references go first; a frame still alive after that was leaked by the test or
    // by the host.
    void TearDown() override {
        frames.clear();
        EXPECT_EQ(core.liveFrames(), 0);
        EXPECT_TRUE(core.misuse().empty());
    }
    // The fixture owns the frame. The returned pointer is borrowed, holds no reference of its own,
    // and must not be freed by the test.
    VSFrame* make(uint32_t id, int width, int height, const VSFrame* props = nullptr) {
        VSVideoFormat format;
        vsapi->getVideoFormatByID(&format, id, core.get());
        VSFrame* frame = vsapi->newVideoFrame(&format, width, height, props, core.get());
        frames.emplace_back(frame);
        return frame;
    }
    // Takes over a frame that a test got straight from the interface, so that TearDown releases it
    // too.
    VSFrame* keep(VSFrame* frame) {
        frames.emplace_back(frame);
        return frame;
    }

    const VSAPI* vsapi = api();
    host::vs::Core core{1};
    // Declared after the core so that it is destroyed before it: frames must not outlive their
    // core.
    std::vector<host::vs::Frame> frames;
};

TEST_F(VsFrames, PlanesHaveAlignedStridesAndSubsampledSizes) {
    VSFrame* frame = make(pfYUV410P8, 44, 20);
    // Both shifts are 2 here: 44 >> 2 = 11 and 20 >> 2 = 5.
    const int widths[] = {44, 11, 11};
    const int heights[] = {20, 5, 5};
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(vsapi->getFrameWidth(frame, p), widths[p]);
        EXPECT_EQ(vsapi->getFrameHeight(frame, p), heights[p]);
        EXPECT_EQ(vsapi->getStride(frame, p) % 32, 0);
        EXPECT_GE(vsapi->getStride(frame, p), widths[p]);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(vsapi->getReadPtr(frame, p)) % 32, 0u);
    }
    // A plane the format lacks gives null, not memory of another plane.
    EXPECT_EQ(vsapi->getReadPtr(frame, 3), nullptr);
    VSFrame* wide = make(pfGrayS, 9, 2);
    // Strides count bytes, not samples: 9 floats take 36.
    EXPECT_GE(vsapi->getStride(wide, 0), 36);
    EXPECT_EQ(vsapi->getReadPtr(wide, 1), nullptr);
}

TEST_F(VsFrames, SharedPlanesAreCopiedOnWrite) {
    VSFrame* source = make(pfYUV420P8, 16, 8);
    for (int p = 0; p < 3; ++p)
        std::memset(vsapi->getWritePtr(source, p), 10 + p, 4);
    // A null source asks for a newly allocated plane, whose entry in planes is not used; the other
    // two name the plane to share.
    const VSFrame* planeSrc[3] = {source, nullptr, source};
    const int planes[3] = {0, 0, 2};
    VSVideoFormat format = *vsapi->getVideoFrameFormat(source);
    VSFrame* mixed =
        keep(vsapi->newVideoFrame2(&format, 16, 8, planeSrc, planes, source, core.get()));
    // Equal addresses mean the memory is shared, not copied.
    EXPECT_EQ(vsapi->getReadPtr(mixed, 0), vsapi->getReadPtr(source, 0));
    EXPECT_NE(vsapi->getReadPtr(mixed, 1), vsapi->getReadPtr(source, 1));
    EXPECT_EQ(vsapi->getReadPtr(mixed, 2), vsapi->getReadPtr(source, 2));
    // Writing to a shared plane gives the writer its own copy; the source keeps its samples.
    uint8_t* written = vsapi->getWritePtr(mixed, 0);
    EXPECT_NE(written, vsapi->getReadPtr(source, 0));
    // The private copy starts with the shared samples, so a filter may change just some of them.
    EXPECT_EQ(written[0], 10);
    written[0] = 99;
    EXPECT_EQ(vsapi->getReadPtr(source, 0)[0], 10);

    VSFrame* copy = keep(vsapi->copyFrame(source, core.get()));
    // A copied frame shares its planes until one is written; the 11 below is plane 1's fill, 10 +
    // 1.
    EXPECT_EQ(vsapi->getReadPtr(copy, 1), vsapi->getReadPtr(source, 1));
    vsapi->getWritePtr(copy, 1)[0] = 77;
    EXPECT_EQ(vsapi->getReadPtr(source, 1)[0], 11);
    // A plane nobody else holds is written in place.
    const uint8_t* own = vsapi->getReadPtr(mixed, 1);
    EXPECT_EQ(vsapi->getWritePtr(mixed, 1), own);
}

TEST_F(VsFrames, PropertiesComeFromThePropertySourceAndStayApart) {
    VSFrame* source = make(pfGray8, 4, 4);
    VSMap* props = vsapi->getFramePropertiesRW(source);
    vsapi->mapSetInt(props, "_Matrix", 1, maReplace);
    vsapi->mapSetData(props, "Name", "first", -1, dtUtf8, maReplace);
    VSFrame* derived = make(pfGray8, 4, 4, source);
    const VSMap* copied = vsapi->getFramePropertiesRO(derived);
    EXPECT_EQ(vsapi->mapGetInt(copied, "_Matrix", 0, nullptr), 1);
    EXPECT_STREQ(vsapi->mapGetData(copied, "Name", 0, nullptr), "first");
    // The derived frame got a copy of the properties, so the source's map, still held in props,
    // must keep its 1.
    vsapi->mapSetInt(vsapi->getFramePropertiesRW(derived), "_Matrix", 9, maReplace);
    EXPECT_EQ(vsapi->mapGetInt(props, "_Matrix", 0, nullptr), 1);
    EXPECT_EQ(vsapi->mapNumKeys(vsapi->getFramePropertiesRO(make(pfGray8, 4, 4))), 0);
}

TEST_F(VsFrames, MapsHoldReferences) {
    VSFrame* frame = make(pfGray8, 4, 4);
    {
        host::vs::Map map(vsapi->createMap());
        vsapi->mapSetFrame(map.get(), "f", frame, maReplace);
        // Drops the fixture's reference, which leaves the map's as the only one keeping the frame
        // alive.
        frames.clear();
        EXPECT_EQ(core.liveFrames(), 1);
        // The read hands out a further reference, which the wrapper releases at the end of the
        // block, as the map does its own.
        host::vs::Frame back(vsapi->mapGetFrame(map.get(), "f", 0, nullptr));
        EXPECT_EQ(back.get(), frame);
    }
    EXPECT_EQ(core.liveFrames(), 0);
}

} // namespace
