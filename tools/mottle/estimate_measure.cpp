// The per-frame measurement: grain sums by brightness band (with a clean copy), or detrended
// block sums (blind). Samples at either end of the range are left out: the filter clamps there,
// so they do not show the grain's strength.
#include "estimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <utility>

// The block and motion sums are integer loops that AVX2 runs twice as wide as the x86-64
// baseline, with a 32-bit multiply it lacks; their results are exact either way. Sanitizer builds
// keep one copy: the clones' load-time resolver runs before the sanitizer runtime is ready.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) &&       \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define MOTTLE_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MOTTLE_WIDE_CLONES
#endif

namespace tool::estimate {
namespace {

// Blind blocks are this many luma samples a side; chroma blocks cover the same luma.
constexpr int kBlockSize = 32;

struct BandSums {
    int64_t n = 0, sum = 0, sumSq = 0, level = 0, hPairs = 0, hSum = 0, vPairs = 0, vSum = 0;
    std::array<int64_t, kBandWidth> levels{};
};

void addTo(PlaneKind& kind, const std::array<BandSums, kBands>& sums) {
    kind.present = true;
    for (int b = 0; b < kBands; ++b) {
        Moments m;
        const BandSums& s = sums[static_cast<size_t>(b)];
        m.n = static_cast<double>(s.n);
        m.sum = static_cast<double>(s.sum);
        m.sumSq = static_cast<double>(s.sumSq);
        m.level = static_cast<double>(s.level);
        m.hPairs = static_cast<double>(s.hPairs);
        m.hSum = static_cast<double>(s.hSum);
        m.vPairs = static_cast<double>(s.vPairs);
        m.vSum = static_cast<double>(s.vSum);
        for (size_t l = 0; l < m.levels.size(); ++l)
            m.levels[l] = static_cast<double>(s.levels[l]);
        kind.bands[static_cast<size_t>(b)].add(m);
    }
}

// Sums per 8-bit level, folded into bands at the end.
struct LevelSums {
    int64_t n = 0, sum = 0, sumSq = 0, hPairs = 0, hSum = 0, vPairs = 0, vSum = 0;
};

// The grain of one plane, input minus clean, with each sample's band from levels (one 8-bit
// level per sample of the plane).
void measureDifference(const uint16_t* in, const uint16_t* clean, const uint8_t* levels, int width,
                       int height, int maxCode, std::array<BandSums, kBands>& sums) {
    const auto w = static_cast<size_t>(width);
    // Two rows of differences and their validity, zero where invalid and one past the row's end,
    // so that sums and pairs need no test.
    std::vector<int> rows(2 * (w + 1)), valid(2 * (w + 1));
    int *d = rows.data(), *next = d + w + 1;
    int *ok = valid.data(), *nextOk = ok + w + 1;
    auto load = [&](int y, int* out, int* outOk) {
        const size_t row = static_cast<size_t>(y) * w;
        for (size_t x = 0; x < w; ++x) {
            const int a = in[row + x], c = clean[row + x];
            const int good = (a != 0) & (a != maxCode) & (c != 0) & (c != maxCode);
            outOk[x] = good;
            out[x] = good ? a - c : 0;
        }
    };
    std::array<LevelSums, 256> at{};
    if (height > 0) load(0, d, ok);
    for (int y = 0; y < height; ++y) {
        if (y + 1 < height) {
            load(y + 1, next, nextOk);
        } else {
            std::fill(next, next + w, 0);
            std::fill(nextOk, nextOk + w, 0);
        }
        const uint8_t* level = levels + static_cast<size_t>(y) * w;
        for (size_t x = 0; x < w; ++x) {
            const int64_t v = d[x];
            LevelSums& s = at[level[x]];
            s.n += ok[x];
            s.sum += v;
            s.sumSq += v * v;
            s.hPairs += ok[x] & ok[x + 1];
            s.hSum += v * d[x + 1];
            s.vPairs += ok[x] & nextOk[x];
            s.vSum += v * next[x];
        }
        std::swap(d, next);
        std::swap(ok, nextOk);
    }
    for (size_t l = 0; l < at.size(); ++l) {
        const LevelSums& a = at[l];
        BandSums& s = sums[l / kBandWidth];
        s.n += a.n;
        s.sum += a.sum;
        s.sumSq += a.sumSq;
        s.level += a.n * static_cast<int64_t>(l);
        s.levels[l % kBandWidth] += a.n;
        s.hPairs += a.hPairs;
        s.hSum += a.hSum;
        s.vPairs += a.vPairs;
        s.vSum += a.vSum;
    }
}

// 8-bit levels of a plane of luma, or of the luma each chroma sample covers (the rounded mean).
std::vector<uint8_t> levelsOf(const Geometry& g, const std::vector<uint16_t>& luma, int sx,
                              int sy) {
    const int w = g.width >> sx, h = g.height >> sy;
    const int shift = g.bits - 8 + sx + sy;
    const int half = shift > 0 ? 1 << (shift - 1) : 0;
    std::vector<uint8_t> levels(static_cast<size_t>(w) * static_cast<size_t>(h));
    // Row by row, the luma of each output row summed first, so every loop runs unit-stride.
    std::vector<int> sums(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int dy = 0; dy < 1 << sy; ++dy) {
            const uint16_t* row =
                luma.data() + static_cast<size_t>((y << sy) + dy) * static_cast<size_t>(g.width);
            if (sx == 0) {
                for (size_t x = 0; x < sums.size(); ++x)
                    sums[x] += row[x];
            } else if (sx == 1) {
                for (size_t x = 0; x < sums.size(); ++x)
                    sums[x] += row[2 * x] + row[2 * x + 1];
            } else {
                for (size_t x = 0; x < sums.size(); ++x)
                    for (int dx = 0; dx < 1 << sx; ++dx)
                        sums[x] += row[(x << sx) + static_cast<size_t>(dx)];
            }
        }
        uint8_t* out = levels.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (size_t x = 0; x < sums.size(); ++x)
            out[x] = static_cast<uint8_t>(std::min((sums[x] + half) >> shift, 255));
    }
    return levels;
}

// Exact sums of a block's samples d over a rectangle of it: of d, of d times the doubled centred
// coordinates U = 2x - (bw - 1) and W = 2y - (bh - 1), and of d squared.
struct RectSums {
    int64_t s = 0, su = 0, sw = 0, sq = 0;
    RectSums& operator+=(const RectSums& o) {
        s += o.s, su += o.su, sw += o.sw, sq += o.sq;
        return *this;
    }
    RectSums operator-(const RectSums& o) const {
        return {s - o.s, su - o.su, sw - o.sw, sq - o.sq};
    }
};

// Sums of 1, U and U squared over the columns [x0, x1), and of W likewise over the rows [y0, y1).
struct Rect {
    double nx = 0, u = 0, uu = 0, ny = 0, w = 0, ww = 0;
    Rect(int x0, int x1, int y0, int y1, int bw, int bh) {
        for (int x = x0; x < x1; ++x) {
            const double c = 2 * x - (bw - 1);
            nx += 1, u += c, uu += c * c;
        }
        for (int y = y0; y < y1; ++y) {
            const double c = 2 * y - (bh - 1);
            ny += 1, w += c, ww += c * c;
        }
    }
};

// A block's plane fit m + a U + b W, and its residual's sums over rectangles, from exact integer
// sums: the residual itself is never formed.
struct PlaneFit {
    double m = 0, a = 0, b = 0;
    double dotL(const RectSums& r) const { // sum of d times the fit
        return m * static_cast<double>(r.s) + a * static_cast<double>(r.su) +
               b * static_cast<double>(r.sw);
    }
    double sumL(const Rect& g) const { return m * g.nx * g.ny + a * g.u * g.ny + b * g.w * g.nx; }
    double sumLL(const Rect& g) const {
        return m * m * g.nx * g.ny + a * a * g.uu * g.ny + b * b * g.ww * g.nx +
               2 * m * a * g.u * g.ny + 2 * m * b * g.w * g.nx + 2 * a * b * g.u * g.w;
    }
    double residualSq(const RectSums& r, const Rect& g) const {
        return static_cast<double>(r.sq) - 2 * dotL(r) + sumLL(g);
    }
    // Sum of residual products of neighbours step apart in the fit (2a across, 2b down), from
    // products of d, the sums over the first members' rectangle and over the second members'.
    double lagged(int64_t products, const RectSums& first, const Rect& g, const RectSums& second,
                  double step) const {
        return static_cast<double>(products) - dotL(first) - step * static_cast<double>(first.s) -
               dotL(second) + step * static_cast<double>(second.s) + sumLL(g) + step * sumL(g);
    }
};

// The blocks of one plane of bw x bh samples; levels gives each block's brightness, or none to
// take it from the block itself (luma). With prev, each block is the difference from the previous
// frame's plane moved by (dx, dy), halved: blocks whose moved copy leaves the plane are left out.
// With quarters, the quarters of each block whose own levels are close enough go there too.
template <typename Acc>
MOTTLE_WIDE_CLONES void
measureBlocksIn(const uint16_t* p, const uint16_t* prev, int dx, int dy, int width, int height,
                int bw, int bh, int bits, const std::vector<float>* levels,
                std::vector<float>* ownLevels, PlaneKind& kind, std::vector<Block>* quarters) {
    kind.present = true;
    kind.blockWidth = bw;
    kind.blockHeight = bh;
    const int maxCode = (1 << bits) - 1;
    const float toLevel = 1.0f / static_cast<float>(1 << (bits - 8));
    const int across = width / bw, down = height / bh;
    const int halfWidth = bw / 2, halfHeight = bh / 2;
    const float count = static_cast<float>(bw * bh);
    const float share = prev ? 0.5f : 1.0f;
    const auto stride = static_cast<ptrdiff_t>(width);
    const Rect whole(0, bw, 0, bh, bw, bh), noLastColumn(0, bw - 1, 0, bh, bw, bh),
        noLastRow(0, bw, 0, bh - 1, bw, bh);
    const std::array<Rect, 4> quarterRects{
        Rect(0, halfWidth, 0, halfHeight, bw, bh), Rect(halfWidth, bw, 0, halfHeight, bw, bh),
        Rect(0, halfWidth, halfHeight, bh, bw, bh), Rect(halfWidth, bw, halfHeight, bh, bw, bh)};
    std::vector<int> d(static_cast<size_t>(bw * bh));
    for (int by = 0; by < down; ++by) {
        for (int bx = 0; bx < across; ++bx) {
            const ptrdiff_t origin = by * bh * stride + bx * bw;
            const uint16_t* b = p + origin;
            const bool inside = bx * bw + dx >= 0 && (bx + 1) * bw + dx <= width &&
                                by * bh + dy >= 0 && (by + 1) * bh + dy <= height;
            if (prev && !inside) continue;
            const uint16_t* o = prev ? prev + origin + dy * stride + dx : nullptr;
            // Per quarter (left and right, top and bottom), where quarters are asked for.
            std::array<int64_t, 4> level{}, levelSq{};
            int clips = 0;
            for (int y = 0; y < bh; ++y) {
                const uint16_t* row = b + y * stride;
                const uint16_t* other = o ? o + y * stride : nullptr;
                int* out = d.data() + y * bw;
                int rowLevel = 0;
                Acc rowLevelSq = 0;
                for (int x = 0; x < bw; ++x) {
                    const int v = row[x];
                    clips += (v == 0) | (v == maxCode);
                    rowLevel += v;
                    rowLevelSq += Acc{v} * v;
                    int value = v;
                    if (other) {
                        clips += (other[x] == 0) | (other[x] == maxCode);
                        value -= other[x];
                    }
                    out[x] = value;
                }
                const size_t q = y < halfHeight ? 0 : 2;
                if (quarters) {
                    int left = 0;
                    Acc leftSq = 0;
                    for (int x = 0; x < halfWidth; ++x) {
                        left += row[x];
                        leftSq += Acc{row[x]} * row[x];
                    }
                    level[q] += left;
                    levelSq[q] += leftSq;
                    rowLevel -= left;
                    rowLevelSq -= leftSq;
                }
                level[q + 1] += rowLevel;
                levelSq[q + 1] += rowLevelSq;
            }
            const auto total = static_cast<float>(level[0] + level[1] + level[2] + level[3]);
            const size_t index = static_cast<size_t>(by * across + bx);
            if (ownLevels) (*ownLevels)[index] = total / count * toLevel;
            if (clips) continue;
            // Sums per quarter, over the first and last columns and rows, and the products of
            // neighbours across and down.
            std::array<RectSums, 4> part{};
            RectSums firstColumn, lastColumn, firstRow, lastRow;
            int64_t across1 = 0, down1 = 0;
            for (int y = 0; y < bh; ++y) {
                const int* row = d.data() + y * bw;
                const int w = 2 * y - (bh - 1);
                int leftS = 0, rightS = 0;
                Acc leftU = 0, rightU = 0, leftSq = 0, rightSq = 0, h = 0, v = 0;
                for (int x = 0; x < halfWidth; ++x) {
                    leftS += row[x];
                    leftU += Acc{row[x]} * (2 * x - (bw - 1));
                    leftSq += Acc{row[x]} * row[x];
                }
                for (int x = halfWidth; x < bw; ++x) {
                    rightS += row[x];
                    rightU += Acc{row[x]} * (2 * x - (bw - 1));
                    rightSq += Acc{row[x]} * row[x];
                }
                for (int x = 0; x + 1 < bw; ++x)
                    h += Acc{row[x]} * row[x + 1];
                if (y + 1 < bh) {
                    const int* next = row + bw;
                    for (int x = 0; x < bw; ++x)
                        v += Acc{row[x]} * next[x];
                }
                const size_t q = y < halfHeight ? 0 : 2;
                part[q] += {leftS, leftU, int64_t{leftS} * w, leftSq};
                part[q + 1] += {rightS, rightU, int64_t{rightS} * w, rightSq};
                const int first = row[0], last = row[bw - 1];
                firstColumn += {first, int64_t{first} * (1 - bw), int64_t{first} * w, 0};
                lastColumn += {last, int64_t{last} * (bw - 1), int64_t{last} * w, 0};
                const RectSums full = {int64_t{leftS} + rightS, leftU + rightU,
                                       (int64_t{leftS} + rightS) * w, int64_t{leftSq} + rightSq};
                if (y == 0) firstRow = full;
                if (y + 1 == bh) lastRow = full;
                across1 += h;
                down1 += v;
            }
            RectSums all;
            for (const RectSums& r : part)
                all += r;
            PlaneFit fit;
            fit.m = static_cast<double>(all.s) / (whole.nx * whole.ny);
            fit.a = static_cast<double>(all.su) / (whole.uu * whole.ny);
            fit.b = static_cast<double>(all.sw) / (whole.ww * whole.nx);
            Block blk;
            blk.sq = static_cast<float>(share * fit.residualSq(all, whole));
            blk.h = static_cast<float>(share * fit.lagged(across1, all - lastColumn, noLastColumn,
                                                          all - firstColumn, 2 * fit.a));
            blk.v = static_cast<float>(
                share * fit.lagged(down1, all - lastRow, noLastRow, all - firstRow, 2 * fit.b));
            const auto own = static_cast<double>(total / count);
            const double ownSq =
                static_cast<double>(levelSq[0] + levelSq[1] + levelSq[2] + levelSq[3]) / count;
            blk.level = levels ? (*levels)[index] : total / count * toLevel;
            blk.spread = static_cast<float>(std::sqrt(std::max(0.0, ownSq - own * own))) * toLevel;
            kind.blocks.push_back(blk);
            if (!quarters) continue;
            for (size_t q = 0; q < 4; ++q) {
                const double n = static_cast<double>(((q & 1) ? bw - halfWidth : halfWidth) *
                                                     ((q & 2) ? bh - halfHeight : halfHeight));
                const double m = static_cast<double>(level[q]) / n;
                const double spread =
                    std::sqrt(std::max(0.0, static_cast<double>(levelSq[q]) / n - m * m)) * toLevel;
                if (spread > kBandSpread) continue;
                const double sq = share * fit.residualSq(part[q], quarterRects[q]);
                quarters->push_back({static_cast<float>(sq), 0, 0, static_cast<float>(m) * toLevel,
                                     static_cast<float>(spread)});
            }
        }
    }
}

// Row sums of a block fit in 32 bits up to 12-bit samples.
void measureBlocks(const uint16_t* p, const uint16_t* prev, int dx, int dy, int width, int height,
                   int bw, int bh, int bits, const std::vector<float>* levels,
                   std::vector<float>* ownLevels, PlaneKind& kind,
                   std::vector<Block>* quarters = nullptr) {
    (bits <= 12 ? measureBlocksIn<int32_t> : measureBlocksIn<int64_t>)(p, prev, dx, dy, width,
                                                                       height, bw, bh, bits, levels,
                                                                       ownLevels, kind, quarters);
}

// The whole picture's motion from the previous frame, in whole luma samples: the shift within
// kSearch that matches a sparse grid of samples best.
constexpr int kSearch = 6;
constexpr int kGridStep = 6;

MOTTLE_WIDE_CLONES std::pair<int, int> globalMotion(const uint16_t* p, const uint16_t* prev,
                                                    int width, int height) {
    const int margin = kSearch;
    const int columns =
        width - 2 * margin > 0 ? (width - 2 * margin + kGridStep - 1) / kGridStep : 0;
    // The previous frame's rows split by column modulo the grid step, so that every shift reads
    // the grid's samples contiguously.
    const int phaseLength = (width + kGridStep - 1) / kGridStep;
    const auto rowLength = static_cast<size_t>(kGridStep * phaseLength);
    std::vector<uint16_t> phases(rowLength * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const uint16_t* row = prev + static_cast<ptrdiff_t>(y) * width;
        uint16_t* out = phases.data() + static_cast<size_t>(y) * rowLength;
        for (int x = 0; x < width; ++x)
            out[(x % kGridStep) * phaseLength + x / kGridStep] = row[x];
    }
    constexpr int kShifts = 2 * kSearch + 1;
    std::array<int64_t, kShifts * kShifts> sads{};
    std::vector<uint16_t> grid(static_cast<size_t>(columns));
    for (int y = margin; y < height - margin; y += kGridStep) {
        const uint16_t* row = p + static_cast<ptrdiff_t>(y) * width;
        for (int k = 0; k < columns; ++k)
            grid[static_cast<size_t>(k)] = row[margin + k * kGridStep];
        for (int dy = -kSearch; dy <= kSearch; ++dy) {
            const uint16_t* other = phases.data() + static_cast<size_t>(y + dy) * rowLength;
            for (int dx = -kSearch; dx <= kSearch; ++dx) {
                const int t = margin + dx;
                const uint16_t* o = other + (t % kGridStep) * phaseLength + t / kGridStep;
                int rowSad = 0;
                for (int k = 0; k < columns; ++k)
                    rowSad += std::abs(int{grid[static_cast<size_t>(k)]} - int{o[k]});
                sads[static_cast<size_t>((dy + kSearch) * kShifts + dx + kSearch)] += rowSad;
            }
        }
    }
    int64_t best = INT64_MAX;
    std::pair<int, int> shift{0, 0};
    for (int dy = -kSearch; dy <= kSearch; ++dy) {
        for (int dx = -kSearch; dx <= kSearch; ++dx) {
            const int64_t sad = sads[static_cast<size_t>((dy + kSearch) * kShifts + dx + kSearch)];
            // Ties go to the smaller shift: a still picture stays still.
            if (sad < best || (sad == best && std::abs(dx) + std::abs(dy) <
                                                  std::abs(shift.first) + std::abs(shift.second))) {
                best = sad;
                shift = {dx, dy};
            }
        }
    }
    return shift;
}

} // namespace

