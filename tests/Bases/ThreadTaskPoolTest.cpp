/*
 * Exercises a pool that runs posted tasks one after another on a single thread of its own. The
 * tests post closures that write to local variables, wait on a Signal until the pool has reached a
 * known point, and then stop the pool or look at the results. They cover the order of tasks,
 * posting from inside a task or while stopped, stopping from outside and from a task, and when the
 * objects captured by queued tasks are released.
 */
#include "Bases/ThreadTaskPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/function.hpp>

#include "BasesWaits.h"

namespace Vorn {
namespace {

using Testing::ElapsedMs;
using Testing::Patience;

// Resolves once; waiting on it is bounded.
class Signal {
public:
    // Call it once per object: a second set_value on the same promise throws.
    void Raise() { promise_.set_value(); }
    // Returns false once Patience milliseconds have passed, so a task that never runs fails the
    // test instead of hanging it.
    bool Await() {
        return future_.wait_for(std::chrono::milliseconds(Patience)) == std::future_status::ready;
    }

private:
    std::promise<void> promise_;
    // Initialized from promise_, which therefore has to be declared first.
    std::future<void> future_ = promise_.get_future();
};

TEST(ThreadTaskPoolTest, RunsPostedTasksInOrderOnItsOwnThread) {
    ThreadTaskPool pool;
    ASSERT_EQ(1, pool.StartThread(0));
    std::vector<int> order;  // pool thread only until the pool stopped
    std::thread::id ran;
    const int count = 2000;
    Signal done;
    for (int i = 0; i < count; ++i) ASSERT_EQ(1, pool.Post([&order, i] { order.push_back(i); }));
    pool.Post([&] {
        ran = std::this_thread::get_id();
        done.Raise();
    });
    ASSERT_TRUE(done.Await());
    // The stop waits for the pool's thread to end, so the vector can be read below without a lock.
    ASSERT_EQ(1, pool.StopThread());
    ASSERT_EQ(static_cast<size_t>(count), order.size());
    for (int i = 0; i < count; ++i) ASSERT_EQ(i, order[i]);
    EXPECT_NE(std::this_thread::get_id(), ran);
}

TEST(ThreadTaskPoolTest, TaskPostedByATaskRunsAfterThoseAlreadyQueued) {
    ThreadTaskPool pool;
    std::vector<int> order;
    Signal done;
    // Both outer tasks are queued before the thread starts, which fixes the order: the first task
    // records 1 and posts 3 behind the waiting 2.
    pool.Post([&] {
        order.push_back(1);
        pool.Post([&] {
            order.push_back(3);
            done.Raise();
        });
    });
    pool.Post([&] { order.push_back(2); });
    ASSERT_EQ(1, pool.StartThread(0)) << "tasks posted before the start wait for it";
    ASSERT_TRUE(done.Await());
    pool.StopThread();
    EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
}

// Stop lets the running task finish, joins the thread, and destroys what is still queued without
// running it, which releases what those tasks hold.
TEST(ThreadTaskPoolTest, StopFinishesTheRunningTaskJoinsAndDropsTheRest) {
    ThreadTaskPool pool;
    ASSERT_EQ(1, pool.StartThread(0));
    Signal started;
    std::atomic<bool> release{false};
    std::atomic<bool> firstFinished{false};
    std::atomic<bool> queuedRan{false};
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    pool.Post([&] {
        started.Raise();
        while (!release) std::this_thread::yield();
        firstFinished = true;
    });
    // The closure holds its own copy of the pointer. After held.reset() it is the last owner, so
    // watch expires exactly when the queued task is destroyed.
    pool.Post([&queuedRan, held] { queuedRan = true; });
    held.reset();
    // Without this wait the stop could arrive before the first task began, and that task would be
    // dropped with the rest.
    ASSERT_TRUE(started.Await());

    auto stopping = std::async(std::launch::async, [&] { return pool.StopThread(); });
    // The first task still spins on release, so StopThread has to be blocked; a result within 100
    // ms would mean it had not waited.
    EXPECT_EQ(std::future_status::timeout, stopping.wait_for(std::chrono::milliseconds(100)));
    release = true;
    EXPECT_EQ(1, stopping.get());
    EXPECT_TRUE(firstFinished.load());
    EXPECT_FALSE(queuedRan.load());
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(0, pool.IsThreadRunning());

    // Posts while stopped wait for the next start.
    Signal later;
    pool.Post([&] { later.Raise(); });
    ASSERT_EQ(1, pool.StartThread(0));
    EXPECT_TRUE(later.Await());
}

TEST(ThreadTaskPoolTest, StopAskedByATaskEndsThePoolWhichStartsAgain) {
    ThreadTaskPool pool;
    ASSERT_EQ(1, pool.StartThread(0));
    Signal asked;
    std::atomic<int> result{-1};
    pool.Post([&] {
        // The result is stored before the signal is raised, so it is there once Await returns.
        result = pool.StopThread();
        asked.Raise();
    });
    ASSERT_TRUE(asked.Await());
    EXPECT_EQ(0, result.load()) << "from its own thread it only asks";
    // The task's StopThread returns before its thread has ended, so the end is polled for, with a
    // bound.
    auto start = std::chrono::steady_clock::now();
    while (pool.IsThreadRunning() && ElapsedMs(start) < Patience) std::this_thread::yield();
    EXPECT_EQ(0, pool.IsThreadRunning());

    Signal again;
    pool.Post([&] { again.Raise(); });
    ASSERT_EQ(1, pool.StartThread(0));
    EXPECT_TRUE(again.Await());
}

TEST(ThreadTaskPoolTest, RefusesAnEmptyTaskAndDestroysQueuedOnesWithThePool) {
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    {
        ThreadTaskPool pool;
        EXPECT_EQ(0, pool.Post(boost::function<void()>()));
        EXPECT_EQ(1, pool.Post([held] {}));
        held.reset();
        // The pool was never started, so the queued task is now the only owner; it goes when the
        // scope ends.
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace Vorn
