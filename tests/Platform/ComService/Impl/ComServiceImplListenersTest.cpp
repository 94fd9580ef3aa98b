/*
 * Checks the service's listener table, from adding and starting to stopping and removing, against
 * scripted transports. Two records are compared: log holds the calls that reach the transports,
 * such as "listen 4 1", while observer holds what the service reports, such as "listening 4 1". A
 * listener that does not start therefore shows up in the first record but not in the second. Both
 * records grow until cleared, so a test clears them before the step it wants to look at.
 */
#include "Platform/ComService/Impl/ComServiceImpl.h"

#include "Platform/ComService/Impl/ServiceFixture.h"

namespace VornTest {
namespace {

using Lines = std::vector<std::string>;

class ListenersTest : public ServiceFixture {
protected:
    // Adds listeners of type 4 under "1", "2" and "3"; the second fails to start with 1007.
    void AddThreeWithFailingSecond() {
        Add(4);
        for (const wchar_t* address : {L"1", L"2", L"3"}) {
            ASSERT_EQ(0, service->AddListener(4, address));
        }
        // Index 1 is the listener for "2", so a start gets through "1" and breaks off before "3".
        Transport(4).Listeners().at(1)->startResult = 1007;
        log.Clear();
    }
};

// The key is the pair of type and address, compared exactly: "8000" may exist under 4 and 2 at
// once and "b" beside "B", while a repeated pair gives 115. Starting follows key order, not the
// order of adding: type 2 comes before 4, and within a type "8000", "B", "b" sort by character
// code.
TEST_F(ListenersTest, AddListenerResultsAndKeysThatDifferByTypeOrCase) {
    EXPECT_EQ(1, service->AddListener(4, L"8000"));
    Add(4);
    Add(2);
    EXPECT_EQ(0, service->AddListener(4, L"8000"));
    EXPECT_EQ(115, service->AddListener(4, L"8000"));
    EXPECT_EQ(0, service->AddListener(2, L"8000"));
    EXPECT_EQ(0, service->AddListener(2, L"b"));
    EXPECT_EQ(0, service->AddListener(2, L"B"));
    // A transport that hands back no listener makes the add fail with 102, and "8001" is missing
    // from the starts below.
    Transport(4).makeNothing = true;
    EXPECT_EQ(102, service->AddListener(4, L"8001"));
    EXPECT_TRUE(log.Lines().empty()) << "adding starts nothing";

    EXPECT_EQ(0, service->StartListenAll());
    EXPECT_EQ((Lines{"listen 2 8000", "listen 2 B", "listen 2 b", "listen 4 8000"}), log.Lines());
    EXPECT_EQ((Lines{"listening 2 8000", "listening 2 B", "listening 2 b", "listening 4 8000"}),
              observer.Lines());
}

TEST_F(ListenersTest, FailedStartInStartListenAllStopsEveryListenerAndKeepsThem) {
    AddThreeWithFailingSecond();
    EXPECT_EQ(1007, service->StartListenAll());
    // Stopping covers the failed and the never started listener as well. Those two have an empty
    // address in their lines, and the observer hears a stop only for "1", the one it heard start.
    EXPECT_EQ((Lines{"listen 4 1", "listen 4 2", "unlisten 4 1", "unlisten 4 ", "unlisten 4 "}),
              log.Lines());
    EXPECT_EQ((Lines{"listening 4 1", "stopped 4 1"}), observer.Lines());

    // Once the second can start, Start brings up all three without another AddListener, which
    // shows that the failure left the table intact.
    Transport(4).Listeners().at(1)->startResult = 0;
    log.Clear();
    EXPECT_EQ(0, service->Start());
    EXPECT_EQ((Lines{"listen 4 1", "listen 4 2", "listen 4 3"}), log.Lines());
}

// Unlike StartListenAll, a failed start by type also drops the listeners of that type. A second
// call then finds nothing to start and returns 0, and "2" can be added again without the 115 of a
// repeated key.
TEST_F(ListenersTest, FailedStartInStartListenByTypeRemovesTheType) {
    AddThreeWithFailingSecond();
    EXPECT_EQ(1007, service->StartListenByType(4));
    EXPECT_EQ((Lines{"listen 4 1", "listen 4 2", "unlisten 4 1", "unlisten 4 ", "unlisten 4 "}),
              log.Lines());
    EXPECT_TRUE(Transport(4).Listeners().empty());
    log.Clear();
    EXPECT_EQ(0, service->StartListenByType(4));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(0, service->AddListener(4, L"2"));
}

TEST_F(ListenersTest, StoppingAllKeepsTheListenersStoppingByTypeRemovesThem) {
    Add(2);
    Add(4);
    ASSERT_EQ(0, service->AddListener(2, L"a"));
    ASSERT_EQ(0, service->AddListener(4, L"1"));
    EXPECT_EQ(0, service->StartListenAll());
    EXPECT_EQ(0, service->Stop());
    log.Clear();
    EXPECT_EQ(0, service->StartListenAll());
    EXPECT_EQ((Lines{"listen 2 a", "listen 4 1"}), log.Lines());

    // Stopping by type forgets the listeners of type 4, so the next start by type succeeds with
    // nothing to do, while the listener of type 2 stays.
    EXPECT_EQ(0, service->StopListenByType(4));
    log.Clear();
    EXPECT_EQ(0, service->StartListenByType(4));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(1u, Transport(2).Listeners().size());
}

TEST_F(ListenersTest, RemovingStopsAndForgetsAndAnUnknownKeyIsNoError) {
    Add(2);
    EXPECT_EQ(0, service->RemoveListener(2, L"never"));
    EXPECT_EQ(0, service->RemoveAllListeners());
    ASSERT_EQ(0, service->AddListener(2, L"a"));
    ASSERT_EQ(0, service->AddListener(2, L"b"));
    ASSERT_EQ(0, service->StartListenAll());
    log.Clear();
    EXPECT_EQ(0, service->RemoveListener(2, L"a"));
    EXPECT_EQ((Lines{"unlisten 2 a"}), log.Lines());
    EXPECT_EQ(0, service->RemoveListenersByType(2));
    // The log was not cleared after the first removal, so its "unlisten 2 a" is still there. The
    // second call adds only the line for "b".
    EXPECT_EQ((Lines{"unlisten 2 a", "unlisten 2 b"}), log.Lines());
    EXPECT_TRUE(Transport(2).Listeners().empty());
    log.Clear();
    EXPECT_EQ(0, service->StartListenAll());
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ListenersTest, AnAcceptedSessionIsCountedAndReachableBeforeTheObserverHearsOfIt) {
    Add(4);
    std::vector<uint64> countsAtAccept;
    std::vector<int> sendsAtAccept;
    unsigned char byte = 7;
    // Runs inside the observer's report and calls back into the service. The session must already
    // be in the connected table by then, or the count would be 0 and the Send would fail.
    observer.onLine = [&](const std::string& line) {
        if (line.rfind("accepted", 0) != 0) return;
        // The id is the last field of the line: "accepted 4 8000 17" gives 17.
        const uint64 id = std::stoull(line.substr(line.rfind(' ') + 1));
        countsAtAccept.push_back(service->GetConnectedSessionCount());
        sendsAtAccept.push_back(service->Send(id, &byte, 1));
    };
    const auto session = AcceptedSession(4, L"8000");
    const uint64 id = session->GetSessionId();
    EXPECT_EQ((std::vector<uint64>{1}), countsAtAccept);
    EXPECT_EQ((std::vector<int>{0}), sendsAtAccept);
    EXPECT_EQ(1u, session->Queued().size());
    EXPECT_EQ(service->IsConnected(id), 1);
    EXPECT_EQ(0u, service->GetConnectingSessionCount());

    // A transport that reports an accepted session connected as well keeps the one entry.
    session->ReportConnected();
    EXPECT_EQ(1u, service->GetSessionCount());
    EXPECT_EQ((Lines{"listening 4 8000", "accepted 4 8000 " + std::to_string(id),
                     Line("connected", id)}),
              observer.Lines());
}

TEST_F(ListenersTest, ListenerEventsWithoutObserverReachNoOne) {
    service->SetObserver(nullptr);
    Add(4);
    ASSERT_EQ(0, service->AddListener(4, L"1"));
    EXPECT_EQ(0, service->StartListenAll());
    EXPECT_EQ(0, service->StopListenAll());
    EXPECT_TRUE(observer.Lines().empty());
}

}  // namespace
}  // namespace VornTest
