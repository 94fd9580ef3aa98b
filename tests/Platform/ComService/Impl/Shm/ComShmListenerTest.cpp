#include "Platform/ComService/Impl/Shm/ComShmListener.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <boost/weak_ptr.hpp>

#include "Platform/ComService/Impl/Shm/ComShmRendezvous.h"
#include "ShmFixture.h"

namespace Vorn {
namespace ShmTest {
namespace {

using std::chrono::milliseconds;

class ComShmListenerTest : public ShmFixture {
protected:
    // Connects one client and waits until both ends report OnSessionConnected.
    bool ConnectPair(int expected) {
        if (NewClient()->Connect(L"", address, nullptr) != 0) return false;
        return client.Await([&] { return Connected(client) == expected; }) &&
               server.Await([&] { return Connected(server) == expected; });
    }
};

TEST_F(ComShmListenerTest, ListensUnderOneAddressAndPublishesAFreeBlock) {
    ASSERT_EQ(0, Listen());
    EXPECT_EQ(0, listener->StartListen(address));
    EXPECT_EQ(1007, listener->StartListen(address + L"-other"));
    EXPECT_EQ(1, server.ListenStarted());
    EXPECT_EQ(address, listener->GetAddress());

    BlockFields fields{};
    ASSERT_TRUE(ReadBlock(address, fields));
    EXPECT_EQ(1u, fields.accepting);
    EXPECT_EQ(0u, fields.requestPending);
    EXPECT_EQ(0u, fields.peerGone);
    EXPECT_EQ(0u, fields.serverProcessId);
    EXPECT_EQ(0u, fields.clientProcessId);
    EXPECT_EQ(static_cast<std::uint32_t>(::getpid()), fields.listenerProcessId);

    EXPECT_EQ(0, listener->StopListen());
    EXPECT_EQ(1, server.ListenStopped());
    EXPECT_FALSE(ReadBlock(address, fields));
    EXPECT_EQ(1, NewClient()->Connect(L"", address, nullptr));
}

TEST_F(ComShmListenerTest, StopListenWithoutListeningStillReports) {
    serverService.CreateListener(listener);
    listener->SetObserver(&server);
    EXPECT_EQ(0, listener->StopListen());
    EXPECT_EQ(1, server.ListenStopped());
}

TEST_F(ComShmListenerTest, TakesAddressesUpTo209Characters) {
    std::wstring longest = address;
    longest.resize(209, L'x');
    const std::wstring tooLong = longest + L"y";

    serverService.CreateListener(listener);
    listener->SetObserver(&server);
    EXPECT_EQ(1, listener->StartListen(tooLong));
    EXPECT_EQ(0, server.ListenStarted());
    EXPECT_EQ(1, NewClient()->Connect(L"", tooLong, nullptr));
    EXPECT_FALSE(AnyObjectLeft(tooLong));

    address = longest;
    ASSERT_EQ(0, listener->StartListen(address));
    EXPECT_TRUE(ConnectPair(1));
}

// A request placed while the listener thread waits for the listener mutex must survive its
// pass; and the session accepted for a client that never makes its channel ends by itself, after
// which the address is free again.
TEST_F(ComShmListenerTest, KeepsAFreshRequestAndFreesTheAddressWhenTheClientNeverAppears) {
    ASSERT_EQ(0, Listen());
    ComShmRendezvous rendezvous;
    ASSERT_NE(0, rendezvous.Open(address));
    // Holding the mutex past the thread's 100 ms wait makes its next pass block on the mutex and
    // run right after the request is placed.
    ASSERT_NE(0, rendezvous.Update(5000, [&](ComShmRendezvous::Fields& fields) {
        std::this_thread::sleep_for(milliseconds(300));
        fields.requestPending = 1;
        fields.clientProcessId = static_cast<std::uint32_t>(::getpid());
        rendezvous.GetEvent().Set();
    }));

    ASSERT_TRUE(server.Await([&] { return server.Accepted().size() == 1; }));
    ASSERT_TRUE(server.Await([&] { return Disconnected(server) == 1; }));
    EXPECT_EQ(std::vector<int>{ComSession::StatusClosed}, EndStatuses(server));
    EXPECT_EQ(0, Connected(server));
    EXPECT_TRUE(WaitUntilFree());
    EXPECT_EQ(0, rendezvous.GetEvent().Wait(0));
    rendezvous.Close();

    EXPECT_TRUE(ConnectPair(1));
}

TEST_F(ComShmListenerTest, ResetsAnEventSetWithoutARequest) {
    ASSERT_EQ(0, Listen());
    ComShmRendezvous rendezvous;
    ASSERT_NE(0, rendezvous.Open(address));
    rendezvous.GetEvent().Set();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rendezvous.GetEvent().Wait(0) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_EQ(0, rendezvous.GetEvent().Wait(0));
    rendezvous.Close();
    { EXPECT_TRUE(server.Accepted().empty()); }
    EXPECT_TRUE(ConnectPair(1));
}

TEST_F(ComShmListenerTest, AcceptedSessionEndsWhenTheRequestingProcessDies) {
    ASSERT_EQ(0, Listen());
    PeerProcess requester({"request", Narrow(address)});
    ASSERT_TRUE(requester.Expect("READY"));
    ASSERT_TRUE(server.Await([&] { return server.Accepted().size() == 1; }));
    requester.Kill();

    ASSERT_TRUE(server.Await([&] { return Disconnected(server) == 1; }));
    EXPECT_EQ(std::vector<int>{ComSession::StatusClosed}, EndStatuses(server));
    EXPECT_TRUE(WaitUntilFree());
    EXPECT_TRUE(ConnectPair(1));
}

TEST_F(ComShmListenerTest, StopListenFromOnSessionAcceptedFinishesOnTheListenerThread) {
    server.onAccepted = [&](boost::shared_ptr<ComSession>) {
        EXPECT_EQ(0, listener->StopListen());
    };
    ASSERT_EQ(0, Listen());
    ASSERT_TRUE(ConnectPair(1));
    ASSERT_TRUE(server.Await([&] { return server.ListenStopped() == 1; }));
    BlockFields fields{};
    ASSERT_TRUE(ReadBlock(address, fields));  // the pair still holds the block
    EXPECT_EQ(0u, fields.accepting);          // cleared by the stop, not by a pass

    EXPECT_EQ(0, listener->StopListen());
    EXPECT_EQ(2, server.ListenStopped());
    EXPECT_EQ(0, listener->StartListen(address));
    EXPECT_EQ(2, server.ListenStarted());
}

TEST_F(ComShmListenerTest, ListenerReleasedInsideOnSessionAcceptedIsDestroyedSafely) {
    boost::shared_ptr<ComListener> owned;
    serverService.CreateListener(owned);
    owned->SetObserver(&server);
    const boost::weak_ptr<ComListener> watched = owned;
    std::mutex ownedLock;
    server.onAccepted = [&](boost::shared_ptr<ComSession>) {
        std::lock_guard<std::mutex> guard(ownedLock);
        owned->StopListen();
        owned.reset();
    };
    ASSERT_EQ(0, owned->StartListen(address));
    ASSERT_TRUE(ConnectPair(1));
    ASSERT_TRUE(server.Await([&] { return server.ListenStopped() == 1; }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!watched.expired() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_TRUE(watched.expired());
}

// A name that is listened on stays its listener's, as a taken TCP port does: a second listener,
// in another process or in this one, is refused with 105 and the first goes on serving. Once the
// first has stopped, the name can be listened on again.
TEST_F(ComShmListenerTest, SecondListenerUnderAListenedNameIsRefused) {
    ASSERT_EQ(0, Listen());
    PeerProcess other({"listen", Narrow(address), "hold"});
    ASSERT_TRUE(other.Expect("LISTEN 105"));
    EXPECT_EQ(0, other.Quit());
    ComShmIoService sameProcess(3);
    boost::shared_ptr<ComListener> second;
    sameProcess.CreateListener(second);
    EXPECT_EQ(105, second->StartListen(address));

    BlockFields fields{};
    ASSERT_TRUE(ReadBlock(address, fields));
    EXPECT_EQ(1u, fields.accepting);
    EXPECT_EQ(static_cast<std::uint32_t>(::getpid()), fields.listenerProcessId);
    ASSERT_TRUE(ConnectPair(1));
    clients.back()->Close();
    ASSERT_TRUE(server.Await([&] { return Disconnected(server) == 1; }));
    EXPECT_EQ(1u, server.Accepted().size());

    listener->StopListen();
    EXPECT_EQ(0, second->StartListen(address));
    second->StopListen();
    sameProcess.Stop();
}

// The record of a listener whose process died does not keep the name taken.
TEST_F(ComShmListenerTest, NameOfAListenerThatDiedCanBeListenedOnAgain) {
    PeerProcess dead({"listen", Narrow(address), "hold"});
    ASSERT_TRUE(dead.Expect("LISTEN 0"));
    ComShmRendezvous keeper;  // keeps the block, and the dead listener's record in it
    ASSERT_NE(0, keeper.Open(address));
    dead.Kill();
    ASSERT_EQ(0, Listen());
    keeper.Close();
    EXPECT_TRUE(ConnectPair(1));
}

// Another process signals the listener's event again and again while a pair streams: the request
// of the pair was taken once, so no second session is made and no ring is formatted anew.
TEST_F(ComShmListenerTest, StraySignalsOfTheEventLeaveALivePairAlone) {
    ASSERT_EQ(0, Listen());
    PeerProcess signaller({"signal", Narrow(address)});
    ASSERT_TRUE(signaller.Expect("READY"));
    const uint64 total = 64ull << 20;
    PeerProcess streamer({"connect", Narrow(address), "stream", std::to_string(total)});
    ASSERT_TRUE(streamer.Expect("CONNECTED"));
    ASSERT_TRUE(
        server.Await([&] { return ReceivedCount(server) == total; }, std::chrono::seconds(240)));
    EXPECT_EQ(0, signaller.Quit());
    EXPECT_TRUE(ReceivedIntact(server));
    EXPECT_EQ(1u, server.Accepted().size());
    EXPECT_EQ(0, Disconnected(server));
}

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto cpu = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    return std::chrono::duration<double>(cpu).count();
}

TEST_F(ComShmListenerTest, ServesClientsOneAfterAnotherAndIdlesBetween) {
    ASSERT_EQ(0, Listen());
    const int rounds = 12;
    for (int round = 1; round <= rounds; ++round) {
        ASSERT_TRUE(WaitUntilFree()) << "round " << round;
        ASSERT_TRUE(ConnectPair(round)) << "round " << round;
        clients.back()->Close();
        ASSERT_TRUE(client.Await([&] { return Disconnected(client) == round; }));
        ASSERT_TRUE(server.Await([&] { return Disconnected(server) == round; }));
    }
    ASSERT_TRUE(WaitUntilFree());
    ComShmRendezvous rendezvous;
    ASSERT_NE(0, rendezvous.Open(address));
    EXPECT_EQ(0, rendezvous.GetEvent().Wait(0));
    rendezvous.Close();

    // Only the listener thread is left awake; a spinning one would use about a core.
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_LT(ProcessCpuSeconds() - before, 0.5);
}

}  // namespace
}  // namespace ShmTest
}  // namespace Vorn
