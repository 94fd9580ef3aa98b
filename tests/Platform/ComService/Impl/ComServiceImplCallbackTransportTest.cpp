#include "Platform/ComService/ComService.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/ComService/Support/RawSockets.h"
#include "tests/Bases/LogCapture.h"

// Application code that throws on the threads of real transports: the session it served ends as
// a closed one, and the process, the other sessions and the tables carry on.

namespace VornTest {
namespace {

using Vorn::ComService;
using Vorn::uint64;

const char kPoison = '!';

// Records per session what a service reports; throws from OnDataReceived on bytes that begin with
// kPoison when asked to. Waits are generous bounds on those reports.
class Recorder : public Vorn::ComServiceObserver {
public:
    struct Log {
        int connected = 0;
        int disconnected = 0;
        int reported = 0;  // buffers sent or canceled
        std::string received;
    };

    int OnListenStarted(ComService*, int, const std::wstring&) override { return 0; }
    int OnListenStopped(ComService*, int, const std::wstring&) override { return 0; }
    int OnSessionAccepted(ComService*, int, const std::wstring&, const uint64& id) override {
        Change([&] { accepted.push_back(id); });
        return 0;
    }
    int OnSessionConnected(ComService*, const uint64& id) override {
        Change([&] { ++logs[id].connected; });
        return 0;
    }
    int OnSessionDisconnected(ComService*, const uint64& id, int) override {
        Change([&] { ++logs[id].disconnected; });
        return 0;
    }
    int OnSessionSent(ComService*, const uint64& id, unsigned char*, uint64, uint64) override {
        Change([&] { ++logs[id].reported; });
        return 0;
    }
    int OnSessionSendCanceled(ComService*, const uint64& id, unsigned char*, uint64,
                              uint64) override {
        Change([&] { ++logs[id].reported; });
        return 0;
    }
    int OnMsgReceived(ComService*, const uint64&, Vorn::ComMsg* msg) override {
        delete msg;
        return 0;
    }
    int OnDataReceived(ComService*, const uint64& id, unsigned char* data, uint64 size) override {
        if (throwOnPoison && size > 0 && data[0] == kPoison) {
            Change([&] { threwFor = id; });
            throw std::runtime_error("observer failure");
        }
        Change([&] { logs[id].received.append(reinterpret_cast<const char*>(data), size); });
        return 0;
    }
    int OnMsgSending(ComService*, const uint64&, Vorn::ComMsg*) override { return 0; }
    int OnReserved() override { return 0; }

    bool WaitFor(const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), condition);
    }
    Log Snapshot(uint64 id) {
        std::lock_guard<std::mutex> guard(lock);
        return logs[id];
    }

