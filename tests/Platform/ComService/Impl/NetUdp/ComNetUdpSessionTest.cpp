/*
 * Drives the UDP transport directly, with plain loopback sockets on the other side to show what
 * really crosses the wire. Listening makes one receiving session per address, reported as accepted
 * before any peer has sent; sending sessions come from the transport and are opened with Connect.
 * Both kinds report to one shared Recorder, which the tests query by session id and wait on, since
 * sends, arrivals and closes are carried out later on the transport's run thread. Holding that
 * thread with a RunThreadGate lets calls or datagrams pile up, so that batching and order can be
 * checked.
 */
#include "Platform/ComService/Impl/NetUdp/ComNetUdpSession.h"

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/ComService/Impl/NetUdp/ComNetUdpIoService.h"
#include "Platform/ComService/Impl/NetUdp/ComNetUdpListener.h"
#include "Platform/ComService/Support/NetTestSupport.h"
#include "tests/Bases/LogCapture.h"

namespace Vorn {
namespace {

using namespace NetTest;

class UdpTest : public ::testing::Test {
protected:
    UdpTest() : transport(new ComNetUdpIoService(5)) {
        transport->CreateListener(listener);
        listener->SetObserver(&recorder);
    }
    // The transport is stopped before the recorder gives up its accepted sessions, and the
    // listener goes before the transport that created it.
    ~UdpTest() override {
        transport->Stop();
        recorder.ForgetAccepted();
        listener.reset();
        transport.reset();
    }

    // Opens a sending session to a loopback port. The observer has to be set before Connect,
    // because the Connected report is made inside that call. Without an option the session cuts at
    // its default buffer size, which shows as 51200 bytes in the tests.
    boost::shared_ptr<ComSession> Sender(unsigned short port, ComSessionOption* option = nullptr) {
        boost::shared_ptr<ComSession> session;
        transport->CreateSession(session, nullptr);
        session->SetObserver(&recorder);
        EXPECT_EQ(0, session->Connect(L"127.0.0.1", std::to_wstring(port), option));
        return session;
    }

    // One entry per delivery, in order of arrival. This shows the datagram boundaries, which
    // BytesOf hides by joining the bytes.
    std::vector<uint64> ReceivedSizes(uint64 id) {
        std::vector<uint64> sizes;
        for (const Event& event : recorder.EventsOf(id)) {
            if (event.kind == Event::Received) sizes.push_back(event.size);
        }
        return sizes;
    }

