#pragma once

#include <pthread.h>

namespace Vorn {

// The lock under Mutex and SharedCs: a recursive, process-shared, robust pthread mutex, so that it
// works in memory mapped by several processes or at several addresses, and a holder that died
// passes it to the next taker instead of blocking everybody for good. No priority inheritance.
class RobustMutex {
public:
    RobustMutex() = delete;

    // Nonzero on success.
    static int Init(pthread_mutex_t* mutex);
    static void Destroy(pthread_mutex_t* mutex);
    // Tries before a lock that waits goes to sleep. The holders of these locks keep them for
    // short stretches (a ring pass plans and stores under its lock and copies outside it), while
    // a sleep costs the waiter a wake-up and the holder a system call, several microseconds
    // each: the tries, a cpu pause apart, last about as long as one wake-up.
    static constexpr int SpinTries = 200;

    // ms: 0 only tries, 0xFFFFFFFF waits without limit. Nonzero when held; a lock whose holder
    // died is repaired and counts as taken.
    static int Lock(pthread_mutex_t* mutex, unsigned int ms);
    // Nonzero when the calling thread held it.
    static int Unlock(pthread_mutex_t* mutex);
};

}  // namespace Vorn
