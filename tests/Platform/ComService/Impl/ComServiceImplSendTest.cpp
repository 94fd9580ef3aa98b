/*
 * Drives the service's send, broadcast and pending-figure calls against scripted sessions that
 * queue what they are given until the test reports it sent. Return codes, queued pointers and the
 * observer's recorded lines together show who holds a buffer after each outcome. Raw sends pass
 * stack arrays, while messages marshal into heap buffers, so the observer's freeBuffers flag has
 * to match the kind of buffer a test reports. Sessions still connecting are added beside connected
 * ones to show that they get nothing.
 */
#include "Platform/ComService/Impl/ComServiceImpl.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "Platform/ComService/Impl/ServiceFixture.h"

namespace VornTest {
namespace {

using Lines = std::vector<std::string>;

// Marshals to a fresh copy of its text on every call, or fails on the calls listed in `failOn`.
class TextMsg : public Vorn::ComMsg {
public:
    explicit TextMsg(const std::string& value) : text(value) {}

    // The call is counted before the failure check, so a failing call counts too and leaves data
    // and size untouched. A successful call hands the caller an array from new[] that the message
    // never frees.
    int Marshal(unsigned char*& data, uint64& size) const override {
        const int call = ++marshalCalls;
        for (int failing : failOn) {
            if (failing == call) return 1;
        }
        data = new unsigned char[text.size()];
        std::memcpy(data, text.data(), text.size());
        size = text.size();
        return 0;
    }

    std::string text;
    // Call numbers start at 1 and are compared with marshalCalls, so resetting that counter
    // restarts the numbering.
    std::vector<int> failOn;
    mutable std::atomic<int> marshalCalls{0};
};

// Overrides nothing, so sending it runs the base class's Marshal.
class PlainMsg : public Vorn::ComMsg {};

class SendTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // Marshalled buffers are owned by nobody else once reported sent, so the observer frees
        // them. A test that reports a stack array must switch this off first.
        observer.freeBuffers = true;
        Add(2);
        Add(4);
    }
};

TEST_F(SendTest, RawSendReachesOnlyConnectedSessionsAndRefusalsStayWithTheCaller) {
    const auto session = ConnectedSession(4);
    const uint64 id = session->GetSessionId();
    // This session is never reported connected, so it stays in the connecting state for the whole
    // test.
    uint64 connecting = 0;
    ASSERT_EQ(0, service->Connect(4, L"h", L"p", &connecting, nullptr));
    unsigned char bytes[3] = {1, 2, 3};

    EXPECT_EQ(104, service->Send(id, nullptr, 3));
    EXPECT_EQ(104, service->Send(id, bytes, 0));
    // A connecting session and an unknown id give the same result, 1, whereas bad arguments give
    // 104 even for a connected session.
    EXPECT_EQ(1, service->Send(connecting, bytes, 3));
    EXPECT_EQ(1, service->Send(12345678, bytes, 3));
    EXPECT_TRUE(session->Queued().empty());

    EXPECT_EQ(0, service->Send(id, bytes, 3));
    ASSERT_EQ(1u, session->Queued().size());
    EXPECT_EQ(bytes, session->Queued()[0].data) << "the caller's buffer, not a copy";
    session->sendResult = 1;
    EXPECT_EQ(1, service->Send(id, bytes, 3));
    // The queued pointer is the stack array, so freeing must be off before ReportSent passes it to
    // the observer.
    observer.freeBuffers = false;
    observer.Clear();
    session->ReportSent();
    // Only the accepted send is reported, 3 of 3 bytes. The refused one leaves no line, as its
    // return code already told the caller.
    EXPECT_EQ((Lines{Line("sent", id, 3, 3)}), observer.Lines());
}

