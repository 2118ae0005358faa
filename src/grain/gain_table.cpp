#include "grain/gain_table.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace grain {
namespace {

// Gains too large for the curve's fraction bits give up some, so that each entry stays below
// 2^15, as the SIMD kernels' signed multiply needs.
constexpr int kMaxFixedGain = 32767;
// The largest gain a curve's point may take in fixed point: its pieces land within 4 steps of it,
// still below 2^15.
constexpr int kTopFixedGain = kMaxFixedGain - 4;

// One linear piece of the fixed-point gains, from code start on: in the whole form
// base + slope * c + ((frac * c) >> 16), in the rounded form base + round(slope * c / 2^depth)
// with slope signed (kernels::CurvePieces), wrapping at 16 bits.
struct Piece {
    int start = 0;
    uint16_t base = 0, slope = 0, frac = 0;
};

// How a table's pieces are written: the rounded form, one multiply fewer, holds slopes below
// 2^(15 - depth) steps per code (128 steps per 8-bit level), at depths the vector kernels serve.
struct PieceForm {
    bool rounded = false;
    int depth = 8;
};

// round(q * c / 2^depth), halves up, as a rounding high multiply of q by c << (15 - depth) gives.
int64_t roundedProduct(int64_t q, int c, int depth) {
    return (q * (static_cast<int64_t>(c) << (15 - depth)) + (1 << 14)) >> 15;
}

uint16_t pieceValue(const Piece& p, int code, const PieceForm& form) {
    if (form.rounded) {
        const auto q = static_cast<int16_t>(p.slope);
        return static_cast<uint16_t>(p.base + roundedProduct(q, code, form.depth));
    }
    const uint32_t c = static_cast<uint32_t>(code);
    return static_cast<uint16_t>(p.base + p.slope * c + ((p.frac * c) >> 16));
}

// A piece over codes a to b with the gain rounded at a and the given slope in gain steps per
// code. Within a piece the value stays within 2 steps of the line; a piece that would dip below 0
// near a gain of 0 is lifted, so every value is at least 0 and within 4 steps of the line.
Piece makePiece(int a, int b, double valueAtStart, double slope, const PieceForm& form) {
    Piece p;
    p.start = a;
    auto first = static_cast<int64_t>(std::floor(valueAtStart + 0.5));
    int64_t whole = 0, frac = 0;
    if (form.rounded) {
        whole = std::llround(std::ldexp(slope, form.depth));
    } else {
        double w = std::floor(slope);
        frac = static_cast<int64_t>(std::llround((slope - w) * 65536.0));
        if (frac >= 65536) {
            w += 1.0;
            frac -= 65536;
        }
        whole = static_cast<int64_t>(w);
    }
    // The value at c, exactly, before it wraps. It runs one way along a piece, so its least is
    // at an end.
    const auto exact = [&](int c) {
        if (form.rounded) {
            return first + roundedProduct(whole, c, form.depth) -
                   roundedProduct(whole, a, form.depth);
        }
        return first + whole * (c - a) + ((frac * c) >> 16) - ((frac * a) >> 16);
    };
    const int64_t least = std::min(exact(a), exact(b));
    if (least < 0) first -= least;
    const int64_t base = exact(0);
    p.base = static_cast<uint16_t>(base & 0xFFFF);
    p.slope = static_cast<uint16_t>(whole & 0xFFFF);
    p.frac = static_cast<uint16_t>(frac);
    return p;
}

// The curve's pieces over the codes of a depth with perLevel codes per 8-bit step: constant
// before the first point and from the last one on, linear between points, each starting at the
// first code at or right of its point.
std::vector<Piece> piecesOf(const ToneCurve& curve, int depth, int shift, PieceForm& form) {
    const double perLevel = std::ldexp(1.0, depth - 8); // code values per 8-bit step
    const int maxIndex = (1 << depth) - 1;
    form.depth = depth;
    const std::vector<CurvePoint>& pts = curve.points;
    const auto startOf = [&](double x) { return static_cast<int>(std::ceil(x * perLevel)); };
    // Gains too large for the fixed point even without fraction bits are held at its top, where
    // the curve reaches it.
    const double top = kTopFixedGain;
    const auto fixed = [&](size_t k) { return std::ldexp(pts[k].gain, shift); };
    // Each piece as (start, value there, slope); made into pieces once their ends are known.
    struct Span {
        int start;
        double value, slope;
    };
    std::vector<Span> spans;
    if (startOf(pts.front().x) > 0) spans.push_back({0, std::min(fixed(0), top), 0.0});
    for (size_t k = 0; k + 1 < pts.size(); ++k) {
        const int a = startOf(pts[k].x);
        const int b = startOf(pts[k + 1].x);
        if (b <= a) continue; // no code lies between the two points
        const double origin = pts[k].x * perLevel;
        const double end = pts[k + 1].x * perLevel;
        const double slope = (fixed(k + 1) - fixed(k)) / ((pts[k + 1].x - pts[k].x) * perLevel);
        // A line falling from above the top is measured from its lower end: from the upper one,
        // the difference of two huge numbers would lose the small values near the top. At its
        // point's own code a line is the point's gain, also where the slope is beyond double's
        // range (points a subnormal apart) and the product would be NaN.
        const bool fromEnd = fixed(k) > top && fixed(k + 1) < fixed(k);
        const auto line = [&](int c) {
            if (fromEnd) return c == end ? fixed(k + 1) : fixed(k + 1) + slope * (c - end);
            return c == origin ? fixed(k) : fixed(k) + slope * (c - origin);
        };
        // The first code at or past which the line lies on the other side of the top, clamped
        // while still a double: a nearly flat line reaches the top far beyond any int. Where the
        // point's x rounds the crossing away (a huge slope right of it), the line itself decides.
        int cross = b;
        if (slope != 0.0) {
            const double at =
                std::ceil((pts[k].x + (top - fixed(k)) / slope / perLevel) * perLevel);
            cross =
                static_cast<int>(std::clamp(at, static_cast<double>(a), static_cast<double>(b)));
            const auto beyond = [&](int c, double margin) {
                return slope > 0.0 ? line(c) > top + margin : line(c) < top - margin;
            };
            while (cross < b && !beyond(cross, -0.5))
                ++cross;
            while (cross > a && beyond(cross - 1, 0.5))
                --cross;
        }
        // A line that steep covers one code, where its slope does not matter; in the pieces'
        // integers it would overflow.
        const double pieceSlope = std::abs(slope) < 0x1p32 ? slope : 0.0;
        if (line(a) <= top) {
            spans.push_back({a, line(a), pieceSlope});
            if (cross < b && slope > 0.0) spans.push_back({cross, top, 0.0});
        } else {
            spans.push_back({a, top, 0.0});
            if (cross < b && slope < 0.0)
                spans.push_back({cross, std::min(line(cross), top), pieceSlope});
        }
    }
    spans.push_back({startOf(pts.back().x), std::min(fixed(pts.size() - 1), top), 0.0});
    form.rounded = depth <= 12;
    for (const Span& span : spans)
        form.rounded = form.rounded && std::abs(std::ldexp(span.slope, depth)) < 32767.0;
    std::vector<Piece> pieces;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (i + 1 < spans.size() && spans[i + 1].start <= spans[i].start) continue;
        const int end = i + 1 < spans.size() ? spans[i + 1].start - 1 : maxIndex;
        pieces.push_back(makePiece(spans[i].start, end, spans[i].value, spans[i].slope, form));
    }
    return pieces;
}