    // Declared first and so destroyed last: the transport and the listener report to it.
    Recorder recorder;
    std::unique_ptr<ComNetUdpIoService> transport;
    boost::shared_ptr<ComListener> listener;
};

TEST_F(UdpTest, ReceivingSessionDeliversEachDatagramWhole) {
    const unsigned short port = ListenOnFreePort(*listener, SOCK_DGRAM);
    ASSERT_NE(0, port);
    EXPECT_EQ(1, recorder.ListenStarted());
    // The session is there as soon as listening has started; no peer has sent anything yet.
    ASSERT_EQ(1u, recorder.Accepted().size());
    auto receiver = recorder.Accepted()[0];
    const uint64 id = receiver->GetSessionId();
    EXPECT_EQ(ComSession::StatusConnected, receiver->GetStatus());
    EXPECT_EQ(1, transport->IsStarted());
    std::wstring address, portText;
    ASSERT_EQ(0, receiver->GetLocalAddress(address, portText));
    EXPECT_EQ(L"0.0.0.0", address);
    EXPECT_EQ(std::to_wstring(port), portText);
    // A receiving session has no single peer, so it has no remote address to give and refuses to
    // send.
    EXPECT_EQ(1003, receiver->GetRemoteAddress(address, portText));
    unsigned char byte = 0;
    EXPECT_EQ(1, receiver->Send(&byte, 1));

    RawSocket first = RawBound(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
    RawSocket second = RawBound(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
    const std::string hundred = AsString(Pattern(100, 1));
    SendDatagram(first, port, hundred);
    ASSERT_TRUE(recorder.Await([&] { return recorder.BytesCount(id) == 100; }));
    EXPECT_EQ(std::vector<uint64>{100}, ReceivedSizes(id));
    EXPECT_EQ(hundred, recorder.BytesOf(id));

    // Boundaries stay, whoever sends; StopListen changes nothing for the session.
    EXPECT_EQ(0, listener->StopListen());
    // Stopping succeeds but makes no ListenStopped report, and the datagrams sent next still
    // arrive.
    EXPECT_EQ(0, recorder.ListenStopped());
    SendDatagram(second, port, std::string(1, 'a'));
    SendDatagram(first, port, std::string(300, 'b'));
    SendDatagram(second, port, std::string(7, 'c'));
    ASSERT_TRUE(recorder.Await([&] { return ReceivedSizes(id).size() == 4; }));
    EXPECT_EQ((std::vector<uint64>{100, 1, 300, 7}), ReceivedSizes(id));

    // An empty datagram carries no bytes: nothing is delivered, and receiving goes on.
    SendDatagram(first, port, std::string());
    SendDatagram(first, port, "e");
    ASSERT_TRUE(recorder.Await([&] { return ReceivedSizes(id).size() == 5; }));
    // The fifth delivery is the one byte of "e", so the empty datagram before it left no entry.
    EXPECT_EQ(1u, ReceivedSizes(id).back());

    // Longer than the buffer: cut to it, and receiving goes on.
    const std::string long60000 = AsString(Pattern(60000, 2));
    SendDatagram(first, port, long60000);
    SendDatagram(first, port, "after");
    ASSERT_TRUE(recorder.Await([&] { return ReceivedSizes(id).size() == 7; }));
    // Of the 60000 bytes the first 51200 are delivered and the other 8800 are dropped; they do not
    // come as a second delivery.
    EXPECT_EQ((std::vector<uint64>{100, 1, 300, 7, 1, 51200, 5}), ReceivedSizes(id));
    // 409 is the sum of the five earlier deliveries: 100 + 1 + 300 + 7 + 1.
    EXPECT_EQ(long60000.substr(0, 51200) + "after", recorder.BytesOf(id).substr(409));
}

TEST_F(UdpTest, StartListenRefusesOrRepeatsWithoutMakingSessions) {
    EXPECT_EQ(1007, listener->StartListen(L""));
    // Holds a port on the wildcard address, the one the listener binds, so that listening there
    // must fail for as long as this socket lives.
    RawSocket holder = RawBound(AF_INET, SOCK_DGRAM, "0.0.0.0", 0);
    const std::wstring held = std::to_wstring(LocalPort(holder.Fd()));
    {
        VornTest::LogCapture log;
        EXPECT_EQ(105, listener->StartListen(held));  // bound first: nothing reported, no address
        const auto records = log.Records();
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(L"UDP listen on 0.0.0.0:" + held + L" failed: Address already in use",
                  records[0].text);
    }
    EXPECT_EQ(L"", listener->GetAddress());
    EXPECT_EQ(0, recorder.ListenStarted());
    EXPECT_EQ(0u, recorder.Accepted().size());

    const unsigned short port = ListenOnFreePort(*listener, SOCK_DGRAM);
    ASSERT_NE(0, port);
    // Repeating the current address succeeds without a second report or session, as the counts
    // below show.
    EXPECT_EQ(0, listener->StartListen(std::to_wstring(port)));  // the same address again
    // A failed start on another address leaves the earlier one in place: GetAddress still gives
    // the first port.
    EXPECT_EQ(105, listener->StartListen(held));
    EXPECT_EQ(std::to_wstring(port), listener->GetAddress());
    EXPECT_EQ(1, recorder.ListenStarted());
    EXPECT_EQ(1u, recorder.Accepted().size());

    // Another free address makes a second receiving session; both receive.
    const unsigned short other = ListenOnFreePort(*listener, SOCK_DGRAM);
    ASSERT_NE(0, other);
    ASSERT_EQ(2u, recorder.Accepted().size());
    RawSocket sender = RawBound(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
    SendDatagram(sender, port, "one");
    SendDatagram(sender, other, "two");
    ASSERT_TRUE(recorder.Await([&] {
        // Accepted sessions stand in the order in which their addresses were opened, so index 0
        // belongs to `port` and index 1 to `other`.
        return recorder.BytesOf(recorder.Accepted()[0]->GetSessionId()) == "one" &&
               recorder.BytesOf(recorder.Accepted()[1]->GetSessionId()) == "two";
    }));
}

TEST_F(UdpTest, SendingSessionSendsBuffersAsDatagramsOfTheBufferSize) {
    RawSocket receiver = RawBound(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
    const unsigned short port = LocalPort(receiver.Fd());
    auto sender = Sender(port);
    const uint64 id = sender->GetSessionId();
    // Reported inside Connect, already connected at that moment.
    const auto opened = recorder.EventsOf(id);
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ(Event::Connected, opened[0].kind);
    EXPECT_EQ(1, opened[0].connectedAtReport);
    std::wstring address, portText;
    ASSERT_EQ(0, sender->GetRemoteAddress(address, portText));
    EXPECT_EQ(L"127.0.0.1", address);
    EXPECT_EQ(std::to_wstring(port), portText);
    ASSERT_EQ(0, sender->GetLocalAddress(address, portText));
    EXPECT_EQ(L"0.0.0.0", address);
    // The local port is assigned by the time Connect returns, before anything is sent.
    EXPECT_NE(L"0", portText);
    // A null buffer and a zero length are both refused with 104 and queue nothing, so the first
    // Sent report below belongs to the large buffer.
    EXPECT_EQ(104, sender->Send(nullptr, 10));
    unsigned char byte = 0;
    EXPECT_EQ(104, sender->Send(&byte, 0));

    std::vector<unsigned char> big = Pattern(120000, 3);
    ASSERT_EQ(0, sender->Send(big.data(), big.size()));
    std::string arrived;
    // 120000 bytes are cut at the buffer size: 51200 + 51200 leaves 17600 for the last datagram.
    for (size_t expected : {51200u, 51200u, 17600u}) {
        const std::string datagram = ReceiveDatagram(receiver);
        EXPECT_EQ(expected, datagram.size());
        arrived += datagram;
    }
    EXPECT_TRUE(arrived == AsString(big));
    // Three datagrams, but one Sent report: reports count the buffers given to Send, and `written`
    // covers the whole buffer.
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Sent, id) == 1; }));
    EXPECT_EQ(120000u, recorder.EventsOf(id).back().written);

    // Three in a row: each its own datagram, reported in Send order.
    unsigned char three[3][4] = {{'x'}, {'y'}, {'z'}};
    for (auto& buffer : three) ASSERT_EQ(0, sender->Send(buffer, sizeof buffer));
    for (char expected : {'x', 'y', 'z'}) EXPECT_EQ(expected, ReceiveDatagram(receiver)[0]);
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Sent, id) == 4; }));
    const auto events = recorder.EventsOf(id);
    // A report carries the pointer that was passed to Send, which is how it is matched to its
    // buffer. The list holds Connected and four Sent events, so the last three are at 2, 3 and 4.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(three[i], events[events.size() - 3 + i].data);
    EXPECT_EQ(0u, sender->GetPendingSendCount());
    EXPECT_EQ(0u, sender->GetPendingSendBytes());
}

