// What the filter's grain looks like once it is stored, and back: the variance and lag-1
// correlations of the rounded noise field for given parameters, and the parameters that give
// measured ones. Units are the clip's own quantisation steps unless a function says otherwise.
//
// The filter's noise is a separable AR(1) x AR(1) Gaussian field w of variance
// var (1-h)/(1+h) (1-v)/(1+v) and lag-1 correlations h and v; it is stored rounded to whole
// steps, and a tonal curve's gain g then gives round(g round(w)). Rounding adds about 1/12 of a
// step squared of nearly white noise, which weakens the measured correlations most where the
// grain is weak.
#ifndef MOTTLE_TOOLS_ESTIMATE_MODEL_H
#define MOTTLE_TOOLS_ESTIMATE_MODEL_H

#include "grain/rounded_grain.h"

#include <vector>

namespace tool::estimate {

// Second-order statistics of a stationary field: its variance and the correlations of
// horizontal and vertical neighbours.
struct FieldStats {
    double variance = 0.0;
    double hcorr = 0.0;
    double vcorr = 0.0;
};

// The statistics of round(w), w Gaussian with the given statistics, all in steps.
FieldStats roundedStats(const FieldStats& field);

// The Gaussian field whose rounded form has the measured statistics (the inverse of
// roundedStats); correlations are kept within 0 and kMaxCorrelation.
FieldStats unroundedStats(const FieldStats& measured);

constexpr double kMaxCorrelation = 0.99;

// The filter's variance parameter of a field of variance fieldVariance and the given
// correlations, and the other way round.
double filterVariance(double fieldVariance, double hcorr, double vcorr);
double fieldVariance(double filterVar, double hcorr, double vcorr);

// The filter's double rounding, shared with the core's model curves.
using grain::curvedVariance;
using grain::CurvedVariance;
using grain::gainFor;
constexpr double kMaxGain = grain::kMaxCurvedGain;

} // namespace tool::estimate

#endif // MOTTLE_TOOLS_ESTIMATE_MODEL_H
