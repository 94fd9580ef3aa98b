// Each transport held to its row of the event table in docs/api.md: the session callbacks of an
// open (connect and accept), a refused connect, a close on either side and a peer that vanishes,
// in order, with the kind of thread each comes on: the thread that made the call ("caller") or
// one of the library's ("transport"). The recorder keeps, per service, every session callback in
// the order it came. TLS runs on certificates the openssl program makes for the test, and its
// vanishing peer is that program's client, killed.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/ComService/ComSerialPortSessionOption.h"
#include "Platform/ComService/ComService.h"
#include "Platform/ComService/Impl/NetTls/TlsTestSupport.h"
#include "Platform/ComService/Support/PtyPair.h"
#include "Platform/ComService/Support/RawSockets.h"
#include "Platform/ComService/Support/Recorder.h"
#include "Platform/ComService/Support/ServiceSupport.h"
#include "Platform/ComService/Support/UniqueName.h"

extern char** environ;

namespace Vorn {
namespace {

using Testing::Event;
using Testing::Recorder;
using Testing::UniqueName;
using Sequence = std::vector<std::string>;

// The session callbacks of `id` that the table lists (accepts, connects and ends), in the order
// they came, each as "Name(kind)": "caller" when it came on the test's own thread, "transport" on
// one of the library's.
Sequence CallbacksOf(const Recorder& events, uint64 id, std::thread::id caller) {
    Sequence texts;
    for (const Event& event : events.EventsOf(id)) {
        const char* name = event.kind == Event::Accepted       ? "Accepted"
                           : event.kind == Event::Connected    ? "Connected"
                           : event.kind == Event::Disconnected ? "Disconnected"
                                                               : nullptr;
        if (name == nullptr) continue;
        texts.push_back(std::string(name) + (event.thread == caller ? "(caller)" : "(transport)"));
    }
    return texts;
}

enum class Scenario { Open, RefusedConnect, CloseByClient, CloseByServer, PeerVanishes };

// What the client's session and the server's accepted session report in one scenario. The close
// scenarios list what follows a completed open.
struct Sides {
    bool applies;
    Sequence client;
    Sequence server;
};

// One row of the table. UDP's "server" is the listener's one receiving session, accepted at
// Start; serial has no server.
struct Row {
    const char* name;
    int type;
    Sides open, refused, closeByClient, closeByServer, vanishes;

    const Sides& Of(Scenario scenario) const {
        switch (scenario) {
            case Scenario::Open:
                return open;
            case Scenario::RefusedConnect:
                return refused;
            case Scenario::CloseByClient:
                return closeByClient;
            case Scenario::CloseByServer:
                return closeByServer;
            case Scenario::PeerVanishes:
                break;
        }
        return vanishes;
    }
};

const char* const kAccepted = "Accepted(transport)";
const char* const kAcceptedOnCaller = "Accepted(caller)";
const char* const kConnected = "Connected(transport)";
const char* const kConnectedOnCaller = "Connected(caller)";
const char* const kDisconnected = "Disconnected(transport)";
const Sides kNone{false, {}, {}};

// A refused heap or shm connect is refused by Connect itself (1), with no callback; TCP's and
// serial's refusal comes as an end; UDP refuses no connect, not even to a host that cannot exist.
// TLS is TCP's row: a listener reports a session only once its handshake has succeeded, and a
// client connects once its own has.
const Row kRows[] = {
    {"Heap",
     2,
     {true, {kConnected}, {kAccepted, kConnected}},
     {true, {}, {}},
     {true, {kDisconnected}, {kDisconnected}},
     {true, {kDisconnected}, {kDisconnected}},
     kNone},
    {"Shm",
     3,
     {true, {kConnected}, {kAccepted, kConnected}},
     {true, {}, {}},
     {true, {kDisconnected}, {kDisconnected}},
     {true, {kDisconnected}, {kDisconnected}},
     {true, {}, {kAccepted, kConnected, kDisconnected}}},
    {"Tcp",
     4,
     {true, {kConnected}, {kAccepted}},
     {true, {kDisconnected}, {}},
     {true, {kDisconnected}, {kDisconnected}},
     {true, {kDisconnected}, {kDisconnected}},
     {true, {}, {kAccepted, kDisconnected}}},
    {"Tls",
     8,
     {true, {kConnected}, {kAccepted}},
     {true, {kDisconnected}, {}},
     {true, {kDisconnected}, {kDisconnected}},
     {true, {kDisconnected}, {kDisconnected}},
     {true, {}, {kAccepted, kDisconnected}}},
    {"Udp",
     5,
     {true, {kConnectedOnCaller}, {kAcceptedOnCaller}},
     {true, {kConnectedOnCaller}, {}},
     {true, {kDisconnected}, {}},
     {true, {}, {kDisconnected}},
     kNone},
    {"Serial",
     7,
     {true, {kConnected}, {}},
     {true, {kDisconnected}, {}},
     {true, {kDisconnected}, {}},
     kNone,
     {true, {kConnected, kDisconnected}, {}}},
};

const Scenario kScenarios[] = {Scenario::Open, Scenario::RefusedConnect, Scenario::CloseByClient,
                               Scenario::CloseByServer, Scenario::PeerVanishes};

const char* NameOf(Scenario scenario) {
    switch (scenario) {
        case Scenario::Open:
            return "Open";
        case Scenario::RefusedConnect:
            return "RefusedConnect";
        case Scenario::CloseByClient:
            return "CloseByClient";
        case Scenario::CloseByServer:
            return "CloseByServer";
        case Scenario::PeerVanishes:
            break;
    }
    return "PeerVanishes";
}

// The test's paths and ports are ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
void PrintTo(Scenario scenario, std::ostream* out) { *out << NameOf(scenario); }

// A shared-memory client in a process of its own that holds its session until it is killed.
class ShmPeerProcess {
public:
    explicit ShmPeerProcess(const std::wstring& name) {
        if (::pipe(input) != 0) return;
        const std::string address(name.begin(), name.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::string path = SHM_PEER_PATH, action = "connect", mode = "hold";
        char* argv[] = {&path[0], &action[0], const_cast<char*>(address.c_str()), &mode[0],
                        nullptr};
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
    }
    ~ShmPeerProcess() {
        Kill();
        if (input[1] >= 0) ::close(input[1]);
    }
    ShmPeerProcess(const ShmPeerProcess&) = delete;
    ShmPeerProcess& operator=(const ShmPeerProcess&) = delete;

    bool Started() const { return pid > 0; }
    void Kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
    int input[2] = {-1, -1};  // the peer's stdin: it quits at its end, so it stays open
};

class EventSequenceTest : public ::testing::TestWithParam<std::tuple<Row, Scenario>> {
protected:
    const Row& R() const { return std::get<0>(GetParam()); }
    Scenario S() const { return std::get<1>(GetParam()); }
    bool Named() const { return R().type == 2 || R().type == 3; }
    bool Serial() const { return R().type == 7; }
    bool Tls() const { return R().type == 8; }

