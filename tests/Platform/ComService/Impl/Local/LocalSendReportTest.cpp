// How the two local transports hand buffers back, through the public API: a sent report comes as
// soon as a buffer's bytes are in the ring, every buffer counts as pending until it is reported,
// and one buffer larger than the channel crosses without pausing at every turn of the ring.
//
// The sender runs in the test process. Its peer runs a service of its own: for heap in the same
// process, for shm in a forked child (forked before the test makes any thread).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/ComService/ComService.h"
#include "Platform/ComService/ComServiceObserver.h"
#include "Platform/ComService/Support/UniqueName.h"
#include "tests/Bases/BasesTesting.h"

namespace Vorn {
namespace {

using Testing::ForkedChild;
using Testing::StepPipe;

const auto Bound = std::chrono::seconds(20);
// The thread sanitizer makes every copy and every hand-over between threads several times slower,
// and a loaded machine slows it by as much again, which leaves no bound that tells a woken writer
// from a paced one, nor prompt reports from late ones: there the large buffer and the ping-pong
// are only carried, not timed.
#if defined(__SANITIZE_THREAD__)
const bool kTimesExchanges = false;
#else
const bool kTimesExchanges = true;
#endif

// What a sink spends on each delivery: long enough that a writer waiting for room has given up
// spinning and pauses, short enough that 128 MiB (some 2,600 to 5,200 deliveries) take well
// under a second.
const std::chrono::microseconds SinkWork(100);

// What a peer does with the bytes that reach it.
enum class PeerMode {
    PingPong,  // answers every message with the next of its own four buffers
    Sink,      // counts the bytes, taking a moment over each delivery as a real reader would
    Stall,     // stops reading at the first bytes until it is released
};

// Four buffers used in turn: a buffer is sent again only after its sent report came back.
class Rotation {
public:
    static const uint64 MessageSize = 64;

    Rotation() : buffers(4, std::vector<unsigned char>(MessageSize)), inUse(4, false) {}

    // Waits (bounded) until the next buffer is back and sends it; false when it did not come
    // back in time or the service refused it.
    bool SendNext(ComService* service, uint64 id) {
        std::unique_lock<std::mutex> guard(lock);
        const size_t index = next;
        if (!back.wait_for(guard, Bound, [&] { return !inUse[index]; })) return false;
        inUse[index] = true;
        next = (next + 1) % buffers.size();
        guard.unlock();
        return service->Send(id, buffers[index].data(), MessageSize) == 0;
    }

    void Returned(unsigned char* data) {
        std::lock_guard<std::mutex> guard(lock);
        for (size_t i = 0; i < buffers.size(); ++i) {
            if (buffers[i].data() == data) inUse[i] = false;
        }
        back.notify_all();
    }

private:
    std::vector<std::vector<unsigned char>> buffers;
    std::mutex lock;
    std::condition_variable back;
    std::vector<bool> inUse;  // guarded by lock
    size_t next = 0;          // guarded by lock
};

// One side of the exchange. A ping-pong side with a nonzero `rounds` counts the answers it gets
// and stops after that many; with 0 it answers for ever.
class Side : public ComServiceObserver {
public:
    Side(PeerMode how, int roundCount) : mode(how), rounds(roundCount) {}

