#include <windows.h>

#include <cerrno>
#include <climits>

#include "Bases/Clock.h"
#include "Bases/WordWait.h"

namespace Vorn {

namespace {

// The longest sleep of one pass on a shared word, in milliseconds.
const DWORD SharedSliceMs = 1;
// Passes that only yield the processor before a shared wait starts to sleep.
const int SharedYields = 64;

// Milliseconds from now until the absolute CLOCK_MONOTONIC deadline, rounded up; INFINITE for
// none.
DWORD MillisecondsLeft(const timespec* deadline) {
    if (deadline == nullptr) return INFINITE;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!Clock::Earlier(now, *deadline)) return 0;
    const long long ns = (static_cast<long long>(deadline->tv_sec) - now.tv_sec) * 1000000000LL +
                         (deadline->tv_nsec - now.tv_nsec);
    const long long ms = (ns + 999999) / 1000000;
    return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

}  // namespace

void WordWait::Wait(std::atomic<std::uint32_t>* word, std::uint32_t expected, unsigned int ms) {
    if (ms == 0) return;
    const timespec deadline = Clock::Deadline(CLOCK_MONOTONIC, ms);
    WaitUntil(word, expected, ms == Clock::Infinite ? nullptr : &deadline, true);
}

void WordWait::WakeAll(std::atomic<std::uint32_t>* word) { Wake(word, INT_MAX, true); }

// A private word sleeps in WaitOnAddress, which serves the threads of one process. Windows has no
// wait keyed by shared memory: a shared word is watched, yielding first and then sleeping a
// millisecond at a time, so that another process's change ends the wait within about a
// millisecond whoever makes it, and a watcher that dies leaves nothing behind.
int WordWait::WaitUntil(std::atomic<std::uint32_t>* word, std::uint32_t expected,
                        const timespec* deadline, bool shared) {
    if (!shared) {
        if (word->load() != expected) return EAGAIN;
        const DWORD left = MillisecondsLeft(deadline);
        if (left == 0) return ETIMEDOUT;
        if (WaitOnAddress(word, &expected, sizeof expected, left)) return 0;
        return GetLastError() == ERROR_TIMEOUT ? ETIMEDOUT : 0;
    }
    for (int pass = 0;; ++pass) {
        if (word->load() != expected) return pass == 0 ? EAGAIN : 0;
        const DWORD left = MillisecondsLeft(deadline);
        if (left == 0) return ETIMEDOUT;
        if (pass < SharedYields) {
            SwitchToThread();
        } else {
            Sleep(left < SharedSliceMs ? left : SharedSliceMs);
        }
    }
}

// Shared sleepers watch their word themselves; private ones are woken.
void WordWait::Wake(std::atomic<std::uint32_t>* word, int count, bool shared) {
    if (shared) return;
    if (count == 1) {
        WakeByAddressSingle(word);
    } else {
        WakeByAddressAll(word);
    }
}

}  // namespace Vorn
