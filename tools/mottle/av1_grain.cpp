#include "av1_grain.h"

#include "grain/rounded_grain.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <tuple>
#include <utility>

namespace tool::av1 {
namespace {

// AV1's white Gaussian has a standard deviation of 512 at 12 bits, and the template keeps it at
// the clip's depth shifted down by grain_scale_shift more: 32 in 8-bit units before that shift
// (measured through aomenc and dav1d: 31.98, the rest is rounding).
constexpr double kTemplateDeviation = 32.0;
// The template is clipped to the 8-bit range (-128 to 127, scaled to the depth). Four deviations
// inside it clip too few samples to show in the variance.
constexpr double kTemplateLimit = 128.0 / 4.0;
constexpr int kMaxGrainScaleShift = 3;
constexpr int kMinScalingShift = 8, kMaxScalingShift = 11;
constexpr int kMinArShift = 6, kMaxArShift = 9;
constexpr int kMaxScaling = 255;
constexpr int kMaxLevel = 255;
// Both correlations high together shrink the template's reach faster than either alone: 0.75 both
// ways still holds within 5%, 0.8 both ways does not.
constexpr double kMaxFaithfulProduct = 0.6;
// Scaling values this far either way of the unrounded one are tried for the rounded grain, whose
// error counts only kEndLevels from either end of the range on, and relative to no less than
// kWeakShare of the strongest grain.
constexpr int kScalingReach = 8;
constexpr int kEndLevels = 2;
constexpr double kWeakShare = 0.05;
// A variance further off than this, after AV1's rounding, is worth a warning, as is a rounded
// grain's deviation further off than kDeviationTolerance.
constexpr double kVarianceTolerance = 0.05;
constexpr double kDeviationTolerance = 0.05;

// Measured through aomenc and dav1d against the field the options describe, at 10 bits on 4:2:0.
std::string expectedError(double a, double b) {
    if (std::min(a, b) > 0.7) {
        return "at 0.8 both ways the lag-1 correlations come out 0.03 (luma) to 0.04 (chroma) "
               "low and the variance 8% low, at 0.9 both ways 0.03 to 0.05 and 20% low";
    }
    return "at 0.9 one way the lag-1 correlation comes out 0.015 (luma) to 0.04 (chroma) low and "
           "the variance 2% to 6% low, at 0.95 0.01 to 0.04 and up to 13% low";
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

bool anyGrain(const std::vector<LevelVariance>& curve) {
    return std::any_of(curve.begin(), curve.end(),
                       [](const LevelVariance& p) { return p.variance > 0.0; });
}

void checkCurve(const std::vector<LevelVariance>& curve) {
    for (size_t i = 0; i < curve.size(); ++i) {
        if (curve[i].level < 0 || curve[i].level > kMaxLevel ||
            (i > 0 && curve[i].level <= curve[i - 1].level)) {
            throw std::invalid_argument("grain curve levels must rise within 0 to 255");
        }
    }
}

// The grain's standard deviation at a level: AV1 interpolates the scaling, a deviation, linearly
// between points and holds it flat beyond the ends. The filter treats a negative variance as none.
double deviationAt(const std::vector<LevelVariance>& curve, double level) {
    auto dev = [](double v) { return v > 0.0 ? std::sqrt(v) : 0.0; };
    if (level <= curve.front().level) return dev(curve.front().variance);
    for (size_t i = 1; i < curve.size(); ++i) {
        if (level <= curve[i].level) {
            const double t = (level - curve[i - 1].level) / (curve[i].level - curve[i - 1].level);
            return dev(curve[i - 1].variance) * (1.0 - t) + dev(curve[i].variance) * t;
        }
    }
    return dev(curve.back().variance);
}

// The field's stationary variance per unit of innovation variance: each AR(1) stage with
// innovation weight (1 - c) passes (1 - c)^2 / (1 - c^2) = (1 - c) / (1 + c).
double fieldGain(double a, double b) {
    return (1.0 - a) / (1.0 + a) * (1.0 - b) / (1.0 + b);
}

// The template's deviation, in 8-bit units, for AR weights a and b.
double templateDeviation(double a, double b, int grainScaleShift) {
    return std::ldexp(kTemplateDeviation, -grainScaleShift) / std::sqrt((1 - a * a) * (1 - b * b));
}

int arCoefficient(double weight, int shift) {
    return static_cast<int>(std::lround(std::ldexp(weight, shift)));
}

// The largest shift whose coefficients still fit AV1's signed 8-bit field: the finest steps.
int arShiftFor(double a, double b) {
    for (int shift = kMaxArShift; shift > kMinArShift; --shift) {
        if (std::max(arCoefficient(a, shift), arCoefficient(b, shift)) <= 127 &&
            arCoefficient(-a * b, shift) >= -128) {
            return shift;
        }
    }
    return kMinArShift;
}

std::string pointsLine(const char* name, const std::vector<ScalingPoint>& points) {
    std::string s = std::string("\t") + name + " " + std::to_string(points.size());
    for (const ScalingPoint& p : points)
        s += " " + std::to_string(p.level) + " " + std::to_string(p.scaling);
    return s + "\n";
}

std::string coefficientsLine(const char* name, const std::vector<int>& values) {
    std::string s = std::string("\t") + name;
    for (const int v : values)
        s += " " + std::to_string(v);
    return s + "\n";
}

// The luma scaling points whose grain, as AV1 makes it, comes nearest the asked grain once
// rounded: AV1 scales template values t, themselves a Gaussian rounded to the clip's steps, and
// rounds (S t + 2^(shift - 1)) >> shift, the filter's own double rounding. gain is the field's
// share of the curve's deviation, templateDev the template's in 8-bit units. Returns the worst
// error, relative, over the levels between the points, whose scaling AV1 interpolates.
double roundedPoints(const std::vector<LevelVariance>& curve, double gain, double templateDev,
                     int bits, int shift, std::vector<ScalingPoint>& out) {
    const double step = std::ldexp(1.0, bits - 8);
    const grain::CurvedVariance av1(templateDev * step);
    const auto shown = [&](int scaling) { return std::sqrt(std::max(av1(scaling, shift), 0.0)); };
    // The grain asked for at a level, in steps, once rounded.
    const auto wanted = [&](double level) {
        return std::sqrt(grain::curvedVariance(deviationAt(curve, level) * gain * step, 1.0));
    };
    out.clear();
    for (const LevelVariance& lv : curve) {
        const double asked = deviationAt(curve, lv.level) * gain;
        const double want = wanted(lv.level);
        const auto first = static_cast<int>(std::lround(std::ldexp(asked / templateDev, shift)));
        int bestScaling = std::clamp(first, 0, kMaxScaling);
        double bestError = std::numeric_limits<double>::infinity();
        for (int s = std::max(first - kScalingReach, 0);
             s <= std::min(first + kScalingReach, kMaxScaling); ++s) {
            const double e = std::abs(shown(s) - want);
            if (e < bestError) {
                bestError = e;
                bestScaling = s;
            }
        }
        out.push_back({lv.level, bestScaling});
    }
    std::vector<double> want(kMaxLevel + 1);
    for (int level = 0; level <= kMaxLevel; ++level)
        want[static_cast<size_t>(level)] = wanted(level);
    const double floor = kWeakShare * *std::max_element(want.begin(), want.end()) + 1e-12;
    double worst = 0.0;
    for (size_t i = 1; i < out.size(); ++i) {
        const ScalingPoint& a = out[i - 1];
        const ScalingPoint& b = out[i];
        for (int level = std::max(a.level, kEndLevels);
             level <= std::min(b.level, kMaxLevel - kEndLevels); ++level) {
            const double t = static_cast<double>(level - a.level) / (b.level - a.level);
            const auto scaling =
                static_cast<int>(std::lround(a.scaling + t * (b.scaling - a.scaling)));
            const double w = want[static_cast<size_t>(level)];
            worst = std::max(worst, std::abs(shown(scaling) - w) / std::max(w, floor));
        }
    }
    return worst;
}

} // namespace

std::vector<LevelVariance> flatCurve(double variance) {
    return {{0, variance}, {kMaxLevel, variance}};
}

std::vector<LevelVariance> curvedVariance(double variance, const grain::ToneCurve& curve) {
    if (curve.points.empty()) return flatCurve(variance);
    std::vector<int> levels = {0};
    for (const grain::CurvePoint& p : curve.points)
        levels.push_back(static_cast<int>(std::lround(p.x)));
    levels.push_back(kMaxLevel);
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    std::vector<LevelVariance> out;
    for (const int level : levels) {
        const double g = curve.gainAt(level);
        out.push_back({level, variance * g * g});
    }
    return out;
}

std::vector<LevelVariance> modelVariance(const grain::PhotonNoise& model, int maxPoints,
                                         double midGreyVariance, double hcorr, double vcorr) {
    const double mid = model.deviationAt(model.midGrey());
    const double share = grain::correlatedShare(hcorr) * grain::correlatedShare(vcorr);
    std::vector<LevelVariance> out;
    for (const grain::CurvePoint& p : grain::deviationPoints(model, maxPoints)) {
        const double relative = mid > 0.0 ? p.gain / mid : 0.0;
        out.push_back(
            {static_cast<int>(std::lround(p.x)), midGreyVariance * relative * relative / share});
    }
    return out;
}

std::vector<LevelVariance> unroundedRequest(const std::vector<LevelVariance>& curve, int bits,
                                            double hcorr, double vcorr) {
    const double share = grain::correlatedShare(hcorr) * grain::correlatedShare(vcorr);
    const double steps = std::ldexp(1.0, 2 * (bits - 8)); // squared steps per 8-bit unit
    std::vector<LevelVariance> out;
    for (const LevelVariance& lv : curve) {
        const double field = grain::unroundedVariance(lv.variance * share * steps);
        out.push_back({lv.level, field / steps / share});
    }
    return out;
}

int chunkSeed(int tableSeed, int start) {
    // A step coprime to the 65535 seeds, so that starts less than 65535 apart never meet.
    constexpr long long kStep = 40501;
    constexpr long long kSeeds = (1 << kSeedBits) - 1;
    const long long offset = (static_cast<long long>(tableSeed) - 1 + kStep * (start % kSeeds));
    return static_cast<int>(offset % kSeeds) + 1;
}

std::vector<LevelVariance> reduced(const std::vector<LevelVariance>& curve, int maxPoints) {
    if (static_cast<int>(curve.size()) <= maxPoints || curve.size() < 3) return curve;
    // Points are dropped one at a time, each time the one whose loss adds least to the squared
    // error of the interpolated deviation, relative to the deviation, over the curve's own points:
    // points spread evenly instead cut the peaks of a curve measured band by band by up to 5%.
    std::vector<double> dev;
    for (const LevelVariance& lv : curve)
        dev.push_back(lv.variance > 0.0 ? std::sqrt(lv.variance) : 0.0);
    const double floor = 0.05 * *std::max_element(dev.begin(), dev.end()) + 1e-12;
    std::vector<size_t> kept(curve.size());
    for (size_t i = 0; i < kept.size(); ++i)
        kept[i] = i;
    // The squared relative errors at the points strictly between kept points lo and hi.
    auto errorOf = [&](size_t lo, size_t hi) {
        const double span = curve[hi].level - curve[lo].level;
        double sum = 0.0;
        for (size_t i = lo + 1; i < hi; ++i) {
            const double t = (curve[i].level - curve[lo].level) / span;
            const double e = (dev[lo] * (1.0 - t) + dev[hi] * t - dev[i]) / std::max(dev[i], floor);
            sum += e * e;
        }
        return sum;
    };
    auto lossOf = [&](size_t k) {
        return errorOf(kept[k - 1], kept[k + 1]) - errorOf(kept[k - 1], kept[k]) -
               errorOf(kept[k], kept[k + 1]);
    };
    while (static_cast<int>(kept.size()) > maxPoints) {
        size_t best = 1;
        double bestLoss = lossOf(1);
        for (size_t k = 2; k + 1 < kept.size(); ++k) {
            const double loss = lossOf(k);
            if (loss < bestLoss) best = k, bestLoss = loss;
        }
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(best));
    }
    std::vector<LevelVariance> out;
    for (const size_t i : kept)
        out.push_back(curve[i]);
    return out;
}

Mapping mapGrain(const Request& request, const Format& format) {
    const double a = request.hcorr, b = request.vcorr;
    if (request.constant) {
        throw Inexpressible("--constant: AV1 draws new grain for every frame");
    }
    if (format.bits != 8 && format.bits != 10 && format.bits != 12) {
        throw Inexpressible(std::to_string(format.bits) +
                            "-bit video: AV1 codes 8, 10 and 12 bits only");
    }
    if (!(a >= 0.0 && a <= 1.0) || !(b >= 0.0 && b <= 1.0)) {
        throw Inexpressible("hcorr and vcorr must be between 0.0 and 1.0 (inclusive)");
    }
    if (a == 1.0 || b == 1.0) {
        throw Inexpressible("a correlation of 1.0 repeats one value along a whole row or column, "
                            "which AV1's autoregression cannot hold");
    }
    checkCurve(request.luma);
    checkCurve(request.chroma);
    const bool luma = anyGrain(request.luma);
    const bool chroma = format.chroma != Chroma::Mono && anyGrain(request.chroma);

    Mapping m;
    Parameters& p = m.params;
    p.randomSeed = static_cast<int>(request.seed % ((1 << kSeedBits) - 1)) + 1;

    if (std::max(a, b) > kMaxFaithfulCorrelation || a * b > kMaxFaithfulProduct) {
        m.warnings.push_back("hcorr " + number(a) + ", vcorr " + number(b) +
                             ": AV1's grain template is too small to hold correlations this "
                             "strong; " +
                             expectedError(a, b));
    }

    p.arCoeffLag = 1;
    p.arCoeffShift = arShiftFor(a, b);
    // Lag 1, in the order AV1 reads its neighbours: up-left, up, up-right, left.
    const std::vector<int> ar{arCoefficient(-a * b, p.arCoeffShift),
                              arCoefficient(b, p.arCoeffShift), 0,
                              arCoefficient(a, p.arCoeffShift)};
    // The template's strength follows the weights as rounded, so the scaling makes up for their
    // rounding and the variance comes out as asked.
    const double ra = std::ldexp(ar[3], -p.arCoeffShift), rb = std::ldexp(ar[1], -p.arCoeffShift);

    p.grainScaleShift = 0;
    while (p.grainScaleShift < kMaxGrainScaleShift &&
           templateDeviation(ra, rb, p.grainScaleShift) > kTemplateLimit) {
        ++p.grainScaleShift;
    }
    double deviation = templateDeviation(ra, rb, p.grainScaleShift);
    const double gain = std::sqrt(fieldGain(a, b));

    std::vector<LevelVariance> lumaCurve = luma ? request.luma : std::vector<LevelVariance>{};
    std::vector<LevelVariance> chromaCurve = chroma ? request.chroma : std::vector<LevelVariance>{};
    for (auto [curve, max, name] : {std::tuple<std::vector<LevelVariance>*, int, const char*>{
                                        &lumaCurve, kMaxLumaPoints, "luma"},
                                    {&chromaCurve, kMaxChromaPoints, "chroma"}}) {
        if (static_cast<int>(curve->size()) > max) {
            m.warnings.push_back(std::string(name) + " grain curve of " +
                                 std::to_string(curve->size()) + " points resampled to the " +
                                 std::to_string(max) + " AV1 allows");
            *curve = reduced(*curve, max);
        }
    }

    // The scaling multiplies the template by (point / 2^scaling_shift): the finest shift whose
    // points all fit.
    double strongest = 0.0;
    for (const auto* curve : {&lumaCurve, &chromaCurve}) {
        for (const LevelVariance& lv : *curve)
            strongest = std::max(strongest, deviationAt(*curve, lv.level) * gain / deviation);
    }
    p.scalingShift = kMaxScalingShift;
    while (p.scalingShift > kMinScalingShift &&
           std::lround(std::ldexp(strongest, p.scalingShift)) > kMaxScaling) {
        --p.scalingShift;
    }
    if (std::lround(std::ldexp(strongest, p.scalingShift)) > kMaxScaling) {
        const double limit = std::pow(kMaxScaling / 256.0 * deviation / gain, 2);
        throw Inexpressible("variance " + number(std::pow(strongest * deviation / gain, 2)) +
                            " is stronger than AV1's grain at hcorr " + number(a) + ", vcorr " +
                            number(b) + " (at most " + number(limit) + ")");
    }
    auto pointsOf = [&](const std::vector<LevelVariance>& curve) {
        std::vector<ScalingPoint> points;
        for (const LevelVariance& lv : curve) {
            const double scale = deviationAt(curve, lv.level) * gain / deviation;
            points.push_back(
                {lv.level, static_cast<int>(std::lround(std::ldexp(scale, p.scalingShift)))});
        }
        return points;
    };
    p.y = pointsOf(lumaCurve);
    const bool rounded = request.finestScaling && luma;
    if (rounded) {
        // Each halving of the template doubles the scaling values, for finer steps, but leaves
        // fewer template values under each: the one whose worst luma point comes nearest.
        const double strongestDeviation = strongest * deviation;
        double best = roundedPoints(lumaCurve, gain, deviation, format.bits, p.scalingShift, p.y);
        for (int gss = p.grainScaleShift + 1; gss <= kMaxGrainScaleShift; ++gss) {
            const double dev = templateDeviation(ra, rb, gss);
            int shift = kMaxScalingShift;
            while (shift > kMinScalingShift &&
                   std::lround(std::ldexp(strongestDeviation / dev, shift)) > kMaxScaling) {
                --shift;
            }
            if (std::lround(std::ldexp(strongestDeviation / dev, shift)) > kMaxScaling) break;
            std::vector<ScalingPoint> points;
            const double e = roundedPoints(lumaCurve, gain, dev, format.bits, shift, points);
            if (e < best) {
                best = e;
                p.grainScaleShift = gss;
                p.scalingShift = shift;
                deviation = dev;
                p.y = points;
            }
        }
        if (best > kDeviationTolerance) {
            m.warnings.push_back(
                "var: AV1's scaling steps leave the rounded grain up to " +
                number(std::round(best * 1000.0) / 10.0) + "% off its deviation between levels " +
                std::to_string(kEndLevels) + " and " + std::to_string(kMaxLevel - kEndLevels));
        }
    }
    // On 4:2:0 AV1 codes chroma points only after luma points, so chroma grain alone comes with
    // luma points that scale the luma grain to nothing.
    if (chroma && !luma && format.chroma == Chroma::C420) p.y = {{0, 0}, {kMaxLevel, 0}};
    p.cb = pointsOf(chromaCurve);
    p.cr = p.cb;

    p.arY = luma ? ar : std::vector<int>(ar.size(), 0);
    p.arCb = chroma ? ar : std::vector<int>(ar.size(), 0);
    p.arCb.push_back(0); // chroma grain independent of luma grain, as the filter's
    p.arCr = p.arCb;

    // What the rounding left of the variance, level by level.
    for (const auto& [curve, points, coefficients, name] :
         {std::tuple<const std::vector<LevelVariance>*, const std::vector<ScalingPoint>*,
                     const std::vector<int>*, const char*>{&lumaCurve, &p.y, &p.arY, "var"},
          {&chromaCurve, &p.cb, &p.arCb, "uvar"}}) {
        if (rounded && curve == &lumaCurve) continue;
        for (const LevelVariance& lv : *curve) {
            const double want = std::pow(deviationAt(*curve, lv.level), 2) * gain * gain;
            const double got = expressedVariance(p, *points, *coefficients, lv.level);
            if (want > 0.0 && std::fabs(got / want - 1.0) > kVarianceTolerance) {
                m.warnings.push_back(std::string(name) + " at level " + std::to_string(lv.level) +
                                     ": AV1's scaling steps give the grain a variance " +
                                     number(got) + " instead of " + number(want));
                break;
            }
        }
    }
    return m;
}

double expressedVariance(const Parameters& params, const std::vector<ScalingPoint>& points,
                         const std::vector<int>& coefficients, int level) {
    if (points.empty() || coefficients.size() < 4) return 0.0;
    const double step = std::ldexp(1.0, -params.arCoeffShift);
    const double a = coefficients[3] * step, b = coefficients[1] * step;
    std::vector<LevelVariance> scaling;
    for (const ScalingPoint& sp : points)
        scaling.push_back({sp.level, static_cast<double>(sp.scaling) * sp.scaling});
    const double multiplier = std::ldexp(deviationAt(scaling, level), -params.scalingShift) *
                              templateDeviation(a, b, params.grainScaleShift);
    return multiplier * multiplier;
}

std::string tableText(const Parameters& p) {
    char line[256];
    std::string s = "filmgrn1\n";
    std::snprintf(line, sizeof line, "E 0 9223372036854775807 1 %d 1\n", p.randomSeed);
    s += line;
    std::snprintf(line, sizeof line, "\tp %d %d %d %d %d %d %d %d %d %d %d %d\n", p.arCoeffLag,
                  p.arCoeffShift, p.grainScaleShift, p.scalingShift,
                  p.chromaScalingFromLuma ? 1 : 0, p.overlap ? 1 : 0, p.cbMult, p.cbLumaMult,
                  p.cbOffset, p.crMult, p.crLumaMult, p.crOffset);
    s += line;
    s += pointsLine("sY", p.y);
    s += pointsLine("sCb", p.cb);
    s += pointsLine("sCr", p.cr);
    s += coefficientsLine("cY", p.arY);
    s += coefficientsLine("cCb", p.arCb);
    s += coefficientsLine("cCr", p.arCr);
    return s;
}

} // namespace tool::av1
