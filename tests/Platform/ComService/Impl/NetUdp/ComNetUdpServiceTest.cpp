/*
 * Exercises UDP, with TCP beside it, through the ComService interface, using plain loopback
 * sockets as the peers. The fixture sets one observer before a test adds a transport, and the
 * tests compare its counters with what the peers did. Return codes are checked at once, while
 * effects that come later are polled with Eventually. Each test first adds its transports by
 * number: 5 takes datagrams, 4 takes streams.
 */
#include "Platform/ComService/ComService.h"

#include <atomic>

#include <gtest/gtest.h>

#include "Platform/ComService/ComServiceObserver.h"
#include "Platform/ComService/Support/RawSockets.h"

namespace Vorn {
namespace {

using namespace NetTest;

// The counters are atomic because reports can come from a thread other than the test's.
class CountingObserver : public ComServiceObserver {
public:
    int OnListenStarted(ComService*, int, const std::wstring&) override { return 0; }
    int OnListenStopped(ComService*, int, const std::wstring&) override { return 0; }
    int OnSessionAccepted(ComService*, int, const std::wstring&, const uint64&) override {
        ++accepted;
        return 0;
    }
    int OnSessionConnected(ComService*, const uint64&) override { return 0; }
    int OnSessionDisconnected(ComService*, const uint64&, int) override {
        ++disconnected;
        return 0;
    }
    int OnSessionSent(ComService*, const uint64&, unsigned char*, uint64, uint64) override {
        return 0;
    }
    int OnMsgReceived(ComService*, const uint64&, ComMsg*) override { return 0; }
    int OnDataReceived(ComService*, const uint64&, unsigned char*, uint64 size) override {
        // Adds up bytes, not calls: one datagram holding "datagram" makes 8.
        received += static_cast<int>(size);
        return 0;
    }
    int OnMsgSending(ComService*, const uint64&, ComMsg*) override { return 0; }
    int OnReserved() override { return 0; }
    int OnSessionSendCanceled(ComService*, const uint64&, unsigned char*, uint64, uint64) override {
        return 0;
    }

    std::atomic<int> accepted{0};
    std::atomic<int> disconnected{0};
    std::atomic<int> received{0};
};

class NetServiceTest : public ::testing::Test {
protected:
    NetServiceTest() {
        CreateComService(service);
        service->Initialize();
        service->SetObserver(&observer);
    }
    // The service is destroyed in the destructor's body, before the members go, so the observer
    // outlives it.
    ~NetServiceTest() override { DestroyComService(service); }

    CountingObserver observer;
    ComService* service = nullptr;
};

TEST_F(NetServiceTest, CloseOfIdleUdpSenderEndsItAndItLeavesTheTables) {
    ASSERT_EQ(0, service->AddIoService(5));
    RawSocket receiver = RawBound(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
    uint64 id = 0;
    ASSERT_EQ(0, service->Connect(5, L"127.0.0.1", std::to_wstring(LocalPort(receiver.Fd())), &id,
                                  nullptr));
    ASSERT_EQ(1u, service->GetSessionCount());
    // The sender has nothing outstanding, so the transport's run thread has ended by now or soon.
    ASSERT_EQ(0, service->CloseSession(id));
    EXPECT_TRUE(Eventually([&] { return observer.disconnected == 1; }));
    // Awaited on its own: the report and the removal from the table need not come at the same
    // moment.
    EXPECT_TRUE(Eventually([&] { return service->GetSessionCount() == 0; }));
}

TEST_F(NetServiceTest, ListenersListenAfterRepeatedStartAndAfterStopThenStart) {
    ASSERT_EQ(0, service->AddIoService(4));
    ASSERT_EQ(0, service->AddIoService(5));
    unsigned short tcp = 0;
    unsigned short udp = 0;
    // A port found free can be taken before Start binds it, so after a failed Start both listeners
    // are dropped and a new pair of ports is tried.
    for (int attempt = 0; attempt < 50; ++attempt) {
        tcp = FreePort(SOCK_STREAM);
        udp = FreePort(SOCK_DGRAM);
        service->AddListener(4, std::to_wstring(tcp));
        service->AddListener(5, std::to_wstring(udp));
        if (service->Start() == 0) break;
        service->RemoveAllListeners();
    }
    EXPECT_EQ(0, service->Start());
    EXPECT_EQ(1, observer.accepted.load());  // the UDP listener's one receiving session
    EXPECT_EQ(0, service->Stop());
    EXPECT_EQ(0, service->Start());

    RawSocket peer = RawConnect(AF_INET, "127.0.0.1", tcp);
    // The UDP session from the first start plus this TCP peer make 2: the restart adds no second
    // UDP session.
    EXPECT_TRUE(Eventually([&] { return observer.accepted == 2; }));
    RawSocket sender = RawBound(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
    SendDatagram(sender, udp, "datagram");
    EXPECT_TRUE(Eventually([&] { return observer.received == 8; }));
}

}  // namespace
}  // namespace Vorn
