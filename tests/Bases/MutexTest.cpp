/*
 * Checks the recursive mutex among threads of one process, among processes, and when its holder
 * dies or closes it while holding it. Threads probe for exclusion, because the thread that holds
 * the mutex could simply lock it again. Forked children cover the cases that need a second
 * process: one-letter messages over a pipe fix the order of steps, and a child's return number
 * says which step failed, 0 meaning that none did. Waits are bounded by limits such as Patience,
 * so that a lost wake-up shows as a failed lock.
 */
#include "Bases/Mutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "BasesTesting.h"

namespace Vorn {
namespace {

using Testing::AwaitSleeping;
using Testing::ElapsedMs;
using Testing::ForkedChild;
using Testing::Patience;
using Testing::StepPipe;
using Testing::SystemObjectExists;
using Testing::UniqueName;

// Lock(ms) from another thread: its result, and how long it took in ms.
std::pair<int, long long> LockFromOtherThread(Mutex& mutex, unsigned int ms, bool unlock = true) {
    std::pair<int, long long> result;
    // Joining at once keeps the captured references valid and makes the result complete before it
    // is read.
    std::thread([&] {
        auto start = std::chrono::steady_clock::now();
        result.first = mutex.Lock(ms);
        result.second = ElapsedMs(start);
        // The thread that took the lock has to release it before it ends, or the probe itself
        // would leave the mutex held.
        if (result.first && unlock) mutex.Unlock();
    }).join();
    return result;
}

// The parameter chooses the kind, true for named and false for private, so each TEST_P body runs
// once for either.
class MutexKindTest : public ::testing::TestWithParam<bool> {
protected:
    // A named mutex, or a private one.
    int CreateMutex(Mutex& mutex) {
        if (GetParam()) return mutex.Create(UniqueName(L"mutex"));
        return mutex.Create(static_cast<const wchar_t*>(nullptr));
    }
};

TEST_P(MutexKindTest, IsRecursiveExcludesOtherThreadsAndHonoursItsLimit) {
    Mutex mutex;
    ASSERT_EQ(1, CreateMutex(mutex));
    EXPECT_EQ(1, mutex.IsOpened());
    ASSERT_EQ(1, mutex.Lock(0));
    ASSERT_EQ(1, mutex.Lock(100));
    // The holder has locked twice by now, so one Unlock leaves a count of 1 and only the second
    // lets another thread in.
    EXPECT_EQ(0, LockFromOtherThread(mutex, 0).first);
    auto timed = LockFromOtherThread(mutex, 150);
    EXPECT_EQ(0, timed.first);
    // The lower bound shows that the call really waited its 150 ms, the upper one that it gave up.
    EXPECT_GE(timed.second, 150);
    EXPECT_LT(timed.second, Patience);

    EXPECT_EQ(1, mutex.Unlock());
    EXPECT_EQ(0, LockFromOtherThread(mutex, 0).first) << "still held once";
    EXPECT_EQ(1, mutex.Unlock());
    EXPECT_EQ(1, LockFromOtherThread(mutex, Patience).first);
}

TEST_P(MutexKindTest, WaiterIsWokenWhenTheHolderUnlocks) {
    Mutex mutex;
    ASSERT_EQ(1, CreateMutex(mutex));
    ASSERT_EQ(1, mutex.Lock());
    std::atomic<pid_t> waiter{0};
    std::atomic<int> got{-1};
    std::thread thread([&] {
        // The thread id is published before the lock is tried, so that the main thread can watch
        // this thread fall asleep.
        waiter = gettid();
        got = mutex.Lock(Patience);
        if (got) mutex.Unlock();
    });
    while (waiter.load() == 0) std::this_thread::yield();
    // Unlocking before the waiter sleeps would let it find the mutex free, and no wake-up would be
    // tested.
    EXPECT_TRUE(AwaitSleeping(waiter));
    mutex.Unlock();
    thread.join();
    EXPECT_EQ(1, got.load());
}

TEST_P(MutexKindTest, LockerHoldsForItsScope) {
    Mutex mutex;
    ASSERT_EQ(1, CreateMutex(mutex));
    {
        MutexLocker locker(mutex);
        EXPECT_EQ(0, LockFromOtherThread(mutex, 0).first);
    }
    EXPECT_EQ(1, LockFromOtherThread(mutex, 0).first);
}

INSTANTIATE_TEST_SUITE_P(NamedAndPrivate, MutexKindTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& caseInfo) {
                             return caseInfo.param ? "Named" : "Private";
                         });

TEST(MutexTest, ClosedOrUnmadeMutexRefusesEverything) {
    Mutex mutex;
    EXPECT_EQ(0, mutex.IsOpened());
    EXPECT_EQ(0, mutex.Lock(0));
    EXPECT_EQ(0, mutex.Unlock());
    EXPECT_EQ(0, mutex.Open(UniqueName(L"nobody")));
    EXPECT_EQ(0, mutex.Open(static_cast<const wchar_t*>(nullptr)));
    EXPECT_EQ(0, mutex.IsOpened());
}

TEST(MutexTest, ExcludesAnotherProcessWithinItsLimit) {
    const std::wstring name = UniqueName(L"across");
    // The child opens the mutex by name itself, and waits for 'g' because Open succeeds only once
    // the parent has created it.
    ForkedChild child([&](StepPipe& link) {
        Mutex m;
        if (!link.Await('g') || !m.Open(name)) return 1;
        if (m.Lock(0)) return 2;
        auto start = std::chrono::steady_clock::now();
        if (m.Lock(200)) return 3;
        if (ElapsedMs(start) < 200) return 4;
        link.Tell('t');
        if (!m.Lock(Patience)) return 5;
        link.Tell('l');
        link.Await('u');
        m.Unlock();
        link.Tell('f');
        return 0;
    });
    Mutex mutex;
    ASSERT_EQ(1, mutex.Create(name));
    ASSERT_EQ(1, mutex.Lock());
    child.Tell('g');
    ASSERT_TRUE(child.Await('t'));
    mutex.Unlock();
    ASSERT_TRUE(child.Await('l'));
    // The child has sent 'l' and keeps its hold until 'u', so this attempt must fail.
    EXPECT_EQ(0, mutex.Lock(0));
    child.Tell('u');
    ASSERT_TRUE(child.Await('f'));
    EXPECT_EQ(1, mutex.Lock(0));
    mutex.Unlock();
    EXPECT_EQ(0, child.Join());
}

// The holder dies inside (twice, recursively): the mutex passes to those waiting, in this process
// and another, and stays usable, with no hold left over from the dead one.
TEST(MutexTest, HolderKilledPassesTheMutexToTheNextWaiter) {
    const std::wstring name = UniqueName(L"abandoned");
    ForkedChild holder([&](StepPipe& link) {
        Mutex m;
        if (!m.Create(name) || !m.Lock(0) || !m.Lock(0)) return 1;
        link.Tell('l');
        // No '-' is ever sent, so the holder stays here with both holds until it is killed.
        link.Await('-');
        return 2;
    });
    ASSERT_TRUE(holder.Await('l'));

    ForkedChild otherWaiter([&](StepPipe& link) {
        Mutex m;
        if (!m.Open(name)) return 1;
        // Sent before the lock is tried: it promises that the mutex is open here, not that this
        // process already waits.
        link.Tell('w');
        if (!m.Lock(Patience)) return 2;
        return m.Unlock() ? 0 : 3;
    });
    ASSERT_TRUE(otherWaiter.Await('w'));
    Mutex mutex;
    ASSERT_EQ(1, mutex.Open(name));
    std::atomic<pid_t> waiter{0};
    std::atomic<int> got{-1};
    std::thread thread([&] {
        waiter = gettid();
        got = mutex.Lock(Patience);
        if (got) mutex.Unlock();
    });
    while (waiter.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(AwaitSleeping(waiter));
    holder.Kill();
    // Either waiter may get the mutex first; each unlocks after its turn, so both must succeed.
    thread.join();
    EXPECT_EQ(1, got.load());
    EXPECT_EQ(0, otherWaiter.Join());

    EXPECT_EQ(1, mutex.Lock(0));
    EXPECT_EQ(1, mutex.Unlock());
    ForkedChild later([&](StepPipe&) {
        // Drops the handle inherited through the fork, so that the child joins by name like an
        // unrelated process.
        mutex.Close();
        Mutex m;
        return m.Open(name) && m.Lock(0) && m.Unlock() ? 0 : 1;
    });
    EXPECT_EQ(0, later.Join());
}

TEST(MutexTest, MutexOfAKilledLastHolderCountsAsGone) {
    const std::wstring name = UniqueName(L"gone");
    ForkedChild holder([&](StepPipe& link) {
        Mutex m;
        if (!m.Create(name) || !m.Lock(0)) return 1;
        link.Tell('l');
        link.Await('-');
        return 2;
    });
    ASSERT_TRUE(holder.Await('l'));
    // The holder was the only one with the mutex open, so nobody is left to keep the name alive.
    holder.Kill();
    Mutex mutex;
    EXPECT_EQ(0, mutex.Open(name));
    EXPECT_FALSE(SystemObjectExists(NamedObject::KindMutex, name));
    ASSERT_EQ(1, mutex.Create(name));
    EXPECT_EQ(1, mutex.Lock(0)) << "made anew, free";
    mutex.Unlock();
}

// Closing a mutex that this thread holds must not break the thread's later locks, nor leave the
// mutex held by the thread for its own later handles.
TEST(MutexTest, CloseWhileHeldKeepsTheThreadSound) {
    const std::wstring name = UniqueName(L"closed held");
    ForkedChild child([&](StepPipe&) {
        Mutex held;
        if (!held.Create(name) || !held.Lock()) return 1;
        held.Close();
        // The closed handle must refuse, although its thread never unlocked it.
        if (held.Lock(0)) return 2;
        Mutex other;
        if (!other.Create(UniqueName(L"other"))) return 3;
        // Repeated rounds on an unrelated mutex show that the thread can still lock and unlock
        // normally.
        for (int i = 0; i < 3; ++i) {
            if (!other.Lock(0) || !other.Unlock()) return 4;
        }
        Mutex again;
        if (!again.Create(name) || !again.Lock(0)) return 5;
        return again.Unlock() ? 0 : 6;
    });
    EXPECT_EQ(0, child.Join());
}

}  // namespace
}  // namespace Vorn
