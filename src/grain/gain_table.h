#ifndef MOTTLE_GRAIN_GAIN_TABLE_H
#define MOTTLE_GRAIN_GAIN_TABLE_H

#include "grain/tone_curve.h"
#include "kernels/add_curve.h"

#include <cstdint>
#include <vector>

namespace grain {

// The gain tables a clip's kernels read, built once: one entry per code value of the depth
// (bits 8 to 16), or per 8-bit step for float (bits 32). The view points into the vectors and
// the pieces. Integer gains are the curve's linear pieces in fixed point (kernels::CurvePieces),
// each piece rounded at its first code and within 4 steps of the curve elsewhere.
struct GainTables {
    GainTables() = default;
    // The view points into this object itself: a copy would point into the original.
    GainTables(const GainTables&) = delete;
    GainTables& operator=(const GainTables&) = delete;

    std::vector<uint16_t> fixed;
    std::vector<float> floating;
    kernels::CurvePieces pieces;
    kernels::CurveTable view;
};
// Throws std::bad_alloc.
void buildGainTables(const ToneCurve& curve, int bits, GainTables& tables);

} // namespace grain

#endif // MOTTLE_GRAIN_GAIN_TABLE_H
