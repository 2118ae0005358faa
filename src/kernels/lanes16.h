// Steps on 16-bit lanes for the portable kernels, in forms that GCC and Clang turn into single
// vector instructions on SSE2 and NEON alike. Internal linkage, as in kernels/curve_rule.h.
#ifndef MOTTLE_KERNELS_LANES16_H
#define MOTTLE_KERNELS_LANES16_H

#include <cstdint>

// The next loop's stores never alias its loads: the portable kernels' planes do not overlap.
#if defined(__clang__)
#define MOTTLE_LOOP_NO_ALIAS _Pragma("clang loop vectorize(assume_safety)")
#elif defined(__GNUC__)
#define MOTTLE_LOOP_NO_ALIAS _Pragma("GCC ivdep")
#else
#define MOTTLE_LOOP_NO_ALIAS
#endif

namespace kernels::lanes16 {

// A noise value above 255 takes every 8-bit sample to 255, as 255 does, so limiting it there
// changes no result; with that, a sum lies in -32768..510 and fits the 16-bit lane (one limit,
// not two: the sample is never negative, so the sum cannot fall below the noise's own minimum).
static inline uint8_t addClamped8(uint8_t p, int16_t n) {
    const auto s = static_cast<int16_t>(p + (n > 255 ? int16_t{255} : n));
    return static_cast<uint8_t>(s < 0 ? int16_t{0} : s > 255 ? int16_t{255} : s);
}

// An unsigned saturating subtraction, in the one form both compilers make the instruction of
// (psubusw, uqsub) rather than a compare and a blend.
static inline uint16_t subSat(uint16_t a, uint16_t b) {
    return static_cast<uint16_t>((a > b ? a : b) - b);
}

// clamp(p + n, 0, maxValue). The noise split into its positive and negative parts, one of them 0,
// clamps at 0 and 65535 by saturating subtractions alone (the add as one from the complement),
// then at the depth's limit, which also pulls samples already above the depth back into range:
// no 32-bit lane and no unsigned minimum, which SSE2 lacks.
static inline uint16_t addClamped16(uint16_t p, int16_t n, uint16_t maxValue) {
    const auto up = static_cast<uint16_t>(n > 0 ? n : 0);
    const auto down = static_cast<uint16_t>(up - static_cast<uint16_t>(n));
    const auto raised = static_cast<uint16_t>(~subSat(static_cast<uint16_t>(~p), up));
    const uint16_t s = subSat(raised, down);
    return static_cast<uint16_t>(s - subSat(s, maxValue));
}

// (a * b + 2^14) >> 15 to 16 bits, from the product's two halves (SSE2 has no rounding
// multiply): twice the high half plus the low half rounded at bit 15.
static inline uint16_t roundedHighProduct(int16_t a, int16_t b) {
    const auto high = static_cast<uint16_t>((a * b) >> 16);
    const auto low = static_cast<uint16_t>(static_cast<uint16_t>(a) * static_cast<uint16_t>(b));
    return static_cast<uint16_t>(2 * high + (((low >> 14) + 1) >> 1));
}

} // namespace kernels::lanes16

#endif // MOTTLE_KERNELS_LANES16_H
