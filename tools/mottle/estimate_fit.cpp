// From measured sums to the filter's parameters: robust pooling of flat blocks (blind), the
// plane fit's share of the grain put back, rounding undone, the curve, and the segments.
#include "estimate.h"
#include "estimate_model.h"
#include "estimate_sort.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <tuple>
#include <utility>

namespace tool::estimate {
namespace {

// Grain weaker than this (variance in 8-bit units) is reported as none.
constexpr double kNoGrain = 0.02;
// A band needs this many samples (clean copy) or flat blocks (blind) to give its strength.
constexpr double kMinBandSamples = 4096;
constexpr size_t kMinBandBlocks = 6;
constexpr size_t kMinBandQuarters = 16; // of 32 x 32 blocks: kMinBandSamples
// Differences between frames serve when this many blocks, and a twentieth of them, are flat.
constexpr size_t kMinMotionBlocks = 16;
// A band's strength further than this from the rest's (in standard deviation) asks for a curve:
// more than the measurement's own scatter, within the curve's 10%.
constexpr double kCurveStep[2] = {0.05, 0.08}; // clean copy, blind
// A frame whose grain differs by more than this from its segment's may start a new one.
constexpr double kCutStep[2] = {0.08, 0.12};
// Variance added to both sides before comparing strengths, so that near-absent grain does not
// cut on its own scatter.
constexpr double kCutFloor = 0.05;
// Blocks within this many of their own scatter above the pooled strength count as flat.
constexpr double kFlatReach = 3.0;

// E[r' A r] / V for the residual r of a plane fit over a bw x bh block of a separable AR(1) field
// of unit variance and correlations rh, rv, for A the sum of squares (t0) and of horizontal (t1)
// and vertical (t2) neighbour products. The fit projects onto u0 = e(y) e(x), u1 = e(y) t(x),
// u2 = t(y) e(x), with e the normalised constant and t the normalised centred ramp; every matrix
// is a Kronecker product, so each term is a product of one-dimensional forms.
struct Terms {
    double t0 = 0, t1 = 0, t2 = 0;
};

struct Axis {
    int n;
    std::vector<double> sigma, shiftSigma; // row-major n x n: C and S C, S the neighbour form
    std::vector<double> e, t;
    Axis(int size, double rho) : n(size) {
        const auto un = static_cast<size_t>(n);
        sigma.resize(un * un);
        shiftSigma.assign(un * un, 0.0);
        // rho to each lag, once: pow is most of the setup's time.
        std::vector<double> powers(un);
        for (int k = 0; k < n; ++k)
            powers[static_cast<size_t>(k)] = std::pow(rho, k);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                sigma[at(i, j)] = powers[static_cast<size_t>(std::abs(i - j))];
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                double s = 0;
                if (i > 0) s += 0.5 * sigma[at(i - 1, j)];
                if (i + 1 < n) s += 0.5 * sigma[at(i + 1, j)];
                shiftSigma[at(i, j)] = s;
            }
        }
        e.assign(un, 1.0 / std::sqrt(static_cast<double>(n)));
        t.resize(un);
        double norm = 0;
        for (int i = 0; i < n; ++i) {
            t[static_cast<size_t>(i)] = i - 0.5 * (n - 1);
            norm += t[static_cast<size_t>(i)] * t[static_cast<size_t>(i)];
        }
        for (double& v : t)
            v /= std::sqrt(norm);
    }
    size_t at(int i, int j) const { return static_cast<size_t>(i * n + j); }
    // p' M q for M one of: identity (0), S (1), C (2), S C (3).
    double form(const std::vector<double>& p, int which, const std::vector<double>& q) const {
        double s = 0;
        for (int i = 0; i < n; ++i) {
            const auto ui = static_cast<size_t>(i);
            if (which == 0) {
                s += p[ui] * q[ui];
                continue;
            }
            if (which == 1) {
                if (i + 1 < n) s += 0.5 * (p[ui] * q[ui + 1] + p[ui + 1] * q[ui]);
                continue;
            }
            const std::vector<double>& m = which == 2 ? sigma : shiftSigma;
            double row = 0;
            for (int j = 0; j < n; ++j)
                row += m[at(i, j)] * q[static_cast<size_t>(j)];
            s += p[ui] * row;
        }
        return s;
    }
    double trace(int which) const {
        double s = 0;
        for (int i = 0; i < n; ++i)
            s += which == 2 ? sigma[at(i, i)] : which == 3 ? shiftSigma[at(i, i)] : 1.0;
        return which == 1 ? 0.0 : s;
    }
};

