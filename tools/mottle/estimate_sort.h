// Sorting for the flat-block pooling, which sorts tens of thousands of values per fit: a radix
// sort where there are thousands, std::sort below that, the same sequence either way.
#ifndef MOTTLE_TOOLS_ESTIMATE_SORT_H
#define MOTTLE_TOOLS_ESTIMATE_SORT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tool::estimate {

// From this many values on, the radix sort.
constexpr size_t kRadixFrom = 2048;

// Sorts [from, to) ascending, as std::sort does, for values with no NaN and no negative zero
// (among the rest equal values are the same bits, so the sequence is the one std::sort gives).
void sortValues(double* from, double* to);

// The places of keys in ascending order of the keys (a negative zero before zero), the first
// place first among equal ones; empty where a key is NaN.
std::vector<uint32_t> ascendingPlaces(const std::vector<float>& keys);

} // namespace tool::estimate

#endif // MOTTLE_TOOLS_ESTIMATE_SORT_H
