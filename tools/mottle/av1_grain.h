// The filter's grain as AV1 film grain parameters, written as libaom's film grain table
// ("filmgrn1", the file aomenc --film-grain-table reads).
//
// Away from the noise planes' first rows and columns the filter's grain is a separable
// AR(1) x AR(1) Gaussian field: w = a w_left + b w_up - a b w_upleft + (1-a)(1-b) d, with
// a = hcorr, b = vcorr and d of variance var. AV1 builds its grain template with a causal
// autoregression over the same neighbours, driven by a white Gaussian of fixed strength, and then
// scales the template by a piecewise-linear function of the picture's level. So the coefficients
// come from a and b alone, and the strength goes wholly into the scaling points.
#ifndef MOTTLE_TOOLS_AV1_GRAIN_H
#define MOTTLE_TOOLS_AV1_GRAIN_H

#include "grain/photon_noise.h"
#include "grain/tone_curve.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace tool::av1 {

// The request cannot be written as AV1 grain close enough to the filter's; what() says why, in
// one line.
class Inexpressible : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The filter's variance parameter at one picture level (an 8-bit code value, 0 to 255, at every
// depth, like the variance's units). A flat grain has one value at every level; a tonal curve
// will give several.
struct LevelVariance {
    int level = 0;
    double variance = 0.0;
};

// A variance at every level.
std::vector<LevelVariance> flatCurve(double variance);

// variance x gain^2 at the tonal curve's points (levels rounded to whole 8-bit steps) and at
// both ends of the range: AV1 interpolates its scaling, a deviation, linearly as the filter
// interpolates the gain. No points: flatCurve.
std::vector<LevelVariance> curvedVariance(double variance, const grain::ToneCurve& curve);

// The photon-noise model's grain as filter variances at its own points (at most maxPoints):
// the luma's at mid-grey times strength, the deviation following the model's; hcorr and vcorr as
// the filter's var, whose grain the correlation weakens.
std::vector<LevelVariance> modelVariance(const grain::PhotonNoise& model, int maxPoints,
                                         double midGreyVariance, double hcorr, double vcorr);

// The filter variances of a curve as AV1 must be asked for them at a depth (bits): AV1 scales its
// grain and rounds it once to the clip's steps, which takes grain of under a step far from its
// variance, so each level asks for the variance whose rounding gives the one given. hcorr and
// vcorr as the filter's var, whose field the rounding meets.
std::vector<LevelVariance> unroundedRequest(const std::vector<LevelVariance>& curve, int bits,
                                            double hcorr, double vcorr);

// The table's seed for a chunk that starts at clip frame start: the whole clip's at 0, and a
// different one for every start up to 65534 frames apart, since the encoder replays a table's
// seed sequence from each chunk's first frame.
int chunkSeed(int tableSeed, int start);

// At most maxPoints of the curve's points, its ends among them, chosen so that AV1's linear
// interpolation of the deviation between them stays closest to the whole curve.
std::vector<LevelVariance> reduced(const std::vector<LevelVariance>& curve, int maxPoints);

struct Request {
    std::vector<LevelVariance> luma;   // empty or all zero: no luma grain
    std::vector<LevelVariance> chroma; // the same for both chroma planes
    double hcorr = 0.0;
    double vcorr = 0.0;
    long long seed = 0; // the filter's seed, 0 or more
    bool constant = false;
    // The template scaled down (grain_scale_shift) as far as the strongest point still fits the
    // finest scaling, so that weak points get scaling values of finer steps.
    bool finestScaling = false;
};

enum class Chroma { Mono, C420, C422, C444 };

struct Format {
    int bits = 8;
    Chroma chroma = Chroma::C420;
};

// One scaling point as AV1 codes it: a level and a scaling value, both 0 to 255.
struct ScalingPoint {
    int level = 0;
    int scaling = 0;
    bool operator==(const ScalingPoint& o) const {
        return level == o.level && scaling == o.scaling;
    }
};

// The parameters of the table's one entry, as the table holds them (shifts as shifts, not less
// their minimum; coefficients signed).
struct Parameters {
    int randomSeed = 0;
    int arCoeffLag = 1;
    int arCoeffShift = 6;
    int grainScaleShift = 0;
    int scalingShift = 8;
    bool chromaScalingFromLuma = false;
    bool overlap = true;
    // Chroma scaling looks up the level of the co-located luma, as the luma scaling does.
    int cbMult = 128, cbLumaMult = 192, cbOffset = 256;
    int crMult = 128, crLumaMult = 192, crOffset = 256;
    std::vector<ScalingPoint> y, cb, cr;
    std::vector<int> arY;  // 2 lag (lag + 1) values
    std::vector<int> arCb; // one more: the coupling to luma grain
    std::vector<int> arCr;
};

struct Mapping {
    Parameters params;
    // Requests AV1 can only approximate, each one line saying by how much.
    std::vector<std::string> warnings;
};

// Most scaling points AV1 codes for luma and for each chroma plane.
constexpr int kMaxLumaPoints = 14;
constexpr int kMaxChromaPoints = 10;
// AV1's random seed field.
constexpr int kSeedBits = 16;
// Above this correlation AV1's small grain template no longer holds the field's correlations.
constexpr double kMaxFaithfulCorrelation = 0.8;

// Throws Inexpressible, or std::invalid_argument for a curve whose levels do not rise within
// 0 to 255.
Mapping mapGrain(const Request& request, const Format& format);

// The table's text: one entry covering any clip, grain applied and parameters updated.
std::string tableText(const Parameters& params);

// What AV1 makes of the parameters: the variance of the grain at a level of a plane with the
// given scaling points, in the filter's squared 8-bit units, from the coefficients as rounded.
double expressedVariance(const Parameters& params, const std::vector<ScalingPoint>& points,
                         const std::vector<int>& coefficients, int level);

} // namespace tool::av1

#endif // MOTTLE_TOOLS_AV1_GRAIN_H
