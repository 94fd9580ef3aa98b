/*
 * Runs pairs of in-process sessions that meet under one name through connecting, streaming,
 * refusal, closing and failure, and checks what both ends report. A test listens, connects a
 * client, takes the accepted partner from the recorder and then sends on either end. Reports
 * arrive on other threads, so the tests wait on the recorder by session id before they compare
 * bytes, statuses and returned buffers. Sent buffers belong to the test and must stay alive until
 * their sent or canceled report, which hands back the same pointer. A name serves one pair at a
 * time, so both ends must have ended before the next client can be taken.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "HeapTestSupport.h"
#include "Platform/ComService/ComHeapSessionOption.h"
#include "Platform/ComService/Impl/Heap/ComHeapRing.h"
#include "Platform/ComService/Impl/Heap/ComHeapSession.h"

namespace Vorn {
namespace {

using HeapTest::Event;
using HeapTest::HeapFixture;
using HeapTest::OrphanBlock;
using HeapTest::Pattern;
using HeapTest::Recorder;
using HeapTest::SessionLog;

// Adds a wait for received bytes and a look into the shared block to the fixture, which supplies
// the name, listener, service and recorder.
class ComHeapSessionTest : public HeapFixture {
protected:
    // Waits until `session` has received `size` bytes.
    bool WaitReceived(const boost::shared_ptr<ComSession>& session, uint64 size) {
        const uint64 id = session->GetSessionId();
        // Accepts more than `size`, so surplus bytes do not turn into a timeout; they show up in
        // the comparison of the received data that follows.
        return recorder.Await([&] { return recorder.BytesCount(id) >= size; });
    }
    // The capacity of a slot's ring while a pair holds it.
    uint64 RingCapacity(bool clientSlot) {
        ComHeapRendezvous objects;
        // The result is 0 both when no block can be opened and when the slot has no ring, so a
        // caller that expects a capacity fails in either case.
        if (objects.Open(name) == 0) return 0;
        ComHeapRendezvousBlock* block = objects.GetBlock();
        uint64 capacity = 0;
        objects.GetMutex().Lock();
        // The connecting client's ring hangs in channelB and the accepted session's in channelA.
        // The pointer is checked and used under the block's mutex, and the capacity is copied out
        // before the unlock.
        ComHeapRendezvousBlock::Slot& slot = clientSlot ? block->channelB : block->channelA;
        if (slot.ring != nullptr) capacity = slot.ring->GetCapacity();
        objects.GetMutex().Unlock();
        return capacity;
    }
};

TEST_F(ComHeapSessionTest, PairConnectsAndCarriesBytesBothWaysInOrder) {
    Listen();
    boost::shared_ptr<ComSession> client = NewSession();
    EXPECT_EQ(1, client->IsLocal());
    ASSERT_EQ(0, client->Connect(L"", name, nullptr));
    // The listener may have made the partner before this line runs, so both the opening and the
    // connected status are right here.
    const int opening = client->GetStatus();
    EXPECT_TRUE(opening == ComSession::StatusOpening || opening == ComSession::StatusConnected);
    // Connect returns before the pair is complete. The size check comes first in the condition so
    // that the element access behind it never touches an empty list.
    ASSERT_TRUE(recorder.Await([&] {
        return recorder.Accepted().size() == 1 &&
               recorder.Count(Event::Connected, recorder.Accepted()[0]->GetSessionId()) == 1 &&
               recorder.Count(Event::Connected, client->GetSessionId()) == 1;
    }));
    boost::shared_ptr<ComSession> server = recorder.Accepted()[0];
    EXPECT_EQ(1, client->IsConnected());
    EXPECT_EQ(1, server->IsConnected());

    std::vector<unsigned char> up = Pattern(0, 70000);
    std::vector<unsigned char> down = Pattern(5, 10);
    // Two adjoining pieces of one buffer, 30000 and 40000 bytes, make up the 70000 bytes of `up`,
    // so the receiver's stream can be compared with the whole buffer regardless of how it was cut
    // into deliveries.
    ASSERT_EQ(0, client->Send(up.data(), 30000));
    ASSERT_EQ(0, client->Send(up.data() + 30000, 40000));
    ASSERT_EQ(0, server->Send(down.data(), down.size()));
    ASSERT_TRUE(WaitReceived(server, up.size()));
    ASSERT_TRUE(WaitReceived(client, down.size()));
    EXPECT_EQ(up, recorder.Snapshot(server->GetSessionId()).received);
    EXPECT_EQ(down, recorder.Snapshot(client->GetSessionId()).received);
    // The arrival of the bytes does not prove that the sender has its reports yet, so these are
    // awaited separately before the log is indexed.
    ASSERT_TRUE(recorder.Await(
        [&] { return size_t(recorder.Count(Event::Sent, client->GetSessionId())) == 2; }));
    const SessionLog clientLog = recorder.Snapshot(client->GetSessionId());
    EXPECT_EQ(up.data(), clientLog.sent[0].data);
    EXPECT_EQ(30000u, clientLog.sent[0].written);
    EXPECT_EQ(40000u, clientLog.sent[1].written);
    EXPECT_EQ(0u, clientLog.canceled.size());
}

TEST_F(ComHeapSessionTest, AddressesAreTheListenerNameOnlyWhileConnected) {
    Listen();
    boost::shared_ptr<ComSession> idle = NewSession();
    std::wstring address, port;
    // A session that is not connected answers 1003 and has no address to give.
    EXPECT_EQ(1003, idle->GetRemoteAddress(address, port));

    Pair pair = ConnectPair();
    // Both ends give the listener's name as the port, for the remote as well as the local address;
    // neither end has a name of its own.
    for (const auto& session : {pair.client, pair.server}) {
        EXPECT_EQ(0, session->GetRemoteAddress(address, port));
        EXPECT_EQ(L"127.0.0.1", address);
        EXPECT_EQ(name, port);
        EXPECT_EQ(0, session->GetLocalAddress(address, port));
        EXPECT_EQ(name, port);
    }
    pair.client->Close();
    // No wait is needed before this check: Close has already taken the session out of the
    // connected state when it returns.
    EXPECT_EQ(1003, pair.client->GetRemoteAddress(address, port));
}

TEST_F(ComHeapSessionTest, ChannelCapacityFollowsTheOptionButIsAtLeast51200) {
    Listen();
    // A request of 1000 is below the floor and yields 51200; 100000 is above it and is kept as it
    // is.
    const struct { uint64 channelSize, capacity; } cases[] = {{1000, 51200}, {100000, 100000}};
    for (const auto& c : cases) {
        ComHeapSessionOption option;
        option.SetChannelSize(c.channelSize);
        Pair pair = ConnectPair(&option);
        // Both capacities have to be read while the pair is up, because the helper finds the rings
        // through the slots the pair holds.
        EXPECT_EQ(c.capacity, RingCapacity(true)) << c.channelSize;
        EXPECT_EQ(51200u, RingCapacity(false)) << "the accepted session has no option";
        pair.client->Close();
        // The next round connects under the same name, which is refused until both ends of this
        // pair are gone.
        ASSERT_TRUE(WaitEnded(pair.client));
        ASSERT_TRUE(WaitEnded(pair.server));
    }
}

TEST_F(ComHeapSessionTest, SecondClientIsRefusedWhileThePairExistsAndTakenAfterIt) {
    Listen();
    Pair pair = ConnectPair();
    boost::shared_ptr<ComSession> second = NewSession();
    EXPECT_EQ(1, second->Connect(L"", name, nullptr));
    // A refusal leaves the session as it was created, which is why the same object can connect
    // further down once the pair has ended.
    EXPECT_EQ(ComSession::StatusCreated, second->GetStatus());

    pair.server->Close();
    ASSERT_TRUE(WaitEnded(pair.client));
    ASSERT_TRUE(WaitEnded(pair.server));
    ASSERT_TRUE(ConnectWhenFree(second));
    EXPECT_TRUE(recorder.Await(
        [&] { return recorder.Count(Event::Connected, second->GetSessionId()) == 1; }));
}

TEST_F(ComHeapSessionTest, CloseOnASessionThatIsNotOpenOnlyMarksIt) {
    Listen();
    boost::shared_ptr<ComSession> fresh;
    io->CreateSession(fresh, nullptr);
    EXPECT_EQ(0, fresh->Close());
    // With no connection to wind down the status stops at closing and does not go on to closed.
    // That mark is final: the Connect below is refused although the listener is up and no pair
    // holds the name.
    EXPECT_EQ(ComSession::StatusClosing, fresh->GetStatus());
    EXPECT_EQ(1, fresh->Connect(L"", name, nullptr));

    Pair pair = ConnectPair();
    pair.client->Close();
    ASSERT_TRUE(WaitEnded(pair.client));
    EXPECT_EQ(0, pair.client->Close());
    // Closing an ended session again succeeds and moves its status from closed back to closing, so
    // closing does not always mean that an end is still to come.
    EXPECT_EQ(ComSession::StatusClosing, pair.client->GetStatus());
    // A second end report would come from another thread, and its absence cannot be awaited; the
    // pause gives a wrong one time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, recorder.Snapshot(pair.client->GetSessionId()).disconnected);
}

// The client closes while the listener is still announcing its partner: the partner finds the
// client's channel gone, ends, and the address takes the next client.
TEST_F(ComHeapSessionTest, PartnerOfAClientThatClosedFirstEndsAndFreesTheAddress) {
    boost::shared_ptr<ComSession> first = NewSession();
    recorder.onAccepted = [&](boost::shared_ptr<ComSession>) {
        // This relies on the hook running before the recorder lists the session. The list is empty
        // for the first partner and holds one entry when the partner of `next` comes, so the hook
        // closes just the first client.
        if (recorder.Accepted().empty()) {
            first->Close();
            // Waiting inside the hook holds up the announcement until the client has fully ended,
            // so the partner is certain to start with its client gone.
            WaitEnded(first);
        }
    };
    Listen();
    ASSERT_EQ(0, first->Connect(L"", name, nullptr));
    ASSERT_TRUE(recorder.Await([&] { return recorder.Accepted().size() == 1; }));
    boost::shared_ptr<ComSession> partner = recorder.Accepted()[0];
    ASSERT_TRUE(WaitEnded(partner));
    // Neither end may report a connection, because the two were never there at the same time.
    EXPECT_EQ(0, recorder.Snapshot(partner->GetSessionId()).connected);
    EXPECT_EQ(0, recorder.Snapshot(first->GetSessionId()).connected);
    EXPECT_EQ(ComSession::StatusClosed, partner->GetStatus());

    boost::shared_ptr<ComSession> next = NewSession();
    ASSERT_TRUE(ConnectWhenFree(next));
    EXPECT_TRUE(recorder.Await(
        [&] { return recorder.Count(Event::Connected, next->GetSessionId()) == 1; }));
}

TEST_F(ComHeapSessionTest, CloseBeforeThePartnerCameEndsTheClient) {
    // The orphan block lets Connect place its request while nobody answers it, so the client stays
    // in the opening state for as long as the test needs.
    OrphanBlock orphan(name);
    boost::shared_ptr<ComSession> client = NewSession();
    ASSERT_EQ(0, client->Connect(L"", name, nullptr));
    EXPECT_EQ(ComSession::StatusOpening, client->GetStatus());
    client->Close();
    ASSERT_TRUE(WaitEnded(client));
    EXPECT_EQ(0, recorder.Snapshot(client->GetSessionId()).connected);
    EXPECT_EQ(ComSession::StatusClosed, client->GetStatus());
}

// The listener is gone right after the client placed its request: nobody will make the partner.
TEST_F(ComHeapSessionTest, ClientWhosePartnerNeverComesEndsAfterTheWait) {
    OrphanBlock orphan(name);
    boost::shared_ptr<ComSession> client = NewSession();
    ASSERT_EQ(0, client->Connect(L"", name, nullptr));
    orphan.Close();
    // Large enough to be lent rather than copied: with no reader nothing of it is written.
    std::vector<unsigned char> big = Pattern(0, 100000);
    std::vector<unsigned char> small = Pattern(1, 10);
    // Sends are accepted while the session is still opening; they wait in the queue and come back
    // as canceled if the connection never comes about.
    ASSERT_EQ(0, client->Send(big.data(), big.size()));
    ASSERT_EQ(0, client->Send(small.data(), small.size()));
    // The clock starts after Connect and the two Sends, so the time measured leaves out what had
    // passed by then. The lower bound shows that the client really waits for a partner instead of
    // giving up at once.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(recorder.Await(
        [&] { return recorder.Count(Event::Disconnected, client->GetSessionId()) == 1; },
        std::chrono::seconds(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    const SessionLog log = recorder.Snapshot(client->GetSessionId());
    EXPECT_EQ(0, log.connected);
    EXPECT_EQ(ComSession::StatusClosed, log.endStatus);
    EXPECT_TRUE(log.sent.empty());
    // Both buffers come back in the order they were sent, with nothing written, whether large or
    // small.
    ASSERT_EQ(2u, log.canceled.size());
    EXPECT_EQ(big.data(), log.canceled[0].data);
    EXPECT_EQ(0u, log.canceled[0].written);
    EXPECT_EQ(small.data(), log.canceled[1].data);
    EXPECT_EQ(0u, log.canceled[1].written);
    // An ended session refuses the record, so the caller keeps the buffer and must not expect a
    // report for it.
    EXPECT_EQ(1, client->Send(small.data(), small.size()));
}

TEST_F(ComHeapSessionTest, FailedAcceptEndsTheAnnouncedSession) {
    boost::shared_ptr<ComSession> session = NewSession();
    std::vector<unsigned char> data = Pattern(0, 10);
    // A session takes records before it has any partner, and the pending counters include them
    // right away.
    ASSERT_EQ(0, session->Send(data.data(), data.size()));
    EXPECT_EQ(1u, session->GetPendingSendCount());
    EXPECT_EQ(10u, session->GetPendingSendBytes());

    // Not listening: the listener's objects do not exist.
    EXPECT_EQ(1, session->Accept(listener.get()));
    // Read without waiting: a failed Accept has already reported the canceled record and the end
    // when it returns.
    const SessionLog log = recorder.Snapshot(session->GetSessionId());
    EXPECT_EQ(1, log.disconnected);
    EXPECT_EQ(ComSession::StatusClosed, log.endStatus);
    ASSERT_EQ(1u, log.canceled.size());
    EXPECT_EQ(0u, log.canceled[0].written);
    EXPECT_EQ(0u, session->GetPendingSendCount());
    EXPECT_EQ(1, session->Send(data.data(), data.size()));
}

// Close from the sending side right after the bytes were handed over: every byte that reached
// the ring (all of each sent buffer, the written part of each canceled one) arrives before the
// receiver's end.
// Sends from several threads at once: a Send writes its record itself when nothing is queued
// before it, and otherwise queues it for the send chain. Either way every record arrives whole
// and in its thread's order, the reports follow the order of the stream, and none comes from
// inside a Send.
TEST_F(ComHeapSessionTest, ConcurrentSendsArriveWholeAndAreReportedInStreamOrder) {
    Listen();
    Pair pair = ConnectPair();
    const int threads = 4;
    const int perThread = 3000;
    const uint64 recordSize = 40;
    // Filled before the threads start and not resized afterwards, so each record's data pointer
    // stays valid and can identify the record in the reports.
    std::vector<std::vector<unsigned char>> records(threads * perThread);
    for (size_t i = 0; i < records.size(); ++i) {
        records[i] = Pattern(i * 7, recordSize);
        // The first four bytes carry the record's index, lowest byte first: index 4660 (0x1234)
        // becomes 0x34, 0x12, 0, 0. The receiving side reads the index back from them.
        for (int k = 0; k < 4; ++k) records[i][k] = static_cast<unsigned char>(i >> (8 * k));
    }
    std::mutex idsLock;
    std::set<std::thread::id> reporters;
    recorder.onSent = [&](boost::shared_ptr<ComSession> session, unsigned char*, uint64) {
        if (session != pair.client) return;
        std::lock_guard<std::mutex> guard(idsLock);
        reporters.insert(std::this_thread::get_id());
    };
    std::atomic<int> refused(0);
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (int n = 0; n < perThread; ++n) {
                // Thread t sends records t, t + 4, t + 8 and so on. The index therefore tells both
                // thread and turn: record 10 is from thread 10 % 4 = 2, in its turn 10 / 4 = 2,
                // counted from 0.
                std::vector<unsigned char>& record = records[n * threads + t];
                if (pair.client->Send(record.data(), record.size()) != 0) ++refused;
            }
        });
    }
    std::set<std::thread::id> senderIds;
    for (std::thread& sender : senders) {
        // The id has to be taken before join. A joined thread object returns the id of no thread,
        // and the check at the end would then pass without testing anything.
        senderIds.insert(sender.get_id());
        sender.join();
    }
    ASSERT_EQ(0, refused.load());
    const uint64 total = records.size() * recordSize;
    ASSERT_TRUE(WaitReceived(pair.server, total));
    const uint64 clientId = pair.client->GetSessionId();
    ASSERT_TRUE(recorder.Await(
        [&] { return size_t(recorder.Count(Event::Sent, clientId)) == records.size(); }));

    const std::vector<unsigned char> stream =
        recorder.Snapshot(pair.server->GetSessionId()).received;
    const std::vector<Event> sent = recorder.Snapshot(pair.client->GetSessionId()).sent;
    ASSERT_EQ(total, stream.size());
    std::vector<int> nextOf(threads, 0);
    for (size_t j = 0; j < records.size(); ++j) {
        const unsigned char* at = stream.data() + j * recordSize;
        size_t index = 0;
        // Rebuilds the index from the record's first four bytes. Mixed-up records could give any
        // number here, so it is checked against the range before it is used.
        for (int k = 0; k < 4; ++k) index |= static_cast<size_t>(at[k]) << (8 * k);
        ASSERT_LT(index, records.size()) << "record " << j;
        ASSERT_TRUE(std::equal(at, at + recordSize, records[index].begin())) << "record " << j;
        // Threads may interleave freely in the stream, but the turns of one thread must count up
        // from 0 without a gap. After record 10, thread 2 must go on with turn 3, which is record
        // 14.
        EXPECT_EQ(nextOf[index % threads]++, static_cast<int>(index / threads)) << "record " << j;
        // Report j must return the buffer of the record found at place j of the stream, which ties
        // the order of reports to the order of bytes.
        ASSERT_EQ(records[index].data(), sent[j].data) << "report " << j;
        EXPECT_EQ(recordSize, sent[j].written);
    }
    std::lock_guard<std::mutex> guard(idsLock);
    // A report made from inside a Send would have put the sending thread's id into the set.
    for (const std::thread::id& id : senderIds) EXPECT_EQ(0u, reporters.count(id));
}

// The service calls Close, Send and the pending queries while holding its session lock, and
// takes that lock in its callbacks: nothing may be held by the session while it reports.
TEST_F(ComHeapSessionTest, CallsUnderTheCallersLockDoNotDeadlockWithReports) {
    Listen();
    std::mutex serviceLock;
    std::vector<unsigned char> data = Pattern(0, 512);
    // Every sent report sends the buffer again, so traffic goes on in both directions until the
    // close. The result of Send is ignored because it is refused once the session is closing.
    recorder.onSent = [&](boost::shared_ptr<ComSession> session, unsigned char*, uint64) {
        std::lock_guard<std::mutex> guard(serviceLock);
        session->Send(data.data(), data.size());
    };
    for (int round = 0; round < 10; ++round) {
        Pair pair = ConnectPair();
        pair.client->Send(data.data(), data.size());
        pair.server->Send(data.data(), data.size());
        for (int i = 0; i < 200; ++i) {
            // If a session held a lock of its own while reporting, the hook would wait for
            // serviceLock while this thread, holding serviceLock, waited for the session: a
            // deadlock.
            std::lock_guard<std::mutex> guard(serviceLock);
            pair.client->GetPendingSendBytes();
            pair.server->GetPendingSendCount();
        }
        {
            // Close is called under the lock as well, but the scope ends before the waits below.
            // Waiting with the lock held would block the hook and with it the end being waited
            // for.
            std::lock_guard<std::mutex> guard(serviceLock);
            pair.client->Close();
            pair.server->Close();
        }
        ASSERT_TRUE(WaitEnded(pair.client));
        ASSERT_TRUE(WaitEnded(pair.server));
    }
}

TEST_F(ComHeapSessionTest, SixtyFourMebibytesEachWayArriveIntact) {
    Listen();
    Pair pair = ConnectPair();
    const uint64 total = 64ull << 20;
    const uint64 chunk = 1 << 20;
    std::vector<unsigned char> up = Pattern(0, total);
    // A different seed from the other direction, so that the comparisons below can tell the two
    // streams apart.
    std::vector<unsigned char> down = Pattern(12345, total);
    recorder.Reserve(pair.client->GetSessionId(), total);
    recorder.Reserve(pair.server->GetSessionId(), total);
    // Alternating the sends loads both directions at once, with 64 records of 1 MiB each way.
    for (uint64 offset = 0; offset < total; offset += chunk) {
        ASSERT_EQ(0, pair.client->Send(up.data() + offset, chunk));
        ASSERT_EQ(0, pair.server->Send(down.data() + offset, chunk));
    }
    ASSERT_TRUE(recorder.Await(
        [&] {
            return recorder.BytesCount(pair.client->GetSessionId()) == total &&
                   recorder.BytesCount(pair.server->GetSessionId()) == total;
        },
        std::chrono::seconds(240)));
    EXPECT_TRUE(recorder.Snapshot(pair.server->GetSessionId()).received == up);
    EXPECT_TRUE(recorder.Snapshot(pair.client->GetSessionId()).received == down);
    EXPECT_TRUE(recorder.Await([&] {
        return size_t(recorder.Count(Event::Sent, pair.client->GetSessionId())) == total / chunk &&
               size_t(recorder.Count(Event::Sent, pair.server->GetSessionId())) == total / chunk;
    }));
}

TEST(ComHeapSessionPairsTest, SeveralPairsUnderDifferentNamesRunAtOnce) {
    // Declared before the service and the sessions, so it is destroyed after them and outlives
    // what reports to it.
    Recorder recorder;
    ComHeapIoService io(2);
    const int count = 4;
    std::vector<boost::shared_ptr<ComListener>> listeners(count);
    std::vector<std::wstring> names;
    std::vector<boost::shared_ptr<ComSession>> clients(count);
    for (int i = 0; i < count; ++i) {
        names.push_back(HeapTest::UniqueName("pairs"));
        io.CreateListener(listeners[i]);
        listeners[i]->SetObserver(&recorder);
        ASSERT_EQ(0, listeners[i]->StartListen(names[i]));
        io.CreateSession(clients[i], nullptr);
        clients[i]->SetObserver(&recorder);
        ASSERT_EQ(0, clients[i]->Connect(L"", names[i], nullptr));
    }
    ASSERT_TRUE(recorder.Await([&] {
        // The pairs come up independently, so the list of accepted sessions can be in any order;
        // this waits for the full number and then for each one's connected report.
        if (recorder.Accepted().size() != count) return false;
        for (const auto& session : recorder.Accepted()) {
            if (recorder.Count(Event::Connected, session->GetSessionId()) != 1) return false;
        }
        return true;
    }));
    std::vector<std::vector<unsigned char>> data;
    for (int i = 0; i < count; ++i) data.push_back(Pattern(i * 1000, 200000));
    for (int i = 0; i < count; ++i) ASSERT_EQ(0, clients[i]->Send(data[i].data(), data[i].size()));
    ASSERT_TRUE(recorder.Await([&] {
        for (const auto& session : recorder.Accepted()) {
            if (recorder.BytesCount(session->GetSessionId()) != 200000) return false;
        }
        return true;
    }));
    for (const auto& server : recorder.Accepted()) {
        std::wstring address, port;
        server->GetRemoteAddress(address, port);
        // The place in the accepted list says nothing about which client a server belongs to, so
        // its port, the listener's name, is looked up instead. An unknown name gives i = 4, which
        // the next check stops before it is used as an index.
        const size_t i = std::find(names.begin(), names.end(), port) - names.begin();
        ASSERT_LT(i, names.size());
        EXPECT_TRUE(recorder.Snapshot(server->GetSessionId()).received == data[i]);
    }
    // Closing the clients is enough: each server ends because its partner is gone, and the wait
    // below covers both sides before the listeners and the service are stopped.
    for (int i = 0; i < count; ++i) clients[i]->Close();
    ASSERT_TRUE(recorder.Await([&] {
        for (const auto& session : recorder.Accepted()) {
            if (recorder.Count(Event::Disconnected, session->GetSessionId()) != 1) return false;
        }
        for (const auto& session : clients) {
            if (recorder.Count(Event::Disconnected, session->GetSessionId()) != 1) return false;
        }
        return true;
    }));
    for (auto& listener : listeners) listener->StopListen();
    io.Stop();
}

}  // namespace
}  // namespace Vorn
