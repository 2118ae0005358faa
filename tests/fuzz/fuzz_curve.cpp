// The curve parser and the gain tables: any text is refused, or gives at every depth tables that
// keep their contract (unit/curve_reference.h), and with them the vector curve kernels grain a
// row of every code exactly as the scalar ones do.
#include "../unit/curve_reference.h"
#include "grain/gain_table.h"
#include "kernels/add_curve.h"
#include "kernels/kernel_set.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Longer texts only hold more refused points: a curve has at most 16.
constexpr size_t kMaxText = 1024;

[[noreturn]] void fail(int bits, const std::string& what) {
    std::fprintf(stderr, "%d bits: %s\n", bits, what.c_str());
    std::abort();
}

// Noise in the range the table's noiseFits promises when fits is set, and of any size otherwise.
std::vector<int16_t> noiseFor(int count, int shift, bool fits) {
    std::vector<int16_t> noise(static_cast<size_t>(count));
    const uint32_t span = fits ? 2u << shift : 65536u;
    for (int i = 0; i < count; ++i) {
        const uint32_t mixed = (static_cast<uint32_t>(i) * 2654435761u) >> 9;
        noise[static_cast<size_t>(i)] = static_cast<int16_t>(static_cast<int32_t>(mixed % span) -
                                                             static_cast<int32_t>(span / 2));
    }
    return noise;
}

// One row holding every code of the depth, grained by the scalar kernel and by the one the
// selector gives for the flags and the table.
template <typename Sample, typename Kernel>
void compareRow(Kernel reference, Kernel kernels::KernelSet::*member, int cpuFlags, int bits,
                kernels::CurveTable& table) {
    const int count = table.maxIndex + 1;
    std::vector<Sample> src(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c)
        src[static_cast<size_t>(c)] = static_cast<Sample>(c);
    for (const bool fits : {true, false}) {
        const std::vector<int16_t> noise = noiseFor(count, table.shift, fits);
        table.noiseFits = fits;
        const Kernel vector = kernels::selectKernels(cpuFlags, true, &table).*member;
        std::vector<Sample> want(src.size()), got(src.size());
        reference(want.data(), count, src.data(), count, count, 1, noise.data(), count, bits, table,
                  nullptr, 0, 0, 0, nullptr);
        vector(got.data(), count, src.data(), count, count, 1, noise.data(), count, bits, table,
               nullptr, 0, 0, 0, nullptr);
        for (int c = 0; c < count; ++c) {
            if (want[static_cast<size_t>(c)] != got[static_cast<size_t>(c)]) {
                fail(bits, "the vector kernel differs at code " + std::to_string(c) +
                               (fits ? " (noise fits)" : ""));
            }
        }
    }
}

// The flags of each vector width this CPU runs.
std::vector<int> vectorFlags() {
    std::vector<int> flags;
#if defined(MOTTLE_HAVE_SIMD)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse4.1")) {
        flags.push_back(kernels::kCpuSse2 | kernels::kCpuSse41);
        if (__builtin_cpu_supports("avx2"))
            flags.push_back(kernels::kCpuSse2 | kernels::kCpuSse41 | kernels::kCpuAvx2);
    }
#endif
    return flags;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxText) return 0;
    static const std::vector<int> flagSets = vectorFlags();
    grain::ToneCurve curve;
    if (!grain::parseCurve(std::string(reinterpret_cast<const char*>(data), size), curve).empty()) {
        return 0;
    }
    for (const int bits : {8, 10, 12, 16, 32}) {
        grain::GainTables t;
        grain::buildGainTables(curve, bits, t);
        const std::string fault = testing_support::tableFault(curve, bits, t);
        if (!fault.empty()) fail(bits, fault);
        if (t.view.pieces == nullptr) continue;
        for (const int flags : flagSets) {
            if (bits == 8) {
                compareRow<uint8_t>(kernels::addCurve8, &kernels::KernelSet::curve8, flags, bits,
                                    t.view);
            } else {
                compareRow<uint16_t>(kernels::addCurve16, &kernels::KernelSet::curve16, flags, bits,
                                     t.view);
            }
        }
    }
    return 0;
}
