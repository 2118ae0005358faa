// The gain tables a curve builds: each entry close to the curve, exact where the curve is flat,
// and, where the table has linear pieces, every entry given by them as the vector kernels
// compute it.
#include "grain/tone_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

// The gain of code c by the pieces' rule in frame/add_curve.h.
int pieceGain(const kernels::CurvePieces& p, int c) {
    const int h = c >> p.blockShift;
    const int o = c & ((1 << p.blockShift) - 1);
    int piece = p.first[h];
    for (int j = 0; j < p.interior; ++j)
        piece += p.starts[j][h] != 0 && o >= p.starts[j][h];
    if (p.rounded) {
        const int bits = p.blockShift + 4;
        const int product = static_cast<int16_t>(p.slope[piece]) * (c << (15 - bits));
        return static_cast<uint16_t>(p.base[piece] + ((product + (1 << 14)) >> 15));
    }
    const auto code = static_cast<uint32_t>(c);
    return static_cast<uint16_t>(p.base[piece] + p.slope[piece] * code +
                                 ((p.frac[piece] * code) >> 16));
}

struct TableCase {
    const char* name;
    const char* curve;
    bool vectorForm; // at depths up to 12 bits
    bool rounded;    // slopes below 128 steps per 8-bit level
};

const TableCase kCases[] = {
    {"shortcuts", "16:0.5 128:1.5 235:0.7", true, true},
    {"one point", "100:2", true, true},
    {"a step", "127:0 128:1", true, false},
    {"points between codes", "100.3:0 100.6:3 101.2:0.5 254.9:1", true, false},
    {"steep and flat", "0:0 1:7.5 2:0 3:7.5 200:7.5", true, false},
    {"sixteen from 0 to 255",
     "0:0.2 16:0.4 32:0.7 48:1 64:1.2 80:1.4 96:1.5 112:1.6 128:1.6 144:1.5 160:1.4 176:1.2 "
     "192:1 208:0.8 224:0.6 255:0.4",
     true, true},
    // Sixteen points with flat ends on both sides make seventeen pieces: looked up.
    {"seventeen pieces",
     "8:0.2 16:0.4 32:0.7 48:1 64:1.2 80:1.4 96:1.5 112:1.6 128:1.6 144:1.5 160:1.4 176:1.2 "
     "192:1 208:0.8 224:0.6 250:0.4",
     false, true},
    {"many starts in one block", "64:1 64.5:0 65:2 65.5:0 66:2 66.5:0 67:1", true, false},
    {"large gains", "0:0 255:300", true, true},
    {"gains beyond the fixed point", "0:1 100:70000", true, false},
};

TEST(GainTable, EntriesFollowTheCurveAndThePiecesGiveEveryEntry) {
    for (const TableCase& c : kCases) {
        grain::ToneCurve curve;
        ASSERT_EQ(grain::parseCurve(c.curve, curve), "") << c.name;
        for (const int bits : {8, 10, 12, 16}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + " bits");
            grain::GainTables t;
            grain::buildGainTables(curve, bits, t);
            const kernels::CurveTable& view = t.view;
            ASSERT_EQ(view.maxIndex, (1 << bits) - 1);
            ASSERT_EQ(t.fixed.size(), size_t{1} << bits);
            const double perLevel = std::ldexp(1.0, bits - 8);
            const double unit = std::ldexp(1.0, view.shift);
            for (int code = 0; code <= view.maxIndex; ++code) {
                const int entry = view.gain[code];
                ASSERT_LE(entry, 32767) << "code " << code;
                const double want = std::min(curve.gainAt(code / perLevel) * unit, 32763.0);
                ASSERT_LE(std::abs(entry - want), 4.0) << "code " << code;
            }
            const bool vector = c.vectorForm && bits <= 12;
            ASSERT_EQ(view.pieces != nullptr, vector);
            if (!vector) continue;
            EXPECT_EQ(view.pieces->rounded, c.rounded);
            for (int code = 0; code <= view.maxIndex; ++code)
                ASSERT_EQ(pieceGain(*view.pieces, code), view.gain[code]) << "code " << code;
        }
    }
}

// Where the curve is flat the entry is the gain exactly: gain 1 leaves the grain as it is.
TEST(GainTable, FlatStretchesAreExact) {
    grain::ToneCurve curve;
    ASSERT_EQ(grain::parseCurve("50:1 60:0 200:0 210:1", curve), "");
    for (const int bits : {8, 10, 16}) {
        SCOPED_TRACE(bits);
        grain::GainTables t;
        grain::buildGainTables(curve, bits, t);
        const int perLevel = 1 << (bits - 8);
        EXPECT_EQ(t.view.shift, 12);
        for (const int level : {0, 49, 50, 210, 255})
            EXPECT_EQ(t.view.gain[level * perLevel], 4096) << "level " << level;
        for (const int level : {60, 61, 150, 200})
            EXPECT_EQ(t.view.gain[level * perLevel], 0) << "level " << level;
    }
}

// Gains of 8 or more give up fraction bits; the rest keep 12.
TEST(GainTable, LargeGainsGiveUpFractionBits) {
    const struct {
        const char* curve;
        int shift;
    } cases[] = {{"0:7.99 255:1", 12}, {"0:8 255:1", 11}, {"0:300", 6}, {"0:70000", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.curve);
        grain::ToneCurve curve;
        ASSERT_EQ(grain::parseCurve(c.curve, curve), "");
        grain::GainTables t;
        grain::buildGainTables(curve, 8, t);
        EXPECT_EQ(t.view.shift, c.shift);
    }
}

} // namespace
