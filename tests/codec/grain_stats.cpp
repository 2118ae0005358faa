// Flat grey y4m clips, and the statistics of the difference of two clips, for the check of the
// grain table against a real AV1 encoder and decoder.
//
//   grain_stats flat W H CHROMA BITS FRAMES OUT.y4m [LUMA]   CHROMA: 420, 422, 444 or mono;
//                                                        LUMA on the 8-bit scale, 128 if not given
//   grain_stats diff BASE.y4m GRAINED.y4m              one line a plane: name variance hcorr vcorr
//   grain_stats bands W H CHROMA BITS FRAMES OUT.y4m   luma in 16 rows of bands at 8-bit levels
//                                                        16, 30, ..., 226 (14 apart)
//   grain_stats banddiff BASE.y4m GRAINED.y4m          one line a band of luma: level deviation
//
// Variances are in squared 8-bit sample units at every depth, as the filter's are. Frames are
// pooled; each plane's mean is taken over all of them. GRAINED may hold several runs over BASE
// end to end: BASE's frames are taken again from the first for each.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A clip held in memory, with each sample in 16 bits whatever the depth. The plane sizes follow
// from the luma size and the shifts, and a frame's planes lie in the order Y, Cb, Cr, so an offset
// into a frame is the sum of the sizes of the planes before it.
struct Clip {
    int width = 0, height = 0, bits = 8;
    int chromaWidthShift = 1, chromaHeightShift = 1;
    bool mono = false;
    std::string tag;
    std::vector<std::vector<uint16_t>> frames; // planes back to back
    int planes() const { return mono ? 1 : 3; }
    int planeWidth(int p) const { return p == 0 ? width : width >> chromaWidthShift; }
    int planeHeight(int p) const { return p == 0 ? height : height >> chromaHeightShift; }
    size_t planeSamples(int p) const {
        return static_cast<size_t>(planeWidth(p)) * static_cast<size_t>(planeHeight(p));
    }
    // For 1920x1080 in 4:2:0 this is 2073600 + 2 * 518400 = 3110400.
    size_t frameSamples() const {
        size_t n = 0;
        for (int p = 0; p < planes(); ++p)
            n += planeSamples(p);
        return n;
    }
};

// Ends the run from any depth: main catches the exception, prints the text and returns 1.
[[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error(why);
}

void setChroma(Clip& c, const std::string& chroma) {
    // Mono also gets shifts of 1 below, but they go unused, since planes() is then 1.
    c.mono = chroma == "mono";
    if (chroma == "420" || chroma == "mono") {
        c.chromaWidthShift = c.chromaHeightShift = 1;
    } else if (chroma == "422") {
        c.chromaWidthShift = 1;
        c.chromaHeightShift = 0;
    } else if (chroma == "444") {
        c.chromaWidthShift = c.chromaHeightShift = 0;
    } else {
        fail("unknown chroma layout " + chroma);
    }
}

std::string y4mTag(const Clip& c) {
    // The order of the tests matters: mono carries the shifts of 4:2:0, and 4:2:0 has the width
    // shift of 4:2:2 too, so the narrower case is tested first.
    std::string base = c.mono                ? "mono"
                       : c.chromaHeightShift ? "420"
                       : c.chromaWidthShift  ? "422"
                                             : "444";
    if (c.bits == 8) return base == "420" ? "420jpeg" : base;
    return base + "p" + std::to_string(c.bits);
}

// Loads the whole clip into memory. Only the W, H and C fields of the header are used, and a
// header without C means 8-bit 4:2:0.
Clip readY4m(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path + ": cannot open");
    std::string header;
    std::getline(in, header);
    if (header.rfind("YUV4MPEG2 ", 0) != 0) fail(path + ": not YUV4MPEG2");
    Clip c;
    std::string tag = "420";
    std::istringstream fields(header.substr(10));
    for (std::string f; fields >> f;) {
        if (f[0] == 'W') c.width = std::atoi(f.c_str() + 1);
        if (f[0] == 'H') c.height = std::atoi(f.c_str() + 1);
        if (f[0] == 'C') tag = f.substr(1);
    }
    // "420p10", "mono12"; "420jpeg" and the like are 8-bit.
    const size_t digits = tag.find_first_of("0123456789", tag.rfind("mono", 0) == 0 ? 4 : 3);
    // In "420p10" the search starts after the three digits of the layout and finds 10; in "mono12"
    // it starts after the four letters and finds 12. Starting at 0 would take 420 for the depth.
    c.bits = digits == std::string::npos ? 8 : std::atoi(tag.c_str() + digits);
    setChroma(c, tag.substr(0, tag.rfind("mono", 0) == 0 ? 4 : 3));
    const size_t bytes = c.frameSamples() * (c.bits > 8 ? 2 : 1);
    std::vector<unsigned char> raw(bytes);
    // The line read takes in the frame header with any parameters after it. The samples are then
    // read by exact size, because a byte among them may equal a line feed.
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("FRAME", 0) != 0) fail(path + ": bad frame header");
        if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(bytes))) {
            fail(path + ": truncated frame");
        }
        std::vector<uint16_t> f(c.frameSamples());
        for (size_t i = 0; i < f.size(); ++i) {
            // Samples above 8 bits are stored low byte first: the bytes 2 and 1 give 2 + 256 =
            // 258.
            f[i] = c.bits > 8 ? static_cast<uint16_t>(raw[2 * i] | raw[2 * i + 1] << 8) : raw[i];
        }
        c.frames.push_back(std::move(f));
    }
    return c;
}