Terms computeTerms(int bw, int bh, double rh, double rv) {
    const Axis ax(bw, rh), ay(bh, rv);
    // Basis vectors as (y part, x part).
    const std::vector<double>* basis[3][2] = {{&ay.e, &ax.e}, {&ay.e, &ax.t}, {&ay.t, &ax.e}};
    // A = Ay (x) Ax: (identity, identity), (identity, S), (S, identity); A C = (Ay Cy) (x) (Ax Cx).
    const int forms[3][2] = {{0, 0}, {0, 1}, {1, 0}};
    double out[3];
    for (int a = 0; a < 3; ++a) {
        const int fy = forms[a][0], fx = forms[a][1];
        const int acY = fy == 0 ? 2 : 3, acX = fx == 0 ? 2 : 3;
        double total = ay.trace(acY) * ax.trace(acX);
        for (int j = 0; j < 3; ++j) {
            const auto& py = *basis[j][0];
            const auto& px = *basis[j][1];
            total -= 2.0 * ay.form(py, acY, py) * ax.form(px, acX, px);
            for (int k = 0; k < 3; ++k) {
                const auto& qy = *basis[k][0];
                const auto& qx = *basis[k][1];
                total += ay.form(qy, fy, py) * ax.form(qx, fx, px) * ay.form(py, 2, qy) *
                         ax.form(px, 2, qx);
            }
        }
        out[a] = total;
    }
    return {out[0], out[1], out[2]};
}

// The bands of a frame are fitted at the same correlations, pass after pass: the terms of the
// last few asked for are kept.
Terms detrendTerms(int bw, int bh, double rh, double rv) {
    struct Entry {
        int bw = 0, bh = 0;
        double rh = 0, rv = 0;
        Terms terms;
    };
    thread_local std::array<Entry, 4> kept;
    thread_local size_t next = 0;
    for (const Entry& e : kept)
        if (e.bw == bw && e.bh == bh && e.rh == rh && e.rv == rv) return e.terms;
    Entry& e = kept[next++ % kept.size()];
    e = {bw, bh, rh, rv, computeTerms(bw, bh, rh, rv)};
    return e.terms;
}

double bandCentre(size_t band) {
    return static_cast<double>(band * kBandWidth) + kBandWidth / 2.0;
}

size_t bandOf(const Block& b) {
    return std::min(static_cast<size_t>(b.level) / kBandWidth, size_t{kBands - 1});
}

double clampRho(double r) {
    return std::clamp(r, 0.0, kMaxCorrelation);
}

// The rounded field's statistics in steps, from flat blocks: the strength pooled over the
// blocks that the iteration finds flat, and (when fitCorrelations) the correlations from them.
struct BlockFit {
    FieldStats stats;
    size_t used = 0;
};

// Values that hold no order: NaN (a grain-free clip's blocks of no residual can give 0 / 0), and
// a negative zero, which equals zero. Among the rest equal values are the same bits, so every way
// of sorting them gives the one sequence.
bool unordered(double x) {
    return std::isnan(x) || (x == 0 && std::signbit(x));
}

