// What a server may do with a new session from inside OnSessionAccepted, on every listening
// transport, through the public API: read the session's addresses there, queue a buffer, and turn
// the peer away by closing the session there. One table of cases, run on each transport; what
// differs between the transports is data of the transport's row.

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/ComService/ComService.h"
#include "Platform/ComService/ComServiceObserver.h"
#include "Platform/ComService/Support/RawSockets.h"
#include "Platform/ComService/Support/Recorder.h"
#include "Platform/ComService/Support/ServiceSupport.h"

namespace Vorn {
namespace {

using Clock = std::chrono::steady_clock;
using NetTest::RawSocket;
using Testing::Event;
using Testing::Eventually;
using Testing::Recorder;

// How a transport's peer is made, and how it sees the end of a session the server turned away.
enum class PeerKind {
    Service,   // a client session of a second service: its OnSessionDisconnected
    Stream,    // a plain TCP socket: the end of the stream
    Datagram,  // a plain UDP socket sending to the listener's one receiving session: no peer end
};

struct Transport {
    const char* name;
    int type;
    PeerKind peer;
    bool connectedInAccepted;       // IsConnected inside OnSessionAccepted
    bool hasRemoteAddress;          // a UDP receiving session has none (1003)
    bool sendsInAccepted;           // shm (before its open) and a UDP receiving session refuse
                                    // a Send there with 1
    bool acceptedReportsConnected;  // heap and shm report OnSessionConnected for the accepted end
    bool peerMayConnectFirst;       // a refused heap client may report connected before its end
};

const Transport kTransports[] = {
    {"Heap", 2, PeerKind::Service, false, true, true, true, true},
    {"Shm", 3, PeerKind::Service, false, true, false, true, false},
    {"Tcp", 4, PeerKind::Stream, true, true, true, false, false},
    {"Udp", 5, PeerKind::Datagram, true, false, false, false, false},
};

enum class Close { None, Session, ByType, All };

// What the server does inside OnSessionAccepted, after reading the session's addresses.
struct Case {
    const char* name;
    bool sends;  // queues a buffer, which must come back canceled when the session is closed
    Close close;
};

void PrintTo(const Transport& transport, std::ostream* out) { *out << transport.name; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"NotClosedGoesOn", false, Close::None},        {"CloseSession", false, Close::Session},
    {"SendThenCloseSession", true, Close::Session}, {"CloseSessionsByType", false, Close::ByType},
    {"CloseAllSessions", false, Close::All},
};

// What OnSessionAccepted saw and got back; written on the transport's thread before the accept
// is recorded, read by the test after it has waited for that record.
struct Seen {
    int connected = -1;
    int localResult = -1;
    std::wstring localAddress, localPort;
    int remoteResult = -1;
    std::wstring remoteAddress, remotePort;
    int sendResult = -1;
    int closeResult = -1;
};

int CloseFromAccepted(Close close, ComService* service, int type, uint64 id) {
    switch (close) {
        case Close::Session:
            return service->CloseSession(id);
        case Close::ByType:
            return service->CloseSessionsByType(type);
        case Close::All:
            return service->CloseAllSessions();
        case Close::None:
            break;
    }
    return -1;
}

class AcceptedSessionCloseTest : public ::testing::TestWithParam<std::tuple<Transport, Case>> {
protected:
    const Transport& T() const { return std::get<0>(GetParam()); }
    const Case& C() const { return std::get<1>(GetParam()); }

    void SetUp() override {
        server = Testing::MakeService(serverEvents, T().type);
        ASSERT_NE(nullptr, server);
        if (T().peer == PeerKind::Service) {
            client = Testing::MakeService(clientEvents, T().type);
            ASSERT_NE(nullptr, client);
        }
    }
    void TearDown() override { DestroyServices(); }

    // Every report of either service comes before this returns.
    void DestroyServices() {
        for (ComService** service : {&client, &server}) {
            if (*service != nullptr) DestroyComService(*service);
            *service = nullptr;
        }
    }