TEST_F(SendTest, SendMsgMarshalsOnceForAConnectedSessionAndFreesWhatTheSessionRefuses) {
    const auto session = ConnectedSession(4);
    const uint64 id = session->GetSessionId();
    // Drops the lines recorded while the session was being connected.
    observer.Clear();
    TextMsg msg("hello");

    EXPECT_EQ(104, service->SendMsg(id, nullptr));
    EXPECT_EQ(1, service->SendMsg(12345678, &msg));
    // The unknown id is refused before Marshal runs, and no sending line is announced for it.
    EXPECT_EQ(0, msg.marshalCalls);
    EXPECT_TRUE(observer.Lines().empty());

    PlainMsg plain;
    EXPECT_EQ(1, service->SendMsg(id, &plain)) << "the base Marshal fails";
    // The line is there although Marshal failed, so sending is announced before the message is
    // marshalled.
    EXPECT_EQ((Lines{Line("sending", id)}), observer.Lines());

    EXPECT_EQ(0, service->SendMsg(id, &msg));
    EXPECT_EQ(1, msg.marshalCalls);
    ASSERT_EQ(1u, session->Queued().size());
    EXPECT_EQ(0, std::memcmp("hello", session->Queued()[0].data, 5));
    // The sanitizer build reports the buffer if the service does not free it here.
    session->sendResult = 1008;
    EXPECT_EQ(1008, service->SendMsg(id, &msg));
    session->ReportSent();
    // The three sending lines belong to the plain message, the accepted one and the refused one.
    // Only the accepted one also gets a sent line; the refusal is known from the return value
    // alone.
    EXPECT_EQ((Lines{Line("sending", id), Line("sending", id), Line("sending", id),
                     Line("sent", id, 5, 5)}),
              observer.Lines());
}

TEST_F(SendTest, MessageBroadcastsMarshalPerDestinationAndSkipFailures) {
    const auto heap = ConnectedSession(2);
    const auto refusing = ConnectedSession(2);
    refusing->sendResult = 1;
    auto lower = ConnectedSession(4);
    auto higher = ConnectedSession(4);
    // Ids need not grow in the order of creation, and the failure check below depends on knowing
    // which of the two is lower.
    if (higher->GetSessionId() < lower->GetSessionId()) std::swap(lower, higher);
    uint64 connecting = 0;
    ASSERT_EQ(0, service->Connect(4, L"h", L"p", &connecting, nullptr));
    observer.Clear();

    TextMsg msg("abc");
    EXPECT_EQ(104, service->BroadcastMsg(nullptr));
    EXPECT_EQ(104, service->BroadcastMsgByType(4, nullptr));
    EXPECT_EQ(104, service->BroadcastMsgByType(9, &msg));
    EXPECT_EQ(0, msg.marshalCalls);

    // The refused buffer is freed by the service (the sanitizer build reports it otherwise).
    EXPECT_EQ(0, service->BroadcastMsg(&msg));
    // One call each for heap, refusing, lower and higher. The connecting session costs no call.
    EXPECT_EQ(4, msg.marshalCalls);
    ASSERT_EQ(1u, heap->Queued().size());
    ASSERT_EQ(1u, lower->Queued().size());
    ASSERT_EQ(1u, higher->Queued().size());
    // Each destination needs its own buffer, because each one's report makes the observer free
    // what was queued.
    EXPECT_NE(heap->Queued()[0].data, lower->Queued()[0].data);
    EXPECT_NE(lower->Queued()[0].data, higher->Queued()[0].data);

    // Destinations go in id order: the first Marshal, which fails, was the lower id's.
    msg.marshalCalls = 0;
    msg.failOn = {1};
    EXPECT_EQ(0, service->BroadcastMsgByType(4, &msg));
    // Only the two sessions of type 4 are marshalled for. The first call fails, yet the second
    // still goes out and the broadcast returns 0, so lower keeps its 1 buffer from before while
    // higher grows to 2.
    EXPECT_EQ(2, msg.marshalCalls);
    EXPECT_EQ(1u, lower->Queued().size());
    EXPECT_EQ(2u, higher->Queued().size());
    EXPECT_EQ(1u, heap->Queued().size());
    EXPECT_TRUE(observer.Lines().empty()) << "broadcasts do not announce sending";
    for (const auto& session : {heap, lower, higher}) session->ReportSent();
}

