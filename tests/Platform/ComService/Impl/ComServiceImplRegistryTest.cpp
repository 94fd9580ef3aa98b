/*
 * Checks the service's table of transports, which has one place per type number, and what happens
 * to sessions and listeners when a transport goes. The log gives the order of calls such as "stop
 * 4" and "destroy 4", and hooks run from inside a stop read the state of the tables at that
 * moment. Removal has to close sessions and release listeners while their transport still exists,
 * so most expectations here are about order. The last tests cover session ids and reports that
 * carry no session.
 */
#include "Platform/ComService/Impl/ComServiceImpl.h"

#include <functional>
#include <new>
#include <set>
#include <vector>

#include "Platform/ComService/Impl/ComIoServiceFactory.h"
#include "Platform/ComService/Impl/ServiceFixture.h"

namespace VornTest {
namespace {

using Lines = std::vector<std::string>;

class RegistryTest : public ServiceFixture {};

TEST_F(RegistryTest, TypeNumbersOutsideTwoToEightAreRefusedEverywhere) {
    unsigned char byte = 1;
    std::set<uint64> ids;
    // The values include both neighbours of the valid range, 1 and 9. Calls that return a status
    // give 104, the counters give 0, and the empty log shows that no transport was reached.
    for (int type : {-1, 0, 1, 9}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(104, service->AddIoService(type));
        EXPECT_EQ(104, service->RemoveIoService(type));
        EXPECT_EQ(104, service->AddListener(type, L"1"));
        EXPECT_EQ(104, service->RemoveListener(type, L"1"));
        EXPECT_EQ(104, service->RemoveListenersByType(type));
        EXPECT_EQ(104, service->StartListenByType(type));
        EXPECT_EQ(104, service->StopListenByType(type));
        EXPECT_EQ(104, service->Connect(type, L"h", L"p", nullptr, nullptr));
        EXPECT_EQ(104, service->ConnectByFullAddress(type, L"h:p", nullptr, nullptr));
        EXPECT_EQ(104, service->CloseSessionsByType(type));
        EXPECT_EQ(104, service->BroadcastByType(type, &byte, 1));
        EXPECT_EQ(0u, service->GetConnectedSessionCountByType(type));
        EXPECT_EQ(0u, service->GetConnectingSessionCountByType(type));
        EXPECT_EQ(0u, service->GetSessionCountByType(type));
        EXPECT_EQ(0u, service->GetPendingSendBytesByType(type));
        EXPECT_EQ(0u, service->GetPendingSendCountByType(type));
    }
    EXPECT_TRUE(log.Lines().empty());
}

// A transport that cannot be made, whatever its constructor throws, is refused with 102 and
// leaves the type free.
TEST_F(RegistryTest, TransportWhoseMakingThrowsIsRefusedAndTheTypeStaysFree) {
    // One failure is a standard exception and the other a plain int, so a handler for
    // std::exception alone would let the second one escape.
    const std::vector<std::function<void()>> failures = {[] { throw std::bad_alloc(); },
                                                         [] { throw 7; }};
    for (const auto& fail : failures) {
        Vorn::ComIoServiceFactory::SetMakerForTests(4, [fail](int) -> Vorn::ComIoService* {
            fail();
            // Not reached, as fail always throws; it only gives the lambda a value to return.
            return nullptr;
        });
        EXPECT_EQ(102, service->AddIoService(4));
    }
    Vorn::ComIoServiceFactory::SetMakerForTests(4, {});
    EXPECT_EQ(0, service->AddIoService(4));
}

// The second transport is made before the type is found taken, so it has to be destroyed again. It
// was never in use, hence a "destroy 4" with no "stop 4" before it.
TEST_F(RegistryTest, SecondTransportOfATypeIsDroppedAndTheFirstStays) {
    Add(4);
    // Taken before the second transport is made, so the check at the end is certain to look at the
    // first one.
    ScriptedIoService* first = &Transport(4);
    EXPECT_EQ(115, service->AddIoService(4));
    EXPECT_EQ(Lines{"destroy 4"}, log.Lines());
    EXPECT_EQ(0, service->Connect(4, L"h", L"p", nullptr, nullptr));
    EXPECT_EQ(1, first->SessionsMade());
}

TEST_F(RegistryTest, RemoveIoServiceOfAnAbsentTypeGivesOneAndARemovedTypeCanComeBack) {
    EXPECT_EQ(1, service->RemoveIoService(5));
    Add(4);
    EXPECT_EQ(0, service->RemoveIoService(4));
    EXPECT_EQ((Lines{"stop 4", "destroy 4"}), log.Lines());
    // With the type gone, Connect returns 1, the same value as for removing an absent type. The
    // transport added next starts afresh, with a single session made.
    EXPECT_EQ(1, service->Connect(4, L"h", L"p", nullptr, nullptr));
    Add(4);
    EXPECT_EQ(0, service->Connect(4, L"h", L"p", nullptr, nullptr));
    EXPECT_EQ(1, Transport(4).SessionsMade());
}

// The types are added as 7, 2, 4 but stopped as 2, 4, 7. All listeners are released before the
// first stop, whereas the session table is emptied only after it, so the three hooks count 3, 0
// and 0 sessions.
TEST_F(RegistryTest, RemoveAllClosesStopsInTypeOrderAndEmptiesTablesAfterTheFirstStop) {
    Add(7);
    Add(2);
    Add(4);
    const auto heap = ConnectedSession(2);
    const auto serial = AcceptedSession(7, L"ttyS0");
    uint64 connecting = 0;
    ASSERT_EQ(0, service->Connect(4, L"h", L"p", &connecting, nullptr));
    const auto tcp = Transport(4).Session(connecting);
    ASSERT_EQ(0, service->AddListener(4, L"8000"));
    std::vector<uint64> countsAtStop;
    std::vector<size_t> listenersAtStop;
    for (int type : {2, 4, 7}) {
        ScriptedIoService* transport = &Transport(type);
        // The transport pointer is captured by value because it changes with each round of the
        // loop; the two vectors are shared by all hooks.
        transport->onStop = [&, transport] {
            countsAtStop.push_back(service->GetSessionCount());
            listenersAtStop.push_back(transport->Listeners().size());
        };
    }
    log.Clear();

    EXPECT_EQ(0, service->RemoveAllIoServices());

    // Every listener is stopped and released while its transport still exists.
    EXPECT_EQ((Lines{"unlisten 4 ", "unlisten 7 ttyS0", "stop 2", "destroy 2", "stop 4",
                     "destroy 4", "stop 7", "destroy 7"}),
              log.Lines());
    EXPECT_EQ((std::vector<uint64>{3, 0, 0}), countsAtStop);
    EXPECT_EQ((std::vector<size_t>{0, 0, 0}), listenersAtStop);
    // Each session is closed exactly once, including the one that was still connecting.
    for (const auto& session : {heap, serial, tcp}) EXPECT_EQ(1, session->CloseCalls());
    EXPECT_EQ(0u, service->GetSessionCount());
    EXPECT_EQ(1, service->Connect(4, L"h", L"p", nullptr, nullptr));
    Add(7);
    EXPECT_EQ(0, service->AddListener(7, L"ttyS0")) << "the listener table is empty";
}

TEST_F(RegistryTest, RemoveIoServiceTouchesOnlyItsOwnType) {
    Add(2);
    Add(4);
    const auto heap = AcceptedSession(2, L"name");
    const auto tcp = ConnectedSession(4);
    uint64 connecting = 0;
    ASSERT_EQ(0, service->Connect(4, L"h", L"p", &connecting, nullptr));
    const auto tcpConnecting = Transport(4).Session(connecting);
    ASSERT_EQ(0, service->AddListener(4, L"8000"));
    ASSERT_EQ(0, service->StartListenByType(4));
    // Removing a single type clears its sessions before the stop, unlike RemoveAllIoServices,
    // where the first stop still sees them.
    Transport(4).onStop = [&] { EXPECT_EQ(0u, service->GetSessionCountByType(4)); };
    log.Clear();

    EXPECT_EQ(0, service->RemoveIoService(4));

    EXPECT_EQ((Lines{"unlisten 4 8000", "stop 4", "destroy 4"}), log.Lines());
    EXPECT_EQ(1, tcp->CloseCalls());
    EXPECT_EQ(1, tcpConnecting->CloseCalls());
    EXPECT_EQ(0, heap->CloseCalls());
    EXPECT_EQ(1u, service->GetSessionCount());
    EXPECT_EQ(1u, service->GetConnectedSessionCountByType(2));
    // 115 means that the key of the other type is still in the table. Below, 0 for "8000" shows
    // that the removed type's key is gone.
    EXPECT_EQ(115, service->AddListener(2, L"name"));
    Add(4);
    EXPECT_EQ(0, service->AddListener(4, L"8000"));
}

// Destruction does the work of a removal by itself: the session is closed once, and the transports
// are stopped and destroyed in type order although 5 was added before 3.
TEST_F(RegistryTest, DestroyingTheServiceWithoutUninitializeStopsAndDestroysTransports) {
    Add(5);
    Add(3);
    const auto session = ConnectedSession(3);
    log.Clear();
    EXPECT_EQ(0, Vorn::DestroyComService(service));
    // The pointer is dead after DestroyComService, so the fixture must not be left holding it.
    service = nullptr;
    EXPECT_EQ((Lines{"stop 3", "destroy 3", "stop 5", "destroy 5"}), log.Lines());
    EXPECT_EQ(1, session->CloseCalls());
}

TEST_F(RegistryTest, DestroySessionIdKeepsAnIdASessionHoldsAndReleasesAnUnusedOne) {
    Add(4);
    const auto connected = ConnectedSession(4);
    uint64 connecting = 0;
    ASSERT_EQ(0, service->Connect(4, L"h", L"p", &connecting, nullptr));
    for (uint64 held : {connected->GetSessionId(), connecting}) {
        // The id is passed by reference and may be overwritten, so a copy is handed in and
        // compared with the original. An id in use, connected or still connecting, comes back
        // unchanged with 0; the unused one below is set to 0 with a result of 1.
        uint64 id = held;
        EXPECT_EQ(0, service->DestroySessionId(id));
        EXPECT_EQ(held, id);
    }
    uint64 unused = service->NewSessionId();
    ASSERT_NE(0u, unused);
    EXPECT_EQ(1, service->DestroySessionId(unused));
    EXPECT_EQ(0u, unused);
}

TEST_F(RegistryTest, ReportsWithAnEmptySessionAreRefusedAndReachNoOne) {
    // The reports are called directly on the implementation, in place of a transport, so the
    // interface pointer is cast down first.
    auto* impl = dynamic_cast<Vorn::ComServiceImpl*>(service);
    ASSERT_NE(nullptr, impl);
    Add(4);
    ASSERT_EQ(0, service->AddListener(4, L"1"));
    const auto listener = Transport(4).Listeners().at(0);
    const boost::shared_ptr<Vorn::ComSession> none;
    unsigned char byte = 1;
    EXPECT_EQ(104, impl->OnSessionAccepted(listener.get(), none));
    EXPECT_EQ(104, impl->OnSessionConnected(none));
    EXPECT_EQ(104, impl->OnSessionDisconnected(none));
    EXPECT_EQ(104, impl->OnSessionReceived(none, &byte, 1));
    // The two send reports answer an empty session with 1, the other four with 104.
    EXPECT_EQ(1, impl->OnSessionSent(none, &byte, 1, 1));
    EXPECT_EQ(1, impl->OnSessionSendCanceled(none, &byte, 1, 0));
    EXPECT_TRUE(observer.Lines().empty());
    EXPECT_EQ(0u, service->GetSessionCount());
}

}  // namespace
}  // namespace VornTest
