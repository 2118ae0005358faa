#include "noise/noise_build.h"

#include "noise/avx2_stages.h"
#include "noise/polar_log.h"
#include "noise/random_source.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace noise {

namespace {

constexpr uint32_t kFloatScaleBits = 0x3B808081; // the float nearest 1/255
constexpr int kFloatBits = 32;
// Rows blended side by side: their horizontal recursions are independent, so interleaving them
// hides the latency of each one's multiply-add chain.
constexpr int kGroupRows = 4;

int64_t roundUpToStride(int64_t samples) {
    return (samples + (kStrideAlign - 1)) & ~static_cast<int64_t>(kStrideAlign - 1);
}

int checkedInt(int64_t value) {
    if (value < 0 || value > std::numeric_limits<int>::max()) {
        throw std::length_error("noise plane size");
    }
    return static_cast<int>(value);
}

// a x b elements of elementSize bytes, or a length error when the bytes do not fit in memory's
// address range.
size_t checkedCount(size_t a, size_t b, size_t elementSize) {
    const size_t limit = static_cast<size_t>(std::numeric_limits<std::ptrdiff_t>::max());
    if (a != 0 && b > limit / elementSize / a) throw std::length_error("noise plane size");
    return a * b;
}

struct Blend {
    double hKeep; // 1 - hcorr
    double hcorr;
    double vKeep; // 1 - vcorr
    double vcorr;
    double scale;
};

// Pairs tested per batch before their factors are computed.
constexpr size_t kPortableBatch = 256;

// The generator's jump-ahead from a round's start to the two states of its j-th candidate pair,
// A^(2j+1) and A^(2j+2), in 32 bits: a uniform takes the low 23 bits of a state, which depend on
// the low 32 bits of the state before alone.
struct LaneJumps {
    uint32_t mulX[kPortableBatch];
    uint32_t addX[kPortableBatch];
    uint32_t mulY[kPortableBatch];
    uint32_t addY[kPortableBatch];
};

constexpr LaneJumps makeLaneJumps() {
    LaneJumps j{};
    uint64_t mul = 1;
    uint64_t add = 0;
    for (size_t i = 0; i < kPortableBatch; ++i) {
        mul *= kLcgMultiplier;
        add = add * kLcgMultiplier + kLcgIncrement;
        j.mulX[i] = static_cast<uint32_t>(mul);
        j.addX[i] = static_cast<uint32_t>(add);
        mul *= kLcgMultiplier;
        add = add * kLcgMultiplier + kLcgIncrement;
        j.mulY[i] = static_cast<uint32_t>(mul);
        j.addY[i] = static_cast<uint32_t>(add);
    }
    return j;
}

constexpr LaneJumps kLaneJumps = makeLaneJumps();

// The polar method's x and y in units of 2^-23: 2k - 2^23 for the state's uniform k / 2^23.
inline int32_t centredUnits(uint32_t state) {
    return static_cast<int32_t>((state & kUniformMask) << 1) - (1 << 23);
}

// One round: the first count candidate pairs from state, each with x^2 + y^2 rounded to float
// and whether it lies inside the unit circle (1 or 0: as a float, since GCC does not vectorise
// a double compare into an integer on SSE2), in stream order.
struct Candidates {
    int32_t x[kPortableBatch];
    int32_t y[kPortableBatch];
    float s[kPortableBatch];
    float inside[kPortableBatch];
};

void drawCandidates(uint64_t state, size_t count, Candidates& c) {
    const uint32_t start = static_cast<uint32_t>(state);
    for (size_t j = 0; j < count; ++j) {
        const int32_t x = centredUnits(start * kLaneJumps.mulX[j] + kLaneJumps.addX[j]);
        const int32_t y = centredUnits(start * kLaneJumps.mulY[j] + kLaneJumps.addY[j]);
        // In units of 2^-46: an integer below 2^47, exact in double.
        const double s = static_cast<double>(x) * x + static_cast<double>(y) * y;
        c.x[j] = x;
        c.y[j] = y;
        c.s[j] = static_cast<float>(s * 0x1p-46);
        c.inside[j] = s < 0x1p46 && s != 0.0 ? 1.0f : 0.0f;
    }
}

} // namespace

