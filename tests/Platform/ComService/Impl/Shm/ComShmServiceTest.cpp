/*
 * Runs ComService's public calls over shared memory, with a listening and a connecting service in
 * one process. The fixture builds both services, gives each an Observer and registers the
 * listener; each test then starts the server itself, so that it can install callbacks first.
 * Reports from the services update an Observer's counters under its lock and wake WaitFor, and the
 * tests wait on those counters before they assert or go on. Counters are never reset, so tests
 * with several connections expect running totals.
 */
#include "Platform/ComService/ComService.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/ComService/ComServiceObserver.h"
#include "Platform/ComService/Support/UniqueName.h"
#include "tests/Platform/ComService/Impl/SanitizerTraits.h"

namespace {

using Vorn::ComService;
using Vorn::uint64;

// The transport number that AddIoService and AddListener take here.
const int Shm = 3;

// Counts what a service reports; waits are generous bounds on those reports.
class Observer : public Vorn::ComServiceObserver {
public:
    int OnListenStarted(ComService*, int, const std::wstring&) override { return Count(started); }
    int OnListenStopped(ComService*, int, const std::wstring&) override { return Count(stopped); }
    int OnSessionAccepted(ComService* service, int, const std::wstring&,
                          const uint64& id) override {
        // Count has released `lock` by the time the callback runs, so the callback may block or
        // call back into the service. With the non-recursive mutex still held, a report arriving
        // on the same thread would deadlock.
        Count(accepted);
        if (onAccepted) onAccepted(service, id);
        return 0;
    }
    int OnSessionConnected(ComService*, const uint64& id) override {
        // The count and the id change under one lock, so a waiter that sees the new count also
        // sees the id that belongs to it.
        std::lock_guard<std::mutex> guard(lock);
        ++connected;
        lastConnected = id;
        changed.notify_all();
        return 0;
    }
    int OnSessionDisconnected(ComService*, const uint64&, int status) override {
        std::lock_guard<std::mutex> guard(lock);
        ++disconnected;
        statuses.push_back(status);
        changed.notify_all();
        return 0;
    }
    int OnSessionSent(ComService* service, const uint64& id, unsigned char* data, uint64 size,
                      uint64) override {
        Count(sent);
        if (onSent) onSent(service, id, data, size);
        return 0;
    }
    int OnMsgReceived(ComService*, const uint64&, Vorn::ComMsg*) override { return 0; }
    int OnDataReceived(ComService*, const uint64&, unsigned char* data, uint64 size) override {
        std::lock_guard<std::mutex> guard(lock);
        // Appends, because the bytes of one Send may arrive in several pieces; a test compares the
        // whole text.
        received.append(reinterpret_cast<const char*>(data), size);
        changed.notify_all();
        return 0;
    }
    int OnMsgSending(ComService*, const uint64&, Vorn::ComMsg*) override { return 0; }
    int OnReserved() override { return 0; }
    int OnSessionSendCanceled(ComService*, const uint64&, unsigned char*, uint64, uint64) override {
        return Count(canceled);
    }

    // Returns false after 20 seconds without success. The condition is checked before the first
    // wait, so a report that came earlier still counts. It runs with `lock` held and must read the
    // fields directly, without calling anything that takes the lock.
    bool WaitFor(const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), condition);
    }

    // Set before the service can report.
    std::function<void(ComService*, uint64)> onAccepted;
    // The callbacks are read without `lock`, so assigning one while reports can arrive would be a
    // data race.
    std::function<void(ComService*, uint64, unsigned char*, uint64)> onSent;

    std::mutex lock;  // guards everything below
    int started = 0, stopped = 0, accepted = 0, connected = 0, disconnected = 0;
    int sent = 0, canceled = 0;
    uint64 lastConnected = 0;
    std::vector<int> statuses;
    std::string received;

private:
    // Returns 0 so that a handler can pass the result straight on as its own.
    int Count(int& counter) {
        std::lock_guard<std::mutex> guard(lock);
        ++counter;
        changed.notify_all();
        return 0;
    }

    std::condition_variable changed;
};

// A listening service and a connecting one, as two applications would have them.
class ComShmServiceTest : public ::testing::Test {
protected:
    // Only registers the listener; nothing listens until a test calls Start on the server.
    void SetUp() override {
        ASSERT_EQ(0, Vorn::CreateComService(server));
        ASSERT_EQ(0, Vorn::CreateComService(client));
        for (ComService* service : {server, client}) {
            ASSERT_EQ(0, service->Initialize());
            ASSERT_EQ(0, service->AddIoService(Shm));
        }
        server->SetObserver(&serverEvents);
        client->SetObserver(&clientEvents);
        ASSERT_EQ(0, server->AddListener(Shm, address));
    }

