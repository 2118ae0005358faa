// The twin checkers' guarded buffers: a plane's bytes between canary guards, so that a write
// before the plane, after it or in a row's pitch slack shows as a changed canary byte.
#ifndef MOTTLE_TESTS_KERNELS_GUARDED_H
#define MOTTLE_TESTS_KERNELS_GUARDED_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kernel_check {

// Guard bytes before the plane and after it, at least one cache line each.
constexpr size_t kGuardBytes = 64;

// base is 64-byte aligned; the plane's bytes start kGuardBytes past it and kGuardBytes of canary
// follow them. Copies keep base at the same offset in their own storage.
struct GuardedBuffer {
    std::vector<unsigned char> storage;
    unsigned char* base = nullptr;
    size_t bytes = 0; // guards included

    GuardedBuffer() = default;
    GuardedBuffer(size_t planeBytes, unsigned char canary)
        : storage(planeBytes + 2 * kGuardBytes + 64, canary), bytes(planeBytes + 2 * kGuardBytes) {
        const uintptr_t raw = reinterpret_cast<uintptr_t>(storage.data());
        base = storage.data() + (64 - raw % 64) % 64;
    }
    GuardedBuffer(const GuardedBuffer& other)
        : storage(other.storage), base(storage.data() + (other.base - other.storage.data())),
          bytes(other.bytes) {}
    GuardedBuffer& operator=(const GuardedBuffer& other) {
        if (this != &other) {
            storage = other.storage;
            base = storage.data() + (other.base - other.storage.data());
            bytes = other.bytes;
        }
        return *this;
    }

    // The plane's first sample, shift samples past the front guard.
    template <typename Sample> Sample* samples(size_t shift) {
        return reinterpret_cast<Sample*>(base + kGuardBytes) + shift;
    }
};

} // namespace kernel_check

#endif // MOTTLE_TESTS_KERNELS_GUARDED_H
