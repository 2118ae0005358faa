// How closely the iso preset's grain follows the photon-noise model: greyscale clips of the full
// 1080p or 2160p size, 16 bands of flat grey, grained by the core with iso set; each band's
// measured deviation (8-bit units) against the model's at its level, for every transfer at 8 and
// 10 bits and a range of ISOs. Prints the worst error of each transfer, depth and size, and with
// --levels every band.
//
//   iso_accuracy [--levels] [--frames=N] [--iso=A,B,...]
#include "grain/grain.h"
#include "grain/photon_noise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives the grain core over still, banded images and compares the spread it adds with what the
// noise model predicts. main parses the options, then walks transfer, bit depth, size and ISO,
// building one model per combination and passing it to measure. measure fills a source picture,
// grains it for the requested frames and returns one Band per level. main turns those into
// relative errors, keeps the largest for each printed row and the largest of all for the last
// line.
constexpr int kBands = 16;

// Band 0 is at 16 and band 15 at 16 + 15 * 14 = 226. The heading main prints states this range and
// the count of 16 as plain text, so a change here or to kBands needs the same change there.
double levelOf(int band) {
    return 16.0 + band * 14.0;
}

struct Named {
    const char* name;
    grain::Transfer transfer;
};
constexpr Named kTransfers[] = {
    {"srgb", grain::Transfer::Srgb},       {"bt1886", grain::Transfer::Bt1886},
    {"gamma22", grain::Transfer::Gamma22}, {"gamma28", grain::Transfer::Gamma28},
    {"pq", grain::Transfer::Pq},           {"hlg", grain::Transfer::Hlg}};

struct Size {
    const char* name;
    int width, height;
};
constexpr Size kSizes[] = {{"1080p", 1920, 1080}, {"2160p", 3840, 2160}};

// The three values are all in 8-bit units whatever the clip's depth, so rows for 8 and 10 bits
// compare directly.
struct Band {
    double level = 0.0, model = 0.0, measured = 0.0;
};

// The measured deviation of each band over frames 0 to frames - 1.
std::vector<Band> measure(const grain::PhotonNoise& model, const Size& size, int bits, int frames) {
    // The grain gets its ISO and transfer from the same model the result is compared with, so the
    // two sides can't drift apart. The seed is fixed, so runs share it.
    grain::Arguments a;
    a.iso = static_cast<float>(model.iso);
    a.transfer = model.transfer;
    a.uvar = 0.0f;
    a.seed = 7;
    a.simdAllowed = false;
    noise::ClipShape shape;
    shape.family = noise::ClipFamily::Grey;
    shape.width = size.width;
    shape.height = size.height;
    shape.numFrames = frames;
    shape.bits = bits;
    const grain::Grain g(a, shape, [] { return 0; });

    const int bytes = bits == 8 ? 1 : 2;
    // Codes per 8-bit unit: 1 at 8 bits, 4 at 10 bits, so level 30 is stored as code 120 in a
    // 10-bit clip.
    const double step = std::ldexp(1.0, bits - 8);
    // Rounds the row size up to a multiple of 64 bytes. Both sizes in kSizes already are
    // multiples, 1920 being 30 * 64, so the rows have no padding there.
    const int pitch = (size.width * bytes + 63) / 64 * 64;
    std::vector<uint8_t> src(static_cast<size_t>(pitch) * static_cast<size_t>(size.height));
    std::vector<uint8_t> dst(src.size());
    // The integer division spreads the rows as evenly as it can. At 1080 rows a band is 67.5 rows
    // high, so row 67 is still band 0 (1072 / 1080) and row 68 starts band 1; this is why pixels
    // are counted per band instead of assumed equal.
    const auto bandOf = [&](int y) { return y * kBands / size.height; };
    for (int y = 0; y < size.height; ++y) {
        const auto code = static_cast<int>(std::lround(levelOf(bandOf(y)) * step));
        uint8_t* row = src.data() + static_cast<size_t>(y) * static_cast<size_t>(pitch);
        for (int x = 0; x < size.width; ++x) {
            if (bytes == 1) {
                row[x] = static_cast<uint8_t>(code);
            } else {
                // Samples go through memcpy because the buffer is made of bytes and may not be
                // accessed as uint16_t directly.
                const auto v = static_cast<uint16_t>(code);
                std::memcpy(row + 2 * x, &v, sizeof v);
            }
        }
    }
    std::vector<double> sum(kBands), sumSq(kBands), count(kBands);
    for (int n = 0; n < frames; ++n) {
        grain::PlaneView planes[grain::kMaxPlanes];
        // The source is never written after the fill, so dst minus src is the grain alone. dst is
        // reused from frame to frame, and its values are read before the next frame replaces them.
        planes[0] = {dst.data(), size.width * bytes, size.height, pitch, src.data(), pitch};
        g.grainFrame(n, planes);
        for (int y = 0; y < size.height; ++y) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(pitch);
            const int b = bandOf(y);
            double s = 0.0, s2 = 0.0;
            for (int x = 0; x < size.width; ++x) {
                double d;
                if (bytes == 1) {
                    // The subtraction is done in double so that grain darker than the source stays
                    // negative rather than wrapping.
                    d = static_cast<double>(dst[at + static_cast<size_t>(x)]) -
                        src[at + static_cast<size_t>(x)];
                } else {
                    uint16_t o, i;
                    std::memcpy(&o, dst.data() + at + 2 * static_cast<size_t>(x), sizeof o);
                    std::memcpy(&i, src.data() + at + 2 * static_cast<size_t>(x), sizeof i);
                    d = static_cast<double>(o) - i;
                }
                s += d;
                s2 += d * d;
            }
            sum[static_cast<size_t>(b)] += s;
            sumSq[static_cast<size_t>(b)] += s2;
            count[static_cast<size_t>(b)] += size.width;
        }
    }
    std::vector<Band> out(kBands);
    for (size_t b = 0; b < out.size(); ++b) {
        // The mean difference is taken out, so a shift in the band's brightness does not count as
        // grain.
        const double mean = sum[b] / count[b];
        // The model is asked about the level the source really holds after rounding to a whole
        // code, by the same formula as the fill above.
        out[b].level = std::round(levelOf(static_cast<int>(b)) * step) / step;
        out[b].model = model.deviationAt(out[b].level);
        // Rounding can leave the variance of an almost constant band just below zero, which would
        // make the square root NaN, hence the clamp. Dividing by step brings codes back to 8-bit
        // units.
        out[b].measured = std::sqrt(std::max(sumSq[b] / count[b] - mean * mean, 0.0)) / step;
    }
    return out;
}