// Datagrams that wait together in the system are taken several per call, and records sent
// together go out several per call: each keeps its boundary and its place.
TEST_F(UdpTest, BurstsKeepEveryDatagramWholeAndInOrder) {
    const unsigned short port = ListenOnFreePort(*listener, SOCK_DGRAM);
    ASSERT_NE(0, port);
    const uint64 receiverId = recorder.Accepted().at(0)->GetSessionId();
    RawSocket raw = RawBound(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
    std::string expected;
    std::vector<uint64> expectedSizes;
    {
        // The datagrams pile up while the run thread is held.
        RunThreadGate gate(*transport);
        // Sizes run from 1 to 40 and each datagram has its own pattern, so a lost, joined or
        // swapped one changes the expected sizes or bytes.
        for (unsigned i = 0; i < 40; ++i) {
            const std::string datagram = AsString(Pattern(i + 1, i));
            SendDatagram(raw, port, datagram);
            expected += datagram;
            expectedSizes.push_back(i + 1);
        }
    }
    ASSERT_TRUE(recorder.Await([&] { return recorder.BytesCount(receiverId) == expected.size(); }));
    EXPECT_EQ(expectedSizes, ReceivedSizes(receiverId));
    EXPECT_TRUE(recorder.BytesOf(receiverId) == expected);

    // The raw socket now becomes the receiver: reading from it shows each datagram as it left the
    // session.
    auto sender = Sender(LocalPort(raw.Fd()));
    const uint64 senderId = sender->GetSessionId();
    // More records than one call takes, and one of two datagrams among them.
    std::vector<std::vector<unsigned char>> records;
    for (unsigned i = 0; i < 70; ++i) records.push_back(Pattern(i + 1, 100 + i));
    // 51300 bytes are 100 over the buffer size, so this record leaves as 51200 and 100. With it
    // there are 71 records but 72 datagrams.
    records.insert(records.begin() + 30, Pattern(51300, 7));
    {
        // With the run thread held, all records are queued before the first is sent, so it finds
        // them together.
        RunThreadGate gate(*transport);
        for (auto& record : records) ASSERT_EQ(0, sender->Send(record.data(), record.size()));
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string whole = AsString(records[i]);
        if (whole.size() > 51200) {
            EXPECT_TRUE(ReceiveDatagram(raw) == whole.substr(0, 51200));
            EXPECT_TRUE(ReceiveDatagram(raw) == whole.substr(51200));
        } else {
            EXPECT_EQ(whole, ReceiveDatagram(raw)) << "record " << i;
        }
    }
    // One report per record, also for the one that took two datagrams.
    ASSERT_TRUE(recorder.Await(
        [&] { return recorder.Count(Event::Sent, senderId) == static_cast<int>(records.size()); }));
    std::vector<const unsigned char*> reported;
    for (const Event& event : recorder.EventsOf(senderId)) {
        if (event.kind == Event::Sent) reported.push_back(event.data);
    }
    // Comparing pointers in sequence shows that the reports came in the order of the Send calls.
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].data(), reported[i]);
}