// The values in ascending order as far as the limits asked for reach: the flat blocks' values
// are a part of all, and the rest need no order. Each sum adds the values from the smallest up.
class Ascending {
  public:
    // inOrder: the values are ascending already, none unordered. Where one is unordered, all of
    // them are sorted at once, and each limit finds its end by bisection in that sequence,
    // wherever such a value lands.
    Ascending(std::vector<double>& values, bool inOrder) : a(values) {
        sums.reserve(a.size() + 1);
        if (!inOrder && std::none_of(a.begin(), a.end(), unordered)) return;
        if (!inOrder) std::sort(a.begin(), a.end());
        for (double x : a)
            sums.push_back(sums.back() + x);
        sorted = a.size();
    }
    // The i-th value in order, before any upTo.
    double at(size_t i) {
        if (sorted < a.size())
            std::nth_element(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
        return a[i];
    }
    // How many values are at most limit, and their sum.
    std::pair<size_t, double> upTo(double limit) {
        if (sorted < a.size() && (sorted == 0 || a[sorted - 1] <= limit)) {
            const auto from = a.begin() + static_cast<std::ptrdiff_t>(sorted);
            const auto to = std::partition(from, a.end(), [&](double x) { return x <= limit; });
            sortValues(a.data() + sorted, a.data() + (to - a.begin()));
            for (auto i = from; i != to; ++i)
                sums.push_back(sums.back() + *i);
            sorted = static_cast<size_t>(to - a.begin());
        }
        const auto end =
            std::upper_bound(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(sorted), limit);
        const auto used = static_cast<size_t>(end - a.begin());
        return {used, sums[used]};
    }

  private:
    std::vector<double>& a;
    size_t sorted = 0;             // a[0, sorted) ascending, and no greater than the rest
    std::vector<double> sums{0.0}; // of a[0, i) for each i up to sorted
};

// The blocks' places in ascending order of their sums of squares, which is the order of their
// strengths at any correlations when they have no weights; none where a sum is not a number.
std::vector<uint32_t> byStrength(const std::vector<const Block*>& blocks) {
    thread_local std::vector<float> sq;
    sq.resize(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i)
        sq[i] = blocks[i]->sq;
    return ascendingPlaces(sq);
}

// weight, where given, is each block's expected variance relative to the band's: the blocks are
// pooled as if all had the band's strength, so a curve's slope across the band widens no block's
// scatter past the reach and cuts no flat block. part is the share of a bw x bh block's residual
// each entry holds (a quarter's is a quarter, by the plane fit's symmetry). order, where given
// without weights, is byStrength(blocks).
BlockFit fitBlocks(const std::vector<const Block*>& blocks, int bw, int bh, double rh, double rv,
                   bool fitCorrelations, const std::vector<double>* weight = nullptr,
                   double part = 1.0, const std::vector<uint32_t>* order = nullptr) {
    BlockFit fit;
    fit.stats.hcorr = rh;
    fit.stats.vcorr = rv;
    if (blocks.empty()) return fit;
    std::vector<uint32_t> ownOrder;
    if (weight) {
        order = nullptr;
    } else if (!order && fitCorrelations) {
        ownOrder = byStrength(blocks);
        order = &ownOrder;
    }
    if (order && order->size() != blocks.size()) order = nullptr;
    std::vector<double> v(blocks.size()), sorted(blocks.size());
    const double n = static_cast<double>(bw * bh);
    for (int pass = 0; pass < (fitCorrelations ? 4 : 1); ++pass) {
        const Terms t = detrendTerms(bw, bh, fit.stats.hcorr, fit.stats.vcorr);
        for (size_t i = 0; i < blocks.size(); ++i)
            v[i] = blocks[i]->sq / (t.t0 * part) / (weight ? (*weight)[i] : 1.0);
        // Dividing by the same positive number keeps the order; the check makes sure of it.
        bool inOrder = false;
        if (order) {
            for (size_t j = 0; j < sorted.size(); ++j)
                sorted[j] = v[(*order)[j]];
            inOrder = std::none_of(sorted.begin(), sorted.end(), unordered) &&
                      std::is_sorted(sorted.begin(), sorted.end());
        }
        if (!inOrder) sorted = v;
        Ascending ascending(sorted, inOrder);
        const double h2 = fit.stats.hcorr * fit.stats.hcorr, v2 = fit.stats.vcorr * fit.stats.vcorr;
        const double effective =
            std::max(4.0, (n - 3) * part * (1 - h2) / (1 + h2) * (1 - v2) / (1 + v2));
        const double reach = 1.0 + kFlatReach * std::sqrt(2.0 / effective);
        double pooled = ascending.at(sorted.size() / 10);
        size_t used = 0;
        for (int it = 0; it < 30; ++it) {
            double sum = 0;
            std::tie(used, sum) = ascending.upTo(pooled * reach);
            const double next = used ? sum / static_cast<double>(used) : 0.0;
            if (next == pooled) break;
            pooled = next;
        }
        fit.stats.variance = pooled;
        fit.used = used;
        if (!fitCorrelations || pooled <= 0) continue;
        double m0 = 0, m1 = 0, m2 = 0;
        const double limit = pooled * reach;
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (v[i] > limit) continue;
            m0 += blocks[i]->sq;
            m1 += blocks[i]->h;
            m2 += blocks[i]->v;
        }
        if (m0 <= 0) continue;
        double h = fit.stats.hcorr, vc = fit.stats.vcorr;
        for (int it = 0; it < 30; ++it) {
            const Terms tt = detrendTerms(bw, bh, h, vc);
            const double dh = (m1 / m0 - tt.t1 / tt.t0) * bw / (bw - 1.0);
            const double dv = (m2 / m0 - tt.t2 / tt.t0) * bh / (bh - 1.0);
            h = clampRho(h + dh);
            vc = clampRho(vc + dv);
            if (std::abs(dh) < 1e-4 && std::abs(dv) < 1e-4) break;
        }
        fit.stats.hcorr = h;
        fit.stats.vcorr = vc;
    }
    return fit;
}

