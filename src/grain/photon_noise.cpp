#include "grain/photon_noise.h"

#include "grain/gain_table.h"
#include "grain/rounded_grain.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <vector>

namespace grain {
namespace {

constexpr double kSensorArea = 36000.0 * 24000.0; // square micrometres
constexpr double kPhotonsPerLuxSecond = 11260.0;  // per square micrometre
constexpr double kQuantumEfficiency = 0.20;
constexpr double kReadNoise = 1.5; // electrons
constexpr double kNonUniformity = 0.005;
constexpr double kWindowSigmas = 2.0;
// Grain this many deviations from either end of the range is clipped too rarely to move its mean.
constexpr double kEndSigmas = 3.0;
constexpr double kTop = 255.0;
// The curve's points lie on quarter levels, the steps of 10 bits.
constexpr double kGrid = 4.0;
// The points' fit counts grain errors relative to the grain, but to no less than this share of
// mid-grey's, and not at all within kEndLevels of either end, where the caps leave grain too weak
// to show.
constexpr double kFloorShare = 0.05;
constexpr double kEndLevels = 2.0;
// A point's gain moves by up to kShiftSteps steps of kShiftStep either way.
constexpr int kShiftSteps = 25;
constexpr double kShiftStep = 0.002;
// The table's settling tries kSettleSteps steps of the fixed point either way, kSettlePasses
// times over.
constexpr int kSettleSteps = 3;
constexpr int kSettlePasses = 2;
constexpr double kFineCodes = 64.0;

struct Named {
    const char* name;
    Transfer transfer;
};
constexpr Named kTransfers[] = {{"srgb", Transfer::Srgb},       {"bt1886", Transfer::Bt1886},
                                {"gamma22", Transfer::Gamma22}, {"gamma28", Transfer::Gamma28},
                                {"pq", Transfer::Pq},           {"hlg", Transfer::Hlg}};

// SMPTE ST 2084, linear light as a share of 10000 cd/m2.
constexpr double kPqM1 = 2610.0 / 16384.0;
constexpr double kPqM2 = 2523.0 / 4096.0 * 128.0;
constexpr double kPqC1 = 3424.0 / 4096.0;
constexpr double kPqC2 = 2413.0 / 4096.0 * 32.0;
constexpr double kPqC3 = 2392.0 / 4096.0 * 32.0;
// ITU-R BT.2100 HLG, with the display gamma of a 1000 cd/m2 display on grey.
constexpr double kHlgA = 0.17883277;
constexpr double kHlgB = 0.28466892;
constexpr double kHlgC = 0.55991073;
constexpr double kHlgGamma = 1.2;

double power(double v, double p) {
    return std::pow(std::max(v, 0.0), p);
}

// Coded value (0-1) to linear light (0-1).
double toLinear(Transfer t, double v) {
    switch (t) {
    case Transfer::Srgb: return v <= 0.04045 ? v / 12.92 : power((v + 0.055) / 1.055, 2.4);
    case Transfer::Bt1886: return power(v, 2.4);
    case Transfer::Gamma22: return power(v, 2.2);
    case Transfer::Gamma28: return power(v, 2.8);
    case Transfer::Pq: {
        const double p = power(v, 1.0 / kPqM2);
        return power(std::max(p - kPqC1, 0.0) / (kPqC2 - kPqC3 * p), 1.0 / kPqM1);
    }
    case Transfer::Hlg: {
        const double scene =
            v <= 0.5 ? v * v / 3.0 : (std::exp((v - kHlgC) / kHlgA) + kHlgB) / 12.0;
        return power(scene, kHlgGamma);
    }
    }
    return v;
}

double toCoded(Transfer t, double l) {
    switch (t) {
    case Transfer::Srgb: return l <= 0.0031308 ? 12.92 * l : 1.055 * power(l, 1.0 / 2.4) - 0.055;
    case Transfer::Bt1886: return power(l, 1.0 / 2.4);
    case Transfer::Gamma22: return power(l, 1.0 / 2.2);
    case Transfer::Gamma28: return power(l, 1.0 / 2.8);
    case Transfer::Pq: {
        const double p = power(l, kPqM1);
        return power((kPqC1 + kPqC2 * p) / (1.0 + kPqC3 * p), kPqM2);
    }
    case Transfer::Hlg: {
        const double scene = power(l, 1.0 / kHlgGamma);
        return scene <= 1.0 / 12.0 ? std::sqrt(3.0 * scene)
                                   : kHlgA * std::log(12.0 * scene - kHlgB) + kHlgC;
    }
    }
    return l;
}

double midGreyLinear(Transfer t) {
    switch (t) {
    case Transfer::Pq: return 26.0 / 10000.0;
    case Transfer::Hlg: return 26.0 / 1000.0;
    default: return 0.18;
    }
}

// The deviation the filter's grain takes at a gain, increasing in the gain.
using Shown = std::function<double(double)>;

// How far the grain from the line from gain ga at sample a to gb at b strays from the wanted
// grain from a to b, relative to the wanted grain but no less than the sample's floor.
double strayOf(const std::vector<double>& wanted, const Shown& shown,
               const std::vector<double>& floor, int a, double ga, int b, double gb) {
    double worst = 0.0;
    for (int x = a; x <= b; ++x) {
        const auto i = static_cast<size_t>(x);
        const double line = x == b ? gb : ga + (gb - ga) * (x - a) / (b - a);
        worst = std::max(worst, std::abs(shown(line) - wanted[i]) / std::max(wanted[i], floor[i]));
    }
    return worst;
}

// Points through the first and last sample of gain (perLevel samples per 8-bit level): for the
// least error that maxPoints points reach, each line from a point runs as far as it can within it;
// then each point moves to where its two lines stray least, and last its gain to where they
// stray least, which splits a line's error to either side of a bent curve.
std::vector<CurvePoint> fitPoints(const std::vector<double>& gain, double perLevel, int maxPoints,
                                  double floor, const Shown& shown) {
    const int last = static_cast<int>(gain.size()) - 1;
    std::vector<double> wanted(gain.size()), floors(gain.size(), floor + 1e-12);
    for (size_t x = 0; x < gain.size(); ++x) {
        wanted[x] = shown(gain[x]);
        const double level = static_cast<double>(x) / perLevel;
        if (level < kEndLevels || level > kTop - kEndLevels)
            floors[x] = std::numeric_limits<double>::infinity();
    }
    const auto at = [&](int x) { return gain[static_cast<size_t>(x)]; };
    const auto stray = [&](int a, int b) {
        return strayOf(wanted, shown, floors, a, at(a), b, at(b));
    };
    // The points whose lines stray at most tolerance, or none if more than maxPoints are needed.
    const auto reach = [&](double tolerance) {
        std::vector<int> points = {0};
        while (points.back() < last) {
            if (static_cast<int>(points.size()) >= maxPoints) return std::vector<int>();
            // The furthest end within tolerance, found as if a longer line never strayed less.
            const int a = points.back();
            int good = a + 1, bad = last + 1;
            while (bad - good > 1) {
                const int b = good + (bad - good) / 2;
                (stray(a, b) <= tolerance ? good : bad) = b;
            }
            points.push_back(good);
        }
        return points;
    };
    double lo = 0.0, hi = 1.0;
    while (reach(hi).empty() && hi < 1e6)
        hi *= 2.0;
    for (int i = 0; i < 24; ++i) {
        const double mid = 0.5 * (lo + hi);
        (reach(mid).empty() ? lo : hi) = mid;
    }
    std::vector<int> chosen = reach(hi);
    if (chosen.empty()) chosen = {0, last};
    for (size_t k = 1; k + 1 < chosen.size(); ++k) {
        const int a = chosen[k - 1], b = chosen[k + 1];
        double best = std::max(stray(a, chosen[k]), stray(chosen[k], b));
        for (int x = a + 1; x < b; ++x) {
            const double e = std::max(stray(a, x), stray(x, b));
            if (e < best) {
                best = e;
                chosen[k] = x;
            }
        }
    }
    std::vector<double> pointGain;
    for (int x : chosen)
        pointGain.push_back(at(x));
    const size_t n = chosen.size();
    const auto around = [&](size_t k) {
        double e = 0.0;
        if (k > 0) {
            e = strayOf(wanted, shown, floors, chosen[k - 1], pointGain[k - 1], chosen[k],
                        pointGain[k]);
        }
        if (k + 1 < n) {
            e = std::max(e, strayOf(wanted, shown, floors, chosen[k], pointGain[k], chosen[k + 1],
                                    pointGain[k + 1]));
        }
        return e;
    };
    for (int pass = 0; pass < 4; ++pass) {
        for (size_t k = 0; k < n; ++k) {
            const double base = pointGain[k];
            double best = around(k), bestGain = base;
            for (int step = -kShiftSteps; step <= kShiftSteps; ++step) {
                pointGain[k] = base * (1.0 + kShiftStep * step);
                const double e = around(k);
                if (e < best) {
                    best = e;
                    bestGain = pointGain[k];
                }
            }
            pointGain[k] = bestGain;
        }
    }
    std::vector<CurvePoint> points;
    for (size_t k = 0; k < n; ++k)
        points.push_back({chosen[k] / perLevel, pointGain[k]});
    return points;
}

// The deviation in steps that noise of `codes` steps, stored rounded, scaled by a gain and
// rounded again, shows: exact over the stored values while they are few, averaged over gains
// within kGainSpread, since the staircase's steps sit a fraction of a percent apart and the
// curve's lines give each level a gain of its own. Beyond kExactCodes each rounding adds its
// 1/12.
constexpr double kExactCodes = 256.0;
constexpr double kRounding = 1.0 / 12.0;
constexpr double kGainStep = 0.002;
constexpr double kGainSpread = 0.03;

class RoundedDeviation {
  public:
    RoundedDeviation(double noiseCodes, double mostGain) : codes(noiseCodes) {
        if (codes > kExactCodes) return;
        // Below this gain no stored value reaches half a step.
        least = 0.5 / (8.0 * codes + 2.0);
        const CurvedVariance exact(codes);
        std::vector<double> raw;
        for (double g = least; g < mostGain * (1.0 + kGainSpread) + kGainStep; g *= 1.0 + kGainStep)
            raw.push_back(exact(g));
        // Each entry the mean of those within kGainSpread / 2 either way, held rising.
        const auto half = static_cast<size_t>(std::lround(kGainSpread / kGainStep / 2.0));
        std::vector<double> sums = {0.0};
        for (const double v : raw)
            sums.push_back(sums.back() + v);
        double highest = 0.0;
        for (size_t i = 0; i < raw.size(); ++i) {
            const size_t from = i > half ? i - half : 0, to = std::min(i + half + 1, raw.size());
            highest = std::max(highest, (sums[to] - sums[from]) / static_cast<double>(to - from));
            variances.push_back(highest);
        }
    }

