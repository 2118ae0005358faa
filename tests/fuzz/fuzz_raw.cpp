// The raw format parser and reader: the input's first line is the WxH:PIXFMT format, the rest the
// stream. Frames read must write back unchanged; bad formats and short frames only refuse.
#include "fuzz_common.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* newline = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    if (newline == nullptr) return 0;
    const std::string formatText(reinterpret_cast<const char*>(data),
                                 static_cast<size_t>(newline - data));
    const uint8_t* stream = newline + 1;
    const size_t streamSize = size - static_cast<size_t>(stream - data);
    tool::StreamFormat format;
    try {
        format = tool::parseRawFormat(formatText);
    } catch (const tool::StreamError&) {
        return 0;
    }
    auto reader = tool::openRaw(tool::memorySource(stream, streamSize), format);
    fuzz::pump(*reader, stream, streamSize);
    return 0;
}