constexpr int kBands = 16;
// Rows this near a band's edge are left out of its statistics, where an encoder's rounding of the
// edge may reach.
constexpr int kBandMargin = 2;

double bandLevel(int band) {
    return 16.0 + 14.0 * band;
}

// Integer division spreads the rows over the bands even when the height is no multiple of 16. At
// height 480, rows 0 to 29 are band 0, row 30 begins band 1 and row 479 is in band 15.
int bandOf(int y, int height) {
    return y * kBands / height;
}

// A clip of flat planes, luma at level(y) (8-bit scale) in each row and chroma at mid-grey.
void writeClip(const Clip& c, int frames, const std::string& path,
               const std::function<double(int)>& level) {
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 W" << c.width << " H" << c.height << " F25:1 Ip A1:1 C" << y4mTag(c)
        << " XCOLORRANGE=LIMITED\n";
    // Mid-grey moves with the depth: 128 at 8 bits, 512 at 10.
    const unsigned grey = 128u << (c.bits - 8);
    const size_t lumaSamples = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
    // All frames are alike, so the bytes of one are built once and written repeatedly.
    std::string frame;
    for (size_t i = 0; i < c.frameSamples(); ++i) {
        // The row number is worked out only for luma samples, which come first. The level is
        // scaled before rounding, so a fractional level keeps more of its precision at higher
        // depths: 100.25 becomes 100 at 8 bits but 401 at 10.
        const unsigned value = i < lumaSamples
                                   ? static_cast<unsigned>(std::lround(
                                         level(static_cast<int>(i / static_cast<size_t>(c.width))) *
                                         std::ldexp(1.0, c.bits - 8)))
                                   : grey;
        // Low byte first, as readY4m expects.
        if (c.bits > 8) {
            frame += static_cast<char>(value & 0xFF);
            frame += static_cast<char>(value >> 8);
        } else {
            frame += static_cast<char>(value);
        }
    }
    for (int f = 0; f < frames; ++f)
        out << "FRAME\n" << frame;
    if (!out) fail(path + ": write failed");
}

// Reads the arguments that flat and bands have in common. The caller must have checked argc, since
// argv[2] to argv[5] are used unchecked.
Clip shapeOf(char** argv) {
    Clip c;
    c.width = std::atoi(argv[2]);
    c.height = std::atoi(argv[3]);
    setChroma(c, argv[4]);
    c.bits = std::atoi(argv[5]);
    return c;
}

void writeBands(int argc, char** argv) {
    if (argc != 8) fail("bands W H CHROMA BITS FRAMES OUT.y4m");
    const Clip c = shapeOf(argv);
    writeClip(c, std::atoi(argv[6]), argv[7],
              [&](int y) { return bandLevel(bandOf(y, c.height)); });
}

// Prints the standard deviation of grained minus base for each band, which shows how grain
// strength follows luma level. Counts, sums and sums of squares are gathered in one pass over all
// frames.
void printBandDiff(int argc, char** argv) {
    if (argc != 4) fail("banddiff BASE.y4m GRAINED.y4m");
    const Clip a = readY4m(argv[2]), b = readY4m(argv[3]);
    // The chroma layout is not compared: only luma is read, and it starts every frame.
    if (a.width != b.width || a.height != b.height || a.bits != b.bits) {
        fail("the clips differ in format");
    }
    if (a.frames.empty() || b.frames.size() % a.frames.size() != 0) {
        fail("the grained clip is not a whole number of runs over the base clip");
    }
    // Brings differences to the 8-bit scale: at 10 bits the factor is 0.25, so 4 codes count as 1.
    const double unit = std::ldexp(1.0, 8 - a.bits);
    std::vector<double> n(kBands), sum(kBands), sq(kBands);
    for (size_t f = 0; f < b.frames.size(); ++f) {
        // With 10 base frames and 30 grained ones, grained frame 12 is compared with base frame 2.
        const std::vector<uint16_t>& base = a.frames[f % a.frames.size()];
        for (int y = 0; y < a.height; ++y) {
            const int band = bandOf(y, a.height);
            // A row counts only if the rows 2 above and 2 below are in its own band. At height
            // 480, band 1 has rows 30 to 59 and keeps 32 to 57. The lower row is clamped to the
            // picture, so the last rows, which have no band below them, are kept.
            if (bandOf(y - kBandMargin, a.height) != band ||
                bandOf(std::min(y + kBandMargin, a.height - 1), a.height) != band) {
                continue;
            }
            for (int x = 0; x < a.width; ++x) {
                const size_t at =
                    static_cast<size_t>(y) * static_cast<size_t>(a.width) + static_cast<size_t>(x);
                const double d = (b.frames[f][at] - base[at]) * unit;
                const auto k = static_cast<size_t>(band);
                n[k] += 1;
                sum[k] += d;
                sq[k] += d * d;
            }
        }
    }
    for (size_t k = 0; k < n.size(); ++k) {
        const double mean = sum[k] / n[k];
        // The variance is the mean square less the squared mean. Rounding can bring it just under
        // zero when the difference is constant, and the clamp keeps the square root defined.
        std::printf("%.0f %.5f\n", bandLevel(static_cast<int>(k)),
                    std::sqrt(std::max(sq[k] / n[k] - mean * mean, 0.0)));
    }
}

