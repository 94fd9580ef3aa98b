// Large records cross an in-process pair from the sender's own buffer. These tests hold the
// stream's observables to that: every byte in order, no delivery above the read size, sent
// reports in Send order, those of records large enough to be lent only after the receiver's
// callback for the record's last bytes has returned, and buffers that are freed in their reports
// (so that a reader touching one late is caught by the address sanitizer), through closes and a
// stop while loans are outstanding.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "HeapTestSupport.h"
#include "Platform/ComService/Impl/Heap/ComHeapChannel.h"
#include "Platform/ComService/Impl/Local/ComChannelRing.h"
#include "Platform/ComService/Support/Waits.h"

namespace Vorn {
namespace {

using HeapTest::Event;
using HeapTest::HeapFixture;
using HeapTest::PatternByte;
using Testing::Eventually;
using Testing::PatternChecker;

// The sender's records, each in a buffer of its own that the report frees, and what the
// receiving end saw. Every report is passed on to the fixture's recorder as well.
class LoanObserver : public ComSessionObserver {
public:
    explicit LoanObserver(Testing::Recorder& passOn) : recorder(passOn) {}
    ~LoanObserver() {
        for (auto& entry : buffers) delete[] entry.first;
    }

    // A buffer of `size` pattern bytes that continues the planned stream; it goes with its report.
    unsigned char* Plan(uint64 size) {
        std::lock_guard<std::mutex> guard(lock);
        unsigned char* data = new unsigned char[size == 0 ? 1 : size];
        for (uint64 k = 0; k < size; ++k) data[k] = PatternByte(planned + k);
        planned += size;
        buffers[data] = Planned{order++, planned};
        return data;
    }

    int OnSessionConnected(boost::shared_ptr<ComSession> session) override {
        return recorder.OnSessionConnected(session);
    }
    int OnSessionDisconnected(boost::shared_ptr<ComSession> session) override {
        return recorder.OnSessionDisconnected(session);
    }
    int OnSessionReceived(boost::shared_ptr<ComSession> session, unsigned char* data,
                          uint64 size) override {
        if (session->GetSessionId() == senderId)
            return recorder.OnSessionReceived(session, data, size);
        // The hook first: a buffer handed back while it runs is freed before the bytes are read.
        if (onReceived) onReceived(session, size);
        if (size > ComChannelRing::ReceiveBufferSize) tooLarge = true;
        checker.Add(data, size);
        // The last thing the callback does: a report that sees it has seen the callback return.
        returned.fetch_add(size);
        return 0;
    }
    int OnSessionSent(const boost::shared_ptr<ComSession>& session, unsigned char* data,
                      uint64 size, uint64 written) override {
        if (session->GetSessionId() == senderId) Settle(data, size, written, true);
        return recorder.OnSessionSent(session, data, size, written);
    }
    int OnSessionSendCanceled(const boost::shared_ptr<ComSession>& session, unsigned char* data,
                              uint64 size, uint64 written) override {
        if (session->GetSessionId() == senderId) Settle(data, size, written, false);
        return recorder.OnSessionSendCanceled(session, data, size, written);
    }

    uint64 Reported() {
        std::lock_guard<std::mutex> guard(lock);
        return sentCount + canceledCount;
    }
    uint64 Count() {
        std::lock_guard<std::mutex> guard(lock);
        return order;
    }

    Testing::Recorder& recorder;
    // The session whose buffers are planned here; set before it connects.
    uint64 senderId = 0;
    // Runs inside the receiver's callback, before the bytes count as returned.
    std::function<void(const boost::shared_ptr<ComSession>&, uint64)> onReceived;
    PatternChecker checker;  // the receive chain only
    std::atomic<uint64> returned{0};
    std::atomic<bool> tooLarge{false};

    // Under `lock`.
    std::mutex lock;
    uint64 sentCount = 0;
    uint64 canceledCount = 0;
    uint64 writtenTotal = 0;
    bool outOfOrder = false;
    bool early = false;
    bool unknown = false;

private:
    struct Planned {
        uint64 index;
        uint64 end;  // the stream position after the record's last byte
    };