TEST_F(SendTest, ARawBroadcastComesBackOnceFromEveryDestinationIncludingRefusals) {
    const auto heap = ConnectedSession(2);
    const auto tcp = ConnectedSession(4);
    const auto refusing = ConnectedSession(4);
    refusing->sendResult = 1;
    uint64 connecting = 0;
    ASSERT_EQ(0, service->Connect(4, L"h", L"p", &connecting, nullptr));
    // One stack array is reported by several sessions here, so the observer must not free it.
    observer.freeBuffers = false;
    observer.Clear();
    unsigned char bytes[4] = {1, 2, 3, 4};

    EXPECT_EQ(104, service->Broadcast(nullptr, 4));
    EXPECT_EQ(104, service->Broadcast(bytes, 0));
    EXPECT_EQ(104, service->BroadcastByType(4, nullptr, 4));
    // Type 1 is rejected as an argument, while type 5, for which this test adds no transport, is
    // accepted and reaches nobody.
    EXPECT_EQ(104, service->BroadcastByType(1, bytes, 4));
    EXPECT_EQ(0, service->BroadcastByType(5, bytes, 4));

    EXPECT_EQ(0, service->Broadcast(bytes, 4));
    EXPECT_EQ(bytes, heap->Queued().at(0).data);
    EXPECT_EQ(bytes, tcp->Queued().at(0).data);
    heap->ReportSent();
    tcp->ReportSent();
    // The refusal is reported during Broadcast itself, with 0 of 4 bytes sent, so it comes ahead
    // of the two lines triggered by ReportSent. The caller can count one report per connected
    // session before reusing the buffer.
    EXPECT_EQ((Lines{Line("canceled", refusing->GetSessionId(), 4, 0),
                     Line("sent", heap->GetSessionId(), 4, 4),
                     Line("sent", tcp->GetSessionId(), 4, 4)}),
              observer.Lines());

    observer.Clear();
    EXPECT_EQ(0, service->BroadcastByType(2, bytes, 4));
    heap->ReportSent();
    EXPECT_EQ((Lines{Line("sent", heap->GetSessionId(), 4, 4)}), observer.Lines());
    EXPECT_TRUE(tcp->Queued().empty());
}

TEST_F(SendTest, PendingFiguresAddUpTheConnectedSessions) {
    const auto heap = ConnectedSession(2);
    const auto tcp = ConnectedSession(4);
    uint64 connecting = 0;
    ASSERT_EQ(0, service->Connect(4, L"h", L"p", &connecting, nullptr));
    unsigned char bytes[5] = {};
    ASSERT_EQ(0, service->Send(tcp->GetSessionId(), bytes, 3));
    ASSERT_EQ(0, service->Send(tcp->GetSessionId(), bytes, 4));
    ASSERT_EQ(0, service->Send(heap->GetSessionId(), bytes, 5));

    // The tcp session holds 3 + 4 = 7 bytes in 2 buffers and heap holds 5 in 1, which gives the
    // totals of 12 and 3 below.
    EXPECT_EQ(7u, service->GetPendingSendBytes(tcp->GetSessionId()));
    EXPECT_EQ(2u, service->GetPendingSendCount(tcp->GetSessionId()));
    // Connecting and unknown sessions count as 0 rather than as an error.
    EXPECT_EQ(0u, service->GetPendingSendBytes(connecting));
    EXPECT_EQ(0u, service->GetPendingSendCount(12345678));
    EXPECT_EQ(7u, service->GetPendingSendBytesByType(4));
    EXPECT_EQ(1u, service->GetPendingSendCountByType(2));
    EXPECT_EQ(0u, service->GetPendingSendBytesByType(5));
    EXPECT_EQ(12u, service->GetTotalPendingSendBytes());
    EXPECT_EQ(3u, service->GetTotalPendingSendCount());
    // The queues still hold the stack array, so a report made after this point must not free it.
    observer.freeBuffers = false;
}

}  // namespace
}  // namespace VornTest
