/*
 * Checks that handle ids are nonzero and never shared by two live holders, first with many threads
 * making ids at once, then after releases of ids that are not live.
 */
#include "Bases/Handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace Vorn {
namespace {

TEST(HandleTest, IdsAreNonzeroAndUniqueAmongLiveOnesAcrossThreads) {
    const int threads = 8;
    const int perThread = 5000;
    std::vector<std::vector<uint64>> made(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&made, t] {
            // Each thread appends only to its own vector, and the outer one is sized beforehand,
            // so no lock is needed.
            for (int i = 0; i < perThread; ++i) made[t].push_back(CreateHandle());
        });
    }
    for (auto& worker : workers) worker.join();
    std::set<uint64> all;
    for (auto& ids : made) all.insert(ids.begin(), ids.end());
    // The set drops duplicates, so one repeated id among 8 * 5000 would leave fewer than 40000.
    EXPECT_EQ(static_cast<size_t>(threads * perThread), all.size());
    EXPECT_EQ(0u, all.count(0));
    for (uint64 id : all) {
        uint64 handle = id;
        DestroyHandle(handle);
    }
}

// Releasing an id twice, or one that is not live, must not let the allocator hand out one id
// to two holders.
TEST(HandleTest, ReleasingTwiceOrReleasingNothingHarmsNoLiveId) {
    uint64 nothing = 0;
    DestroyHandle(nothing);
    EXPECT_EQ(0u, nothing);

    uint64 released = CreateHandle();
    // Keeps the value whatever the first release does to its argument, so the second releases the
    // same id again.
    uint64 copy = released;
    DestroyHandle(released);
    DestroyHandle(copy);
    uint64 neverMade = ~0ull - 7;
    DestroyHandle(neverMade);

    // An id put back twice could come out twice among these, and the second insert would fail.
    std::set<uint64> live;
    for (int i = 0; i < 1000; ++i) {
        uint64 id = CreateHandle();
        EXPECT_NE(0u, id);
        EXPECT_TRUE(live.insert(id).second) << "id " << id << " handed out twice";
    }
    for (uint64 id : live) {
        uint64 handle = id;
        DestroyHandle(handle);
    }
}

}  // namespace
}  // namespace Vorn
