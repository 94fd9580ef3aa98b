#include "Platform/ComService/Impl/NetTcp/ComNetTcpSession.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "Bases/SysLog.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpIoService.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpListener.h"
#include "Platform/ComService/Support/NetTestSupport.h"

namespace Vorn {
namespace {

using namespace NetTest;

class TcpTest : public ::testing::Test {
protected:
    TcpTest() : transport(new ComNetTcpIoService(4)) {}
    ~TcpTest() override {
        if (transport) transport->Stop();
        recorder.ForgetAccepted();
        listener.reset();
        transport.reset();
    }

    boost::shared_ptr<ComSession> NewClient() {
        boost::shared_ptr<ComSession> session;
        transport->CreateSession(session, nullptr);
        session->SetObserver(&recorder);
        return session;
    }

    unsigned short Listen() {
        transport->CreateListener(listener);
        listener->SetObserver(&recorder);
        return ListenOnFreePort(*listener);
    }

    // The session of the n-th accepted connection (1-based), once it is there.
    boost::shared_ptr<ComSession> AwaitAccepted(size_t n) {
        if (!recorder.Await([&] { return recorder.Accepted().size() >= n; })) return nullptr;
        return recorder.Accepted()[n - 1];
    }

    // A client session of ours connected to a listener of ours: {client, server}.
    std::pair<boost::shared_ptr<ComSession>, boost::shared_ptr<ComSession>> ConnectedPair(
        unsigned short port, ComSessionOption* option = nullptr) {
        const size_t before = recorder.Accepted().size();
        auto client = NewClient();
        EXPECT_EQ(0, client->Connect(L"127.0.0.1", std::to_wstring(port), option));
        auto server = AwaitAccepted(before + 1);
        EXPECT_TRUE(Eventually([&] { return client->IsConnected() == 1; }));
        return {client, server};
    }

    // A client session of ours connected to a raw socket of the test, once it reports connected:
    // {client, the accepted socket}; no socket when the connect failed.
    std::pair<boost::shared_ptr<ComSession>, RawSocket> ConnectedToRawPeer() {
        RawSocket rawListener = RawListen(AF_INET, "127.0.0.1", 0);
        auto client = NewClient();
        const std::wstring port = std::to_wstring(LocalPort(rawListener.Fd()));
        if (client->Connect(L"127.0.0.1", port, nullptr) != 0) return {client, RawSocket()};
        RawSocket peer = RawAccept(rawListener);
        const uint64 id = client->GetSessionId();
        EXPECT_TRUE(recorder.Await([&] { return recorder.Count(Event::Connected, id) == 1; }));
        return {client, std::move(peer)};
    }

