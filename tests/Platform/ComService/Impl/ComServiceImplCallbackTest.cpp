/*
 * Drives the service over scripted sessions while application code throws from the observer, a
 * parser, a dispatcher or a message's Marshal. The tests play the transport by calling the
 * sessions' Report methods, and make the observer fail through its onLine hook, which runs before
 * an event's line is recorded. A throw while a session is being served closes that session; a
 * throw in a send report, an end report, a SendMsg or a listener's start report does not close
 * anything. The checks then read the close calls, the session tables and the captured log. The
 * last test has no throw: it ends a session from inside the observer's own accept call.
 */
#include "Platform/ComService/Impl/ComServiceImpl.h"

#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>

#include "Platform/ComService/Impl/ServiceFixture.h"
#include "tests/Bases/LogCapture.h"

namespace VornTest {
namespace {

using Lines = std::vector<std::string>;

// Counts the messages alive, so that a test can tell whether the service destroyed those that
// reached no one. The count is static and covers all cases of a test together.
class CountedMsg : public Vorn::ComMsg {
public:
    CountedMsg() { ++alive; }
    ~CountedMsg() override { --alive; }
    static std::atomic<int> alive;
};

std::atomic<int> CountedMsg::alive{0};

// Takes every session and makes one message per byte; throws from CanParse or Parse on demand.
class ThrowingParser : public Vorn::ComMsgParser {
public:
    int CanParse(const Vorn::ComService&, const uint64&, unsigned char*, uint64&) override {
        if (throwInCanParse) throw std::runtime_error("can-parse failure");
        return 1;
    }
    int Parse(const Vorn::ComService&, const uint64&, unsigned char*, uint64& size,
              Vorn::SerialBuffer&, std::list<Vorn::ComMsg*>& msgs) override {
        // Thrown before any message is made, so this failure leaves nothing in msgs to destroy.
        if (throwInParse) throw std::bad_alloc();
        for (uint64 i = 0; i < size; ++i) msgs.push_back(new CountedMsg);
        return 1;
    }
    bool throwInCanParse = false;
    bool throwInParse = false;
};

// Throws on the first message it is given and keeps the others.
class ThrowingDispatcher : public Vorn::ComDispatcher {
public:
    // Deletes what it was handed, as the messages belong to the dispatcher once DispatchMsg has
    // them.
    ~ThrowingDispatcher() override {
        for (Vorn::ComMsg* msg : kept) delete msg;
    }
    int DispatchMsg(Vorn::ComService*, const uint64&, Vorn::ComMsg* msg) override {
        // Kept before the throw, so the message is the dispatcher's even when the call fails; the
        // service must not delete it as well.
        kept.push_back(msg);
        // An int and not an exception object: only a catch-all stops it, and there is no what() to
        // log.
        if (kept.size() == 1) throw 7;
        return 0;
    }
    int DispatchData(Vorn::ComService*, const uint64&, unsigned char*, uint64) override {
        return 0;
    }
    std::vector<Vorn::ComMsg*> kept;
};

class ThrowingMsg : public Vorn::ComMsg {
public:
    int Marshal(unsigned char*&, uint64&) const override { throw std::runtime_error("marshal"); }
};

class CallbackTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        Add(4);
    }

    // The observer throws `what` on every event whose line begins with `event`.
    void ThrowOn(const std::string& event, const std::string& what = "observer failure") {
        // Compares only the first event.size() characters, so the ids and sizes after the event's
        // name do not matter. Both strings are captured by value because the hook outlives this
        // call. Setting it replaces any earlier hook.
        observer.onLine = [event, what](const std::string& line) {
            if (line.compare(0, event.size(), event) == 0) throw std::runtime_error(what);
        };
    }

    // One record of level 2 from module "Vorn" that names `what`.
    void ExpectOneRecordNaming(const std::string& what) {
        // Counts every record captured so far, so it fits only the first failure of a test; later
        // ones are looked up at the back of the list.
        const auto records = log.Records();
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(L"Vorn", records[0].module);
        EXPECT_EQ(2, records[0].level);
        EXPECT_NE(std::wstring::npos, records[0].text.find(std::wstring(what.begin(), what.end())))
            << Narrow(records[0].text);
    }

    LogCapture log;
};

