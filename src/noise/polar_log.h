// The polar method's logarithm, polarLog, for whole arrays: a table-driven double approximation
// whose float rounding is checked against its error bound, with the library's logarithm taken
// only where that bound could cross a rounding midpoint. The AVX2 stages use the same table.
#ifndef MOTTLE_NOISE_POLAR_LOG_H
#define MOTTLE_NOISE_POLAR_LOG_H

#include <cstddef>
#include <cstdint>

namespace noise {

// ln z = k ln 2 + ln c + ln(1 + r), with z the mantissa scaled into [0.699, 1.398), c the centre
// of one of 128 slices of that range and r = z / c - 1, small enough for a degree-6 series. The
// slices next to 1 use c = 1, so a result near 0 carries no cancellation. Its error stays far
// below 2^-33 of the result; a double that lies within that distance of a float rounding
// midpoint is recomputed with the C library, so the float result always equals polarLog.
constexpr int kLogSlices = 128;
constexpr int kLogSliceShift = 16;
constexpr uint32_t kLogBase = 0x3F330000; // 0.69921875: slices start on 7-bit mantissa steps
constexpr int kUnitSliceBelow = 76;       // [0.99609375, 1)
constexpr int kUnitSliceAbove = 77;       // [1, 1.0078125)
constexpr int64_t kHalfFloatUlp = int64_t{1} << 28; // double bits below float precision, halved
constexpr int64_t kRoundingMargin = int64_t{1} << 20;
constexpr double kLn2 = 0x1.62e42fefa39efp-1;

// Each slice's 1/c beside its ln c, so one 16-byte load fetches both.
struct alignas(16) LogSlice {
    double invc;
    double logc;
};

// The slice table, built on first use.
const LogSlice* logSlices();

// polarLog(in[i]) for n positive normal floats; in and out do not overlap.
void polarLogs(const float* in, float* out, size_t n);

} // namespace noise

#endif // MOTTLE_NOISE_POLAR_LOG_H
