/*
 * Follows received bytes from a session through the service to whoever takes them. A scripted
 * session reports bytes; the service looks for a parser that accepts them and passes on the
 * resulting messages, or the raw bytes if none does, to the dispatcher if one is set and otherwise
 * to the observer. Parsers count only when added after Initialize, so tests that parse call it
 * first. Messages are heap objects whose ownership moves along this path, and the receiver keeps
 * them for later checks.
 */
#include "Platform/ComService/Impl/ComServiceImpl.h"

#include <atomic>
#include <thread>

#include <boost/weak_ptr.hpp>

#include "Platform/ComService/Impl/ServiceFixture.h"

namespace VornTest {
namespace {

using Lines = std::vector<std::string>;

// The text is the line without its newline. The static_casts to this type below rely on LineParser
// being the one source of messages in these tests.
class LineMsg : public Vorn::ComMsg {
public:
    explicit LineMsg(const std::string& value) : text(value) {}
    std::string text;
};

// Takes a session whose bytes begin with `prefix`, and turns its stream into one message per
// line; an unfinished line waits in the session's parse buffer. Optionally puts a null entry
// before each message, or reports nothing at all.
class LineParser : public Vorn::ComMsgParser {
public:
    explicit LineParser(char lead) : prefix(lead) {}

    // Counts each time it is asked, which lets tests tell a remembered choice of parser from a new
    // one. The size is checked before the first byte is read, so an empty delivery is declined.
    int CanParse(const Vorn::ComService&, const uint64&, unsigned char* data,
                 uint64& size) override {
        ++canParseCalls;
        return size > 0 && data[0] == prefix ? 1 : 0;
    }

    // Joins the new bytes to what the buffer kept, cuts off every complete line and puts the rest
    // back. "M1\nM2\nM" yields M1 and M2 and keeps "M"; a following "3\n" makes the pending text
    // "M3\n" and yields M3. The result is 1 only if there is a message to deliver.
    int Parse(const Vorn::ComService&, const uint64&, unsigned char* data, uint64& size,
              Vorn::SerialBuffer& buffer, std::list<Vorn::ComMsg*>& msgs) override {
        buffer.AddBuffer(data, size, 0);
        std::string pending(buffer.GetBuffer(), buffer.GetBuffer() + buffer.GetSize());
        // The copy in pending now holds everything. Without this the unfinished rest would be
        // appended to the old bytes and the lines already cut off would be parsed again.
        buffer.Clear();
        std::string::size_type end;
        while ((end = pending.find('\n')) != std::string::npos) {
            if (nullEntries) msgs.push_back(nullptr);
            msgs.push_back(new LineMsg(pending.substr(0, end)));
            pending.erase(0, end + 1);
        }
        if (!pending.empty()) {
            buffer.AddBuffer(reinterpret_cast<const unsigned char*>(pending.data()), pending.size(),
                             0);
        }
        // Messages already made must be deleted here, since clearing the list drops the last
        // pointers to them. Null entries may be in it too, and deleting null does nothing.
        if (reportNothing) {
            for (Vorn::ComMsg* msg : msgs) delete msg;
            msgs.clear();
            return 0;
        }
        return msgs.empty() ? 0 : 1;
    }

    const char prefix;
    bool nullEntries = false;
    bool reportNothing = false;
    // Atomic because sessions on different threads may ask the same parser at once, as in
    // TwoTransportsDeliveringAtOnce.
    std::atomic<int> canParseCalls{0};
};

// Owns the messages it is given and deletes them when it goes, so they stay readable for the whole
// test. Bytes are copied into the line at once, and the data pointer is not kept. It has no lock,
// so it suits deliveries from one thread.
class RecordingDispatcher : public Vorn::ComDispatcher {
public:
    ~RecordingDispatcher() override {
        for (Vorn::ComMsg* msg : msgs) delete msg;
    }
    int DispatchMsg(Vorn::ComService*, const uint64& sessionId, Vorn::ComMsg* msg) override {
        lines.push_back(Line("msg", sessionId) + " " + static_cast<LineMsg*>(msg)->text);
        msgs.push_back(msg);
        return 0;
    }
    int DispatchData(Vorn::ComService*, const uint64& sessionId, unsigned char* data,
                     uint64 size) override {
        lines.push_back(Line("data", sessionId) + " " + std::string(data, data + size));
        return 0;
    }
    Lines lines;
    std::vector<Vorn::ComMsg*> msgs;
};

class ReceiveTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        Add(2);
        Add(4);
    }

