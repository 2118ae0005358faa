// Grain from a camera's physics: a sensor's photon, read and non-uniformity noise at a given ISO,
// spread over a 36 x 24 mm sensor shared by the clip's pixels, carried through a transfer
// function into coded values. It gives the grain's standard deviation at each brightness, and
// from it the filter's var and tonal curve or AV1's scaling points.
#ifndef MOTTLE_GRAIN_PHOTON_NOISE_H
#define MOTTLE_GRAIN_PHOTON_NOISE_H

#include "grain/tone_curve.h"

#include <optional>
#include <string>
#include <vector>

namespace grain {

enum class Transfer { Srgb, Bt1886, Gamma22, Gamma28, Pq, Hlg };

constexpr const char* kDefaultTransfer = "bt1886";

// The transfer of a script's or the tool's name; none for a name it does not know.
std::optional<Transfer> transferNamed(const std::string& name);
// "unknown transfer 'x': the known ones are srgb, bt1886, ..."
std::string unknownTransferText(const std::string& name);

struct PhotonNoise {
    double iso = 0.0;
    Transfer transfer = Transfer::Bt1886;
    double pixels = 1920.0 * 1080.0; // the clip's pixel count, which shares the sensor's area

    // The coded level (8-bit scale, 0-255) of the transfer's mid-grey.
    double midGrey() const;
    // The model's grain standard deviation at coded level x (8-bit scale, full range), held at
    // most a third of the way to either end of the range so that clipping moves no mean.
    double deviationAt(double x) const;
};

// The filter's settings that give the model's grain at a clip's depth (bits, 32 for float): var
// and a curve of at most kMaxCurvePoints points placed where the model's strength changes most,
// its gains chosen so that the grain after the kernels' rounding has the model's deviation.
// hcorr and vcorr shrink the grain made from var, so var grows to keep the grain's variance the
// model's. Weak grain at integer depths is made from stronger noise scaled down by the curve;
// chroma, which follows the luma's gain, then takes uvar times chromaScale, to keep uvar its
// variance at mid-grey.
struct IsoSettings {
    float var = 0.0f;
    ToneCurve curve;
    double chromaScale = 1.0;
};
IsoSettings isoSettings(const PhotonNoise& model, float hcorr, float vcorr, int bits);

// The model's deviation at most maxPoints whole levels (0 and 255 among them), placed where it
// changes most, for codecs that interpolate the deviation between points.
std::vector<CurvePoint> deviationPoints(const PhotonNoise& model, int maxPoints);

// The grain variance that white noise of variance 1 keeps after correlation of this strength.
double correlatedShare(double corr);

} // namespace grain

#endif // MOTTLE_GRAIN_PHOTON_NOISE_H
