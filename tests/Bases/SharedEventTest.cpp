/*
 * Checks an event that lives inside shared memory and is set, reset and awaited through different
 * addresses and from another process. The fixture maps one block twice and makes the event at its
 * start. Tests of waking first make sure that the waiter really sleeps, then signal, and then
 * collect the result of the wait.
 */
#include "Bases/SharedEvent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

// One block mapped twice in this process, with an event made at its start.
class SharedEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(1, shm.Create(4096, name, 0, 1));
        first = shm.Map();
        second = shm.Map();
        ASSERT_TRUE(first != nullptr && second != nullptr && first != second);
        SharedEvent::Init(first);
    }
    void TearDown() override {
        shm.Unmap(first);
        shm.Unmap(second);
    }

    // Waits at `place` on another thread; returns once that thread sleeps in the wait.
    void StartWaiter(void* place) {
        waiter = std::thread([this, place] {
            // Stored before the wait starts, so that a nonzero id tells StartWaiter which thread
            // to watch.
            tid = gettid();
            got = SharedEvent::At(place)->Wait(Patience);
        });
        while (tid.load() == 0) std::this_thread::yield();
        EXPECT_TRUE(AwaitSleeping(tid));
    }
    int JoinWaiter() {
        // The result is read only after the join, when the wait has surely ended. A test that
        // started a waiter must come through here, since destroying a joinable std::thread ends
        // the program.
        waiter.join();
        return got;
    }

    const std::wstring name = UniqueName(L"shared event");
    Shm shm;
    void* first = nullptr;
    void* second = nullptr;
    std::thread waiter;
    std::atomic<pid_t> tid{0};
    std::atomic<int> got{-1};
};

TEST_F(SharedEventTest, StateIsTheSameAtBothMappings) {
    EXPECT_EQ(0, SharedEvent::At(second)->Wait(0));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, SharedEvent::At(second)->Wait(150));
    EXPECT_GE(ElapsedMs(start), 150);
    SharedEvent::At(first)->Set();
    EXPECT_EQ(1, SharedEvent::At(second)->Wait(0));
    // A successful wait does not consume the set state; it lasts until Reset.
    EXPECT_EQ(1, SharedEvent::At(second)->Wait(100));
    SharedEvent::At(second)->Reset();
    EXPECT_EQ(0, SharedEvent::At(first)->Wait(0));
}

TEST_F(SharedEventTest, SetAtOneMappingWakesAWaiterAtTheOther) {
    StartWaiter(second);
    SharedEvent::At(first)->Set();
    EXPECT_EQ(1, JoinWaiter());
}

TEST_F(SharedEventTest, SetThenResetStillWakesTheSleepingWaiter) {
    StartWaiter(first);
    SharedEvent::At(second)->Set();
    // The state may be clear again before the waiter gets to run, so a waiter that merely
    // rechecked the state on waking would go on sleeping.
    SharedEvent::At(second)->Reset();
    EXPECT_EQ(1, JoinWaiter());
}

TEST_F(SharedEventTest, SetWakesAWaiterInAnotherProcess) {
    // The exit code names the step that failed: 1 open, 2 map, 3 a wait that timed out.
    ForkedChild child([&](StepPipe& link) {
        Shm block;
        if (!block.Open(name, 0)) return 1;
        void* mine = block.Map();
        if (mine == nullptr) return 2;
        link.Tell('w');
        return SharedEvent::At(mine)->Wait(Patience) ? 0 : 3;
    });
    ASSERT_TRUE(child.Await('w'));
    // The child sends 'w' before it calls Wait, so the letter alone does not prove that it sleeps
    // yet.
    ASSERT_TRUE(AwaitSleeping(child.Pid(), true));
    SharedEvent::At(first)->Set();
    EXPECT_EQ(0, child.Join());
}

}  // namespace
}  // namespace Vorn
