// The tonal curve through the tool: on a grey wedge of raw frames, every band where nothing clips
// has the grain of the plain run times the curve's gain at its level, for YUV 4:2:0, RGB and
// greyscale at 8, 10 and 16 bits and float.
#include "cli_harness.h"
#include "grain/tone_curve.h"
#include "wedge.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the tool twice on the same synthetic frame, once plain and once with a curve, and compares
// the strength of the grain band by band. The frame is written plane after plane with put(), in
// the order planesOf() gives, and both results are read back with get() at the same sample
// offsets. The ratios that come out of wedge::bandRatios() are then held against the gains of the
// curve parsed here. put() and get() must therefore agree on the sample layout, and the planes
// must be walked in the order they were written.
class CliCurve : public cli::ToolTest {};

struct RawCase {
    const char* pixfmt;
    int bits; // 32: float
    bool yuv420;
};

constexpr int kWidth = wedge::kBands * wedge::kBandWidth;
constexpr int kHeight = 128;

// Appends one sample: a byte, a float's four bytes, or for 10 and 16 bits two bytes, low one
// first, so 512 becomes 0x00 0x02. Integer samples lose any fraction, and v must already fit the
// type.
void put(std::string& out, double v, int bits) {
    if (bits == 8) {
        out.push_back(static_cast<char>(static_cast<uint8_t>(v)));
    } else if (bits == 32) {
        const float f = static_cast<float>(v);
        char b[4];
        std::memcpy(b, &f, 4);
        out.append(b, 4);
    } else {
        const auto s = static_cast<uint16_t>(v);
        out.push_back(static_cast<char>(s & 0xFF));
        out.push_back(static_cast<char>(s >> 8));
    }
}

// Undoes put(). index counts samples, not bytes, and is not checked against the size of data, so
// the caller must know that the sample exists.
double get(const std::string& data, size_t index, int bits) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    if (bits == 8) return p[index];
    if (bits == 32) {
        float f = 0;
        std::memcpy(&f, p + 4 * index, 4);
        return f;
    }
    return p[2 * index] | (p[2 * index + 1] << 8);
}

struct Plane {
    int width;
    int height;
    bool wedge; // false: flat chroma at the middle
};

// The prefix test catches the greyscale formats first, float included; what is neither grey nor
// 4:2:0 gets three full-size wedges.
std::vector<Plane> planesOf(const RawCase& c) {
    if (std::string(c.pixfmt).rfind("gray", 0) == 0) return {{kWidth, kHeight, true}};
    if (c.yuv420) {
        return {{kWidth, kHeight, true},
                {kWidth / 2, kHeight / 2, false},
                {kWidth / 2, kHeight / 2, false}};
    }
    return {{kWidth, kHeight, true}, {kWidth, kHeight, true}, {kWidth, kHeight, true}};
}

TEST_F(CliCurve, WedgeBandsHaveTheGainOfTheirLevel) {
    const char* curveText = wedge::kCurve;
    grain::ToneCurve curve;
    ASSERT_EQ(grain::parseCurve(curveText, curve), "");
    const RawCase cases[] = {
        {"yuv420p", 8, true}, {"yuv420p10le", 10, true}, {"yuv420p16le", 16, true},
        {"gbrp", 8, false},   {"gbrp16le", 16, false},   {"gbrpf32le", 32, false},
        {"gray", 8, false},   {"gray10le", 10, false},   {"grayf32le", 32, false},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.pixfmt);
        const std::vector<Plane> planes = planesOf(c);
        std::string in;
        for (const Plane& p : planes) {
            for (int y = 0; y < p.height; ++y) {
                for (int x = 0; x < p.width; ++x) {
                    // Scaling x to the full width first makes a half-width plane use the same
                    // bands: its column x stands for column 2 * x of the wedge.
                    const int band = x * kWidth / p.width / wedge::kBandWidth;
                    const double v = p.wedge ? wedge::levelOf(wedge::band8(band), c.bits)
                                             : (c.bits == 32 ? 0.0 : wedge::levelOf(128, c.bits));
                    put(in, v, c.bits);
                }
            }
        }
        cli::writeFile(path("in.raw"), in);
        const std::string raw =
            std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":" + c.pixfmt;
        // Both runs share the seed and the variances, so the curve is the only option that differs
        // between them. Chroma gets its own variance, without which its planes would have no grain
        // to compare.
        const std::vector<std::string> common = {"-q", "--raw",  raw,  "--var",    "36", "--uvar",
                                                 "36", "--seed", "11", "--frames", "1"};
        std::vector<std::string> plainArgs = common;
        plainArgs.insert(plainArgs.end(), {path("in.raw"), path("plain.raw")});
        std::vector<std::string> curveArgs = common;
        curveArgs.insert(curveArgs.end(), {"--curve", curveText, path("in.raw"), path("out.raw")});
        ASSERT_EQ(run(plainArgs).status, 0);
        const cli::Result r = run(curveArgs);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string plain = cli::readFile(path("plain.raw"));
        const std::string out = cli::readFile(path("out.raw"));
        // get() reads by offset alone, so a short output has to stop the test here, before the
        // bands are measured.
        ASSERT_EQ(plain.size(), in.size());
        ASSERT_EQ(out.size(), in.size());

        size_t base = 0;
        for (size_t pi = 0; pi < planes.size(); ++pi) {
            const Plane& p = planes[pi];
            const auto at = [&](const std::string& data) {
                // base is copied because it moves on with each plane, while data stays a reference
                // to the whole file.
                return [&, base](int x, int y) {
                    return get(data, base + static_cast<size_t>(y) * p.width + x, c.bits);
                };
            };
            const std::vector<wedge::BandRatio> ratios =
                wedge::bandRatios(p.width, p.height, kWidth, c.bits, at(in), at(plain), at(out));
            for (const wedge::BandRatio& band : ratios) {
                // Bands can be left out of ratios, so the level comes from the band's own number
                // and not from its place in the list. Flat chroma is held to the gain of the wedge
                // level at the same place in the picture.
                const double gain = curve.gainAt(wedge::band8(band.band));
                // The tolerance is relative: a gain of 2 allows 0.06 either way.
                EXPECT_NEAR(band.ratio, gain, 0.03 * gain)
                    << "plane " << pi << " band " << band.band;
            }
            // Without this, a plane for which few or no bands were measured would pass the loop
            // above unnoticed.
            EXPECT_GE(ratios.size(), 10u) << "plane " << pi;
            // Counted in samples, like the index of get(): in 4:2:0 the second chroma plane starts
            // at 5/4 of the first plane's size.
            base += static_cast<size_t>(p.width) * p.height;
        }
    }
}

} // namespace
