// The portable 8-bit pieces kernel on planes grained by their own values, against the scalar
// kernel, on curves whose pieces rise, fall (from code 0 too), lie flat or step, with rows that
// ramp over a few codes: whole blocks then lie in one piece, or reach into a second or a third.
#include "grain/gain_table.h"
#include "grain/tone_curve.h"
#include "kernels/add_curve.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

struct OwnCase {
    const char* name;
    const char* curve;
};

const OwnCase kCurves[] = {
    {"falling from code 0", "0:2 90:0.3 255:1"}, {"rising from code 0", "0:0.1 255:2"},
    {"falling, then flat", "20:1.8 120:0.2"},    {"rises and falls", "16:0.4 128:1 235:0.5"},
    {"steep steps", "40:0 41:3 90:3 91:0.5"},    {"model gains", "0:0.9 64:0.2 200:0.6 255:0.05"},
};

// Rows of width 256: row r ramps from code 4r over span codes, a code to a sample then held, so
// each block of 64 covers at most span codes from its first.
std::vector<uint8_t> rampPlane(int height, int span) {
    std::vector<uint8_t> plane(static_cast<size_t>(256 * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 256; ++x) {
            const int code = 4 * y + (x % 64) * span / 64 + (x / 64) * span;
            plane[static_cast<size_t>(y * 256 + x)] = static_cast<uint8_t>(code > 255 ? 255 : code);
        }
    return plane;
}

TEST(CurveOwn8, PiecesKernelMatchesTheScalarKernel) {
    constexpr int kWidth = 256, kHeight = 64;
    for (const OwnCase& c : kCurves) {
        grain::ToneCurve curve;
        ASSERT_EQ(grain::parseCurve(c.curve, curve), "") << c.name;
        grain::GainTables tables;
        grain::buildGainTables(curve, 8, tables);
        ASSERT_NE(tables.view.pieces, nullptr) << c.name;
        tables.view.noiseFits = true;
        const int limit = 1 << tables.view.shift;
        std::vector<int16_t> noise(static_cast<size_t>(kWidth * kHeight));
        for (size_t i = 0; i < noise.size(); ++i) // every sign and the limits
            noise[i] = static_cast<int16_t>(static_cast<int>((i * 7919) % (2 * limit)) - limit);
        for (const int span : {1, 8, 24, 60, 120}) {
            const std::vector<uint8_t> src = rampPlane(kHeight, span);
            std::vector<uint8_t> want(src.size()), got(src.size());
            kernels::addCurve8(want.data(), kWidth, src.data(), kWidth, kWidth, kHeight,
                               noise.data(), kWidth, 8, tables.view, nullptr, 0, 0, 0, nullptr);
            kernels::addCurve8PiecesBlocks(got.data(), kWidth, src.data(), kWidth, kWidth, kHeight,
                                           noise.data(), kWidth, 8, tables.view, nullptr, 0, 0, 0,
                                           nullptr);
            for (size_t i = 0; i < src.size(); ++i) {
                ASSERT_EQ(got[i], want[i])
                    << c.name << ", span " << span << ", code " << int{src[i]} << ", sample " << i;
            }
        }
    }
}

} // namespace