    int OnListenStarted(ComService*, int, const std::wstring&) override { return 0; }
    int OnListenStopped(ComService*, int, const std::wstring&) override { return 0; }
    int OnSessionAccepted(ComService*, int, const std::wstring&, const uint64&) override {
        return 0;
    }
    int OnSessionConnected(ComService*, const uint64& id) override {
        Change([&] { connected = id; });
        return 0;
    }
    int OnSessionDisconnected(ComService*, const uint64&, int) override {
        Change([&] { ++disconnected; });
        return 0;
    }
    int OnSessionSent(ComService*, const uint64&, unsigned char* data, uint64 size,
                      uint64) override {
        return Reported(data, size);
    }
    int OnSessionSendCanceled(ComService*, const uint64&, unsigned char* data, uint64 size,
                              uint64) override {
        return Reported(data, size);
    }
    int OnMsgReceived(ComService*, const uint64&, ComMsg*) override { return 0; }
    int OnMsgSending(ComService*, const uint64&, ComMsg*) override { return 0; }
    int OnReserved() override { return 0; }
    int OnDataReceived(ComService* service, const uint64& id, unsigned char*,
                       uint64 size) override {
        if (mode == PeerMode::Stall) {
            WaitFor([&] { return released; }, std::chrono::seconds(60));
        }
        if (mode == PeerMode::Sink) {
            const auto until = std::chrono::steady_clock::now() + SinkWork;
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        uint64 answers = 0;
        Change([&] {
            received += size;
            unanswered += size;
            answers = unanswered / Rotation::MessageSize;
            unanswered %= Rotation::MessageSize;
        });
        if (mode != PeerMode::PingPong) return 0;
        for (; answers > 0; --answers) Answer(service, id);
        return 0;
    }

    // The first message of a ping-pong.
    bool Begin(ComService* service, uint64 id) { return rotation.SendNext(service, id); }

    bool WaitFor(const std::function<bool()>& condition,
                 std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, condition);
    }
    // Runs `look` under the side's lock, so that no report is counted meanwhile.
    void Look(const std::function<void()>& look) {
        std::lock_guard<std::mutex> guard(lock);
        look();
    }
    void Release() {
        Change([&] { released = true; });
    }

    // Guarded by the side's lock.
    uint64 connected = 0;
    int disconnected = 0;
    uint64 received = 0;
    uint64 reportedCount = 0;
    uint64 reportedBytes = 0;
    int answered = 0;
    bool failed = false;

private:
    void Answer(ComService* service, uint64 id) {
        bool go = true;
        Change([&] {
            ++answered;
            go = rounds == 0 || answered < rounds;
        });
        if (go && !rotation.SendNext(service, id)) Change([&] { failed = true; });
    }

    // A sent and a canceled buffer alike go back to the rotation and count as reported.
    int Reported(unsigned char* data, uint64 size) {
        rotation.Returned(data);
        Change([&] {
            ++reportedCount;
            reportedBytes += size;
        });
        return 0;
    }

    void Change(const std::function<void()>& change) {
        std::lock_guard<std::mutex> guard(lock);
        change();
        changed.notify_all();
    }

    const PeerMode mode;
    const int rounds;
    Rotation rotation;
    std::mutex lock;
    std::condition_variable changed;
    uint64 unanswered = 0;  // guarded by lock
    bool released = false;  // guarded by lock
};

// Hands each session's reports to the side it belongs to: the session of id `ownId` to `own`,
// every other one (the accepted partner, when both ends share one service) to `other`.
class Router : public ComServiceObserver {
public:
    Router(Side& ownSide, uint64 sessionOfOwn, Side* otherSide)
        : own(ownSide), ownId(sessionOfOwn), other(otherSide) {}

    int OnListenStarted(ComService*, int, const std::wstring&) override { return 0; }
    int OnListenStopped(ComService*, int, const std::wstring&) override { return 0; }
    int OnSessionAccepted(ComService*, int, const std::wstring&, const uint64&) override {
        return 0;
    }
    int OnSessionConnected(ComService* service, const uint64& id) override {
        return Of(id).OnSessionConnected(service, id);
    }
    int OnSessionDisconnected(ComService* service, const uint64& id, int status) override {
        return Of(id).OnSessionDisconnected(service, id, status);
    }
    int OnSessionSent(ComService* service, const uint64& id, unsigned char* data, uint64 size,
                      uint64 written) override {
        return Of(id).OnSessionSent(service, id, data, size, written);
    }
    int OnSessionSendCanceled(ComService* service, const uint64& id, unsigned char* data,
                              uint64 size, uint64 written) override {
        return Of(id).OnSessionSendCanceled(service, id, data, size, written);
    }
    int OnMsgReceived(ComService*, const uint64&, ComMsg*) override { return 0; }
    int OnMsgSending(ComService*, const uint64&, ComMsg*) override { return 0; }
    int OnReserved() override { return 0; }
    int OnDataReceived(ComService* service, const uint64& id, unsigned char* data,
                       uint64 size) override {
        return Of(id).OnDataReceived(service, id, data, size);
    }

private:
    Side& Of(uint64 id) { return id == ownId || other == nullptr ? own : *other; }

