// Shared by the stream tests: the one line a stream call refuses with.
#ifndef MOTTLE_TESTS_TOOL_IO_SUPPORT_H
#define MOTTLE_TESTS_TOOL_IO_SUPPORT_H

#include "video_io.h"

#include <functional>
#include <string>

namespace testing_support {

inline std::string errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const tool::StreamError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace testing_support

#endif // MOTTLE_TESTS_TOOL_IO_SUPPORT_H