// A burst of equal records, which may leave as one message and arrive joined into one run, still
// comes out of the receiving session one datagram per record, in order: a shorter one inside,
// runs longer than one message carries.
TEST_F(UdpTest, BurstsOfEqualDatagramsArriveOneByOne) {
    const unsigned short port = ListenOnFreePort(*listener, SOCK_DGRAM);
    ASSERT_NE(0, port);
    const uint64 receiverId = recorder.Accepted().at(0)->GetSessionId();
    auto sender = Sender(port);
    std::vector<std::vector<unsigned char>> records;
    // 40 records of 64 bytes, then one of 20, then 59 more of 64. The short one interrupts a run
    // of equal sizes, and the seeds differ so that swapped records would show in the bytes.
    for (unsigned i = 0; i < 100; ++i) records.push_back(Pattern(i == 40 ? 20 : 64, i));
    // The size now grows from 64 to 1500, so a run also has to end at a longer record, not just at
    // a shorter one.
    for (unsigned i = 0; i < 30; ++i) records.push_back(Pattern(1500, 100 + i));
    std::string expected;
    std::vector<uint64> expectedSizes;
    {
        RunThreadGate gate(*transport);
        for (auto& record : records) {
            ASSERT_EQ(0, sender->Send(record.data(), record.size()));
            expected += AsString(record);
            expectedSizes.push_back(record.size());
        }
    }
    ASSERT_TRUE(recorder.Await([&] { return recorder.BytesCount(receiverId) == expected.size(); }));
    // The sizes are what prove the split: the joined bytes would match even if several datagrams
    // had been delivered as one.
    EXPECT_EQ(expectedSizes, ReceivedSizes(receiverId));
    EXPECT_TRUE(recorder.BytesOf(receiverId) == expected);
}

