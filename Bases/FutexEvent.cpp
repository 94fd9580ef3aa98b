#include "Bases/FutexEvent.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>

#include "Bases/Clock.h"

namespace Vorn {

namespace {

int FutexFlags(bool shared) { return shared ? 0 : FUTEX_PRIVATE_FLAG; }

std::uint32_t* Word(std::atomic<std::uint32_t>* word) {
    return reinterpret_cast<std::uint32_t*>(word);
}

// 0 when woken, otherwise the errno: EAGAIN when the word no longer held `expected`, ETIMEDOUT,
// EINTR. The deadline is absolute on CLOCK_MONOTONIC; null waits without limit.
int FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const timespec* deadline,
              bool shared) {
    long result = syscall(SYS_futex, Word(word), FUTEX_WAIT_BITSET | FutexFlags(shared), expected,
                          deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    return result == 0 ? 0 : errno;
}

// The bits of `state`.
const std::uint32_t kSignalled = 1;
// A waiter may sleep on `seq`: only then does Set need to wake anybody, which costs a system call
// whether or not somebody sleeps. Set clears it as it wakes them all; a waiter that still sleeps
// after that sets it again before it goes back to sleep.
const std::uint32_t kSleepers = 2;

bool Take(FutexEventWords* words, bool autoReset) {
    std::uint32_t seen = words->state.load();
    if (!autoReset) return (seen & kSignalled) != 0;
    while ((seen & kSignalled) != 0) {
        if (words->state.compare_exchange_weak(seen, seen & ~kSignalled)) return true;
    }
    return false;
}

}  // namespace

FutexEventWords* FutexEvent::Init(void* place, bool signalled) {
    FutexEventWords* words = new (place) FutexEventWords;
    words->state.store(signalled ? kSignalled : 0);
    words->seq.store(0);
    return words;
}

// A waiter announces itself in `state` before it sleeps and Set raises `state` before it moves
// `seq`: either the waiter's announcement finds the event set and it does not sleep, or Set finds
// the announcement and wakes it, after moving `seq`, so the waiter's sleep either ends with that
// wake or does not begin.
void FutexEvent::Set(FutexEventWords* words, bool shared) {
    const std::uint32_t before = words->state.exchange(kSignalled);
    words->seq.fetch_add(1);
    if ((before & kSleepers) == 0) return;
    syscall(SYS_futex, Word(&words->seq), FUTEX_WAKE | FutexFlags(shared), INT_MAX, nullptr,
            nullptr, 0);
}

// Leaves the announcement of sleeping waiters in place: they still need the next Set's wake.
void FutexEvent::Reset(FutexEventWords* words) { words->state.fetch_and(~kSignalled); }

// Every pass of the loop after the first ends at the deadline check, whatever the words hold, so
// bytes written by another process cannot keep a waiter past its limit.
int FutexEvent::Wait(FutexEventWords* words, unsigned int ms, bool shared, bool autoReset) {
    timespec deadline{};
    if (ms != 0 && ms != Clock::Infinite) deadline = Clock::Deadline(CLOCK_MONOTONIC, ms);
    const timespec* limit = ms == Clock::Infinite ? nullptr : &deadline;
    for (;;) {
        // seq is read before state: a Set that lands in between is seen either way.
        std::uint32_t seen = words->seq.load();
        if (Take(words, autoReset)) return 1;
        if (ms == 0) return 0;
        if ((words->state.fetch_or(kSleepers) & kSignalled) == 0) {
            int result = FutexWait(&words->seq, seen, limit, shared);
            if (!autoReset && words->seq.load() != seen) return 1;
            if (result == ETIMEDOUT) return Take(words, autoReset) ? 1 : 0;
        }
        if (limit != nullptr && Clock::Reached(CLOCK_MONOTONIC, deadline)) {
            return Take(words, autoReset) ? 1 : 0;
        }
    }
}

}  // namespace Vorn