// The rounded field's statistics in steps from clean-copy sums.
FieldStats momentStats(const Moments& m) {
    FieldStats s;
    if (m.n < 2) return s;
    const double mean = m.sum / m.n;
    s.variance = std::max(0.0, m.sumSq / m.n - mean * mean);
    if (s.variance <= 0) return s;
    if (m.hPairs > 0) s.hcorr = (m.hSum / m.hPairs - mean * mean) / s.variance;
    if (m.vPairs > 0) s.vcorr = (m.vSum / m.vPairs - mean * mean) / s.variance;
    return s;
}

const PlaneKind& kindOf(const FrameStats& f, bool chroma, bool motion = false) {
    if (motion) return chroma ? f.chromaMotion : f.lumaMotion;
    return chroma ? f.chroma : f.luma;
}

double steps(int bits) {
    return std::ldexp(1.0, 8 - bits);
}

// Everything measured for one kind of plane over a set of frames, in steps.
struct KindFit {
    FieldStats global;
    std::array<double, kBands> variance{}, samples{}, level{};
    std::array<bool, kBands> enough{};
    std::array<std::array<double, 256>, kBands> histogram{}; // each band's samples by level
    bool present = false;
    bool motion = false; // blind: measured on differences between frames
};

KindFit fitKind(const std::vector<const FrameStats*>& frames, bool chroma, bool blind,
                const FieldStats* correlations, bool quartered = true) {
    KindFit k;
    if (frames.empty() || !kindOf(*frames[0], chroma).present) return k;
    k.present = true;
    if (!blind) {
        Moments all;
        for (int b = 0; b < kBands; ++b) {
            Moments m;
            for (const FrameStats* f : frames)
                m.add(kindOf(*f, chroma).bands[static_cast<size_t>(b)]);
            all.add(m);
            const auto ub = static_cast<size_t>(b);
            k.samples[ub] = m.n;
            k.enough[ub] = m.n >= kMinBandSamples;
            k.variance[ub] = momentStats(m).variance;
            k.level[ub] = m.n > 0 ? m.level / m.n : b * kBandWidth + kBandWidth / 2.0;
            for (size_t l = 0; l < kBandWidth; ++l)
                k.histogram[ub][ub * kBandWidth + l] = m.levels[l];
        }
        k.global = momentStats(all);
        return k;
    }
    // Differences from the previous frame hold no picture where it stands still or moves as a
    // whole: they serve wherever enough blocks do so; the frame's own flat blocks elsewhere.
    const bool own = correlations == nullptr;
    auto gather = [&](bool moved, std::vector<const Block*>& all,
                      std::array<std::vector<const Block*>, kBands>& byBand) {
        all.clear();
        for (auto& band : byBand)
            band.clear();
        for (const FrameStats* f : frames) {
            for (const Block& b : kindOf(*f, chroma, moved).blocks) {
                all.push_back(&b);
                if (b.spread <= kBandSpread) byBand[bandOf(b)].push_back(&b);
            }
        }
    };
    std::vector<const Block*> all;
    std::array<std::vector<const Block*>, kBands> byBand;
    // Each band's blocks by strength, for the fits without weights.
    std::array<std::vector<uint32_t>, kBands> order;
    auto sortBands = [&] {
        for (size_t b = 0; b < kBands; ++b)
            order[b] = byStrength(byBand[b]);
    };
    gather(true, all, byBand);
    sortBands();
    // Grain that follows brightness has one strength per band, so flat blocks are counted band
    // by band.
    bool motion = false;
    if (!all.empty()) {
        const PlaneKind& m = kindOf(*frames[0], chroma, true);
        size_t used = 0;
        for (size_t b = 0; b < kBands; ++b)
            used += fitBlocks(byBand[b], m.blockWidth, m.blockHeight, 0.3, 0.3, false, nullptr, 1.0,
                              &order[b])
                        .used;
        motion = used >= std::max(kMinMotionBlocks, all.size() / 20);
    }
    if (!motion) {
        gather(false, all, byBand);
        sortBands();
    }
    k.motion = motion;
    int bw = 0, bh = 0;
    for (const FrameStats* f : frames) {
        const PlaneKind& kind = kindOf(*f, chroma, motion);
        if (kind.present) bw = kind.blockWidth, bh = kind.blockHeight;
    }
    const BlockFit g = fitBlocks(all, bw, bh, own ? 0.3 : correlations->hcorr,
                                 own ? 0.3 : correlations->vcorr, own);
    k.global = g.stats;
    // A band that too few whole blocks are flat in (a dark patch smaller than a block) is measured
    // on the quarters of blocks instead, with as many samples as a clean copy's band needs.
    std::array<double, kBands> part;
    part.fill(1.0);
    if (motion && quartered) {
        std::array<std::vector<const Block*>, kBands> quarters;
        for (const FrameStats* f : frames)
            for (const Block& q : kindOf(*f, chroma, true).quarters)
                quarters[bandOf(q)].push_back(&q);
        for (size_t b = 0; b < kBands; ++b) {
            if (quarters[b].empty() || fitBlocks(byBand[b], bw, bh, g.stats.hcorr, g.stats.vcorr,
                                                 false, nullptr, 1.0, &order[b])
                                               .used >= kMinBandBlocks)
                continue;
            byBand[b] = std::move(quarters[b]);
            order[b].clear();
            part[b] = 0.25;
        }
    }
    for (size_t b = 0; b < kBands; ++b) {
        double level = 0;
        for (const Block* blk : byBand[b])
            level += blk->level;
        k.level[b] =
            byBand[b].empty() ? bandCentre(b) : level / static_cast<double>(byBand[b].size());
    }
    // Where the grain follows brightness, a band's blocks differ in strength by the curve's slope
    // across the band: the second pass weighs each block by the strength the first pass's bands
    // give its level.
    std::array<BlockFit, kBands> fits;
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<std::pair<double, double>> deviation; // level, standard deviation
        for (size_t b = 0; b < kBands && pass > 0; ++b)
            if (k.enough[b] && fits[b].stats.variance > 0)
                deviation.emplace_back(k.level[b], std::sqrt(k.variance[b]));
        // Beyond the measured bands the slope of the nearest two goes on (a band the first pass
        // could not measure may be the steepest), kept above a quarter of the end's strength.
        auto deviationAt = [&](double level) {
            size_t i = 1;
            while (i + 1 < deviation.size() && level > deviation[i].first)
                ++i;
            const auto& [l0, d0] = deviation[i - 1];
            const auto& [l1, d1] = deviation[i];
            const double d = d0 + (d1 - d0) * (level - l0) / (l1 - l0);
            return std::max(d, 0.25 * (level < l0 ? d0 : d1));
        };
        if (pass > 0 && deviation.size() < 2) break;
        for (size_t b = 0; b < kBands; ++b) {
            std::vector<double> weight;
            double meanWeight = 1.0;
            if (pass > 0 && !byBand[b].empty()) {
                const double at = deviationAt(k.level[b]);
                meanWeight = 0;
                for (const Block* blk : byBand[b]) {
                    const double d = deviationAt(blk->level) / at;
                    weight.push_back(d * d);
                    meanWeight += d * d;
                }
                meanWeight /= static_cast<double>(weight.size());
            }
            fits[b] = fitBlocks(byBand[b], bw, bh, g.stats.hcorr, g.stats.vcorr, false,
                                weight.empty() ? nullptr : &weight, part[b], &order[b]);
            k.variance[b] = fits[b].stats.variance * meanWeight;
            k.samples[b] = static_cast<double>(fits[b].used) * bw * bh * part[b];
            k.enough[b] = fits[b].used >= (part[b] < 1 ? kMinBandQuarters : kMinBandBlocks);
        }
    }
    // Each block counts at its own mean level, as the second pass weighs it: spreading its samples
    // over its own range of levels put the curve's points of thinly sampled bands up to 9% off.
    for (size_t b = 0; b < kBands; ++b)
        for (const Block* blk : byBand[b])
            k.histogram[b][static_cast<size_t>(std::clamp(std::lround(blk->level), 0L, 255L))] += 1;
    return k;
}

