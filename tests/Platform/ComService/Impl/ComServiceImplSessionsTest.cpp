/*
 * Follows sessions through the service's tables, from connecting to connected to gone, with
 * scripted transports whose sessions change state when the test reports an event. Around that path
 * it checks how ids are given out and kept unique, how addresses and urls are split and matched to
 * a transport, and what closing does. Counts show what the tables hold, and the observer's lines
 * show what was announced and in which order. Several tests keep their own pointer to a session so
 * that it can still report after the tables have let it go.
 */
#include "Platform/ComService/Impl/ComServiceImpl.h"

#include <tuple>

#include <boost/weak_ptr.hpp>

#include "Platform/ComService/Impl/ServiceFixture.h"

namespace VornTest {
namespace {

using Lines = std::vector<std::string>;

class SessionsTest : public ServiceFixture {
protected:
    // Connecting, connected, both.
    using Counts = std::tuple<uint64, uint64, uint64>;

    // The third figure comes from its own service call and is not summed from the other two, so
    // each comparison also checks that the three agree.
    Counts CountsOf(int type) {
        return Counts{service->GetConnectingSessionCountByType(type),
                      service->GetConnectedSessionCountByType(type),
                      service->GetSessionCountByType(type)};
    }
    Counts CountsOfAll() {
        return Counts{service->GetConnectingSessionCount(), service->GetConnectedSessionCount(),
                      service->GetSessionCount()};
    }
};

TEST_F(SessionsTest, AClientSessionMovesFromConnectingToConnectedToGone) {
    Add(4);
    Add(5);
    uint64 id = 0;
    ASSERT_EQ(0, service->Connect(4, L"h", L"p", &id, nullptr));
    ASSERT_NE(0u, id);
    // Held weakly so that the test does not keep the session alive, which the expiry check at the
    // end relies on.
    boost::weak_ptr<ScriptedSession> weak = Transport(4).Session(id);
    unsigned char byte = 1;
    EXPECT_EQ(Counts(1, 0, 1), CountsOfAll());
    EXPECT_EQ(Counts(1, 0, 1), CountsOf(4));
    EXPECT_EQ(Counts(0, 0, 0), CountsOf(5));
    EXPECT_EQ(1, service->Send(id, &byte, 1)) << "a connecting session cannot be sent to";
    EXPECT_EQ(0, service->IsConnected(id));

    weak.lock()->ReportConnected();
    EXPECT_EQ(Counts(0, 1, 1), CountsOf(4));
    EXPECT_EQ(1, service->IsConnected(id));
    // This byte is never reported sent, so it is still queued when the session disconnects.
    EXPECT_EQ(0, service->Send(id, &byte, 1));

    std::vector<uint64> countsDuringDisconnect;
    observer.onLine = [&](const std::string& line) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (line.rfind("disconnected", 0) == 0) {
            countsDuringDisconnect.push_back(service->GetSessionCount());
        }
    };
    weak.lock()->ReportDisconnected();
    // The session is still counted while the observer is being told, so it leaves the table only
    // after the disconnected callback.
    EXPECT_EQ((std::vector<uint64>{1}), countsDuringDisconnect);
    EXPECT_EQ(Counts(0, 0, 0), CountsOfAll());
    EXPECT_TRUE(weak.expired()) << "the tables held the only reference";
    // The queued byte is canceled first, with 0 of 1 sent, so its buffer is handed back before the
    // disconnect is announced.
    EXPECT_EQ((Lines{Line("connected", id), Line("canceled", id, 1, 0),
                     Line("disconnected", id, 1010)}),
              observer.Lines());
}

TEST_F(SessionsTest, AConnectThatFailsAtOnceLeavesNothingBehind) {
    EXPECT_EQ(1, service->Connect(4, L"h", L"p", nullptr, nullptr)) << "no transport";
    Add(4);
    // The transport exists but yields no session, which gives 102, unlike the 1 for a missing
    // transport.
    Transport(4).makeNothing = true;
    EXPECT_EQ(102, service->Connect(4, L"h", L"p", nullptr, nullptr));
    Transport(4).makeNothing = false;
    // Now a session is made but its own connect fails, and that code is returned unchanged.
    Transport(4).connectResult = 1008;
    uint64 id = 0;
    EXPECT_EQ(1008, service->Connect(4, L"h", L"p", &id, nullptr));
    // The id is written even though the connect failed, so a nonzero id alone does not mean that a
    // session exists.
    EXPECT_NE(0u, id);
    EXPECT_FALSE(Transport(4).Session(id)) << "the failed session is gone";
    EXPECT_EQ(Counts(0, 0, 0), CountsOfAll());
    // A connect that fails at once is told only through the return value, with no disconnected
    // line.
    EXPECT_TRUE(observer.Lines().empty());
}

TEST_F(SessionsTest, ConnectByFullAddressSplitsAtTheLastColon) {
    Add(4);
    struct Case {
        const wchar_t* fullAddress;
        int result;
        const wchar_t* host;
        const wchar_t* port;
    };
    // Splitting at the last colon turns "::1:80" into "::1" and "80". Brackets come off around the
    // address "::1" but stay around the name "[Host]". Letter case is kept, and an empty host or
    // port is accepted; only a missing colon gives 104.
    const Case cases[] = {
        {L"host:80", 0, L"host", L"80"}, {L"::1:80", 0, L"::1", L"80"},
        {L"[::1]:80", 0, L"::1", L"80"}, {L"[Host]:80", 0, L"[Host]", L"80"},
        {L"Host:", 0, L"Host", L""},     {L":Port", 0, L"", L"Port"},
        {L"no colon", 104, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.fullAddress));
        uint64 id = 0;
        EXPECT_EQ(c.result, service->ConnectByFullAddress(4, c.fullAddress, &id, nullptr));
        if (c.result != 0) continue;
        const auto session = Transport(4).Session(id);
        ASSERT_TRUE(session);
        EXPECT_EQ(c.host, session->ConnectHost());
        EXPECT_EQ(c.port, session->ConnectPort());
    }
}

