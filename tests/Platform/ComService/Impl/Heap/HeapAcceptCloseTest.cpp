// A server that turns a client away from inside OnSessionAccepted, through the public API.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "HeapServiceSupport.h"
#include "Platform/ComService/ComService.h"

namespace Vorn {
namespace {

using HeapServiceTest::HeapServiceFixture;
using HeapServiceTest::ServiceRecorder;

// What the observer does inside OnSessionAccepted before it closes the session.
struct RefusalCase {
    const char* name;
    bool readsAddress;  // decides by the remote address, which must be readable there
    bool sendsFirst;    // queues a buffer, which must come back canceled
};

const RefusalCase RefusalCases[] = {
    {"CloseAtOnce", false, false},
    {"CloseByAddress", true, false},
    {"CloseWithABufferQueued", false, true},
    {"CloseByAddressWithABufferQueued", true, true},
};

class HeapAcceptCloseTest : public HeapServiceFixture,
                            public ::testing::WithParamInterface<RefusalCase> {};

// The close wins over the open that follows the announcement: both ends report their end (the
// accepting side once, and never connected), the buffer comes back, the tables are clean, and
// the name takes the next client.
TEST_P(HeapAcceptCloseTest, CloseFromOnSessionAcceptedEndsBothEnds) {
    const RefusalCase& refusal = GetParam();
    std::vector<unsigned char> data(100, 0x42);
    int addressResult = -1;
    std::wstring address, port;
    int sendResult = -1;
    bool refused = false;
    recorder.onAccepted = [&](ComService* server, uint64 id) {
        if (refused) return;
        refused = true;
        if (refusal.readsAddress) addressResult = server->GetSessionRemoteAddress(id, address, port);
        if (refusal.sendsFirst) sendResult = server->Send(id, data.data(), data.size());
        server->CloseSession(id);
    };
    uint64 client = 0;
    ASSERT_EQ(0, service->Connect(2, L"", name, &client, nullptr));
    uint64 server = 0;
    ASSERT_TRUE(recorder.WaitFor([&] {
        if (recorder.acceptedIds.empty()) return false;
        server = recorder.acceptedIds.front();
        return recorder.logs[server].disconnected > 0;
    }));
    // Within the client's own wait for a partner (5 s) only if the end reached it.
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.logs[client].disconnected > 0; },
                                 std::chrono::seconds(4)));

    if (refusal.readsAddress) {
        EXPECT_EQ(0, addressResult);
        EXPECT_EQ(L"127.0.0.1", address);
        EXPECT_EQ(name, port);
    }
    const ServiceRecorder::Log accepted = recorder.Snapshot(server);
    EXPECT_EQ(0, accepted.connected);
    EXPECT_EQ(1, accepted.disconnected);
    EXPECT_EQ(1010, accepted.status);
    if (refusal.sendsFirst) {
        EXPECT_EQ(0, sendResult);
        ASSERT_EQ(1u, accepted.canceled.size());
        EXPECT_EQ(data.data(), accepted.canceled[0].data);
        EXPECT_EQ(0u, accepted.canceled[0].written);
    }
    EXPECT_TRUE(accepted.sent.empty());
    EXPECT_EQ(1, recorder.Snapshot(client).disconnected);
    EXPECT_TRUE(HeapServiceTest::Eventually([&] { return service->GetSessionCount() == 0; }));
    EXPECT_EQ(0u, service->GetTotalPendingSendCount());

    const Pair next = ConnectPair();
    EXPECT_EQ(1, service->IsConnected(next.client));
    EXPECT_EQ(1, service->IsConnected(next.server));
}

INSTANTIATE_TEST_SUITE_P(Refusals, HeapAcceptCloseTest, ::testing::ValuesIn(RefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

// A recorder whose deliveries can be held up, which holds up its service's receive pool.
class HoldingRecorder : public ServiceRecorder {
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
        return ServiceRecorder::OnDataReceived(service, id, data, size);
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
    ASSERT_TRUE(recorder.WaitFor([&] {
        if (recorder.acceptedIds.empty()) return false;
        busyServer = recorder.acceptedIds.back();
        return recorder.logs[busyServer].connected == 1;
    }));
    ASSERT_TRUE(clientRecorder.WaitFor([&] { return clientRecorder.logs[busyClient].connected == 1; }));
    clientRecorder.Hold();
    unsigned char byte = 7;
    ASSERT_EQ(0, service->Send(busyServer, &byte, 1));
    ASSERT_TRUE(HeapServiceTest::Eventually([&] { return clientRecorder.IsHeld(); }));

    // Set on the listener thread, read by the waits below before the accept is recorded.
    std::atomic<uint64> refused(0);
    recorder.onAccepted = [&](ComService* server, uint64 id) {
        if (refused.load() != 0) return;
        refused.store(id);
        server->CloseSession(id);
    };
    uint64 client = 0;
    ASSERT_EQ(0, clients->Connect(2, L"", name, &client, nullptr));
    // The refused session may wait for its client; the client's pool is let go either way.
    recorder.WaitFor([&] { return refused != 0 && recorder.logs[refused].disconnected > 0; },
                     std::chrono::seconds(1));
    const auto released = std::chrono::steady_clock::now();
    clientRecorder.Release();
    ASSERT_TRUE(clientRecorder.WaitFor([&] { return clientRecorder.logs[client].disconnected > 0; }));
    EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(4));
    EXPECT_TRUE(recorder.WaitFor([&] { return recorder.logs[refused].disconnected == 1; }));
    EXPECT_EQ(0, recorder.Snapshot(refused).connected);
    DestroyComService(clients);
}

// Without a close, the address is readable inside OnSessionAccepted as well, while the session
// is not yet connected; the accepted session still reports connected afterwards.
TEST_F(HeapServiceFixture, RemoteAddressIsReadableInsideOnSessionAccepted) {
    int addressResult = -1;
    int connectedThere = -1;
    std::wstring address, port;
    recorder.onAccepted = [&](ComService* server, uint64 id) {
        addressResult = server->GetSessionRemoteAddress(id, address, port);
        connectedThere = server->IsConnected(id);
    };
    const Pair pair = ConnectPair();
    EXPECT_EQ(0, addressResult);
    EXPECT_EQ(L"127.0.0.1", address);
    EXPECT_EQ(name, port);
    EXPECT_EQ(0, connectedThere);
    EXPECT_EQ(1, service->IsConnected(pair.server));
}

}  // namespace
}  // namespace Vorn