// Four passes per batch, in rounds while pairs are wanted: the candidates of as many pairs as
// are still wanted (each yields at most one, so none is drawn past the last pair needed), then
// the accepted ones gathered; then the logarithms of all of them, then their factors
// (RandomSource::polarFactor) and deviates. All but the gathering vectorise.
void drawDeviatesPortable(RandomSource& rs, double deviation, double* out, size_t count) {
    size_t n = 0;
    if (count != 0 && rs.hasSpare()) {
        out[n++] = static_cast<double>(rs.spare()) * deviation;
        rs.dropSpare();
    }
    uint64_t& state = rs.stateRef();
    Candidates c;
    int32_t xs[kPortableBatch];
    int32_t ys[kPortableBatch];
    float sfs[kPortableBatch];
    float logs[kPortableBatch];
    while (count - n >= 2) {
        const size_t wanted = std::min((count - n) / 2, kPortableBatch);
        size_t m = 0;
        while (m < wanted) {
            const size_t round = wanted - m;
            drawCandidates(state, round, c);
            state = advanceState(state, 2 * round);
            for (size_t j = 0; j < round; ++j) {
                xs[m] = c.x[j];
                ys[m] = c.y[j];
                sfs[m] = c.s[j];
                m += static_cast<size_t>(static_cast<int>(c.inside[j]));
            }
        }
        polarLogs(sfs, logs, m);
        double* pairs = out + n;
        for (size_t i = 0; i < m; ++i) {
            const double x = static_cast<double>(xs[i]) * 0x1p-23;
            const double y = static_cast<double>(ys[i]) * 0x1p-23;
            const double factor =
                std::sqrt(-2.0 * static_cast<double>(logs[i]) / static_cast<double>(sfs[i]));
            pairs[2 * i] = y * factor * deviation;
            pairs[2 * i + 1] = static_cast<double>(static_cast<float>(x * factor)) * deviation;
        }
        n += 2 * m;
    }
    // An odd count ends inside a pair, whose spare stays pending.
    if (n < count) out[n] = rs.nextGaussian() * deviation;
}

namespace {

// Horizontal recursions of n rows. Each source row holds its starting predecessor, then stride
// deviates.
void horizontal(const double* dev, int n, size_t stride, const Blend& b, double* h) {
    const size_t in = stride + 1;
    if (n == kGroupRows) {
        double h0 = dev[0], h1 = dev[in], h2 = dev[2 * in], h3 = dev[3 * in];
        const double* d0 = dev + 1;
        for (size_t x = 0; x < stride; ++x) {
            h0 = d0[x] * b.hKeep + h0 * b.hcorr;
            h1 = d0[x + in] * b.hKeep + h1 * b.hcorr;
            h2 = d0[x + 2 * in] * b.hKeep + h2 * b.hcorr;
            h3 = d0[x + 3 * in] * b.hKeep + h3 * b.hcorr;
            h[x] = h0;
            h[x + stride] = h1;
            h[x + 2 * stride] = h2;
            h[x + 3 * stride] = h3;
        }
        return;
    }
    for (int j = 0; j < n; ++j) {
        const double* d = dev + static_cast<size_t>(j) * in;
        double* out = h + static_cast<size_t>(j) * stride;
        double prev = d[0];
        for (size_t x = 0; x < stride; ++x) {
            prev = d[x + 1] * b.hKeep + prev * b.hcorr;
            out[x] = prev;
        }
    }
}

void blendStoreInt(const double* h, float* line, int16_t* out, size_t count, const Blend& b) {
    for (size_t x = 0; x < count; ++x) {
        const double w = h[x] * b.vKeep + static_cast<double>(line[x]) * b.vcorr;
        line[x] = static_cast<float>(w);
        out[x] = storedInt(w * b.scale);
    }
}

void blendStoreFloat(const double* h, float* line, float* out, size_t count, const Blend& b) {
    for (size_t x = 0; x < count; ++x) {
        const double w = h[x] * b.vKeep + static_cast<double>(line[x]) * b.vcorr;
        line[x] = static_cast<float>(w);
        out[x] = static_cast<float>(w * b.scale);
    }
}

struct Stages {
    void (*draw)(RandomSource&, double, double*, size_t);
    bool avx2;
};

template <typename T>
void buildPlane(const NoisePlan& plan, int p, RandomSource& rs, float* line, T* out,
                const Stages& stages) {
    const size_t stride = static_cast<size_t>(plan.stride[p]);
    const int rows = plan.rows[p];
    const double deviation = RandomSource::deviationOf(plan.variance[p]);
    const Blend b{1.0 - static_cast<double>(plan.hcorr), static_cast<double>(plan.hcorr),
                  1.0 - static_cast<double>(plan.vcorr), static_cast<double>(plan.vcorr),
                  static_cast<double>(plan.noiseScale)};

    std::vector<double> dev(checkedCount(kGroupRows, stride + 1, sizeof(double)));
    std::vector<double> h(checkedCount(kGroupRows, stride, sizeof(double)));

    stages.draw(rs, deviation, dev.data(), stride);
    for (size_t x = 0; x < stride; ++x)
        line[x] = static_cast<float>(dev[x]);

    for (int y = 0; y < rows; y += kGroupRows) {
        const int n = std::min(kGroupRows, rows - y);
        stages.draw(rs, deviation, dev.data(), static_cast<size_t>(n) * (stride + 1));
        horizontal(dev.data(), n, stride, b, h.data());
        for (int j = 0; j < n; ++j) {
            const double* hr = h.data() + static_cast<size_t>(j) * stride;
            T* o = out + static_cast<size_t>(y + j) * stride;
            if constexpr (sizeof(T) == sizeof(int16_t)) {
                if (stages.avx2) {
                    avx2::blendStoreInt(hr, line, o, stride, b.vKeep, b.vcorr, b.scale);
                } else {
                    blendStoreInt(hr, line, o, stride, b);
                }
            } else {
                if (stages.avx2) {
                    avx2::blendStoreFloat(hr, line, o, stride, b.vKeep, b.vcorr, b.scale);
                } else {
                    blendStoreFloat(hr, line, o, stride, b);
                }
            }
        }
    }
}

} // namespace

