/*
 * Parses text as one double by stepping over white space, a sign and a 0x prefix itself, since
 * from_chars takes no white space, plus sign or prefix, and then requires from_chars to consume
 * the rest.
 */
#include "grain/read_number.h"

#include <charconv>
#include <system_error>

namespace grain {

bool readNumber(std::string_view text, double& value) {
    size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string_view::npos) return false;
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
    std::chars_format format = std::chars_format::general;
    // A bare "0x" stays decimal, where parsing stops at the x and fails.
    if (text.size() - at > 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        format = std::chars_format::hex;
        at += 2;
    }
    // from_chars takes a minus sign of its own, which would let "+-1" through.
    if (at == text.size() || text[at] == '+' || text[at] == '-') return false;
    const char* end = text.data() + text.size();
    double read = 0.0;
    const std::from_chars_result r = std::from_chars(text.data() + at, end, read, format);
    // Trailing characters, even a space as in "1.5 ", leave ptr short of end.
    if (r.ec != std::errc() || r.ptr != end) return false;
    value = negative ? -read : read;
    return true;
}

} // namespace grain