    void Settle(unsigned char* data, uint64 size, uint64 written, bool sent) {
        std::lock_guard<std::mutex> guard(lock);
        auto it = buffers.find(data);
        if (it == buffers.end()) {
            unknown = true;
            return;
        }
        if (it->second.index != sentCount + canceledCount) outOfOrder = true;
        // A record large enough to be lent is reported only after the receiver's callback for
        // its last bytes returned; smaller ones go through the ring and are reported at once.
        const bool lent = size >= ComHeapChannel::LoanBytes;
        if (sent && (written != size || (lent && returned.load() < it->second.end))) early = true;
        (sent ? sentCount : canceledCount) += 1;
        writtenTotal += written;
        delete[] data;
        buffers.erase(it);
    }

    uint64 planned = 0;
    uint64 order = 0;
    std::map<unsigned char*, Planned> buffers;
};

// A gate that the receiver's callback may wait at, opened by the test.
class Gate {
public:
    void Wait() {
        std::unique_lock<std::mutex> guard(lock);
        reached = true;
        changed.notify_all();
        changed.wait(guard, [this] { return open; });
    }
    bool AwaitReached() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, Testing::kBound, [this] { return reached; });
    }
    void Open() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;
};

class ComHeapLoanTest : public HeapFixture {
protected:
    ComHeapLoanTest() : observer(recorder) {}

    // A pair whose client sends and whose server receives, both reporting to `observer`.
    void ConnectObserved() {
        recorder.onAccepted = [this](boost::shared_ptr<ComSession> session) {
            session->SetObserver(&observer);
        };
        Listen();
        sender = NewSession();
        sender->SetObserver(&observer);
        observer.senderId = sender->GetSessionId();
        ASSERT_EQ(0, sender->Connect(L"", name, nullptr));
        ASSERT_TRUE(recorder.Await([&] {
            return recorder.Accepted().size() == 1 &&
                   recorder.Count(Event::Connected, recorder.Accepted()[0]->GetSessionId()) == 1 &&
                   recorder.Count(Event::Connected, sender->GetSessionId()) == 1;
        }));
        receiver = recorder.Accepted()[0];
    }

    void SendPlanned(uint64 size) {
        unsigned char* data = observer.Plan(size);
        ASSERT_EQ(0, sender->Send(data, size));
    }

    LoanObserver observer;
    boost::shared_ptr<ComSession> sender;
    boost::shared_ptr<ComSession> receiver;
};

TEST_F(ComHeapLoanTest, SeededMixArrivesAsTheStreamWithReportsAfterTheReceiversCallbacks) {
    ConnectObserved();
    std::mt19937_64 random(20261225);
    const uint64 classes[][2] = {{1, 64}, {64, 16383}, {16384, 70000}, {70000, 1 << 20}};
    uint64 total = 0;
    for (int i = 0; i < 120; ++i) {
        const auto& range = classes[random() % 4];
        const uint64 size = range[0] + random() % (range[1] - range[0] + 1);
        total += size;
        SendPlanned(size);
    }
    EXPECT_GT(sender->GetPendingSendBytes(), 0u);
    ASSERT_TRUE(Eventually([&] { return observer.Reported() == observer.Count(); }));
    ASSERT_TRUE(Eventually([&] { return observer.returned.load() == total; }));
    const uint64 count = observer.Count();
    std::lock_guard<std::mutex> guard(observer.lock);
    EXPECT_EQ(count, observer.sentCount);
    EXPECT_FALSE(observer.outOfOrder);
    EXPECT_FALSE(observer.early);
    EXPECT_FALSE(observer.unknown);
    EXPECT_FALSE(observer.tooLarge.load());
    EXPECT_TRUE(observer.checker.intact);
    EXPECT_EQ(total, observer.checker.count);
    EXPECT_EQ(0u, sender->GetPendingSendBytes());
    EXPECT_EQ(0u, sender->GetPendingSendCount());
}

// Ends that come while the receiver is inside a delivery of a loan, or holds loans unread. The
// stream that arrives is a prefix of what was sent, with no gap; every buffer is reported once,
// and freed there.
enum class EndCase {
    SenderClosesWhileHeld,         // the receiver's callback holds a piece of a loan meanwhile
    ReceiverClosesWhileHeld,       // likewise
    ServiceStopsWhileHeld,         // likewise
    ReceiverClosesInside,          // the receiver's own callback closes it, in the middle of a loan
    SenderClosesInside,            // the receiver's callback closes the sender
    BothSendInsideThenSenderEnds,  // the callback sends on both sessions, then the sender closes
};