// User and system time of the whole process in seconds. RUSAGE_SELF covers all its threads, so
// work on the run thread counts although the test's thread asks.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// After a stream of datagrams the receiving session looks for more for a moment, then waits on
// the socket: an idle receiver costs no CPU, and a datagram after the pause still arrives.
TEST_F(UdpTest, ReceiverWaitsOnceDatagramsStopAndTakesTheNextAfterAPause) {
    const unsigned short port = ListenOnFreePort(*listener, SOCK_DGRAM);
    ASSERT_NE(0, port);
    const uint64 id = recorder.Accepted().at(0)->GetSessionId();
    RawSocket raw = RawBound(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
    // Bursts that the socket's default buffer holds whole, each awaited.
    const uint64 burst = 50;
    // Each datagram is one byte, so `sent` is a count of datagrams and of bytes alike: 50, 100 and
    // so on up to 1000. Waiting after each burst empties the socket's buffer before the next; UDP
    // would drop what does not fit.
    for (uint64 sent = burst; sent <= 20 * burst; sent += burst) {
        for (uint64 i = 0; i < burst; ++i) SendDatagram(raw, port, "d");
        ASSERT_TRUE(recorder.Await([&] { return recorder.BytesCount(id) == sent; }));
    }
    const uint64 before = recorder.BytesCount(id);

    // A receiver that kept looking would use about a core.
    const double cpu = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // During one second of sleep a busy loop would add about 1.0; the bound of half that leaves
    // room for other work in the process.
    EXPECT_LT(ProcessCpuSeconds() - cpu, 0.5);

    SendDatagram(raw, port, "after");
    ASSERT_TRUE(recorder.Await([&] { return recorder.BytesCount(id) == before + 5; }));
    EXPECT_EQ(5u, ReceivedSizes(id).back());
}

TEST_F(UdpTest, BufferSizeOverTheLargestDatagramIsCappedAtIt) {
    RawSocket receiver = RawBound(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
    // Asks for 1 MiB, as the three datagrams, 140000 bytes together, may all wait in the socket
    // before the first is read.
    int room = 1 << 20;
    setsockopt(receiver.Fd(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    // Above 65507, the most a UDP datagram over IPv4 can carry: 65535 less 20 bytes of IP header
    // and 8 of UDP header.
    TestOption option(100000);
    auto sender = Sender(LocalPort(receiver.Fd()), &option);
    const uint64 id = sender->GetSessionId();
    std::vector<unsigned char> big = Pattern(140000, 4);
    ASSERT_EQ(0, sender->Send(big.data(), big.size()));
    std::string arrived;
    // Two full datagrams take 131014 of the 140000 bytes, which leaves 8986.
    for (size_t expected : {65507u, 65507u, 8986u}) {
        const std::string datagram = ReceiveDatagram(receiver);
        EXPECT_EQ(expected, datagram.size());
        arrived += datagram;
    }
    EXPECT_TRUE(arrived == AsString(big));
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Sent, id) == 1; }));
    // The system refuses a datagram over the limit with an error, so a session that did not cap
    // its size could not send this buffer. Here it stays connected.
    EXPECT_EQ(1, sender->IsConnected());
    EXPECT_EQ(0, recorder.Count(Event::Disconnected, id));
}

TEST_F(UdpTest, DestinationInAnyNumericFormReachesItsAddress) {
    RawSocket receiver = RawBound(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
    const std::wstring port = std::to_wstring(LocalPort(receiver.Fd()));
    // Dotted decimal with a decimal port, and forms that only the resolver reads.
    const std::pair<std::wstring, std::wstring> destinations[] = {{L"127.0.0.1", port},
                                                                  {L"127.1", port},
                                                                  {L"2130706433", port},
                                                                  {L"127.0.0.1", L"00" + port}};
    // All four mean the same place: 127.1 fills the missing parts with zeros, 2130706433 is 127 *
    // 2^24 + 1, and leading zeros do not change the port. Each form gets a session of its own,
    // since a session is opened once.
    for (const auto& destination : destinations) {
        SCOPED_TRACE(std::string(destination.first.begin(), destination.first.end()));
        boost::shared_ptr<ComSession> sender;
        transport->CreateSession(sender, nullptr);
        sender->SetObserver(&recorder);
        ASSERT_EQ(0, sender->Connect(destination.first, destination.second, nullptr));
        std::wstring address, portText;
        // The address is read back in its usual dotted form, whatever form was given, and the port
        // without its zeros.
        ASSERT_EQ(0, sender->GetRemoteAddress(address, portText));
        EXPECT_EQ(L"127.0.0.1", address);
        EXPECT_EQ(port, portText);
        unsigned char data[] = {'n', 'u', 'm'};
        ASSERT_EQ(0, sender->Send(data, sizeof data));
        EXPECT_EQ("num", ReceiveDatagram(receiver));
        EXPECT_TRUE(recorder.Await(
            [&] { return recorder.Count(Event::Sent, sender->GetSessionId()) == 1; }));
    }
}

TEST_F(UdpTest, SendsJustBeforeAndAfterCloseStayOnTheirSideOfTheEnd) {
    RawSocket receiver = RawBound(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
    auto sender = Sender(LocalPort(receiver.Fd()));
    const uint64 id = sender->GetSessionId();
    unsigned char before[4] = {};
    unsigned char after[4] = {};
    {
        // All three calls are queued before any of them runs.
        RunThreadGate gate(*transport);
        ASSERT_EQ(0, sender->Send(before, sizeof before));
        ASSERT_EQ(0, sender->Close());
        // Send still returns 0 after Close. The buffer is taken and comes back through a
        // SendCanceled report, so a caller must not read 0 as a promise that it will be sent.
        ASSERT_EQ(0, sender->Send(after, sizeof after));
    }
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::SendCanceled, id) == 2; }));
    // Waits until the session has nothing left to do, so that the exact count of four would also
    // catch a late extra report.
    ASSERT_TRUE(AwaitIdle(sender));
    const auto events = recorder.EventsOf(id);
    ASSERT_EQ(4u, events.size());
    EXPECT_EQ(Event::Connected, events[0].kind);
    // Close overtakes the record queued before it: that one is canceled instead of sent, and is
    // reported ahead of Disconnected. The record queued after Close is reported behind it.
    EXPECT_EQ(Event::SendCanceled, events[1].kind);
    EXPECT_EQ(before, events[1].data);
    EXPECT_EQ(Event::Disconnected, events[2].kind);
    EXPECT_EQ(Event::SendCanceled, events[3].kind);
    EXPECT_EQ(after, events[3].data);
}

