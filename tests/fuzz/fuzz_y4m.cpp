// The y4m reader on arbitrary bytes: it must refuse or read them, never crash, hang or hold
// memory the input does not justify, and what it reads must write back unchanged.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<tool::FrameReader> reader;
    try {
        reader = tool::openY4m(tool::memorySource(data, size));
    } catch (const tool::StreamError&) {
        return 0;
    }
    // A y4m stream with no frame still writes its header back.
    fuzz::pump(*reader, data, size);
    return 0;
}
