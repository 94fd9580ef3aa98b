// A server that turns a client away from inside OnSessionAccepted, through the public API.
#include <gtest/gtest.h>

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