TEST_F(SessionsTest, UrlsChooseTheFirstTransportByTypeWithTheHostLoweredAndThePortKept) {
    uint64 none = 0;
    EXPECT_EQ(1, service->ConnectByUrl(L"net.tcp://h", L"1", &none, nullptr)) << "no transport";
    EXPECT_EQ(0u, none);
    // This scheme is a prefix of both net.tcp and net.udp urls, so type 3 competes with the
    // transports of types 4 and 5. It has to be set before Add(3) makes the transport.
    schemes[3] = L"net.";
    // Added from the highest type to the lowest, so that picking type 3 below cannot come from the
    // order of adding.
    Add(5);
    Add(4);
    Add(3);
    struct Case {
        const wchar_t* url;
        const wchar_t* port;  // null: a full url
        int result;
        int type;
        const wchar_t* host;
        const wchar_t* sessionPort;
    };
    const Case cases[] = {
        {L"NET.UDP://Host.Name", L"PortName", 0, 3, L"udp://host.name", L"PortName"},
        {L"NET.TCP://HoSt:Pipe", nullptr, 0, 3, L"tcp://host", L"Pipe"},
        {L"heap://x", L"p", 1, 0, L"", L""},
        {L"no colon", nullptr, 104, 0, L"", L""},
    };
    const auto check = [this](const Case& c) {
        SCOPED_TRACE(Narrow(c.url));
        uint64 id = 0;
        // A null port selects the call that has to find the port inside the url.
        const int result = c.port != nullptr ? service->ConnectByUrl(c.url, c.port, &id, nullptr)
                                             : service->ConnectByFullUrl(c.url, &id, nullptr);
        EXPECT_EQ(c.result, result);
        if (c.result != 0) return;
        const auto session = Transport(c.type).Session(id);
        ASSERT_TRUE(session);
        EXPECT_EQ(c.host, session->ConnectHost());
        EXPECT_EQ(c.sessionPort, session->ConnectPort());
    };
    for (const Case& c : cases) check(c);
    // Types 4 and 5 made no session, so the matching urls all went to type 3.
    EXPECT_EQ(0, Transport(4).SessionsMade());
    EXPECT_EQ(0, Transport(5).SessionsMade());

    EXPECT_EQ(0, service->RemoveIoService(3));
    // The split leaves "net.tcp" as the url and "//h" as the port. No scheme matches that
    // shortened url, hence 1 and not 104.
    EXPECT_EQ(1, service->ConnectByFullUrl(L"net.tcp://h", nullptr, nullptr))
        << "without a port the scheme's colon splits the url";
    // Without the transport of type 3 the schemes are the real ones.
    const Case bracketCases[] = {
        {L"Net.Udp://127.0.0.1:5000", nullptr, 0, 5, L"127.0.0.1", L"5000"},
        {L"net.tcp://[::1]:5000", nullptr, 0, 4, L"::1", L"5000"},
        {L"net.tcp://::1:5000", nullptr, 0, 4, L"::1", L"5000"},
        // A numeric zone: Windows reads no interface names there.
        {L"NET.TCP://[FE80::1%1]:5000", nullptr, 0, 4, L"fe80::1%1", L"5000"},
        {L"net.tcp://[::1]", L"5000", 0, 4, L"::1", L"5000"},
        {L"net.udp://[host]:5000", nullptr, 0, 5, L"[host]", L"5000"},
    };
    // Brackets come off an IPv6 address whether the port is in the url or given separately, and
    // with a zone as well, while "[host]" keeps them. Lowering the url also turns FE80 into fe80.
    for (const Case& c : bracketCases) check(c);
}

