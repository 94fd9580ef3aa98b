#include "Platform/ComService/ComService.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StressSupport.h"

extern char** environ;

namespace VornStress {
namespace {

// A ShmStressPeer process with a pipe to its standard input (closing it ends the peer) and one
// from its standard output (its progress lines).
class Peer {
public:
    Peer(const std::string& action, const std::wstring& name) {
        int input[2];
        int output[2];
        if (::pipe(input) != 0) return;
        if (::pipe(output) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        for (int fd : {input[0], input[1], output[0], output[1]}) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
        const std::string text(name.begin(), name.end());
        std::vector<char*> argv = {const_cast<char*>(SHM_STRESS_PEER),
                                   const_cast<char*>(action.c_str()),
                                   const_cast<char*>(text.c_str()), nullptr};
        if (posix_spawn(&pid, SHM_STRESS_PEER, &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        toPeer = input[1];
        fromPeer = output[0];
    }
    ~Peer() {
        Kill();
        if (toPeer >= 0) ::close(toPeer);
        if (fromPeer >= 0) ::close(fromPeer);
    }

    bool Started() const { return pid > 0; }

    // Waits up to kBound for the peer to print `expected` as a line.
    bool AwaitLine(const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        std::string line;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fromPeer, POLLIN, 0};
            if (::poll(&ready, 1, 100) != 1) continue;
            char byte;
            if (::read(fromPeer, &byte, 1) != 1) return false;
            if (byte != '\n') {
                line += byte;
            } else if (line == expected) {
                return true;
            } else {
                line.clear();
            }
        }
        return false;
    }

    // SIGKILL, and the process is reaped: it is gone, not a zombie.
    void Kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
    int toPeer = -1;
    int fromPeer = -1;
};

// A partner process is killed with SIGKILL while data flows both ways, again and again: in turn
// one that connected to this process's listener (the same listener takes every such partner) and
// one that listened itself. Each time this side's session must end, every buffer it was given
// must come back, and the listener must take the next partner. Afterwards no named object of the
// test is held by anyone.
TEST(ShmStress, PartnerKilledWithSigkillAgainAndAgain) {
    const int rounds = Scale(10);
    const std::wstring token = UniqueName("shm");
    LeakCheck leaks(token);
    Ledger ledger;
    Observer events(ledger);
    std::vector<unsigned char> payload = MakeStream(3, 256 * 1024);
    ServicePtr service = MakeService(events, {Shm});
    ASSERT_TRUE(service);
    const std::wstring listener = token + L"-here";
    ASSERT_EQ(0, service->AddListener(Shm, listener));
    ASSERT_EQ(0, service->Start());

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool peerConnects = round % 2 == 0;
        const std::wstring peerListener = token + L"-there-" + std::to_wstring(round);
        const int endedBefore = events.Disconnected();
        const uint64 receivedBefore = events.ReceivedBytes();

        Peer peer(peerConnects ? "connect" : "listen", peerConnects ? listener : peerListener);
        ASSERT_TRUE(peer.Started());
        uint64 id = 0;
        if (peerConnects) {
            ASSERT_TRUE(peer.AwaitLine("connected"));
            ASSERT_TRUE(events.WaitFor([&] { return events.open.size() == 1; }));
            id = *events.open.begin();
            // An accepted session takes buffers once it has found its partner's channel.
            ASSERT_TRUE(Eventually([&] { return service->IsConnected(id) == 1; }));
        } else {
            ASSERT_TRUE(peer.AwaitLine("listening"));
            ASSERT_EQ(0, service->Connect(Shm, L"", peerListener, &id, nullptr));
            ASSERT_TRUE(events.WaitFor([&] { return events.open.count(id) == 1; }));
        }
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(0, ledger.Send(service.get(), id, payload.data() + k, payload.size() - k));
        }
        ASSERT_TRUE(events.WaitFor([&] { return events.receivedBytes > receivedBefore; }));

        peer.Kill();
        ASSERT_TRUE(events.WaitFor([&] { return events.disconnected == endedBefore + 1; }));
        EXPECT_TRUE(Eventually([&] { return service->GetSessionCount() == 0; }));
        EXPECT_TRUE(Eventually([&] { return ledger.Outstanding() == 0; }));
    }
    service.reset();
    ledger.ExpectBalanced();
    leaks.Verify();
}

}  // namespace
}  // namespace VornStress
