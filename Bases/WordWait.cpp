#include "Bases/WordWait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "Bases/Clock.h"

namespace Vorn {

namespace {

std::uint32_t* Word(std::atomic<std::uint32_t>* word) {
    return reinterpret_cast<std::uint32_t*>(word);
}

}  // namespace

// Without FUTEX_PRIVATE_FLAG the kernel keys the wait by the memory object and offset, which is
// what lets a process that maps the word elsewhere wake the sleeper.
void WordWait::Wait(std::atomic<std::uint32_t>* word, std::uint32_t expected, unsigned int ms) {
    if (ms == 0) return;
    const timespec deadline = Clock::Deadline(CLOCK_MONOTONIC, ms);
    syscall(SYS_futex, Word(word), FUTEX_WAIT_BITSET, expected,
            ms == Clock::Infinite ? nullptr : &deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void WordWait::WakeAll(std::atomic<std::uint32_t>* word) {
    syscall(SYS_futex, Word(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace Vorn
