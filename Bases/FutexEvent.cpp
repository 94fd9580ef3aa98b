#include "Bases/FutexEvent.h"

#include <cerrno>
#include <climits>
#include <new>

#include "Bases/Clock.h"
#include "Bases/WordWait.h"

namespace Vorn {

namespace {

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
    WordWait::Wake(&words->seq, INT_MAX, shared);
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
            int result = WordWait::WaitUntil(&words->seq, seen, limit, shared);
            if (!autoReset && words->seq.load() != seen) return 1;
            if (result == ETIMEDOUT) return Take(words, autoReset) ? 1 : 0;
        }
        if (limit != nullptr && Clock::Reached(CLOCK_MONOTONIC, deadline)) {
            return Take(words, autoReset) ? 1 : 0;
        }
    }
}

}  // namespace Vorn
