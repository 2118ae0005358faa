// The statistic the tonal curve promises, shared by the plugin's and the tool's tests: on a grey
// wedge of bands, in every band where nothing clips, the standard deviation of out - in is the
// curve's gain at the band's level times the plain grain's.
#ifndef MOTTLE_TESTS_WEDGE_H
#define MOTTLE_TESTS_WEDGE_H

#include <cmath>
#include <functional>
#include <vector>

namespace wedge {

constexpr int kBands = 16;
constexpr int kBandWidth = 32; // at full width; subsampled planes scale it
constexpr const char* kCurve = "20:0.5 70:1.6 128:2 180:1 235:0.6";

// The band's level on the 8-bit scale: 16 to 226.
inline double band8(int band) {
    return 16.0 + band * 14.0;
}

// A level on the 8-bit scale at a depth (32: float).
inline double levelOf(double level8, int bits) {
    return bits == 32 ? level8 / 255.0 : level8 * std::ldexp(1.0, bits - 8);
}

struct BandRatio {
    int band;
    double ratio; // curved grain's deviation over the plain grain's
};

// Sample (x, y) of a plane.
using Samples = std::function<double(int x, int y)>;

// The ratio in every band of a plane of width x height where neither output clips.
inline std::vector<BandRatio> bandRatios(int width, int height, int fullWidth, int bits,
                                         const Samples& in, const Samples& plain,
                                         const Samples& curved) {
    const double maxValue = std::ldexp(1.0, bits == 32 ? 16 : bits) - 1;
    const int bandWidth = kBandWidth * width / fullWidth;
    std::vector<BandRatio> ratios;
    for (int band = 0; band < kBands; ++band) {
        double sums[2][2] = {};
        bool clipped = false;
        int count = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = band * bandWidth; x < (band + 1) * bandWidth; ++x) {
                const double v = in(x, y);
                const double o[2] = {plain(x, y), curved(x, y)};
                for (int k = 0; k < 2; ++k) {
                    clipped = clipped || (bits != 32 && (o[k] <= 0 || o[k] >= maxValue));
                    sums[k][0] += o[k] - v;
                    sums[k][1] += (o[k] - v) * (o[k] - v);
                }
                ++count;
            }
        }
        if (clipped) continue;
        double sd[2];
        for (int k = 0; k < 2; ++k) {
            const double mean = sums[k][0] / count;
            sd[k] = std::sqrt(sums[k][1] / count - mean * mean);
        }
        ratios.push_back({band, sd[1] / sd[0]});
    }
    return ratios;
}

} // namespace wedge

#endif // MOTTLE_TESTS_WEDGE_H
