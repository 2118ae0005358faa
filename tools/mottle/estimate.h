// mottle --estimate: the filter's parameters that reproduce a clip's grain, measured from the
// clip and a denoised copy of it, or from the clip alone (blind), in segments of constant grain.
#ifndef MOTTLE_TOOLS_ESTIMATE_H
#define MOTTLE_TOOLS_ESTIMATE_H

#include "av1_grain.h"
#include "grain/tone_curve.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tool::estimate {

// Brightness bands of 16 levels on the 8-bit scale, which the curve's points are taken from.
constexpr int kBands = 16;
constexpr int kBandWidth = 256 / kBands;
static_assert(kBandWidth == 16, "Moments::levels holds one band");

// Sums over grain samples of one kind (luma, or both chroma planes), in the clip's steps:
// denoised mode.
struct Moments {
    double n = 0, sum = 0, sumSq = 0, level = 0; // level: the sum of the samples' 8-bit levels
    double hPairs = 0, hSum = 0, vPairs = 0, vSum = 0;
    std::array<double, 16> levels{}; // samples at each level of the band
    void add(const Moments& o);
};

// One block of a frame, detrended by a plane fit: sums of its residual's squares and of its
// horizontal and vertical neighbour products, in the clip's steps squared: blind mode.
struct Block {
    float sq = 0, h = 0, v = 0;
    float level = 0;  // mean 8-bit level of the luma it covers
    float spread = 0; // standard deviation of the block's own levels (8-bit), grain included
};

// A block serves its band's strength only when its own levels spread no further than this
// (8-bit, grain included): a block across dark and bright parts has no one level to give.
constexpr float kBandSpread = 12.0f;

// What one analysed frame holds for one kind of plane.
struct PlaneKind {
    std::array<Moments, kBands> bands;
    std::vector<Block> blocks;
    // Blind, luma differences from the previous frame: the quarters of the blocks whose own
    // levels spread no further than kBandSpread, each holding its share of its block's residual
    // (h and v left 0). Small dark or bright patches, too small for a whole flat block, fill them.
    std::vector<Block> quarters;
    int blockWidth = 0, blockHeight = 0;
    bool present = false;
};

struct FrameStats {
    int frame = 0; // number within the input
    PlaneKind luma, chroma;
    // Blind: blocks of the difference from the previous frame, moved by the picture's own
    // motion, halved so that they hold one frame's grain. Empty for the first frame.
    PlaneKind lumaMotion, chromaMotion;
};

// A clip's format as the measurement needs it.
struct Geometry {
    int width = 0, height = 0;
    int chromaShiftX = 0, chromaShiftY = 0;
    int bits = 8;
    bool chroma = false; // YUV rather than greyscale
};

// Planes of one frame, Y then U and V: at 8 bits the frame's bytes as read, each plane at its
// offset; deeper, 16-bit samples.
struct Picture {
    std::vector<uint8_t> bytes;
    std::array<size_t, 3> offsets{};
    std::vector<std::vector<uint16_t>> planes;
};

// Measures the grain of one frame: input minus clean, or input alone (clean null), and then
// against the previous frame too where one is given (and for chroma the one before it, where
// the motion from the previous frame is a fraction of a chroma sample).
FrameStats measureFrame(const Geometry& g, const Picture& input, const Picture* clean,
                        const Picture* previous, const Picture* earlier);

// The band and level statistics of a fitted segment, in 8-bit units.
struct Band {
    int level = 0; // the band's lowest level
    double samples = 0, usamples = 0;
    double sd = -1, usd = -1; // measured grain standard deviations; -1 where too few samples
    double gain = -1;         // the fitted curve's gain at the band's centre, -1 without a curve
};

struct Parameters {
    double var = 0, uvar = 0, hcorr = 0, vcorr = 0;
    grain::ToneCurve curve;
};

struct Segment {
    int first = 0, last = 0; // input frame numbers, inclusive
    int sampled = 0;
    Parameters params;
    std::vector<Band> bands;
    std::vector<double> frameSd;  // per sampled frame, luma grain standard deviation (8-bit)
    std::vector<double> frameUsd; // chroma
    double spread = 0;            // relative standard deviation of frameSd
};

struct Result {
    bool blind = true;
    bool chroma = false;
    int bits = 8;
    int frames = 0, every = 1;
    double fpsNum = 25, fpsDen = 1;
    std::vector<Segment> segments;
};

// Pools the frames into segments of constant grain and fits each.
Result fitSegments(const Geometry& g, const std::vector<FrameStats>& frames, bool blind);

// The segment covering most frames: the one the single-line forms print.
const Segment& longestSegment(const Result& r);

// The print forms.
std::string scriptText(const Result& r);
std::string optionsText(const Result& r);
std::string jsonText(const Result& r);
// The AV1 film grain table: one entry per segment, the seeds counting up from seed. Throws
// av1::Inexpressible.
std::string grainTableText(const Result& r, const av1::Format& format, long long seed,
                           std::vector<std::string>& warnings);
// The --plot picture, as PNG; throws std::runtime_error.
void writePlot(const Result& r, const std::string& path);

} // namespace tool::estimate

namespace tool {
struct Options;
// The --estimate run. Throws UsageError, RunError, or the streams' own errors.
void runEstimate(const Options& options);
} // namespace tool

#endif // MOTTLE_TOOLS_ESTIMATE_H
