// Every output of the filter, as a digest per CPU level, format and option set, held to a table
// recorded from an earlier build (tests/data/golden_digests.txt). Every binding, and frames the
// host still holds as well as fresh ones, must give the table's bytes. A change that means to
// alter output rewrites the table with MOTTLE_WRITE_GOLDEN=<file> and says why.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_support::Binding;

// The values and names run in parallel, one name per value, and digestOf appends both behind the
// clip. An empty name passes its value by position, as the positional-x set does for all five of
// its values.
struct Options {
    const char* name;
    const char* function;
    std::vector<AVSValue> values;
    std::vector<std::string> names;
};

// Each set's name becomes the last word of its table key, so renaming a set loses its recorded
// lines, and changing its values under the same name makes them mismatch. The names hold no
// spaces, because readTable cuts a line at its last space.
const std::vector<Options>& optionSets() {
    static const std::vector<Options> sets = {
        {"default", "Mottle", {7}, {"seed"}},
        {"luma", "Mottle", {4.0, 7}, {"var", "seed"}},
        {"strong", "Mottle", {900.0, 600.0, 3}, {"var", "uvar", "seed"}},
        {"chroma", "Mottle", {0.0, 3.0, 7}, {"var", "uvar", "seed"}},
        {"correlated",
         "Mottle",
         {9.0, 5.0, 0.5, 0.3, 7},
         {"var", "uvar", "hcorr", "vcorr", "seed"}},
        {"full-corr", "Mottle", {9.0, 5.0, 1.0, 1.0, 0}, {"var", "uvar", "hcorr", "vcorr", "seed"}},
        {"constant", "Mottle", {4.0, 2.0, true, 7}, {"var", "uvar", "constant", "seed"}},
        {"scalar", "Mottle", {4.0, 2.0, false, 7}, {"var", "uvar", "sse2", "seed"}},
        {"nothing", "Mottle", {0.0, 0.0, 7}, {"var", "uvar", "seed"}},
        {"negative", "Mottle", {-2.0, 3.0, 11}, {"var", "uvar", "seed"}},
        {"positional-x", "MottleX", {5.0, 2.5, 0.2, 0.6, 9}, {"", "", "", "", ""}},
        {"curve", "Mottle", {4.0, 3.0, "0:0.5 128:2 255:0.2", 7}, {"var", "uvar", "curve", "seed"}},
        {"curve-scalar",
         "Mottle",
         {4.0, 3.0, "0:0.5 128:2 255:0.2", false, 7},
         {"var", "uvar", "curve", "sse2", "seed"}},
        {"curve-chroma",
         "Mottle",
         {0.0, 3.0, 1.5, 0.5, 7},
         {"var", "uvar", "midtones", "highlights", "seed"}},
        {"curve-constant",
         "Mottle",
         {30.0, 20.0, true, 0.3, 2.5, 7},
         {"var", "uvar", "constant", "shadows", "midtones", "seed"}},
        {"curve-many",
         "Mottle",
         {6.0, 4.0,
          "0:0.1 16:1 32:0.2 48:1.5 64:0.3 80:2 96:0.4 112:1 128:3 144:0.5 160:1 176:0.2 "
          "192:4 208:0.6 224:1 255:0.1",
          7},
         {"var", "uvar", "curve", "seed"}},
        {"curve-strong",
         "Mottle",
         {500.0, 400.0, "0:4 255:6", 5},
         {"var", "uvar", "curve", "seed"}},
    };
    return sets;
}

// The name goes into the table key and the mask into setCpuMask. A mask of ~0 leaves every flag
// bit set and 0 leaves none; the two between clear just the flags they spell out.
struct CpuLevel {
    const char* name;
    int mask;
};

// Kept apart from the array because a build without SIMD kernels looks up the lines of this level
// whichever level is running.
constexpr CpuLevel kNoSimd{"none", 0};
constexpr CpuLevel kCpuLevels[] = {
    {"all", ~0},
    {"noavx2", ~CPUF_AVX2},
    {"sse2", ~(CPUF_AVX2 | CPUF_SSE4_1)},
    kNoSimd,
};

// Every frame of every size feeds one digest, so a change to this count or to the sizes below
// changes all recorded digests.
constexpr int kFrames = 3;
// An odd size, whose rows end between the kernels' groups, and one past the widest group.
constexpr int kSizes[][2] = {{36, 10}, {132, 34}};

// One 64-bit FNV-1a step per byte: XOR first, then a multiply that wraps. The state comes in and
// goes out through h, so splitting the bytes over several calls gives the same digest, while
// changing their order does not.
void mix(uint64_t& h, const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
}

// Mixes the row size, not the pitch: the bytes between the end of a row and the next row are
// padding, whose content is no part of the output and may differ from run to run.
void mixFrame(uint64_t& h, const PVideoFrame& f, const VideoInfo& vi) {
    for (const int plane : host::planesOf(vi)) {
        const BYTE* row = f->GetReadPtr(plane);
        for (int y = 0; y < f->GetHeight(plane); ++y, row += f->GetPitch(plane))
            mix(h, row, static_cast<std::size_t>(f->GetRowSize(plane)));
    }
}

std::string keyOf(const CpuLevel& level, const testing_support::FormatCase& format,
                  const Options& o) {
    return std::string(level.name) + " " + format.name + " " + o.name;
}