// The variance over the bands that have enough samples, weighted by them: steadier than the
// flattest blocks' alone where the grain follows brightness.
double bandMean(const KindFit& k) {
    double sum = 0, weight = 0;
    for (size_t b = 0; b < kBands; ++b) {
        if (!k.enough[b]) continue;
        sum += k.samples[b] * k.variance[b];
        weight += k.samples[b];
    }
    return weight > 0 ? sum / weight : k.global.variance;
}

// Each band holds samples of several levels, whose gains the curve interpolates between the
// points; at 8 bits the second rounding makes each level's variance a staircase in its gain, with
// jumps the measured variance may fall between (at gain 0.5 every noise value of 1 rounds to 1 or
// to 0). So each point's gain, on the printed grid of thousandths, is set where the variance its
// band would get, level by level, comes closest to the measured one, the other points held, and
// the points are gone over again until they settle.
void refineGains(const KindFit& k, const CurvedVariance& variance,
                 const std::vector<size_t>& pointBand, grain::ToneCurve& curve) {
    constexpr double kGrid = 1000.0;
    auto predicted = [&](size_t b) {
        double sum = 0, weight = 0;
        for (size_t l = 0; l < k.histogram[b].size(); ++l) {
            const double n = k.histogram[b][l];
            if (n <= 0) continue;
            sum += n * variance(curve.gainAt(static_cast<double>(l)));
            weight += n;
        }
        return weight > 0 ? sum / weight : 0.0;
    };
    for (int round = 0; round < 12; ++round) {
        bool changed = false;
        for (size_t j = 0; j < pointBand.size(); ++j) {
            const size_t b = pointBand[j];
            const double want = k.variance[b];
            double& gain = curve.points[j].gain;
            const double before = gain;
            auto at = [&](long step) {
                gain = static_cast<double>(step) / kGrid;
                return predicted(b);
            };
            const long top = std::lround(kMaxGain * kGrid);
            long lo = 0, hi = top;
            if (want <= 0 || at(hi) <= want) {
                gain = want <= 0 ? 0.0 : kMaxGain;
            } else {
                while (hi - lo > 1) {
                    const long mid = (lo + hi) / 2;
                    (at(mid) < want ? lo : hi) = mid;
                }
                const double below = at(lo), above = at(hi);
                const bool down = below > 0 && std::log(want / below) < std::log(above / want);
                // The middle of the step's flat run, away from the jumps at either end, where the
                // kernels' fixed-point gain and their rounding of ties decide which side a level
                // falls on (and a flat run around 1 leaves the strongest band's gain at 1).
                const double value = down ? below : above;
                long first = 0, last = down ? lo : hi;
                while (last - first > 1) {
                    const long mid = (first + last) / 2;
                    (at(mid) < value * (1 - 1e-9) ? first : last) = mid;
                }
                const long start = at(first) >= value * (1 - 1e-9) ? first : last;
                first = down ? lo : hi;
                last = top;
                while (last - first > 1) {
                    const long mid = (first + last) / 2;
                    (at(mid) > value * (1 + 1e-9) ? last : first) = mid;
                }
                const long end = at(last) <= value * (1 + 1e-9) ? last : first;
                at((start + end) / 2);
            }
            changed = changed || gain != before;
        }
        if (!changed) break;
    }
}

