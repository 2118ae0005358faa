/*
 * Chooses one kernel per sample type by starting from the scalar defaults and overwriting them
 * step by step: the portable loops, then the SSE2 and SSE4.1 kernels, then those made for a gain
 * table's linear pieces. A later assignment wins, so the order of the steps is the order of
 * preference. The fresh-frame kernels follow from the add kernels that won, and the noise
 * construction path, once SIMD is allowed, depends on the AVX2 flag and the build.
 */
#include "kernels/kernel_set.h"

#include "noise/avx2_stages.h"

namespace kernels {

KernelSet selectKernels(int cpuFlags, bool simdAllowed, const CurveTable* table) {
    KernelSet set;
    if (!simdAllowed) return set;
    set.add8 = addNoise8Blocks;
    set.add16 = addNoise16Blocks;
    set.addFloat = addNoiseFloatBlocks;
    set.curve8 = addCurve8Blocks;
    set.curve16 = addCurve16Blocks;
    set.curveFloat = addCurveFloatBlocks;
    if (table != nullptr && table->pieces != nullptr &&
        table->pieces->count <= kMaxPortablePieces) {
        set.curve8 = addCurve8PiecesBlocks;
        set.curve16 = addCurve16PiecesBlocks;
    }
#if defined(MOTTLE_HAVE_SIMD)
    const bool sse2 = (cpuFlags & kCpuSse2) != 0;
    const bool sse41 = (cpuFlags & kCpuSse41) != 0;
    const bool avx2 = (cpuFlags & kCpuAvx2) != 0;
    if (sse2) {
        set.add8 = addNoise8Sse2;
        set.group8 = kGroup8;
        set.addFloat = addNoiseFloatSse2;
        set.groupFloat = kGroupFloat;
        set.curve8 = addCurve8Sse2;
        set.curveFloat = addCurveFloatSse2;
    }
    if (sse41) {
        set.add16 = addNoise16Sse41;
        set.group16 = kGroup16;
        set.curve16 = addCurve16Sse41;
    }
    const CurvePieces* pieces = table != nullptr ? table->pieces : nullptr;
    if (pieces != nullptr && sse41) {
        const CurvePiecesKernels& k = sse2 && avx2 ? kCurvePiecesAvx2 : kCurvePiecesSse41;
        // Interior counts 0, 1 and 2 keep an index of their own and higher ones share index 3: a
        // count of 5 becomes 3.
        const int interior = pieces->interior <= 2 ? pieces->interior : 3;
        const int fits = table->noiseFits ? 1 : 0;
        const int rounded = pieces->rounded ? 1 : 0;
        set.curve16 = k.k16[interior][fits][rounded];
        constexpr int kBlockShift8 = 4; // an 8-bit table's 16 blocks of 16 codes
        if (sse2 && pieces->blockShift == kBlockShift8) set.curve8 = k.k8[interior][fits][rounded];
    }
#endif
    // Must come after the last choice of an add kernel: a streaming twin below replaces the copy
    // only where its SSE counterpart was chosen.
    set.add8Fresh = set.add8;
    set.add16Fresh = set.add16;
    set.addFloatFresh = set.addFloat;
#if defined(MOTTLE_HAVE_SIMD)
    if (set.add8 == addNoise8Sse2) set.add8Fresh = addNoise8Sse2Stream;
    if (set.add16 == addNoise16Sse41) set.add16Fresh = addNoise16Sse41Stream;
    if (set.addFloat == addNoiseFloatSse2) set.addFloatFresh = addNoiseFloatSse2Stream;
#endif
    // The host's flags, not the CPU's own report, so that a host which masks AVX2 off is obeyed
    // during construction as it is in every frame.
    if ((cpuFlags & kCpuAvx2) != 0 && noise::avx2::compiled()) {
        set.construction = noise::BuildPath::Avx2;
    }
    return set;
}

} // namespace kernels