    Recorder recorder;
    std::unique_ptr<ComNetTcpIoService> transport;
    boost::shared_ptr<ComListener> listener;
};

TEST_F(TcpTest, ListenerAcceptsAndSessionsExchangeWithRawPeer) {
    const unsigned short port = Listen();
    ASSERT_NE(0, port);
    EXPECT_EQ(1, recorder.ListenStarted());
    EXPECT_EQ(1, transport->IsStarted());
    EXPECT_EQ(std::to_wstring(port), listener->GetAddress());
    EXPECT_EQ(0, listener->StartListen(std::to_wstring(port)));
    EXPECT_EQ(1007, listener->StartListen(std::to_wstring(port + 1)));
    EXPECT_EQ(1, recorder.ListenStarted());

    RawSocket peer = RawConnect(AF_INET, "127.0.0.1", port);
    auto server = AwaitAccepted(1);
    ASSERT_TRUE(server);
    ASSERT_TRUE(Eventually([&] { return server->IsConnected() == 1; }));
    std::wstring address, remotePort;
    ASSERT_EQ(0, server->GetRemoteAddress(address, remotePort));
    EXPECT_EQ(L"127.0.0.1", address);
    EXPECT_EQ(std::to_wstring(LocalPort(peer.Fd())), remotePort);
    ASSERT_EQ(0, server->GetLocalAddress(address, remotePort));
    EXPECT_EQ(std::to_wstring(port), remotePort);

    SendAll(peer, "hello");
    const uint64 id = server->GetSessionId();
    EXPECT_TRUE(recorder.Await([&] { return recorder.BytesOf(id) == "hello"; }));
    unsigned char reply[] = {'w', 'o', 'r', 'l', 'd'};
    EXPECT_EQ(0, server->Send(reply, sizeof reply));
    EXPECT_EQ("world", ReceiveBytes(peer, 5));
    EXPECT_TRUE(recorder.Await([&] { return recorder.Count(Event::Sent, id) == 1; }));

    // Two more clients: sessions of their own, and the listener goes on accepting.
    RawSocket second = RawConnect(AF_INET, "127.0.0.1", port);
    RawSocket third = RawConnect(AF_INET, "127.0.0.1", port);
    ASSERT_TRUE(AwaitAccepted(3));
    EXPECT_NE(recorder.Accepted()[1]->GetSessionId(), recorder.Accepted()[2]->GetSessionId());

    EXPECT_EQ(0, listener->StopListen());
    EXPECT_EQ(0, listener->StopListen());
    EXPECT_EQ(1, recorder.ListenStopped());
    EXPECT_EQ(0, listener->StartListen(std::to_wstring(port)));
    RawSocket fourth = RawConnect(AF_INET, "127.0.0.1", port);
    EXPECT_TRUE(AwaitAccepted(4));
}

struct LoopbackCase {
    int family;
    const char* host;
};

class TcpLoopbackTest : public TcpTest, public ::testing::WithParamInterface<LoopbackCase> {};

TEST_P(TcpLoopbackTest, ClientSessionTalksToRawPeerAndSeesItCloseAndReset) {
    const LoopbackCase loopback = GetParam();
    if (loopback.family == AF_INET6 && !HasIpv6Loopback()) GTEST_SKIP() << "no ::1 here";
    RawSocket rawListener = RawListen(loopback.family, loopback.host, 0);
    ASSERT_GE(rawListener.Fd(), 0);
    const std::wstring port = std::to_wstring(LocalPort(rawListener.Fd()));
    const std::wstring host(loopback.host, loopback.host + strlen(loopback.host));

    auto client = NewClient();
    const uint64 id = client->GetSessionId();
    ASSERT_EQ(0, client->Connect(host, port, nullptr));
    EXPECT_EQ(1, client->Connect(host, port, nullptr));  // already opening or connected
    RawSocket peer = RawAccept(rawListener);
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Connected, id) == 1; }));
    std::wstring address, remotePort;
    ASSERT_EQ(0, client->GetRemoteAddress(address, remotePort));
    EXPECT_EQ(host, address);
    EXPECT_EQ(port, remotePort);

    unsigned char ping[] = {'p', 'i', 'n', 'g'};
    ASSERT_EQ(0, client->Send(ping, sizeof ping));
    EXPECT_EQ("ping", ReceiveBytes(peer, 4));
    SendAll(peer, "pong");
    EXPECT_TRUE(recorder.Await([&] { return recorder.BytesOf(id) == "pong"; }));

    // The peer closes in order: one end, and the session may connect again.
    peer.Close();
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, id) == 1; }));
    EXPECT_EQ(ComSession::StatusClosed, client->GetStatus());
    EXPECT_EQ(0, client->IsConnected());
    EXPECT_EQ(1003, client->GetRemoteAddress(address, remotePort));
    EXPECT_EQ(1003, client->GetLocalAddress(address, remotePort));

    ASSERT_EQ(0, client->Connect(host, port, nullptr));
    peer = RawAccept(rawListener);
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Connected, id) == 2; }));
    // Now the peer resets the connection.
    linger hard{1, 0};
    setsockopt(peer.Fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    peer.Close();
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, id) == 2; }));
    client.reset();
    EXPECT_TRUE(Drain(*transport));
    EXPECT_EQ(2, recorder.Count(Event::Disconnected, id));
}

INSTANTIATE_TEST_SUITE_P(Loopback, TcpLoopbackTest,
                         ::testing::Values(LoopbackCase{AF_INET, "127.0.0.1"},
                                           LoopbackCase{AF_INET6, "::1"}),
                         [](const ::testing::TestParamInfo<LoopbackCase>& caseInfo) {
                             return std::string(caseInfo.param.family == AF_INET ? "Ipv4" : "Ipv6");
                         });

TEST_F(TcpTest, LargeTransfersBothWaysArriveCompleteAndInOrder) {
    const unsigned short port = Listen();
    ASSERT_NE(0, port);
    TestOption megabyte(1 << 20);
    auto pair = ConnectedPair(port, &megabyte);
    auto client = pair.first;
    auto server = pair.second;
    ASSERT_TRUE(server);

    const size_t size = 64u << 20;
    std::vector<unsigned char> up = Pattern(size, 1);
    std::vector<unsigned char> down = Pattern(size, 2);
    ASSERT_EQ(0, client->Send(up.data(), up.size()));
    ASSERT_EQ(0, server->Send(down.data(), down.size()));
    const uint64 clientId = client->GetSessionId();
    const uint64 serverId = server->GetSessionId();
    ASSERT_TRUE(recorder.Await([&] {
        return recorder.BytesCount(serverId) == size && recorder.BytesCount(clientId) == size &&
               recorder.Count(Event::Sent, clientId) == 1 &&
               recorder.Count(Event::Sent, serverId) == 1;
    }));
    EXPECT_TRUE(recorder.BytesOf(serverId) == AsString(up));
    EXPECT_TRUE(recorder.BytesOf(clientId) == AsString(down));
    for (const Event& event : recorder.EventsOf(clientId)) {
        if (event.kind == Event::Sent) {
            EXPECT_EQ(size, event.written);
        }
    }
    // Each read fills at most the session's buffer: 1 MiB from the option, 51200 without one.
    EXPECT_LE(recorder.LargestReceive(clientId), 1u << 20);
    EXPECT_GT(recorder.LargestReceive(clientId), 51200u);
    EXPECT_LE(recorder.LargestReceive(serverId), 51200u);
    EXPECT_EQ(0u, client->GetPendingSendBytes());
}

