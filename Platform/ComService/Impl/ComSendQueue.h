#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <deque>
#include <utility>

#include "Bases/Types.h"

namespace Vorn {

// The buffers of one session's Sends, from the moment Send accepts one until it is named in
// OnSessionSent or OnSessionSendCanceled, and the pending-send figures of that session.
//
// A buffer enters through Admit, which counts it, and leaves through exactly one of the hand-backs
// (TakeCompleted, CancelAll, HandBack), which settle it just before they call the report for it,
// or through Withdraw when the Send that admitted it fails and the buffer stays the caller's.
// Wherever an admitted record waits in between (in a transport's intake, in a list of the
// session's own, in this queue) it counts exactly once, so the figures are what Send accepted
// less what was reported, at every moment. The destructor drops the queued records unreported
// and uncounted, as a session destroyed unended does.
//
// Queued records keep Send order. A writer reads the unwritten bytes from the front with Peek,
// copies or writes them, and then accounts with Account what actually went out; the bytes are
// accounted across the records in order. A writer that accounts only what it published has
// nothing to take back when a piece fails before it is published: it accounts nothing for it.
// Records whose bytes are all accounted (and records of no bytes, at once) are complete; they
// stay at the front until TakeCompleted hands them back in order.
//
// Threads: Admit, Withdraw and the figures are for any thread (atomic words); AdmitSerialised for
// callers that serialise their admits. The figures are
// kept as what was admitted and what was settled, on cache lines of their own, so that the
// thread that sends and the one that reports each write a line of their own. Everything else
// touches the records and is for one thread at a time, the session's own (its run thread, or
// whoever holds the lock the session guards the queue with). A report may call the session's
// Send: it runs after its record has left the queue, and nothing of the queue is held meanwhile.
class ComSendQueue {
public:
    // The caller's buffer, never copied or freed here, and how many of its bytes went out.
    struct Record {
        unsigned char* data;
        uint64 size;
        uint64 written;
    };

    ComSendQueue() = default;
    ComSendQueue(const ComSendQueue&) = delete;
    ComSendQueue& operator=(const ComSendQueue&) = delete;

    // Any thread. Counts the buffer of an accepted Send; the record comes back with nothing
    // written.
    Record Admit(unsigned char* data, uint64 size) {
        admitted.bytes.fetch_add(size);
        admitted.count.fetch_add(1);
        return Record{data, size, 0};
    }
    // As Admit, for a caller whose every Admit of this queue runs under one lock of its own: the
    // sums are then written by one thread at a time and need no read-modify-write (each of which
    // would make the sending thread wait for its earlier stores).
    Record AdmitSerialised(unsigned char* data, uint64 size) {
        admitted.bytes.store(admitted.bytes.load(std::memory_order_relaxed) + size,
                             std::memory_order_release);
        admitted.count.store(admitted.count.load(std::memory_order_relaxed) + 1,
                             std::memory_order_release);
        return Record{data, size, 0};
    }

    // Any thread. The Send that admitted `record` failed before it handed the record on: it
    // leaves the figures unreported.
    void Withdraw(const Record& record) { Settle(record); }

    // Any thread; each the figure at one moment.
    uint64 PendingBytes() const { return Pending(&Figures::bytes); }
    uint64 PendingCount() const { return Pending(&Figures::count); }

    // Queues an admitted record behind the others; it may carry bytes written already.
    void Push(const Record& record) {
        assert(record.written <= record.size);
        records.push_back(record);
    }

    bool IsEmpty() const { return records.empty(); }

    // The unwritten bytes of the queue, in order: calls take(const unsigned char* bytes, uint64
    // n) for each record's unwritten run, the last one cut so that the runs add up to at most
    // `most`, until take returns false. Changes nothing; returns the bytes offered.
    template <typename Take>
    uint64 Peek(uint64 most, Take&& take) const {
        uint64 offered = 0;
        for (auto it = records.begin() + static_cast<std::ptrdiff_t>(completed);
             it != records.end() && offered < most; ++it) {
            const uint64 n = std::min(it->size - it->written, most - offered);
            if (n == 0) continue;
            offered += n;
            if (!take(static_cast<const unsigned char*>(it->data + it->written), n)) break;
        }
        return offered;
    }

    // `count` of the unwritten bytes went out, from the front on; at most what Peek offers.
    void Account(uint64 count) {
        for (auto it = records.begin() + static_cast<std::ptrdiff_t>(completed);
             it != records.end() && count > 0; ++it) {
            const uint64 taken = std::min(count, it->size - it->written);
            it->written += taken;
            count -= taken;
        }
        assert(count == 0);
        SkipComplete();
    }

    // Hands back the complete records at the front, in order: each leaves the queue and the
    // figures, then report(const Record&) names it. Returns how many were handed back.
    template <typename Report>
    std::size_t TakeCompleted(Report&& report) {
        SkipComplete();
        std::size_t handed = 0;
        for (; completed > 0; --completed, ++handed) {
            const Record done = records.front();
            records.pop_front();
            Settle(done);
            report(done);
        }
        return handed;
    }

    // Hands back every queued record, complete or not, front to back, as TakeCompleted does;
    // records queued by a report meanwhile stay queued.
    template <typename Report>
    void CancelAll(Report&& report) {
        std::deque<Record> canceled;
        canceled.swap(records);
        completed = 0;
        for (const Record& record : canceled) {
            Settle(record);
            report(record);
        }
    }

    // Hands back an admitted record that never entered the queue (or was kept elsewhere).
    template <typename Report>
    void HandBack(const Record& record, Report&& report) {
        Settle(record);
        report(record);
    }

private:
    // Sums that only grow, each word written by whichever thread admits or settles.
    struct alignas(64) Figures {
        std::atomic<uint64> bytes{0};
        std::atomic<uint64> count{0};
    };

    void Settle(const Record& record) {
        assert(PendingCount() > 0 && PendingBytes() >= record.size);
        settled.bytes.fetch_add(record.size);
        settled.count.fetch_add(1);
    }

    // What was admitted when the settled sum read before and after it was the same: the figure
    // at the moment of that read. A settlement between the reads has the figure read again.
    uint64 Pending(std::atomic<uint64> Figures::*word) const {
        for (;;) {
            const uint64 before = (settled.*word).load();
            const uint64 in = (admitted.*word).load();
            if ((settled.*word).load() == before) return in - before;
        }
    }

    // Counts into `completed` the complete records that follow the ones counted already.
    void SkipComplete() {
        while (completed < records.size() && records[completed].written == records[completed].size)
            ++completed;
    }

    Figures admitted;
    Figures settled;

    // The session's thread (see above).
    std::deque<Record> records;
    std::size_t completed = 0;  // the complete records at the front, not yet handed back
};

}  // namespace Vorn