// The pieces in the form the vector kernels read, when they fit it.
void describePieces(const std::vector<Piece>& pieces, const PieceForm& form,
                    kernels::CurvePieces& out) {
    out = kernels::CurvePieces();
    const int depth = form.depth;
    out.rounded = form.rounded;
    if (depth > 12 || pieces.size() > static_cast<size_t>(kernels::kMaxCurvePieces)) return;
    const int blockShift = depth - 4;
    const int mask = (1 << blockShift) - 1;
    int counts[16] = {};
    size_t piece = 0;
    for (int h = 0; h < 16; ++h) {
        const int blockStart = h << blockShift;
        while (piece + 1 < pieces.size() && pieces[piece + 1].start <= blockStart)
            ++piece;
        out.first[h] = static_cast<uint8_t>(piece);
    }
    for (const Piece& p : pieces) {
        const int offset = p.start & mask;
        if (offset == 0) continue;
        const int h = p.start >> blockShift;
        out.starts[counts[h]++][h] = static_cast<uint8_t>(offset);
        out.interior = std::max(out.interior, counts[h]);
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        out.base[i] = pieces[i].base;
        out.slope[i] = pieces[i].slope;
        out.frac[i] = pieces[i].frac;
    }
    out.blockShift = blockShift;
    out.count = static_cast<int>(pieces.size());
}

} // namespace

void buildGainTables(const ToneCurve& curve, int bits, GainTables& tables) {
    tables.fixed.clear();
    tables.floating.clear();
    tables.pieces = kernels::CurvePieces();
    tables.view = kernels::CurveTable();
    if (bits == 32) {
        tables.floating.resize(256);
        for (int i = 0; i < 256; ++i)
            tables.floating[static_cast<size_t>(i)] = static_cast<float>(curve.gainAt(i));
        tables.view.gainFloat = tables.floating.data();
        tables.view.maxIndex = 255;
        return;
    }
    const int depth = std::clamp(bits, 8, 16);
    const int count = 1 << depth;
    double maxGain = 0.0;
    for (const CurvePoint& p : curve.points)
        maxGain = std::max(maxGain, p.gain);
    int shift = std::clamp(curve.fractionBits, 0, kMaxFractionBits);
    while (shift > 0 && std::ldexp(maxGain, shift) > kTopFixedGain)
        --shift;
    tables.fixed.resize(static_cast<size_t>(count));
    if (curve.points.empty()) {
        std::fill(tables.fixed.begin(), tables.fixed.end(), static_cast<uint16_t>(1 << shift));
    } else {
        PieceForm form;
        const std::vector<Piece> pieces = piecesOf(curve, depth, shift, form);
        size_t piece = 0;
        for (int c = 0; c < count; ++c) {
            while (piece + 1 < pieces.size() && pieces[piece + 1].start <= c)
                ++piece;
            tables.fixed[static_cast<size_t>(c)] = pieceValue(pieces[piece], c, form);
        }
        describePieces(pieces, form, tables.pieces);
        if (tables.pieces.count > 0) tables.view.pieces = &tables.pieces;
    }
    tables.view.gain = tables.fixed.data();
    tables.view.shift = shift;
    tables.view.maxIndex = count - 1;
}

} // namespace grain
