/*
 * Computes how rounding changes the variance of Gaussian noise, and inverts that by bisection. The
 * constructor tabulates the probabilities of the positive rounded values once, and both call
 * operators sum over that table, counting each entry for k and for -k. gainFor searches over the
 * gain with one table, while unroundedVariance searches over sigma itself and so builds a new
 * table at every step.
 */
#include "grain/rounded_grain.h"

#include <cmath>
#include <cstdint>

namespace grain {
namespace {

double normalCdf(double x) {
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

} // namespace

CurvedVariance::CurvedVariance(double sigma) {
    // Written as a negation so that NaN is caught too; the table then stays empty and both
    // operators return 0.
    if (!(sigma > 0.0)) return;
    const int reach = static_cast<int>(std::ceil(8.0 * sigma)) + 1;
    for (int k = 1; k <= reach; ++k)
        mass.push_back(normalCdf((k + 0.5) / sigma) - normalCdf((k - 0.5) / sigma));
}

double CurvedVariance::operator()(double gain) const {
    if (gain <= 0.0) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < mass.size(); ++i) {
        const double v = std::floor(static_cast<double>(i + 1) * gain + 0.5);
        sum += 2.0 * mass[i] * v * v;
    }
    return sum;
}

double CurvedVariance::operator()(int gain, int shift) const {
    const int64_t half = (int64_t{1} << shift) >> 1;
    double sum = 0.0, mean = 0.0;
    for (size_t i = 0; i < mass.size(); ++i) {
        const int64_t p = static_cast<int64_t>(i + 1) * gain;
        const auto up = static_cast<double>((p + half) >> shift);
        // Ties round up, so the two signs differ: with k = 1, gain 1 and shift 1, up is 1 but down
        // is 0. The mean is therefore not zero and has to be subtracted.
        const auto down = static_cast<double>((half - p) >> shift);
        sum += mass[i] * (up * up + down * down);
        mean += mass[i] * (up + down);
    }
    return sum - mean * mean;
}

double curvedVariance(double sigma, double gain) {
    return CurvedVariance(sigma)(gain);
}

double gainFor(double sigma, double variance) {
    if (sigma <= 0.0 || variance <= 0.0) return 0.0;
    const CurvedVariance curved(sigma);
    double lo = 0.0, hi = kMaxCurvedGain;
    if (curved(hi) <= variance) return hi;
    // The variance stays below the target at lo and at or above it at hi.
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (curved(mid) < variance ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

double unroundedVariance(double rounded) {
    if (!(rounded > 0.0)) return 0.0;
    // Rounding adds about 1/12 once the grain is a step or more, and takes away below.
    double lo = 0.0, hi = rounded + 1.0;
    for (int i = 0; i < 50; ++i) {
        const double mid = 0.5 * (lo + hi);
        (curvedVariance(std::sqrt(mid), 1.0) < rounded ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

} // namespace grain
