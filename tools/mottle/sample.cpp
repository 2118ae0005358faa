#include "sample.h"

#include "options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tool {
namespace {

constexpr int kMinSide = 16;
constexpr int kMaxSide = 7680;
constexpr int kMaxFrames = 100000;

struct Yuv {
    uint8_t y, u, v;
};

// 75% colour bars in BT.709 limited range: white, yellow, cyan, green, magenta, red, blue.
constexpr Yuv kBars[] = {{180, 128, 128}, {168, 44, 136}, {145, 147, 44}, {134, 63, 52},
                         {63, 193, 204},  {51, 109, 212}, {28, 212, 120}};
constexpr int kBarCount = sizeof kBars / sizeof kBars[0];
constexpr int kSteps = 8;
constexpr int kPatches = 4;

uint8_t lerp8(int from, int to, int pos, int span) {
    return static_cast<uint8_t>(from + (to - from) * pos / std::max(span - 1, 1));
}

class SampleSource final : public ByteSource {
  public:
    explicit SampleSource(const SampleShape& s) : shape(s) {
        char header[96];
        std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg\n",
                      shape.width, shape.height);
        buffer.assign(header, header + std::strlen(header));
    }

    size_t read(void* dst, size_t size) override {
        auto* out = static_cast<uint8_t*>(dst);
        size_t done = 0;
        while (done < size && refill()) {
            const size_t n = std::min(size - done, buffer.size() - pos);
            std::memcpy(out + done, buffer.data() + pos, n);
            pos += n;
            done += n;
        }
        return done;
    }

    int get() override { return refill() ? buffer[pos++] : -1; }

  private:
    bool refill() {
        if (pos < buffer.size()) return true;
        if (next >= shape.frames) return false;
        static const char kFrame[] = "FRAME\n";
        const size_t payload = static_cast<size_t>(shape.width) * shape.height * 3 / 2;
        buffer.resize(sizeof kFrame - 1 + payload);
        std::memcpy(buffer.data(), kFrame, sizeof kFrame - 1);
        drawSampleFrame(shape, next++, buffer.data() + sizeof kFrame - 1);
        pos = 0;
        return true;
    }

    SampleShape shape;
    std::vector<uint8_t> buffer;
    size_t pos = 0;
    int next = 0;
};

} // namespace

SampleShape parseSampleShape(const std::string& text) {
    SampleShape s;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%dx%d:%d%c", &s.width, &s.height, &s.frames, &tail) != 3) {
        throw UsageError("--sample expects WxH:FRAMES, e.g. 1280x720:60, got '" + text + "'");
    }
    if (s.width < kMinSide || s.height < kMinSide || s.width > kMaxSide || s.height > kMaxSide ||
        s.width % 2 != 0 || s.height % 2 != 0) {
        throw UsageError("--sample: width and height must be even, from " +
                         std::to_string(kMinSide) + " to " + std::to_string(kMaxSide));
    }
    if (s.frames < 1 || s.frames > kMaxFrames) {
        throw UsageError("--sample: frames must be from 1 to " + std::to_string(kMaxFrames));
    }
    return s;
}

// Bars across the top quarter, a soft grey gradient in the middle with a square moving across it
// and still grey patches at the centre (flat areas are where grain shows), and a grey staircase
// at the bottom, scrolling sideways, so that the grain meets every luma level.
void drawSampleFrame(const SampleShape& shape, int n, uint8_t* payload) {
    const int w = shape.width, h = shape.height;
    const int cw = w / 2, ch = h / 2;
    uint8_t* yPlane = payload;
    uint8_t* uPlane = yPlane + static_cast<size_t>(w) * h;
    uint8_t* vPlane = uPlane + static_cast<size_t>(cw) * ch;

    const int barsEnd = h / 4;
    const int stairsStart = h * 3 / 4;
    const int side = std::max(h / 6, 2) & ~1;
    const int travel = std::max(w - side, 1);
    const int phase = (n * 8) % (2 * travel);
    const int squareX = (phase < travel ? phase : 2 * travel - phase) & ~1;
    const int squareY = ((h - side) / 2) & ~1;
    const int scroll = n * 4;
    const int patchX = (w * 7 / 16) & ~1;
    const int patchY = (h * 15 / 32) & ~1;

    auto pixel = [&](int x, int y) -> Yuv {
        if (y < barsEnd) return kBars[x * kBarCount / w];
        if (y >= stairsStart) {
            const int step = ((x + scroll) % w) * kSteps / w;
            return {lerp8(16, 235, step, kSteps), 128, 128};
        }
        if (x >= squareX && x < squareX + side && y >= squareY && y < squareY + side) {
            return {235, 128, 128};
        }
        // A still row of grey patches in the centre, which the preview's enlarged crop shows.
        if (x >= patchX && x < w - patchX && y >= patchY && y < h - patchY) {
            const int step = (x - patchX) * kPatches / std::max(w - 2 * patchX, 1);
            return {lerp8(32, 224, step, kPatches), 128, 128};
        }
        // A soft vertical gradient, so the middle is not perfectly flat either.
        return {lerp8(96, 160, y - barsEnd, stairsStart - barsEnd), 128, 128};
    };

    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            yPlane[static_cast<size_t>(y) * w + x] = pixel(x, y).y;
    }
    // Chroma from the top-left luma sample of each 2x2 block; the square and the bands sit on
    // even coordinates, so only the bar edges may land mid-block.
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
            const Yuv p = pixel(2 * x, 2 * y);
            uPlane[static_cast<size_t>(y) * cw + x] = p.u;
            vPlane[static_cast<size_t>(y) * cw + x] = p.v;
        }
    }
}

std::unique_ptr<ByteSource> sampleSource(const SampleShape& shape) {
    return std::make_unique<SampleSource>(shape);
}

} // namespace tool
