#include "Platform/ComService/ComService.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HeapServiceSupport.h"
#include "Platform/ComService/Impl/ResidentMemory.h"

namespace Vorn {
namespace {

using HeapServiceTest::Event;
using HeapServiceTest::Recorder;
using HeapServiceTest::UniqueName;

// What an idle session is allowed: its ring and its receive buffer, and 16 KiB besides.
const uint64 kChannelBuffers = 51200 + 51200;

// One service with `Pairs` listeners, a client connected to each: a thousand sessions that share
// the transport's three pool threads. An address serves one pair at a time, hence a listener per
// pair.
class HeapManySessionsTest : public ::testing::Test {
protected:
    static const size_t Pairs = 500;

    void SetUp() override {
        ASSERT_EQ(0, CreateComService(service));
        ASSERT_EQ(0, service->Initialize());
        service->SetObserver(&recorder);
        ASSERT_EQ(0, service->AddIoService(2));
        for (size_t i = 0; i < Pairs; ++i) {
            names.push_back(UniqueName("many"));
            ASSERT_EQ(0, service->AddListener(2, names.back()));
        }
        ASSERT_EQ(0, service->Start());
        ASSERT_TRUE(recorder.Await([&] { return recorder.ListenStarted() == int(Pairs); }));
    }

    void TearDown() override {
        if (service != nullptr) DestroyComService(service);
    }

    // Connects a client under every name; true once all 2 * Pairs sessions report connected.
    bool ConnectAll() {
        for (const std::wstring& name : names) {
            uint64 id = 0;
            if (service->Connect(2, L"", name, &id, nullptr) != 0) return false;
            clients.push_back(id);
        }
        return recorder.Await([&] { return recorder.Total(Event::Connected) == int(2 * Pairs); });
    }

    // The session the listener accepted for `client`: the partner that received `marker`.
    uint64 PartnerOf(const std::vector<unsigned char>& marker) {
        uint64 partner = 0;
        const std::string bytes(marker.begin(), marker.end());
        recorder.Await([&] {
            for (const auto& entry : recorder.BytesBySession()) {
                if (entry.second == bytes) partner = entry.first;
            }
            return partner != 0;
        });
        return partner;
    }

    Recorder recorder;
    ComService* service = nullptr;
    std::vector<std::wstring> names;
    std::vector<uint64> clients;
};

// Every session keeps its ring and a reserved receive buffer; the rest of an idle session is
// small. The figure is printed, so that the per-session cost can be followed.
TEST_F(HeapManySessionsTest, IdleSessionCostsItsChannelBuffersAndLittleMore) {
    const uint64 before = ResidentMemory::ResidentBytes();
    ASSERT_TRUE(ConnectAll());
    const uint64 after = ResidentMemory::ResidentBytes();
    EXPECT_EQ(2 * Pairs, service->GetSessionCount());

    ResidentMemory::CheckPerSession("heap", before, after, 2 * Pairs, "channel buffers",
                                    kChannelBuffers);
}

// Idle sessions share their pool threads with the busy one: each idle step gives way to the
// others, so a pair among a thousand sessions still exchanges and ends promptly. Were every idle
// step to sleep its own pause, one round of the send pool would take ten seconds.
TEST_F(HeapManySessionsTest, PairAmongManyIdleSessionsExchangesAndEnds) {
    ASSERT_TRUE(ConnectAll());
    const uint64 client = clients[Pairs / 2];
    std::vector<unsigned char> ping = {'p', 'i', 'n', 'g'};
    ASSERT_EQ(0, service->Send(client, ping.data(), ping.size()));
    const uint64 server = PartnerOf(ping);
    ASSERT_NE(0u, server);

    // A generous bound on the whole exchange: it takes well under a second here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto remaining = [&] {
        return std::chrono::duration_cast<std::chrono::seconds>(deadline -
                                                                std::chrono::steady_clock::now()) +
               std::chrono::seconds(1);
    };
    std::vector<unsigned char> pong = {'p', 'o', 'n', 'g'};
    const size_t rounds = 20;
    for (size_t round = 1; round <= rounds; ++round) {
        ASSERT_EQ(0, service->Send(server, pong.data(), pong.size()));
        ASSERT_TRUE(
            recorder.Await([&] { return recorder.BytesCount(client) == round * pong.size(); },
                           remaining()))
            << "round " << round;
        ASSERT_EQ(0, service->Send(client, ping.data(), ping.size()));
        ASSERT_TRUE(
            recorder.Await([&] { return recorder.BytesCount(server) == (round + 1) * ping.size(); },
                           remaining()))
            << "round " << round;
    }
    EXPECT_LT(std::chrono::steady_clock::now(), deadline);

    ASSERT_EQ(0, service->CloseSession(client));
    ASSERT_TRUE(recorder.Await([&] {
        return recorder.Count(Event::Disconnected, client) == 1 &&
               recorder.Count(Event::Disconnected, server) == 1;
    }));
    // The table entries go after the reports.
    EXPECT_TRUE(HeapServiceTest::Eventually(
        [&] { return service->GetConnectedSessionCount() == 2 * Pairs - 2; }));
}

}  // namespace
}  // namespace Vorn
