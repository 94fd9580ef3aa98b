#include "Platform/ComService/Impl/Shm/ComShmSession.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "Bases/Event.h"
#include "Bases/Mutex.h"
#include "Bases/Shm.h"
#include "Platform/ComService/ComShmSessionOption.h"
#include "Platform/ComService/Impl/Shm/ComShmChannel.h"
#include "Platform/ComService/Impl/Shm/ComShmRendezvous.h"
#include "ShmFixture.h"

namespace Vorn {
namespace ShmTest {
namespace {

using std::chrono::milliseconds;

const uint64 MiB = 1 << 20;
// The default ring, and the bytes it holds when full.
const uint64 RingSize = ComChannelRing::MinCapacity;
const uint64 RingFull = ComChannelRing::MinCapacity - ComChannelRing::HeaderSize;

class ComShmSessionTest : public ShmFixture {
protected:
    // Connects one in-process pair and waits until both ends are connected.
    boost::shared_ptr<ComSession> ConnectPair() {
        const int clientExpected = Connected(client) + 1;
        const int serverExpected = Connected(server) + 1;
        boost::shared_ptr<ComSession> session = NewClient();
        if (session->Connect(L"", address, nullptr) != 0) return nullptr;
        if (!client.Await([&] { return Connected(client) == clientExpected; })) return nullptr;
        if (!server.Await([&] { return Connected(server) == serverExpected; })) return nullptr;
        return session;
    }
};

// Keeps the buffers a test hands to Send and feeds a session the pattern stream, refilling a
// window of buffers from OnSessionSent.
class PatternSender {
public:
    PatternSender(uint64 totalBytes, uint64 chunkBytes) : total(totalBytes), chunk(chunkBytes) {}