TEST_F(UdpTest, RunThreadEndsWithOnlyIdleSendersAndTheNextSendStartsIt) {
    RawSocket receiver = RawBound(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
    auto sender = Sender(LocalPort(receiver.Fd()));
    unsigned char data[] = {'h', 'i'};
    for (int round = 1; round <= 2; ++round) {
        // In round 1 the thread must start for a session that has sent nothing yet; in round 2 it
        // must start again after having ended behind a finished send.
        ASSERT_TRUE(AwaitStopped(*transport));
        ASSERT_EQ(0, sender->Send(data, sizeof data));
        EXPECT_EQ("hi", ReceiveDatagram(receiver));
        ASSERT_TRUE(recorder.Await(
            [&] { return recorder.Count(Event::Sent, sender->GetSessionId()) == round; }));
    }
}

TEST_F(UdpTest, UnresolvableDestinationClosesWithTheRecordCanceled) {
    boost::shared_ptr<ComSession> sender;
    transport->CreateSession(sender, nullptr);
    sender->SetObserver(&recorder);
    // A DNS label may have at most 63 characters, so one of 70 cannot be resolved. Connect returns
    // 0 all the same: the failure shows later, as the session closing.
    ASSERT_EQ(0, sender->Connect(std::wstring(70, L'x') + L".invalid", L"9", nullptr));
    const uint64 id = sender->GetSessionId();
    std::wstring address, portText;
    // No address has been resolved, so there is none to give, although Connect has returned 0.
    EXPECT_EQ(1003, sender->GetRemoteAddress(address, portText));
    unsigned char data[8] = {};
    ASSERT_EQ(0, sender->Send(data, sizeof data));
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, id) == 1; }));
    ASSERT_TRUE(AwaitIdle(sender));
    const auto events = recorder.EventsOf(id);
    ASSERT_EQ(3u, events.size());
    // The waiting record is given back first, with nothing written, and then the session reports
    // its end.
    EXPECT_EQ(Event::SendCanceled, events[1].kind);
    EXPECT_EQ(data, events[1].data);
    EXPECT_EQ(0u, events[1].written);
    EXPECT_EQ(Event::Disconnected, events[2].kind);
    EXPECT_EQ(ComSession::StatusClosed, sender->GetStatus());
}

TEST_F(UdpTest, CloseEndsEachRoleOnceAndLaterSendsComeBackCanceled) {
    const unsigned short port = ListenOnFreePort(*listener, SOCK_DGRAM);
    ASSERT_NE(0, port);
    auto receiver = recorder.Accepted()[0];
    auto sender = Sender(port);
    for (auto session : {receiver, sender}) {
        const uint64 id = session->GetSessionId();
        ASSERT_EQ(0, session->Close());
        // Close takes the session out of the connected state before it returns; StatusClosed is
        // checked after the Disconnected report has come.
        EXPECT_NE(ComSession::StatusConnected, session->GetStatus());
        // A second Close is accepted as well, but must not add a second Disconnected report; the
        // counts further down check that.
        EXPECT_EQ(0, session->Close());
        ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, id) == 1; }));
        EXPECT_EQ(ComSession::StatusClosed, session->GetStatus());
    }
    unsigned char data[4] = {};
    ASSERT_EQ(0, sender->Send(data, sizeof data));
    ASSERT_TRUE(recorder.Await(
        [&] { return recorder.Count(Event::SendCanceled, sender->GetSessionId()) == 1; }));
    // A sending session is opened once: connecting it again is refused and reports nothing.
    EXPECT_EQ(1, sender->Connect(L"127.0.0.1", std::to_wstring(port), nullptr));
    recorder.ForgetAccepted();
    // Both sessions are idle before the counts are read again, so that a late second report would
    // be seen.
    ASSERT_TRUE(AwaitIdle(receiver));
    ASSERT_TRUE(AwaitIdle(sender));
    EXPECT_EQ(1, recorder.Count(Event::Disconnected, receiver->GetSessionId()));
    EXPECT_EQ(1, recorder.Count(Event::Disconnected, sender->GetSessionId()));

    boost::shared_ptr<ComSession> unopened;
    transport->CreateSession(unopened, nullptr);
    unopened->SetObserver(&recorder);
    // Closing a session that was never opened succeeds at once and reports nothing: with no
    // Connected there is no Disconnected either.
    EXPECT_EQ(0, unopened->Close());
    EXPECT_EQ(ComSession::StatusClosed, unopened->GetStatus());
    EXPECT_EQ(0u, recorder.EventsOf(unopened->GetSessionId()).size());
}

