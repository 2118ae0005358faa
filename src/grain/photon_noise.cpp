#include "grain/photon_noise.h"

#include <algorithm>
#include <cmath>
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

// How far the line from level a to b strays from the target between them, relative to the
// target's size but no less than a quarter of mid-grey's: near the ends' caps the grain is too
// weak to show.
double strayOf(const std::vector<double>& gain, double floor, int a, int b) {
    if (b - a < 2) return 0.0;
    double worst = 0.0;
    for (int x = a + 1; x < b; ++x) {
        const double line = gain[a] + (gain[b] - gain[a]) * (x - a) / (b - a);
        worst = std::max(worst, std::abs(line - gain[x]) / std::max(gain[x], floor));
    }
    return worst;
}

// Points through the first and last sample of gain (perLevel samples per 8-bit level) and, one by
// one, the sample where the line through the points so far strays furthest; then each point moves
// to where its two lines stray least.
std::vector<CurvePoint> fitPoints(const std::vector<double>& gain, double perLevel, int maxPoints,
                                  double midGain) {
    const int last = static_cast<int>(gain.size()) - 1;
    const double floor = 0.25 * midGain + 1e-12;
    std::vector<int> chosen = {0, last};
    while (static_cast<int>(chosen.size()) < maxPoints) {
        int worst = -1;
        double worstError = 0.0;
        for (size_t k = 0; k + 1 < chosen.size(); ++k) {
            const int a = chosen[k], b = chosen[k + 1];
            for (int x = a + 1; x < b; ++x) {
                const double line = gain[a] + (gain[b] - gain[a]) * (x - a) / (b - a);
                const double error = std::abs(line - gain[x]) / std::max(gain[x], floor);
                if (error > worstError) {
                    worstError = error;
                    worst = x;
                }
            }
        }
        if (worst < 0) break;
        chosen.insert(std::upper_bound(chosen.begin(), chosen.end(), worst), worst);
    }
    for (int pass = 0; pass < 3; ++pass) {
        for (size_t k = 1; k + 1 < chosen.size(); ++k) {
            const int a = chosen[k - 1], b = chosen[k + 1];
            double best =
                std::max(strayOf(gain, floor, a, chosen[k]), strayOf(gain, floor, chosen[k], b));
            for (int x = a + 1; x < b; ++x) {
                const double e = std::max(strayOf(gain, floor, a, x), strayOf(gain, floor, x, b));
                if (e < best) {
                    best = e;
                    chosen[k] = x;
                }
            }
        }
    }
    std::vector<CurvePoint> points;
    for (int x : chosen)
        points.push_back({x / perLevel, gain[static_cast<size_t>(x)]});
    return points;
}

// Noise of this deviation in codes, stored rounded, scaled by a gain and rounded again: the gain
// that gives a wanted deviation. Exact over the stored values while they are few; beyond, each
// rounding adds its 1/12.
constexpr double kFineCodes = 16.0;
constexpr double kExactCodes = 24.0;
constexpr double kRounding = 1.0 / 12.0;
constexpr double kGainSpread = 0.06;

class Rounded {
  public:
    explicit Rounded(double codes) : variance(codes * codes) {
        if (codes > kExactCodes) return;
        const int reach = static_cast<int>(std::ceil(codes * 9.0));
        for (int k = 1; k <= reach; ++k) {
            const double a = (k - 0.5) / (codes * std::sqrt(2.0));
            const double b = (k + 0.5) / (codes * std::sqrt(2.0));
            share.push_back(std::erfc(a) - std::erfc(b)); // both signs
        }
    }

    double gainFor(double wanted) const {
        const double target = wanted * wanted;
        if (!(target > 0.0)) return 0.0;
        if (share.empty()) {
            return std::sqrt(std::max(target - kRounding, 0.0) / (variance + kRounding));
        }
        if (gains.empty()) tabulate();
        const size_t at = static_cast<size_t>(
            std::lower_bound(variances.begin(), variances.end(), target) - variances.begin());
        if (at == 0) return gains.front();
        if (at == gains.size()) return gains.back();
        const double t = (target - variances[at - 1]) / (variances[at] - variances[at - 1]);
        return gains[at - 1] + t * (gains[at] - gains[at - 1]);
    }

    // Averaged over gains a little apart: at simple fractions many products round up at once, and
    // the curve's linear pieces give the levels between its points gains on either side of them.
    double outVariance(double g) const {
        constexpr int kSpread = 9;
        double sum = 0.0;
        for (int i = 0; i < kSpread; ++i)
            sum += exactVariance(g * (1.0 + kGainSpread * (i / (kSpread - 1.0) - 0.5)));
        return sum / kSpread;
    }

    double exactVariance(double g) const {
        double sum = 0.0;
        for (size_t i = 0; i < share.size(); ++i) {
            const double v = std::floor(g * static_cast<double>(i + 1) + 0.5);
            sum += share[i] * v * v;
        }
        return sum;
    }

    // The output variance on gains from 1/1024 to 64, a step of 0.5% apart, for the look-up.
    void tabulate() const {
        double last = -1.0;
        for (double g = 1.0 / 1024.0; g < 64.0; g *= 1.005) {
            const double v = outVariance(g);
            if (v <= last) continue;
            gains.push_back(g);
            variances.push_back(v);
            last = v;
        }
    }

    double variance;
    std::vector<double> share; // share of the stored noise at +-k, k = 1, 2, ...
    mutable std::vector<double> gains, variances;
};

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
    return fitPoints(deviation, 1.0, maxPoints, model.deviationAt(model.midGrey()));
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
    } else {
        // The kernels round the noise to the clip's codes, scale it by the gain and round again,
        // which leaves grain of under a code far from gain times deviation; noise of at least
        // kFineCodes codes, scaled down, rounds finely enough to take any gain.
        const double step = std::ldexp(1.0, bits - 8);
        const double codes = std::max(mid * step, kFineCodes);
        const Rounded rounded(codes);
        for (size_t x = 0; x < gain.size(); ++x)
            gain[x] = rounded.gainFor(deviation[x] * step);
        s.var = static_cast<float>(codes * codes / (step * step));
        s.chromaScale = (codes / (mid * step)) * (codes / (mid * step));
    }
    s.var = static_cast<float>(s.var / (correlatedShare(hcorr) * correlatedShare(vcorr)));
    s.curve.points = fitPoints(gain, kGrid, kMaxCurvePoints,
                               gain[static_cast<size_t>(std::lround(model.midGrey() * kGrid))]);
    return s;
}

} // namespace grain