    void Next(const boost::shared_ptr<ComSession>& session) {
        std::vector<unsigned char>* bytes = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (offset >= total) return;
            const uint64 size = std::min(chunk, total - offset);
            buffers.emplace_back(new std::vector<unsigned char>(Pattern(offset, size)));
            bytes = buffers.back().get();
            offset += size;
        }
        session->Send(bytes->data(), bytes->size());
    }

private:
    const uint64 total;
    const uint64 chunk;
    std::mutex lock;
    uint64 offset = 0;
    std::vector<std::unique_ptr<std::vector<unsigned char>>> buffers;
};

TEST_F(ComShmSessionTest, SendIsRefusedWhileTheSendChainDoesNotRun) {
    unsigned char byte = 7;
    boost::shared_ptr<ComSession> unopened = NewClient();
    EXPECT_EQ(1, unopened->Send(&byte, 1));

    ASSERT_EQ(0, Listen());
    boost::shared_ptr<ComSession> session = ConnectPair();
    ASSERT_TRUE(session);
    EXPECT_EQ(0, session->Close());
    ASSERT_TRUE(client.Await([&] { return Disconnected(client) == 1; }));
    EXPECT_EQ(1, session->Send(&byte, 1));
    EXPECT_TRUE(ReportsPerBuffer(client).empty());
}

TEST_F(ComShmSessionTest, ClosingTwiceEndsOnceAndTheAddressIsFreedAfterBothEnds) {
    ASSERT_EQ(0, Listen());
    boost::shared_ptr<ComSession> session = ConnectPair();
    ASSERT_TRUE(session);
    std::wstring host, port;
    EXPECT_EQ(0, session->GetRemoteAddress(host, port));
    EXPECT_EQ(L"127.0.0.1", host);
    EXPECT_EQ(address, port);
    // The listener publishes the pair at its next pass.
    EXPECT_TRUE(WaitForAccepting(0));

    EXPECT_EQ(0, session->Close());
    // The pools may have carried the end out already by the time this thread looks again.
    const int status = session->GetStatus();
    EXPECT_TRUE(status == ComSession::StatusClosing || status == ComSession::StatusClosed)
        << status;
    EXPECT_EQ(1003, session->GetRemoteAddress(host, port));
    ASSERT_TRUE(client.Await([&] { return Disconnected(client) == 1; }));
    ASSERT_TRUE(server.Await([&] { return Disconnected(server) == 1; }));
    EXPECT_EQ(0, session->Close());
    EXPECT_EQ(ComSession::StatusClosed, session->GetStatus());
    EXPECT_TRUE(WaitUntilFree());
    EXPECT_EQ(1, Disconnected(client));
    EXPECT_EQ(1, Disconnected(server));
}

TEST_F(ComShmSessionTest, CloseWhileWaitingForThePartnerEndsTheSession) {
    // A block that accepts but has no thread: the request is placed and never taken.
    ComShmRendezvous fakeListener;
    ASSERT_NE(0, fakeListener.Create(address));
    fakeListener.Update(5000, [](ComShmRendezvous::Fields& fields) { fields.accepting = 1; });
    boost::shared_ptr<ComSession> session = NewClient();
    ASSERT_EQ(0, session->Connect(L"", address, nullptr));
    EXPECT_EQ(ComSession::StatusOpening, session->GetStatus());
    EXPECT_EQ(0, session->Close());
    ASSERT_TRUE(client.Await([&] { return Disconnected(client) == 1; }));
    EXPECT_EQ(0, Connected(client));
    EXPECT_EQ(std::vector<int>{ComSession::StatusClosed}, EndStatuses(client));
    fakeListener.Close();
}

// The partner's channel can be opened a moment before its ring is written: a session that finds
// it so waits for the ring instead of ending on it as on a broken one, and connects once it is
// written. The test is the listener and the accepted partner.
TEST_F(ComShmSessionTest, PartnersChannelFoundBeforeItsRingIsWrittenIsWaitedFor) {
    ComShmRendezvous fakeListener;
    ASSERT_NE(0, fakeListener.Create(address));
    fakeListener.Update(5000, [](ComShmRendezvous::Fields& fields) { fields.accepting = 1; });
    // The partner's objects as its channel's Create leaves them just before it writes the ring.
    const ComShmNames::Role role = ComShmNames::Server;
    Shm block;
    Mutex lock;
    Event dataEvent;
    ASSERT_NE(0, block.Create(RingSize, ComShmNames::ChannelBlock(address, role), 0, 1));
    ASSERT_NE(0, lock.Create(ComShmNames::ChannelMutex(address, role)));
    ASSERT_NE(0, dataEvent.Create(1, 0, ComShmNames::ChannelEvent(address, role)));
    boost::shared_ptr<ComSession> session = NewClient();
    ASSERT_EQ(0, session->Connect(L"", address, nullptr));
    // A session that took the unwritten ring for its partner's reports its connect and its end
    // within a few of its looks, which come every millisecond.
    EXPECT_FALSE(client.Await([&] { return client.EventCount() != 0; }, std::chrono::seconds(1)));
    EXPECT_EQ(ComSession::StatusOpening, session->GetStatus());

    void* mapped = block.Map();
    ASSERT_NE(nullptr, mapped);
    ASSERT_NE(0, lock.Lock(ComShmChannel::LockLimitMs));
    EXPECT_NE(0, ComChannelRing(static_cast<unsigned char*>(mapped), block.GetSize()).Format());
    lock.Unlock();
    block.Unmap(mapped);
    ASSERT_TRUE(client.Await([&] { return Connected(client) == 1; }));
    EXPECT_EQ(ComSession::StatusConnected, session->GetStatus());
    EXPECT_EQ(0, session->Close());
    ASSERT_TRUE(client.Await([&] { return Disconnected(client) == 1; }));
    EXPECT_EQ(std::vector<int>{ComSession::StatusClosed}, EndStatuses(client));
    block.Close();
    lock.Close();
    dataEvent.Close();
    fakeListener.Close();
}

// Forwards to a recorder, but holds the first delivery until `open` is ready.
class GatedObserver : public ComSessionObserver {
public:
    GatedObserver(Recorder& recorder, std::shared_future<void> gate)
        : inner(recorder), open(gate) {}