TEST_F(UdpTest, CloseOfIdleSenderIsCarriedOutWithoutOtherWork) {
    RawSocket receiver = RawBound(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
    auto sender = Sender(LocalPort(receiver.Fd()));
    // The run thread has ended by now and no send will start it, so Close itself must get the work
    // carried out.
    ASSERT_TRUE(AwaitStopped(*transport));
    ASSERT_EQ(0, sender->Close());
    EXPECT_TRUE(recorder.Await(
        [&] { return recorder.Count(Event::Disconnected, sender->GetSessionId()) == 1; }));
}

TEST_F(UdpTest, ConcurrentSendsOnIdleSendersUseOneRunThread) {
    RawSocket receiver = RawBound(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
    const unsigned short port = LocalPort(receiver.Fd());
    const int threads = 8;
    const int rounds = 100;
    std::vector<boost::shared_ptr<ComSession>> senders;
    for (int t = 0; t < threads; ++t) senders.push_back(Sender(port));
    // Reset after the sessions are open, as their Connected reports are made inside Connect on
    // this thread; what is measured from here on are the reports of the sends.
    recorder.ResetOverlap();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop goes on changing it while the workers run. The
        // vector of senders is complete before the first worker starts and is just read from then
        // on.
        workers.emplace_back([&, t] {
            unsigned char data[16] = {};
            const uint64 id = senders[t]->GetSessionId();
            for (int round = 1; round <= rounds; ++round) {
                // Wait for the last send's report, so that the loop may run dry in between.
                if (senders[t]->Send(data, sizeof data) != 0) return;
                if (!recorder.Await([&] { return recorder.Count(Event::Sent, id) == round; })) {
                    return;
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    for (auto& sender : senders) {
        // A worker whose Send or wait fails returns early without a message; it shows here as
        // fewer than 100 reports for its session.
        EXPECT_EQ(rounds, recorder.Count(Event::Sent, sender->GetSessionId()));
    }
    EXPECT_EQ(1, recorder.MostAtOnce());  // reports never overlapped: one run thread at a time
}

TEST_F(UdpTest, SendSocketThatCannotOpenRefusesConnect) {
    if (kSanitizerNeedsDescriptors) GTEST_SKIP() << "the sanitizer's own checks need descriptors";
    boost::shared_ptr<ComSession> sender;
    transport->CreateSession(sender, nullptr);
    sender->SetObserver(&recorder);
    rlimit former{};
    getrlimit(RLIMIT_NOFILE, &former);
    // dup gives the lowest free descriptor number, and close frees it again, so every number below
    // it is in use.
    const int lowestFree = dup(0);
    close(lowestFree);
    // Copies both limits and lowers the soft one alone: the hard limit stays, so the former value
    // can be set again.
    rlimit scarce = former;
    // The limit is one above the highest number allowed. If 7 is the lowest free, a limit of 7
    // allows 0 to 6, all taken, and no new socket can be opened.
    scarce.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &scarce));
    const int result = sender->Connect(L"127.0.0.1", L"9", nullptr);
    // Put back before the result is checked, so that a failed check does not leave the process
    // short of descriptors.
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &former));
    EXPECT_EQ(1, result);
    // A refused Connect leaves the session as it was made: still in its created state, with no
    // report to the observer.
    EXPECT_EQ(ComSession::StatusCreated, sender->GetStatus());
    EXPECT_EQ(0u, recorder.EventCount());
}

}  // namespace
}  // namespace Vorn
