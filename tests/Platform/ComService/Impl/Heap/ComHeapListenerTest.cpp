#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Bases/Event.h"
#include "Bases/Mutex.h"
#include "Bases/Process.h"
#include "Bases/Shm.h"
#include "HeapTestSupport.h"
#include "Platform/ComService/Impl/Heap/ComHeapListener.h"
#include "Platform/ComService/Impl/Shm/ComShmNames.h"
#include "tests/Bases/BasesTesting.h"

namespace Vorn {
namespace {

using HeapTest::HeapFixture;
using HeapTest::Pattern;
using HeapTest::Recorder;

class ComHeapListenerTest : public HeapFixture {
protected:
    // Reads the flags of the block under `name`; false when no block can be opened.
    bool ReadFlags(unsigned int& processId, unsigned int& accepting, unsigned int& pending) {
        ComHeapRendezvous objects;
        if (objects.Open(name) == 0) return false;
        ComHeapRendezvousBlock* block = objects.GetBlock();
        objects.GetMutex().Lock();
        processId = block->listenerProcessId;
        accepting = block->accepting;
        pending = block->requestPending;
        objects.GetMutex().Unlock();
        return true;
    }

    // Whether a system object of the listener names exists (a shared-memory listener's names).
    bool AnySystemObjectUnderName() {
        Shm block;
        Mutex mutex;
        Event event;
        return block.Open(ComShmNames::ListenerBlock(name), 0) != 0 ||
               mutex.Open(ComShmNames::ListenerMutex(name)) != 0 ||
               event.Open(ComShmNames::ListenerEvent(name)) != 0;
    }