    Side& own;
    const uint64 ownId;
    Side* const other;
};

// A service with one transport of `type` listening under `name`, reporting to `observer`.
ComService* ListeningService(int type, const std::wstring& name, ComServiceObserver* observer) {
    ComService* service = nullptr;
    if (CreateComService(service) != 0) return nullptr;
    service->Initialize();
    service->SetObserver(observer);
    if (service->AddIoService(type) != 0 || service->AddListener(type, name) != 0 ||
        service->Start() != 0) {
        DestroyComService(service);
        return nullptr;
    }
    return service;
}

// The peer of a shm test, in the child: listens, tells the parent 'L', serves one session until
// it ends, and exits with 0 when nothing went wrong. 'R' from the parent releases a stalled peer.
int RunPeerProcess(const std::wstring& name, PeerMode mode, StepPipe& link) {
    Side side(mode, 0);
    ComService* service = ListeningService(3, name, &side);
    if (service == nullptr) return 2;
    link.Tell('L');
    if (mode == PeerMode::Stall) {
        if (!link.Await('R', 60000)) return 3;
        side.Release();
    }
    const bool ended =
        side.WaitFor([&] { return side.disconnected > 0; }, std::chrono::seconds(120));
    bool failed = false;
    side.Look([&] { failed = side.failed; });
    DestroyComService(service);
    return !ended ? 4 : failed ? 5 : 0;
}

// The sender's end in the test process and its peer (a service here, or a child process).
class LocalSendReportTest : public ::testing::TestWithParam<int> {
protected:
    int Type() const { return GetParam(); }

    // Starts the peer and connects the sender's session to it; the sender's side gets
    // `rounds` for a ping-pong.
    void Open(PeerMode mode, int rounds = 0) {
        name = Testing::UniqueName(Type() == 2 ? "local-report-heap" : "local-report-shm");
        sender.reset(new Side(PeerMode::PingPong, rounds));
        id = NewSessionId();
        if (Type() == 3) {
            const std::wstring listened = name;
            child.reset(new ForkedChild(
                [listened, mode](StepPipe& link) { return RunPeerProcess(listened, mode, link); }));
            ASSERT_TRUE(child->Started());
            ASSERT_TRUE(child->Await('L'));
            router.reset(new Router(*sender, id, nullptr));
            ASSERT_EQ(0, CreateComService(service));
            service->Initialize();
            service->SetObserver(router.get());
            ASSERT_EQ(0, service->AddIoService(Type()));
        } else {
            // Both ends in one service, as an application that talks to itself has them.
            peer.reset(new Side(mode, 0));
            router.reset(new Router(*sender, id, peer.get()));
            service = ListeningService(2, name, router.get());
            ASSERT_NE(nullptr, service);
        }
        const uint64 given = id;
        ASSERT_EQ(0, service->Connect(Type(), L"", name, &id, nullptr));
        ASSERT_EQ(given, id);
        ASSERT_TRUE(sender->WaitFor([&] { return sender->connected == id; }));
    }

    void ReleasePeer() {
        if (child) child->Tell('R');
        if (peer) peer->Release();
    }

    // A stalled peer is released first: on heap it holds up the receive pool of both ends.
    void TearDown() override {
        ReleasePeer();
        if (service != nullptr) {
            service->CloseSession(id);
            EXPECT_TRUE(sender->WaitFor([&] { return sender->disconnected > 0; }));
        }
        if (child) {
            EXPECT_EQ(0, child->Join(60000));
        }
        if (service != nullptr) DestroyComService(service);
    }

