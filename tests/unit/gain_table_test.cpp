// The gain tables a curve builds: each entry close to the curve, exact where the curve is flat,
// and, where the table has linear pieces, every entry given by them as the vector kernels
// compute it (unit/curve_reference.h).
#include "grain/gain_table.h"
#include "unit/curve_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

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
    // Lines so nearly flat that they would reach the top far beyond any int.
    {"a gentle rise, 16 bits", "0:1 255:1.0001", true, true},
    {"gentle shortcuts, 16 bits", "16:1 128:1.00005 235:1", true, true},
    {"a gentle rise, 12 bits", "0:1 255:1.00001", true, true},
    {"a gentle rise, 8 bits", "0:1 255:1.0000001", true, true},
    // Points less than a code apart: slopes beyond the pieces' integers, or beyond double's range.
    {"points around a code", "0.9999999999999999:0 1.0000000000000002:1", true, true},
    {"points 2e-53 apart", "0:0 2e-53:3", true, true},
    {"points a subnormal apart", "0:0 4.9e-324:3", true, true},
    // The point's own code lies below the top, though the line passes it an instant later.
    {"a huge gain right of a point", "112:1.2 180:1e21", true, true},
    {"a huge gain left of a point", "68:1e21 136:1.2", true, true},
    {"a huge gain falling to a point", "0:1e20 254.00000000000003:0", true, true},
    {"a subnormal gain", "0:1e-320 255:1", true, true},
};

TEST(GainTable, EntriesFollowTheCurveAndThePiecesGiveEveryEntry) {
    for (const TableCase& c : kCases) {
        for (const int fractionBits : {grain::kScriptFractionBits, grain::kMaxFractionBits}) {
            grain::ToneCurve curve;
            ASSERT_EQ(grain::parseCurve(c.curve, curve), "") << c.name;
            curve.fractionBits = fractionBits;
            for (const int bits : {8, 10, 12, 16, 32}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + " bits, " +
                             std::to_string(fractionBits) + " fraction bits");
                grain::GainTables t;
                grain::buildGainTables(curve, bits, t);
                const kernels::CurveTable& view = t.view;
                EXPECT_EQ(testing_support::tableFault(curve, bits, t), "");
                const bool vector = c.vectorForm && bits <= 12;
                ASSERT_EQ(view.pieces != nullptr, vector);
                if (!vector) continue;
                // 15 fraction bits make every slope 8 times steeper in steps.
                if (fractionBits == grain::kScriptFractionBits) {
                    EXPECT_EQ(view.pieces->rounded, c.rounded);
                }
            }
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

// Gains of 8 or more give up fraction bits; the rest keep 12, or the curve's own up to 15 (the
// model's), as far as its largest gain lets them.
TEST(GainTable, LargeGainsGiveUpFractionBits) {
    const struct {
        const char* curve;
        int fractionBits;
        int shift;
        int firstEntry; // at 8 bits
    } cases[] = {{"0:7.99 255:1", 12, 12, 32727},
                 {"0:8 255:1", 12, 11, 16384},
                 {"0:300", 12, 6, 19200},
                 {"0:70000", 12, 0, 32763},
                 {"0:0.004 255:0.5", 12, 12, 16},
                 {"0:0.004 255:0.5", 15, 15, 131},
                 {"0:0.004 255:0.9998", 15, 15, 131},
                 {"0:0.004 255:1", 15, 14, 66},
                 {"0:0.004 255:7.99", 15, 12, 16},
                 {"0:0.004 255:8", 15, 11, 8},
                 {"0:0.004 255:0.5", 20, 15, 131}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.curve) + ", " + std::to_string(c.fractionBits));
        grain::ToneCurve curve;
        ASSERT_EQ(grain::parseCurve(c.curve, curve), "");
        curve.fractionBits = c.fractionBits;
        grain::GainTables t;
        grain::buildGainTables(curve, 8, t);
        EXPECT_EQ(t.view.shift, c.shift);
        EXPECT_EQ(t.view.gain[0], c.firstEntry);
        EXPECT_EQ(testing_support::tableFault(curve, 8, t), "");
    }
}

} // namespace