TEST_F(TcpTest, QueuedSendsAreReportedInSendOrder) {
    const unsigned short port = Listen();
    ASSERT_NE(0, port);
    auto client = NewClient();
    ASSERT_EQ(0, client->Connect(L"127.0.0.1", std::to_wstring(port), nullptr));
    auto server = AwaitAccepted(1);
    ASSERT_TRUE(server);
    // Queued before the connection is made and after: all go out in Send order.
    std::vector<std::vector<unsigned char>> buffers = {Pattern(3 << 20, 3), Pattern(1, 4),
                                                       Pattern(2 << 20, 5)};
    std::string expected;
    for (auto& buffer : buffers) {
        ASSERT_EQ(0, client->Send(buffer.data(), buffer.size()));
        expected += AsString(buffer);
    }
    const uint64 clientId = client->GetSessionId();
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Sent, clientId) == 3; }));
    std::vector<Event> sent;
    for (const Event& event : recorder.EventsOf(clientId)) {
        if (event.kind == Event::Sent) sent.push_back(event);
    }
    for (size_t i = 0; i < buffers.size(); ++i) {
        EXPECT_EQ(buffers[i].data(), sent[i].data);
        EXPECT_EQ(buffers[i].size(), sent[i].size);
        EXPECT_EQ(buffers[i].size(), sent[i].written);
    }
    const uint64 serverId = server->GetSessionId();
    ASSERT_TRUE(recorder.Await([&] { return recorder.BytesCount(serverId) == expected.size(); }));
    EXPECT_TRUE(recorder.BytesOf(serverId) == expected);
    EXPECT_EQ(0u, client->GetPendingSendCount());
}

TEST_F(TcpTest, SendsFromManyThreadsAreEachReportedOnceInTheirThreadsOrder) {
    const unsigned short port = Listen();
    ASSERT_NE(0, port);
    auto pair = ConnectedPair(port);
    auto client = pair.first;
    auto server = pair.second;
    ASSERT_TRUE(server);
    // Record r of thread t is 8 bytes: t, then r in the next 4 bytes, then 3 filler bytes.
    const int threads = 4;
    const int records = 500;
    std::vector<std::vector<unsigned char>> buffers(threads * records);
    std::map<const unsigned char*, std::pair<int, int>> origin;
    for (int t = 0; t < threads; ++t) {
        for (int r = 0; r < records; ++r) {
            std::vector<unsigned char>& buffer = buffers[t * records + r];
            buffer.assign(8, 0xee);
            buffer[0] = static_cast<unsigned char>(t);
            memcpy(&buffer[1], &r, sizeof r);
            origin[buffer.data()] = {t, r};
        }
    }
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (int r = 0; r < records; ++r) {
                std::vector<unsigned char>& buffer = buffers[t * records + r];
                if (client->Send(buffer.data(), buffer.size()) != 0) return;
            }
        });
    }
    for (auto& sender : senders) sender.join();

    const uint64 clientId = client->GetSessionId();
    const uint64 serverId = server->GetSessionId();
    const size_t total = size_t(threads) * records;
    ASSERT_TRUE(recorder.Await([&] {
        return recorder.Count(Event::Sent, clientId) == int(total) &&
               recorder.BytesCount(serverId) == 8 * total;
    }));
    // Reported once each, in each thread's order, and on the wire whole and in the same order:
    // the records a Send wrote itself and those the run thread wrote are reported as they went
    // out.
    std::vector<int> nextReported(threads, 0);
    std::vector<std::pair<int, int>> reported;
    for (const Event& event : recorder.EventsOf(clientId)) {
        if (event.kind != Event::Sent) continue;
        const auto found = origin.find(event.data);
        ASSERT_TRUE(found != origin.end());
        EXPECT_EQ(nextReported[found->second.first]++, found->second.second);
        EXPECT_EQ(8u, event.written);
        reported.push_back(found->second);
    }
    const std::string wire = recorder.BytesOf(serverId);
    std::vector<int> nextArrived(threads, 0);
    std::vector<std::pair<int, int>> arrived;
    for (size_t at = 0; at < wire.size(); at += 8) {
        const int t = static_cast<unsigned char>(wire[at]);
        ASSERT_LT(t, threads);
        int r = 0;
        memcpy(&r, wire.data() + at + 1, sizeof r);
        EXPECT_EQ(nextArrived[t]++, r);
        arrived.emplace_back(t, r);
    }
    EXPECT_TRUE(reported == arrived);
    EXPECT_EQ(0u, client->GetPendingSendCount());
}

