#pragma once

#include <atomic>
#include <cstdint>

namespace Vorn {

// The lock under Mutex and SharedCs: a recursive lock in two futex words that the library checks
// and waits on itself, so that it can sit in memory another process writes. Whatever bytes that
// process leaves in the words, a caller of this process never crashes, and a Lock returns within
// its limit: either it holds the lock or it timed out.
//
// `owner` is 0 when free, otherwise the holder's thread id, with kWaiters set once a waiter may
// sleep on the word. `depth` counts the holder's nested locks; only the thread named in `owner`
// writes it. A holder that died (its thread id is gone, or it is a zombie) passes the lock to the
// next taker: a try asks the kernel whether the id is still in use, a waiter asks that as it
// begins, and whether the thread lives every LivenessCheckMs and at its limit. A value no thread
// id can have counts as a dead holder.
//
// Thread ids name threads across processes only within one pid namespace: every process that
// shares a lock must run in the same one. A dead holder's id that the system gave to a new thread
// before anybody noticed the death keeps the lock held until that thread ends.
//
// A shared lock's futex is keyed by the memory object and offset, so it works whichever address
// the words are mapped at, in any process. A private one serves only memory of this process that
// nobody maps twice.
struct FutexLockWords {
    std::atomic<std::uint32_t> owner;
    std::atomic<std::uint32_t> depth;
};

class FutexLock {
public:
    FutexLock() = delete;

    // Tries before a lock that waits goes to sleep. The holders of these locks keep them for
    // short stretches (a ring pass plans and stores under its lock and copies outside it), while
    // a sleep costs the waiter a wake-up and the holder a system call, several microseconds
    // each: the tries, a cpu pause apart, last about as long as one wake-up.
    static constexpr int SpinTries = 200;
    // How often a waiter asks whether the holder still lives.
    static constexpr unsigned int LivenessCheckMs = 10;

    // Constructs a free lock in place.
    static FutexLockWords* Init(void* place);
    // ms: 0 only tries, 0xFFFFFFFF waits without limit. Nonzero when held.
    static int Lock(FutexLockWords* words, unsigned int ms, bool shared);
    // Nonzero when the calling thread held it.
    static int Unlock(FutexLockWords* words, bool shared);
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "futex words must be plain 32-bit words in shared memory");
static_assert(sizeof(FutexLockWords) == 8, "the lock occupies two futex words");

}  // namespace Vorn
