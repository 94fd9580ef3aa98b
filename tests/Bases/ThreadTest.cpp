/*
 * Exercises the Thread base class through a subclass whose body records what it sees and then
 * waits for a stop. The tests start it, wait until its run counter shows that the body has begun,
 * and then check the answers of StartThread, StopThread, IsThreadRunning and IsStopThread. Atomic
 * members carry the body's observations to the test thread and the test's switches back. The
 * switches have to be set before the start, except release, which is what ends a body told to
 * ignore the stop.
 */
#include "Bases/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "BasesWaits.h"

namespace Vorn {
namespace {

using Testing::ElapsedMs;
using Testing::Patience;

// Runs until a stop is asked, or, with `ignoreStop`, until released.
class TestThread : public Thread {
public:
    // The stop belongs in this destructor: the body uses members of this class, and they are gone
    // by the time the base destructor runs.
    ~TestThread() override { StopThread(); }

    std::atomic<int> runs{0};
    // The -1 here and below means not yet recorded, since the calls observed answer 0 or 1.
    std::atomic<int> onOwnThread{-1};
    std::atomic<int> stopSeenAtStart{-1};
    std::atomic<int> selfStopResult{-1};
    std::atomic<bool> finished{false};
    std::atomic<bool> ignoreStop{false};
    std::atomic<bool> stopItself{false};
    std::atomic<bool> release{false};
    int allowStart = 1;

protected:
    int OnPreThreadStart() override { return allowStart; }
    void Run() override {
        finished = false;
        onOwnThread = IsCurrentThread();
        stopSeenAtStart = IsStopThread(0);
        // Counted after the two observations above, so a test that has seen the counter rise can
        // read them. selfStopResult comes later and has to be read after the thread has ended.
        ++runs;
        if (stopItself) selfStopResult = StopThread();
        if (ignoreStop) {
            while (!release) std::this_thread::yield();
        } else {
            // Sleeps until a stop is asked, or returns after Patience if none comes.
            IsStopThread(Patience);
        }
        finished = true;
    }
};

// Polls until the body has begun at least `runs` times; false when Patience runs out first.
bool AwaitRuns(TestThread& thread, int runs) {
    auto start = std::chrono::steady_clock::now();
    while (thread.runs.load() < runs && ElapsedMs(start) < Patience) std::this_thread::yield();
    return thread.runs.load() >= runs;
}

TEST(ThreadTest, RunsTheBodyOnItsOwnThreadUntilAStopIsAskedAndWaitsForIt) {
    TestThread thread;
    EXPECT_EQ(0, thread.IsThreadRunning());
    ASSERT_EQ(1, thread.StartThread(0));
    ASSERT_TRUE(AwaitRuns(thread, 1));
    EXPECT_EQ(1, thread.IsThreadRunning());
    EXPECT_EQ(1, thread.onOwnThread.load());
    EXPECT_EQ(0, thread.IsCurrentThread());
    EXPECT_EQ(0, thread.stopSeenAtStart.load());
    EXPECT_EQ(1, thread.StartThread(0)) << "already running";
    // The second start answered 1 but did not run the body again.
    EXPECT_EQ(1, thread.runs.load());

    EXPECT_EQ(1, thread.StopThread(0xFFFFFFFF, 1));
    EXPECT_TRUE(thread.finished.load());
    EXPECT_EQ(0, thread.IsThreadRunning());
    // The request stays set after the thread has ended; only the next start clears it.
    EXPECT_EQ(1, thread.IsStopThread(0));

    // It starts again, with the stop cleared.
    ASSERT_EQ(1, thread.StartThread(0));
    ASSERT_TRUE(AwaitRuns(thread, 2));
    EXPECT_EQ(0, thread.stopSeenAtStart.load());
    EXPECT_EQ(1, thread.StopThread());
}

TEST(ThreadTest, RefusesToStartWhenThePreStartHookSaysNoOrFlagsAreGiven) {
    TestThread thread;
    // allowStart is still 1 here, so the refusal comes from the flag alone.
    EXPECT_EQ(0, thread.StartThread(1));
    thread.allowStart = 0;
    EXPECT_EQ(0, thread.StartThread(0));
    EXPECT_EQ(0, thread.IsThreadRunning());
    EXPECT_EQ(0, thread.runs.load());
}

TEST(ThreadTest, StopFromTheBodyOnlyAsks) {
    TestThread thread;
    thread.stopItself = true;
    ASSERT_EQ(1, thread.StartThread(0));
    ASSERT_TRUE(AwaitRuns(thread, 1));
    // The body's own request already ended its wait. This call waits for the thread, after which
    // selfStopResult can be read.
    EXPECT_EQ(1, thread.StopThread());
    EXPECT_EQ(0, thread.selfStopResult.load());
    EXPECT_TRUE(thread.finished.load());
}

TEST(ThreadTest, StopKeepsItsLimitWhenTheBodyDoesNotReturn) {
    TestThread thread;
    thread.ignoreStop = true;
    ASSERT_EQ(1, thread.StartThread(0));
    ASSERT_TRUE(AwaitRuns(thread, 1));
    auto start = std::chrono::steady_clock::now();
    // The body is still spinning, so the call uses up its 150 ms and answers 0, leaving the thread
    // running.
    EXPECT_EQ(0, thread.StopThread(150, 1));
    EXPECT_GE(ElapsedMs(start), 150);
    EXPECT_EQ(1, thread.IsThreadRunning());
    EXPECT_EQ(0, thread.StopThread(0, 0)) << "asks without waiting";
    // Set before the last stop, because this body leaves its loop for nothing else.
    thread.release = true;
    EXPECT_EQ(1, thread.StopThread());
    EXPECT_EQ(0, thread.IsThreadRunning());
}

TEST(ThreadTest, IsStopThreadWaitsUpToItsLimit) {
    TestThread thread;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, thread.IsStopThread(100));
    EXPECT_GE(ElapsedMs(start), 100);
    // The thread was never started; the request is kept by the object itself. The waiter gets 1
    // whether the stop comes before or during its wait.
    auto asked = std::async(std::launch::async, [&] { return thread.IsStopThread(Patience); });
    thread.StopThread(0, 0);
    EXPECT_EQ(1, asked.get());
}

}  // namespace
}  // namespace Vorn