TEST_F(SessionsTest, ConnectsGivenAZeroIdTakeFreshIdsAndReportUnderThem) {
    Add(4);
    uint64 first = 0;
    uint64 second = 0;
    ASSERT_EQ(0, service->Connect(4, L"h", L"p", &first, nullptr));
    ASSERT_EQ(0, service->Connect(4, L"h", L"p", &second, nullptr));
    EXPECT_NE(0u, first);
    EXPECT_NE(0u, second);
    EXPECT_NE(first, second);
    EXPECT_EQ(2u, service->GetConnectingSessionCount());
    // The sessions report in the opposite order to their connects, so a report filed under the
    // wrong id would show in the lines below.
    Transport(4).Session(second)->ReportConnected();
    Transport(4).Session(first)->ReportConnected();
    Transport(4).Session(first)->ReportDisconnected();
    EXPECT_EQ((Lines{Line("connected", second), Line("connected", first),
                     Line("disconnected", first, 1010)}),
              observer.Lines());
    EXPECT_EQ(1, service->IsConnected(second));
}

TEST_F(SessionsTest, AConnectWithTheIdOfALiveSessionIsRefusedAndChangesNothing) {
    Add(2);
    Add(4);
    const auto connected = ConnectedSession(4);
    uint64 connecting = 0;
    ASSERT_EQ(0, service->Connect(4, L"h", L"p", &connecting, nullptr));
    observer.Clear();
    // Both a connected and a connecting session block the reuse of their id.
    for (uint64 held : {connected->GetSessionId(), connecting}) {
        uint64 id = held;
        // The id is held by a session of type 4 but asked for on type 2, so ids are unique across
        // transports and not just within one.
        EXPECT_EQ(1, service->Connect(2, L"h", L"p", &id, nullptr));
        EXPECT_EQ(1, service->ConnectByUrl(L"heap://h", L"p", &id, nullptr));
        EXPECT_EQ(held, id);
    }
    // The refusal comes before the transport is asked for a session, so there is nothing to undo.
    // The 2 sessions of type 4 are the ones set up above.
    EXPECT_EQ(0, Transport(2).SessionsMade());
    EXPECT_EQ(2, Transport(4).SessionsMade());
    EXPECT_EQ(Counts(1, 1, 2), CountsOfAll());
    EXPECT_EQ(1, service->IsConnected(connected->GetSessionId()));
    EXPECT_EQ(0, connected->CloseCalls());
    EXPECT_TRUE(observer.Lines().empty());
}

TEST_F(SessionsTest, AConnectWithAnIdFromNewSessionIdTakesExactlyThatId) {
    Add(4);
    // A nonzero value passed in through the id pointer asks for that very id, whereas zero asks
    // for a fresh one.
    uint64 id = service->NewSessionId();
    const uint64 given = id;
    ASSERT_EQ(0, service->Connect(4, L"h", L"p", &id, nullptr));
    EXPECT_EQ(given, id);
    ASSERT_TRUE(Transport(4).Session(given));
    // A null id pointer is allowed too. The session gets an id of its own, as the count of 2
    // shows.
    ASSERT_EQ(0, service->Connect(4, L"h", L"p", nullptr, nullptr));
    EXPECT_EQ(2u, service->GetConnectingSessionCount());
}

TEST_F(SessionsTest, ClosingAsksSessionsToCloseAndOnlyClosingByTypeDropsThem) {
    Add(2);
    Add(4);
    const auto heap = ConnectedSession(2);
    const auto tcp = ConnectedSession(4);
    uint64 connecting = 0;
    ASSERT_EQ(0, service->Connect(4, L"h", L"p", &connecting, nullptr));
    const auto tcpConnecting = Transport(4).Session(connecting);

    // Closing an unknown id still returns 0, so the result does not tell whether a session was
    // found.
    EXPECT_EQ(0, service->CloseSession(12345678));
    EXPECT_EQ(0, service->CloseSession(tcp->GetSessionId()));
    EXPECT_EQ(1, tcp->CloseCalls());
    // The close was only a request: the session stays counted until it reports its end.
    EXPECT_EQ(3u, service->GetSessionCount());

    EXPECT_EQ(0, service->CloseAllSessions());
    EXPECT_EQ(1, heap->CloseCalls());
    // A session already asked to close is asked again, so Close has to tolerate repeated calls.
    EXPECT_EQ(2, tcp->CloseCalls());
    EXPECT_EQ(1, tcpConnecting->CloseCalls());
    EXPECT_EQ(3u, service->GetSessionCount());

    // Unlike the calls above, this one removes the sessions at once, without waiting for their
    // end, and leaves type 2 alone.
    EXPECT_EQ(0, service->CloseSessionsByType(4));
    EXPECT_EQ(3, tcp->CloseCalls());
    EXPECT_EQ(Counts(0, 0, 0), CountsOf(4));
    EXPECT_EQ(Counts(0, 1, 1), CountsOf(2));

    observer.Clear();
    tcp->ReportDisconnected();
    tcpConnecting->ReportDisconnected();
    // Sessions dropped from the tables still announce their end, including the one that never
    // connected. The pointers held by this test keep them alive for that.
    EXPECT_EQ((Lines{Line("disconnected", tcp->GetSessionId(), 1010),
                     Line("disconnected", connecting, 1010)}),
              observer.Lines());
    EXPECT_EQ(1u, service->GetSessionCount());
}

