#include "estimate_model.h"

#include <algorithm>
#include <cmath>

namespace tool::estimate {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Fourier terms of the rounding error kept in full, and along the diagonal alone; the neglected
// ones change a variance by less than 1e-5 of a step squared.
constexpr int kTerms = 64;
constexpr int kDiagonalTerms = 20000;

// exp() is exactly 0 below this, and libm takes a slow path to say so.
constexpr double kExpUnderflow = -746.0;

// exp(0) is exactly 1: the diagonal terms at a correlation of 1 ask for it thousands of times.
double expOrZero(double x) {
    return x == 0.0 ? 1.0 : x < kExpUnderflow ? 0.0 : std::exp(x);
}

// E[round(X) round(Y)] for X, Y Gaussian of variance s2 and correlation rho. With
// e(x) = round(x) - x = sum_k (-1)^k sin(2 pi k x) / (pi k), Stein's lemma gives E[X e(Y)] and the
// product of sines gives E[e(X) e(Y)] in closed form, term by term.
double roundedCovariance(double s2, double rho) {
    const double c = 2.0 * kPi * kPi * s2;
    double signalError = 0.0; // E[X e(Y)] / (rho s2)
    for (int l = 1; l <= kTerms; ++l) {
        const double t = expOrZero(-c * l * l);
        if (t < 1e-17) break;
        signalError += (l % 2 ? -2.0 : 2.0) * t;
    }
    double errorError = 0.0;
    for (int k = 1; k <= kTerms; ++k) {
        for (int l = 1; l <= kTerms; ++l) {
            const double near = expOrZero(-c * (k * k + l * l - 2.0 * k * l * rho));
            if (near < 1e-15 && l > k) break;
            const double far = expOrZero(-c * (k * k + l * l + 2.0 * k * l * rho));
            const double ck = ((k + l) % 2 ? -1.0 : 1.0) / (kPi * kPi * k * l);
            errorError += 0.5 * ck * (near - far);
        }
    }
    // The diagonal terms fall off only as 1/k^2 where rho is near 1; the rest of them.
    for (int k = kTerms + 1; k <= kDiagonalTerms; ++k) {
        const double near = expOrZero(-2.0 * c * k * k * (1.0 - rho));
        if (near < 1e-9) break;
        errorError +=
            0.5 * (near - expOrZero(-2.0 * c * k * k * (1.0 + rho))) / (kPi * kPi * k * k);
    }
    return rho * s2 * (1.0 + 2.0 * signalError) + errorError;
}

double clampCorrelation(double r) {
    return std::clamp(r, 0.0, kMaxCorrelation);
}

} // namespace

FieldStats roundedStats(const FieldStats& f) {
    FieldStats r;
    if (f.variance <= 0.0) return r;
    r.variance = roundedCovariance(f.variance, 1.0);
    if (r.variance <= 0.0) return FieldStats{};
    r.hcorr = roundedCovariance(f.variance, f.hcorr) / r.variance;
    r.vcorr = roundedCovariance(f.variance, f.vcorr) / r.variance;
    return r;
}

FieldStats unroundedStats(const FieldStats& m) {
    FieldStats f;
    if (m.variance <= 0.0) return f;
    // The rounded variance depends on the variance alone and grows with it.
    double lo = 0.0, hi = m.variance + 1.0;
    for (int i = 0; i < 100 && hi - lo > 1e-9 * hi; ++i) {
        const double mid = 0.5 * (lo + hi);
        (roundedCovariance(mid, 1.0) < m.variance ? lo : hi) = mid;
    }
    f.variance = 0.5 * (lo + hi);
    f.hcorr = clampCorrelation(m.hcorr);
    f.vcorr = clampCorrelation(m.vcorr);
    // Rounding lowers each correlation by a smooth amount, so correcting by the misfit converges
    // in a few rounds.
    for (int round = 0; round < 40; ++round) {
        const FieldStats r = roundedStats(f);
        const double dh = m.hcorr - r.hcorr, dv = m.vcorr - r.vcorr;
        f.hcorr = clampCorrelation(f.hcorr + dh);
        f.vcorr = clampCorrelation(f.vcorr + dv);
        if (std::abs(dh) < 1e-6 && std::abs(dv) < 1e-6) break;
    }
    return f;
}

double filterVariance(double fieldVar, double hcorr, double vcorr) {
    return fieldVar * (1.0 + hcorr) / (1.0 - hcorr) * (1.0 + vcorr) / (1.0 - vcorr);
}

double fieldVariance(double filterVar, double hcorr, double vcorr) {
    return filterVar * (1.0 - hcorr) / (1.0 + hcorr) * (1.0 - vcorr) / (1.0 + vcorr);
}

} // namespace tool::estimate