    // The texts of the messages the observer received, and whether each carries the service and
    // the given session id.
    Lines ReceivedTexts(uint64 sessionId) {
        Lines texts;
        for (Vorn::ComMsg* msg : observer.Msgs()) {
            EXPECT_EQ(service, msg->GetService());
            EXPECT_EQ(sessionId, msg->GetSessionId());
            texts.push_back(static_cast<LineMsg*>(msg)->text);
        }
        return texts;
    }
};

// Initialize is not called here, so there is no switcher. Two deliveries stay two reports and are
// not joined into "abc". With no observer either, the bytes have no taker and the result is 105.
TEST_F(ReceiveTest, WithoutSwitcherOrDispatcherBytesReachTheObserverOncePerDelivery) {
    const auto session = ConnectedSession(4);
    const uint64 id = session->GetSessionId();
    observer.Clear();
    EXPECT_EQ(0, session->ReportReceived("ab"));
    EXPECT_EQ(0, session->ReportReceived("c"));
    EXPECT_EQ((Lines{Line("data", id) + " ab", Line("data", id) + " c"}), observer.Lines());
    service->SetObserver(nullptr);
    EXPECT_EQ(105, session->ReportReceived("dropped"));
}

TEST_F(ReceiveTest, TwoMessagesFromOneDeliveryArriveInOrderWithServiceAndSession) {
    ASSERT_EQ(0, service->Initialize());
    LineParser parser('M');
    // The parser's list is then null, M1, null, M2. The three lines expected below show that null
    // entries are skipped and not delivered.
    parser.nullEntries = true;
    service->AddParser(&parser);
    // Held weakly so that the test does not keep the session alive itself. The expiry after the
    // disconnect then shows that the service let go of it.
    boost::weak_ptr<ScriptedSession> weak = ConnectedSession(4);
    const uint64 id = weak.lock()->GetSessionId();
    observer.Clear();

    EXPECT_EQ(0, weak.lock()->ReportReceived("M1\nM2\nM"));
    EXPECT_EQ(0, weak.lock()->ReportReceived("3\n"));
    EXPECT_EQ((Lines{Line("msg", id), Line("msg", id), Line("msg", id)}), observer.Lines());

    weak.lock()->ReportDisconnected();
    ASSERT_TRUE(weak.expired());
    // The messages keep their session's id after the session is gone.
    EXPECT_EQ((Lines{"M1", "M2", "M3"}), ReceivedTexts(id));
}

TEST_F(ReceiveTest, ADispatcherTakesMessagesAndBytesInsteadOfTheObserver) {
    ASSERT_EQ(0, service->Initialize());
    LineParser parser('M');
    service->AddParser(&parser);
    RecordingDispatcher dispatcher;
    service->SetDispatcher(&dispatcher);
    const auto parsed = ConnectedSession(4);
    // This session's bytes begin with "x", which the parser declines, so they reach the dispatcher
    // through DispatchData and not as a message.
    const auto raw = ConnectedSession(2);
    observer.Clear();

    EXPECT_EQ(0, parsed->ReportReceived("Ma\nMb\n"));
    EXPECT_EQ(0, raw->ReportReceived("xyz"));
    EXPECT_EQ((Lines{Line("msg", parsed->GetSessionId()) + " Ma",
                     Line("msg", parsed->GetSessionId()) + " Mb",
                     Line("data", raw->GetSessionId()) + " xyz"}),
              dispatcher.lines);
    EXPECT_TRUE(observer.Lines().empty());
    // The dispatcher is a local that dies before the fixture's service does, so the service must
    // stop pointing at it first.
    service->SetDispatcher(nullptr);
}

TEST_F(ReceiveTest, BytesNoParserTakesAreDeliveredRawAndNotKept) {
    ASSERT_EQ(0, service->Initialize());
    LineParser parser('M');
    service->AddParser(&parser);
    const auto session = ConnectedSession(4);
    const uint64 id = session->GetSessionId();
    observer.Clear();

    EXPECT_EQ(0, session->ReportReceived("xy"));
    EXPECT_EQ(0, session->ReportReceived("z"));
    EXPECT_EQ((Lines{Line("data", id) + " xy", Line("data", id) + " z"}), observer.Lines());
    // One question for each of the two deliveries: a refusal is not stored, so a later delivery
    // could still be taken by a parser.
    EXPECT_EQ(2, parser.canParseCalls) << "nothing is remembered for a session no parser took";
    EXPECT_EQ(0u, session->GetParseBuffer().GetSize());
}