    void SetUp() override {
        server = Testing::MakeService(serverEvents, R().type);
        client = Testing::MakeService(clientEvents, R().type);
        ASSERT_NE(nullptr, server);
        ASSERT_NE(nullptr, client);
        option.SetBauRate(9600);
        if (Tls()) {
            certificates.reset(new TlsTest::Certificates);
            ASSERT_TRUE(certificates->Made())
                << "no openssl program (scripts/install-deps installs it)";
            tlsClient.SetCaFile(Wide(certificates->Path("ca")));
            tlsServer.SetCertificateFile(Wide(certificates->Path("server")));
            tlsServer.SetPrivateKeyFile(Wide(certificates->Key("server")));
        }
    }
    void TearDown() override {
        for (ComService** service : {&client, &server}) {
            if (*service != nullptr) DestroyComService(*service);
        }
    }

    // Listens and keeps in `port` the text a client connects to; UDP's receiving session, made
    // at Start, is the server's session from here on.
    void Listen() {
        port = Testing::ListenForClients(*server, serverEvents, R().type, "event-sequence",
                                         Tls() ? &tlsServer : nullptr);
        ASSERT_FALSE(port.empty());
        if (R().type == 5) serverId = FirstAccepted();
    }

    int Connect(const std::wstring& to) {
        const std::wstring host = Named() || Serial() ? L"" : L"127.0.0.1";
        ComSessionOption* const with = Serial() ? static_cast<ComSessionOption*>(&option)
                                       : Tls()  ? &tlsClient
                                                : nullptr;
        return client->Connect(R().type, host, to, &clientId, with);
    }

    // Opens a pair and checks the open's row; the close scenarios go on from there.
    void Open() {
        if (Serial()) {
            ASSERT_EQ(0, Connect(pty.Name()));
        } else {
            ASSERT_NO_FATAL_FAILURE(Listen());
            ASSERT_EQ(0, Connect(port));
            if (R().type != 5) serverId = FirstAccepted();
        }
        Expect(R().open, 0, 0);
    }

    // The callbacks of session `id` from the `from`-th on, once there are `count` of them or the
    // bound has passed.
    Sequence Of(Recorder& events, uint64 id, size_t from, size_t count) const {
        events.Await([&] { return CallbacksOf(events, id, caller).size() >= from + count; });
        const Sequence all = CallbacksOf(events, id, caller);
        return Sequence(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())),
                        all.end());
    }
    // The server's first accepted session, once there is one or the bound has passed; 0 then.
    uint64 FirstAccepted() {
        serverEvents.Await([&] { return !serverEvents.AcceptedIds().empty(); });
        const std::vector<uint64> ids = serverEvents.AcceptedIds();
        return ids.empty() ? 0 : ids.front();
    }

