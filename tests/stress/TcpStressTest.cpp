#include "Platform/ComService/ComService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StressSupport.h"

namespace VornStress {
namespace {

// Buffers of one payload, each send of a session at its own offset so that each has its own
// pointer; big enough that the last of them is still being written when the session closes.
class Payload {
public:
    explicit Payload(uint64 size) : bytes(MakeStream(7, size)) {}
    // The k-th buffer: from offset k to the end.
    unsigned char* Data(int k) { return bytes.data() + k; }
    uint64 Size(int k) const { return bytes.size() - k; }

private:
    std::vector<unsigned char> bytes;
};

// A server service listening on a free loopback port and a client service, each with its own
// observer and both feeding one ledger. The leak check's baseline is taken before either exists.
class TcpStress : public ::testing::Test {
protected:
    void SetUp() override {
        server = MakeService(serverEvents, {Tcp});
        client = MakeService(clientEvents, {Tcp});
        ASSERT_TRUE(server && client);
    }

    void TearDown() override {
        client.reset();
        server.reset();
        ledger.ExpectBalanced();
        leaks.Verify();
    }

    // Listens on a port that was free a moment ago, retrying when another process took it.
    void Listen() {
        for (int attempt = 0; attempt < 20 && port.empty(); ++attempt) {
            const std::wstring candidate = std::to_wstring(FreeTcpPort());
            if (server->AddListener(Tcp, candidate) != 0) continue;
            if (server->StartListenByType(Tcp) == 0) {
                port = candidate;
            }
        }
        ASSERT_FALSE(port.empty());
    }

    // Destroys the services when a test body ends, before the locals that its hooks use.
    struct ServicesGuard {
        TcpStress& test;
        ~ServicesGuard() {
            test.client.reset();
            test.server.reset();
        }
    };

    // Every session of both services has ended and left the tables.
    void ExpectAllEnded() {
        EXPECT_TRUE(serverEvents.WaitFor([&] { return serverEvents.open.empty(); }));
        EXPECT_TRUE(clientEvents.WaitFor([&] { return clientEvents.open.empty(); }));
        EXPECT_TRUE(Eventually([&] { return server->GetSessionCount() == 0; }));
        EXPECT_TRUE(Eventually([&] { return client->GetSessionCount() == 0; }));
        EXPECT_TRUE(Eventually([&] { return ledger.Outstanding() == 0; }));
    }

    LeakCheck leaks;
    Ledger ledger;
    Observer serverEvents{ledger};
    Observer clientEvents{ledger};
    std::wstring port;
    // What the sessions send; declared before the services so that they outlive them.
    Payload payload{4 << 20};
    std::unique_ptr<Exchange> exchange;
    ServicePtr server;
    ServicePtr client;
};

// Connects and closes again and again, a few sessions at a time, with buffers in flight in both
// directions when the close comes. The client ends its sessions in three ways, in turn: right
// after queueing its sends (from inside OnSessionConnected), while the connect is still under
// way, and on the first bytes from the server. The server sends to every session it accepts and
// closes every other one at once itself, racing the client's close.
TEST_F(TcpStress, ConnectsAndClosesInALoopWithSendsInFlight) {
    enum Ending { CloseWhenConnected, CloseWhileConnecting, CloseOnFirstBytes };
    const int total = Scale(1000);
    const int atOnce = 8;
    std::mutex lock;
    std::map<uint64, Ending> endings;  // guarded by lock
    const auto endingOf = [&](uint64 id) {
        std::lock_guard<std::mutex> guard(lock);
        return endings.at(id);
    };
    std::atomic<int> accepted(0);
    ServicesGuard guard{*this};

    clientEvents.onOpened = [&](ComService* service, uint64 id) {
        for (int k = 0; k < 3; ++k) ledger.Send(service, id, payload.Data(k), payload.Size(k));
        if (endingOf(id) == CloseWhenConnected) service->CloseSession(id);
    };
    clientEvents.onData = [&](ComService* service, uint64 id, unsigned char*, uint64) {
        if (endingOf(id) == CloseOnFirstBytes) service->CloseSession(id);
    };
    // The server sends to every session and closes every other one at once itself.
    serverEvents.onOpened = [&](ComService* service, uint64 id) {
        ledger.Send(service, id, payload.Data(0), payload.Size(0));
        if (++accepted % 2 == 0) service->CloseSession(id);
    };
    Listen();

    for (int i = 0; i < total; ++i) {
        ASSERT_TRUE(clientEvents.WaitFor([&] { return i - clientEvents.disconnected < atOnce; }))
            << "after " << i << " connects";
        uint64 id = client->NewSessionId();
        const Ending ending = static_cast<Ending>(i % 3);
        {
            std::lock_guard<std::mutex> endingGuard(lock);
            endings[id] = ending;
        }
        ASSERT_EQ(0, client->Connect(Tcp, L"127.0.0.1", port, &id, nullptr));
        if (ending == CloseWhileConnecting) client->CloseSession(id);
    }
    ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.disconnected == total; }));
    ExpectAllEnded();
    EXPECT_EQ(serverEvents.Accepted(), serverEvents.Disconnected());
    // Every connect that was not closed at once reached the listener.
    EXPECT_GE(clientEvents.Connected(), total - (total + 1) / 3);
    EXPECT_GT(ledger.CanceledCount(), 0u);
}

