// A heap server that turns a client away from inside OnSessionAccepted while that client is slow
// to look for its partner, through the public API. What every listening transport does with such
// a close is in AcceptedSessionCloseTest.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "HeapServiceSupport.h"
#include "Platform/ComService/ComService.h"

namespace Vorn {
namespace {

using HeapServiceTest::Event;
using HeapServiceTest::HeapServiceFixture;
using HeapServiceTest::Recorder;

// A recorder whose deliveries can be held up, which holds up its service's receive pool.
class HoldingRecorder : public Recorder {
public:
    int OnDataReceived(ComService* service, const uint64& id, unsigned char* data,
                       uint64 size) override {
        {
            std::unique_lock<std::mutex> guard(holdLock);
            if (hold) {
                held = true;
                holdChanged.wait_for(guard, std::chrono::seconds(20), [&] { return !hold; });
            }
        }
        return Recorder::OnDataReceived(service, id, data, size);
    }
    void Hold() {
        std::lock_guard<std::mutex> guard(holdLock);
        hold = true;
    }
    void Release() {
        std::lock_guard<std::mutex> guard(holdLock);
        hold = false;
        holdChanged.notify_all();
    }
    bool IsHeld() {
        std::lock_guard<std::mutex> guard(holdLock);
        return held;
    }

private:
    std::mutex holdLock;
    std::condition_variable holdChanged;
    bool hold = false;  // guarded by holdLock
    bool held = false;  // guarded by holdLock: a delivery has been held up
};

// The refused session's end reaches a client that had not yet looked for its partner's channel
// when the session ended: the ending session keeps its channel for it. The client's receive
// pool is held up by another session's delivery meanwhile; without the wait, the channel would
// be gone when it looks, and the client would wait for a partner for 5 s.
TEST_F(HeapServiceFixture, RefusedSessionWaitsForItsClientToSeeTheEnd) {
    HoldingRecorder clientRecorder;
    ComService* clients = nullptr;
    ASSERT_EQ(0, CreateComService(clients));
    clients->Initialize();
    clients->SetObserver(&clientRecorder);
    ASSERT_EQ(0, clients->AddIoService(2));
    const std::wstring other = name + L"-other";
    ASSERT_EQ(0, service->AddListener(2, other));
    ASSERT_EQ(0, service->StartListenByType(2));

    uint64 busyClient = 0;
    ASSERT_EQ(0, clients->Connect(2, L"", other, &busyClient, nullptr));
    uint64 busyServer = 0;
    ASSERT_TRUE(recorder.Await([&] {
        if (recorder.AcceptedIds().empty()) return false;
        busyServer = recorder.AcceptedIds().back();
        return recorder.Count(Event::Connected, busyServer) == 1;
    }));
    ASSERT_TRUE(clientRecorder.Await(
        [&] { return clientRecorder.Count(Event::Connected, busyClient) == 1; }));
    clientRecorder.Hold();
    unsigned char byte = 7;
    ASSERT_EQ(0, service->Send(busyServer, &byte, 1));
    ASSERT_TRUE(HeapServiceTest::Eventually([&] { return clientRecorder.IsHeld(); }));

    // Set on the listener thread, read by the waits below before the accept is recorded.
    std::atomic<uint64> refused(0);
    recorder.onServiceAccepted = [&](ComService* server, uint64 id) {
        if (refused.load() != 0) return;
        refused.store(id);
        server->CloseSession(id);
    };
    uint64 client = 0;
    ASSERT_EQ(0, clients->Connect(2, L"", name, &client, nullptr));
    // The refused session may wait for its client; the client's pool is let go either way.
    recorder.Await([&] { return refused != 0 && recorder.Count(Event::Disconnected, refused) > 0; },
                   std::chrono::seconds(1));
    const auto released = std::chrono::steady_clock::now();
    clientRecorder.Release();
    ASSERT_TRUE(clientRecorder.Await(
        [&] { return clientRecorder.Count(Event::Disconnected, client) > 0; }));
    EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(4));
    EXPECT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, refused) == 1; }));
    EXPECT_EQ(0, recorder.Count(Event::Connected, refused));
    DestroyComService(clients);
}

}  // namespace
}  // namespace Vorn