    // Pairs under `name`, one after another, each carrying its own stream of `seed` both ways
    // and closed by the client or the server in turn. 0, or the number of the check that failed.
    int ExchangeRounds(uint64 seed, int rounds) {
        const uint64 size = 200000;
        for (int round = 0; round < rounds; ++round) {
            boost::shared_ptr<ComSession> client = NewSession();
            if (client->Connect(L"", name, nullptr) != 0) return 10;
            const size_t accepted = static_cast<size_t>(round) + 1;
            if (!recorder.Await([&] {
                    return recorder.Accepted().size() == accepted &&
                           recorder.Count(Testing::Event::Connected,
                                          recorder.Accepted().back()->GetSessionId()) == 1 &&
                           recorder.Count(Testing::Event::Connected, client->GetSessionId()) == 1;
                })) {
                return 11;
            }
            boost::shared_ptr<ComSession> server = recorder.Accepted().back();
            const std::vector<unsigned char> up = Pattern(seed + round, size);
            const std::vector<unsigned char> down = Pattern(seed + round + 7, size);
            client->Send(const_cast<unsigned char*>(up.data()), size);
            server->Send(const_cast<unsigned char*>(down.data()), size);
            if (!recorder.Await([&] {
                    return recorder.BytesCount(server->GetSessionId()) >= size &&
                           recorder.BytesCount(client->GetSessionId()) >= size &&
                           size_t(recorder.Count(Testing::Event::Sent, client->GetSessionId())) ==
                               1 &&
                           size_t(recorder.Count(Testing::Event::Sent, server->GetSessionId())) ==
                               1;
                })) {
                return 12;
            }
            if (recorder.Snapshot(server->GetSessionId()).received != up) return 13;
            if (recorder.Snapshot(client->GetSessionId()).received != down) return 14;
            (round % 2 == 0 ? client : server)->Close();
            if (!WaitEnded(client) || !WaitEnded(server)) return 15;
        }
        return AnySystemObjectUnderName() ? 16 : 0;
    }
};

TEST_F(ComHeapListenerTest, StartListenTwiceUnderOneAddressStartsOnce) {
    EXPECT_EQ(0, listener->StartListen(name));
    EXPECT_EQ(0, listener->StartListen(name));
    EXPECT_EQ(1, recorder.ListenStarted());
    EXPECT_EQ(name, listener->GetAddress());
    EXPECT_EQ(1007, listener->StartListen(HeapTest::UniqueName("other")));
    EXPECT_EQ(1, recorder.ListenStarted());
}

TEST_F(ComHeapListenerTest, ListeningBlockNamesThisProcessAndAccepts) {
    Listen();
    unsigned int processId = 0, accepting = 0, pending = 1;
    ASSERT_TRUE(ReadFlags(processId, accepting, pending));
    EXPECT_EQ(GetProcessId(), processId);
    EXPECT_EQ(1u, accepting);
    EXPECT_EQ(0u, pending);

    listener->StopListen();
    EXPECT_FALSE(ReadFlags(processId, accepting, pending)) << "the block goes with its listener";
}

TEST_F(ComHeapListenerTest, StopListenReportsEvenWhenNotListening) {
    EXPECT_EQ(0, listener->StopListen());
    EXPECT_EQ(1, recorder.ListenStopped());
    EXPECT_EQ(0, recorder.ListenStarted());
}

TEST_F(ComHeapListenerTest, AddressesUpTo217CharactersAreTaken) {
    const std::wstring longest = name + std::wstring(217 - name.size(), L'x');
    boost::shared_ptr<ComListener> refused;
    io->CreateListener(refused);
    refused->SetObserver(&recorder);
    EXPECT_EQ(1, refused->StartListen(longest + L"x"));
    EXPECT_EQ(0, recorder.ListenStarted());

    name = longest;
    Listen();
    Pair pair = ConnectPair();
    std::wstring address, port;
    EXPECT_EQ(0, pair.server->GetRemoteAddress(address, port));
    EXPECT_EQ(longest, port);
}

TEST_F(ComHeapListenerTest, DroppingAListeningListenerStopsIt) {
    Listen();
    listener.reset();
    unsigned int processId, accepting, pending;
    EXPECT_FALSE(ReadFlags(processId, accepting, pending));
}

// A listener frees its name for the next client when the last session of a pair lets go, so a
// client that connects right after both ends reported their end is taken.
TEST_F(ComHeapListenerTest, NameTakesTheNextClientAsSoonAsBothEndsReportedTheirEnd) {
    Listen();
    EXPECT_EQ(0, ExchangeRounds(0, 20));
}

// heap:// meets inside the process: two processes that listen and connect under one name at
// the same time each serve their own pairs, and no system object stands for the name.
TEST_F(ComHeapListenerTest, ProcessesUsingOneNameDoNotMeet) {
    Testing::ForkedChild child([&](Testing::StepPipe& link) {
        if (listener->StartListen(name) != 0) return 2;
        link.Tell('L');
        if (!link.Await('G')) return 3;
        return ExchangeRounds(1000000, 10);
    });
    ASSERT_TRUE(child.Started());
    Listen();
    ASSERT_TRUE(child.Await('L'));
    EXPECT_FALSE(AnySystemObjectUnderName());
    child.Tell('G');
    EXPECT_EQ(0, ExchangeRounds(0, 10));
    EXPECT_EQ(0, child.Join());
}

// StopListen inside OnSessionAccepted runs on the listener's own thread: it only asks the thread
// to stop, and the thread finishes the stop; here the owner even drops the listener meanwhile.
TEST_F(ComHeapListenerTest, StopFromInsideOnSessionAcceptedFinishesOnTheListenerThread) {
    recorder.onAccepted = [&](boost::shared_ptr<ComSession>) {
        listener->StopListen();
        listener.reset();
    };
    Listen();
    Pair pair = ConnectPair();
    EXPECT_TRUE(recorder.Await([&] { return recorder.ListenStopped() == 1; }));
    unsigned int processId, accepting = 1, pending;
    ASSERT_TRUE(ReadFlags(processId, accepting, pending)) << "the pair still holds the block";
    EXPECT_EQ(0u, accepting);

    std::vector<unsigned char> data = Pattern(0, 1000);
    ASSERT_EQ(0, pair.client->Send(data.data(), data.size()));
    EXPECT_TRUE(
        recorder.Await([&] { return recorder.BytesCount(pair.server->GetSessionId()) == 1000; }));
}

TEST_F(ComHeapListenerTest, StopFromInsideOnSessionAcceptedThenListenAgain) {
    recorder.onAccepted = [&](boost::shared_ptr<ComSession>) { listener->StopListen(); };
    Listen();
    Pair first = ConnectPair();
    ASSERT_TRUE(recorder.Await([&] { return recorder.ListenStopped() == 1; }));
    recorder.onAccepted = nullptr;
    first.client->Close();
    ASSERT_TRUE(WaitEnded(first.client));
    ASSERT_TRUE(WaitEnded(first.server));

    Listen();
    EXPECT_EQ(2, recorder.ListenStarted());
    Pair second = ConnectPair();
    EXPECT_EQ(1, second.client->IsConnected());
}

// A listener restarted while a pair still holds its block leaves the pair's slots alone: the
// stream goes on, no other client is taken until the pair has ended, and then one is.
TEST_F(ComHeapListenerTest, RestartWhileAPairStreamsKeepsThePair) {
    Listen();
    Pair pair = ConnectPair();
    const uint64 total = 4 << 20;
    const uint64 chunk = 64 * 1024;
    std::vector<unsigned char> data = Pattern(0, total);
    for (uint64 offset = 0; offset < total; offset += chunk) {
        ASSERT_EQ(0, pair.client->Send(data.data() + offset, chunk));
        if (offset == total / 4) {
            ASSERT_EQ(0, listener->StopListen());
            ASSERT_EQ(0, listener->StartListen(name));
        }
    }
    boost::shared_ptr<ComSession> waiting = NewSession();
    EXPECT_EQ(1, waiting->Connect(L"", name, nullptr));
    ASSERT_TRUE(
        recorder.Await([&] { return recorder.BytesCount(pair.server->GetSessionId()) == total; },
                       std::chrono::seconds(60)));
    EXPECT_TRUE(recorder.Snapshot(pair.server->GetSessionId()).received == data);
    EXPECT_EQ(1, pair.client->IsConnected());
    EXPECT_EQ(1, waiting->Connect(L"", name, nullptr));

    pair.client->Close();
    ASSERT_TRUE(WaitEnded(pair.client));
    ASSERT_TRUE(WaitEnded(pair.server));
    ASSERT_TRUE(ConnectWhenFree(waiting));
    EXPECT_TRUE(recorder.Await(
        [&] { return recorder.Count(Testing::Event::Connected, waiting->GetSessionId()) == 1; }));
}

}  // namespace
}  // namespace Vorn
