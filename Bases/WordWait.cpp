#include "Bases/WordWait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "Bases/Clock.h"

namespace Vorn {

namespace {

std::uint32_t* Word(std::atomic<std::uint32_t>* word) {
    return reinterpret_cast<std::uint32_t*>(word);
}

int Flags(bool shared) { return shared ? 0 : FUTEX_PRIVATE_FLAG; }

}  // namespace

void WordWait::Wait(std::atomic<std::uint32_t>* word, std::uint32_t expected, unsigned int ms) {
    if (ms == 0) return;
    const timespec deadline = Clock::Deadline(CLOCK_MONOTONIC, ms);
    WaitUntil(word, expected, ms == Clock::Infinite ? nullptr : &deadline, true);
}

void WordWait::WakeAll(std::atomic<std::uint32_t>* word) { Wake(word, INT_MAX, true); }

// Without FUTEX_PRIVATE_FLAG the kernel keys the wait by the memory object and offset, which is
// what lets a process that maps the word elsewhere wake the sleeper.
int WordWait::WaitUntil(std::atomic<std::uint32_t>* word, std::uint32_t expected,
                        const timespec* deadline, bool shared) {
    const long result = syscall(SYS_futex, Word(word), FUTEX_WAIT_BITSET | Flags(shared), expected,
                                deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    return result == 0 ? 0 : errno;
}

void WordWait::Wake(std::atomic<std::uint32_t>* word, int count, bool shared) {
    syscall(SYS_futex, Word(word), FUTEX_WAKE | Flags(shared), count, nullptr, nullptr, 0);
}

}  // namespace Vorn
