#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "HeapServiceSupport.h"
#include "Platform/ComService/ComService.h"

namespace Vorn {
namespace {

using HeapServiceTest::Event;
using HeapServiceTest::HeapServiceFixture;

std::vector<unsigned char> Bytes(size_t size, unsigned seed) {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 131 + seed) >> 3);
    return bytes;
}

class HeapThroughServiceTest : public HeapServiceFixture {};

TEST_F(HeapThroughServiceTest, PairCarriesBytesBothWaysInOrder) {
    const Pair pair = ConnectPair();
    EXPECT_EQ(1, service->IsConnected(pair.client));
    EXPECT_EQ(1, service->IsConnected(pair.server));
    EXPECT_EQ(2u, service->GetConnectedSessionCountByType(2));
    std::wstring address, port;
    EXPECT_EQ(0, service->GetSessionRemoteAddress(pair.client, address, port));
    EXPECT_EQ(name, port);

    // A sent report means the bytes are in the ring: the partner receives them while the
    // sender's send chain is still held up inside the report.
    std::atomic<int> arrivedWhileReporting(0);
    std::vector<unsigned char> up = Bytes(100000, 1);
    std::vector<unsigned char> down = Bytes(10, 2);
    recorder.onServiceSent = [&](ComService*, uint64 id, unsigned char* data, uint64) {
        if (id != pair.client || data != up.data() + 60000) return;
        if (recorder.Await([&] { return recorder.BytesCount(pair.server) == 100000; })) {
            ++arrivedWhileReporting;
        }
    };
    ASSERT_EQ(0, service->Send(pair.client, up.data(), 60000));
    ASSERT_EQ(0, service->Send(pair.client, up.data() + 60000, 40000));
    ASSERT_EQ(0, service->Send(pair.server, down.data(), down.size()));
    ASSERT_TRUE(recorder.Await([&] {
        return size_t(recorder.Count(Event::Sent, pair.client)) == 2 &&
               recorder.BytesCount(pair.client) == 10;
    }));
    EXPECT_EQ(1, arrivedWhileReporting.load());
    EXPECT_EQ(up, recorder.Snapshot(pair.server).received);
    EXPECT_EQ(down, recorder.Snapshot(pair.client).received);

    EXPECT_EQ(0, service->CloseSession(pair.client));
    ASSERT_TRUE(WaitEnded(pair.client));
    ASSERT_TRUE(WaitEnded(pair.server));
    EXPECT_EQ(1010, recorder.EndStatus(pair.server));
    EXPECT_TRUE(HeapServiceTest::Eventually([&] { return service->GetSessionCount() == 0; }));
}

TEST_F(HeapThroughServiceTest, AddressLongerThan217CharactersIsRefused) {
    const std::wstring tooLong(218, L'a');
    EXPECT_EQ(0, service->AddListener(2, tooLong));
    EXPECT_EQ(1, service->StartListenByType(2));
    uint64 id = 0;
    EXPECT_EQ(1, service->Connect(2, L"", tooLong, &id, nullptr));
}

// A heap listener's name belongs to this process's heap transport alone: a shared-memory
// listener under the same name listens beside it, and each takes its own clients.
TEST_F(HeapThroughServiceTest, HeapAndShmListenersUnderOneNameServeTheirOwnClients) {
    const int shm = 3;
    ASSERT_EQ(0, service->AddIoService(shm));
    ASSERT_EQ(0, service->AddListener(shm, name));
    ASSERT_EQ(0, service->StartListenByType(shm));
    const Pair heapPair = ConnectPair();
    Pair shmPair;
    ASSERT_EQ(0, service->Connect(shm, L"", name, &shmPair.client, nullptr));
    ASSERT_TRUE(recorder.Await([&] {
        if (recorder.AcceptedIds().size() != 2) return false;
        shmPair.server = recorder.AcceptedIds().back();
        return recorder.Count(Event::Connected, shmPair.server) == 1 &&
               recorder.Count(Event::Connected, shmPair.client) == 1;
    }));

    std::vector<unsigned char> overHeap = Bytes(100000, 5);
    std::vector<unsigned char> overShm = Bytes(100000, 6);
    ASSERT_EQ(0, service->Send(heapPair.client, overHeap.data(), overHeap.size()));
    ASSERT_EQ(0, service->Send(shmPair.client, overShm.data(), overShm.size()));
    ASSERT_TRUE(recorder.Await([&] {
        return recorder.BytesCount(heapPair.server) >= overHeap.size() &&
               recorder.BytesCount(shmPair.server) >= overShm.size();
    }));
    EXPECT_EQ(overHeap, recorder.Snapshot(heapPair.server).received);
    EXPECT_EQ(overShm, recorder.Snapshot(shmPair.server).received);
    EXPECT_EQ(2u, service->GetConnectedSessionCountByType(2));
    EXPECT_EQ(2u, service->GetConnectedSessionCountByType(shm));
}

