#include "noise/polar_log.h"

#include "noise/random_source.h"

#include <cmath>
#include <cstring>

namespace noise {

namespace {

struct SliceTable {
    LogSlice slices[kLogSlices];
};

SliceTable makeSlices() {
    SliceTable t{};
    for (int i = 0; i < kLogSlices; ++i) {
        const uint32_t loBits = kLogBase + (static_cast<uint32_t>(i) << kLogSliceShift);
        const uint32_t hiBits = loBits + (1u << kLogSliceShift);
        float lo, hi;
        std::memcpy(&lo, &loBits, sizeof lo);
        std::memcpy(&hi, &hiBits, sizeof hi);
        const bool unit = i == kUnitSliceBelow || i == kUnitSliceAbove;
        const double invc = unit ? 1.0 : 2.0 / (static_cast<double>(lo) + static_cast<double>(hi));
        // ln c = -ln(invc) for the invc actually used, so rounding invc costs nothing.
        t.slices[i] = {invc, static_cast<double>(-std::log(static_cast<long double>(invc)))};
    }
    return t;
}

// ln(1 + r) to degree 6, grouped for a short dependency chain rather than by Horner's rule:
// r + r^2 (-1/2 + r/3) + r^4 (-1/4 + r/5 - r^2/6). The AVX2 stages group it the same way.
inline double logSeries(double r) {
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double low = -1.0 / 2.0 + r * (1.0 / 3.0);
    const double high = (-1.0 / 4.0 + r * (1.0 / 5.0)) + r2 * (-1.0 / 6.0);
    return r + (r2 * low + r4 * high);
}

// Floats per block: the block's arrays are locals, so the loops over them carry no aliasing
// question for the vectoriser.
constexpr size_t kBlock = 64;

inline uint32_t offsetFromBase(float s) {
    uint32_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    return bits - kLogBase;
}

// The approximation of n <= kBlock logarithms, and for each whether its double lies near enough
// to a float rounding midpoint to need the library's value; returns whether any does. The table
// is read in a loop of its own: neither GCC nor Clang vectorises a loop with an indexed load
// short of AVX2, and the arithmetic vectorises once the loads are out of its way.
uint32_t approximate(const float* in, const LogSlice* slices, float* out, uint32_t* nearMidpoint,
                     size_t n) {
    LogSlice slice[kBlock];
    for (size_t i = 0; i < n; ++i)
        slice[i] = slices[(offsetFromBase(in[i]) >> kLogSliceShift) & (kLogSlices - 1)];
    uint32_t any = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t tmp = offsetFromBase(in[i]);
        // The exponent relative to the slices' range, floored: an arithmetic shift.
        const int32_t k = static_cast<int32_t>(tmp) >> 23;
        const uint32_t iz = (tmp + kLogBase) - (static_cast<uint32_t>(k) << 23);
        float z;
        std::memcpy(&z, &iz, sizeof z);
        const double r = static_cast<double>(z) * slice[i].invc - 1.0;
        const double y = (static_cast<double>(k) * kLn2 + slice[i].logc) + logSeries(r);
        out[i] = static_cast<float>(y);
        // The bits a float drops all lie in the double's low word.
        uint64_t yBits;
        std::memcpy(&yBits, &y, sizeof yBits);
        const uint32_t low = static_cast<uint32_t>(yBits) & (2 * kHalfFloatUlp - 1);
        const uint32_t fromEdge = low - static_cast<uint32_t>(kHalfFloatUlp - kRoundingMargin);
        const uint32_t fix = fromEdge < 2 * kRoundingMargin ? 1u : 0u;
        nearMidpoint[i] = fix;
        any |= fix;
    }
    return any;
}

} // namespace

const LogSlice* logSlices() {
    static const SliceTable t = makeSlices();
    return t.slices;
}

void polarLogs(const float* in, float* out, size_t n) {
    const LogSlice* slices = logSlices();
    float block[kBlock];
    uint32_t nearMidpoint[kBlock];
    for (size_t start = 0; start < n; start += kBlock) {
        const size_t m = n - start < kBlock ? n - start : kBlock;
        const float* src = in + start;
        const uint32_t any = approximate(src, slices, block, nearMidpoint, m);
        std::memcpy(out + start, block, m * sizeof(float));
        if (any == 0) continue;
        for (size_t i = 0; i < m; ++i) {
            if (nearMidpoint[i] != 0) out[start + i] = polarLog(src[i]);
        }
    }
}

} // namespace noise