    double operator()(double gain) const {
        if (!(gain > 0.0)) return 0.0;
        if (variances.empty())
            return std::sqrt(gain * gain * (codes * codes + kRounding) + kRounding);
        const double at = std::log(gain / least) / std::log1p(kGainStep);
        if (at <= 0.0) return 0.0;
        if (at + 1.0 >= static_cast<double>(variances.size())) return std::sqrt(variances.back());
        const auto i = static_cast<size_t>(at);
        const double t = at - static_cast<double>(i);
        return std::sqrt(variances[i] + t * (variances[i + 1] - variances[i]));
    }

    double gainFor(double wanted) const {
        if (!(wanted > 0.0)) return 0.0;
        if (variances.empty()) {
            return std::sqrt(std::max(wanted * wanted - kRounding, 0.0) /
                             (codes * codes + kRounding));
        }
        double lo = 0.0,
               hi = least * std::pow(1.0 + kGainStep, static_cast<double>(variances.size()));
        for (int i = 0; i < 60; ++i) {
            const double mid = 0.5 * (lo + hi);
            ((*this)(mid) < wanted ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    }

  private:
    double codes;
    double least = 0.0;
    std::vector<double> variances; // smoothed, at least * (1 + kGainStep)^i
};

// Moves each point's gain by whole steps of the clip's fixed-point gains to where the grain the
// built table gives, exactly, at the codes of its two lines strays least from the wanted
// deviation (in steps, per code): near a fifth of a step one step of a gain of 128 moves the
// grain by 2%, as far as the lines' own error.
void settleOnTable(ToneCurve& curve, int bits, const CurvedVariance& exact,
                   const std::vector<double>& wanted, double floor) {
    const int codes = 1 << bits;
    const double perLevel = std::ldexp(1.0, bits - 8);
    std::map<int, double> shown; // the deviation of each fixed-point gain met
    const auto deviationOf = [&](int gain, int shift) {
        const auto it = shown.find(gain);
        if (it != shown.end()) return it->second;
        return shown[gain] = std::sqrt(std::max(exact(gain, shift), 0.0));
    };
    const auto codeOf = [&](double x) {
        return std::clamp(static_cast<int>(std::ceil(x * perLevel)), 0, codes - 1);
    };
    const int first = codeOf(kEndLevels), last = codeOf(kTop - kEndLevels);
    GainTables tables;
    const auto stray = [&](int from, int to) {
        buildGainTables(curve, bits, tables);
        double worst = 0.0;
        for (int c = std::max(from, first); c <= std::min(to, last); ++c) {
            const double want = wanted[static_cast<size_t>(c)];
            const double got = deviationOf(tables.fixed[static_cast<size_t>(c)], tables.view.shift);
            worst = std::max(worst, std::abs(got - want) / std::max(want, floor));
        }
        return worst;
    };
    buildGainTables(curve, bits, tables);
    const int shift = tables.view.shift;
    std::vector<CurvePoint>& points = curve.points;
    for (int pass = 0; pass < kSettlePasses; ++pass) {
        for (size_t k = 0; k < points.size(); ++k) {
            const int from = codeOf(points[k > 0 ? k - 1 : k].x);
            const int to = codeOf(points[k + 1 < points.size() ? k + 1 : k].x);
            const double base = points[k].gain;
            double best = stray(from, to), bestGain = base;
            for (int step = -kSettleSteps; step <= kSettleSteps; ++step) {
                const double g = base + std::ldexp(step, -shift);
                if (step == 0 || g < 0.0) continue;
                points[k].gain = g;
                const double e = stray(from, to);
                if (e < best) {
                    best = e;
                    bestGain = g;
                }
            }
            points[k].gain = bestGain;
        }
    }
}

} // namespace

std::optional<Transfer> transferNamed(const std::string& name) {
    for (const Named& n : kTransfers) {
        if (name == n.name) return n.transfer;
    }
    return std::nullopt;
}

std::string unknownTransferText(const std::string& name) {
    std::string text = "unknown transfer '" + name + "': the known ones are";
    for (const Named& n : kTransfers)
        text += std::string(&n == kTransfers ? " " : ", ") + n.name;
    return text;
}

double PhotonNoise::midGrey() const {
    return kTop * toCoded(transfer, midGreyLinear(transfer));
}

double PhotonNoise::deviationAt(double x) const {
    if (!(iso > 0.0) || !(pixels > 0.0)) return 0.0;
    const double pixelArea = kSensorArea / pixels;
    const double midElectrons = kQuantumEfficiency * kPhotonsPerLuxSecond * pixelArea * 10.0 / iso;
    const double fullElectrons = midElectrons / midGreyLinear(transfer);
    const double v = std::clamp(x / kTop, 0.0, 1.0);
    const double linear = toLinear(transfer, v);
    const double e = linear * fullElectrons;
    const double sigma =
        std::sqrt(kReadNoise * kReadNoise + e + (kNonUniformity * e) * (kNonUniformity * e)) /
        fullElectrons;
    const double lo = std::max(linear - kWindowSigmas * sigma, 0.0);
    const double hi = std::min(linear + kWindowSigmas * sigma, 1.0);
    const double slope =
        hi > lo ? (toCoded(transfer, hi) - toCoded(transfer, lo)) / (hi - lo) : 0.0;
    const double coded = kTop * slope * sigma;
    return std::min({coded, x / kEndSigmas, (kTop - x) / kEndSigmas});
}

std::vector<CurvePoint> deviationPoints(const PhotonNoise& model, int maxPoints) {
    std::vector<double> deviation(static_cast<size_t>(kTop) + 1);
    for (size_t x = 0; x < deviation.size(); ++x)
        deviation[x] = model.deviationAt(static_cast<double>(x));
    return fitPoints(deviation, 1.0, maxPoints, kFloorShare * model.deviationAt(model.midGrey()),
                     [](double d) { return d; });
}

double correlatedShare(double corr) {
    return corr >= 1.0 ? 1.0 : (1.0 - corr) / (1.0 + corr);
}

IsoSettings isoSettings(const PhotonNoise& model, float hcorr, float vcorr, int bits) {
    const double mid = model.deviationAt(model.midGrey());
    std::vector<double> deviation(static_cast<size_t>(kTop * kGrid) + 1);
    for (size_t x = 0; x < deviation.size(); ++x)
        deviation[x] = model.deviationAt(static_cast<double>(x) / kGrid);
    IsoSettings s;
    std::vector<double> gain(deviation.size(), 0.0);
    if (bits == 32 || !(mid > 0.0)) {
        for (size_t x = 0; x < gain.size(); ++x)
            gain[x] = mid > 0.0 ? deviation[x] / mid : 0.0;
        s.var = static_cast<float>(mid * mid);
        s.curve.points =
            fitPoints(gain, kGrid, kMaxCurvePoints, kFloorShare, [](double g) { return g; });
    } else {
        // The kernels round the noise to the clip's steps, scale it by the gain and round again,
        // which leaves grain of under a step far from gain times deviation. Noise of kFineCodes
        // steps or more, scaled down by gains of 15 fraction bits, puts the staircase's steps
        // and the gains' both well under a percent apart, where grain of a fifth of a step
        // moves its deviation 2.6 times as far.
        const double step = std::ldexp(1.0, bits - 8);
        const double codes = std::max(mid * step, kFineCodes);
        const double most = *std::max_element(deviation.begin(), deviation.end()) * step;
        const RoundedDeviation rounded(codes, 2.0 * most / codes + 0.5 / codes);
        for (size_t x = 0; x < gain.size(); ++x)
            gain[x] = rounded.gainFor(deviation[x] * step);
        s.var = static_cast<float>(codes * codes / (step * step));
        s.chromaScale = (codes / (mid * step)) * (codes / (mid * step));
        s.curve.fractionBits = kMaxFractionBits;
        s.curve.points = fitPoints(gain, kGrid, kMaxCurvePoints, kFloorShare * mid * step,
                                   [&](double g) { return rounded(g); });
        // From 12 bits on, the model's grain spans many steps.
        if (bits <= 10 && codes <= kExactCodes) {
            std::vector<double> wanted(static_cast<size_t>(1) << bits);
            for (size_t c = 0; c < wanted.size(); ++c)
                wanted[c] = model.deviationAt(static_cast<double>(c) / step) * step;
            settleOnTable(s.curve, bits, CurvedVariance(codes), wanted, kFloorShare * mid * step);
        }
    }
    s.var = static_cast<float>(s.var / (correlatedShare(hcorr) * correlatedShare(vcorr)));
    return s;
}

} // namespace grain
