#include <gtest/gtest.h>

#include <thread>

#include "HeapServiceSupport.h"
#include "HeapTestSupport.h"
#include "Platform/ComService/ComService.h"

namespace Vorn {
namespace {

using HeapServiceTest::Event;
using HeapServiceTest::HeapServiceFixture;

class HeapServiceTablesTest : public HeapServiceFixture {
protected:
    // Changes the block of the fixture's listener under its mutex.
    void WithBlock(const std::function<void(ComHeapRendezvousBlock&)>& action) {
        ComHeapRendezvous objects;
        ASSERT_NE(0, objects.Open(name));
        objects.GetMutex().Lock();
        action(*objects.GetBlock());
        objects.GetMutex().Unlock();
    }
};

// The listener announces a session whose Accept then fails (its slot is held): the service
// hears of its end, so that no entry stays behind; the waiting client gives up in time.
TEST_F(HeapServiceTablesTest, SessionWhoseAcceptFailedLeavesTheTables) {
    WithBlock([](ComHeapRendezvousBlock& block) { block.channelA.refCount = 1; });
    uint64 client = 0;
    ASSERT_EQ(0, service->Connect(2, L"", name, &client, nullptr));
    uint64 ghost = 0;
    ASSERT_TRUE(recorder.Await([&] {
        if (recorder.AcceptedIds().size() != 1) return false;
        ghost = recorder.AcceptedIds()[0];
        return true;
    }));
    ASSERT_TRUE(WaitEnded(ghost));
    EXPECT_EQ(1010, recorder.EndStatus(ghost));
    EXPECT_EQ(0, recorder.Count(Event::Connected, ghost));
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, client) == 1; },
                               std::chrono::seconds(30)));
    EXPECT_EQ(1010, recorder.EndStatus(client));
    EXPECT_TRUE(HeapServiceTest::Eventually([&] { return service->GetSessionCount() == 0; }));

    WithBlock([](ComHeapRendezvousBlock& block) {
        block.channelA.refCount = 0;
        block.EndRequestWhenUnused();
    });
    uint64 next = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (service->Connect(2, L"", name, &next, nullptr) != 0 &&
           std::chrono::steady_clock::now() < limit) {
        next = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(recorder.Await([&] { return recorder.Count(Event::Connected, next) == 1; }));
}

// The listener is gone right after the client placed its request, before any partner was made.
TEST_F(HeapServiceTablesTest, ClientOfAListenerThatStoppedBeforeAcceptingLeavesTheTables) {
    const std::wstring orphanName = HeapTest::UniqueName("orphan");
    HeapTest::OrphanBlock orphan(orphanName);
    uint64 client = 0;
    ASSERT_EQ(0, service->Connect(2, L"", orphanName, &client, nullptr));
    EXPECT_EQ(1u, service->GetConnectingSessionCount());
    orphan.Close();
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Disconnected, client) == 1; },
                               std::chrono::seconds(30)));
    EXPECT_EQ(1010, recorder.EndStatus(client));
    EXPECT_EQ(0, recorder.Count(Event::Connected, client));
    EXPECT_TRUE(HeapServiceTest::Eventually([&] { return service->GetSessionCount() == 0; }));
}

}  // namespace
}  // namespace Vorn
