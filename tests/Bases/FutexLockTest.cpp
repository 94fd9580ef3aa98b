#include "Bases/FutexLock.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Bases/Process.h"
#include "BasesTesting.h"

namespace Vorn {
namespace {

using Testing::ElapsedMs;
using Testing::Patience;

// The id of a thread that has ended. The system lets a thread's id go a moment after a join
// returns; this waits for that.
std::uint32_t EndedThreadId() {
    std::uint32_t id = 0;
    std::thread([&] { id = static_cast<std::uint32_t>(gettid()); }).join();
    auto start = std::chrono::steady_clock::now();
    while (IsExistThread(id) != 0 && ElapsedMs(start) < Patience) usleep(1000);
    return id;
}

// Lock words in a shared mapping of this process, as another process would see them.
class FutexLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        void* memory =
            mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(MAP_FAILED, memory);
        words = FutexLock::Init(memory);
    }
    void TearDown() override { munmap(words, 4096); }

    // Lock(ms) from another thread: its result and how long it took.
    std::pair<int, long long> LockElsewhere(unsigned int ms) {
        return std::async(std::launch::async,
                          [&] {
                              auto start = std::chrono::steady_clock::now();
                              int got = FutexLock::Lock(words, ms, true);
                              long long took = ElapsedMs(start);
                              if (got) FutexLock::Unlock(words, true);
                              return std::make_pair(got, took);
                          })
            .get();
    }

    FutexLockWords* words = nullptr;
};

// Words that no holder left, or that a holder left as it ended, are taken at once; a live
// holder's are waited for within the limit.
TEST_F(FutexLockTest, WordsLeftByOthersAreTakenOrWaitedForWithinTheLimit) {
    const std::uint32_t ended = EndedThreadId();
    ASSERT_EQ(0, IsExistThread(ended));
    const std::uint32_t live = static_cast<std::uint32_t>(getpid());
    struct Case {
        const char* what;
        std::uint32_t owner;
        std::uint32_t depth;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"all bits", 0xFFFFFFFFu, 0xFFFFFFFFu, true},
        {"a waiter and no holder", 0x80000000u, 7, true},
        {"beyond any thread id", 0x7FFFFFFFu, 0, true},
        {"a thread that ended", ended, 3, true},
        {"a thread that ended, with waiters", ended | 0x80000000u, 0, true},
        {"a live thread of this process", live, 1, false},
        {"a live thread, with waiters", live | 0x80000000u, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (unsigned int ms : {0u, 30u}) {
            words->owner.store(c.owner);
            words->depth.store(c.depth);
            auto got = LockElsewhere(ms);
            EXPECT_EQ(c.taken ? 1 : 0, got.first) << ms << " ms";
            EXPECT_LT(got.second, Patience);
            if (c.taken) {
                EXPECT_EQ(0u, words->owner.load()) << "one Unlock frees what was taken";
            } else {
                EXPECT_GE(got.second, ms);
            }
        }
    }
}

// A thread that ends while it holds the lock (twice) passes it to a waiter, which finds it
// once, not nested.
TEST_F(FutexLockTest, HolderThreadThatEndsPassesTheLockOn) {
    std::thread([&] {
        FutexLock::Lock(words, 0, true);
        FutexLock::Lock(words, 0, true);
    }).join();
    ASSERT_EQ(1, FutexLock::Lock(words, Patience, true));
    EXPECT_EQ(1, FutexLock::Unlock(words, true));
    EXPECT_EQ(0u, words->owner.load());
    EXPECT_EQ(0, FutexLock::Unlock(words, true)) << "not held";
}

// Only the holder unlocks; an unlock by another thread changes nothing.
TEST_F(FutexLockTest, UnlockByAnotherThreadIsRefused) {
    ASSERT_EQ(1, FutexLock::Lock(words, 0, true));
    auto unlockElsewhere = [&] { return FutexLock::Unlock(words, true); };
    EXPECT_EQ(0, std::async(std::launch::async, unlockElsewhere).get());
    EXPECT_EQ(0, LockElsewhere(0).first);
    EXPECT_EQ(1, FutexLock::Unlock(words, true));
    EXPECT_EQ(1, LockElsewhere(0).first);
}

}  // namespace
}  // namespace Vorn
