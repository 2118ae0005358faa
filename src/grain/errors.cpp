/*
 * Rethrows the exception in flight so that the catch clauses, specific types before
 * std::exception, pick its text.
 */
#include "grain/errors.h"

#include "grain/script_functions.h"

#include <exception>
#include <new>
#include <stdexcept>

namespace grain {

std::string currentErrorText(Stage stage) noexcept {
    try {
        // Building the returned string can itself throw; the outer try catches that before
        // noexcept would end the process.
        try {
            throw;
        } catch (const std::bad_alloc&) {
            return stage == Stage::Creation ? kNoMemory : kNoFrameMemory;
        } catch (const std::length_error&) {
            return kTooLarge;
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return kUnknownFailure;
        }
    } catch (...) {
        // No memory left even for the text.
        return std::string();
    }
}

} // namespace grain
