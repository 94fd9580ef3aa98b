/*
 * Checks a lock that lives inside shared memory and is used through different addresses, threads
 * and processes. The fixture maps one block twice and makes the lock at its start, so a test can
 * take it through one mapping and contend through the other. Contention always comes from another
 * thread or process, because the lock is recursive for its holder.
 */
#include "Bases/SharedCs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "Bases/Shm.h"
#include "BasesTesting.h"

namespace Vorn {
namespace {

using Testing::AwaitSleeping;
using Testing::ElapsedMs;
using Testing::ForkedChild;
using Testing::Patience;
using Testing::StepPipe;
using Testing::UniqueName;

// One block mapped twice in this process, with a lock made at its start.
class SharedCsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(1, shm.Create(4096, name, 0, 1));
        first = static_cast<char*>(shm.Map());
        second = static_cast<char*>(shm.Map());
        // The two addresses must differ, or the tests would not show that the lock works
        // independently of where it is mapped.
        ASSERT_TRUE(first != nullptr && second != nullptr && first != second);
        ASSERT_EQ(1, SharedCs::Init(first));
    }
    void TearDown() override {
        // Destroy works on the lock inside the block, so it has to come before the unmapping. The
        // pointer is null when SetUp stopped early.
        if (first != nullptr) SharedCs::Destroy(first);
        shm.Unmap(first);
        shm.Unmap(second);
    }

    const std::wstring name = UniqueName(L"shared cs");
    Shm shm;
    char* first = nullptr;
    char* second = nullptr;
};

TEST_F(SharedCsTest, ExcludesThroughTheOtherMappingWithinItsLimit) {
    ASSERT_EQ(1, SharedCs::At(first)->Lock());
    EXPECT_EQ(1, SharedCs::At(first)->TryLock()) << "recursive";
    std::thread([&] {
        EXPECT_EQ(0, SharedCs::At(second)->TryLock());
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(0, SharedCs::At(second)->Lock(150));
        EXPECT_GE(ElapsedMs(start), 150);
    }).join();
    // Two successful takes, Lock and TryLock, need two unlocks before another thread can get in.
    SharedCs::At(first)->Unlock();
    SharedCs::At(first)->Unlock();
    std::thread([&] {
        EXPECT_EQ(1, SharedCs::At(second)->TryLock());
        SharedCs::At(second)->Unlock();
    }).join();
}

// The waiter sleeps at one address; the holder unlocks at the other and must wake it.
TEST_F(SharedCsTest, UnlockAtOneMappingWakesAWaiterAtTheOther) {
    ASSERT_EQ(1, SharedCs::At(first)->Lock());
    std::atomic<pid_t> waiter{0};
    std::atomic<int> got{-1};
    std::thread thread([&] {
        // The id is published before the wait begins. The test first spins until it is nonzero and
        // then watches that thread until it sleeps, so the unlock meets a real sleeper.
        waiter = gettid();
        got = SharedCs::At(second)->Lock(Patience);
        if (got) SharedCs::At(second)->Unlock();
    });
    while (waiter.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(AwaitSleeping(waiter));
    SharedCs::At(first)->Unlock();
    thread.join();
    EXPECT_EQ(1, got.load());
}

TEST_F(SharedCsTest, KeepsACountConsistentAcrossMappingsAndThreads) {
    // Both pointers reach the same counter, 64 bytes into the block; the lock has to fit in front
    // of it.
    unsigned* countAtFirst = reinterpret_cast<unsigned*>(first + 64);
    unsigned* countAtSecond = reinterpret_cast<unsigned*>(second + 64);
    auto add = [](char* lock, unsigned* count) {
        for (int i = 0; i < 20000; ++i) {
            SharedCs::At(lock)->Lock();
            // Reading and writing back are separate steps, so two threads inside at once could
            // lose an update and the total would fall short of 2 x 20000.
            unsigned value = *count;
            *count = value + 1;
            SharedCs::At(lock)->Unlock();
        }
    };
    std::thread one(add, first, countAtFirst);
    std::thread two(add, second, countAtSecond);
    one.join();
    two.join();
    EXPECT_EQ(40000u, *countAtFirst);
}

TEST_F(SharedCsTest, HolderKilledInAnotherProcessPassesTheLockOn) {
    // The child opens the block by name and reports with 'l' once it holds the lock. The '-' is
    // never sent, so it keeps the lock until it is killed.
    ForkedChild holder([&](StepPipe& link) {
        Shm block;
        if (!block.Open(name, 0)) return 1;
        char* mine = static_cast<char*>(block.Map());
        if (mine == nullptr || !SharedCs::At(mine)->Lock(0)) return 2;
        link.Tell('l');
        link.Await('-');
        return 3;
    });
    ASSERT_TRUE(holder.Await('l'));
    EXPECT_EQ(0, SharedCs::At(first)->TryLock());
    auto waiting = std::async(std::launch::async, [&] {
        int got = SharedCs::At(second)->Lock(Patience);
        // Has to unlock on this same thread, or the TryLock of the main thread below would find
        // the lock still held.
        if (got) SharedCs::At(second)->Unlock();
        return got;
    });
    holder.Kill();
    EXPECT_EQ(1, waiting.get());
    EXPECT_EQ(1, SharedCs::At(first)->TryLock());
    SharedCs::At(first)->Unlock();
}

TEST(SharedCsPlaceTest, InitRefusesAPlaceItCannotUse) {
    // The spare 8 bytes keep place + 1 within the array with room for a whole lock, so
    // misalignment is the reason for that refusal.
    alignas(8) char place[SharedCs::Size() + 8];
    EXPECT_EQ(0, SharedCs::Init(nullptr));
    EXPECT_EQ(0, SharedCs::Init(place + 1));
    ASSERT_EQ(1, SharedCs::Init(place));
    EXPECT_EQ(1, SharedCs::At(place)->TryLock());
    SharedCs::At(place)->Unlock();
    SharedCs::Destroy(place);
}

}  // namespace
}  // namespace Vorn
