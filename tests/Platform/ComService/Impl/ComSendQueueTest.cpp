#include "Platform/ComService/Impl/ComSendQueue.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace Vorn {
namespace {

typedef ComSendQueue::Record Record;

struct ByteRun {
    const unsigned char* bytes;
    uint64 size;
};

std::vector<ByteRun> PeekAll(const ComSendQueue& queue, uint64 most) {
    std::vector<ByteRun> runs;
    queue.Peek(most, [&runs](const unsigned char* bytes, uint64 n) {
        runs.push_back(ByteRun{bytes, n});
        return true;
    });
    return runs;
}

// What one hand-back named, in order.
struct Reports {
    std::vector<Record> records;
    void operator()(const Record& record) { records.push_back(record); }
};

TEST(ComSendQueueTest, AccountsAcrossRecordsAndHandsBackTheCompleteOnesInOrder) {
    unsigned char a[5], c[10], d[3];
    ComSendQueue queue;
    for (const Record& record :
         {queue.Admit(a, 5), queue.Admit(nullptr, 0), queue.Admit(c, 10), queue.Admit(d, 3)})
        queue.Push(record);

    queue.Account(3);
    Reports none;
    EXPECT_EQ(queue.TakeCompleted(none), 0u);
    // The empty record between a and c completes with a, not before it.
    queue.Account(4);
    Reports first;
    EXPECT_EQ(queue.TakeCompleted(first), 2u);
    ASSERT_EQ(first.records.size(), 2u);
    EXPECT_EQ(first.records[0].data, a);
    EXPECT_EQ(first.records[0].written, 5u);
    EXPECT_EQ(first.records[1].size, 0u);

    // c has 2 bytes out: the runs go on from there, the last one cut at the limit.
    const std::vector<ByteRun> runs = PeekAll(queue, 9);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].bytes, c + 2);
    EXPECT_EQ(runs[0].size, 8u);
    EXPECT_EQ(runs[1].bytes, d);
    EXPECT_EQ(runs[1].size, 1u);
    EXPECT_EQ(queue.Peek(100, [](const unsigned char*, uint64) { return false; }), 8u);

    queue.Account(11);
    Reports rest;
    EXPECT_EQ(queue.TakeCompleted(rest), 2u);
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_TRUE(PeekAll(queue, 100).empty());
    EXPECT_EQ(queue.PendingBytes(), 0u);
    EXPECT_EQ(queue.PendingCount(), 0u);
}

// A cancel names every record still queued with the bytes that went out, complete ones not yet
// taken included; a record a report queues meanwhile stays queued and counted.
TEST(ComSendQueueTest, CancelAllHandsBackEveryQueuedRecordOnce) {
    unsigned char a[4], b[4], late[2];
    ComSendQueue queue;
    queue.Push(queue.Admit(a, 4));
    queue.Push(queue.Admit(b, 4));
    queue.Account(6);

    std::vector<Record> canceled;
    queue.CancelAll([&](const Record& record) {
        canceled.push_back(record);
        if (canceled.size() == 1) queue.Push(queue.Admit(late, 2));
    });
    ASSERT_EQ(canceled.size(), 2u);
    EXPECT_EQ(canceled[0].data, a);
    EXPECT_EQ(canceled[0].written, 4u);
    EXPECT_EQ(canceled[1].data, b);
    EXPECT_EQ(canceled[1].written, 2u);
    EXPECT_EQ(queue.PendingBytes(), 2u);
    EXPECT_EQ(queue.PendingCount(), 1u);

    const std::vector<ByteRun> runs = PeekAll(queue, 100);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].bytes, late);
}

// Records admitted and kept elsewhere (an intake, a list of the session's), queued, written in
// random pieces, handed back or withdrawn: every one comes out exactly once, the complete ones in
// Send order, and at every step the figures are what was admitted less what came out.
TEST(ComSendQueueTest, EveryAdmittedRecordComesOutOnceAndTheFiguresFollow) {
    const size_t records = 400;
    std::mt19937 random(20261225);
    // Record i points at bytes[i], so a record handed back tells which one it is.
    std::vector<unsigned char> bytes(records + 600);
    ComSendQueue queue;
    std::vector<Record> waiting;  // admitted, not yet queued
    std::vector<int> outs(records, 0);
    std::vector<size_t> sent;
    uint64 admittedBytes = 0;
    uint64 admittedCount = 0;

    const auto out = [&](const Record& record) {
        ++outs[static_cast<size_t>(record.data - bytes.data())];
        admittedBytes -= record.size;
        --admittedCount;
    };
    const auto complete = [&](const Record& record) {
        EXPECT_EQ(record.written, record.size);
        sent.push_back(static_cast<size_t>(record.data - bytes.data()));
        out(record);
    };
    const auto figuresFollow = [&] {
        EXPECT_EQ(queue.PendingBytes(), admittedBytes);
        EXPECT_EQ(queue.PendingCount(), admittedCount);
    };

    for (size_t i = 0; i < records; ++i) {
        const uint64 size = random() % 4 == 0 ? 0 : 1 + random() % 600;
        waiting.push_back(queue.Admit(bytes.data() + i, size));
        admittedBytes += size;
        ++admittedCount;
        figuresFollow();
        switch (random() % 8) {
            case 0:  // the Send failed after it admitted the record
                queue.Withdraw(waiting.back());
                out(waiting.back());
                waiting.pop_back();
                break;
            case 1:  // refused on the session's thread without being queued
                queue.HandBack(waiting.back(), out);
                waiting.pop_back();
                break;
            default:
                break;
        }
        if (random() % 3 == 0) {
            for (const Record& record : waiting) queue.Push(record);
            waiting.clear();
        }
        const uint64 offered =
            queue.Peek(random() % 900, [](const unsigned char*, uint64) { return true; });
        queue.Account(random() % (offered + 1));
        queue.TakeCompleted(complete);
        figuresFollow();
    }
    for (const Record& record : waiting) queue.HandBack(record, out);
    queue.CancelAll([&](const Record& record) {
        EXPECT_LE(record.written, record.size);
        out(record);
    });
    figuresFollow();
    EXPECT_EQ(admittedCount, 0u);

    for (size_t i = 0; i < records; ++i) EXPECT_EQ(outs[i], 1) << "record " << i;
    for (size_t i = 1; i < sent.size(); ++i) EXPECT_LT(sent[i - 1], sent[i]);
}

}  // namespace
}  // namespace Vorn
