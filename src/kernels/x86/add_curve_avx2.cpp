// AVX2 pieces kernels for 8-bit samples and 16-bit ones up to 12 bits: those of
// x86/curve_pieces_simd.h on 32-byte vectors, whose byte shuffles work within each 16-byte lane.
#include "kernels/add_curve.h"

#include <immintrin.h>

#include "kernels/x86/curve_pieces_simd.h"

namespace kernels {
namespace {

// The operations the shared pieces kernels are built from. Names and signatures must stay the same
// as those of V128 in add_curve_sse41.cpp, since the same macro takes either type.
struct V256 {
    using Vec = __m256i;
    static constexpr int kBytes = 32;
    static Vec load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void store(void* p, Vec v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    static Vec zero() { return _mm256_setzero_si256(); }
    static Vec set8(char v) { return _mm256_set1_epi8(v); }
    static Vec set16(short v) { return _mm256_set1_epi16(v); }
    static Vec set32(int v) { return _mm256_set1_epi32(v); }
    // Both lanes get the same 16 bytes, because shuffle8 cannot reach across to the other lane's
    // half of a table.
    static Vec broadcast16(const uint8_t (&bytes)[16]) {
        return _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
    }
    // 64-bit elements 0, 2, 1, 3: its own inverse.
    static Vec swap(Vec v) { return _mm256_permute4x64_epi64(v, 0xD8); }
    // An index byte with its top bit set gives 0; otherwise its low four bits pick a byte of the
    // same lane.
    static Vec shuffle8(Vec table, Vec index) { return _mm256_shuffle_epi8(table, index); }
    static Vec and_(Vec a, Vec b) { return _mm256_and_si256(a, b); }
    static Vec or_(Vec a, Vec b) { return _mm256_or_si256(a, b); }
    static Vec xor_(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
    static Vec sub8(Vec a, Vec b) { return _mm256_sub_epi8(a, b); }
    static Vec cmpgt8(Vec a, Vec b) { return _mm256_cmpgt_epi8(a, b); }
    // Per lane: of bytes 0 to 31 the low unpack takes 0-7 and 16-23, the high one 8-15 and 24-31.
    // Packing the two results again restores memory order without a swap.
    static Vec unpacklo8(Vec a, Vec b) { return _mm256_unpacklo_epi8(a, b); }
    static Vec unpackhi8(Vec a, Vec b) { return _mm256_unpackhi_epi8(a, b); }
    static Vec unpacklo16(Vec a, Vec b) { return _mm256_unpacklo_epi16(a, b); }
    static Vec unpackhi16(Vec a, Vec b) { return _mm256_unpackhi_epi16(a, b); }
    // Reads signed lanes and limits them to 0..255: -5 becomes 0 and 300 becomes 255.
    static Vec packus16(Vec a, Vec b) { return _mm256_packus_epi16(a, b); }
    static Vec packs32(Vec a, Vec b) { return _mm256_packs_epi32(a, b); }
    static Vec packus32(Vec a, Vec b) { return _mm256_packus_epi32(a, b); }
    static Vec mullo16(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
    static Vec mulhi16(Vec a, Vec b) { return _mm256_mulhi_epi16(a, b); }
    static Vec mulhiu16(Vec a, Vec b) { return _mm256_mulhi_epu16(a, b); }
    static Vec mulhrs16(Vec a, Vec b) { return _mm256_mulhrs_epi16(a, b); }
    static Vec add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
    static Vec add32(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
    static Vec adds16(Vec a, Vec b) { return _mm256_adds_epi16(a, b); }
    static Vec minu16(Vec a, Vec b) { return _mm256_min_epu16(a, b); }
    static Vec mins16(Vec a, Vec b) { return _mm256_min_epi16(a, b); }
    static Vec maxs16(Vec a, Vec b) { return _mm256_max_epi16(a, b); }
    // The operands are not interchangeable: a is read as unsigned bytes, b as signed ones, and
    // each pair's sum saturates at 16 bits.
    static Vec maddubs(Vec a, Vec b) { return _mm256_maddubs_epi16(a, b); }
    // One bit per byte fills the whole int, so a mask with every byte set is -1 here but 0xFFFF in
    // V128.
    static int movemask(Vec v) { return _mm256_movemask_epi8(v); }
    static Vec sll16(Vec v, __m128i count) { return _mm256_sll_epi16(v, count); }
    static Vec srl16(Vec v, __m128i count) { return _mm256_srl_epi16(v, count); }
    static Vec sra32(Vec v, __m128i count) { return _mm256_sra_epi32(v, count); }
    template <int N> static Vec srli16(Vec v) { return _mm256_srli_epi16(v, N); }
    template <int N> static Vec srli32(Vec v) { return _mm256_srli_epi32(v, N); }
};

} // namespace

// selectKernels takes entries from this table only where the host reports SSE2, SSE4.1 and AVX2
// together.
const CurvePiecesKernels kCurvePiecesAvx2 = MOTTLE_CURVE_PIECES_KERNELS(V256);

} // namespace kernels
