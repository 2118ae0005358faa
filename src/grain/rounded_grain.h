// Gaussian grain as the filter stores and adds it at integer depths: the noise w, of standard
// deviation sigma in the clip's steps, is stored rounded, and a tonal curve's gain g then gives
// round(g round(w)) (ties away from zero). At a few steps of strength or less both roundings
// move the variance far from g^2 sigma^2, and the second makes it a staircase in g. The filter's
// model curves, the estimate and the AV1 tables all undo it with these functions.
#ifndef MOTTLE_GRAIN_ROUNDED_GRAIN_H
#define MOTTLE_GRAIN_ROUNDED_GRAIN_H

#include <vector>

namespace grain {

// The variance of round(gain round(w)), in steps squared, for one sigma and many gains: the
// distribution of round(w) is worked out once.
class CurvedVariance {
  public:
    explicit CurvedVariance(double sigma);
    double operator()(double gain) const;
    // The same, about its mean, for a fixed-point gain as the kernels apply it:
    // (k gain + 2^shift / 2) >> shift, whose ties round up on either side of zero.
    double operator()(int gain, int shift) const;

  private:
    std::vector<double> mass; // P(round(w) = k) for k = 1, 2, ...; the same for -k
};

double curvedVariance(double sigma, double gain);

// The gain whose curvedVariance is the given variance (0 to kMaxCurvedGain): where the staircase
// crosses it.
double gainFor(double sigma, double variance);

constexpr double kMaxCurvedGain = 8.0;

// The variance of the Gaussian whose rounding to whole steps has this variance, as a codec that
// scales its grain and rounds it once needs to be asked for.
double unroundedVariance(double roundedVariance);

} // namespace grain

#endif // MOTTLE_GRAIN_ROUNDED_GRAIN_H
