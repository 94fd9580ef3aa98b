#pragma once

#include <atomic>
#include <thread>

#include "Bases/CpuPause.h"

namespace Vorn {

// A lock for stretches of a few words (a flag read, a record appended, two lists swapped), taken
// by a caller's thread and a pool thread at once. A waiter spins rather than sleeps: a sleep and
// its wake-up would cost the waiter and the holder several microseconds each, many times what it
// waits for. A waiter whose holder does not let go soon (it was preempted) yields its core
// between tries. Not recursive; std::lock_guard takes it.
class ComSpinLock {
public:
    ComSpinLock() = default;
    ComSpinLock(const ComSpinLock&) = delete;
    ComSpinLock& operator=(const ComSpinLock&) = delete;

    void lock() {
        for (int tries = 0; held.exchange(true, std::memory_order_acquire); ++tries) {
            while (held.load(std::memory_order_relaxed)) {
                if (++tries >= SpinTries) {
                    std::this_thread::yield();
                } else {
                    CpuPause();
                }
            }
        }
    }
    void unlock() { held.store(false, std::memory_order_release); }

private:
    // About a microsecond of tries before the waiter yields.
    static constexpr int SpinTries = 100;

    std::atomic<bool> held{false};
};

}  // namespace Vorn
