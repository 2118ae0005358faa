// Buffers lent to one frame at a time and kept for later frames, so a frame allocates and zeroes
// nothing once the pool holds as many buffers as threads ask at once. A thread_local buffer would
// do the same, but a library's dynamic TLS outlives the library once the host unloads it, and
// LeakSanitizer crashes reading what is left.
#ifndef MOTTLE_GRAIN_SCRATCH_POOL_H
#define MOTTLE_GRAIN_SCRATCH_POOL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace grain {

class ScratchPool {
  public:
    using Buffer = std::vector<uint8_t>;

    // Hands its buffer back to the pool when it goes.
    class Lease {
      public:
        Lease(ScratchPool& owner, std::unique_ptr<Buffer> taken)
            : pool(owner), buffer(std::move(taken)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { pool.give(std::move(buffer)); }
        uint8_t* data() { return buffer->data(); }

      private:
        ScratchPool& pool;
        std::unique_ptr<Buffer> buffer;
    };

    ScratchPool() = default;
    // A moved or copied filter starts with an empty pool of its own.
    ScratchPool(const ScratchPool&) {}
    ScratchPool& operator=(const ScratchPool&) { return *this; }

    // At least bytes long; only growth zeroes, so the bytes past what a caller writes hold what
    // earlier frames left.
    Lease take(std::size_t bytes) {
        std::unique_ptr<Buffer> buffer;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!idle.empty()) {
                buffer = std::move(idle.back());
                idle.pop_back();
            }
        }
        if (!buffer) buffer = std::make_unique<Buffer>();
        if (buffer->size() < bytes) buffer->resize(bytes, 0);
        return Lease(*this, std::move(buffer));
    }

  private:
    void give(std::unique_ptr<Buffer> buffer) {
        std::lock_guard<std::mutex> lock(mutex);
        // Out of memory here only costs the buffer.
        try {
            idle.push_back(std::move(buffer));
        } catch (...) {
        }
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<Buffer>> idle;
};

} // namespace grain

#endif // MOTTLE_GRAIN_SCRATCH_POOL_H
