// Pieces of the host shared between its own files; nothing outside host/ includes this.
#ifndef MOTTLE_HOST_HOST_INTERNAL_H
#define MOTTLE_HOST_HOST_INTERNAL_H

#include "avisynth.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Frame properties: each key holds a list of values of one kind, in the order they were appended.
struct AVSMap {
    struct Entry {
        char type = 'u'; // 'i' ints, 'f' floats, 's' data
        std::vector<int64_t> ints;
        std::vector<double> floats;
        std::vector<std::string> data;
        int size() const;
    };
    std::map<std::string, Entry> entries;
};

namespace host {

constexpr int kFrameAlign = 64;
constexpr int kMaxPlanes = 4;

// Where one plane lives inside a frame's buffer.
struct PlaneLayout {
    int id = 0;
    std::size_t offset = 0;
    int pitch = 0;
    int rowSize = 0;
    int height = 0;
};

// The one concrete frame type. Plugins reach it only through the linkage table.
class HostFrame final : public VideoFrame {
  public:
    // zeroSamples false: the caller writes every sample, so only the bytes around them (pitch
    // slack, padding between planes) are zeroed.
    HostFrame(const VideoInfo& vi, int align, bool zeroSamples = true);
    ~HostFrame();

    const PlaneLayout* plane(int id) const;

    std::atomic<long> refs{0};
    VideoInfo info;
    AVSMap properties;
    BYTE* data = nullptr;
    std::size_t size = 0;
    int align = kFrameAlign;
    int planeCount = 0;
    PlaneLayout planes[kMaxPlanes];
};

inline HostFrame* hostFrame(VideoFrame* frame) {
    return static_cast<HostFrame*>(frame);
}
inline const HostFrame* hostFrame(const VideoFrame* frame) {
    return static_cast<const HostFrame*>(frame);
}

// Maps a plane id as a caller may pass it (0, aliases, PLANAR_ALIGNED) to the id of the plane the
// format stores, or 0 when the format lacks it.
int canonicalPlane(const VideoInfo& vi, int plane);

// Empty when the host can make frames of this format, else what is wrong with it.
std::string formatProblem(const VideoInfo& vi);

// Copies a C string into storage that lives as long as the process, so script values can point at
// it. Equal texts share one copy.
const char* internString(const char* text);

// One parameter of a parameter string: its type letter and, for an optional one, its name.
struct Parameter {
    char type = 0;
    std::string name;
    bool optional() const { return !name.empty(); }
};

// Splits a parameter string; false when it does not follow the grammar.
bool parseParameters(const char* params, std::vector<Parameter>& out);

// Built-in script functions: YUY2 to planar 4:2:2 and back.

// The host's own linkage table.
const AVS_Linkage* hostLinkage();

// Calls a C plugin's entry point (symbol) with a C view of env. olderEntry: the entry is
// avisynth_c_plugin_init, so the script functions it registers are given 32-bit values only.
const char* callCPluginEntry(IScriptEnvironment* env, void* symbol, bool olderEntry);

} // namespace host

#endif // MOTTLE_HOST_HOST_INTERNAL_H