// A sender that sends again from inside every sent report, while the control thread closes all
// sessions again and again: nothing may hang.
TEST_F(HeapThroughServiceTest, SendingFromInsideSentReportsAgainstCloseAllSessions) {
    std::vector<unsigned char> data = Bytes(4096, 3);
    recorder.onServiceSent = [&](ComService* sender, uint64 id, unsigned char*, uint64) {
        sender->Send(id, data.data(), data.size());
    };
    for (int round = 0; round < 20; ++round) {
        const Pair pair = ConnectPair();
        ASSERT_EQ(0, service->Send(pair.client, data.data(), data.size()));
        ASSERT_EQ(0, service->Send(pair.server, data.data(), data.size()));
        ASSERT_TRUE(
            recorder.Await([&] { return size_t(recorder.Count(Event::Sent, pair.client)) > 3; }));
        for (int i = 0; i < 50 && service->GetSessionCount() > 0; ++i) {
            service->CloseAllSessions();
            service->GetTotalPendingSendBytes();
        }
        ASSERT_TRUE(WaitEnded(pair.client));
        ASSERT_TRUE(WaitEnded(pair.server));
    }
}

// Stop from inside OnSessionAccepted runs on the listener's own thread.
TEST_F(HeapThroughServiceTest, StopFromInsideOnSessionAcceptedStillConnectsTheClient) {
    recorder.onServiceAccepted = [](ComService* server, uint64) { server->Stop(); };
    const Pair pair = ConnectPair();
    EXPECT_TRUE(recorder.Await([&] { return recorder.ListenStopped() == 1; }));
    EXPECT_EQ(1, service->IsConnected(pair.client));

    recorder.onServiceAccepted = nullptr;
    service->CloseSession(pair.server);
    ASSERT_TRUE(WaitEnded(pair.client));
    ASSERT_TRUE(WaitEnded(pair.server));
    ASSERT_EQ(0, service->Start());
    const Pair next = ConnectPair();
    EXPECT_EQ(1, service->IsConnected(next.client));
}

// Removing the transport while buffers are queued both ways: once RemoveAllIoServices returns,
// both ends have reported their end and every buffer has come back, sent or canceled. The
// listener has stopped before, so that nothing but the transport's stop lets the sessions end.
TEST_F(HeapThroughServiceTest, RemovingTheTransportReportsEveryBufferAndBothEnds) {
    std::vector<unsigned char> data = Bytes(64 * 1024, 4);
    const Pair pair = ConnectPair();
    ASSERT_EQ(0, service->Stop());
    ASSERT_TRUE(recorder.Await([&] { return recorder.ListenStopped() == 1; }));
    const int buffers = 64;
    for (int i = 0; i < buffers; ++i) {
        ASSERT_EQ(0, service->Send(pair.client, data.data(), data.size()));
        ASSERT_EQ(0, service->Send(pair.server, data.data(), data.size()));
    }
    ASSERT_EQ(0, service->RemoveAllIoServices());
    for (uint64 id : {pair.client, pair.server}) {
        EXPECT_EQ(1, recorder.Count(Event::Disconnected, id)) << "session " << id;
        EXPECT_EQ(size_t(buffers), recorder.ReportsOf(id).size()) << "session " << id;
    }
}

}  // namespace
}  // namespace Vorn
