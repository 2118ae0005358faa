// The host's own source filters, written against the interface as a plugin's would be.
#include "internal.h"

#include <cstring>

namespace host::vs {
namespace {

// Instance data of one source node: sourceGetFrame reads it for each request and sourceFree
// deletes it. Under fmParallel several threads may run the same fill at once, so a fill that
// changes captured state needs its own locking or a stricter mode.
struct SourceData {
    VSVideoInfo vi;
    Core::Fill fill;
};

const VSFrame* VS_CC sourceGetFrame(int n, int activationReason, void* instanceData, void**,
                                    VSFrameContext* frameCtx, VSCore* core, const VSAPI* vsapi) {
    // With no dependencies there is nothing to request first, so the frame is made at arInitial.
    if (activationReason != arInitial) return nullptr;
    auto* data = static_cast<SourceData*>(instanceData);
    VSFrame* frame =
        vsapi->newVideoFrame(&data->vi.format, data->vi.width, data->vi.height, nullptr, core);
    if (!frame) {
        vsapi->setFilterError("Source: no frame could be made", frameCtx);
        return nullptr;
    }
    VSMap* props = vsapi->getFramePropertiesRW(frame);
    // Duration is the inverse of the rate: 25/1 fps gives 1/25 s. A clip with fpsNum 0 gets no
    // duration.
    if (data->vi.fpsNum > 0) {
        vsapi->mapSetInt(props, "_DurationNum", data->vi.fpsDen, maReplace);
        vsapi->mapSetInt(props, "_DurationDen", data->vi.fpsNum, maReplace);
    }
    // An exception must not cross the interface's noexcept C calls, so it becomes the frame's
    // error. The frame still belongs to this function here and has to be freed first.
    try {
        data->fill(n, frame, vsapi);
    } catch (const std::exception& e) {
        vsapi->freeFrame(frame);
        vsapi->setFilterError((std::string("Source: ") + e.what()).c_str(), frameCtx);
        return nullptr;
    }
    return frame;
}

void VS_CC sourceFree(void* instanceData, VSCore*, const VSAPI*) {
    delete static_cast<SourceData*>(instanceData);
}

// Each step can be undone, so different inputs give different outputs; the addition keeps 0 from
// mapping to itself.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

void fillPattern(uint32_t seed, int n, VSFrame* frame, const VSAPI* vsapi) {
    const VSVideoFormat& format = *vsapi->getVideoFrameFormat(frame);
    for (int p = 0; p < format.numPlanes; ++p) {
        // Plane sits below bit 8, frame number from bit 8 and seed from bit 40, so frame and seed
        // bits do not overlap. Seed 1, frame 2, plane 1 gives 2^40 + 512 + 1.
        uint64_t state = mix((uint64_t{seed} << 40) ^ (static_cast<uint64_t>(n) << 8) ^
                             static_cast<uint64_t>(p));
        int width = vsapi->getFrameWidth(frame, p);
        int height = vsapi->getFrameHeight(frame, p);
        ptrdiff_t stride = vsapi->getStride(frame, p);
        uint8_t* row = vsapi->getWritePtr(frame, p);
        bool chroma = format.colorFamily == cfYUV && p > 0;
        for (int y = 0; y < height; ++y, row += stride) {
            for (int x = 0; x < width; ++x) {
                state = mix(state);
                if (format.sampleType == stFloat && format.bytesPerSample == 4) {
                    // The top 24 bits fit a float's precision exactly, so the result stays below
                    // 1: 0x800000 gives 0.5, or 0 for chroma.
                    float value = static_cast<float>(state >> 40) / static_cast<float>(1 << 24);
                    if (chroma) value -= 0.5f;
                    std::memcpy(row + 4 * x, &value, 4);
                } else if (format.sampleType == stFloat) {
                    // Half floats below 1 have exponents below 15, below 0.5 below 14.
                    uint64_t exponent = (state >> 20) % (chroma ? 14 : 15);
                    // Exponent goes to bits 10-14 and mantissa to bits 0-9. Exponent 14 with
                    // mantissa 0 is 0x3800, which is 0.5.
                    auto half = static_cast<uint16_t>(exponent << 10 | ((state >> 40) & 0x3FF));
                    if (chroma && (state & 1)) half = static_cast<uint16_t>(half | 0x8000);
                    std::memcpy(row + 2 * x, &half, 2);
                } else if (format.bytesPerSample == 1) {
                    row[x] = static_cast<uint8_t>(state >> 56);
                } else {
                    auto value = static_cast<uint32_t>(state >> 32);
                    // Shifting 1u by 32 is undefined, so 32-bit samples skip the mask. For 10 bits
                    // it is 1023.
                    if (format.bitsPerSample < 32) value &= (1u << format.bitsPerSample) - 1;
                    if (format.bytesPerSample == 2) {
                        auto sample = static_cast<uint16_t>(value);
                        std::memcpy(row + 2 * x, &sample, 2);
                    } else {
                        std::memcpy(row + 4 * x, &value, 4);
                    }
                }
            }
        }
    }
}

struct HeldFrames {
    std::vector<Frame> frames;
};

// Hands out a new reference to the held frame, not a copy. With 3 frames, n = 7 returns frame 1.
const VSFrame* VS_CC heldGetFrame(int n, int activationReason, void* instanceData, void**,
                                  VSFrameContext*, VSCore*, const VSAPI* vsapi) {
    if (activationReason != arInitial) return nullptr;
    auto& frames = static_cast<HeldFrames*>(instanceData)->frames;
    return vsapi->addFrameRef(frames[static_cast<std::size_t>(n) % frames.size()].get());
}

void VS_CC heldFree(void* instanceData, VSCore*, const VSAPI*) {
    delete static_cast<HeldFrames*>(instanceData);
}

} // namespace

Node Core::frames(const VSVideoInfo& vi, std::vector<Frame> frames) {
    // heldGetFrame divides by the number of frames, so an empty list must stop here.
    if (frames.empty()) throw Error("Source: no frames to hold");
    auto* data = new HeldFrames{std::move(frames)};
    VSNode* node = api()->createVideoFilter2("Source", &vi, heldGetFrame, heldFree, fmParallel,
                                             nullptr, 0, data, core);
    // The node owns data once created and heldFree deletes it. Without a node that callback has
    // nothing to run for, so data is deleted here.
    if (!node) {
        delete data;
        throw Error("Source: the clip description is invalid");
    }
    return Node(node);
}

Node Core::source(const VSVideoInfo& vi, Fill fill, int mode) {
    auto* data = new SourceData{vi, std::move(fill)};
    VSNode* node = api()->createVideoFilter2("Source", &vi, sourceGetFrame, sourceFree, mode,
                                             nullptr, 0, data, core);
    if (!node) {
        delete data;
        throw Error("Source: the clip description is invalid");
    }
    return Node(node);
}

Node Core::pattern(const VSVideoInfo& vi, uint32_t seed) {
    // The seed is captured by value because the node outlives this call; with no shared state the
    // default fmParallel holds.
    return source(vi, [seed](int n, VSFrame* frame, const VSAPI* vsapi) {
        fillPattern(seed, n, frame, vsapi);
    });
}

} // namespace host::vs