TEST_F(TcpTest, SendsJustBeforeAndAfterCloseStayOnTheirSideOfTheEnd) {
    const unsigned short port = Listen();
    ASSERT_NE(0, port);
    boost::shared_ptr<ComSession> client, server;
    std::tie(client, server) = ConnectedPair(port);
    const uint64 id = client->GetSessionId();
    ASSERT_TRUE(Drain(*transport));
    unsigned char before[2][4] = {{'a', 'b', 'c', 'd'}, {'e', 'f', 'g', 'h'}};
    unsigned char after[4] = {};
    {
        // All four calls are made before the run thread handles any of them. The line is free,
        // so the first Send writes its record itself; the second is written by the run thread
        // before it runs the close.
        RunThreadGate gate(*transport);
        ASSERT_EQ(0, client->Send(before[0], sizeof before[0]));
        ASSERT_EQ(0, client->Send(before[1], sizeof before[1]));
        ASSERT_EQ(0, client->Close());
        ASSERT_EQ(0, client->Send(after, sizeof after));
    }
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::SendCanceled, id) == 1; }));
    ASSERT_TRUE(AwaitIdle(client));
    std::vector<Event> tail;
    for (const Event& event : recorder.EventsOf(id)) {
        if (event.kind != Event::Connected) tail.push_back(event);
    }
    ASSERT_EQ(4u, tail.size());
    EXPECT_EQ(Event::Sent, tail[0].kind);
    EXPECT_EQ(before[0], tail[0].data);
    EXPECT_EQ(4u, tail[0].written);
    EXPECT_EQ(Event::Sent, tail[1].kind);
    EXPECT_EQ(before[1], tail[1].data);
    EXPECT_EQ(4u, tail[1].written);
    EXPECT_EQ(Event::Disconnected, tail[2].kind);
    EXPECT_EQ(Event::SendCanceled, tail[3].kind);
    EXPECT_EQ(after, tail[3].data);
    EXPECT_EQ(0u, tail[3].written);
    // The peer got exactly what the reports say was written.
    const uint64 serverId = server->GetSessionId();
    EXPECT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, serverId) == 1; }));
    EXPECT_EQ("abcdefgh", recorder.BytesOf(serverId));
}

// A region of zero pages that costs no memory: the peer never reads, so only what fits in the
// socket's buffers is ever touched.
class HugeRegion {
public:
    explicit HugeRegion(size_t byteCount) : size(byteCount) {
        data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~HugeRegion() {
        if (data != MAP_FAILED) munmap(data, size);
    }
    unsigned char* Bytes() const { return static_cast<unsigned char*>(data); }
    bool Ok() const { return data != MAP_FAILED; }

private:
    size_t size;
    void* data;
};

TEST_F(TcpTest, CloseCancelsQueuedBuffersInOrderWithExactPendingCounts) {
    auto link = ConnectedToRawPeer();
    const boost::shared_ptr<ComSession> client = std::move(link.first);
    RawSocket peer = std::move(link.second);  // never reads
    ASSERT_GE(peer.Fd(), 0);
    const uint64 id = client->GetSessionId();

    // A record past 4 GiB: its size cut to 32 bits would be 16.
    const uint64 hugeSize = (uint64(1) << 32) + 16;
    HugeRegion huge(hugeSize);
    ASSERT_TRUE(huge.Ok());
    unsigned char small[2][10] = {};
    ASSERT_EQ(0, client->Send(huge.Bytes(), hugeSize));
    ASSERT_EQ(0, client->Send(small[0], 10));
    ASSERT_EQ(0, client->Send(small[1], 7));
    ASSERT_TRUE(Drain(*transport));
    EXPECT_EQ(3u, client->GetPendingSendCount());
    EXPECT_EQ(hugeSize + 17, client->GetPendingSendBytes());

    ASSERT_EQ(0, client->Close());
    EXPECT_EQ(0, client->Close());
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, id) == 1; }));
    std::vector<Event> tail;
    for (const Event& event : recorder.EventsOf(id)) {
        if (event.kind == Event::SendCanceled || event.kind == Event::Disconnected) {
            tail.push_back(event);
        }
    }
    ASSERT_EQ(4u, tail.size());
    EXPECT_EQ(huge.Bytes(), tail[0].data);
    EXPECT_EQ(hugeSize, tail[0].size);
    EXPECT_LT(tail[0].written, hugeSize);
    EXPECT_EQ(small[0], tail[1].data);
    EXPECT_EQ(0u, tail[1].written);
    EXPECT_EQ(small[1], tail[2].data);
    EXPECT_EQ(Event::Disconnected, tail[3].kind);
    EXPECT_EQ(0u, client->GetPendingSendCount());
    EXPECT_EQ(0u, client->GetPendingSendBytes());

    // A buffer handed to the closed session comes back at once; the end is not reported again.
    ASSERT_EQ(0, client->Send(small[0], 10));
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::SendCanceled, id) == 4; }));
    ASSERT_TRUE(AwaitIdle(client));
    EXPECT_EQ(1, recorder.Count(Event::Disconnected, id));
}