Parameters fitParameters(const KindFit& luma, const KindFit& chroma, int bits, bool blind,
                         std::vector<Band>& bands) {
    Parameters p;
    const double q2 = steps(bits) * steps(bits);
    const bool lumaGrain = luma.global.variance * q2 >= kNoGrain;
    const bool chromaGrain = chroma.present && chroma.global.variance * q2 >= kNoGrain;
    FieldStats corr;
    if (lumaGrain) {
        corr = unroundedStats(luma.global);
    } else if (chromaGrain) {
        corr = unroundedStats(chroma.global);
    }
    p.hcorr = corr.hcorr;
    p.vcorr = corr.vcorr;

    bands.assign(kBands, Band{});
    for (size_t b = 0; b < kBands; ++b) {
        bands[b].level = static_cast<int>(b) * kBandWidth;
        bands[b].samples = luma.samples[b];
        bands[b].usamples = chroma.present ? chroma.samples[b] : 0;
        if (luma.enough[b]) bands[b].sd = std::sqrt(luma.variance[b] * q2);
        if (chroma.present && chroma.enough[b]) bands[b].usd = std::sqrt(chroma.variance[b] * q2);
    }

    if (lumaGrain) {
        double weight = 0, sum = 0;
        std::array<double, kBands> field{};
        int used = 0;
        for (size_t b = 0; b < kBands; ++b) {
            if (!luma.enough[b]) continue;
            field[b] = unroundedStats({luma.variance[b], 0, 0}).variance;
            weight += luma.samples[b];
            sum += luma.samples[b] * field[b];
            ++used;
        }
        const double reference = weight > 0 ? sum / weight : corr.variance;
        double step = 0;
        for (size_t b = 0; b < kBands; ++b) {
            if (luma.enough[b] && reference > 0)
                step = std::max(step, std::abs(std::sqrt(field[b] / reference) - 1.0));
        }
        if (used >= 2 && step > kCurveStep[blind ? 1 : 0]) {
            // var is the strongest band's, so the gains run up to 1, as a curve is written by
            // hand.
            double strongest = 0;
            for (size_t b = 0; b < kBands; ++b)
                if (luma.enough[b]) strongest = std::max(strongest, field[b]);
            const double sigma = std::sqrt(strongest);
            std::vector<size_t> pointBand;
            for (size_t b = 0; b < kBands; ++b) {
                if (!luma.enough[b]) continue;
                p.curve.points.push_back({std::round(luma.level[b] * 10.0) / 10.0,
                                          std::min(1.0, gainFor(sigma, luma.variance[b]))});
                pointBand.push_back(b);
            }
            refineGains(luma, CurvedVariance(sigma), pointBand, p.curve);
            for (grain::CurvePoint& point : p.curve.points)
                point.gain = std::round(point.gain * 1000.0) / 1000.0;
            p.var = filterVariance(strongest * q2, p.hcorr, p.vcorr);
        } else {
            p.var = filterVariance(corr.variance * q2, p.hcorr, p.vcorr);
        }
    }
    if (chromaGrain) {
        if (!p.curve.points.empty()) {
            // The chroma strength whose curved grain has the measured variance, over the bands.
            double target = 0, weight = 0;
            for (size_t b = 0; b < kBands; ++b) {
                if (!chroma.enough[b]) continue;
                target += chroma.samples[b] * chroma.variance[b];
                weight += chroma.samples[b];
            }
            auto curvedAt = [&](double sigma) {
                double s = 0;
                for (size_t b = 0; b < kBands; ++b) {
                    if (chroma.enough[b])
                        s += chroma.samples[b] *
                             curvedVariance(sigma, p.curve.gainAt(chroma.level[b]));
                }
                return s;
            };
            double lo = 0, hi = std::sqrt(chroma.global.variance) * 4 + 1;
            for (int i = 0; i < 60 && weight > 0; ++i) {
                const double mid = 0.5 * (lo + hi);
                (curvedAt(mid) < target ? lo : hi) = mid;
            }
            const double s = 0.5 * (lo + hi);
            p.uvar = weight > 0 ? filterVariance(s * s * q2, p.hcorr, p.vcorr) : 0.0;
        } else {
            const FieldStats c =
                unroundedStats({chroma.global.variance, luma.global.hcorr, luma.global.vcorr});
            p.uvar = filterVariance(c.variance * q2, p.hcorr, p.vcorr);
        }
    }
    for (size_t b = 0; b < kBands && !p.curve.points.empty(); ++b)
        bands[b].gain = p.curve.gainAt(bandCentre(b));
    return p;
}

