// Statistical properties of the stored noise on large planes, which an implementation exact in
// its first values but wrong in its recursion or its scaling would break. Float and 16-bit
// storage only: 8-bit storage rounds to whole steps, adding about 1/12 to the variance and
// hiding weak correlation.
#include "host.h"
#include "kernels/kernel_set.h"
#include "noise/noise_build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct Moments {
    double mean = 0;
    double variance = 0;
    double rowCorrelation = 0;    // lag 1 along rows
    double columnCorrelation = 0; // lag 1 down columns
    double withinOneSigma = 0;    // share of samples within one standard deviation of the mean
    double kurtosis = 0;
};

// Moments of a plane in 8-bit units; the first rows and columns are skipped, where the line
// fill and the rows' starting predecessors still show.
Moments momentsOf(const std::vector<double>& v, int stride, int rows) {
    constexpr int kSkip = 64;
    Moments m;
    double n = 0;
    for (int y = kSkip; y < rows; ++y) {
        for (int x = kSkip; x < stride; ++x) {
            m.mean += v[static_cast<size_t>(y) * stride + x];
            ++n;
        }
    }
    m.mean /= n;
    double sumSq = 0, sumQuad = 0, sumRow = 0, sumColumn = 0, inside = 0;
    for (int y = kSkip; y < rows; ++y) {
        for (int x = kSkip; x < stride; ++x) {
            const size_t at = static_cast<size_t>(y) * stride + x;
            const double d = v[at] - m.mean;
            sumSq += d * d;
            sumQuad += d * d * d * d;
            sumRow += d * (v[at - 1] - m.mean);
            sumColumn += d * (v[at - stride] - m.mean);
        }
    }
    m.variance = sumSq / n;
    m.rowCorrelation = sumRow / sumSq;
    m.columnCorrelation = sumColumn / sumSq;
    m.kurtosis = sumQuad / n / (m.variance * m.variance);
    const double sigma = std::sqrt(m.variance);
    for (int y = kSkip; y < rows; ++y) {
        for (int x = kSkip; x < stride; ++x) {
            inside += std::fabs(v[static_cast<size_t>(y) * stride + x] - m.mean) <= sigma;
        }
    }
    m.withinOneSigma = inside / n;
    return m;
}

TEST(NoiseStats, VarianceAndCorrelationsFollowTheBlendWeights) {
    const struct {
        int bits;
        float var;
        float hcorr;
        float vcorr;
    } cases[] = {{32, 4.0f, 0.0f, 0.0f}, {32, 4.0f, 0.5f, 0.5f}, {32, 9.0f, 0.8f, 0.2f},
                 {32, 1.0f, 0.2f, 0.9f}, {16, 4.0f, 0.5f, 0.5f}, {16, 2.0f, 0.3f, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, var " << c.var << ", hcorr " << c.hcorr
                                        << ", vcorr " << c.vcorr);
        noise::ClipShape shape;
        shape.family = noise::ClipFamily::Grey;
        shape.width = 1024;
        shape.height = 1024;
        shape.numFrames = 1;
        shape.bits = c.bits;
        noise::NoiseParams params;
        params.var = c.var;
        params.hcorr = c.hcorr;
        params.vcorr = c.vcorr;
        const noise::NoisePlan plan = noise::planNoise(shape, params);
        uint64_t state = 2024;
        const noise::NoiseTables t = noise::buildNoiseTables(
            plan, state, kernels::selectKernels(host::detectCpuFlags(), true).construction);

        // Back to 8-bit units.
        std::vector<double> v(static_cast<size_t>(plan.length[0]));
        for (size_t i = 0; i < v.size(); ++i) {
            v[i] = (c.bits == 32 ? static_cast<double>(t.noiseFloat[0][i])
                                 : static_cast<double>(t.noiseInt[0][i])) /
                   plan.noiseScale;
        }
        const Moments m = momentsOf(v, plan.stride[0], plan.rows[0]);
        const double a = c.hcorr;
        const double b = c.vcorr;
        const double expected = c.var * (1 - a) / (1 + a) * (1 - b) / (1 + b);
        EXPECT_NEAR(m.variance / expected, 1.0, 0.04);
        EXPECT_NEAR(m.mean, 0.0, 0.02 * std::sqrt(c.var));
        EXPECT_NEAR(m.rowCorrelation, a, 0.02);
        EXPECT_NEAR(m.columnCorrelation, b, 0.02);
        // Gaussian marginals: about 68.3% within one sigma, kurtosis 3.
        EXPECT_NEAR(m.withinOneSigma, 0.6827, 0.01);
        EXPECT_NEAR(m.kurtosis, 3.0, 0.1);
    }
}

} // namespace