    int OnSessionConnected(boost::shared_ptr<ComSession> s) override {
        return inner.OnSessionConnected(s);
    }
    int OnSessionDisconnected(boost::shared_ptr<ComSession> s) override {
        return inner.OnSessionDisconnected(s);
    }
    int OnSessionReceived(boost::shared_ptr<ComSession> s, unsigned char* data,
                          uint64 size) override {
        if (!first.exchange(true)) {
            entered.set_value();
            open.wait();
        }
        return inner.OnSessionReceived(s, data, size);
    }
    int OnSessionSent(const boost::shared_ptr<ComSession>& s, unsigned char* data, uint64 size,
                      uint64 written) override {
        return inner.OnSessionSent(s, data, size, written);
    }
    int OnSessionSendCanceled(const boost::shared_ptr<ComSession>& s, unsigned char* data,
                              uint64 size, uint64 written) override {
        return inner.OnSessionSendCanceled(s, data, size, written);
    }

    std::promise<void> entered;

private:
    Recorder& inner;
    std::shared_future<void> open;
    std::atomic<bool> first{false};
};

// The `count` field of a ring, read the way its reader does.
uint64 RingCount(const std::wstring& address, ComShmNames::Role role) {
    Shm block;
    Mutex lock;
    if (block.Open(ComShmNames::ChannelBlock(address, role), 0) == 0) return 0;
    if (lock.Open(ComShmNames::ChannelMutex(address, role)) == 0) return 0;
    void* memory = block.Map();
    if (memory == nullptr) return 0;
    uint64 count = 0;
    {
        MutexLocker locker(lock);
        std::memcpy(&count, static_cast<unsigned char*>(memory) + 24, sizeof count);
    }
    block.Unmap(memory);
    return count;
}

// The bytes already in the ring when the writer closes reach the reader before its end.
TEST_F(ComShmSessionTest, BytesInTheRingWhenTheWriterClosesAreDelivered) {
    ASSERT_EQ(0, Listen());
    boost::shared_ptr<ComSession> session = ConnectPair();
    ASSERT_TRUE(session);
    std::promise<void> closed;
    GatedObserver gate(server, closed.get_future().share());
    Accepted(0)->SetObserver(&gate);
    std::future<void> entered = gate.entered.get_future();

    const std::vector<unsigned char> bytes = Pattern(0, MiB);
    ASSERT_EQ(0, session->Send(const_cast<unsigned char*>(bytes.data()), bytes.size()));
    // The reader is held in its first delivery; wait until the writer has filled the ring again.
    ASSERT_EQ(std::future_status::ready, entered.wait_for(std::chrono::seconds(20)));
    const uint64 full = RingFull;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (RingCount(address, ComShmNames::Client) != full &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_EQ(full, RingCount(address, ComShmNames::Client));
    EXPECT_EQ(0, session->Close());
    ASSERT_TRUE(client.Await([&] { return Canceled(client).size() == 1; }));
    closed.set_value();

    ASSERT_TRUE(client.Await([&] { return Disconnected(client) == 1; }));
    ASSERT_TRUE(server.Await([&] { return Disconnected(server) == 1; }));
    ASSERT_TRUE(Sent(client).empty());
    const uint64 written = Canceled(client)[0].written;
    EXPECT_GT(written, full);
    EXPECT_EQ(written, ReceivedCount(server));
    EXPECT_TRUE(ReceivedIntact(server));
    EXPECT_FALSE(ReceivedAfterEnd(server));
}

// A sender that sends again from inside OnSessionSent, closed in a loop: no hang, every buffer
// reported once.
TEST_F(ComShmSessionTest, SendingFromOnSessionSentWhileClosing) {
    ASSERT_EQ(0, Listen());
    std::vector<unsigned char> buffer(1000, 1);
    client.onSent = [&](boost::shared_ptr<ComSession> session, unsigned char*, uint64) {
        session->Send(buffer.data(), buffer.size());
    };
    for (int round = 1; round <= 20; ++round) {
        ASSERT_TRUE(WaitUntilFree()) << round;
        boost::shared_ptr<ComSession> session = ConnectPair();
        ASSERT_TRUE(session) << round;
        ASSERT_EQ(0, session->Send(buffer.data(), buffer.size()));
        std::this_thread::sleep_for(milliseconds(round % 4));
        session->Close();
        ASSERT_TRUE(client.Await([&] { return Disconnected(client) == round; })) << round;
        ASSERT_TRUE(server.Await([&] { return Disconnected(server) == round; })) << round;
    }
}

TEST_F(ComShmSessionTest, ChannelSizeOptionIsHonouredWithAFloor) {
    ASSERT_EQ(0, Listen());
    ComShmSessionOption option;
    option.SetChannelSize(100000);
    boost::shared_ptr<ComSession> session = NewClient();
    ASSERT_EQ(0, session->Connect(L"", address, &option));
    ASSERT_TRUE(client.Await([&] { return Connected(client) == 1; }));
    Shm ring;
    ASSERT_NE(0, ring.Open(ComShmNames::ChannelBlock(address, ComShmNames::Client), 0));
    EXPECT_EQ(100000u, ring.GetSize());
    ASSERT_NE(0, ring.Open(ComShmNames::ChannelBlock(address, ComShmNames::Server), 0));
    EXPECT_EQ(RingSize, ring.GetSize());
    ring.Close();
    session->Close();
    ASSERT_TRUE(client.Await([&] { return Disconnected(client) == 1; }));
}

// A ring that a live session holds is never formatted again, whoever tries to make it.
TEST_F(ComShmSessionTest, ChannelHeldByASessionIsNotMadeAgain) {
    ASSERT_EQ(0, Listen());
    boost::shared_ptr<ComSession> session = ConnectPair();
    ASSERT_TRUE(session);
    const std::vector<unsigned char> first = Pattern(0, 1000);
    ASSERT_EQ(0, session->Send(const_cast<unsigned char*>(first.data()), first.size()));
    ASSERT_TRUE(server.Await([&] { return ReceivedCount(server) == 1000; }));
    for (ComShmNames::Role role : {ComShmNames::Server, ComShmNames::Client}) {
        ComShmChannel again;
        EXPECT_EQ(0, again.Create(address, role, RingSize));
    }
    const std::vector<unsigned char> second = Pattern(1000, 1000);
    ASSERT_EQ(0, session->Send(const_cast<unsigned char*>(second.data()), second.size()));
    ASSERT_TRUE(server.Await([&] { return ReceivedCount(server) == 2000; }));
    EXPECT_TRUE(ReceivedIntact(server));
    session->Close();
    ASSERT_TRUE(server.Await([&] { return Disconnected(server) == 1; }));
}

// ---- With the partner in another process ----

TEST_F(ComShmSessionTest, PeerProcessPairExchangesAndRefusesASecondClient) {
    PeerProcess peer({"listen", Narrow(address), "echo"});
    ASSERT_TRUE(peer.Expect("LISTEN 0"));
    boost::shared_ptr<ComSession> session = NewClient();
    ASSERT_EQ(0, session->Connect(L"", address, nullptr));
    ASSERT_TRUE(peer.Expect("CONNECTED"));
    ASSERT_TRUE(client.Await([&] { return Connected(client) == 1; }));

    EXPECT_EQ(1, NewClient()->Connect(L"", address, nullptr));

    const std::vector<unsigned char> bytes = Pattern(0, 300000);
    ASSERT_EQ(0, session->Send(const_cast<unsigned char*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(client.Await([&] { return ReceivedCount(client) == bytes.size(); }));
    EXPECT_TRUE(ReceivedIntact(client));

    session->Close();
    ASSERT_TRUE(peer.Expect("DISCONNECTED 1010"));
    ASSERT_TRUE(client.Await([&] { return Disconnected(client) == 1; }));
    EXPECT_TRUE(WaitForAccepting(1));
    EXPECT_EQ(0, peer.Quit());
}

TEST_F(ComShmSessionTest, PeerProcessStreams64MiBEachWay) {
    const uint64 total = 64 * MiB;
    PeerProcess peer({"listen", Narrow(address), "stream", std::to_string(total)});
    ASSERT_TRUE(peer.Expect("LISTEN 0"));
    PatternSender sender(total, MiB);
    client.onSent = [&](boost::shared_ptr<ComSession> session, unsigned char*, uint64) {
        sender.Next(session);
    };
    boost::shared_ptr<ComSession> session = NewClient();
    ASSERT_EQ(0, session->Connect(L"", address, nullptr));
    ASSERT_TRUE(client.Await([&] { return Connected(client) == 1; }));
    for (int k = 0; k < 4; ++k) sender.Next(session);

    std::string line;
    ASSERT_TRUE(peer.Expect("RECEIVED", &line, std::chrono::seconds(240)));
    EXPECT_EQ("RECEIVED " + std::to_string(total) + " intact", line);
    ASSERT_TRUE(
        client.Await([&] { return ReceivedCount(client) == total; }, std::chrono::seconds(240)));
    EXPECT_TRUE(ReceivedIntact(client));
    ASSERT_TRUE(client.Await([&] { return Sent(client).size() == 64; }));
    session->Close();
    ASSERT_TRUE(client.Await([&] { return Disconnected(client) == 1; }));
}

// The listener went away after the request was placed and before it made the partner: the
// client gives up waiting and ends as a closed session does.
TEST_F(ComShmSessionTest, ClientEndsWhenTheListeningProcessDiesBeforeAccepting) {
    PeerProcess fake({"fake-listen", Narrow(address)});
    ASSERT_TRUE(fake.Expect("READY"));
    boost::shared_ptr<ComSession> session = NewClient();
    ASSERT_EQ(0, session->Connect(L"", address, nullptr));
    // Larger than the ring: the part that does not fit stays queued.
    std::vector<unsigned char> bytes(4 * RingSize, 3);
    ASSERT_EQ(0, session->Send(bytes.data(), bytes.size()));
    fake.Kill();

    ASSERT_TRUE(client.Await([&] { return Disconnected(client) == 1; }));
    EXPECT_EQ(0, Connected(client));
    EXPECT_EQ(std::vector<int>{ComSession::StatusClosed}, EndStatuses(client));
    EXPECT_TRUE(Sent(client).empty());
    ASSERT_EQ(1u, Canceled(client).size());
    EXPECT_EQ(bytes.data(), Canceled(client)[0].data);
    EXPECT_EQ(RingFull, Canceled(client)[0].written);
    EXPECT_EQ(1, session->Send(bytes.data(), 1));
}

TEST_F(ComShmSessionTest, PeerClosingWhileWeSendReportsEveryAcceptedBufferOnce) {
    PeerProcess peer({"listen", Narrow(address), "hold"});
    ASSERT_TRUE(peer.Expect("LISTEN 0"));
    boost::shared_ptr<ComSession> session = NewClient();
    ASSERT_EQ(0, session->Connect(L"", address, nullptr));
    ASSERT_TRUE(client.Await([&] { return Connected(client) == 1; }));
    const std::size_t slots = 1 << 20;
    std::vector<unsigned char> storage(slots * 16);
    std::set<unsigned char*> taken;
    peer.Tell("close");
    for (std::size_t k = 0; k < slots; ++k) {
        unsigned char* data = storage.data() + k * 16;
        if (session->Send(data, 16) == 0) taken.insert(data);
        if (session->GetStatus() == ComSession::StatusClosed) break;
    }
    ASSERT_TRUE(client.Await([&] { return Disconnected(client) == 1; }));
    std::map<unsigned char*, int> reports = ReportsPerBuffer(client);
    for (unsigned char* data : taken) EXPECT_EQ(1, reports[data]);
    EXPECT_EQ(taken.size(), reports.size());
}

// A process that takes the pair's channel lock and keeps it: the waits for it are bounded, so the
// writer counts its reader as gone and the reader its writer; both sessions end, every buffer is
// reported once, and the transport's stop does not wait for the holder.
TEST_F(ComShmSessionTest, PartnerHoldingTheChannelLockCannotStallTheEnd) {
    ASSERT_EQ(0, Listen());
    boost::shared_ptr<ComSession> session = ConnectPair();
    ASSERT_TRUE(session);
    PeerProcess holder({"hold-lock", Narrow(address), "Client"});
    ASSERT_TRUE(holder.Expect("HELD"));
    std::vector<std::vector<unsigned char>> buffers(7, std::vector<unsigned char>(RingSize, 7));
    for (std::vector<unsigned char>& bytes : buffers) {
        ASSERT_EQ(0, session->Send(bytes.data(), bytes.size()));
    }

    std::thread stopper([&] { clientService.Stop(); });
    const bool ended = client.Await([&] { return Disconnected(client) == 1; });
    if (!ended) holder.Quit();  // lets a stop that waits for the lock finish
    stopper.join();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(server.Await([&] { return Disconnected(server) == 1; }));
    EXPECT_EQ(1, Disconnected(client));
    std::map<unsigned char*, int> reports = ReportsPerBuffer(client);
    for (std::vector<unsigned char>& bytes : buffers) EXPECT_EQ(1, reports[bytes.data()]);
    EXPECT_EQ(buffers.size(), reports.size());
}

struct HostileCase {
    const char* mode;  // whose ring the peer corrupts: its own, or the survivor's
    const char* field;
};

class ComShmHostileTest : public ComShmSessionTest,
                          public ::testing::WithParamInterface<HostileCase> {};

// The peer writes nonsense into a ring header; the survivor ends its session as for a closed
// channel, never reads or writes outside the block, and its listener takes the next client.
TEST_P(ComShmHostileTest, BrokenRingHeaderEndsTheSurvivorCleanly) {
    ASSERT_EQ(0, Listen());
    PeerProcess hostile({"connect", Narrow(address), GetParam().mode, GetParam().field});
    ASSERT_TRUE(hostile.Expect("CONNECTED"));
    ASSERT_TRUE(server.Await([&] { return Connected(server) == 1; }));
    hostile.Tell("attack");
    ASSERT_TRUE(hostile.Expect("ATTACKED"));
    std::vector<unsigned char> bytes(1000, 5);
    boost::shared_ptr<ComSession> survivor = Accepted(0);
    survivor->Send(bytes.data(), bytes.size());

    ASSERT_TRUE(server.Await([&] { return Disconnected(server) == 1; }));
    EXPECT_EQ(std::vector<int>{ComSession::StatusClosed}, EndStatuses(server));
    EXPECT_EQ(0u, ReceivedCount(server));
    EXPECT_EQ(0, hostile.Quit());

    ASSERT_TRUE(WaitUntilFree());
    ASSERT_TRUE(ConnectPair());
}

INSTANTIATE_TEST_SUITE_P(Headers, ComShmHostileTest,
                         ::testing::Values(HostileCase{"hostile-own", "count"},
                                           HostileCase{"hostile-own", "read-offset"},
                                           HostileCase{"hostile-own", "write-offset"},
                                           HostileCase{"hostile-own", "capacity"},
                                           HostileCase{"hostile-own", "all-ones"},
                                           HostileCase{"hostile-peer", "count"},
                                           HostileCase{"hostile-peer", "capacity"},
                                           HostileCase{"hostile-peer", "write-offset"}),
                         [](const ::testing::TestParamInfo<HostileCase>& caseInfo) {
                             std::string name =
                                 std::string(caseInfo.param.mode) + "_" + caseInfo.param.field;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace ShmTest
}  // namespace Vorn
