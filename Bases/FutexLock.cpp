#include "Bases/FutexLock.h"

#include <ctime>
#include <new>

#include "Bases/Clock.h"
#include "Bases/CpuPause.h"
#include "Bases/Process.h"
#include "Bases/WordWait.h"

namespace Vorn {

namespace {

// The bit of `owner` that announces a waiter that may sleep; the others hold the thread id.
const std::uint32_t kWaiters = 0x80000000u;
std::uint32_t Holder(std::uint32_t owner) { return owner & ~kWaiters; }

// Whether `owner` names a thread at all: anything else was written by somebody else than a holder.
bool NamesAThread(std::uint32_t owner) {
    const std::uint32_t holder = Holder(owner);
    return holder != 0 && holder <= LargestThreadId;
}

std::uint32_t ThisThreadId() { return static_cast<std::uint32_t>(GetThreadId()); }

// Whether the holder `owner` names is gone. A try asks the kernel only whether the id is in use,
// one system call; a waiter also reads the thread's state, which tells a first thread that ended
// (a zombie until its process is reaped) from a live one.
bool HolderGone(std::uint32_t owner, bool thorough) {
    if (!NamesAThread(owner)) return true;
    const unsigned int holder = Holder(owner);
    if (IsThreadIdInUse(holder) == 0) return true;
    return thorough && IsExistThread(holder) == 0;
}

// Takes the lock from `seen`, the value the caller found, when it is free, its holder is gone, or
// it names the calling thread, which is not holding it (its own nested locks never come here).
// The taker announces waiters: others may be asleep on the word, and its unlock must wake them.
bool TakeFrom(FutexLockWords* words, std::uint32_t seen, std::uint32_t self, bool thorough) {
    if (seen != 0 && Holder(seen) != self && !HolderGone(seen, thorough)) return false;
    if (!words->owner.compare_exchange_strong(seen, self | kWaiters, std::memory_order_acquire))
        return false;
    words->depth.store(1, std::memory_order_relaxed);
    return true;
}

// The lock is taken by another: waits until the deadline (null: none), asking after the holder
// as it begins (whether its id is in use), every LivenessCheckMs and at the deadline (whether its
// thread lives). Every pass of the loop ends at the deadline check, whatever the words hold, so
// bytes written by another process cannot keep a waiter past its limit.
bool Wait(FutexLockWords* words, std::uint32_t self, const timespec* deadline, bool shared) {
    timespec nextCheck = Clock::Deadline(CLOCK_MONOTONIC, FutexLock::LivenessCheckMs);
    bool check = true;
    bool thorough = false;
    for (;;) {
        std::uint32_t seen = words->owner.load(std::memory_order_relaxed);
        const bool expired = deadline != nullptr && Clock::Reached(CLOCK_MONOTONIC, *deadline);
        // A word that names this waiting thread was not written by this thread's lock.
        if (seen == 0 || !NamesAThread(seen) || Holder(seen) == self || check || expired) {
            if (TakeFrom(words, seen, self, thorough || expired)) return true;
            seen = words->owner.load(std::memory_order_relaxed);
        }
        if (expired) return false;
        if (seen != 0 && NamesAThread(seen) && Holder(seen) != self &&
            ((seen & kWaiters) != 0 ||
             words->owner.compare_exchange_strong(seen, seen | kWaiters))) {
            const timespec& until =
                deadline != nullptr && Clock::Earlier(*deadline, nextCheck) ? *deadline : nextCheck;
            WordWait::WaitUntil(&words->owner, seen | kWaiters, &until, shared);
        }
        check = Clock::Reached(CLOCK_MONOTONIC, nextCheck);
        if (check) {
            nextCheck = Clock::Deadline(CLOCK_MONOTONIC, FutexLock::LivenessCheckMs);
            thorough = true;
        }
    }
}

}  // namespace

FutexLockWords* FutexLock::Init(void* place) {
    FutexLockWords* words = new (place) FutexLockWords;
    words->owner.store(0);
    words->depth.store(0);
    return words;
}

int FutexLock::Lock(FutexLockWords* words, unsigned int ms, bool shared) {
    const std::uint32_t self = ThisThreadId();
    std::uint32_t seen = 0;
    if (words->owner.compare_exchange_strong(seen, self, std::memory_order_acquire)) {
        words->depth.store(1, std::memory_order_relaxed);
        return 1;
    }
    if (Holder(seen) == self) {
        words->depth.fetch_add(1, std::memory_order_relaxed);
        return 1;
    }
    if (ms == 0) return TakeFrom(words, seen, self, false) ? 1 : 0;
    for (int i = 1; i < SpinTries; ++i) {
        CpuPause();
        seen = words->owner.load(std::memory_order_relaxed);
        if (seen == 0 &&
            words->owner.compare_exchange_weak(seen, self, std::memory_order_acquire)) {
            words->depth.store(1, std::memory_order_relaxed);
            return 1;
        }
    }
    if (ms == Clock::Infinite) return Wait(words, self, nullptr, shared) ? 1 : 0;
    const timespec deadline = Clock::Deadline(CLOCK_MONOTONIC, ms);
    return Wait(words, self, &deadline, shared) ? 1 : 0;
}

int FutexLock::Unlock(FutexLockWords* words, bool shared) {
    const std::uint32_t self = ThisThreadId();
    if (Holder(words->owner.load(std::memory_order_relaxed)) != self) return 0;
    const std::uint32_t depth = words->depth.load(std::memory_order_relaxed);
    if (depth > 1) {
        words->depth.store(depth - 1, std::memory_order_relaxed);
        return 1;
    }
    words->depth.store(0, std::memory_order_relaxed);
    if ((words->owner.exchange(0, std::memory_order_release) & kWaiters) != 0) {
        WordWait::Wake(&words->owner, 1, shared);
    }
    return 1;
}

}  // namespace Vorn