TEST_F(SessionsTest, ALateDisconnectOfADroppedSessionLeavesALaterSessionWithItsIdAlone) {
    Add(4);
    const auto dropped = ConnectedSession(4);
    // Copied into a variable because Connect takes the id by pointer, and the nonzero value
    // requests the same id again.
    uint64 id = dropped->GetSessionId();
    ASSERT_EQ(0, service->CloseSessionsByType(4));
    // Succeeds because dropping the first session freed its id, although that object still lives
    // through the pointer held here.
    ASSERT_EQ(0, service->Connect(4, L"h", L"p", &id, nullptr));
    const auto later = Transport(4).Session(id);
    ASSERT_NE(dropped, later);
    later->ReportConnected();
    dropped->ReportDisconnected();
    // The late end must be matched by session and not by id alone, or it would remove the newer
    // session from the table.
    EXPECT_EQ(1u, service->GetConnectedSessionCount());
    EXPECT_EQ(0, later->CloseCalls());
}

TEST_F(SessionsTest, AddressQueriesAndFindsByRemoteEndpoint) {
    Add(4);
    const auto first = ConnectedSession(4);
    const auto second = ConnectedSession(4);
    const auto third = ConnectedSession(4);
    uint64 connecting = 0;
    ASSERT_EQ(0, service->Connect(4, L"h", L"p", &connecting, nullptr));
    first->SetRemote(L"127.0.0.1", L"5000");
    second->SetRemote(L"127.0.0.1", L"5001");
    // Gives the connecting session the same endpoint as the first, since the searches below cover
    // connecting sessions too.
    Transport(4).Session(connecting)->SetRemote(L"127.0.0.1", L"5000");

    std::wstring address = L"unchanged";
    std::wstring port = L"unchanged";
    EXPECT_EQ(1, service->GetSessionRemoteAddress(12345678, address, port));
    // No remote address was set on this session, which gives 1003, unlike the 1 for an unknown id.
    // Neither failure touches the output strings.
    EXPECT_EQ(1003, service->GetSessionRemoteAddress(third->GetSessionId(), address, port));
    EXPECT_EQ(L"unchanged", address);
    EXPECT_EQ(0, service->GetSessionRemoteAddress(second->GetSessionId(), address, port));
    EXPECT_EQ(L"127.0.0.1", address);
    EXPECT_EQ(L"5001", port);
    EXPECT_EQ(0, service->GetSessionLocalAddress(second->GetSessionId(), address, port));
    EXPECT_EQ(L"local", address);

    // The leftover 999 shows that a search replaces the contents of the set instead of adding to
    // them.
    std::set<uint64> ids{999};
    EXPECT_EQ(0, service->FindSessionsByRemoteEndpoint(L"127.0.0.1", L"5000", ids));
    EXPECT_EQ((std::set<uint64>{first->GetSessionId(), connecting}), ids);
    EXPECT_EQ(0, service->FindSessionsByRemoteHost(L"127.0.0.1", ids));
    EXPECT_EQ((std::set<uint64>{first->GetSessionId(), second->GetSessionId(), connecting}), ids);
    // The port is compared as text, so "05000" does not match "5000". Finding nothing returns 1
    // and still empties the set.
    EXPECT_EQ(1, service->FindSessionsByRemoteEndpoint(L"127.0.0.1", L"05000", ids));
    EXPECT_TRUE(ids.empty());
    ids.insert(999);
    // A label of 70 characters is over the DNS limit of 63, and .invalid is a reserved domain, so
    // the name cannot resolve on whatever network runs the test.
    const std::wstring unknown = std::wstring(70, L'x') + L".invalid";
    EXPECT_EQ(1, service->FindSessionsByRemoteHost(unknown, ids));
    EXPECT_TRUE(ids.empty());
}

}  // namespace
}  // namespace VornTest
