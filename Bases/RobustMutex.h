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
    // ms: 0 only tries, 0xFFFFFFFF waits without limit. Nonzero when held; a lock whose holder
    // died is repaired and counts as taken.
    static int Lock(pthread_mutex_t* mutex, unsigned int ms);
    // Nonzero when the calling thread held it.
    static int Unlock(pthread_mutex_t* mutex);
};

}  // namespace Vorn