    // Heap and shm listen under a fresh name, TCP and UDP on a port the system chooses.
    void Listen() {
        listenPort = Testing::ListenForClients(*server, serverEvents, T().type,
                                               std::string("accepted-close-") + T().name);
        ASSERT_FALSE(listenPort.empty());
    }
    unsigned short Port() const { return static_cast<unsigned short>(std::stoi(listenPort)); }

    // A new peer toward the listener. A heap or shm name takes the next client once the former
    // session has ended, so the connect is tried until it begins.
    void OpenPeer() {
        switch (T().peer) {
            case PeerKind::Service:
                ASSERT_TRUE(Eventually([&] {
                    clientId = 0;
                    connectBegun = Clock::now();
                    return client->Connect(T().type, L"", listenPort, &clientId, nullptr) == 0;
                }));
                break;
            case PeerKind::Stream:
                stream = NetTest::RawConnect(AF_INET, "127.0.0.1", Port());
                break;
            case PeerKind::Datagram:
                break;  // the receiving session exists from Start on
        }
    }

    std::wstring PeerPort() const {
        return T().peer == PeerKind::Stream ? std::to_wstring(NetTest::LocalPort(stream.Fd()))
                                            : listenPort;
    }

    void PeerSends(const std::string& bytes) {
        switch (T().peer) {
            case PeerKind::Service:
                ASSERT_TRUE(clientEvents.Await(
                    [&] { return clientEvents.Count(Event::Connected, clientId) == 1; }));
                clientBytes = bytes;
                ASSERT_EQ(0,
                          client->Send(clientId, reinterpret_cast<unsigned char*>(&clientBytes[0]),
                                       clientBytes.size()));
                break;
            case PeerKind::Stream:
                NetTest::SendAll(stream, bytes);
                break;
            case PeerKind::Datagram:
                NetTest::SendDatagram(NetTest::RawBound(AF_INET, SOCK_DGRAM, "127.0.0.1", 0),
                                      Port(), bytes);
                break;
        }
    }

    // The accepted session `id` is connected and takes the peer's bytes.
    void ExpectGoesOn(uint64 id) {
        if (T().acceptedReportsConnected) {
            ASSERT_TRUE(
                serverEvents.Await([&] { return serverEvents.Count(Event::Connected, id) == 1; }));
        }
        EXPECT_EQ(1, server->IsConnected(id));
        PeerSends("ping");
        EXPECT_TRUE(serverEvents.Await([&] { return serverEvents.BytesOf(id) == "ping"; }));
    }

    void ExpectPeerSeesTheEnd() {
        switch (T().peer) {
            case PeerKind::Service: {
                ASSERT_TRUE(clientEvents.Await(
                    [&] { return clientEvents.Count(Event::Disconnected, clientId) > 0; }));
                const Testing::SessionLog log = clientEvents.Snapshot(clientId);
                EXPECT_EQ(1, log.disconnected);
                EXPECT_EQ(1010, log.endStatus);
                // The client gives up on a partner that never appears 5 s after its connect; an
                // end before that came from the refusal.
                EXPECT_LT(log.ended - connectBegun, std::chrono::seconds(5));
                if (!T().peerMayConnectFirst) {
                    EXPECT_EQ(0, log.connected);
                }
                EXPECT_TRUE(Eventually([&] { return client->GetSessionCount() == 0; }));
                break;
            }
            case PeerKind::Stream:
                EXPECT_TRUE(NetTest::AwaitEndOfStream(stream));
                break;
            case PeerKind::Datagram:
                break;
        }
    }

