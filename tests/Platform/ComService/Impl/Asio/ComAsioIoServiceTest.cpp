/*
 * Runs the loop of ComAsioIoService without any listener or session, by way of Post, Start, Stop
 * and IsStarted. The loop's thread ends when no work is left and a later Post starts it again, so
 * the tests aim at the edges of that cycle: posts that meet a loop running dry, a Stop with work
 * outstanding, and a Stop against handlers that keep posting. The last two tests need no running
 * loop: they cover the release of queued handlers and the lower limit of the receive buffer size.
 */
#include "Platform/ComService/Impl/Asio/ComAsioIoService.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>

#include "Platform/ComService/ComSessionOption.h"

namespace Vorn {
namespace {

// A limit for one wait, not an expected duration: waits that use it end as soon as their condition
// holds.
const std::chrono::seconds kBound(20);

// The run loop alone: no listeners or sessions.
class LoopOnly : public ComAsioIoService {
public:
    LoopOnly() : ComAsioIoService(4) {}
    void CreateListener(boost::shared_ptr<ComListener>&) override {}
    ComListener* NewListener() override { return nullptr; }
    void CreateSession(boost::shared_ptr<ComSession>&, const uint64*) override {}
    ComSession* NewSession(const uint64*) override { return nullptr; }
    std::wstring GetScheme() override { return L"loop://"; }
};

// Polls because the thread ends on its own some time after the last handler. The answer means
// something only while nobody else posts, since a Post starts the loop again.
bool AwaitStopped(ComIoService& loop) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (loop.IsStarted() != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool RunsOnLoop(LoopOnly& loop) {
    // Shared with the handler and not kept on this stack, so that a handler running after the wait
    // timed out still sets a live promise.
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    loop.Post([ran] { ran->set_value(); });
    return done.wait_for(kBound) == std::future_status::ready;
}

TEST(ComAsioIoServiceTest, RunThreadEndsWhenWorkIsDoneAndStartsAgainForNewWork) {
    LoopOnly loop;
    EXPECT_EQ(0, loop.IsStarted());
    for (int round = 0; round < 3; ++round) {
        // Waiting for the stop in each round makes the next Post find no run thread, so the later
        // rounds test a restart.
        ASSERT_TRUE(RunsOnLoop(loop));
        ASSERT_TRUE(AwaitStopped(loop));
    }
    loop.Stop();  // with no run thread: only stops and resets the io_context
    EXPECT_TRUE(RunsOnLoop(loop));
}

TEST(ComAsioIoServiceTest, WorkIssuedFromManyThreadsWhileTheLoopRunsDryIsAllServedByOneThread) {
    LoopOnly loop;
    const int threads = 8;
    const int perThread = 2000;
    std::atomic<int> ran(0);
    std::atomic<int> inside(0);
    std::atomic<bool> overlapped(false);
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                loop.Post([&] {
                    // Two handlers running at once would let one of them see 2 here. ran is raised
                    // last, so the full count also means that each of these checks is over.
                    if (++inside != 1) overlapped = true;
                    --inside;
                    ++ran;
                });
                // Vary the gaps, so that posts meet the loop both busy and running dry.
                if ((i + t) % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    for (auto& poster : posters) poster.join();
    // No later work is issued: every handler runs on the strength of its own post.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (ran < threads * perThread && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(threads * perThread, ran.load());
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(AwaitStopped(loop));
}

TEST(ComAsioIoServiceTest, WorkPostedJustAsTheLoopRunsDryIsServed) {
    LoopOnly loop;
    std::atomic<int> ran(0);
    // Each post comes while the thread that ran the previous one is ending: nothing else will
    // ever start the loop again, so a lost post would stall its round.
    for (int round = 1; round <= 3000; ++round) {
        loop.Post([&] { ++ran; });
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        // Yielding keeps the next post close behind the handler, while its thread is winding down;
        // a sleep would mostly miss that moment.
        while (ran < round && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(round, ran.load());
    }
}

TEST(ComAsioIoServiceTest, StopKeepsOutstandingWorkForTheNextStart) {
    LoopOnly loop;
    boost::asio::steady_timer timer(loop.GetAsioContext(), std::chrono::hours(1));
    std::promise<boost::system::error_code> fired;
    timer.async_wait([&](const boost::system::error_code& error) { fired.set_value(error); });
    // async_wait goes straight to the io_context and not through Post, so the loop has to be
    // started by hand.
    ASSERT_EQ(0, loop.Start());
    EXPECT_EQ(1, loop.IsStarted());  // the wait keeps the loop alive
    loop.Stop();
    EXPECT_EQ(0, loop.IsStarted());
    ASSERT_EQ(0, loop.Start());
    EXPECT_EQ(1, loop.IsStarted());
    // The cancel runs on the loop's thread and completes the wait with operation_aborted. That the
    // wait's handler still runs shows that neither Stop nor the restart dropped it.
    loop.Post([&] { timer.cancel(); });
    auto result = fired.get_future();
    ASSERT_EQ(std::future_status::ready, result.wait_for(kBound));
    EXPECT_EQ(boost::asio::error::operation_aborted, result.get());
    EXPECT_TRUE(AwaitStopped(loop));
}

TEST(ComAsioIoServiceTest, StopWhileHandlersKeepStartingTheLoopReturns) {
    LoopOnly loop;
    std::atomic<bool> finish(false);
    std::atomic<int> turns(0);
    // Each turn queues the next, so the loop never runs dry by itself and Stop has to end a thread
    // that is calling Start.
    std::function<void()> again = [&] {
        ++turns;
        if (!finish) loop.Post(again);  // Post calls Start on the run thread
    };
    loop.Post(again);
    while (turns < 100) std::this_thread::yield();
    loop.Stop();
    EXPECT_EQ(0, loop.IsStarted());
    const int stoppedAt = turns;
    ASSERT_EQ(0, loop.Start());  // the queued turn goes on
    while (turns == stoppedAt) std::this_thread::yield();
    // The next turn to see the flag posts nothing, and the loop ends for want of work.
    finish = true;
    EXPECT_TRUE(AwaitStopped(loop));
}

TEST(ComAsioIoServiceTest, DestructionReleasesHandlersThatNeverRan) {
    auto token = std::make_shared<int>(0);
    {
        LoopOnly loop;
        // Posted past the service, so the loop is not started and the handler stays queued, its
        // captured copy making the count 2. Destroying the io_context destroys the handler
        // uncalled and brings the count back to 1.
        boost::asio::post(loop.GetAsioContext(), [token] {});
        EXPECT_EQ(2, token.use_count());
    }
    EXPECT_EQ(1, token.use_count());
}

TEST(ComAsioIoServiceTest, ReceiveBufferSizeIsAtLeast51200) {
    struct Option : ComSessionOption {
        explicit Option(uint64 size) { SetBufferSize(size); }
    };
    // 51200 is a floor and not a fixed size: 0 is raised to it, while 51201 and 1 << 20 = 1048576
    // come back unchanged. A null option gives the floor too.
    const struct {
        uint64 requested;
        uint64 expected;
    } cases[] = {{0, 51200}, {51200, 51200}, {51201, 51201}, {1 << 20, 1 << 20}};
    EXPECT_EQ(51200u, ComAsioIoService::ReceiveBufferSize(nullptr));
    for (const auto& row : cases) {
        Option option(row.requested);
        EXPECT_EQ(row.expected, ComAsioIoService::ReceiveBufferSize(&option)) << row.requested;
    }
}

}  // namespace
}  // namespace Vorn