// Reads numbers separated by commas; "100,400" gives 100 and 400, and a trailing comma adds
// nothing.
std::vector<double> isoList(const char* text) {
    std::vector<double> out;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        out.push_back(std::strtod(p, &end));
        // Where strtod reads no number, p would stay in place and the loop would not end.
        if (end == p) break;
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    bool levels = false;
    int frames = 3;
    std::vector<double> isos = {100, 400, 1600, 6400, 25600};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--levels") == 0) {
            levels = true;
        } else if (std::strncmp(argv[i], "--frames=", 9) == 0) {
            // atoi gives 0 for text that is no number; the lower bound of 1 keeps the pixel counts
            // in measure above zero.
            frames = std::max(1, std::atoi(argv[i] + 9));
        } else if (std::strncmp(argv[i], "--iso=", 6) == 0) {
            isos = isoList(argv[i] + 6);
        } else {
            std::fprintf(stderr, "usage: iso_accuracy [--levels] [--frames=N] [--iso=A,B,...]\n");
            return 2;
        }
    }
    std::printf("worst |measured / model - 1| over 16 levels (16 to 226) and ISO");
    for (const double iso : isos)
        std::printf(" %g", iso);
    std::printf("\n%-8s %5s %6s %8s %6s %7s %8s %8s\n", "transfer", "bits", "size", "worst%", "iso",
                "level", "model", "codes");
    double overall = 0.0;
    for (const Named& t : kTransfers) {
        for (const int bits : {8, 10}) {
            for (const Size& size : kSizes) {
                // Starts below any possible error, so the first band replaces it even when its
                // error is 0 and worstBand gets filled.
                double worst = -1.0;
                Band worstBand;
                double worstIso = 0.0;
                for (const double iso : isos) {
                    // The model also takes the pixel count of the frame, so it must be built anew
                    // for each size.
                    const grain::PhotonNoise model{iso, t.transfer,
                                                   static_cast<double>(size.width) *
                                                       static_cast<double>(size.height)};
                    for (const Band& b : measure(model, size, bits, frames)) {
                        // A measured 1.9 against a model of 2.0 gives 0.05, printed as 5%. A model
                        // of zero counts as no error, since there is nothing to divide by.
                        const double e = b.model > 0.0 ? std::abs(b.measured / b.model - 1.0) : 0.0;
                        if (levels) {
                            std::printf("  %s %d-bit %s ISO %g level %6.2f: model %.4f measured "
                                        "%.4f (%+.2f%%)\n",
                                        t.name, bits, size.name, iso, b.level, b.model, b.measured,
                                        100.0 * (b.measured / b.model - 1.0));
                        }
                        // Of equal errors the first one met is kept.
                        if (e > worst) {
                            worst = e;
                            worstBand = b;
                            worstIso = iso;
                        }
                    }
                }
                overall = std::max(overall, worst);
                // The last column is the model's deviation in codes of the clip's own depth: 0.5
                // in 8-bit units is 2 codes at 10 bits.
                std::printf("%-8s %5d %6s %8.2f %6g %7.2f %8.4f %8.3f\n", t.name, bits, size.name,
                            100.0 * worst, worstIso, worstBand.level, worstBand.model,
                            worstBand.model * std::ldexp(1.0, bits - 8));
            }
        }
    }
    std::printf("overall worst %.2f%%\n", 100.0 * overall);
    return 0;
}
