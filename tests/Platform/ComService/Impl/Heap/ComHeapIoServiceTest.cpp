#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "HeapTestSupport.h"
#include "Platform/ComService/Impl/Heap/ComHeapIoService.h"
#include "Platform/ComService/Impl/Heap/ComHeapListener.h"
#include "Platform/ComService/Impl/Heap/ComHeapSession.h"

namespace Vorn {
namespace {

using HeapTest::Event;

TEST(ComHeapIoServiceTest, MakesHeapListenersAndSessions) {
    ComHeapIoService io(2);
    EXPECT_EQ(2, io.GetType());
    EXPECT_EQ(L"heap://", io.GetScheme());
    boost::shared_ptr<ComListener> listener;
    io.CreateListener(listener);
    EXPECT_NE(nullptr, dynamic_cast<ComHeapListener*>(listener.get()));
    const uint64 id = 0x1234567;
    boost::shared_ptr<ComSession> session;
    io.CreateSession(session, &id);
    ASSERT_NE(nullptr, dynamic_cast<ComHeapSession*>(session.get()));
    EXPECT_EQ(id, session->GetSessionId());
    EXPECT_EQ(ComSession::StatusCreated, session->GetStatus());
    EXPECT_EQ(0, io.IsStarted()) << "nothing starts the pools but an opening session";
}

TEST(ComHeapIoServiceTest, ConcurrentStartsStartThePoolsOnce) {
    ComHeapIoService io(2);
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> ready(0);
        std::vector<std::thread> starters;
        for (int i = 0; i < 8; ++i) {
            starters.emplace_back([&] {
                ++ready;
                while (ready.load() < 8) {
                }
                EXPECT_EQ(0, io.Start());
            });
        }
        for (auto& starter : starters) starter.join();
        EXPECT_EQ(1, io.IsStarted());
        io.Stop();
        EXPECT_EQ(0, io.IsStarted());
    }
}

// An observer that opens a session from inside a callback calls Start on a pool thread; a Stop
// that is joining that thread must not wait for it, nor it for the Stop.
TEST(ComHeapIoServiceTest, StartOnAPoolThreadDuringStopReturns) {
    ComHeapIoService io(2);
    io.Start();
    std::atomic<bool> running(false);
    std::atomic<bool> stopping(false);
    std::atomic<bool> started(false);
    io.GetReceivePool().Post([&] {
        running = true;
        while (!stopping) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        started = io.Start() == 0;
    });
    while (!running) std::this_thread::yield();
    stopping = true;
    io.Stop();
    EXPECT_TRUE(started);
    EXPECT_EQ(0, io.IsStarted());
}

// Stopping the pools under a live pair drops the sessions' chains unrun; the sessions then
// release their channels when they are destroyed (the leak checker of the address sanitizer
// build sees any ring left behind).
TEST(ComHeapIoServiceTest, StopUnderALivePairLeavesNothingBehind) {
    HeapTest::Recorder recorder;
    std::unique_ptr<ComHeapIoService> io(new ComHeapIoService(2));
    const std::wstring name = HeapTest::UniqueName("stop");
    {
        boost::shared_ptr<ComListener> listener;
        io->CreateListener(listener);
        listener->SetObserver(&recorder);
        ASSERT_EQ(0, listener->StartListen(name));
        boost::shared_ptr<ComSession> client;
        io->CreateSession(client, nullptr);
        client->SetObserver(&recorder);
        ASSERT_EQ(0, client->Connect(L"", name, nullptr));
        ASSERT_TRUE(recorder.Await([&] {
            return recorder.Accepted().size() == 1 &&
                   recorder.Count(Event::Connected, client->GetSessionId()) == 1;
        }));
        std::vector<unsigned char> data = HeapTest::Pattern(0, 1000);
        client->Send(data.data(), data.size());
        listener->StopListen();
        io->Stop();
        recorder.ForgetAccepted();
    }
    ComHeapRendezvous objects;
    EXPECT_EQ(0, objects.Open(name)) << "the last holder of the block is gone";
    io.reset();
}

}  // namespace
}  // namespace Vorn
