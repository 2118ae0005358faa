// The curve lookups' gathering of gains into vectors, shared by the SSE2 and SSE4.1 curve files.
// SSE has no gather: each gain is read from the table one at a time, straight into the vector
// that scales its noise, since sample-sized stores into a buffer that vectors then load would
// stall every load on the store queue. Every function has internal linkage (see
// kernels/curve_rule.h), and uses SSE2 alone.
#ifndef MOTTLE_KERNELS_X86_CURVE_LOOKUP_SSE2_H
#define MOTTLE_KERNELS_X86_CURVE_LOOKUP_SSE2_H

#include <cstdint>
#include <emmintrin.h>

namespace kernels::curve {
namespace {

// The gains of eight indices held in a vector's 16-bit lanes, each within the table.
__m128i gainsOf(const uint16_t* g, __m128i index) {
    __m128i v = _mm_cvtsi32_si128(g[_mm_extract_epi16(index, 0)]);
    v = _mm_insert_epi16(v, g[_mm_extract_epi16(index, 1)], 1);
    v = _mm_insert_epi16(v, g[_mm_extract_epi16(index, 2)], 2);
    v = _mm_insert_epi16(v, g[_mm_extract_epi16(index, 3)], 3);
    v = _mm_insert_epi16(v, g[_mm_extract_epi16(index, 4)], 4);
    v = _mm_insert_epi16(v, g[_mm_extract_epi16(index, 5)], 5);
    v = _mm_insert_epi16(v, g[_mm_extract_epi16(index, 6)], 6);
    return _mm_insert_epi16(v, g[_mm_extract_epi16(index, 7)], 7);
}

// The gains of eight indices in a buffer, each within the table.
__m128i gainsAt(const uint16_t* g, const uint16_t* index) {
    __m128i v = _mm_cvtsi32_si128(g[index[0]]);
    v = _mm_insert_epi16(v, g[index[1]], 1);
    v = _mm_insert_epi16(v, g[index[2]], 2);
    v = _mm_insert_epi16(v, g[index[3]], 3);
    v = _mm_insert_epi16(v, g[index[4]], 4);
    v = _mm_insert_epi16(v, g[index[5]], 5);
    v = _mm_insert_epi16(v, g[index[6]], 6);
    return _mm_insert_epi16(v, g[index[7]], 7);
}

} // namespace
} // namespace kernels::curve

#endif // MOTTLE_KERNELS_X86_CURVE_LOOKUP_SSE2_H
