// The --plot picture: the measured grain strength per brightness band beside the fitted one.
#include "estimate.h"
#include "estimate_model.h"

#include "bitmap_font.h"
#include "output_file.h"
#include "preview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace tool::estimate {
namespace {

// The margins leave a plot area from x 70 to 700 and y 60 to 350. The deep bottom one has to hold
// the level labels, the axis caption, the count strip and its note.
constexpr int kWidth = 720, kHeight = 480;
constexpr int kLeft = 70, kRight = 20, kTop = 60, kBottom = 130;
// The strip under the axis that shows each band's sample count.
constexpr int kCountStrip = 40;

struct Rgb {
    uint8_t r, g, b;
};

constexpr Rgb kBackground{250, 250, 250}, kAxis{60, 60, 60}, kGrid{220, 220, 220},
    kLuma{200, 90, 20}, kChroma{30, 90, 200}, kFew{190, 190, 190};

struct Canvas {
    RgbImage image;
    Canvas() {
        image.width = kWidth;
        image.height = kHeight;
        image.rgb.resize(static_cast<size_t>(kWidth * kHeight * 3));
        fill(0, 0, kWidth, kHeight, kBackground);
    }
    // Pixels outside the picture are dropped, so lines, fills and markers may run over the edge
    // without writing past the buffer.
    void set(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
        uint8_t* p = &image.rgb[static_cast<size_t>((y * kWidth + x) * 3)];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    // The right and bottom ends are exclusive, and a range with x1 <= x0 or y1 <= y0 draws
    // nothing.
    void fill(int x0, int y0, int x1, int y1, Rgb c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                set(x, y, c);
    }
    void line(int x0, int y0, int x1, int y1, Rgb c) {
        // One step per pixel along the longer direction leaves no holes: (0,0) to (10,3) sets 11
        // pixels. When both ends coincide n is 0, and t is fixed at 0 to avoid 0/0.
        const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int i = 0; i <= n; ++i) {
            const double t = n ? static_cast<double>(i) / n : 0.0;
            set(static_cast<int>(std::lround(x0 + t * (x1 - x0))),
                static_cast<int>(std::lround(y0 + t * (y1 - y0))), c);
        }
    }
    void text(int x, int y, const std::string& t, Rgb c, int scale = 1) {
        const RgbView view{image.rgb.data(), kWidth, kHeight, static_cast<size_t>(kWidth) * 3};
        drawText(view, x, y, t, Rgb8{c.r, c.g, c.b}, scale);
    }
    // Text centred on x.
    void centred(int x, int y, const std::string& t, Rgb c) {
        text(x - textWidth(t, 1) / 2, y, t, c);
    }
    void marker(int x, int y, Rgb c, bool solid) {
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx)
                if (solid || std::abs(dx) == 4 || std::abs(dy) == 4) set(x + dx, y + dy, c);
    }
};

// The strength the fitted parameters give at a level, in 8-bit units, rounding included.
double fittedSd(const Parameters& p, double filterVar, int bits, double level) {
    if (filterVar <= 0) return 0;
    // One clip step is q in 8-bit units, 0.25 at 10 bits. The rounding happens in clip steps, so
    // sigma is divided by q going in and the resulting deviation multiplied by q coming out.
    const double q = std::ldexp(1.0, 8 - bits);
    const double sigma = std::sqrt(fieldVariance(filterVar, p.hcorr, p.vcorr)) / q;
    const double gain = p.curve.points.empty() ? 1.0 : p.curve.gainAt(level);
    return q * std::sqrt(curvedVariance(sigma, gain));
}

} // namespace