void Moments::add(const Moments& o) {
    n += o.n;
    sum += o.sum;
    sumSq += o.sumSq;
    level += o.level;
    hPairs += o.hPairs;
    hSum += o.hSum;
    vPairs += o.vPairs;
    vSum += o.vSum;
    for (size_t l = 0; l < levels.size(); ++l)
        levels[l] += o.levels[l];
}

FrameStats measureFrame(const Geometry& g, const Picture& input, const Picture* clean,
                        const Picture* previous, const Picture* earlier) {
    FrameStats f;
    const int maxCode = (1 << g.bits) - 1;
    const int cw = g.width >> g.chromaShiftX, ch = g.height >> g.chromaShiftY;
    if (clean) {
        std::array<BandSums, kBands> sums{};
        const std::vector<uint8_t> levels = levelsOf(g, clean->planes[0], 0, 0);
        measureDifference(input.planes[0].data(), clean->planes[0].data(), levels.data(), g.width,
                          g.height, maxCode, sums);
        addTo(f.luma, sums);
        if (g.chroma) {
            const std::vector<uint8_t> chromaLevels =
                levelsOf(g, clean->planes[0], g.chromaShiftX, g.chromaShiftY);
            std::array<BandSums, kBands> chromaSums{};
            for (size_t p = 1; p <= 2; ++p) {
                measureDifference(input.planes[p].data(), clean->planes[p].data(),
                                  chromaLevels.data(), cw, ch, maxCode, chromaSums);
            }
            addTo(f.chroma, chromaSums);
        }
        return f;
    }
    const int bw = kBlockSize >> g.chromaShiftX, bh = kBlockSize >> g.chromaShiftY;
    std::vector<float> lumaLevels(
        static_cast<size_t>((g.width / kBlockSize) * (g.height / kBlockSize)));
    measureBlocks(input.planes[0].data(), nullptr, 0, 0, g.width, g.height, kBlockSize, kBlockSize,
                  g.bits, nullptr, &lumaLevels, f.luma);
    if (g.chroma) {
        for (size_t p = 1; p <= 2; ++p)
            measureBlocks(input.planes[p].data(), nullptr, 0, 0, cw, ch, bw, bh, g.bits,
                          &lumaLevels, nullptr, f.chroma);
    }
    if (!previous) return f;
    const auto [dx, dy] =
        globalMotion(input.planes[0].data(), previous->planes[0].data(), g.width, g.height);
    measureBlocks(input.planes[0].data(), previous->planes[0].data(), dx, dy, g.width, g.height,
                  kBlockSize, kBlockSize, g.bits, &lumaLevels, nullptr, f.lumaMotion,
                  &f.lumaMotion.quarters);
    if (!g.chroma) return f;
    // A luma shift that chroma's subsampling cannot take whole may become one over two frames.
    const int mx = g.chromaShiftX, my = g.chromaShiftY;
    auto whole = [&](int x, int y) { return x % (1 << mx) == 0 && y % (1 << my) == 0; };
    const Picture* before = previous;
    int cx = dx, cy = dy;
    if (!whole(dx, dy)) {
        if (!earlier) return f;
        std::tie(cx, cy) =
            globalMotion(input.planes[0].data(), earlier->planes[0].data(), g.width, g.height);
        if (!whole(cx, cy)) return f;
        before = earlier;
    }
    for (size_t p = 1; p <= 2; ++p)
        measureBlocks(input.planes[p].data(), before->planes[p].data(), cx >> mx, cy >> my, cw, ch,
                      bw, bh, g.bits, &lumaLevels, nullptr, f.chromaMotion);
    return f;
}

} // namespace tool::estimate
