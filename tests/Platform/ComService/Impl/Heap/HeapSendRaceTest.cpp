#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "Platform/ComService/Impl/Heap/HeapTestSupport.h"

namespace Vorn {
namespace HeapTest {
namespace {

// Several threads send on one session while the control thread closes it. Send hands its record
// to the send chain under a lock of their own and the chain queues the records outside it, so the
// close meets records in every place: refused, handed over, queued, half written. Whatever the
// race, each buffer Send accepted is reported exactly once, in its thread's Send order, a refused
// one never; the figures end at 0; and the partner receives exactly the bytes the reports say
// were written, each thread's records in its order.
TEST_F(HeapFixture, SendsRacingACloseAreEachReportedOnceInOrder) {
    Listen();
    const Pair pair = ConnectPair();
    const int threads = 4;
    const int perThread = 25000;
    const uint64 recordSize = 64;
    std::vector<std::vector<unsigned char>> records(threads * perThread);
    for (size_t i = 0; i < records.size(); ++i) {
        records[i] = Pattern(i * 5, recordSize);
        for (int k = 0; k < 4; ++k) records[i][k] = static_cast<unsigned char>(i >> (8 * k));
    }
    std::map<const unsigned char*, size_t> indexOf;
    for (size_t i = 0; i < records.size(); ++i) indexOf[records[i].data()] = i;

    std::vector<std::vector<char>> accepted(threads, std::vector<char>(perThread, 0));
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (int n = 0; n < perThread; ++n) {
                std::vector<unsigned char>& record = records[n * threads + t];
                accepted[t][n] = pair.client->Send(record.data(), record.size()) == 0 ? 1 : 0;
            }
        });
    }
    const uint64 clientId = pair.client->GetSessionId();
    ASSERT_TRUE(recorder.Await([&] { return recorder.ReportCount(clientId) > 100; }));
    pair.client->Close();
    for (std::thread& sender : senders) sender.join();
    ASSERT_TRUE(WaitEnded(pair.client));
    ASSERT_TRUE(WaitEnded(pair.server));

    EXPECT_EQ(0u, pair.client->GetPendingSendBytes());
    EXPECT_EQ(0u, pair.client->GetPendingSendCount());
    const std::vector<Event> reports = recorder.ReportsOf(clientId);
    std::vector<int> reported(records.size(), 0);
    std::vector<int> lastOf(threads, -1);
    uint64 written = 0;
    for (const Event& report : reports) {
        const auto found = indexOf.find(report.data);
        ASSERT_NE(indexOf.end(), found);
        const size_t index = found->second;
        ++reported[index];
        const int thread = static_cast<int>(index % threads);
        const int n = static_cast<int>(index / threads);
        EXPECT_LT(lastOf[thread], n) << "reports of thread " << thread << " out of order";
        lastOf[thread] = n;
        written += report.written;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(accepted[i % threads][i / threads], reported[i]) << "record " << i;
    }

    const std::vector<unsigned char> stream =
        recorder.Snapshot(pair.server->GetSessionId()).received;
    ASSERT_EQ(written, stream.size());
    std::vector<int> nextOf(threads, -1);
    for (uint64 at = 0; at + recordSize <= stream.size(); at += recordSize) {
        size_t index = 0;
        for (int k = 0; k < 4; ++k) index |= static_cast<size_t>(stream[at + k]) << (8 * k);
        ASSERT_LT(index, records.size()) << "at " << at;
        ASSERT_TRUE(std::equal(records[index].begin(), records[index].end(), stream.begin() + at));
        EXPECT_LT(nextOf[index % threads], static_cast<int>(index / threads));
        nextOf[index % threads] = static_cast<int>(index / threads);
    }
}

}  // namespace
}  // namespace HeapTest
}  // namespace Vorn
