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

bool Take(FutexEventWords* words, bool autoReset) {
    if (!autoReset) return words->state.load() == 1;
    std::uint32_t expected = 1;
    return words->state.compare_exchange_strong(expected, 0);
}

}  // namespace

FutexEventWords* FutexEvent::Init(void* place, bool signalled) {
    FutexEventWords* words = new (place) FutexEventWords;
    words->state.store(signalled ? 1 : 0);
    words->seq.store(0);
    return words;
}

void FutexEvent::Set(FutexEventWords* words, bool shared) {
    words->state.store(1);
    words->seq.fetch_add(1);
    syscall(SYS_futex, Word(&words->seq), FUTEX_WAKE | FutexFlags(shared), INT_MAX, nullptr,
            nullptr, 0);
}

void FutexEvent::Reset(FutexEventWords* words) { words->state.store(0); }

int FutexEvent::Wait(FutexEventWords* words, unsigned int ms, bool shared, bool autoReset) {
    timespec deadline{};
    if (ms != 0 && ms != Clock::Infinite) deadline = Clock::Deadline(CLOCK_MONOTONIC, ms);
    const timespec* limit = ms == Clock::Infinite ? nullptr : &deadline;
    for (;;) {
        // seq is read before state: a Set that lands in between is seen either way.
        std::uint32_t seen = words->seq.load();
        if (Take(words, autoReset)) return 1;
        if (ms == 0) return 0;
        int result = FutexWait(&words->seq, seen, limit, shared);
        if (!autoReset && words->seq.load() != seen) return 1;
        if (result == ETIMEDOUT) return Take(words, autoReset) ? 1 : 0;
    }
}

}  // namespace Vorn
