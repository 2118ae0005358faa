// The built plugin libraries as the host loads them, by each binding: their exports, what their
// entry points register and the description they return.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#ifdef __linux__
#include <elf.h>
#endif

namespace {

using testing_support::Binding;
using testing_support::makePluginEnvironment;
using testing_support::pluginPath;

class PluginEntries : public ::testing::TestWithParam<Binding> {};

TEST_P(PluginEntries, RegisterMottleThenMottleXWithTheirParameterStrings) {
    host::Environment env;
    const std::size_t builtIns = env.functions().size();
    EXPECT_EQ(env.loadPlugin(pluginPath(GetParam()), nullptr, GetParam() == Binding::COlderEntry),
              "`MottleX' Add some correlated color gaussian noise (Mottle " MOTTLE_CMAKE_VERSION
              ")");

    const std::vector<host::FunctionInfo> functions = env.functions();
    ASSERT_EQ(functions.size(), builtIns + 2);
    EXPECT_EQ(functions[builtIns].name, "Mottle");
    EXPECT_EQ(functions[builtIns].params,
              "c[var]f[hcorr]f[vcorr]f[uvar]f[seed]i[constant]b[sse2]b[curve]s[shadows]f"
              "[midtones]f[highlights]f[iso]f[transfer]s");
    EXPECT_EQ(functions[builtIns + 1].name, "MottleX");
    EXPECT_EQ(functions[builtIns + 1].params,
              "c[var]f[uvar]f[hcorr]f[vcorr]f[seed]i[constant]b[sse2]b[curve]s[shadows]f"
              "[midtones]f[highlights]f[iso]f[transfer]s");
    EXPECT_TRUE(env.FunctionExists("Mottle"));
    EXPECT_TRUE(env.FunctionExists("MottleX"));
}

// A host whose table ends before the entries the filter calls gets an error, not a crash.
TEST(PluginEntry, RefusesAHostWhoseLinkageTableIsTooShort) {
    host::Environment env;
    const std::size_t builtIns = env.functions().size();
    AVS_Linkage older = *env.GetAVSLinkage();
    older.Size = static_cast<int>(offsetof(AVS_Linkage, IsPlanarRGBA));
    try {
        env.loadPlugin(MOTTLE_PLUGIN_PATH, &older);
        FAIL() << "loaded into a host with a short table";
    } catch (const host::Error& e) {
        EXPECT_NE(std::string(e.what()).find("Mottle: this host is too old"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(env.functions().size(), builtIns);
    older.Size = static_cast<int>(sizeof(AVS_Linkage) - 16 * sizeof(AvsUnusedEntry));
    EXPECT_NO_THROW(env.loadPlugin(MOTTLE_PLUGIN_PATH, &older));
}

#ifndef _WIN32
// A visible linkage pointer would bind to the host's own copy when loaded by the frame server, and
// a C++ entry point in the C library would make a host take the C++ path. Each library carries
// VapourSynth's entry too, so one file serves either host.
TEST_P(PluginEntries, LibraryExportsOnlyItsEntryPoints) {
    const std::vector<std::string> expected =
        testing_support::isCxx(GetParam())
            ? std::vector<std::string>{"AvisynthPluginInit3", "VapourSynthPluginInit2"}
            : std::vector<std::string>{"VapourSynthPluginInit2", "avisynth_c_plugin_init",
                                       "avisynth_c_plugin_init2"};
    const std::string command =
        std::string(MOTTLE_NM) + " -D --defined-only \"" + pluginPath(GetParam()) + "\"";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe) << command;
    std::vector<std::string> symbols;
    std::array<char, 512> line{};
    while (fgets(line.data(), static_cast<int>(line.size()), pipe.get())) {
        std::string text(line.data());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.empty()) continue;
        const std::size_t space = text.find_last_of(' ');
        symbols.push_back(space == std::string::npos ? text : text.substr(space + 1));
    }
    const int status = pclose(pipe.release());
    ASSERT_EQ(status, 0) << command;
    std::sort(symbols.begin(), symbols.end());
    EXPECT_EQ(symbols, expected);
}
#endif

#ifdef __linux__
// A thread-local variable in a library that the host unloads leaves dynamic TLS behind, which
// LeakSanitizer reads at exit and crashes on, failing runs whose every check passed.
TEST_P(PluginEntries, LibraryHoldsNoThreadLocalStorage) {
    std::ifstream file(pluginPath(GetParam()), std::ios::binary);
    ASSERT_TRUE(file);
    Elf64_Ehdr header{};
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(&header), sizeof header));
    ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
    if (header.e_ident[EI_CLASS] != ELFCLASS64) GTEST_SKIP() << "not a 64-bit ELF library";
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
        ASSERT_TRUE(file.read(reinterpret_cast<char*>(&segment), sizeof segment));
        EXPECT_NE(segment.p_type, static_cast<Elf64_Word>(PT_TLS)) << "segment " << i;
    }
}
#endif

TEST_P(PluginEntries, PassFramesThroughWithoutGrain) {
    auto env = makePluginEnvironment(GetParam());
    const VideoInfo vi = testing_support::makeInfo(VideoInfo::CS_YV12, 64, 48, 3);
    const PClip source = testing_support::makePatternClip(*env, vi);
    const PClip filtered = testing_support::invokeClip(*env, "Mottle", {source, 0.0, 0.0, 0.0, 0.0},
                                                       {"", "var", "hcorr", "vcorr", "uvar"});
    for (int n = 0; n < vi.num_frames; ++n) {
        EXPECT_EQ(testing_support::firstDifference(filtered->GetFrame(n, env.get()),
                                                   source->GetFrame(n, env.get()), vi),
                  "")
            << "frame " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Bindings, PluginEntries,
                         ::testing::ValuesIn(testing_support::aviSynthBindings()),
                         testing_support::BindingName());

} // namespace
