#include "Platform/ComService/ComService.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StressSupport.h"

namespace VornStress {
namespace {

// 50 in-process pairs open at the same time, each end sending the other a checked stream several
// times larger than its channel ring; then all close, and the same listeners take a second wave.
// Half the clients ask for a larger ring.
TEST(HeapStress, FiftyPairsAtOnceExchangeBothWays) {
    const int pairs = Scale(50);
    const int waves = 2;
    const std::wstring token = UniqueName("heap");
    LeakCheck leaks(token);
    Ledger ledger;
    Exchange exchange(ledger, 200 * 1024 + 8, 5);
    Observer serverEvents(ledger);
    Observer clientEvents(ledger);
    exchange.Install(serverEvents);
    exchange.Install(clientEvents);
    Vorn::ComHeapSessionOption largeRing;
    largeRing.SetChannelSize(256 * 1024);

    ServicePtr server = MakeService(serverEvents, {Heap});
    ServicePtr client = MakeService(clientEvents, {Heap});
    ASSERT_TRUE(server && client);
    std::vector<std::wstring> names;
    for (int i = 0; i < pairs; ++i) {
        names.push_back(token + L"-" + std::to_wstring(i));
        ASSERT_EQ(0, server->AddListener(Heap, names.back()));
    }
    ASSERT_EQ(0, server->Start());

    for (int wave = 1; wave <= waves; ++wave) {
        for (int i = 0; i < pairs; ++i) {
            Vorn::ComSessionOption* option = i % 2 == 0 ? &largeRing : nullptr;
            // A listener frees itself for the next client at its first pass after a pair ended.
            EXPECT_TRUE(Eventually([&] {
                uint64 id = 0;
                return client->Connect(Heap, L"", names[i], &id, option) == 0;
            })) << names[i].size()
                << " wave " << wave << " pair " << i;
        }
        EXPECT_TRUE(Eventually([&] { return exchange.Complete() == 2 * pairs * wave; }))
            << exchange.Complete() << " of " << 2 * pairs * wave << " streams complete";
        EXPECT_EQ(0, exchange.Corrupt());
        EXPECT_EQ(static_cast<uint64>(pairs), client->GetConnectedSessionCount());
        EXPECT_EQ(static_cast<uint64>(pairs), server->GetConnectedSessionCount());

        EXPECT_EQ(0, client->CloseAllSessions());
        EXPECT_TRUE(serverEvents.WaitFor([&] { return serverEvents.open.empty(); }));
        EXPECT_TRUE(clientEvents.WaitFor([&] { return clientEvents.open.empty(); }));
        EXPECT_TRUE(
            Eventually([&] { return server->GetSessionCount() + client->GetSessionCount() == 0; }));
    }
    const std::set<uint64> sending = exchange.SessionsSending();
    EXPECT_EQ(std::multiset<uint64>(sending.begin(), sending.end()), exchange.TagsReceived());

    client.reset();
    server.reset();
    ledger.ExpectBalanced();
    EXPECT_EQ(ledger.Handed(), ledger.SentCount());
    leaks.Verify();
}

}  // namespace
}  // namespace VornStress