    Recorder serverEvents, clientEvents;
    ComService* server = nullptr;
    ComService* client = nullptr;  // heap and shm only
    std::wstring listenPort;       // the listener's name, or the port it reports
    uint64 clientId = 0;           // heap and shm: the latest client session
    Clock::time_point connectBegun;
    std::string clientBytes;  // the client's buffer, valid until its service is destroyed
    RawSocket stream;         // TCP: the latest peer
    unsigned char buffer[16] = {'r', 'e', 'f', 'u', 's', 'e', 'd'};
};

// Inside OnSessionAccepted the session's addresses are readable. A close asked for there wins:
// the session ends with one OnSessionDisconnected and never connects, the peer sees the end,
// the service's tables are clean, a buffer queued there comes back canceled, and the listener
// takes the next peer as usual. Without the close the session goes on.
TEST_P(AcceptedSessionCloseTest, ReadsTheSessionAndACloseFromThereWins) {
    const Transport transport = T();
    const Case c = C();
    Seen seen;
    std::atomic<uint64> first(0);
    serverEvents.onServiceAccepted = [&](ComService* service, uint64 id) {
        uint64 none = 0;
        if (!first.compare_exchange_strong(none, id)) return;
        seen.connected = service->IsConnected(id);
        seen.localResult = service->GetSessionLocalAddress(id, seen.localAddress, seen.localPort);
        seen.remoteResult =
            service->GetSessionRemoteAddress(id, seen.remoteAddress, seen.remotePort);
        if (c.sends) seen.sendResult = service->Send(id, buffer, sizeof buffer);
        if (c.close != Close::None) {
            seen.closeResult = CloseFromAccepted(c.close, service, transport.type, id);
        }
    };
    ASSERT_NO_FATAL_FAILURE(Listen());
    ASSERT_NO_FATAL_FAILURE(OpenPeer());
    ASSERT_TRUE(serverEvents.Await([&] { return !serverEvents.AcceptedIds().empty(); }));
    const uint64 id = serverEvents.AcceptedIds().at(0);

    EXPECT_EQ(transport.connectedInAccepted ? 1 : 0, seen.connected);
    EXPECT_EQ(0, seen.localResult);
    EXPECT_EQ(L"127.0.0.1", seen.localAddress);
    EXPECT_EQ(listenPort, seen.localPort);
    if (transport.hasRemoteAddress) {
        EXPECT_EQ(0, seen.remoteResult);
        EXPECT_EQ(L"127.0.0.1", seen.remoteAddress);
        EXPECT_EQ(PeerPort(), seen.remotePort);
    } else {
        EXPECT_EQ(1003, seen.remoteResult);
    }

    if (c.close == Close::None) {
        ExpectGoesOn(id);
    } else {
        EXPECT_EQ(0, seen.closeResult);
        ASSERT_TRUE(
            serverEvents.Await([&] { return serverEvents.Count(Event::Disconnected, id) > 0; }));
        ExpectPeerSeesTheEnd();
        EXPECT_TRUE(Eventually([&] { return server->GetSessionCount() == 0; }));
        EXPECT_EQ(0, server->IsConnected(id));
        EXPECT_EQ(0u, server->GetTotalPendingSendCount());
        EXPECT_EQ(0u, server->GetTotalPendingSendBytes());

        const Testing::SessionLog log = serverEvents.Snapshot(id);
        EXPECT_EQ(0, log.connected);
        EXPECT_EQ(1010, log.endStatus);
        EXPECT_TRUE(log.sent.empty());
        if (c.sends && transport.sendsInAccepted) {
            EXPECT_EQ(0, seen.sendResult);
            ASSERT_EQ(1u, log.canceled.size());
            EXPECT_EQ(buffer, log.canceled[0].data);
            EXPECT_EQ(0u, log.canceled[0].written);
        } else {
            if (c.sends) {
                EXPECT_EQ(1, seen.sendResult);  // the buffer stays the caller's
            }
            EXPECT_TRUE(log.canceled.empty());
        }

        if (transport.peer != PeerKind::Datagram) {
            ASSERT_NO_FATAL_FAILURE(OpenPeer());
            ASSERT_TRUE(serverEvents.Await([&] { return serverEvents.AcceptedIds().size() == 2; }));
            ExpectGoesOn(serverEvents.AcceptedIds().at(1));
        }
    }

    DestroyServices();
    EXPECT_EQ(1, serverEvents.Count(Event::Disconnected, id));
}

INSTANTIATE_TEST_SUITE_P(AllListeningTransports, AcceptedSessionCloseTest,
                         ::testing::Combine(::testing::ValuesIn(kTransports),
                                            ::testing::ValuesIn(kCases)),
                         [](const ::testing::TestParamInfo<std::tuple<Transport, Case>>& caseInfo) {
                             return std::string(std::get<0>(caseInfo.param).name) +
                                    std::get<1>(caseInfo.param).name;
                         });

}  // namespace
}  // namespace Vorn
