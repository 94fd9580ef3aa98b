#pragma once

#include <atomic>
#include <cstdint>

namespace Vorn {

// The event under Event and SharedEvent: two futex words and no lock, so that a waiter that dies
// leaves nobody blocked. Set raises `state` and moves `seq`, then wakes every waiter of `seq` if
// one announced in `state` that it may sleep; a waiter counts as signalled when it finds `state`
// set or `seq` moved since it began, which is a Set during the wait even if a Reset followed.
//
// A shared event's futex is keyed by the memory object and offset, so it wakes waiters whichever
// address the words are mapped at, in any process. A private one is keyed by its address and
// serves only memory of this process that nobody maps twice.
struct FutexEventWords {
    std::atomic<std::uint32_t> state;
    std::atomic<std::uint32_t> seq;
};

class FutexEvent {
public:
    FutexEvent() = delete;

    // Constructs the words in place.
    static FutexEventWords* Init(void* place, bool signalled);
    static void Set(FutexEventWords* words, bool shared);
    static void Reset(FutexEventWords* words);
    // ms: 0 only tests, 0xFFFFFFFF waits without limit. autoReset: only a waiter that takes the
    // set state back to clear counts as signalled, so one Set releases one waiter. Nonzero when
    // signalled.
    static int Wait(FutexEventWords* words, unsigned int ms, bool shared, bool autoReset);
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "futex words must be plain 32-bit words in shared memory");
static_assert(sizeof(FutexEventWords) == 8, "the event occupies two futex words");

}  // namespace Vorn
