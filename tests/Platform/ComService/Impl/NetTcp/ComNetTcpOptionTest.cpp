// The TCP socket settings: the defaults of every connected and accepted socket, the option of a
// connect and of a listener, the connect timeout, keep-alive against a peer that vanishes, and
// connecting to a name resolved on the run thread.

#include <netinet/tcp.h>

#include <chrono>

#include <gtest/gtest.h>

#include "Bases/Text.h"
#include "Platform/ComService/ComListenerSessionOption.h"
#include "Platform/ComService/ComNetTcpSessionOption.h"
#include "Platform/ComService/ComService.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpIoService.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpListener.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpSession.h"
#include "Platform/ComService/Impl/NetTcp/NetNamespace.h"
#include "Platform/ComService/Support/NetTestSupport.h"
#include "Platform/ComService/Support/UniqueName.h"
#include "tests/Bases/LogCapture.h"

namespace Vorn {
namespace {

using namespace NetTest;

// Asks the kernel for the option's value on the session's own descriptor, so a test sees what
// really reached the socket and not what the session remembers. The static cast holds only for
// sessions made by a ComNetTcpIoService. A failed getsockopt gives -1, which fits none of the
// values expected below, so it fails the check.
int SocketInt(const boost::shared_ptr<ComSession>& session, int level, int name) {
    const int fd =
        boost::static_pointer_cast<ComNetTcpSession>(session)->GetSocket().native_handle();
    int value = -1;
    socklen_t length = sizeof value;
    if (getsockopt(fd, level, name, &value, &length) != 0) return -1;
    return value;
}

class TcpOptionTest : public ::testing::Test {
protected:
    TcpOptionTest() : transport(new ComNetTcpIoService(4)) {}
    // Stop comes first, while the listener and the accepted sessions still exist. The transport
    // itself is destroyed after this body, as a member.
    ~TcpOptionTest() override {
        transport->Stop();
        recorder.ForgetAccepted();
        listener.reset();
    }

    boost::shared_ptr<ComSession> NewClient() {
        boost::shared_ptr<ComSession> session;
        transport->CreateSession(session, nullptr);
        session->SetObserver(&recorder);
        return session;
    }

    // The option has to be on the listener before it starts to listen, so that the first accepted
    // socket gets it too. The cast to a reference throws if the listener takes no accept option,
    // which fails the test at that point.
    unsigned short Listen(ComSessionOption* acceptOption = nullptr) {
        transport->CreateListener(listener);
        listener->SetObserver(&recorder);
        if (acceptOption != nullptr) {
            EXPECT_EQ(0,
                      dynamic_cast<ComAcceptOptionTaker&>(*listener).SetAcceptOption(acceptOption));
        }
        return ListenOnFreePort(*listener);
    }

    // {client, server}, both connected.
    std::pair<boost::shared_ptr<ComSession>, boost::shared_ptr<ComSession>> Pair(
        unsigned short port, ComSessionOption* option) {
        // Several pairs may share one listener, so the wait is for growth beyond this count and
        // not for a fixed number: the third pair of a test starts at 2 and waits for 3. Pairs are
        // made one at a time, which makes the last accepted session the partner of this client.
        const size_t before = recorder.Accepted().size();
        auto client = NewClient();
        EXPECT_EQ(0, client->Connect(L"127.0.0.1", std::to_wstring(port), option));
        EXPECT_TRUE(recorder.Await([&] { return recorder.Accepted().size() > before; }));
        // The kernel can finish the handshake and the listener can accept before the client
        // session has handled its own connect, so the client's state is polled.
        EXPECT_TRUE(Eventually([&] { return client->IsConnected() == 1; }));
        return {client, recorder.Accepted().back()};
    }