NoisePlan planNoise(const ClipShape& shape, const NoiseParams& params) {
    if (shape.width < 0 || shape.height < 0) throw std::length_error("negative clip size");
    NoisePlan plan;
    const int64_t width = shape.width;
    const int64_t rowSamples =
        shape.family == ClipFamily::PackedRgb ? width * std::max(shape.components, 1) : width;
    plan.stride[0] = checkedInt(roundUpToStride(rowSamples));
    plan.planeHeight[0] = shape.height;
    plan.variance[0] = params.var;

    switch (shape.family) {
    case ClipFamily::Grey:
        plan.planes = 1;
        plan.variance[1] = 0.0f;
        break;
    case ClipFamily::PackedRgb:
    case ClipFamily::PlanarRgb:
        plan.planes = 1;
        plan.variance[1] = params.var;
        break;
    case ClipFamily::Yuv:
    case ClipFamily::Yuy2:
        plan.planes = 2;
        plan.variance[1] = params.uvar;
        plan.stride[1] = checkedInt(roundUpToStride(width >> shape.chromaWidthShift));
        plan.planeHeight[1] = shape.height >> shape.chromaHeightShift;
        break;
    }

    plan.seedCount = std::clamp(shape.numFrames, 0, kSeedTableMax);
    plan.hcorr = params.hcorr;
    plan.vcorr = params.vcorr;
    plan.floatStorage = shape.bits == kFloatBits;
    if (plan.floatStorage) {
        std::memcpy(&plan.noiseScale, &kFloatScaleBits, sizeof plan.noiseScale);
    } else {
        plan.noiseScale = std::ldexp(1.0f, std::clamp(shape.bits, 8, 16) - 8);
    }
    const size_t elementSize = plan.floatStorage ? sizeof(float) : sizeof(int16_t);

    const int64_t multiplier = params.constant ? 1 : 2;
    for (int p = 0; p < plan.planes; ++p) {
        int64_t rows = static_cast<int64_t>(plan.planeHeight[p]) * multiplier;
        // Rows beyond the picture so that a constant-mode window 32 elements in still fits. A
        // clip without a picture has no rows to extend.
        if (p == 1 && plan.stride[1] > 0) {
            rows += (plan.stride[1] + (kChromaSlack - 1)) / plan.stride[1];
        }
        plan.rows[p] = checkedInt(rows);
        plan.length[p] = checkedInt(rows * plan.stride[p]);
        checkedCount(static_cast<size_t>(plan.length[p]), 1, elementSize);
    }
    return plan;
}

NoiseTables buildNoiseTables(const NoisePlan& plan, uint64_t& rngState, BuildPath path) {
    Stages stages{drawDeviatesPortable, false};
    if (path == BuildPath::Avx2 && avx2::compiled()) stages = {avx2::drawDeviates, true};

    NoiseTables t;
    t.frameSeeds.assign(static_cast<size_t>(plan.seedCount) * static_cast<size_t>(plan.planes), 0);
    // Shared by both planes; the chroma plane's line fill overwrites what it uses.
    std::vector<float> line(static_cast<size_t>(std::max(plan.stride[0], plan.stride[1])));

    RandomSource rs(rngState);
    for (int p = 0; p < plan.planes; ++p) {
        const size_t length = static_cast<size_t>(plan.length[p]);
        if (plan.floatStorage) {
            t.noiseFloat[p].assign(length, 0.0f);
        } else {
            t.noiseInt[p].assign(length, 0);
        }
        // A plane without grain draws no deviate; its zeros are already in place.
        if (plan.variance[p] != 0.0f) {
            if (plan.floatStorage) {
                buildPlane(plan, p, rs, line.data(), t.noiseFloat[p].data(), stages);
            } else {
                buildPlane(plan, p, rs, line.data(), t.noiseInt[p].data(), stages);
            }
        }
        uint8_t* seeds =
            t.frameSeeds.data() + static_cast<size_t>(p) * static_cast<size_t>(plan.seedCount);
        for (int k = 0; k < plan.seedCount; ++k)
            seeds[k] = rs.nextByte();
    }
    return t;
}

} // namespace noise
