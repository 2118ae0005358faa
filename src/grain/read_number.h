// Numbers read from text (curves, the tool's options) the same way in every process: a host that
// called setlocale under a comma-decimal locale must not change what a script means.
#ifndef MOTTLE_GRAIN_READ_NUMBER_H
#define MOTTLE_GRAIN_READ_NUMBER_H

#include <string_view>

namespace grain {

// Reads text that is one number as strtod reads it in the C locale (leading white space, a sign,
// decimal or 0x hexadecimal, inf and nan), whatever the process's locale. Returns false, leaving
// value as it was, for anything else and for a number beyond double's range; subnormal numbers
// are read.
bool readNumber(std::string_view text, double& value);

} // namespace grain

#endif // MOTTLE_GRAIN_READ_NUMBER_H