    // Declared first and therefore destroyed last: sessions and listener hold a plain pointer to
    // it, and it has to outlive the transport that runs them.
    Recorder recorder;
    std::unique_ptr<ComNetTcpIoService> transport;
    boost::shared_ptr<ComListener> listener;
};

TEST_F(TcpOptionTest, EveryConnectedAndAcceptedSocketHasNoDelayUnlessTheOptionSaysOtherwise) {
    const unsigned short port = Listen();
    TestOption plain(0);
    ComNetTcpSessionOption off;
    off.SetNoDelay(false);
    // Each row changes the client's side only. The listener has no option, so the accepted socket
    // is expected to have no-delay on in all three rows, also when the client turned its own off.
    const struct {
        const char* name;
        ComSessionOption* option;
        int clientNoDelay;
    } cases[] = {{"no option", nullptr, 1},
                 {"a plain option", &plain, 1},
                 {"no-delay off", &off, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto both = Pair(port, c.option);
        ASSERT_TRUE(both.second);
        EXPECT_EQ(c.clientNoDelay, SocketInt(both.first, IPPROTO_TCP, TCP_NODELAY));
        EXPECT_EQ(1, SocketInt(both.second, IPPROTO_TCP, TCP_NODELAY));
        // Keep-alive is off on a new socket, and none of these options asks for it.
        EXPECT_EQ(0, SocketInt(both.first, SOL_SOCKET, SO_KEEPALIVE));
    }
}

TEST_F(TcpOptionTest, ConnectAndListenerOptionsReachTheirSockets) {
    // The two options differ on purpose in idle time (7 and 11) and in no-delay, so a value that
    // reached the wrong side would show.
    ComNetTcpSessionOption accepted;
    accepted.SetKeepAlive(true);
    accepted.SetKeepAliveIdle(7);
    accepted.SetNoDelay(false);
    accepted.SetBufferSize(300000);
    const unsigned short port = Listen(&accepted);

    // The client is bound to a chosen local port, which can be compared with the port the session
    // reports. Zero means that no free port was found.
    const unsigned short localPort = FreePort(SOCK_STREAM);
    ASSERT_NE(0, localPort);
    ComNetTcpSessionOption client;
    client.SetKeepAlive(true);
    client.SetKeepAliveIdle(11);
    client.SetKeepAliveInterval(3);
    client.SetKeepAliveCount(4);
    client.SetLocalAddress(L"127.0.0.1");
    client.SetLocalPort(localPort);
    client.SetSocketSendBufferSize(64 * 1024);
    client.SetSocketReceiveBufferSize(96 * 1024);
    auto both = Pair(port, &client);
    ASSERT_TRUE(both.second);

    EXPECT_EQ(1, SocketInt(both.first, SOL_SOCKET, SO_KEEPALIVE));
    EXPECT_EQ(11, SocketInt(both.first, IPPROTO_TCP, TCP_KEEPIDLE));
    EXPECT_EQ(3, SocketInt(both.first, IPPROTO_TCP, TCP_KEEPINTVL));
    EXPECT_EQ(4, SocketInt(both.first, IPPROTO_TCP, TCP_KEEPCNT));
    // The system may round the buffers up (Linux doubles them), never below what was asked.
    EXPECT_GE(SocketInt(both.first, SOL_SOCKET, SO_SNDBUF), 64 * 1024);
    EXPECT_GE(SocketInt(both.first, SOL_SOCKET, SO_RCVBUF), 96 * 1024);
    std::wstring address;
    std::wstring portText;
    ASSERT_EQ(0, both.first->GetLocalAddress(address, portText));
    EXPECT_EQ(std::to_wstring(localPort), portText);

    EXPECT_EQ(1, SocketInt(both.second, SOL_SOCKET, SO_KEEPALIVE));
    EXPECT_EQ(7, SocketInt(both.second, IPPROTO_TCP, TCP_KEEPIDLE));
    EXPECT_EQ(0, SocketInt(both.second, IPPROTO_TCP, TCP_NODELAY));
    // The listener's buffer size sizes the accepted session's receive buffer.
    std::vector<unsigned char> big(600000, 'x');
    // 600000 bytes cannot fit into one read of 300000, so the upper bound below is really tested.
    // The lower bound is the 51200 bytes a session reads without an option: a single larger read
    // proves that the listener's size replaced it.
    ASSERT_EQ(0, both.first->Send(big.data(), big.size()));
    ASSERT_TRUE(recorder.Await(
        [&] { return recorder.BytesCount(both.second->GetSessionId()) == big.size(); }));
    EXPECT_LE(recorder.LargestReceive(both.second->GetSessionId()), 300000u);
    EXPECT_GT(recorder.LargestReceive(both.second->GetSessionId()), 51200u);
}

TEST_F(TcpOptionTest, LocalAddressThatIsNotThisMachinesEndsTheConnectAsFailed) {
    VornTest::LogCapture log;
    // A real listener waits at the target, so the connect would succeed if the local address were
    // ignored.
    const unsigned short port = Listen();
    ComNetTcpSessionOption option;
    option.SetLocalAddress(L"192.0.2.1");  // documentation range: never a local address
    auto client = NewClient();
    const uint64 id = client->GetSessionId();
    // Connect still returns 0: the failure is reported later, as a Disconnected event with no
    // Connected before it, and leaves one log record.
    ASSERT_EQ(0, client->Connect(L"127.0.0.1", std::to_wstring(port), &option));
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, id) == 1; }));
    EXPECT_EQ(0, recorder.Count(Event::Connected, id));
    EXPECT_EQ(ComSession::StatusClosed, client->GetStatus());
    EXPECT_EQ(1u, log.Records().size());
}