// 200 sessions open at the same time, each sending a checked stream both ways.
TEST_F(TcpStress, ConcurrentSessionsExchangeBothWays) {
    const int sessions = Scale(200);
    exchange.reset(new Exchange(ledger, 64 * 1024 + 8, 4));
    exchange->Install(serverEvents);
    exchange->Install(clientEvents);
    Listen();

    std::vector<uint64> ids(sessions, 0);
    for (uint64& id : ids) ASSERT_EQ(0, client->Connect(Tcp, L"127.0.0.1", port, &id, nullptr));
    EXPECT_TRUE(Eventually([&] { return exchange->Complete() == 2 * sessions; }))
        << exchange->Complete() << " of " << 2 * sessions << " streams complete";
    EXPECT_EQ(0, exchange->Corrupt());
    EXPECT_EQ(static_cast<uint64>(sessions), client->GetConnectedSessionCount());
    EXPECT_EQ(static_cast<uint64>(sessions), server->GetConnectedSessionCount());

    // Each end received the stream of exactly one peer, and every stream arrived once.
    const std::set<uint64> sending = exchange->SessionsSending();
    const std::multiset<uint64> tags = exchange->TagsReceived();
    EXPECT_EQ(std::multiset<uint64>(sending.begin(), sending.end()), tags);

    EXPECT_EQ(0, client->CloseAllSessions());
    ExpectAllEnded();
    EXPECT_EQ(ledger.Handed(), ledger.SentCount());
}

// A raw loopback socket that connects or listens, never reads unless asked, and can end with a
// reset instead of an orderly close.
class RawPeer {
public:
    ~RawPeer() {
        if (fd >= 0) ::close(fd);
    }
    bool Connect(unsigned short port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        SmallReceiveBuffer();
        sockaddr_in address = Loopback(port);
        return fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Listens on a fresh port; returns it, 0 on failure.
    unsigned short Listen() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        if (listener < 0 ||
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (listener >= 0) ::close(listener);
            return 0;
        }
        listening = listener;
        return ntohs(address.sin_port);
    }
    bool AcceptOne() {
        pollfd ready{listening, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(kBound.count() * 1000)) != 1) return false;
        fd = ::accept(listening, nullptr, nullptr);
        ::close(listening);
        listening = -1;
        SmallReceiveBuffer();
        return fd >= 0;
    }
    // Waits until bytes have arrived and reads some of them: the service's write is under way.
    bool ReadSome() {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(kBound.count() * 1000)) != 1) return false;
        char chunk[4096];
        return ::recv(fd, chunk, sizeof chunk, 0) > 0;
    }
    // Closes with a reset: unread bytes are dropped and the service's next write fails.
    void Reset() {
        linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd);
        fd = -1;
    }

private:
    static sockaddr_in Loopback(unsigned short port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    void SmallReceiveBuffer() {
        const int size = 4096;
        if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }

    int fd = -1;
    int listening = -1;
};

// The service writes buffers far larger than the socket takes while the peer resets the
// connection in the middle of the write: every buffer comes back once, the one under way and
// those behind it as canceled, and the session ends. Both as the accepting and as the connecting
// end, again and again.
TEST_F(TcpStress, PeerResetsInTheMiddleOfAWrite) {
    const int rounds = Scale(40);
    Listen();
    for (int round = 0; round < rounds; ++round) {
        const bool accepting = round % 2 == 0;
        ComService* service = accepting ? server.get() : client.get();
        Observer& events = accepting ? serverEvents : clientEvents;
        const int endedBefore = events.Disconnected();

        RawPeer peer;
        uint64 id = 0;
        if (accepting) {
            ASSERT_TRUE(peer.Connect(static_cast<unsigned short>(std::stoi(port))));
            ASSERT_TRUE(events.WaitFor([&] { return events.open.size() == 1; }));
            id = *events.open.begin();
        } else {
            const unsigned short rawPort = peer.Listen();
            ASSERT_NE(0, rawPort);
            ASSERT_EQ(0,
                      client->Connect(Tcp, L"127.0.0.1", std::to_wstring(rawPort), &id, nullptr));
            ASSERT_TRUE(peer.AcceptOne());
            ASSERT_TRUE(events.WaitFor([&] { return events.open.count(id) == 1; }));
        }
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(0, ledger.Send(service, id, payload.Data(k), payload.Size(k)));
        }
        ASSERT_TRUE(peer.ReadSome());
        peer.Reset();
        ASSERT_TRUE(events.WaitFor([&] { return events.disconnected == endedBefore + 1; }))
            << "round " << round;
        EXPECT_TRUE(Eventually([&] { return service->GetSessionCount() == 0; }));
        EXPECT_TRUE(Eventually([&] { return ledger.Outstanding() == 0; })) << "round " << round;
    }
    EXPECT_GE(ledger.CanceledCount(), static_cast<uint64>(rounds));
}

}  // namespace
}  // namespace VornStress