// Reads until the end of the stream; the number of bytes that came, or -1 after the bound.
long long CountToEnd(const RawSocket& socket) {
    std::vector<char> chunk(1 << 16);
    long long total = 0;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{socket.Fd(), POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        const ssize_t n = recv(socket.Fd(), chunk.data(), chunk.size(), 0);
        if (n <= 0) return total;
        total += n;
    }
    return -1;
}

TEST_F(TcpTest, CanceledBufferCountsEveryByteThePeerReceived) {
    auto link = ConnectedToRawPeer();
    const boost::shared_ptr<ComSession> client = std::move(link.first);
    RawSocket peer = std::move(link.second);
    ASSERT_GE(peer.Fd(), 0);
    const uint64 id = client->GetSessionId();

    std::vector<unsigned char> big(32 << 20, 'x');
    ASSERT_EQ(0, client->Send(big.data(), big.size()));
    // A slow reader: what it takes makes room that the run thread fills while the buffer is
    // still being written when the close comes.
    const size_t early = 4 << 20;
    ASSERT_EQ(early, ReceiveBytes(peer, early).size());
    ASSERT_EQ(0, client->Close());
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::SendCanceled, id) == 1; }));
    const long long rest = CountToEnd(peer);
    ASSERT_GE(rest, 0);
    uint64 written = 0;
    for (const Event& event : recorder.EventsOf(id)) {
        if (event.kind == Event::SendCanceled) written = event.written;
    }
    EXPECT_GT(written, early);
    EXPECT_LT(written, big.size());
    EXPECT_EQ(early + static_cast<uint64>(rest), written);
}

// Small records travel together, copied into one piece per write, beside larger ones that do
// not: the peer gets exactly the bytes in Send order, and each record reports exactly its share
// of them, also when the session closes while the writes are under way.
TEST_F(TcpTest, MixedRecordsArriveExactlyAndReportTheBytesThePeerGot) {
    auto link = ConnectedToRawPeer();
    const boost::shared_ptr<ComSession> client = std::move(link.first);
    RawSocket peer = std::move(link.second);
    ASSERT_GE(peer.Fd(), 0);
    const uint64 id = client->GetSessionId();

    const size_t sizes[] = {1, 63, 64, 511, 512, 700, 3000, 200000};
    std::vector<std::vector<unsigned char>> records;
    std::string expected;
    for (unsigned i = 0; expected.size() < (24u << 20); ++i) {
        records.push_back(Pattern(sizes[i % (sizeof sizes / sizeof sizes[0])], i));
        expected += AsString(records.back());
    }
    for (auto& record : records) ASSERT_EQ(0, client->Send(record.data(), record.size()));
    const size_t early = 1 << 20;
    std::string got = ReceiveBytes(peer, early);
    ASSERT_EQ(early, got.size());
    ASSERT_EQ(0, client->Close());
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, id) == 1; }));
    got += ReceiveBytes(peer, expected.size());
    ASSERT_LT(got.size(), expected.size());
    EXPECT_TRUE(got == expected.substr(0, got.size()));

    // Every record back once, in Send order: the sent ones whole, then at most one in part.
    uint64 written = 0;
    size_t next = 0;
    for (const Event& event : recorder.EventsOf(id)) {
        if (event.kind != Event::Sent && event.kind != Event::SendCanceled) continue;
        ASSERT_LT(next, records.size());
        EXPECT_EQ(records[next].data(), event.data);
        if (event.kind == Event::Sent) {
            EXPECT_EQ(records[next].size(), event.written);
        }
        if (written < got.size()) {
            EXPECT_EQ(std::min<uint64>(records[next].size(), got.size() - written), event.written);
        } else {
            EXPECT_EQ(0u, event.written);
        }
        written += event.written;
        ++next;
    }
    EXPECT_EQ(records.size(), next);
    EXPECT_EQ(got.size(), written);
}

