/*
 * Brings up one service with a started listener for each test, then pairs clients with the
 * sessions it accepts by watching the shared recorder.
 */
#include "HeapServiceSupport.h"

namespace Vorn {
namespace HeapServiceTest {

HeapServiceFixture::HeapServiceFixture() : name(UniqueName("heap-service-fixture")) {}

void HeapServiceFixture::SetUp() {
    ASSERT_EQ(0, CreateComService(service));
    ASSERT_EQ(0, service->Initialize());
    // Set before Start, so that the recorder is there for the listener's first events.
    service->SetObserver(&recorder);
    ASSERT_EQ(0, service->AddIoService(2));
    ASSERT_EQ(0, service->AddListener(2, name));
    ASSERT_EQ(0, service->Start());
}

void HeapServiceFixture::TearDown() {
    // Runs even when an assertion ended SetUp early, so the pointer may still be null.
    if (service != nullptr) DestroyComService(service);
}

HeapServiceFixture::Pair HeapServiceFixture::ConnectPair() {
    Pair pair;
    // Tells the new session from earlier ones: after one former pair this is 1, and the wait below
    // needs a second accepted id.
    const size_t before = recorder.AcceptedIds().size();
    // The name takes a new client once the former pair has ended.
    EXPECT_TRUE(Eventually([&] {
        pair.client = 0;
        return service->Connect(2, L"", name, &pair.client, nullptr) == 0;
    }));
    // The accepted session reports connected as well as the client.
    EXPECT_TRUE(recorder.Await([&] {
        if (recorder.AcceptedIds().size() <= before) return false;
        pair.server = recorder.AcceptedIds().back();
        return recorder.Count(Event::Connected, pair.server) == 1 &&
               recorder.Count(Event::Connected, pair.client) == 1;
    }));
    return pair;
}

bool HeapServiceFixture::WaitEnded(uint64 sessionId) {
    // An end reported before this call counts too.
    return recorder.Await([&] { return recorder.Count(Event::Disconnected, sessionId) > 0; });
}

}  // namespace HeapServiceTest
}  // namespace Vorn