TEST_F(ReceiveTest, TheChoiceOfParserIsRememberedPerSessionAndForgottenAtDisconnect) {
    ASSERT_EQ(0, service->Initialize());
    LineParser first('A');
    LineParser second('B');
    service->AddParser(&first);
    service->AddParser(&second);
    auto session = ConnectedSession(4);
    uint64 id = session->GetSessionId();

    EXPECT_EQ(0, session->ReportReceived("A1\n"));
    // The second parser would accept "B2", but the session already belongs to the first, which
    // gets the bytes without being asked again. Its count therefore stays at 1.
    EXPECT_EQ(0, session->ReportReceived("B2\n"));
    EXPECT_EQ(1, first.canParseCalls);
    EXPECT_EQ(0, second.canParseCalls) << "the first that accepts wins";

    session->ReportDisconnected();
    session.reset();
    // The old id goes in through the pointer and the new session takes it over. A choice still
    // stored under that id would send "B3" straight to the first parser; instead both are asked
    // again, the first declines and the second accepts.
    ASSERT_EQ(0, service->Connect(4, L"h", L"p", &id, nullptr));
    session = Transport(4).Session(id);
    session->ReportConnected();
    EXPECT_EQ(0, session->ReportReceived("B3\n"));
    EXPECT_EQ(2, first.canParseCalls);
    EXPECT_EQ(1, second.canParseCalls);
    EXPECT_EQ((Lines{"A1", "B2", "B3"}), ReceivedTexts(id));
}

TEST_F(ReceiveTest, NothingIsDeliveredWhenTheParserReportsNothingOrNoOneListens) {
    ASSERT_EQ(0, service->Initialize());
    LineParser parser('M');
    service->AddParser(&parser);
    const auto session = ConnectedSession(4);
    observer.Clear();
    parser.reportNothing = true;
    // With an observer present, 105 here comes from the parser having produced nothing. Below the
    // same value comes from messages that have no receiver.
    EXPECT_EQ(105, session->ReportReceived("M1\n"));
    parser.reportNothing = false;
    service->SetObserver(nullptr);
    // The messages made for no one are destroyed (the sanitizer build reports them otherwise).
    EXPECT_EQ(105, session->ReportReceived("M2\nM3\n"));
    EXPECT_TRUE(observer.Lines().empty());
}

// Initialize starts with an empty set of parsers, whether it is the first call or a repeated one.
// Both deliveries therefore arrive as raw bytes: they return 0, CanParse is never called and no
// message is made. A null parser is tolerated, and Initialize works again after Uninitialize has
// emptied the session table.
TEST_F(ReceiveTest, ParsersAddedWithoutSwitcherOrBeforeASecondInitializeAreForgotten) {
    LineParser parser('M');
    service->AddParser(&parser);
    ASSERT_EQ(0, service->Initialize());
    service->AddParser(nullptr);
    const auto session = ConnectedSession(4);
    EXPECT_EQ(0, session->ReportReceived("M1\n"));
    EXPECT_EQ(0, parser.canParseCalls);

    service->AddParser(&parser);
    ASSERT_EQ(0, service->Initialize());
    EXPECT_EQ(0, session->ReportReceived("M2\n"));
    EXPECT_EQ(0, parser.canParseCalls);
    EXPECT_TRUE(observer.Msgs().empty());

    service->Uninitialize();
    EXPECT_EQ(0u, service->GetSessionCount());
    ASSERT_EQ(0, service->Initialize());
}

// Three threads share one service, two of them one parser and two of them one transport type.
// Per-session counts show that no message is lost or credited to the wrong session.
TEST_F(ReceiveTest, TwoTransportsDeliveringAtOnce) {
    ASSERT_EQ(0, service->Initialize());
    LineParser parser('M');
    service->AddParser(&parser);
    const auto heap = ConnectedSession(2);
    const auto tcp = ConnectedSession(4);
    const auto raw = ConnectedSession(4);
    observer.Clear();
    const int rounds = 300;
    auto deliver = [rounds](const boost::shared_ptr<ScriptedSession>& session, std::string text) {
        for (int i = 0; i < rounds; ++i) session->ReportReceived(text);
    };
    std::thread first(deliver, heap, "M\n");
    std::thread second(deliver, tcp, "M\n");
    std::thread third(deliver, raw, "x");
    first.join();
    second.join();
    third.join();

    std::map<uint64, int> msgs;
    for (Vorn::ComMsg* msg : observer.Msgs()) ++msgs[msg->GetSessionId()];
    EXPECT_EQ((std::map<uint64, int>{{heap->GetSessionId(), rounds},
                                     {tcp->GetSessionId(), rounds}}),
              msgs);
    // Each delivery gives one line, whether message or raw bytes: 3 * 300 = 900.
    EXPECT_EQ(static_cast<size_t>(3 * rounds), observer.Lines().size());
}

}  // namespace
}  // namespace VornTest