// Sends on an idle line write at once on the caller's thread, a few in a row, until one writes
// only part of its record or the run thread takes over: each shape below leaves the line free,
// takes it after a whole write, or takes it after a part, and the records that follow queue.
// Whatever path each record took, the peer gets the bytes in Send order and every record is
// reported sent once, in Send order, whole.
TEST_F(TcpTest, SendsOnAnIdleLineArriveAndReportInSendOrderWhateverWroteThem) {
    auto link = ConnectedToRawPeer();
    const boost::shared_ptr<ComSession> client = std::move(link.first);
    RawSocket peer = std::move(link.second);
    ASSERT_GE(peer.Fd(), 0);
    const uint64 id = client->GetSessionId();

    // More than loopback's socket buffers take at once, so that its write at once is partial.
    const size_t big = 32u << 20;
    const std::vector<std::vector<size_t>> shapes = {{16, 48},      {16, 48, 16, 48},
                                                     {1, 1, 1},     {big, 16, 16},
                                                     {16, big, 16}, {16, 16, big, 1}};
    std::vector<std::vector<unsigned char>> records;
    unsigned seed = 0;
    for (const std::vector<size_t>& shape : shapes) {
        const size_t first = records.size();
        std::string expected;
        for (size_t size : shape) {
            records.push_back(Pattern(size, ++seed));
            expected += AsString(records.back());
        }
        for (size_t i = first; i < records.size(); ++i)
            ASSERT_EQ(0, client->Send(records[i].data(), records[i].size()));
        EXPECT_TRUE(ReceiveBytes(peer, expected.size()) == expected) << "shape " << first;
        // The line is idle again before the next shape.
        ASSERT_TRUE(recorder.Await(
            [&] { return recorder.Count(Event::Sent, id) == static_cast<int>(records.size()); }));
    }
    size_t next = 0;
    for (const Event& event : recorder.EventsOf(id)) {
        if (event.kind != Event::Sent && event.kind != Event::SendCanceled) continue;
        ASSERT_LT(next, records.size());
        EXPECT_EQ(Event::Sent, event.kind);
        EXPECT_EQ(records[next].data(), event.data);
        EXPECT_EQ(records[next].size(), event.written);
        ++next;
    }
    EXPECT_EQ(records.size(), next);
    EXPECT_EQ(0u, client->GetPendingSendCount());
}

class CapturingSink : public SysLog::Sink {
public:
    struct Record {
        std::wstring module;
        int level;
        std::wstring function;
        std::wstring file;
        int line;
        std::wstring text;
    };
    bool IsEnabled(const std::wstring&, int) override { return true; }
    void Write(const std::wstring& module, int level, const Location& location,
               const std::wstring& text) override {
        std::lock_guard<std::mutex> guard(lock);
        records.push_back(
            Record{module, level, location.function, location.file, location.line, text});
    }
    std::vector<Record> Records() {
        std::lock_guard<std::mutex> guard(lock);
        return records;
    }

private:
    std::mutex lock;
    std::vector<Record> records;
};

TEST_F(TcpTest, PortHeldByAnotherSocketGives105AndOneLogRecord) {
    RawSocket holder = RawListen(AF_INET, "0.0.0.0", 0);
    ASSERT_GE(holder.Fd(), 0);
    const unsigned short held = LocalPort(holder.Fd());
    CapturingSink sink;
    SysLog::Sink* former = SysLog::SetSink(&sink);
    transport->CreateListener(listener);
    listener->SetObserver(&recorder);
    const int result = listener->StartListen(std::to_wstring(held));
    SysLog::SetSink(former);

    EXPECT_EQ(105, result);
    EXPECT_EQ(0, recorder.ListenStarted());
    const auto records = sink.Records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(L"Vorn", records[0].module);
    EXPECT_EQ(2, records[0].level);
    EXPECT_EQ(L"Vorn::ComNetTcpListener::StartListen", records[0].function);
    EXPECT_EQ(L"Impl/NetTcp/ComNetTcpListener.cpp", records[0].file);
    EXPECT_EQ(65, records[0].line);
    EXPECT_EQ(0u, records[0].text.find(L"bind"))
        << std::string(records[0].text.begin(), records[0].text.end());
    // The listener stayed idle: another port works, and stopping reports nothing.
    EXPECT_EQ(0, listener->StopListen());
    EXPECT_EQ(0, recorder.ListenStopped());
    EXPECT_NE(0, ListenOnFreePort(*listener));
}

TEST_F(TcpTest, HostThatCannotExistGives1008AndNothingFollows) {
    auto client = NewClient();
    const std::wstring host = std::wstring(70, L'x') + L".invalid";
    EXPECT_EQ(1008, client->Connect(host, L"80", nullptr));
    EXPECT_EQ(ComSession::StatusCreated, client->GetStatus());
    EXPECT_EQ(1, client->Connect(L"127.0.0.1", L"no such service", nullptr));
    EXPECT_EQ(ComSession::StatusCreated, client->GetStatus());
    EXPECT_TRUE(AwaitIdle(client));
    EXPECT_EQ(0u, recorder.EventCount());
}

// Installs a capturing sink for the life of the object.
class CapturedLog {
public:
    CapturedLog() : former(SysLog::SetSink(&sink)) {}
    ~CapturedLog() { SysLog::SetSink(former); }
    CapturingSink sink;

private:
    SysLog::Sink* former;
};