    // The services go before the fixture's members are destroyed, so the observers outlive
    // everything that could report to them.
    void TearDown() override {
        Vorn::DestroyComService(client);
        Vorn::DestroyComService(server);
    }

    // Connects by full url, retrying while the listener has not yet freed the address.
    int Connect(uint64& id) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            id = 0;
            // The address stands where a url has its port, which is why GetSessionRemoteAddress
            // gives it back as the port. The deadline is checked after the attempt, so at least
            // one is made and the last result is returned.
            const int result = client->ConnectByFullUrl(L"shm://local:" + address, &id, nullptr);
            if (result == 0 || std::chrono::steady_clock::now() > deadline) return result;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The service reports an end before it takes the session out of its tables: waits up to 20 s
    // for them to be empty.
    static bool TablesEmpty(ComService* service) {
        // Polls, because no observer call announces the removal from the tables.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (service->GetSessionCount() != 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    Observer serverEvents;
    Observer clientEvents;
    ComService* server = nullptr;
    ComService* client = nullptr;
    const std::wstring address = Vorn::Testing::UniqueName(
        std::string("shmapi-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(ComShmServiceTest, ConnectsSendsAndClosesThroughTheService) {
    ASSERT_EQ(0, server->Start());
    // Read without waiting: OnListenStarted is expected to have come before Start returns.
    EXPECT_EQ(1, serverEvents.started);
    uint64 id = 0;
    ASSERT_EQ(0, Connect(id));
    ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connected == 1; }));
    ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.connected == 1; }));
    EXPECT_EQ(id, clientEvents.lastConnected);
    EXPECT_EQ(1, client->IsConnected(id));
    std::wstring host, port;
    EXPECT_EQ(0, client->GetSessionRemoteAddress(id, host, port));
    EXPECT_EQ(address, port);

    std::string text = "bytes through shared memory";
    ASSERT_EQ(0, client->Send(id, reinterpret_cast<unsigned char*>(&text[0]), text.size()));
    ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.received == text; }));
    // Waits for the report before closing, so that the buffer counts as sent and not as canceled.
    ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.sent == 1; }));

    EXPECT_EQ(0, client->CloseSession(id));
    ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.disconnected == 1; }));
    ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.disconnected == 1; }));
    // Both ends report 1010, whichever side closed. Comparing the whole vector also catches a
    // second report that has arrived by now.
    EXPECT_EQ(std::vector<int>{1010}, clientEvents.statuses);
    EXPECT_EQ(std::vector<int>{1010}, serverEvents.statuses);
}

// A second service listening under the same name fails to start as on a taken TCP port; the
// first one goes on serving.
TEST_F(ComShmServiceTest, SecondServiceListeningUnderTheNameFailsToStart) {
    ASSERT_EQ(0, server->Start());
    ComService* second = nullptr;
    ASSERT_EQ(0, Vorn::CreateComService(second));
    ASSERT_EQ(0, second->Initialize());
    ASSERT_EQ(0, second->AddIoService(Shm));
    // Registering a taken name succeeds; the conflict shows only in the result of Start.
    ASSERT_EQ(0, second->AddListener(Shm, address));
    EXPECT_EQ(105, second->Start());
    Vorn::DestroyComService(second);

    // Connects after the second service is destroyed, so the test also fails if that teardown took
    // the first one's names away.
    uint64 id = 0;
    ASSERT_EQ(0, Connect(id));
    EXPECT_TRUE(serverEvents.WaitFor([&] { return serverEvents.connected == 1; }));
}

// A sender that sends again from inside OnSessionSent, against CloseAllSessions: no hang.
TEST_F(ComShmServiceTest, CloseAllSessionsAgainstASenderInOnSessionSent) {
    ASSERT_EQ(0, server->Start());
    std::vector<unsigned char> buffer(2000, 9);
    clientEvents.onSent = [&](ComService* service, uint64 id, unsigned char*, uint64) {
        // The result is ignored: a Send refused during the close simply ends the chain of resends.
        service->Send(id, buffer.data(), buffer.size());
    };
    for (int round = 1; round <= 10; ++round) {
        uint64 id = 0;
        ASSERT_EQ(0, Connect(id)) << round;
        ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connected == round; }));
        ASSERT_EQ(0, client->Send(id, buffer.data(), buffer.size()));
        // A lower bound, because each resend raises `sent` as well: if earlier rounds left it at
        // 50, round 3 passes at once. Connects and ends come once a round, so those waits can be
        // exact.
        ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.sent >= round; }));
        EXPECT_EQ(0, client->CloseAllSessions());
        ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.disconnected == round; }));
        ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.disconnected == round; }));
    }
}

