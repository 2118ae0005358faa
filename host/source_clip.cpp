/*
 * Serves a clip from memory or from a callback: a SourceClip is built with either a producer or a
 * list of held frames, and GetFrame prefers the producer.
 */
#include "host.h"

#include <cstring>
#include <utility>

namespace host {

namespace {

int bytesPerAudioSample(int sampleType) {
    switch (sampleType) {
    case 1: return 1;  // 8-bit
    case 2: return 2;  // 16-bit
    case 4: return 3;  // 24-bit
    case 8: return 4;  // 32-bit
    case 16: return 4; // float
    default: return 0;
    }
}

} // namespace

SourceClip::SourceClip(const VideoInfo& vi, Producer producer)
    : info(vi), produce(std::move(producer)) {
}

SourceClip::SourceClip(const VideoInfo& vi, std::vector<PVideoFrame> held)
    : info(vi), frames(std::move(held)) {
}

PVideoFrame __stdcall SourceClip::GetFrame(int n, IScriptEnvironment* env) {
    // Requests outside the clip get its first or last frame, as the frame server does.
    if (n >= info.num_frames) n = info.num_frames - 1;
    // Clamping to zero comes second, so a clip with num_frames 0, where n has just become -1,
    // still asks for frame 0.
    if (n < 0) n = 0;
    if (produce) return produce(n, env);
    if (frames.empty()) env->ThrowError("SourceClip: the clip holds no frames");
    // Held frames repeat: with 3 of them, request 7 gets frame 1.
    return frames[static_cast<std::size_t>(n) % frames.size()];
}

bool __stdcall SourceClip::GetParity(int) {
    return false;
}

void __stdcall SourceClip::GetAudio(void* buf, int64_t, int64_t count, IScriptEnvironment*) {
    // An unknown sample type counts 0 bytes, which leaves buf untouched.
    const int64_t bytes = count * info.nchannels * bytesPerAudioSample(info.sample_type);
    if (buf && bytes > 0) std::memset(buf, 0, static_cast<std::size_t>(bytes));
}

int __stdcall SourceClip::SetCacheHints(int cachehints, int) {
    return cachehints == CACHE_GET_MTMODE ? MT_NICE_FILTER : 0;
}

const VideoInfo& __stdcall SourceClip::GetVideoInfo() {
    return info;
}

} // namespace host