TEST_F(TcpTest, RefusedConnectAndPeerResetAreLoggedWithTheReason) {
    CapturedLog log;
    RawSocket bound = RawBound(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
    const std::wstring refusedPort = std::to_wstring(LocalPort(bound.Fd()));
    auto client = NewClient();
    const uint64 id = client->GetSessionId();
    ASSERT_EQ(0, client->Connect(L"127.0.0.1", refusedPort, nullptr));
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, id) == 1; }));

    RawSocket rawListener = RawListen(AF_INET, "127.0.0.1", 0);
    const std::wstring port = std::to_wstring(LocalPort(rawListener.Fd()));
    ASSERT_EQ(0, client->Connect(L"127.0.0.1", port, nullptr));
    RawSocket peer = RawAccept(rawListener);
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Connected, id) == 1; }));
    // An orderly close is no failure: nothing is logged for it.
    const unsigned short listenPort = Listen();
    ASSERT_NE(0, listenPort);
    RawSocket orderly = RawConnect(AF_INET, "127.0.0.1", listenPort);
    ASSERT_TRUE(AwaitAccepted(1));
    orderly.Close();
    const uint64 server = recorder.Accepted()[0]->GetSessionId();
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, server) == 1; }));

    linger hard{1, 0};
    setsockopt(peer.Fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    peer.Close();
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, id) == 2; }));

    const auto records = log.sink.Records();
    ASSERT_EQ(2u, records.size());
    for (const auto& record : records) {
        EXPECT_EQ(L"Vorn", record.module);
        EXPECT_EQ(2, record.level);
        EXPECT_EQ(L"Impl/NetTcp/ComNetTcpSession.cpp", record.file);
    }
    EXPECT_EQ(L"Vorn::ComNetTcpSession::HandleConnect", records[0].function);
    EXPECT_EQ(0u, records[0].text.find(L"connect to 127.0.0.1:" + refusedPort + L" failed: "));
    EXPECT_NE(std::wstring::npos, records[0].text.find(L"refused"));
    EXPECT_EQ(L"Vorn::ComNetTcpSession::HandleRead", records[1].function);
    EXPECT_EQ(0u,
              records[1].text.find(L"connection with 127.0.0.1:" + port + L" reset by the peer: "));
}

TEST_F(TcpTest, CloseDuringConnectAttemptMakesNoFurtherAttempt) {
    if (!HasIpv6Loopback()) GTEST_SKIP() << "no ::1 here";
    // The empty host resolves to ::1 and then 127.0.0.1. The first endpoint hangs: its listener's
    // backlog is full, so its handshakes go unanswered. The second would accept at once.
    RawSocket v6;
    RawSocket v4;
    for (int attempt = 0; attempt < 50 && v4.Fd() < 0; ++attempt) {
        v6 = RawListen(AF_INET6, "::1", 0, 0);
        v4 = RawListen(AF_INET, "127.0.0.1", LocalPort(v6.Fd()));
    }
    ASSERT_GE(v4.Fd(), 0);
    const unsigned short port = LocalPort(v6.Fd());
    RawSocket filler = RawConnect(AF_INET6, "::1", port);

    auto client = NewClient();
    const uint64 id = client->GetSessionId();
    ASSERT_EQ(0, client->Connect(L"", std::to_wstring(port), nullptr));
    ASSERT_TRUE(Drain(*transport));  // the first attempt is under way
    ASSERT_EQ(ComSession::StatusOpening, client->GetStatus());
    ASSERT_EQ(0, client->Close());
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, id) == 1; }));
    ASSERT_TRUE(AwaitIdle(client));
    EXPECT_FALSE(ConnectionWaits(v4, 200));
    EXPECT_EQ(1, recorder.Count(Event::Disconnected, id));
    EXPECT_EQ(0, recorder.Count(Event::Connected, id));
    EXPECT_EQ(ComSession::StatusClosed, client->GetStatus());
}

TEST_F(TcpTest, CloseOfNeverOpenedSessionEndsOnItsOwn) {
    auto client = NewClient();
    const uint64 id = client->GetSessionId();
    ASSERT_EQ(0, transport->IsStarted());
    ASSERT_EQ(0, client->Close());
    EXPECT_EQ(0, client->Close());
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, id) == 1; }));
    EXPECT_EQ(ComSession::StatusClosed, client->GetStatus());
    ASSERT_TRUE(AwaitIdle(client));
    EXPECT_EQ(1u, recorder.EventCount());
}

TEST_F(TcpTest, PeerCloseRacingCloseEndsEachSessionOnce) {
    const unsigned short port = Listen();
    ASSERT_NE(0, port);
    for (int round = 0; round < 100; ++round) {
        RawSocket peer = RawConnect(AF_INET, "127.0.0.1", port);
        auto server = AwaitAccepted(1);
        ASSERT_TRUE(server);
        recorder.ForgetAccepted();
        std::thread closer([&] { server->Close(); });
        peer.Close();
        closer.join();
        ASSERT_TRUE(AwaitIdle(server));  // nothing of it is left to report
        EXPECT_EQ(1, recorder.Count(Event::Disconnected, server->GetSessionId()))
            << "round " << round;
    }
}