    std::atomic<bool> throwOnPoison{false};
    // Guarded by lock: read them inside WaitFor conditions.
    std::map<uint64, Log> logs;
    std::vector<uint64> accepted;
    uint64 threwFor = 0;

private:
    void Change(const std::function<void()>& change) {
        std::lock_guard<std::mutex> guard(lock);
        change();
        changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;
};

// Takes sessions whose bytes begin with kPoison and fails as a parser does that believes a
// hostile length field.
class AllocatingParser : public Vorn::ComMsgParser {
public:
    int CanParse(const ComService&, const uint64&, unsigned char* data, uint64& size) override {
        return size > 0 && data[0] == kPoison ? 1 : 0;
    }
    int Parse(const ComService&, const uint64&, unsigned char*, uint64&, Vorn::SerialBuffer&,
              std::list<Vorn::ComMsg*>&) override {
        throw std::bad_alloc();
    }
};

struct Transport {
    const char* name;
    int type;
};

void PrintTo(const Transport& transport, std::ostream* out) { *out << transport.name; }

class CallbackTransportTest : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        ASSERT_EQ(0, Vorn::CreateComService(server));
        ASSERT_EQ(0, server->Initialize());
        server->SetObserver(&serverLog);
        ASSERT_EQ(0, server->AddIoService(GetParam().type));
        if (InProcess()) {
            // heap:// peers meet inside one transport: the client is the server's own service.
            client = server;
        } else {
            ASSERT_EQ(0, Vorn::CreateComService(client));
            client->SetObserver(&clientLog);
            ASSERT_EQ(0, client->AddIoService(GetParam().type));
        }
    }
    void TearDown() override {
        if (!InProcess()) Vorn::DestroyComService(client);
        Vorn::DestroyComService(server);
    }

    bool InProcess() const { return GetParam().type == 2; }
    Recorder& ClientLog() { return InProcess() ? serverLog : clientLog; }
    // The sessions the server's service holds for `pairs` pairs.
    uint64 SessionsOf(uint64 pairs) const { return InProcess() ? 2 * pairs : pairs; }

    // A fresh listener, started; its address, or nothing.
    std::wstring Listen() {
        static std::atomic<int> counter{0};
        for (int attempt = 0; attempt < 20; ++attempt) {
            const std::wstring port =
                GetParam().type == 4
                    ? std::to_wstring(Vorn::NetTest::FreePort(SOCK_STREAM))
                    : L"cb-" + std::to_wstring(::getpid()) + L"-" + std::to_wstring(counter++);
            if (server->AddListener(GetParam().type, port) == 0 &&
                server->StartListenByType(GetParam().type) == 0) {
                return port;
            }
            server->RemoveListener(GetParam().type, port);
        }
        return std::wstring();
    }

    // A client session connected to a listener of its own (a local listener serves one pair at
    // a time), with the server's session for it.
    std::pair<uint64, uint64> ConnectPair() {
        const std::wstring port = Listen();
        EXPECT_FALSE(port.empty());
        const size_t acceptedBefore = AcceptedCount();
        uint64 id = 0;
        const std::wstring host = GetParam().type == 4 ? L"127.0.0.1" : L"";
        EXPECT_EQ(0, client->Connect(GetParam().type, host, port, &id, nullptr));
        EXPECT_TRUE(ClientLog().WaitFor([&] { return ClientLog().logs[id].connected == 1; }));
        EXPECT_TRUE(serverLog.WaitFor([&] { return serverLog.accepted.size() > acceptedBefore; }));
        uint64 accepted = 0;
        serverLog.WaitFor([&] {
            accepted = serverLog.accepted.back();
            return true;
        });
        // A TCP session counts as connected once Accept ran, which no report announces.
        EXPECT_TRUE(Eventually([&] { return server->IsConnected(accepted) == 1; }));
        return {id, accepted};
    }
    static bool Eventually(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    size_t AcceptedCount() {
        size_t count = 0;
        serverLog.WaitFor([&] {
            count = serverLog.accepted.size();
            return true;
        });
        return count;
    }

    static int Send(ComService* service, uint64 id, const std::string& text) {
        return service->Send(id, reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                             text.size());
    }

    // The victim's server session gets queued buffers, then the poison; it must end with one
    // disconnect and every buffer reported, and its client must see the end, while the bystander
    // pair goes on.
    void ExpectOnlyTheVictimEnds(const std::string& what) {
        const auto victim = ConnectPair();
        const auto bystander = ConnectPair();
        // Send does not copy: the texts outlive every session.
        static const std::string reply(64 * 1024, 'r');
        static const std::string poison(1, kPoison);
        static const std::string text = "still here";
        const int replies = 8;
        for (int i = 0; i < replies; ++i) ASSERT_EQ(0, Send(server, victim.second, reply));

        ASSERT_EQ(0, Send(client, victim.first, poison));
        EXPECT_TRUE(serverLog.WaitFor([&] {
            return serverLog.logs[victim.second].disconnected == 1 &&
                   serverLog.logs[victim.second].reported == replies;
        })) << "the server session ends with every buffer reported";
        EXPECT_TRUE(ClientLog().WaitFor([&] {
            return ClientLog().logs[victim.first].disconnected == 1;
        })) << "the peer sees the end";
        EXPECT_TRUE(Eventually([&] {
            return server->GetSessionCountByType(GetParam().type) == SessionsOf(1);
        })) << "only the bystander is left in the tables";

        ASSERT_EQ(0, Send(client, bystander.first, text));
        EXPECT_TRUE(
            serverLog.WaitFor([&] { return serverLog.logs[bystander.second].received == text; }));
        EXPECT_EQ(0, serverLog.Snapshot(bystander.second).disconnected);
        EXPECT_EQ(1, server->IsConnected(bystander.second));
        EXPECT_EQ(1, serverLog.Snapshot(victim.second).disconnected) << "one end only";

        const auto records = log.Records();
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(L"Vorn", records[0].module);
        EXPECT_EQ(2, records[0].level);
        EXPECT_NE(std::wstring::npos, records[0].text.find(std::wstring(what.begin(), what.end())))
            << Narrow(records[0].text);
    }

    static std::string Narrow(const std::wstring& text) {
        return std::string(text.begin(), text.end());
    }

    LogCapture log;
    AllocatingParser parser;
    Recorder serverLog;
    Recorder clientLog;
    ComService* server = nullptr;
    ComService* client = nullptr;
};

TEST_P(CallbackTransportTest, AnObserverThatThrowsOnReceivedBytesEndsOnlyItsSession) {
    serverLog.throwOnPoison = true;
    ExpectOnlyTheVictimEnds("observer failure");
}

TEST_P(CallbackTransportTest, AParserThatThrowsBadAllocEndsOnlyItsSession) {
    server->AddParser(&parser);
    ExpectOnlyTheVictimEnds("bad_alloc");
}

INSTANTIATE_TEST_SUITE_P(Transports, CallbackTransportTest,
                         ::testing::Values(Transport{"Heap", 2}, Transport{"Shm", 3},
                                           Transport{"Tcp", 4}),
                         [](const ::testing::TestParamInfo<Transport>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

}  // namespace
}  // namespace VornTest