TEST_F(TcpOptionTest, ConnectThatCannotCompleteEndsAsFailedOnceItsTimeoutPasses) {
    VornTest::LogCapture log;
    // A listener whose backlog is full answers no handshake: the connect would wait for the
    // system's own limit, minutes.
    RawSocket full = RawListen(AF_INET, "127.0.0.1", 0, 0);
    ASSERT_GE(full.Fd(), 0);
    const unsigned short port = LocalPort(full.Fd());
    // Linux queues one connection even with a backlog of 0. This one takes that place, so the
    // handshake of the session under test gets no answer.
    RawSocket filler = RawConnect(AF_INET, "127.0.0.1", port);
    ComNetTcpSessionOption option;
    option.SetConnectTimeout(400);

    auto client = NewClient();
    const uint64 id = client->GetSessionId();
    // Taken before Connect, so the measured time includes the whole timeout and cannot come out
    // below 400 ms.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, client->Connect(L"127.0.0.1", std::to_wstring(port), &option));
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, id) == 1; }));
    const auto took = std::chrono::steady_clock::now() - start;
    // If the system let the connection in after all, there is no timeout to observe.
    if (recorder.Count(Event::Connected, id) != 0)
        GTEST_SKIP() << "this system accepted beyond the backlog";
    EXPECT_GE(took, std::chrono::milliseconds(400));
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_EQ(ComSession::StatusClosed, client->GetStatus());
    // Once the session is idle, no handler of it is left to run, so the second count shows that
    // the timeout and the abandoned connect did not both report an end.
    ASSERT_TRUE(AwaitIdle(client));
    EXPECT_EQ(1, recorder.Count(Event::Disconnected, id));
    ASSERT_EQ(1u, log.Records().size());
    EXPECT_NE(std::wstring::npos, log.Records()[0].text.find(L"timed out"));
}

TEST_F(TcpOptionTest, KeepAliveFindsAPeerThatVanishedWithoutAWord) {
    NetNamespace space;
    if (!space.Made()) GTEST_SKIP() << space.Why();
    RawSocket farListener = space.ListenInside();
    ASSERT_GE(farListener.Fd(), 0);
    ComNetTcpSessionOption option;
    option.SetKeepAlive(true);
    // With these values the first probe goes out after 1 s of silence, and two unanswered probes 1
    // s apart end the connection.
    option.SetKeepAliveIdle(1);
    option.SetKeepAliveInterval(1);
    option.SetKeepAliveCount(2);
    option.SetConnectTimeout(10000);
    auto client = NewClient();
    const uint64 id = client->GetSessionId();
    ASSERT_EQ(0, client->Connect(mbs_to_tcs(space.FarAddress()),
                                 std::to_wstring(LocalPort(farListener.Fd())), &option));
    // Held until the end of the test: closing it earlier would send an orderly end, and the
    // session would not need keep-alive to notice.
    RawSocket peer = RawAccept(farListener);
    ASSERT_GE(peer.Fd(), 0);
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Connected, id) == 1; }));

    // After the cut neither a FIN nor a reset can get through, and the client sends nothing
    // itself, so only the probes can discover the loss.
    ASSERT_TRUE(space.CutLink());
    const auto cut = std::chrono::steady_clock::now();
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, id) == 1; }));
    // idle + interval x count is 3 s; the bound leaves room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - cut, std::chrono::seconds(15));
    EXPECT_EQ(ComSession::StatusClosed, client->GetStatus());
}

