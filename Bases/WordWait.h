#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace Vorn {

// Sleeping on a 32-bit word until another thread changes it and wakes the word's sleepers. The
// word may lie in memory that other processes map, at any address: the wake-up is keyed by the
// memory itself. Holds no lock, so a sleeper that dies leaves nobody blocked.
class WordWait {
public:
    WordWait() = delete;

    // Sleeps up to `ms` while `word` holds `expected`; returns at once when it does not. A wake,
    // the time limit and a spurious return look alike: the caller looks at the word again.
    static void Wait(std::atomic<std::uint32_t>* word, std::uint32_t expected, unsigned int ms);
    // Wakes every sleeper on `word`.
    static void WakeAll(std::atomic<std::uint32_t>* word);

    // The two calls every sleeping word of this layer is made of. `shared` false keys the wait
    // by address, for words only this process maps, which is cheaper; true keys it by the memory
    // itself. Sleeps while `word` holds `expected`, until the absolute CLOCK_MONOTONIC `deadline`
    // (null: without limit); 0 when woken, otherwise the errno: EAGAIN when the word no longer
    // held `expected`, ETIMEDOUT, EINTR.
    static int WaitUntil(std::atomic<std::uint32_t>* word, std::uint32_t expected,
                         const timespec* deadline, bool shared);
    // Wakes up to `count` sleepers on `word`.
    static void Wake(std::atomic<std::uint32_t>* word, int count, bool shared);
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "a word that is slept on is a plain 32-bit word in memory");

}  // namespace Vorn
