#pragma once
// A counter one thread sleeps on until another bumps it: a thread that sleeps between batches
// of work, woken by a producer that must never wait (a real-time callback among them).
//
// The standard library's atomic wait spins first and gives the processor away a few times
// (each a system call) before it sleeps: that suits a wait of microseconds, not a thread that
// sleeps for a quarter of a second at a time, on a machine where every system call costs. This
// one goes straight to the kernel's futex, and the bump makes a system call only while
// someone sleeps.
//
// Threads: bump() from any thread, lock-free and never blocking; wait() from the sleeper.

#include <atomic>
#include <climits>
#include <cstdint>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

class WakeCounter {
public:
    // The count now: read it before looking for work, then wait() with it.
    std::uint32_t load() const { return value_.load(std::memory_order_acquire); }

    // Moves the count on and wakes the sleeper, if any.
    void bump() {
        // Sequentially consistent with wait()'s: either the sleeper sees the new count before it
        // sleeps, or this sees the sleeper and wakes it.
        value_.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) > 0)
            futex(FUTEX_WAKE_PRIVATE, INT_MAX);
    }

    // Sleeps until the count is no longer `seen`.
    void wait(std::uint32_t seen) {
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        // The kernel checks the count again before it puts the thread to sleep, so a bump
        // between the load and the sleep is not missed.
        while (value_.load(std::memory_order_seq_cst) == seen)
            futex(FUTEX_WAIT_PRIVATE, seen);
        sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    }

private:
    void futex(int op, std::uint32_t argument) {
        static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&value_), op, argument, nullptr, nullptr, 0);
    }

    std::atomic<std::uint32_t> value_{0};
    std::atomic<std::uint32_t> sleepers_{0};
};

} // namespace platform