// Each relay whose application code throws closes the session it served, and logs once; the
// session's end then comes as for any Close and leaves the tables clean.
TEST_F(CallbackTest, AThrowWhileServingASessionClosesItAndIsLogged) {
    ASSERT_EQ(0, service->Initialize());
    ThrowingParser parser;
    ThrowingDispatcher dispatcher;
    // arrange sets up the failure, act brings about the call that meets it and hands back the
    // session concerned, and what is a text the log record must contain. The checks after act are
    // the same for all cases.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<boost::shared_ptr<ScriptedSession>()> act;
        const char* what;
    };
    const Case cases[] = {
        {"observer OnSessionConnected", [&] { ThrowOn("connected"); },
         [&] { return ConnectedSession(4); }, "observer failure"},
        {"observer OnSessionAccepted", [&] { ThrowOn("accepted"); },
         [&] { return AcceptedSession(4, L"7000"); }, "observer failure"},
        {"observer OnDataReceived", [&] { ThrowOn("data"); },
         [&] {
             auto session = ConnectedSession(4);
             // The transport must get its normal answer of 1 although the observer threw: the
             // exception ends inside the service.
             EXPECT_EQ(1, session->ReportReceived("x"));
             return session;
         },
         "observer failure"},
        {"observer OnMsgReceived",
         [&] {
             service->AddParser(&parser);
             ThrowOn("msg");
         },
         [&] {
             auto session = ConnectedSession(4);
             EXPECT_EQ(1, session->ReportReceived("xyz"));
             return session;
         },
         "observer failure"},
        {"parser CanParse",
         [&] {
             service->AddParser(&parser);
             parser.throwInCanParse = true;
         },
         [&] {
             auto session = ConnectedSession(4);
             EXPECT_EQ(1, session->ReportReceived("x"));
             return session;
         },
         "can-parse failure"},
        {"parser Parse",
         [&] {
             service->AddParser(&parser);
             parser.throwInParse = true;
         },
         [&] {
             auto session = ConnectedSession(4);
             EXPECT_EQ(1, session->ReportReceived("x"));
             return session;
         },
         "bad_alloc"},
        {"dispatcher DispatchMsg",
         [&] {
             service->AddParser(&parser);
             service->SetDispatcher(&dispatcher);
         },
         [&] {
             auto session = ConnectedSession(4);
             // Three bytes make three messages and the dispatcher throws on the first. The other
             // two must not be dispatched, and the service has to destroy them.
             EXPECT_EQ(1, session->ReportReceived("xyz"));
             return session;
         },
         "not a std::exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, service->Initialize());
        // The cases share one service, parser and observer, so the settings of the case before are
        // undone here. Otherwise an old failure could strike ahead of the one under test and be
        // logged in its place.
        parser.throwInCanParse = false;
        parser.throwInParse = false;
        service->SetDispatcher(nullptr);
        service->RemoveAllListeners();
        observer.onLine = nullptr;
        c.arrange();
        // The log keeps growing from case to case, so the count is taken just before act; exactly
        // one more record may follow.
        const size_t recordsBefore = log.Records().size();
        const auto session = c.act();
        ASSERT_TRUE(session);
        EXPECT_EQ(1, session->CloseCalls());
        const auto records = log.Records();
        ASSERT_EQ(recordsBefore + 1, records.size());
        EXPECT_EQ(L"Vorn", records.back().module);
        EXPECT_EQ(2, records.back().level);
        EXPECT_NE(std::wstring::npos,
                  records.back().text.find(std::wstring(c.what, c.what + std::strlen(c.what))))
            << Narrow(records.back().text);
        observer.onLine = nullptr;
        // Close only asks for the end. The entry leaves the table when the transport reports it,
        // so the count is checked after this call.
        session->ReportDisconnected();
        EXPECT_EQ(0u, service->GetSessionCount());
    }
    service->SetDispatcher(nullptr);
    EXPECT_EQ(1u, dispatcher.kept.size()) << "the messages after the one that threw reach no one";
    // Frees the one message the dispatcher took, and the clear keeps its destructor from deleting
    // it again. The messages still alive must then be just those the observer holds.
    for (Vorn::ComMsg* msg : dispatcher.kept) delete msg;
    dispatcher.kept.clear();
    EXPECT_EQ(static_cast<int>(observer.Msgs().size()), CountedMsg::alive)
        << "every message that reached no one is destroyed";
}

// The reports of buffers and of the end go on past an observer that throws, and nothing is closed
// on their account.
TEST_F(CallbackTest, ThrowsInSendAndEndReportsAreLoggedAndTheReportsGoOn) {
    const auto session = ConnectedSession(4);
    const uint64 id = session->GetSessionId();
    unsigned char bytes[4] = {1, 2, 3, 4};
    std::atomic<int> calls{0};
    // Counts before it throws, so calls includes the reports that failed. The lengths 4, 8 and 12
    // are those of the three words compared.
    observer.onLine = [&calls](const std::string& line) {
        if (line.compare(0, 4, "sent") == 0 || line.compare(0, 8, "canceled") == 0 ||
            line.compare(0, 12, "disconnected") == 0) {
            ++calls;
            throw std::runtime_error("report failure");
        }
    };
    ASSERT_EQ(0, service->Send(id, bytes, 1));
    ASSERT_EQ(0, service->Send(id, bytes, 2));
    // One report completes both queued buffers and so makes two sent events. The throw on the
    // first must not swallow the second.
    session->ReportSent();
    EXPECT_EQ(2, calls);
    EXPECT_EQ(0, session->CloseCalls());
    EXPECT_EQ(1, service->IsConnected(id));

    ASSERT_EQ(0, service->Send(id, bytes, 3));
    ASSERT_EQ(0, service->Send(id, bytes, 4));
    // The buffers of 3 and 4 bytes are still queued, so the end brings two canceled events and one
    // disconnected: 2 + 3 = 5 calls, each with its own log record.
    session->ReportDisconnected();
    EXPECT_EQ(5, calls) << "both cancels and the end";
    EXPECT_EQ(0u, service->GetSessionCount()) << "the entry goes although the observer threw";
    EXPECT_EQ(5u, log.Records().size());
}