// Sixteen digits and the terminator fill the 17 characters. The zero padding keeps leading zeros,
// so equal digests are equal strings and each has the same width in the table.
std::string hex(uint64_t h) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// The digest of every frame of every size through one binding; held frames go through the one
// pass where the host offers it, fresh ones are grained in place.
uint64_t digestOf(host::Environment& env, const testing_support::FormatCase& format,
                  const Options& o, bool held) {
    // One state runs through both sizes and all their frames, so a mismatch names the key but not
    // the size or frame that differs.
    uint64_t h = 0xcbf29ce484222325ull;
    for (const auto& size : kSizes) {
        const VideoInfo vi = testing_support::makeInfo(format.pixelType, size[0], size[1], kFrames);
        PClip source;
        if (held) {
            source = testing_support::makePatternClip(env, vi);
        } else {
            // Builds a new frame on each request. The lambda holds env by reference and vi by
            // copy; env belongs to the caller and so outlives this clip.
            source = PClip(new host::SourceClip(vi, [&env, vi](int n, IScriptEnvironment*) {
                return testing_support::makeFrame(env, vi, testing_support::patternFor(vi, n));
            }));
        }
        std::vector<AVSValue> args{AVSValue(source)};
        // The clip takes the first slot with an empty name, which keeps names and args aligned
        // once the option set is appended to both.
        std::vector<std::string> names{""};
        args.insert(args.end(), o.values.begin(), o.values.end());
        names.insert(names.end(), o.names.begin(), o.names.end());
        const PClip clip = testing_support::invokeClip(env, o.function, args, names);
        for (int n = 0; n < kFrames; ++n)
            mixFrame(h, clip->GetFrame(n, &env), vi);
    }
    return h;
}

// A file that cannot be opened gives an empty map, which the test reports as a missing table. If a
// key occurs twice, the later line wins.
std::map<std::string, std::string> readTable() {
    std::map<std::string, std::string> table;
    std::ifstream in(MOTTLE_TEST_DATA "/golden_digests.txt");
    std::string line;
    while (std::getline(in, line)) {
        // The key itself holds two spaces, as in "sse2 <format> luma <digest>", so only the last
        // space separates it from the digest.
        const std::size_t cut = line.rfind(' ');
        if (line.empty() || line[0] == '#' || cut == std::string::npos) continue;
        table[line.substr(0, cut)] = line.substr(cut + 1);
    }
    return table;
}

class GoldenDigest : public ::testing::TestWithParam<Binding> {};

TEST_P(GoldenDigest, EveryOutputMatchesTheRecordedTable) {
    const char* writeTo = std::getenv("MOTTLE_WRITE_GOLDEN");
    // Only the C++ binding records, so the other instances do not overwrite its file; they still
    // compare with the table they read at their own start.
    const bool writing = writeTo != nullptr && GetParam() == Binding::Cxx;
    const std::map<std::string, std::string> table = readTable();
    // An empty table is accepted while recording, so that a first table can be made.
    if (!writing) {
        ASSERT_FALSE(table.empty()) << "no table at " MOTTLE_TEST_DATA;
    }
    std::ostringstream out;
    auto env = testing_support::makePluginEnvironment(GetParam());
    for (const CpuLevel& level : kCpuLevels) {
        // The VapourSynth binding reads the CPU itself, so it runs at the machine's own level,
        // and without SIMD through sse2=false.
        if (GetParam() == Binding::Vs && level.mask != ~0) continue;
        // Set before digestOf creates the filter, so that both its creation and its frames run
        // under this mask.
        env->setCpuMask(level.mask);
        for (const testing_support::FormatCase& format : testing_support::allFormats()) {
            const VideoInfo formatInfo = testing_support::makeInfo(format.pixelType, 8, 8);
            if (!testing_support::reaches(GetParam(), formatInfo)) continue;
            for (const Options& o : optionSets()) {
                const std::string key = keyOf(level, format, o);
                std::string held;
                std::string fresh;
                try {
                    held = hex(digestOf(*env, format, o, true));
                    fresh = hex(digestOf(*env, format, o, false));
                } catch (const AvisynthError& e) {
                    // FAIL leaves the whole test, so nothing is written when a call throws while
                    // recording.
                    FAIL() << key << ": " << e.msg;
                }
                // Checked while recording too, although only the held digest is written out.
                EXPECT_EQ(held, fresh) << key;
                if (writing) {
                    out << key << ' ' << held << '\n';
                    continue;
                }
#if defined(MOTTLE_HAVE_SIMD)
                const auto it = table.find(key);
#else
                // Without SIMD kernels every CPU runs what a CPU without SIMD runs.
                const auto it = table.find(keyOf(kNoSimd, format, o));
#endif
                // An ASSERT, because the next line dereferences the iterator.
                ASSERT_NE(it, table.end()) << key << " is not in the table";
                EXPECT_EQ(held, it->second) << key;
            }
        }
    }
    // The file is opened only here, after all the digests are done, so a run that stops early
    // leaves an existing table as it was. The temporary stream closes at the end of the statement.
    if (writing) std::ofstream(writeTo) << out.str();
}

INSTANTIATE_TEST_SUITE_P(Bindings, GoldenDigest,
                         ::testing::ValuesIn(testing_support::allBindings()),
                         testing_support::BindingName());

} // namespace
