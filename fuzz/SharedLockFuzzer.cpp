#include "Bases/FutexLock.h"
#include "Bases/Process.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

// A lock whose words another process writes: the input is a program of steps that either write
// words as a partner would (arbitrary values, the id of a live thread, of a thread that ended, of
// this thread) or lock and unlock with small limits, some while a partner thread keeps writing.
//
// Whatever the words hold, no step crashes and every Lock returns within its limit (with a
// generous margin). A Lock that succeeds leaves the words naming this thread. While no partner
// wrote since the lock was last free, the lock behaves exactly as a recursive lock; a word that
// names a thread that ended is taken at once.

namespace {

using Vorn::FutexLock;
using Vorn::FutexLockWords;

const std::uint32_t Waiters = 0x80000000u;

void Check(bool condition) {
    if (!condition) std::abort();
}

// A thread that lives as long as the process, and the id of one that ended.
struct Threads {
    std::uint32_t live = 0;
    std::uint32_t ended = 0;
    Threads() {
        std::atomic<std::uint32_t> id{0};
        std::thread([&] { id = static_cast<std::uint32_t>(gettid()); }).join();
        ended = id.load();
        id = 0;
        std::thread([&] {
            id = static_cast<std::uint32_t>(gettid());
            for (;;) pause();
        }).detach();
        while (id.load() == 0) std::this_thread::yield();
        live = id.load();
    }
};

FutexLockWords* Words() {
    static void* memory =
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    Check(memory != MAP_FAILED);
    return static_cast<FutexLockWords*>(memory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static const Threads threads;
    const std::uint32_t self = static_cast<std::uint32_t>(gettid());
    FutexLockWords* words = FutexLock::Init(Words());
    FuzzedDataProvider input(data, size);
    // The nesting this thread holds, while it is known: no partner wrote since the lock was free.
    bool known = true;
    unsigned depth = 0;
    for (int step = 0; step < 48 && input.remaining_bytes() > 0; ++step) {
        const std::uint8_t op = input.ConsumeIntegral<std::uint8_t>();
        const bool waiters = (op & 0x80) != 0;
        switch (op % 8) {
            case 0:
                words->owner.store(input.ConsumeIntegral<std::uint32_t>());
                known = false;
                break;
            case 1:
                words->depth.store(input.ConsumeIntegral<std::uint32_t>());
                known = known && depth == 0;
                break;
            case 2:
                words->owner.store(threads.live | (waiters ? Waiters : 0));
                known = false;
                break;
            case 3: {
                words->owner.store(threads.ended | (waiters ? Waiters : 0));
                words->depth.store(input.ConsumeIntegral<std::uint32_t>());
                const bool gone = Vorn::IsExistThread(threads.ended) == 0;
                const unsigned ms = input.ConsumeIntegral<std::uint8_t>() % 3;
                const int got = FutexLock::Lock(words, ms, true);
                if (gone) Check(got == 1 && words->depth.load() == 1);
                known = got == 1;
                depth = got == 1 ? 1 : 0;
                break;
            }
            case 4:
                words->owner.store(self | (waiters ? Waiters : 0));
                known = false;
                break;
            case 5:
            case 6: {
                const unsigned ms = input.ConsumeIntegral<std::uint8_t>() % 3;
                // Some locks run while a partner keeps writing the values that follow.
                std::vector<std::uint32_t> values;
                if (op % 8 == 6) {
                    for (int i = 0; i < 4; ++i) {
                        values.push_back(input.ConsumeIntegral<std::uint32_t>());
                    }
                    known = false;
                }
                std::atomic<bool> done{false};
                std::thread partner;
                if (!values.empty()) {
                    partner = std::thread([&] {
                        for (size_t i = 0; !done.load(); ++i) {
                            words->owner.store(values[i % values.size()]);
                            if (i >= 10000) std::this_thread::yield();
                        }
                    });
                }
                const auto start = std::chrono::steady_clock::now();
                const int got = FutexLock::Lock(words, ms, true);
                const auto took = std::chrono::steady_clock::now() - start;
                done = true;
                if (partner.joinable()) partner.join();
                Check(took < std::chrono::milliseconds(ms + 2000));
                if (values.empty() && got == 1) Check((words->owner.load() & ~Waiters) == self);
                if (known) {
                    Check(got == 1);
                    ++depth;
                }
                break;
            }
            case 7: {
                const int got = FutexLock::Unlock(words, true);
                if (known) {
                    Check(got == (depth > 0 ? 1 : 0));
                    if (depth > 0) --depth;
                    if (depth == 0) Check(words->owner.load() == 0);
                } else if (got == 1 && words->owner.load() == 0) {
                    known = true;
                    depth = 0;
                }
                break;
            }
        }
    }
    // Whatever is left, the lock is taken and let go again by whoever may.
    while (known && depth > 0) {
        Check(FutexLock::Unlock(words, true) == 1);
        --depth;
    }
    return 0;
}