    // The sessions' callbacks after the first `clientFrom` and `serverFrom` are the row's.
    void Expect(const Sides& sides, size_t clientFrom, size_t serverFrom) {
        EXPECT_EQ(sides.client, Of(clientEvents, clientId, clientFrom, sides.client.size()))
            << "client";
        if (!sides.server.empty() || serverId != 0) {
            EXPECT_EQ(sides.server, Of(serverEvents, serverId, serverFrom, sides.server.size()))
                << "server";
        }
    }

    const std::thread::id caller = std::this_thread::get_id();
    Recorder serverEvents, clientEvents;
    ComService* server = nullptr;
    ComService* client = nullptr;
    ComSerialPortSessionOption option;
    std::unique_ptr<TlsTest::Certificates> certificates;  // TLS only
    ComNetTlsSessionOption tlsClient, tlsServer;
    SerialPortTest::PtyPair pty;
    std::wstring port;
    uint64 clientId = 0;
    uint64 serverId = 0;
};

TEST_P(EventSequenceTest, CallbacksComeAsTheTableSays) {
    const Row& row = R();
    const Sides& sides = row.Of(S());
    switch (S()) {
        case Scenario::Open:
            Open();
            break;
        case Scenario::RefusedConnect: {
            int result = 0;
            if (Serial()) {
                result = Connect(SerialPortTest::MissingDevicePath());
            } else if (row.type == 4 || Tls()) {
                result = Connect(std::to_wstring(NetTest::FreePort(SOCK_STREAM)));
            } else if (row.type == 5) {
                // A label longer than 63 characters: the resolver refuses it without a query.
                result = client->Connect(5, std::wstring(64, L'x') + L".invalid", L"9", &clientId,
                                         nullptr);
            } else {
                result = Connect(UniqueName("event-sequence"));
            }
            // A refusal by the call itself leaves nothing to report.
            EXPECT_EQ(sides.client.empty(), result != 0) << result;
            Expect(sides, 0, 0);
            break;
        }
        case Scenario::CloseByClient:
        case Scenario::CloseByServer: {
            ASSERT_NO_FATAL_FAILURE(Open());
            const bool byClient = S() == Scenario::CloseByClient;
            ASSERT_EQ(0,
                      byClient ? client->CloseSession(clientId) : server->CloseSession(serverId));
            Expect(sides, row.open.client.size(), row.open.server.size());
            break;
        }
        case Scenario::PeerVanishes:
            if (Serial()) {
                ASSERT_EQ(0, Connect(pty.Name()));
                ASSERT_EQ(1u, Of(clientEvents, clientId, 0, 1).size());
                pty.HangUp();
            } else if (row.type == 4) {
                ASSERT_NO_FATAL_FAILURE(Listen());
                NetTest::RawSocket peer =
                    NetTest::RawConnect(AF_INET, "127.0.0.1",
                                        static_cast<unsigned short>(std::stoi(port)));
                serverId = FirstAccepted();
                ASSERT_NE(0u, serverId);
                // A reset, not an orderly end: the peer is gone without a word.
                const linger abort{1, 0};
                ASSERT_EQ(0, setsockopt(peer.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort));
                peer.Close();
            } else if (Tls()) {
                ASSERT_NO_FATAL_FAILURE(Listen());
                TlsTest::OpensslPeer peer({"s_client", "-connect",
                                           "127.0.0.1:" + std::string(port.begin(), port.end()),
                                           "-CAfile", certificates->Path("ca"), "-quiet"});
                ASSERT_TRUE(peer.Started());
                serverId = FirstAccepted();
                ASSERT_NE(0u, serverId);
                // The peer's process is killed as it goes: no closing alert, no orderly end.
            } else {
                ASSERT_NO_FATAL_FAILURE(Listen());
                ShmPeerProcess peer(port);
                ASSERT_TRUE(peer.Started());
                serverId = FirstAccepted();
                ASSERT_NE(0u, serverId);
                ASSERT_EQ(2u, Of(serverEvents, serverId, 0, 2).size());
                peer.Kill();
            }
            Expect(sides, 0, 0);
            break;
    }
}

// The scenarios that apply to each transport.
std::vector<std::tuple<Row, Scenario>> EveryRowsScenarios() {
    std::vector<std::tuple<Row, Scenario>> pairs;
    for (const Row& row : kRows) {
        for (const Scenario scenario : kScenarios) {
            if (row.Of(scenario).applies) pairs.emplace_back(row, scenario);
        }
    }
    return pairs;
}

INSTANTIATE_TEST_SUITE_P(EveryTransport, EventSequenceTest,
                         ::testing::ValuesIn(EveryRowsScenarios()),
                         [](const ::testing::TestParamInfo<std::tuple<Row, Scenario>>& caseInfo) {
                             return std::string(std::get<0>(caseInfo.param).name) +
                                    NameOf(std::get<1>(caseInfo.param));
                         });

}  // namespace
}  // namespace Vorn
