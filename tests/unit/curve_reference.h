// The contract of a curve's gain tables (grain/tone_curve.h), checked from outside the builder:
// shared by the table tests and the curve fuzzer.
#ifndef MOTTLE_TESTS_UNIT_CURVE_REFERENCE_H
#define MOTTLE_TESTS_UNIT_CURVE_REFERENCE_H

#include "grain/gain_table.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace testing_support {

// The curve's gain at level x, measured from the nearer point: from the farther one, a huge gain
// minus almost all of itself would lose the small gains near a point of gain 0.
inline double curveGain(const grain::ToneCurve& curve, double x) {
    const auto& pts = curve.points;
    if (pts.empty()) return 1.0;
    if (x <= pts.front().x) return pts.front().gain;
    if (x >= pts.back().x) return pts.back().gain;
    size_t k = 1;
    while (pts[k].x <= x)
        ++k;
    const grain::CurvePoint& a = pts[k - 1];
    const grain::CurvePoint& b = pts[k];
    if (x - a.x <= b.x - x) return a.gain + (b.gain - a.gain) * ((x - a.x) / (b.x - a.x));
    return b.gain + (a.gain - b.gain) * ((b.x - x) / (b.x - a.x));
}

// The gain of code c by the pieces' rule in kernels/add_curve.h.
inline int pieceGain(const kernels::CurvePieces& p, int c) {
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

// The first way the tables of curve at bits break their contract, or an empty string: integer
// entries below 2^15 and within 4 steps of the curve (held at 32763 where it rises beyond the
// fixed point), the pieces, where there are any, giving every entry; float entries finite and at
// least 0.
inline std::string tableFault(const grain::ToneCurve& curve, int bits, const grain::GainTables& t) {
    const kernels::CurveTable& view = t.view;
    if (bits == 32) {
        if (view.maxIndex != 255 || t.floating.size() != 256) return "float table size";
        for (int i = 0; i < 256; ++i) {
            const float g = t.floating[static_cast<size_t>(i)];
            if (!(std::isfinite(g) && g >= 0.0f)) return "float entry " + std::to_string(i);
        }
        return std::string();
    }
    if (view.maxIndex != (1 << bits) - 1 || t.fixed.size() != size_t{1} << bits) {
        return "table size";
    }
    if (view.pieces != nullptr && bits > 12) return "pieces beyond 12 bits";
    const double perLevel = std::ldexp(1.0, bits - 8);
    const double unit = std::ldexp(1.0, view.shift);
    for (int code = 0; code <= view.maxIndex; ++code) {
        const int entry = view.gain[code];
        const std::string at = "code " + std::to_string(code) + " entry " + std::to_string(entry);
        if (entry > 32767) return at + " above 2^15 - 1";
        const double want = std::min(curveGain(curve, code / perLevel) * unit, 32763.0);
        if (!(std::abs(entry - want) <= 4.0)) return at + " far from " + std::to_string(want);
        if (view.pieces != nullptr && pieceGain(*view.pieces, code) != entry) {
            return at + " but the pieces give " + std::to_string(pieceGain(*view.pieces, code));
        }
    }
    return std::string();
}

} // namespace testing_support

#endif // MOTTLE_TESTS_UNIT_CURVE_REFERENCE_H
