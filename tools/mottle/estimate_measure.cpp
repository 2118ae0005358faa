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
#include <type_traits>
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
template <typename Sample>
void measureDifference(const Sample* in, const Sample* clean, const uint8_t* levels, int width,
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
template <typename Sample>
std::vector<uint8_t> levelsOf(const Geometry& g, const Sample* luma, int sx, int sy) {
    const int w = g.width >> sx, h = g.height >> sy;
    const int shift = g.bits - 8 + sx + sy;
    const int half = shift > 0 ? 1 << (shift - 1) : 0;
    std::vector<uint8_t> levels(static_cast<size_t>(w) * static_cast<size_t>(h));
    // Row by row, the luma of each output row summed first, so every loop runs unit-stride.
    std::vector<int> sums(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int dy = 0; dy < 1 << sy; ++dy) {
            const Sample* row =
                luma + static_cast<size_t>((y << sy) + dy) * static_cast<size_t>(g.width);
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

// A frame's own sums over each block, which its difference from the previous frame reuses: each
// quarter's levels and their squares, and whether the block has a clipped sample.
struct OwnSums {
    std::array<int64_t, 4> level{}, levelSq{};
    bool clips = false;
};

// What one block gathers over its rows.
struct BlockSums {
    std::array<RectSums, 4> part{}; // per quarter: left and right, top and bottom
    RectSums firstColumn, lastColumn, firstRow, lastRow;
    int64_t clips = 0;
};

// Sums per column over the rows of a block row, in Acc (see measureBlocks), the last row added
// (samples or differences), and each block's sums.
template <typename Acc> struct Columns {
    std::vector<int> s, clips, above;
    std::vector<Acc> sw, sq, h, v;
    std::vector<BlockSums> blocks;
    void size(int width, int across) {
        const auto w = static_cast<size_t>(width);
        for (std::vector<int>* a : {&s, &clips, &above})
            a->resize(w);
        for (std::vector<Acc>* a : {&sw, &sq, &h, &v})
            a->resize(w);
        blocks.resize(static_cast<size_t>(across));
    }
};

// Rows of a block row, stride apart, into its columns' sums, each column's loaded and stored
// once for all of them: sums of the samples, or of their differences from other where given
// (Moved), of those times each row's w (w for the first, rising by 2) and squared, of their
// products with the row above and with the next column's, and counts of clipped samples (of
// other alone where given: the plane's own pass counts row's). above holds the row above the
// first, and gets the last.
template <int Rows, bool Moved, typename Sample, typename Acc>
inline void addRows(const Sample* __restrict row, const Sample* __restrict other, ptrdiff_t stride,
                    int n, int maxCode, int w, int* __restrict above, int* __restrict s,
                    int* __restrict clips, Acc* __restrict sw, Acc* __restrict sq,
                    Acc* __restrict h, Acc* __restrict v) {
    auto value = [&](int x, int j) {
        const ptrdiff_t at = x + j * stride;
        return Moved ? int{row[at]} - int{other[at]} : int{row[at]};
    };
    for (int x = 0; x < n; ++x) {
        int last = above[x], sum = 0, clipped = 0;
        Acc weighted = 0, squares = 0, down = 0;
        for (int j = 0; j < Rows; ++j) {
            const int d = value(x, j);
            const int c = Moved ? other[x + j * stride] : row[x + j * stride];
            clipped += (c == 0) | (c == maxCode);
            sum += d;
            weighted += Acc{d} * (w + 2 * j);
            squares += Acc{d} * d;
            down += Acc{last} * d;
            last = d;
        }
        s[x] += sum;
        clips[x] += clipped;
        sw[x] += weighted;
        sq[x] += squares;
        v[x] += down;
        above[x] = last;
    }
    // Across block edges too: the fold leaves each block's last column out.
    for (int x = 0; x + 1 < n; ++x) {
        Acc pairs = 0;
        for (int j = 0; j < Rows; ++j)
            pairs += Acc{value(x, j)} * value(x + 1, j);
        h[x] += pairs;
    }
}

// The blocks of one plane of bw x bh samples; levels gives each block's brightness, or none to
// take it from the block itself (luma). Without prev, own gets each block's own sums; with prev,
// each block is the difference from the previous frame's plane moved by (dx, dy), halved, with
// own the sums the plane's own pass left: blocks whose moved copy leaves the plane are left out.
// With quarters, the quarters of each block whose own levels are close enough go there too.
// The sums run along whole rows of a row of blocks, column by column, so that the loops are
// long and unit-stride; each block's come from its columns' at the end of each half of it.
template <typename Sample, typename Acc>
MOTTLE_WIDE_CLONES void
measureBlocksIn(const Sample* p, const Sample* prev, int dx, int dy, int width, int height, int bw,
                int bh, int bits, const std::vector<float>* levels, std::vector<float>* ownLevels,
                std::vector<OwnSums>& own, PlaneKind& kind, std::vector<Block>* quarters,
                Columns<Acc>& c) {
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
    if (!prev) own.assign(static_cast<size_t>(across * down), OwnSums{});
    // The blocks [firstBlock, lastBlock) of a row whose moved copy stays inside across.
    int firstBlock = 0, lastBlock = across;
    if (prev) {
        while (firstBlock < across && firstBlock * bw + dx < 0)
            ++firstBlock;
        while (lastBlock > firstBlock && lastBlock * bw + dx > width)
            --lastBlock;
    }
    if (firstBlock >= lastBlock) return;
    const int x0 = firstBlock * bw, x1 = lastBlock * bw;
    c.size(width, across);
    int* const s = c.s.data();
    int* const clips = c.clips.data();
    Acc* const sw = c.sw.data();
    Acc* const sq = c.sq.data();
    Acc* const h = c.h.data();
    Acc* const v = c.v.data();
    // Sums over each block's row y: its first or last.
    auto rowSums = [&](int by, int y, bool first) {
        const Sample* row = p + (by * bh + y) * stride;
        const Sample* other = prev ? prev + (by * bh + y + dy) * stride + dx : nullptr;
        const int w = 2 * y - (bh - 1);
        for (int bx = firstBlock; bx < lastBlock; ++bx) {
            int64_t sum = 0, u = 0, squares = 0;
            for (int x = bx * bw; x < (bx + 1) * bw; ++x) {
                const int d = other ? row[x] - other[x] : row[x];
                sum += d;
                u += int64_t{d} * (2 * (x - bx * bw) - (bw - 1));
                squares += int64_t{d} * d;
            }
            BlockSums& blk = c.blocks[static_cast<size_t>(bx)];
            (first ? blk.firstRow : blk.lastRow) = {sum, u, sum * w, squares};
        }
    };
    // The columns' sums over the rows since the last fold into the quarters q and q + 1.
    auto fold = [&](size_t q) {
        for (int bx = firstBlock; bx < lastBlock; ++bx) {
            BlockSums& blk = c.blocks[static_cast<size_t>(bx)];
            const int base = bx * bw;
            for (int side = 0; side < 2; ++side) {
                const int from = side ? halfWidth : 0, to = side ? bw : halfWidth;
                int64_t sum = 0, u = 0, wSum = 0, squares = 0, clipped = 0;
                for (int x = from; x < to; ++x) {
                    const int col = base + x;
                    sum += s[col];
                    u += int64_t{s[col]} * (2 * x - (bw - 1));
                    wSum += sw[col];
                    squares += sq[col];
                    clipped += clips[col];
                }
                blk.part[q + static_cast<size_t>(side)] = {sum, u, wSum, squares};
                blk.clips += clipped;
            }
            const int first = base, last = base + bw - 1;
            blk.firstColumn += {s[first], int64_t{s[first]} * (1 - bw), sw[first], 0};
            blk.lastColumn += {s[last], int64_t{s[last]} * (bw - 1), sw[last], 0};
        }
        std::fill(s + x0, s + x1, 0);
        std::fill(clips + x0, clips + x1, 0);
        std::fill(sw + x0, sw + x1, Acc{0});
        std::fill(sq + x0, sq + x1, Acc{0});
    };
    for (int by = 0; by < down; ++by) {
        if (prev && (by * bh + dy < 0 || (by + 1) * bh + dy > height)) continue;
        for (int bx = firstBlock; bx < lastBlock; ++bx)
            c.blocks[static_cast<size_t>(bx)] = BlockSums{};
        std::fill(s + x0, s + x1, 0);
        std::fill(clips + x0, clips + x1, 0);
        for (Acc* a : {sw, sq, h, v})
            std::fill(a + x0, a + x1, Acc{0});
        std::fill(c.above.begin() + x0, c.above.begin() + x1, 0);
        int* const above = c.above.data();
        rowSums(by, 0, true);
        rowSums(by, bh - 1, false);
        // Four rows at a time up to each fold.
        for (int y = 0; y < bh;) {
            const int end = y < halfHeight ? halfHeight : bh;
            const int rows = end - y >= 4 ? 4 : 1;
            const Sample* row = p + (by * bh + y) * stride + x0;
            const Sample* other = prev ? prev + (by * bh + y + dy) * stride + dx + x0 : nullptr;
            const int w = 2 * y - (bh - 1);
            auto add = [&](auto rowCount, auto moved) {
                addRows<decltype(rowCount)::value, decltype(moved)::value>(
                    row, other, stride, x1 - x0, maxCode, w, above + x0, s + x0, clips + x0,
                    sw + x0, sq + x0, h + x0, v + x0);
            };
            using Four = std::integral_constant<int, 4>;
            using One = std::integral_constant<int, 1>;
            if (prev) {
                rows == 4 ? add(Four{}, std::true_type{}) : add(One{}, std::true_type{});
            } else {
                rows == 4 ? add(Four{}, std::false_type{}) : add(One{}, std::false_type{});
            }
            y += rows;
            if (y == halfHeight) fold(0);
            if (y == bh) fold(2);
        }
        for (int bx = firstBlock; bx < lastBlock; ++bx) {
            const BlockSums& sums = c.blocks[static_cast<size_t>(bx)];
            const size_t index = static_cast<size_t>(by * across + bx);
            OwnSums& mine = own[index];
            if (!prev) {
                mine.clips = sums.clips > 0;
                for (size_t q = 0; q < 4; ++q) {
                    mine.level[q] = sums.part[q].s;
                    mine.levelSq[q] = sums.part[q].sq;
                }
            }
            const std::array<int64_t, 4>& level = mine.level;
            const std::array<int64_t, 4>& levelSq = mine.levelSq;
            const auto total = static_cast<float>(level[0] + level[1] + level[2] + level[3]);
            if (ownLevels) (*ownLevels)[index] = total / count * toLevel;
            if (mine.clips || sums.clips) continue;
            int64_t across1 = 0, down1 = 0;
            for (int x = bx * bw; x < (bx + 1) * bw - 1; ++x)
                across1 += h[x];
            for (int x = bx * bw; x < (bx + 1) * bw; ++x)
                down1 += v[x];
            const std::array<RectSums, 4>& part = sums.part;
            RectSums all;
            for (const RectSums& r : part)
                all += r;
            PlaneFit fit;
            fit.m = static_cast<double>(all.s) / (whole.nx * whole.ny);
            fit.a = static_cast<double>(all.su) / (whole.uu * whole.ny);
            fit.b = static_cast<double>(all.sw) / (whole.ww * whole.nx);
            Block blk;
            blk.sq = static_cast<float>(share * fit.residualSq(all, whole));
            blk.h =
                static_cast<float>(share * fit.lagged(across1, all - sums.lastColumn, noLastColumn,
                                                      all - sums.firstColumn, 2 * fit.a));
            blk.v = static_cast<float>(share * fit.lagged(down1, all - sums.lastRow, noLastRow,
                                                          all - sums.firstRow, 2 * fit.b));
            const auto mean = static_cast<double>(total / count);
            const double meanSq =
                static_cast<double>(levelSq[0] + levelSq[1] + levelSq[2] + levelSq[3]) / count;
            blk.level = levels ? (*levels)[index] : total / count * toLevel;
            blk.spread =
                static_cast<float>(std::sqrt(std::max(0.0, meanSq - mean * mean))) * toLevel;
            kind.blocks.push_back(blk);
            if (!quarters) continue;
            for (size_t q = 0; q < 4; ++q) {
                const double n = static_cast<double>(((q & 1) ? bw - halfWidth : halfWidth) *
                                                     ((q & 2) ? bh - halfHeight : halfHeight));
                const double m = static_cast<double>(level[q]) / n;
                const double spread =
                    std::sqrt(std::max(0.0, static_cast<double>(levelSq[q]) / n - m * m)) * toLevel;
                if (spread > kBandSpread) continue;
                const double sq4 = share * fit.residualSq(part[q], quarterRects[q]);
                quarters->push_back({static_cast<float>(sq4), 0, 0, static_cast<float>(m) * toLevel,
                                     static_cast<float>(spread)});
            }
        }
    }
}

// Column sums over a block's rows fit in 32 bits up to 12-bit samples. The sums' buffers are
// kept from frame to frame.
template <typename Sample>
void measureBlocks(const Sample* p, const Sample* prev, int dx, int dy, int width, int height,
                   int bw, int bh, int bits, const std::vector<float>* levels,
                   std::vector<float>* ownLevels, std::vector<OwnSums>& own, PlaneKind& kind,
                   std::vector<Block>* quarters = nullptr) {
    if (bits <= 12) {
        thread_local Columns<int32_t> narrow;
        measureBlocksIn(p, prev, dx, dy, width, height, bw, bh, bits, levels, ownLevels, own, kind,
                        quarters, narrow);
    } else {
        thread_local Columns<int64_t> wide;
        measureBlocksIn(p, prev, dx, dy, width, height, bw, bh, bits, levels, ownLevels, own, kind,
                        quarters, wide);
    }
}

// The whole picture's motion from the previous frame, in whole luma samples: the shift within
// kSearch that matches a sparse grid of samples best.
constexpr int kSearch = 6;
constexpr int kGridStep = 6;

// 8-bit samples' sums of differences x86 takes 32 at a time. phases and grid are kept from frame
// to frame.
template <typename Sample>
MOTTLE_WIDE_CLONES std::pair<int, int> searchMotion(const Sample* p, const Sample* prev, int width,
                                                    int height, std::vector<Sample>& phases,
                                                    std::vector<Sample>& grid) {
    const int margin = kSearch;
    const int columns =
        width - 2 * margin > 0 ? (width - 2 * margin + kGridStep - 1) / kGridStep : 0;
    // The previous frame's rows split by column modulo the grid step, so that every shift reads
    // the grid's samples contiguously. The searches read no entry past a row's last sample.
    const int phaseLength = (width + kGridStep - 1) / kGridStep;
    const auto rowLength = static_cast<size_t>(kGridStep * phaseLength);
    phases.resize(rowLength * static_cast<size_t>(height));
    const int groups = width / kGridStep;
    for (int y = 0; y < height; ++y) {
        const Sample* row = prev + static_cast<ptrdiff_t>(y) * width;
        Sample* out = phases.data() + static_cast<size_t>(y) * rowLength;
        for (int t = 0; t < kGridStep; ++t) {
            Sample* phase = out + t * phaseLength;
            for (int k = 0; k < groups; ++k)
                phase[k] = row[k * kGridStep + t];
        }
        for (int x = groups * kGridStep; x < width; ++x)
            out[(x % kGridStep) * phaseLength + x / kGridStep] = row[x];
    }
    constexpr int kShifts = 2 * kSearch + 1;
    std::array<int64_t, kShifts * kShifts> sads{};
    grid.resize(static_cast<size_t>(columns));
    for (int y = margin; y < height - margin; y += kGridStep) {
        const Sample* row = p + static_cast<ptrdiff_t>(y) * width;
        for (int k = 0; k < columns; ++k)
            grid[static_cast<size_t>(k)] = row[margin + k * kGridStep];
        const Sample* g = grid.data();
        for (int dy = -kSearch; dy <= kSearch; ++dy) {
            const Sample* other = phases.data() + static_cast<size_t>(y + dy) * rowLength;
            for (int dx = -kSearch; dx <= kSearch; ++dx) {
                const int t = margin + dx;
                const Sample* o = other + (t % kGridStep) * phaseLength + t / kGridStep;
                int rowSad = 0;
                for (int k = 0; k < columns; ++k)
                    rowSad += std::abs(int{g[k]} - int{o[k]});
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

template <typename Sample>
std::pair<int, int> globalMotion(const Sample* p, const Sample* prev, int width, int height) {
    thread_local std::vector<Sample> phases, grid;
    return searchMotion(p, prev, width, height, phases, grid);
}

// A plane of a picture: bytes at 8 bits, 16-bit samples deeper.
template <typename Sample> const Sample* planeOf(const Picture& picture, size_t i);

template <> const uint8_t* planeOf<uint8_t>(const Picture& picture, size_t i) {
    return picture.bytes.data() + picture.offsets[i];
}

template <> const uint16_t* planeOf<uint16_t>(const Picture& picture, size_t i) {
    return picture.planes[i].data();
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

namespace {

template <typename Sample>
FrameStats measureFrameOf(const Geometry& g, const Picture& input, const Picture* clean,
                          const Picture* previous, const Picture* earlier) {
    auto plane = [](const Picture& picture, size_t i) { return planeOf<Sample>(picture, i); };
    FrameStats f;
    const int maxCode = (1 << g.bits) - 1;
    const int cw = g.width >> g.chromaShiftX, ch = g.height >> g.chromaShiftY;
    if (clean) {
        std::array<BandSums, kBands> sums{};
        const std::vector<uint8_t> levels = levelsOf(g, plane(*clean, 0), 0, 0);
        measureDifference(plane(input, 0), plane(*clean, 0), levels.data(), g.width, g.height,
                          maxCode, sums);
        addTo(f.luma, sums);
        if (g.chroma) {
            const std::vector<uint8_t> chromaLevels =
                levelsOf(g, plane(*clean, 0), g.chromaShiftX, g.chromaShiftY);
            std::array<BandSums, kBands> chromaSums{};
            for (size_t p = 1; p <= 2; ++p) {
                measureDifference(plane(input, p), plane(*clean, p), chromaLevels.data(), cw, ch,
                                  maxCode, chromaSums);
            }
            addTo(f.chroma, chromaSums);
        }
        return f;
    }
    const int bw = kBlockSize >> g.chromaShiftX, bh = kBlockSize >> g.chromaShiftY;
    std::vector<float> lumaLevels(
        static_cast<size_t>((g.width / kBlockSize) * (g.height / kBlockSize)));
    // Each plane's own block sums, which its differences from earlier frames reuse.
    thread_local std::array<std::vector<OwnSums>, 3> own;
    measureBlocks<Sample>(plane(input, 0), nullptr, 0, 0, g.width, g.height, kBlockSize, kBlockSize,
                          g.bits, nullptr, &lumaLevels, own[0], f.luma);
    if (g.chroma) {
        for (size_t p = 1; p <= 2; ++p)
            measureBlocks<Sample>(plane(input, p), nullptr, 0, 0, cw, ch, bw, bh, g.bits,
                                  &lumaLevels, nullptr, own[p], f.chroma);
    }
    if (!previous) return f;
    const auto [dx, dy] = globalMotion(plane(input, 0), plane(*previous, 0), g.width, g.height);
    measureBlocks(plane(input, 0), plane(*previous, 0), dx, dy, g.width, g.height, kBlockSize,
                  kBlockSize, g.bits, &lumaLevels, nullptr, own[0], f.lumaMotion,
                  &f.lumaMotion.quarters);
    if (!g.chroma) return f;
    // A luma shift that chroma's subsampling cannot take whole may become one over two frames.
    const int mx = g.chromaShiftX, my = g.chromaShiftY;
    auto whole = [&](int x, int y) { return x % (1 << mx) == 0 && y % (1 << my) == 0; };
    const Picture* before = previous;
    int cx = dx, cy = dy;
    if (!whole(dx, dy)) {
        if (!earlier) return f;
        std::tie(cx, cy) = globalMotion(plane(input, 0), plane(*earlier, 0), g.width, g.height);
        if (!whole(cx, cy)) return f;
        before = earlier;
    }
    for (size_t p = 1; p <= 2; ++p)
        measureBlocks(plane(input, p), plane(*before, p), cx >> mx, cy >> my, cw, ch, bw, bh,
                      g.bits, &lumaLevels, nullptr, own[p], f.chromaMotion);
    return f;
}

} // namespace

FrameStats measureFrame(const Geometry& g, const Picture& input, const Picture* clean,
                        const Picture* previous, const Picture* earlier) {
    return g.bits == 8 ? measureFrameOf<uint8_t>(g, input, clean, previous, earlier)
                       : measureFrameOf<uint16_t>(g, input, clean, previous, earlier);
}

} // namespace tool::estimate