void writeFlat(int argc, char** argv) {
    if (argc != 8 && argc != 9) fail("flat W H CHROMA BITS FRAMES OUT.y4m [LUMA]");
    const double luma = argc == 9 ? std::atof(argv[8]) : 128.0;
    // The level ignores the row, so the whole luma plane gets one value.
    writeClip(shapeOf(argv), std::atoi(argv[6]), argv[7], [luma](int) { return luma; });
}

// Takes two passes over each plane: the first finds the mean difference over all frames, the
// second sums products of deviations from that mean, which is why they cannot be merged as
// written.
void printDiff(int argc, char** argv) {
    if (argc != 4) fail("diff BASE.y4m GRAINED.y4m");
    const Clip a = readY4m(argv[2]), b = readY4m(argv[3]);
    if (a.width != b.width || a.height != b.height || a.bits != b.bits || a.mono != b.mono ||
        a.chromaWidthShift != b.chromaWidthShift || a.chromaHeightShift != b.chromaHeightShift) {
        fail("the clips differ in format");
    }
    if (a.frames.empty() || b.frames.size() % a.frames.size() != 0) {
        fail("the grained clip is not a whole number of runs over the base clip");
    }
    const double unit = std::ldexp(1.0, 8 - a.bits);
    const char* names[] = {"Y", "Cb", "Cr"};
    // Start of the current plane within a frame, moved on by the plane's size at the end of each
    // turn.
    size_t offset = 0;
    for (int p = 0; p < a.planes(); ++p) {
        const int w = a.planeWidth(p), h = a.planeHeight(p);
        double n = 0, sum = 0;
        for (size_t f = 0; f < b.frames.size(); ++f) {
            const std::vector<uint16_t>& base = a.frames[f % a.frames.size()];
            for (size_t i = 0; i < a.planeSamples(p); ++i) {
                sum += (b.frames[f][offset + i] - base[offset + i]) * unit;
                ++n;
            }
        }
        const double mean = sum / n;
        double sq = 0, row = 0, col = 0, rowSq = 0, colSq = 0;
        for (size_t f = 0; f < b.frames.size(); ++f) {
            const std::vector<uint16_t>& base = a.frames[f % a.frames.size()];
            // The deviation at one sample of the current plane, on the 8-bit scale with the pooled
            // mean removed.
            auto d = [&](int x, int y) {
                const size_t at = offset + static_cast<size_t>(y) * w + x;
                return (b.frames[f][at] - base[at]) * unit - mean;
            };
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const double v = d(x, y);
                    sq += v * v;
                    // The first column has no left neighbor, so it adds to neither row nor rowSq;
                    // the first row is left out of col and colSq likewise. Each correlation is
                    // thus divided by the squares of just the samples that had a neighbor.
                    if (x > 0) {
                        row += v * d(x - 1, y);
                        rowSq += v * v;
                    }
                    if (y > 0) {
                        col += v * d(x, y - 1);
                        colSq += v * v;
                    }
                }
            }
        }
        // Identical clips, or planes one sample wide or high, leave a divisor at zero; the
        // correlation is then printed as 0. Grain with no spatial correlation gives values near 0,
        // and coarser grain gives values nearer 1.
        std::printf("%s %.4f %.4f %.4f\n", names[p], sq / n, rowSq > 0 ? row / rowSq : 0.0,
                    colSq > 0 ? col / colSq : 0.0);
        offset += a.planeSamples(p);
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        // A run without arguments gets an empty mode, which matches no branch and ends in the
        // usage text.
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "flat") {
            writeFlat(argc, argv);
        } else if (mode == "diff") {
            printDiff(argc, argv);
        } else if (mode == "bands") {
            writeBands(argc, argv);
        } else if (mode == "banddiff") {
            printBandDiff(argc, argv);
        } else {
            fail("usage: grain_stats flat W H CHROMA BITS FRAMES OUT.y4m [LUMA] | diff A.y4m "
                 "B.y4m | bands W H CHROMA BITS FRAMES OUT.y4m | banddiff A.y4m B.y4m");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "grain_stats: %s\n", e.what());
        return 1;
    }
    return 0;
}