    std::wstring name;
    std::unique_ptr<ForkedChild> child;
    std::unique_ptr<Side> peer;
    std::unique_ptr<Side> sender;
    std::unique_ptr<Router> router;
    ComService* service = nullptr;
    uint64 id = 0;
};

// With four buffers on each side, a buffer is needed again four round trips after it was sent:
// a late report stalls the exchange until the report's thread wakes up by itself.
TEST_P(LocalSendReportTest, PingPongWithFourRotatingBuffersRunsTenThousandRoundTrips) {
    const int rounds = 10000;
    Open(PeerMode::PingPong, rounds);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(sender->Begin(service, id));
    ASSERT_TRUE(sender->WaitFor([&] { return sender->answered == rounds || sender->failed; },
                                std::chrono::seconds(120)));
    const auto took = std::chrono::steady_clock::now() - start;
    sender->Look([&] { EXPECT_FALSE(sender->failed); });
    // Reports paced behind the pools' pauses cost a pause every few round trips: over a
    // thousand pauses of at least a millisecond. Prompt ones leave the exchange far faster.
    if (kTimesExchanges) {
        EXPECT_LT(took, std::chrono::seconds(10));
    }
}

// Between the exchanges the pair idles far longer than a pool spins after work, so that the
// chains of both ends have gone to rest: every Send must still be delivered, answered and
// reported, each woken by the event that gives it work rather than by a pause running out.
TEST_P(LocalSendReportTest, ExchangesAfterIdleSpellsAreDeliveredAnsweredAndReported) {
    Open(PeerMode::PingPong, 1);
    for (int exchange = 1; exchange <= 20; ++exchange) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(sender->Begin(service, id));
        ASSERT_TRUE(sender->WaitFor([&] {
            return sender->answered == exchange &&
                   sender->reportedCount == static_cast<uint64>(exchange);
        })) << "exchange "
            << exchange;
    }
}

// A peer that stops reading keeps most of a burst unreported; at every moment the figures are
// what was accepted minus what was reported. The sampling holds the observer's lock, so at most
// the one report that waits for that lock is no longer counted and not yet seen.
TEST_P(LocalSendReportTest, PendingFiguresAreAcceptedMinusReportedThroughABurst) {
    Open(PeerMode::Stall);
    const uint64 size = 1024;
    const uint64 burst = 400;
    std::vector<unsigned char> data(size * burst, 0x5A);
    uint64 accepted = 0;
    const auto check = [&] {
        sender->Look([&] {
            const uint64 expected = accepted - sender->reportedCount;
            const uint64 figures[] = {service->GetPendingSendCount(id),
                                      service->GetPendingSendCountByType(Type()),
                                      service->GetTotalPendingSendCount()};
            for (uint64 figure : figures) {
                EXPECT_TRUE(figure == expected || figure + 1 == expected)
                    << figure << " pending, " << expected << " accepted and unreported";
            }
            const uint64 bytes = service->GetPendingSendBytes(id);
            EXPECT_TRUE(bytes == expected * size || bytes + size == expected * size)
                << bytes << " pending bytes, " << expected * size << " unreported";
        });
    };
    for (uint64 i = 0; i < burst; ++i) {
        ASSERT_EQ(0, service->Send(id, data.data() + i * size, size));
        ++accepted;
        check();
    }
    // The ring holds less than a tenth of the burst while the peer does not read.
    sender->Look([&] { EXPECT_LT(sender->reportedCount, burst / 2); });
    check();
    ReleasePeer();
    ASSERT_TRUE(sender->WaitFor([&] { return sender->reportedCount == burst; }));
    EXPECT_EQ(0u, service->GetPendingSendCount(id));
    EXPECT_EQ(0u, service->GetPendingSendBytes(id));
    EXPECT_EQ(0u, service->GetTotalPendingSendBytes());
}

// A writer that finds the ring full while its reader takes a moment over each delivery used to
// sleep a millisecond before it looked again, so that a buffer crossed at about one channel
// (51,200 bytes) per millisecond: 128 MiB took 2.6 s at the least, 3 to 6 s here. Woken by the
// reader, it takes 0.2 to 0.6 s.
TEST_P(LocalSendReportTest, OneBufferLargerThanTheChannelCrossesWithoutPausingAtEveryTurn) {
    Open(PeerMode::Sink);
    const uint64 size = uint64(128) << 20;
    std::vector<unsigned char> data(size, 0xA5);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, service->Send(id, data.data(), size));
    ASSERT_TRUE(
        sender->WaitFor([&] { return sender->reportedCount == 1; }, std::chrono::seconds(60)));
    const auto took = std::chrono::steady_clock::now() - start;
    if (peer) {
        EXPECT_TRUE(peer->WaitFor([&] { return peer->received == size; }));
    }
    if (kTimesExchanges) {
        // Under the least the paced writer needed (2.6 s), with room for a loaded machine.
        EXPECT_LT(took, std::chrono::milliseconds(2400));
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, LocalSendReportTest, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& caseInfo) {
                             return std::string(caseInfo.param == 2 ? "Heap" : "Shm");
                         });

}  // namespace
}  // namespace Vorn
