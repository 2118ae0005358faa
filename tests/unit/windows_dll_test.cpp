// The plugin DLLs as a Windows host sees them: read from their PE headers once they are loaded, so
// the checks run wherever the DLLs can be loaded (Windows, or wine in the cross build) without any
// tool of the build machine.
#ifdef _WIN32

#include "test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

class LoadedDll {
  public:
    explicit LoadedDll(const char* path) : module(LoadLibraryA(path)) {}
    ~LoadedDll() {
        if (module) FreeLibrary(module);
    }
    LoadedDll(const LoadedDll&) = delete;
    LoadedDll& operator=(const LoadedDll&) = delete;

    HMODULE get() const { return module; }

    // A directory of the image's optional header, or null when the image has none.
    template <typename T> const T* directory(int index) const {
        const auto* base = reinterpret_cast<const BYTE*>(module);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[index];
        if (entry.VirtualAddress == 0 || entry.Size == 0) return nullptr;
        return reinterpret_cast<const T*>(base + entry.VirtualAddress);
    }

    const char* at(DWORD rva) const { return reinterpret_cast<const char*>(module) + rva; }

  private:
    HMODULE module;
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::vector<std::string> exportedNames(const LoadedDll& dll) {
    std::vector<std::string> names;
    const auto* exports = dll.directory<IMAGE_EXPORT_DIRECTORY>(IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (!exports) return names;
    const auto* nameRvas = reinterpret_cast<const DWORD*>(dll.at(exports->AddressOfNames));
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.emplace_back(dll.at(nameRvas[i]));
    return names;
}

std::vector<std::string> importedDlls(const LoadedDll& dll) {
    std::vector<std::string> names;
    const auto* entry = dll.directory<IMAGE_IMPORT_DESCRIPTOR>(IMAGE_DIRECTORY_ENTRY_IMPORT);
    for (; entry && entry->Name != 0; ++entry)
        names.push_back(lower(dll.at(entry->Name)));
    return names;
}

using testing_support::Binding;

class WindowsDll : public ::testing::TestWithParam<Binding> {
  protected:
    void SetUp() override {
        ASSERT_NE(dll.get(), nullptr) << path << " does not load (error " << GetLastError() << ")";
    }
    const char* path = testing_support::pluginPath(GetParam());
    LoadedDll dll{path};
};

TEST_P(WindowsDll, ExportsOnlyItsEntryPointsByTheirPlainNames) {
    // An undecorated name is what the host asks GetProcAddress for; another export would mean the
    // runtime or the linkage pointer leaked out of the DLL. The C library must not offer the C++
    // entry, or an MSVC-built host would take the C++ path and misread it. VapourSynth's entry
    // lets the same DLL serve that host.
    const std::vector<std::string> entries =
        GetParam() == Binding::Cxx
            ? std::vector<std::string>{"AvisynthPluginInit3", "VapourSynthPluginInit2"}
            : std::vector<std::string>{"VapourSynthPluginInit2", "avisynth_c_plugin_init",
                                       "avisynth_c_plugin_init2"};
    std::vector<std::string> names = exportedNames(dll);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, entries);
    for (const std::string& entry : entries)
        EXPECT_NE(GetProcAddress(dll.get(), entry.c_str()), nullptr) << entry;
    EXPECT_EQ(GetProcAddress(dll.get(), "AVS_linkage"), nullptr);
}

TEST_P(WindowsDll, ImportsOnlySystemLibraries) {
    // No MinGW runtime beside the DLL, and no link to the host's DLL: the C library finds the
    // host's functions at load time, in whatever process holds the host.
    const std::vector<std::string> imports = importedDlls(dll);
    ASSERT_FALSE(imports.empty());
    for (const std::string& name : imports) {
        const bool system = name == "kernel32.dll" || name == "msvcrt.dll" ||
                            name == "ucrtbase.dll" || name.rfind("api-ms-win-", 0) == 0;
        EXPECT_TRUE(system) << "the DLL imports " << name;
    }
}

// What Windows shows as the file's version, from its resource: both the numbers and the text are
// the project's version.
TEST_P(WindowsDll, VersionResourceCarriesTheProjectVersion) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u) << path << " has no version resource";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", &value, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(MOTTLE_CMAKE_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
    EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

    for (const char* key : {"FileVersion", "ProductVersion"}) {
        const std::string query = std::string("\\StringFileInfo\\040904B0\\") + key;
        ASSERT_TRUE(VerQueryValueA(info.data(), query.c_str(), &value, &length)) << key;
        EXPECT_STREQ(static_cast<const char*>(value), MOTTLE_CMAKE_VERSION) << key;
    }
}

INSTANTIATE_TEST_SUITE_P(Bindings, WindowsDll, ::testing::Values(Binding::Cxx, Binding::C),
                         testing_support::BindingName());

} // namespace

#endif // _WIN32