// Only the longest segment is drawn. PNG support is checked first, so a build without it throws
// before the output file is opened.
void writePlot(const Result& r, const std::string& path) {
    if (!previewSupported()) throw std::runtime_error("--plot: this build has no PNG support");
    const Segment& seg = longestSegment(r);
    const Parameters& p = seg.params;
    Canvas c;
    const int x0 = kLeft, x1 = kWidth - kRight, y0 = kTop, y1 = kHeight - kBottom;
    // Dividing by 256 puts the upper end of the level range exactly on the right edge; level 128
    // lands at 70 + 315 = 385.
    auto px = [&](double level) {
        return x0 + static_cast<int>(std::lround(level / 256.0 * (x1 - x0)));
    };
    // Starting at 0.5 keeps the scale above zero for py's division, and the negative deviations of
    // bands without a value can't lower it.
    double top = 0.5;
    for (const Band& b : seg.bands)
        top = std::max({top, b.sd, b.usd});
    for (int l = 0; l < 256; ++l)
        top = std::max({top, fittedSd(p, p.var, r.bits, l), fittedSd(p, p.uvar, r.bits, l)});
    // Adds 15% headroom and rounds up to the next half: a peak of 2.3 becomes 2.645 and then 3.0.
    top = std::ceil(top * 1.15 * 2.0) / 2.0;
    // Rows count downwards, so strength 0 sits on y1 and larger values are subtracted from it.
    auto py = [&](double sd) { return y1 - static_cast<int>(std::lround(sd / top * (y1 - y0))); };

    for (int l = 0; l <= 256; l += 32) {
        c.line(px(l), y0, px(l), y1, kGrid);
        c.centred(px(l), y1 + 6, std::to_string(l), kAxis);
    }
    const double tick = top > 8 ? 2.0 : top > 4 ? 1.0 : 0.5;
    for (double s = 0; s <= top + 1e-9; s += tick) {
        c.line(x0, py(s), x1, py(s), kGrid);
        char label[16];
        std::snprintf(label, sizeof label, "%.1f", s);
        c.text(x0 - 8 - textWidth(label, 1), py(s) - kFontHeight / 2, label, kAxis);
    }
    c.centred((x0 + x1) / 2, y1 + 18, "brightness (8-bit level)", kAxis);
    c.text(8, y0 - 16, "grain s.d. (8-bit units)", kAxis);
    char title[160], chroma[32] = "";
    if (r.chroma) std::snprintf(chroma, sizeof chroma, ", uvar %.3g", p.uvar);
    std::snprintf(title, sizeof title,
                  "Grain by brightness, frames %d-%d (%s): var %.3g%s, hcorr %.2f, vcorr %.2f",
                  seg.first, seg.last, r.blind ? "blind" : "clean copy", p.var, chroma, p.hcorr,
                  p.vcorr);
    c.text(8, 8, title, kAxis);
    // Legend: solid squares luma, hollow ones chroma; lines the fitted parameters' strength.
    int lx = x0 + 10;
    const int ly = 28;
    c.marker(lx, ly + 4, kLuma, true);
    c.text(lx + 10, ly, "luma measured", kAxis);
    lx += 10 + textWidth("luma measured", 1) + 20;
    if (r.chroma) {
        c.marker(lx, ly + 4, kChroma, false);
        c.text(lx + 10, ly, "chroma measured", kAxis);
        lx += 10 + textWidth("chroma measured", 1) + 20;
    }
    c.line(lx - 6, ly + 4, lx + 6, ly + 4, kLuma);
    c.text(lx + 10, ly, "fitted", kAxis);
    lx += 10 + textWidth("fitted", 1) + 20;
    c.fill(lx - 4, ly, lx + 4, ly + 9, kFew);
    c.text(lx + 10, ly, "too few samples", kAxis);
    c.line(x0, y0, x0, y1, kAxis);
    c.line(x0, y1, x1, y1, kAxis);

    // Sample counts on a log scale, luma over chroma, in the strip under the axis.
    double most = 1;
    // The maximum starts at 1, so log1p(most) below is never zero even when the bands hold no
    // samples.
    for (const Band& b : seg.bands)
        most = std::max({most, b.samples, b.usamples});
    const int stripTop = y1 + 40;
    c.text(8, stripTop + kCountStrip / 2 - 4, "samples", kAxis);
    c.text(8, stripTop + kCountStrip + 6, "(log scale, luma | chroma)", kAxis);
    for (const Band& b : seg.bands) {
        // Three pixels are taken off each side to keep neighbouring bars apart; mid splits the bar
        // between luma and chroma.
        const int a = px(b.level) + 3, e = px(b.level + kBandWidth) - 3, mid = (a + e) / 2;
        // With most at 9999, a count of 99 gets half the strip, 20 pixels, since log(100) is half
        // of log(10000). Counts below 1 draw no bar.
        auto height = [&](double n) {
            return n < 1 ? 0
                         : static_cast<int>(
                               std::lround(std::log1p(n) / std::log1p(most) * kCountStrip));
        };
        c.fill(a, stripTop + kCountStrip - height(b.samples), r.chroma ? mid : e,
               stripTop + kCountStrip, b.sd < 0 ? kFew : kLuma);
        if (r.chroma) {
            c.fill(mid, stripTop + kCountStrip - height(b.usamples), e, stripTop + kCountStrip,
                   b.usd < 0 ? kFew : kChroma);
        }
    }

    // The curves go over the grid and before the markers, so a measured point stays visible where
    // it meets its fit.
    for (int l = 0; l < 255; ++l) {
        c.line(px(l), py(fittedSd(p, p.var, r.bits, l)), px(l + 1),
               py(fittedSd(p, p.var, r.bits, l + 1)), kLuma);
        if (r.chroma) {
            c.line(px(l), py(fittedSd(p, p.uvar, r.bits, l)), px(l + 1),
                   py(fittedSd(p, p.uvar, r.bits, l + 1)), kChroma);
        }
    }
    for (const Band& b : seg.bands) {
        // A band's measurement covers kBandWidth levels, so its marker sits at the middle of them.
        const int x = px(b.level + kBandWidth / 2.0);
        if (b.sd >= 0) c.marker(x, py(b.sd), kLuma, true);
        if (r.chroma && b.usd >= 0) c.marker(x, py(b.usd), kChroma, false);
    }

    // commit() is reached only after writePng has returned; a failure leaves earlier, rethrown as
    // an OutputError that carries the file's name.
    OutputFile out(path);
    try {
        writePng(out.file(), c.image);
    } catch (const std::runtime_error& e) {
        throw OutputError(out.name() + ": " + e.what());
    }
    out.commit();
}

} // namespace tool::estimate