// A server that stops listening from inside OnSessionAccepted: the client still connects, the
// listener stops, nothing hangs.
TEST_F(ComShmServiceTest, StopFromOnSessionAccepted) {
    serverEvents.onAccepted = [](ComService* service, uint64) { service->Stop(); };
    ASSERT_EQ(0, server->Start());
    uint64 id = 0;
    ASSERT_EQ(0, Connect(id));
    ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connected == 1; }));
    // The accepted session is expected to finish connecting although its listener was told to
    // stop, and to last until the client closes it below.
    ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.connected == 1; }));
    ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.stopped == 1; }));
    EXPECT_EQ(0, client->CloseSession(id));
    ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.disconnected == 1; }));
}

// The lowest descriptor number not in use: with the limit there, no descriptor can be opened.
rlim_t LowestFreeDescriptor() {
    // F_GETFD fails on a number that is not open. With 0, 1, 2 and 5 open the result is 3; a limit
    // of 3 allows only new numbers below 3, all taken, while 5 stays usable.
    int fd = 0;
    while (::fcntl(fd, F_GETFD) != -1) ++fd;
    return static_cast<rlim_t>(fd);
}

// The accepted session cannot make its channel (the process is out of descriptors): it ends
// with one OnSessionDisconnected, the client ends too, and no table keeps either session.
TEST_F(ComShmServiceTest, AcceptThatCannotMakeItsChannelEndsTheAnnouncedSession) {
    if (Vorn::kSanitizerNeedsDescriptors)
        GTEST_SKIP() << "the sanitizer's own checks need descriptors";
    // Guards `connectReturned`, `lowered` and `saved`, which the accept callback shares with the
    // test's thread.
    std::mutex gate;
    std::condition_variable opened;
    bool connectReturned = false;
    bool lowered = false;
    rlimit saved{};
    // Once Connect has returned, the client's channel exists; only the second accept is left
    // short. The first pair runs as usual, which also lets a sanitizer check the observer calls
    // before nothing can be opened any more.
    std::atomic<int> accepts(0);
    serverEvents.onAccepted = [&](ComService*, uint64) {
        // fetch_add gives the old value: 0 for the first accept, which passes through, and 1 for
        // the second, which goes on to lower the limit.
        if (accepts.fetch_add(1) == 0) return;
        std::unique_lock<std::mutex> guard(gate);
        // On a timeout `lowered` stays false, and the check at the end reports it.
        if (!opened.wait_for(guard, std::chrono::seconds(20), [&] { return connectReturned; })) {
            return;
        }
        ::getrlimit(RLIMIT_NOFILE, &saved);
        // Lowers only the soft limit; with the hard limit unchanged, the process may raise it
        // again without privileges.
        rlimit scarce = saved;
        scarce.rlim_cur = LowestFreeDescriptor();
        lowered = ::setrlimit(RLIMIT_NOFILE, &scarce) == 0;
    };
    ASSERT_EQ(0, server->Start());
    uint64 id = 0;
    ASSERT_EQ(0, Connect(id));
    ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.connected == 1; }));
    ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.connected == 1; }));
    ASSERT_EQ(0, client->CloseSession(id));
    ASSERT_TRUE(serverEvents.WaitFor([&] { return serverEvents.disconnected == 1; }));
    ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.disconnected == 1; }));

    // Not asserted yet: leaving the test here would destroy the locals that the waiting callback
    // still uses.
    const int connected = Connect(id);
    {
        std::lock_guard<std::mutex> guard(gate);
        connectReturned = true;
    }
    opened.notify_all();
    // The limit must stay low until the server's session has ended, so this wait comes before the
    // restore. A failed connect skips it.
    const bool serverEnded =
        connected == 0 && serverEvents.WaitFor([&] { return serverEvents.disconnected == 2; });
    {
        std::lock_guard<std::mutex> guard(gate);
        // Restored before the next ASSERT can leave the test, since the limit holds for the whole
        // process. Without the check, a callback that never ran would have the zeros in `saved`
        // set as the limit.
        if (lowered) ::setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_TRUE(lowered);
    }
    ASSERT_EQ(0, connected);
    ASSERT_TRUE(serverEnded);
    ASSERT_TRUE(clientEvents.WaitFor([&] { return clientEvents.disconnected == 2; }));
    // Both sessions were announced, but only the first pair connected; the second ended on both
    // sides without OnSessionConnected.
    EXPECT_EQ(2, serverEvents.accepted);
    EXPECT_EQ(1, serverEvents.connected);
    EXPECT_EQ(1, clientEvents.connected);
    EXPECT_TRUE(TablesEmpty(server));
    EXPECT_TRUE(TablesEmpty(client));
}

}  // namespace
