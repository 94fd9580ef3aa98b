// What a server may do from OnSessionAccepted on the TCP and UDP transports: read the session's
// addresses, send, and turn the peer away with CloseSession.

#include <tuple>

#include <gtest/gtest.h>

#include "Platform/ComService/Impl/NetTcp/NetServiceSupport.h"

namespace Vorn {
namespace {

using namespace NetTest;

struct AcceptCase {
    const char* name;
    bool send;   // Send a buffer from OnSessionAccepted
    bool close;  // then CloseSession from OnSessionAccepted
};

const AcceptCase kAcceptCases[] = {
    {"CloseFromAccepted", false, true},
    {"SendThenCloseFromAccepted", true, true},
    {"AddressReadableAndSessionGoesOn", false, false},
};

// What OnSessionAccepted saw of its session.
struct Seen {
    int connected = -1;
    int localResult = -1;
    std::wstring localPort;
    int remoteResult = -1;
    std::wstring remoteAddress;
};

class AcceptTest : public ::testing::TestWithParam<std::tuple<int, AcceptCase>> {
protected:
    int Type() const { return std::get<0>(GetParam()); }
    AcceptCase Case() const { return std::get<1>(GetParam()); }

    // Listens on the loopback interface and, for TCP, connects a peer; the accepted session's id.
    uint64 AcceptOne() {
        const AcceptCase c = Case();
        service.events.onAccepted = [this, c](ComService* s, const uint64& id) {
            seen.connected = s->IsConnected(id);
            std::wstring address;
            seen.localResult = s->GetSessionLocalAddress(id, address, seen.localPort);
            std::wstring port;
            seen.remoteResult = s->GetSessionRemoteAddress(id, seen.remoteAddress, port);
            if (c.send) sendResult = s->Send(id, buffer, sizeof buffer);
            if (c.close) closeResult = s->CloseSession(id);
        };
        EXPECT_EQ(0, service->AddListener(Type(), L"127.0.0.1:0"));
        EXPECT_EQ(0, service->Start());
        if (service.events.listenStarted.size() != 1) return 0;
        port = PortOf(service.events.listenStarted[0]);
        if (Type() == 4) peer = RawConnect(AF_INET, "127.0.0.1", port);
        if (!service.events.Await([&] { return service.events.accepted.size() == 1; })) return 0;
        return service.events.accepted[0];
    }

    NetService service;
    Seen seen;
    unsigned char buffer[16] = {'r', 'e', 'f', 'u', 's', 'e', 'd'};
    int sendResult = -1;
    int closeResult = -1;
    unsigned short port = 0;
    RawSocket peer;  // TCP only
};

TEST_P(AcceptTest, SessionIsConnectedInsideTheReportAndACloseFromThereWins) {
    const AcceptCase c = Case();
    const uint64 id = AcceptOne();
    ASSERT_NE(0u, id);
    EXPECT_EQ(1, seen.connected);
    EXPECT_EQ(0, seen.localResult);
    EXPECT_EQ(std::to_wstring(port), seen.localPort);
    if (Type() == 4) {
        EXPECT_EQ(0, seen.remoteResult);
        EXPECT_EQ(L"127.0.0.1", seen.remoteAddress);
    } else {
        EXPECT_EQ(1003, seen.remoteResult);  // a receiving session has no peer
    }

    if (!c.close) {
        EXPECT_EQ(1, service->IsConnected(id));
        if (Type() == 4) {
            SendAll(peer, "ping");
        } else {
            RawSocket sender = RawBound(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
            SendDatagram(sender, port, "ping");
        }
        EXPECT_TRUE(service.events.Await([&] { return service.events.received[id] == "ping"; }));
        return;
    }

    EXPECT_EQ(0, closeResult);
    ASSERT_TRUE(service.events.Await([&] { return service.events.Disconnects(id) == 1; }));
    EXPECT_TRUE(Eventually([&] { return service->GetSessionCount() == 0; }));
    EXPECT_EQ(0, service->IsConnected(id));
    if (Type() == 4) {
        // The peer sees the end of the stream, and nothing before it.
        EXPECT_TRUE(AwaitEndOfStream(peer));
    }
    if (c.send && Type() == 5) {
        // A receiving session cannot send: the buffer stays the caller's.
        EXPECT_EQ(1, sendResult);
        EXPECT_EQ(0u, service.events.ReturnedCount());
    } else if (c.send) {
        EXPECT_EQ(0, sendResult);
        std::lock_guard<std::recursive_mutex> guard(service.events.lock);
        ASSERT_EQ(1u, service.events.returned.size());
        EXPECT_FALSE(service.events.returned[0].sent);
        EXPECT_EQ(buffer, service.events.returned[0].data);
        EXPECT_EQ(0u, service.events.returned[0].written);
    }
    service.Destroy();
    EXPECT_EQ(1, service.events.Disconnects(id));
}

INSTANTIATE_TEST_SUITE_P(
    TcpAndUdp, AcceptTest, ::testing::Combine(::testing::Values(4, 5), ::testing::ValuesIn(kAcceptCases)),
    [](const ::testing::TestParamInfo<std::tuple<int, AcceptCase>>& info) {
        return std::string(std::get<0>(info.param) == 4 ? "Tcp" : "Udp") +
               std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace Vorn