class ComHeapLoanEndTest : public ComHeapLoanTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ComHeapLoanEndTest, StreamStaysWholeAndEveryBufferIsReportedOnce) {
    const EndCase end = GetParam();
    ConnectObserved();
    Gate gate;
    std::atomic<int> calls{0};
    std::vector<unsigned char> reply(10, 7);
    const bool holds = end == EndCase::SenderClosesWhileHeld ||
                       end == EndCase::ReceiverClosesWhileHeld ||
                       end == EndCase::ServiceStopsWhileHeld;
    // The second delivery is the first piece of the 1 MiB loan (the first one is the small record
    // before it). It waits at the gate until every Send was made (and, where the end is the
    // test's, until that end is under way).
    observer.onReceived = [&](const boost::shared_ptr<ComSession>& session, uint64) {
        if (calls.fetch_add(1) != 1) return;
        gate.Wait();
        switch (end) {
            case EndCase::ReceiverClosesInside:
                session->Close();
                break;
            case EndCase::SenderClosesInside:
                sender->Close();
                break;
            case EndCase::BothSendInsideThenSenderEnds:
                EXPECT_EQ(0, session->Send(reply.data(), reply.size()));
                EXPECT_EQ(0, sender->Send(observer.Plan(30000), 30000));
                break;
            default:
                break;
        }
    };
    SendPlanned(100);
    SendPlanned(1 << 20);
    SendPlanned(10);
    SendPlanned(200000);
    SendPlanned(5000);
    SendPlanned(300000);
    const uint64 sendCount = observer.Count();
    if (holds) {
        ASSERT_TRUE(gate.AwaitReached());
        std::thread opener;
        if (end == EndCase::ServiceStopsWhileHeld) {
            // The stop waits for the callback, which waits for the sender to be ending.
            opener = std::thread([&] {
                EXPECT_TRUE(
                    Eventually([&] { return sender->GetStatus() != ComSession::StatusConnected; }));
                gate.Open();
            });
            io->Stop();
        } else {
            (end == EndCase::SenderClosesWhileHeld ? sender : receiver)->Close();
            gate.Open();
        }
        if (opener.joinable()) opener.join();
    } else {
        gate.Open();
    }
    if (end == EndCase::BothSendInsideThenSenderEnds) {
        ASSERT_TRUE(Eventually([&] { return observer.Reported() == sendCount + 1; }));
        sender->Close();
    }
    ASSERT_TRUE(Eventually([&] { return observer.Reported() == observer.Count(); }));
    ASSERT_TRUE(WaitEnded(sender));
    ASSERT_TRUE(WaitEnded(receiver));
    const uint64 count = observer.Count();
    std::lock_guard<std::mutex> guard(observer.lock);
    EXPECT_FALSE(observer.outOfOrder);
    EXPECT_FALSE(observer.early);
    EXPECT_FALSE(observer.unknown);
    EXPECT_FALSE(observer.tooLarge.load());
    EXPECT_TRUE(observer.checker.intact);
    // What the sender counts as written arrived, unless the receiver ended first; nothing
    // arrived that it does not count.
    EXPECT_LE(observer.checker.count, observer.writtenTotal);
    const bool senderEnds = end == EndCase::SenderClosesWhileHeld ||
                            end == EndCase::SenderClosesInside ||
                            end == EndCase::BothSendInsideThenSenderEnds;
    if (senderEnds) {
        EXPECT_EQ(observer.writtenTotal, observer.checker.count);
    }
    if (end == EndCase::BothSendInsideThenSenderEnds) {
        EXPECT_EQ(count, observer.sentCount);
        EXPECT_EQ(1, recorder.Count(Event::Sent, receiver->GetSessionId()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ComHeapLoanEndTest,
    ::testing::Values(EndCase::SenderClosesWhileHeld, EndCase::ReceiverClosesWhileHeld,
                      EndCase::ServiceStopsWhileHeld, EndCase::ReceiverClosesInside,
                      EndCase::SenderClosesInside, EndCase::BothSendInsideThenSenderEnds));

}  // namespace
}  // namespace Vorn