TEST_F(TcpOptionTest, NameIsResolvedOnTheRunThreadAndImpossibleNamesAreRefusedAtOnce) {
    const unsigned short port = Listen();
    auto client = NewClient();
    const uint64 id = client->GetSessionId();
    // "localhost" is the system's own entry, never a query to a name server.
    ASSERT_EQ(0, client->Connect(L"localhost", std::to_wstring(port), nullptr));
    EXPECT_EQ(ComSession::StatusOpening, client->GetStatus());
    // Waits for either outcome, so a failed connect ends the wait at once and the next check tells
    // which one it was.
    ASSERT_TRUE(recorder.Await([&] {
        return recorder.Count(Event::Connected, id) + recorder.Count(Event::Disconnected, id) == 1;
    }));
    EXPECT_EQ(1, recorder.Count(Event::Connected, id));
    ASSERT_EQ(0, client->Close());
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, id) == 1; }));

    // A DNS label has at most 63 characters and a whole name at most 253. The hosts below break
    // this with a label of 64, with an empty label between two dots beside a long one, and with
    // 254 characters in a row.
    const std::wstring longLabel(64, L'x');
    for (const std::wstring& host :
         {longLabel + L".example", L"a.." + longLabel, std::wstring(254, L'a')}) {
        // The refusal is Connect's own result, and the session stays closed as Close left it
        // instead of going to opening.
        EXPECT_EQ(1008, client->Connect(host, L"80", nullptr));
        EXPECT_EQ(ComSession::StatusClosed, client->GetStatus());
    }
}

TEST(TcpListenerOptionTest, TheServiceHandsTheOptionToTheListenerUnderItsKey) {
    ComService* service = nullptr;
    ASSERT_EQ(0, CreateComService(service));
    ASSERT_EQ(0, service->AddIoService(4));
    ASSERT_EQ(0, service->AddIoService(2));
    // Start is not called in this test; the address serves as the key under which the listener is
    // looked up, so it has to match as text.
    ASSERT_EQ(0, service->AddListener(4, L"127.0.0.1:0"));
    const std::wstring heapName = Testing::UniqueName("tcp-option-heap");
    ASSERT_EQ(0, service->AddListener(2, heapName));
    ComNetTcpSessionOption option;
    TestOption plain(0);
    EXPECT_EQ(0, SetListenerSessionOption(service, 4, L"127.0.0.1:0", &option));
    EXPECT_EQ(0, SetListenerSessionOption(service, 4, L"127.0.0.1:0", &plain));
    // The results tell two cases apart: 1 when no listener is found under the transport number and
    // address, 104 when the listener found takes no such option or when the option or the service
    // is null.
    EXPECT_EQ(1, SetListenerSessionOption(service, 4, L"127.0.0.1:1", &option));
    EXPECT_EQ(1, SetListenerSessionOption(service, 9, L"127.0.0.1:0", &option));
    EXPECT_EQ(104, SetListenerSessionOption(service, 2, heapName, &option));
    EXPECT_EQ(104, SetListenerSessionOption(service, 4, L"127.0.0.1:0", nullptr));
    EXPECT_EQ(104, SetListenerSessionOption(nullptr, 4, L"127.0.0.1:0", &option));
    DestroyComService(service);
}

}  // namespace
}  // namespace Vorn