TEST_F(CallbackTest, SendMsgGivesOneWhenOnMsgSendingOrMarshalThrows) {
    const auto session = ConnectedSession(4);
    const uint64 id = session->GetSessionId();
    // OnMsgSending comes before Marshal. With both failing, the log names the observer's failure;
    // once the hook is gone, the second call gets as far as Marshal.
    ThrowOn("sending", "sending failure");
    ThrowingMsg msg;
    EXPECT_EQ(1, service->SendMsg(id, &msg));
    ExpectOneRecordNaming("sending failure");

    observer.onLine = nullptr;
    EXPECT_EQ(1, service->SendMsg(id, &msg));
    EXPECT_EQ(2u, log.Records().size());
    EXPECT_NE(std::wstring::npos, log.Records().back().text.find(L"marshal"));
    EXPECT_EQ(0, service->BroadcastMsg(&msg)) << "a destination whose Marshal throws is skipped";
    // Neither the sends nor the broadcast left anything in the queue, and the session stays open,
    // since the failure lay in the message and not in the session.
    EXPECT_TRUE(session->Queued().empty());
    EXPECT_EQ(0, session->CloseCalls());
}

TEST_F(CallbackTest, EveryRefusedBroadcastIsReportedWhenTheObserverThrows) {
    const auto first = ConnectedSession(4);
    const auto second = ConnectedSession(4);
    first->sendResult = 1;
    second->sendResult = 1;
    std::atomic<int> canceled{0};
    observer.onLine = [&canceled](const std::string& line) {
        if (line.compare(0, 8, "canceled") != 0) return;
        ++canceled;
        throw std::runtime_error("cancel failure");
    };
    unsigned char bytes[2] = {1, 2};
    // Each session that refuses its share is reported as canceled before Broadcast returns, so two
    // events are due. A throw on the first must not cost the second its report, and the result
    // stays 0.
    EXPECT_EQ(0, service->Broadcast(bytes, 2));
    EXPECT_EQ(2, canceled);
}

TEST_F(CallbackTest, AListenerWhoseStartReportThrowsListensAllTheSame) {
    ThrowOn("listening");
    ASSERT_EQ(0, service->AddListener(4, L"7001"));
    EXPECT_EQ(0, service->Start());
    ExpectOneRecordNaming("observer failure");
    observer.onLine = nullptr;
    // Reaching the listener after the failed report shows that it was kept and still brings in
    // sessions that get into the tables.
    const auto session = Transport(4).Listeners().back()->AcceptPeer();
    EXPECT_EQ(1, service->IsConnected(session->GetSessionId()));
}

// A server turns a peer away from inside OnSessionAccepted, and the transport reports the end at
// once, on the accepting thread, before the listener's Accept: nothing the service does after the
// observer returns may put the session back.
TEST_F(CallbackTest, ASessionClosedAndEndedInsideOnSessionAcceptedLeavesTheTablesClean) {
    uint64 turnedAway = 0;
    observer.onLine = [this, &turnedAway](const std::string& line) {
        if (line.compare(0, 8, "accepted") != 0) return;
        // The id is the last word of the line, as in "accepted 4 7002 <id>", so it is read from
        // behind the last space.
        turnedAway = std::stoull(line.substr(line.rfind(' ') + 1));
        // This call and the end report after it enter the service again from within its own
        // observer call, so the entry is gone before the accept has finished.
        EXPECT_EQ(0, service->CloseSession(turnedAway));
        Transport(4).Session(turnedAway)->ReportDisconnected();
    };
    const auto session = AcceptedSession(4, L"7002");
    EXPECT_EQ(turnedAway, session->GetSessionId());
    EXPECT_EQ(0u, service->GetSessionCount());
    EXPECT_EQ(0u, service->GetConnectedSessionCountByType(4));
    // The end is recorded first: the hook runs before the accepted line is.
    EXPECT_EQ((Lines{"listening 4 7002", Line("disconnected", turnedAway, 1010),
                     "accepted 4 7002 " + std::to_string(turnedAway)}),
              observer.Lines());
    EXPECT_TRUE(log.Records().empty());

    // A connected report that a local transport makes for the accepted end after that end does
    // not put the session back.
    observer.Clear();
    // The first cast goes from the service interface down to the implementation, the second up to
    // the interface that sessions report to. The session's end is already reported, so this late
    // report must neither add an entry nor reach the observer.
    static_cast<Vorn::ComSessionObserver*>(static_cast<Vorn::ComServiceImpl*>(service))
        ->OnSessionConnected(session);
    EXPECT_EQ(0u, service->GetSessionCount());
    EXPECT_TRUE(observer.Lines().empty());
}

}  // namespace
}  // namespace VornTest