// The grain's strength in one frame alone, in 8-bit units: luma and chroma deviations, and
// whether the difference from the previous frame gave them.
struct Strength {
    double luma = 0, chroma = 0;
    bool motion = false;
};

Strength frameStrength(const FrameStats& f, int bits, bool blind) {
    const std::vector<const FrameStats*> one{&f};
    // One frame's strength serves only to find cuts, from the bands whole blocks serve.
    const KindFit l = fitKind(one, false, blind, nullptr, false);
    const KindFit c = fitKind(one, true, blind, l.present ? &l.global : nullptr);
    const double q = steps(bits);
    return {std::sqrt(bandMean(l)) * q, c.present ? std::sqrt(bandMean(c)) * q : 0.0,
            l.motion && (!c.present || c.motion)};
}

bool differs(double a, double b, double step) {
    return std::abs(std::sqrt((a * a + kCutFloor) / (b * b + kCutFloor)) - 1.0) > step;
}

} // namespace

Result fitSegments(const Geometry& g, const std::vector<FrameStats>& frames, bool blind) {
    Result r;
    r.blind = blind;
    r.chroma = g.chroma;
    r.bits = g.bits;
    if (frames.empty()) return r;
    const double step = kCutStep[blind ? 1 : 0];
    std::vector<Strength> strength;
    strength.reserve(frames.size());
    for (const FrameStats& f : frames)
        strength.push_back(frameStrength(f, g.bits, blind));
    // A frame that the previous one could not serve (the first, one after a cut) has the
    // strength of the next frame that it serves: a still frame's own flat blocks hold picture.
    for (size_t i = strength.size(); i-- > 1;) {
        if (!strength[i - 1].motion && strength[i].motion) strength[i - 1] = strength[i];
    }

    // Each segment: its first sampled frame and the sampled frames it pools. A frame unlike its
    // segment starts a new one when the two after it are unlike the segment too (or the clip ends
    // after one of them), so one or two odd frames (a flash) neither cut nor count. The first two
    // frames of a new segment may mix both sides (their differences from frames before the cut);
    // they are pooled only when they agree with the third.
    std::vector<size_t> starts(1, 0);
    std::vector<std::vector<size_t>> members(1, std::vector<size_t>{0});
    double sumL = strength[0].luma, sumC = strength[0].chroma;
    auto unlike = [&](size_t j, double l, double c) {
        return differs(strength[j].luma, l, step) || differs(strength[j].chroma, c, step);
    };
    const size_t count = frames.size();
    for (size_t i = 1; i < count; ++i) {
        const double n = static_cast<double>(members.back().size());
        const double refL = sumL / n, refC = sumC / n;
        if (!unlike(i, refL, refC)) {
            members.back().push_back(i);
            sumL += strength[i].luma;
            sumC += strength[i].chroma;
            continue;
        }
        const size_t last = std::min(i + 2, count - 1);
        bool cut = last > i;
        for (size_t j = i + 1; j <= last; ++j)
            cut = cut && unlike(j, refL, refC);
        if (!cut) continue;
        starts.push_back(i);
        members.emplace_back();
        sumL = sumC = 0;
        for (size_t j = i; j <= last; ++j) {
            if (j != last && unlike(j, strength[last].luma, strength[last].chroma)) continue;
            members.back().push_back(j);
            sumL += strength[j].luma;
            sumC += strength[j].chroma;
        }
        i = last;
    }

    for (size_t s = 0; s < members.size(); ++s) {
        Segment seg;
        std::vector<const FrameStats*> pool;
        for (size_t i : members[s]) {
            pool.push_back(&frames[i]);
            seg.frameSd.push_back(strength[i].luma);
            seg.frameUsd.push_back(strength[i].chroma);
        }
        seg.first = s == 0 ? 0 : frames[starts[s]].frame;
        seg.sampled = static_cast<int>(pool.size());
        const KindFit luma = fitKind(pool, false, blind, nullptr);
        const KindFit chroma = fitKind(pool, true, blind, luma.present ? &luma.global : nullptr);
        seg.params = fitParameters(luma, chroma, g.bits, blind, seg.bands);
        const double mean =
            std::accumulate(seg.frameSd.begin(), seg.frameSd.end(), 0.0) / seg.sampled;
        double dev = 0;
        for (double v : seg.frameSd)
            dev += (v - mean) * (v - mean);
        seg.spread = mean > 0 && seg.sampled > 1 ? std::sqrt(dev / (seg.sampled - 1)) / mean : 0;
        r.segments.push_back(std::move(seg));
    }
    for (size_t s = 0; s + 1 < r.segments.size(); ++s)
        r.segments[s].last = r.segments[s + 1].first - 1;
    return r;
}

} // namespace tool::estimate