TEST_F(TcpTest, StopListenRacingAcceptsLeavesListenerConsistent) {
    const unsigned short port = Listen();
    ASSERT_NE(0, port);
    std::atomic<bool> done(false);
    // The listener binds 127.0.0.1 only and the clients connect from 127.0.0.2. A client socket
    // on the listener's own address may be given the listening port as its local port while
    // nothing listens (or connect to itself); it then holds the port, and the next bind fails
    // for a reason that has nothing to do with the listener. Even so the kernel now and then
    // refuses a bind for a moment while it tears down the connections that were waiting on the
    // closed socket (nothing holds the port a moment later): a refused restart is tried again,
    // and each must succeed within a few tries.
    std::thread clients([&] {
        while (!done) {
            RawSocket peer(::socket(AF_INET, SOCK_STREAM, 0));
            socklen_t length = 0;
            sockaddr_storage source = Address(AF_INET, "127.0.0.2", 0, length);
            if (bind(peer.Fd(), reinterpret_cast<sockaddr*>(&source), length) != 0) continue;
            sockaddr_storage target = Address(AF_INET, "127.0.0.1", port, length);
            connect(peer.Fd(), reinterpret_cast<sockaddr*>(&target), length);
        }
    });
    for (int round = 0; round < 200; ++round) {
        EXPECT_EQ(0, listener->StopListen());
        int result = 1;
        for (int attempt = 0; attempt < 20 && result != 0; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            result = listener->StartListen(L"127.0.0.1:" + std::to_wstring(port));
        }
        EXPECT_EQ(0, result);
    }
    done = true;
    clients.join();
    const size_t before = recorder.Accepted().size();
    RawSocket last = RawConnect(AF_INET, "127.0.0.1", port);
    EXPECT_TRUE(AwaitAccepted(before + 1));
}

TEST_F(TcpTest, ListenerKeepsAcceptingAfterRunningOutOfDescriptors) {
    if (kSanitizerNeedsDescriptors) GTEST_SKIP() << "the sanitizer's own checks need descriptors";
    const unsigned short port = Listen();
    ASSERT_NE(0, port);
    rlimit former{};
    getrlimit(RLIMIT_NOFILE, &former);
    const int lowestFree = dup(0);
    close(lowestFree);
    RawSocket peer(::socket(AF_INET, SOCK_STREAM, 0));
    // From here no descriptor can be made: the accept fails with too many open files.
    rlimit scarce = former;
    scarce.rlim_cur = static_cast<rlim_t>(lowestFree + 1);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &scarce));
    socklen_t length = 0;
    sockaddr_storage address = Address(AF_INET, "127.0.0.1", port, length);
    const int connected = connect(peer.Fd(), reinterpret_cast<sockaddr*>(&address), length);
    // Let the failing accept and a few of its pauses happen; nothing can be accepted meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    const size_t acceptedMeanwhile = recorder.Accepted().size();
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &former));
    ASSERT_EQ(0, connected);
    EXPECT_EQ(0u, acceptedMeanwhile);
    EXPECT_TRUE(AwaitAccepted(1));
}

TEST_F(TcpTest, TransportGoesCleanlyWithListenerSessionsAndWritesInFlight) {
    const unsigned short port = Listen();
    ASSERT_NE(0, port);
    auto pair = ConnectedPair(port);
    ASSERT_TRUE(pair.second);
    RawSocket rawListener = RawListen(AF_INET, "127.0.0.1", 0);
    auto writer = NewClient();
    ASSERT_EQ(0,
              writer->Connect(L"127.0.0.1", std::to_wstring(LocalPort(rawListener.Fd())), nullptr));
    RawSocket slowPeer = RawAccept(rawListener);  // never reads
    RawSocket acceptedPeer = RawConnect(AF_INET, "127.0.0.1", port);
    ASSERT_TRUE(AwaitAccepted(2));
    ASSERT_TRUE(Eventually([&] { return writer->IsConnected() == 1; }));
    std::vector<unsigned char> bulk = Pattern(32 << 20, 7);
    ASSERT_EQ(0, writer->Send(bulk.data(), bulk.size()));
    ASSERT_EQ(0, pair.first->Send(bulk.data(), bulk.size()));

    // What the service does when it removes the transport: ask to close, stop listening, stop,
    // let go of the sessions, destroy.
    pair.first->Close();
    writer->Close();
    for (auto& session : recorder.Accepted()) session->Close();
    listener->StopListen();
    transport->Stop();
    pair = {};
    writer.reset();
    recorder.ForgetAccepted();
    transport.reset();
    listener.reset();
    // Every socket of the transport is closed: the peers see the end.
    EXPECT_TRUE(AwaitEndOfStream(acceptedPeer));
    EXPECT_TRUE(ReadToEnd(slowPeer));
}

}  // namespace
}  // namespace Vorn
