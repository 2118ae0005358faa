// The plugin DLL as a Windows host sees it: read from its PE headers once it is loaded, so the
// checks run wherever the DLL can be loaded (Windows, or wine in the cross build) without any
// tool of the build machine.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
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

class WindowsDll : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(dll.get(), nullptr)
            << MOTTLE_PLUGIN_PATH << " does not load (error " << GetLastError() << ")";
    }
    LoadedDll dll{MOTTLE_PLUGIN_PATH};
};

TEST_F(WindowsDll, ExportsOnlyTheEntryPointByItsPlainName) {
    // An undecorated name is what the host asks GetProcAddress for; a second export would mean
    // the runtime or the linkage pointer leaked out of the DLL.
    EXPECT_EQ(exportedNames(dll), std::vector<std::string>{"AvisynthPluginInit3"});
    EXPECT_NE(GetProcAddress(dll.get(), "AvisynthPluginInit3"), nullptr);
    EXPECT_EQ(GetProcAddress(dll.get(), "AVS_linkage"), nullptr);
}

TEST_F(WindowsDll, NeedsNoMinGwRuntimeBesideIt) {
    const std::vector<std::string> imports = importedDlls(dll);
    ASSERT_FALSE(imports.empty());
    for (const char* runtime : {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"}) {
        EXPECT_EQ(std::count(imports.begin(), imports.end(), runtime), 0)
            << "the DLL imports " << runtime;
    }
}

} // namespace

#endif // _WIN32
