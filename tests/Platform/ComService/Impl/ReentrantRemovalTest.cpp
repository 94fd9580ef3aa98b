// Removing transports from inside a callback, on the thread of the transport that makes it: the
// removal would wait for that very thread, so the service refuses it with 1 at once, changes
// nothing, and the same call from the application's thread works as ever. One table of calls and
// callbacks, run on an asio transport (TCP) and a local one (heap), through the public API.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "Platform/ComService/ComService.h"
#include "Platform/ComService/Support/Recorder.h"
#include "Platform/ComService/Support/ServiceSupport.h"

namespace Vorn {
namespace {

using Testing::Event;

struct Transport {
    const char* name;
    int type;
    bool named;  // listens under a name (heap) rather than on a port (TCP)
};

const Transport kTransports[] = {{"Heap", 2, true}, {"Tcp", 4, false}};

enum class Call { RemoveAllIoServices, RemoveIoService, DestroyComService };
// The callback the call is made from: the client end's OnSessionConnected, the server's
// OnDataReceived for the client's first bytes, or the server's OnSessionAccepted (on heap's
// listener thread), or an end reported while the application removes a transport.
enum class From { Connected, Received, Accepted, Disconnected };

struct Case {
    const char* name;
    Call call;
    From from;
};

const Case kCases[] = {
    {"RemoveAllIoServicesInConnected", Call::RemoveAllIoServices, From::Connected},
    {"RemoveIoServiceInConnected", Call::RemoveIoService, From::Connected},
    {"DestroyComServiceInConnected", Call::DestroyComService, From::Connected},
    {"RemoveAllIoServicesInReceived", Call::RemoveAllIoServices, From::Received},
    {"RemoveIoServiceInReceived", Call::RemoveIoService, From::Received},
    {"DestroyComServiceInReceived", Call::DestroyComService, From::Received},
    {"RemoveAllIoServicesInAccepted", Call::RemoveAllIoServices, From::Accepted},
    {"RemoveIoServiceInAccepted", Call::RemoveIoService, From::Accepted},
    {"DestroyComServiceInAccepted", Call::DestroyComService, From::Accepted},
};

void PrintTo(const Transport& transport, std::ostream* out) { *out << transport.name; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// `service` is left as it is when the call is refused, and set to null when it was destroyed.
int MakeCall(Call call, ComService*& service, int type) {
    switch (call) {
        case Call::RemoveAllIoServices:
            return service->RemoveAllIoServices();
        case Call::RemoveIoService:
            return service->RemoveIoService(type);
        case Call::DestroyComService:
            return DestroyComService(service);
    }
    return -1;
}

// The one recorder, which also makes a call from the first callback of the kind `from` names:
// `inCallback` runs there once, before the callback is recorded. Set both before any report can
// come.
class ActingRecorder : public Testing::Recorder {
public:
    std::function<void(ComService*)> inCallback;
    From from = From::Connected;
    // Set once inCallback has returned, before its callback is recorded, so Await sees it.
    std::atomic<bool> ran{false};

    int OnSessionAccepted(ComService* service, int type, const std::wstring& address,
                          const uint64& id) override {
        if (from == From::Accepted) RunOnce(service);
        return Recorder::OnSessionAccepted(service, type, address, id);
    }
    int OnSessionConnected(ComService* service, const uint64& id) override {
        if (from == From::Connected) RunOnce(service);
        return Recorder::OnSessionConnected(service, id);
    }
    int OnSessionDisconnected(ComService* service, const uint64& id, int status) override {
        if (from == From::Disconnected) RunOnce(service);
        return Recorder::OnSessionDisconnected(service, id, status);
    }
    int OnDataReceived(ComService* service, const uint64& id, unsigned char* data,
                       uint64 size) override {
        if (from == From::Received) RunOnce(service);
        return Recorder::OnDataReceived(service, id, data, size);
    }

private:
    void RunOnce(ComService* service) {
        if (!inCallback || claimed.exchange(true)) return;
        inCallback(service);
        ran = true;
    }

    std::atomic<bool> claimed{false};
};

class ReentrantRemovalTest : public ::testing::TestWithParam<std::tuple<Transport, Case>> {
protected:
    const Transport& T() const { return std::get<0>(GetParam()); }
    const Case& C() const { return std::get<1>(GetParam()); }

    void SetUp() override {
        server = Testing::MakeService(serverEvents, T().type);
        client = Testing::MakeService(clientEvents, T().type);
        ASSERT_NE(nullptr, server);
        ASSERT_NE(nullptr, client);
    }
    void TearDown() override {
        for (ComService** service : {&client, &server}) {
            if (*service != nullptr) DestroyComService(*service);
        }
    }

    // A connected pair: the client's session id is kept in clientId.
    void ConnectPair() {
        const std::wstring port =
            Testing::ListenForClients(*server, serverEvents, T().type, "reentrant");
        ASSERT_FALSE(port.empty());
        const std::wstring host = T().named ? L"" : L"127.0.0.1";
        ASSERT_EQ(0, client->Connect(T().type, host, port, &clientId, nullptr));
        ASSERT_TRUE(clientEvents.Await(
            [&] { return clientEvents.Count(Event::Connected, clientId) == 1; }));
    }

    // What the server's one session received.
    std::string ServerReceived() const {
        std::string all;
        for (const auto& entry : serverEvents.BytesBySession()) all += entry.second;
        return all;
    }

    void ClientSends(std::string& bytes) {
        ASSERT_EQ(0, client->Send(clientId, reinterpret_cast<unsigned char*>(&bytes[0]),
                                  bytes.size()));
    }

    ActingRecorder serverEvents, clientEvents;
    ComService* server = nullptr;
    ComService* client = nullptr;
    uint64 clientId = 0;
    // The client's buffers, valid until its service is destroyed.
    std::string first = "first", later = "later";
};

TEST_P(ReentrantRemovalTest, RefusedInsideTheCallbackAndWorksFromTheApplication) {
    const Case c = C();
    const int type = T().type;
    ActingRecorder& acting = c.from == From::Connected ? clientEvents : serverEvents;
    ComService*& actingService = c.from == From::Connected ? client : server;
    int result = -1;
    ComService* seenAfter = nullptr;
    acting.from = c.from;
    acting.inCallback = [&](ComService* service) {
        ComService* kept = service;
        result = MakeCall(c.call, kept, type);
        seenAfter = kept;
    };

    ASSERT_NO_FATAL_FAILURE(ConnectPair());
    if (c.from == From::Received) {
        ASSERT_NO_FATAL_FAILURE(ClientSends(first));
    }
    if (!acting.Await([&] { return acting.ran.load(); })) {
        // The callback's thread waits for itself: nothing in this process can end it.
        std::fprintf(stderr, "the call inside the callback did not return\n");
        std::_Exit(1);
    }

    EXPECT_EQ(1, result);
    EXPECT_EQ(actingService, seenAfter);  // a refused DestroyComService keeps the pointer
    // Nothing was closed or stopped: the pair still carries bytes.
    EXPECT_EQ(1, client->IsConnected(clientId));
    ASSERT_NO_FATAL_FAILURE(ClientSends(later));
    const std::string expected = c.from == From::Received ? first + later : later;
    EXPECT_TRUE(serverEvents.Await([&] { return ServerReceived() == expected; }));

    EXPECT_EQ(0, MakeCall(c.call, actingService, type));
    if (c.call == Call::DestroyComService) {
        EXPECT_EQ(nullptr, actingService);
    } else {
        EXPECT_EQ(0u, actingService->GetSessionCount());
        EXPECT_EQ(0, actingService->AddIoService(type));  // the transport was gone
    }
}

// The ends a removal reports come during it, on the remover's thread or the transport's; a
// removal asked for there, of another transport too, would change the tables under the first.
TEST(ReentrantRemovalDuringRemovalTest, RemovalFromAnEndThatARemovalReportsIsRefused) {
    ActingRecorder serverEvents, clientEvents;
    ComService* server = nullptr;
    ComService* client = nullptr;
    ASSERT_EQ(0, CreateComService(server));
    ASSERT_EQ(0, CreateComService(client));
    server->SetObserver(&serverEvents);
    client->SetObserver(&clientEvents);
    ASSERT_EQ(0, server->AddIoService(4));
    ASSERT_EQ(0, client->AddIoService(4));
    ASSERT_EQ(0, client->AddIoService(2));
    const std::wstring port = Testing::ListenForClients(*server, serverEvents, 4, "reentrant");
    ASSERT_FALSE(port.empty());
    uint64 id = 0;
    ASSERT_EQ(0, client->Connect(4, L"127.0.0.1", port, &id, nullptr));
    ASSERT_TRUE(clientEvents.Await([&] { return clientEvents.Count(Event::Connected, id) == 1; }));

    int result = -1;
    clientEvents.from = From::Disconnected;
    clientEvents.inCallback = [&](ComService* service) { result = service->RemoveIoService(2); };
    EXPECT_EQ(0, client->RemoveIoService(4));
    ASSERT_TRUE(clientEvents.Await([&] { return clientEvents.ran.load(); }));
    EXPECT_EQ(1, result);
    EXPECT_EQ(0, client->RemoveIoService(2));  // it was still there

    DestroyComService(client);
    DestroyComService(server);
}

INSTANTIATE_TEST_SUITE_P(AsioAndLocal, ReentrantRemovalTest,
                         ::testing::Combine(::testing::ValuesIn(kTransports),
                                            ::testing::ValuesIn(kCases)),
                         [](const ::testing::TestParamInfo<std::tuple<Transport, Case>>& caseInfo) {
                             return std::string(std::get<0>(caseInfo.param).name) +
                                    std::get<1>(caseInfo.param).name;
                         });

}  // namespace
}  // namespace Vorn
