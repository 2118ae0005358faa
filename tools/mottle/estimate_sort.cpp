#include "estimate_sort.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace tool::estimate {
namespace {

// Sorts keys by their bytes from firstByte up, a byte at a time from the lowest (stable, in
// linear time). scratch is as long as keys; the result is in keys.
void radixSort(std::vector<uint64_t>& keys, std::vector<uint64_t>& scratch, int firstByte) {
    std::array<std::array<size_t, 256>, 8> counts{};
    for (const uint64_t k : keys)
        for (int byte = firstByte; byte < 8; ++byte)
            ++counts[static_cast<size_t>(byte)][(k >> (8 * byte)) & 0xFF];
    for (int byte = firstByte; byte < 8; ++byte) {
        std::array<size_t, 256>& count = counts[static_cast<size_t>(byte)];
        const int shift = 8 * byte;
        if (count[(keys[0] >> shift) & 0xFF] == keys.size()) continue;
        size_t start = 0;
        for (size_t& c : count) {
            const size_t n = c;
            c = start;
            start += n;
        }
        for (const uint64_t k : keys)
            scratch[count[(k >> shift) & 0xFF]++] = k;
        keys.swap(scratch);
    }
}

// The bits of a double or float as an unsigned integer in the numbers' order: positive numbers
// above negative ones, and these reversed.
constexpr uint64_t kTop64 = uint64_t{1} << 63;
constexpr uint32_t kTop32 = uint32_t{1} << 31;

} // namespace

void sortValues(double* from, double* to) {
    const auto n = static_cast<size_t>(to - from);
    if (n < kRadixFrom) {
        std::sort(from, to);
        return;
    }
    thread_local std::vector<uint64_t> keys, scratch;
    keys.resize(n);
    scratch.resize(n);
    for (size_t i = 0; i < n; ++i) {
        uint64_t b;
        std::memcpy(&b, from + i, sizeof b);
        keys[i] = (b & kTop64) ? ~b : b | kTop64;
    }
    radixSort(keys, scratch, 0);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t k = keys[i];
        const uint64_t b = (k & kTop64) ? k & ~kTop64 : ~k;
        std::memcpy(from + i, &b, sizeof b);
    }
}

std::vector<uint32_t> ascendingPlaces(const std::vector<float>& keys) {
    // Each key's bits above its place.
    thread_local std::vector<uint64_t> keyed, scratch;
    keyed.resize(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        if (std::isnan(keys[i])) return {};
        uint32_t b;
        std::memcpy(&b, &keys[i], sizeof b);
        b = (b & kTop32) ? ~b : b | kTop32;
        keyed[i] = uint64_t{b} << 32 | i;
    }
    if (keyed.size() < kRadixFrom) {
        std::sort(keyed.begin(), keyed.end());
    } else {
        scratch.resize(keyed.size());
        radixSort(keyed, scratch, 4);
    }
    std::vector<uint32_t> places(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i)
        places[i] = static_cast<uint32_t>(keyed[i]);
    return places;
}

} // namespace tool::estimate
