#pragma once
// A fixed-size single-producer single-consumer queue of trivially copyable records, for
// handing events from the audio I/O thread to an ordinary thread. Neither side allocates,
// locks or waits: push() on a full ring drops the record and says so.
//
// Memory order: the producer writes a slot, then publishes it with a release store of the
// write index; the consumer's acquire load of that index makes the slot's contents visible.
// The consumer frees a slot the same way through the read index.

#include <array>
#include <atomic>
#include <cstddef>
#include <type_traits>

namespace platform::audio {

template <class T, std::size_t N> class SpscRing {
    static_assert((N & (N - 1)) == 0, "capacity must be a power of two");
    static_assert(std::is_trivially_copyable_v<T>);

public:
    // Producer thread only.
    bool push(const T& value) noexcept {
        const std::size_t w = write_.load(std::memory_order_relaxed);
        if (w - read_.load(std::memory_order_acquire) == N)
            return false;
        slots_[w & (N - 1)] = value;
        write_.store(w + 1, std::memory_order_release);
        return true;
    }

    // Consumer thread only.
    bool pop(T& value) noexcept {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire))
            return false;
        value = slots_[r & (N - 1)];
        read_.store(r + 1, std::memory_order_release);
        return true;
    }

    bool empty() const noexcept {
        return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire);
    }

private:
    std::array<T, N> slots_{};
    alignas(64) std::atomic<std::size_t> write_{0};
    alignas(64) std::atomic<std::size_t> read_{0};
};

} // namespace platform::audio
