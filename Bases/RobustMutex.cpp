#include "Bases/RobustMutex.h"

#include <cerrno>
#include <ctime>

#include "Bases/Clock.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Vorn {

int RobustMutex::Init(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return 0;
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_NONE) == 0 &&
              pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok ? 1 : 0;
}

void RobustMutex::Destroy(pthread_mutex_t* mutex) { pthread_mutex_destroy(mutex); }

namespace {

int TimedLock(pthread_mutex_t* mutex, unsigned int ms) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not intercept pthread_mutex_clocklock and would lose track of the
    // lock; it does intercept the realtime form, but records only a plain success.
    timespec deadline = Clock::Deadline(CLOCK_REALTIME, ms);
    int result = pthread_mutex_timedlock(mutex, &deadline);
    if (result == EOWNERDEAD) {
        __tsan_mutex_pre_lock(mutex, 0);
        __tsan_mutex_post_lock(mutex, 0, 0);
    }
    return result;
#else
    timespec deadline = Clock::Deadline(CLOCK_MONOTONIC, ms);
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#endif
}

void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Tries the lock up to SpinTries times, a cpu pause apart; EBUSY when it stayed taken.
int SpinLock(pthread_mutex_t* mutex) {
    int result = pthread_mutex_trylock(mutex);
    for (int i = 1; i < RobustMutex::SpinTries && result == EBUSY; ++i) {
        CpuPause();
        result = pthread_mutex_trylock(mutex);
    }
    return result;
}

}  // namespace

int RobustMutex::Lock(pthread_mutex_t* mutex, unsigned int ms) {
    int result = ms == 0 ? pthread_mutex_trylock(mutex) : SpinLock(mutex);
    if (result == EBUSY && ms == Clock::Infinite) {
        result = pthread_mutex_lock(mutex);
    } else if (result == EBUSY && ms != 0) {
        result = TimedLock(mutex, ms);
    }
    if (result == EOWNERDEAD) {
        // The holder died: what it guarded may be half-written, but the lock itself is sound.
        // Marking it consistent keeps it usable for everybody after this holder.
        result = pthread_mutex_consistent(mutex);
    }
    return result == 0 ? 1 : 0;
}

int RobustMutex::Unlock(pthread_mutex_t* mutex) { return pthread_mutex_unlock(mutex) == 0 ? 1 : 0; }

}  // namespace Vorn
