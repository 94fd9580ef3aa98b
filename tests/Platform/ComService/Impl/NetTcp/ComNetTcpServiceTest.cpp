/*
 * Runs whole services over loopback TCP, with plain sockets or a second service as the peer.
 * Received bytes go through the parser, which cuts them into messages; the server's dispatcher
 * answers each one, while the client service has no dispatcher and hands them to its observer.
 * Marshalled buffers come back to the observer once sent or canceled, and it frees them unless the
 * test has claimed them. The observer's callbacks change its state under one lock and wake the
 * waiting test, so tests wait for events and do not sleep. The last tests take the transport or
 * the service away while large writes are still under way.
 */
#include "Platform/ComService/ComService.h"

#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "Bases/SerialBuffer.h"
#include "Platform/ComService/ComDispatcher.h"
#include "Platform/ComService/ComMsg.h"
#include "Platform/ComService/ComMsgParser.h"
#include "Platform/ComService/ComServiceObserver.h"
#include "Platform/ComService/Support/RawSockets.h"
#include "TestPlatform.h"

namespace Vorn {
namespace {

using namespace NetTest;

// A message of the test's protocol: a 4-byte big-endian length, then that many bytes.
class TextMsg : public ComMsg {
public:
    explicit TextMsg(std::string value) : text(std::move(value)) {}
    // The buffer comes from new[] and belongs to the caller: Frame deletes it itself, and for a
    // message sent through the service the observer does so when the buffer is handed back.
    // "first" becomes 9 bytes: 0, 0, 0, 5 and the five letters.
    int Marshal(unsigned char*& data, uint64& size) const override {
        size = 4 + text.size();
        data = new unsigned char[size];
        const uint32_t length = htonl(static_cast<uint32_t>(text.size()));
        memcpy(data, &length, 4);
        memcpy(data + 4, text.data(), text.size());
        return 0;
    }
    std::string text;
};

std::string Frame(const std::string& text) {
    TextMsg msg(text);
    unsigned char* data = nullptr;
    uint64 size = 0;
    msg.Marshal(data, size);
    // The size is passed because the length prefix contains zero bytes, at which a plain C string
    // would end.
    std::string framed(reinterpret_cast<char*>(data), size);
    delete[] data;
    return framed;
}

class LengthPrefixParser : public ComMsgParser {
public:
    int CanParse(const ComService&, const uint64&, unsigned char*, uint64&) override { return 1; }
    // Appends the new bytes to what earlier calls left over, then takes complete messages off the
    // front. With 15 bytes, "first" (9) and 6 of the 18 bytes of "second request", one message
    // comes out; the next prefix says 14, 6 is less than 18, and those 6 bytes stay for the next
    // call.
    int Parse(const ComService&, const uint64&, unsigned char* data, uint64& size,
              SerialBuffer& buffer, std::list<ComMsg*>& msgs) override {
        buffer.AddBuffer(data, size, 0);
        while (buffer.GetSize() >= 4) {
            uint32_t length;
            memcpy(&length, buffer.GetBuffer(), 4);
            length = ntohl(length);
            // The sum is made in 64 bits: in 32 bits a length of 0xFFFFFFFF plus 4 would wrap to 3
            // and pass as complete.
            if (buffer.GetSize() < 4 + uint64(length)) break;
            // The text is copied out before RemoveFront drops the bytes. The message is deleted by
            // whoever receives it, the dispatcher or the observer.
            msgs.push_back(
                new TextMsg(std::string(reinterpret_cast<char*>(buffer.GetBuffer()) + 4, length)));
            buffer.RemoveFront(4 + uint64(length));
        }
        return msgs.empty() ? 0 : 1;
    }
};

// Answers every message with "re: " and the text.
class EchoDispatcher : public ComDispatcher {
public:
    int DispatchMsg(ComService* service, const uint64& sessionId, ComMsg* msg) override {
        // The cast relies on LengthPrefixParser being the parser in use, as it makes TextMsg
        // objects only. The reply copies the text, so the message can be deleted before sending.
        TextMsg reply("re: " + static_cast<TextMsg*>(msg)->text);
        delete msg;
        service->SendMsg(sessionId, &reply);
        return 0;
    }
    int DispatchData(ComService*, const uint64&, unsigned char*, uint64) override { return 0; }
};

// Counts what the application hears and frees the buffers the service gives back.
class AppObserver : public ComServiceObserver {
public:
    int OnListenStarted(ComService*, int, const std::wstring&) override { return 0; }
    int OnListenStopped(ComService*, int, const std::wstring&) override { return 0; }
    int OnSessionAccepted(ComService*, int, const std::wstring&, const uint64& id) override {
        return Note([&] { accepted.push_back(id); });
    }
    int OnSessionConnected(ComService*, const uint64& id) override {
        return Note([&] { connected.push_back(id); });
    }
    int OnSessionDisconnected(ComService*, const uint64& id, int status) override {
        return Note([&] {
            disconnected.push_back(id);
            lastStatus = status;
        });
    }
    int OnSessionSent(ComService*, const uint64&, unsigned char* data, uint64, uint64) override {
        return Note([&] { Release(data); });
    }
    int OnMsgReceived(ComService*, const uint64&, ComMsg* msg) override {
        return Note([&] {
            messages.push_back(static_cast<TextMsg*>(msg)->text);
            delete msg;
        });
    }
    int OnDataReceived(ComService*, const uint64&, unsigned char*, uint64) override { return 0; }
    int OnMsgSending(ComService*, const uint64&, ComMsg*) override { return 0; }
    int OnReserved() override { return 0; }
    int OnSessionSendCanceled(ComService*, const uint64&, unsigned char* data, uint64,
                              uint64) override {
        return Note([&] {
            ++canceled;
            Release(data);
        });
    }

    // The condition is tested with the lock held, so it may read the fields directly. Returns
    // false when it still does not hold after kBound.
    bool Await(const std::function<bool()>& done) {
        std::unique_lock<std::recursive_mutex> guard(lock);
        return changed.wait_for(guard, kBound, done);
    }
    // Buffers of the test's own are handed back to it, not freed.
    void Keep(unsigned char* data) {
        // To be called before the buffer is sent; otherwise its report could come first and
        // delete[] memory that a vector owns.
        std::lock_guard<std::recursive_mutex> guard(lock);
        kept.insert(data);
    }

    std::recursive_mutex lock;  // guards everything below
    // The _any variant is needed because std::condition_variable works only with std::mutex.
    std::condition_variable_any changed;
    std::vector<uint64> accepted, connected, disconnected;
    std::set<unsigned char*> kept;
    std::vector<std::string> messages;
    int lastStatus = 0;
    int canceled = 0;

private:
    // Makes the change under the lock and notifies after letting go of it, so a woken test does
    // not run straight into a held lock.
    int Note(const std::function<void()>& change) {
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            change();
        }
        changed.notify_all();
        return 0;
    }
    void Release(unsigned char* data) {
        // Runs inside Note, so the lock already guards the set. An entry stays in the set, which
        // lets one kept buffer be sent twice and reported twice.
        if (kept.count(data) == 0) delete[] data;
    }
};

class TcpServiceTest : public ::testing::Test {
protected:
    // The transport is added last, when observer, dispatcher and parser are in place for its first
    // session.
    TcpServiceTest() {
        CreateComService(service);
        service->Initialize();
        service->SetObserver(&observer);
        service->SetDispatcher(&dispatcher);
        service->AddParser(&parser);
        service->AddIoService(4);
    }
    // The service is destroyed in the body, before the members it has plain pointers to: observer,
    // dispatcher and parser.
    ~TcpServiceTest() override { DestroyComService(service); }

    // Listens on a free port and returns it; 0 when none could be had.
    unsigned short Listen() {
        // Another process may take the port between the probe and Start. The failed listener is
        // then removed, so that the next Start deals with the new port only.
        for (int attempt = 0; attempt < 50; ++attempt) {
            const unsigned short port = FreePort(SOCK_STREAM);
            service->AddListener(4, std::to_wstring(port));
            if (service->Start() == 0) return port;
            service->RemoveListener(4, std::to_wstring(port));
        }
        return 0;
    }

    AppObserver observer;
    EchoDispatcher dispatcher;
    LengthPrefixParser parser;
    ComService* service = nullptr;
};

TEST_F(TcpServiceTest, TypicalRequestIsAnsweredEndToEnd) {
    const unsigned short port = Listen();
    ASSERT_NE(0, port);
    RawSocket peer = RawConnect(AF_INET, "127.0.0.1", port);
    ASSERT_TRUE(observer.Await([&] { return observer.accepted.size() == 1; }));
    const uint64 id = observer.accepted[0];
    // The accept may be reported a moment before the session counts as connected, hence the
    // polling.
    EXPECT_TRUE(Eventually([&] { return service->IsConnected(id) == 1; }));

    // Two requests in one write, the second split across two more writes.
    const std::string second = Frame("second request");
    // 6 bytes are the second request's whole prefix and the letters "se", so the parser knows the
    // length but has to wait for the text.
    SendAll(peer, Frame("first") + second.substr(0, 6));
    SendAll(peer, second.substr(6));
    const std::string expected = Frame("re: first") + Frame("re: second request");
    // One comparison covers both answers, their framing and their order.
    EXPECT_EQ(expected, ReceiveBytes(peer, expected.size()));

    peer.Close();
    ASSERT_TRUE(observer.Await([&] { return observer.disconnected.size() == 1; }));
    EXPECT_EQ(id, observer.disconnected[0]);
    EXPECT_EQ(1010, observer.lastStatus);
    // The observer can hear of the end before the service has dropped the session, so the count is
    // polled.
    EXPECT_TRUE(Eventually([&] { return service->GetSessionCount() == 0; }));
}

TEST_F(TcpServiceTest, ClientServiceTalksToServerService) {
    const unsigned short port = Listen();
    ASSERT_NE(0, port);
    ComService* client = nullptr;
    ASSERT_EQ(0, CreateComService(client));
    AppObserver clientObserver;
    LengthPrefixParser clientParser;
    client->Initialize();
    client->SetObserver(&clientObserver);
    client->AddParser(&clientParser);
    client->AddIoService(4);
    uint64 id = 0;
    // The transport follows from the URL's scheme: net.tcp leads to the one added under 4.
    ASSERT_EQ(0, client->ConnectByUrl(L"net.tcp://127.0.0.1", std::to_wstring(port), &id, nullptr));
    ASSERT_TRUE(clientObserver.Await([&] { return clientObserver.connected.size() == 1; }));
    std::wstring address, remotePort;
    ASSERT_EQ(0, client->GetSessionRemoteAddress(id, address, remotePort));
    EXPECT_EQ(std::to_wstring(port), remotePort);
    TextMsg hello("hello");
    ASSERT_EQ(0, client->SendMsg(id, &hello));
    // The answer is parsed on the client's side and handed to its observer.
    ASSERT_TRUE(clientObserver.Await([&] { return clientObserver.messages.size() == 1; }));
    EXPECT_EQ("re: hello", clientObserver.messages[0]);
    EXPECT_EQ(0, client->CloseSession(id));
    // Closing on the client's side has to end the session in both services, and both ends are
    // awaited before the client service goes.
    EXPECT_TRUE(observer.Await([&] { return observer.disconnected.size() == 1; }));
    EXPECT_TRUE(clientObserver.Await([&] { return clientObserver.disconnected.size() == 1; }));
    DestroyComService(client);
}

TEST_F(TcpServiceTest, HostThatCannotExistAndRefusedPort) {
    uint64 id = 0;
    // A label of 70 characters is over the DNS limit of 63, so Connect itself refuses and no
    // session is left behind.
    EXPECT_EQ(1008, service->Connect(4, std::wstring(70, L'q') + L".invalid", L"80", &id, nullptr));
    EXPECT_EQ(0u, service->GetSessionCount());
    // Bound but not listening: the port stays taken, so nobody else can listen there, and the
    // kernel refuses the connection. That failure arrives as a disconnect after Connect has
    // returned 0.
    RawSocket bound = RawBound(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
    ASSERT_EQ(0, service->Connect(4, L"127.0.0.1", std::to_wstring(LocalPort(bound.Fd())), &id,
                                  nullptr));
    ASSERT_TRUE(observer.Await([&] { return observer.disconnected.size() == 1; }));
    EXPECT_TRUE(Eventually([&] { return service->GetSessionCount() == 0; }));
    EXPECT_TRUE(observer.connected.empty());
}

// Removing the transport, or destroying the service, while it listens, has connected sessions
// and has writes in flight to a peer that does not read.
class TcpServiceTeardownTest : public TcpServiceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TcpServiceTeardownTest, EndsCleanlyWithWorkInFlight) {
    VORN_SKIP_ON_WINDOWS(
        "under Wine the teardown with 16 MiB in flight to a peer that does not read never ends");
    const bool destroy = GetParam();
    const unsigned short port = Listen();
    ASSERT_NE(0, port);
    RawSocket accepted = RawConnect(AF_INET, "127.0.0.1", port);
    RawSocket rawListener = RawListen(AF_INET, "127.0.0.1", 0);
    uint64 writer = 0;
    ASSERT_EQ(0, service->Connect(4, L"127.0.0.1", std::to_wstring(LocalPort(rawListener.Fd())),
                                  &writer, nullptr));
    RawSocket slowPeer = RawAccept(rawListener);
    // Both sessions must be known before sending: one was accepted by the service, the other
    // opened by it, so the teardown meets both kinds.
    ASSERT_TRUE(observer.Await(
        [&] { return observer.accepted.size() == 1 && observer.connected.size() == 1; }));
    std::vector<unsigned char> bulk(16 << 20, 'b');
    // Claimed before the first Send, because the vector owns the memory and both sessions send the
    // same buffer.
    observer.Keep(bulk.data());
    ASSERT_EQ(0, service->Send(writer, bulk.data(), bulk.size()));
    ASSERT_EQ(0, service->Send(observer.accepted[0], bulk.data(), bulk.size()));

    if (destroy) {
        DestroyComService(service);
        service = nullptr;
        // The fixture's destructor destroys whatever service points to, so a new one takes the
        // place of the destroyed one.
        ASSERT_EQ(0, CreateComService(service));
    } else {
        EXPECT_EQ(0, service->RemoveIoService(4));
        // Checked without polling: the sessions have to be gone by the time RemoveIoService
        // returns. Adding the transport again then shows that its number is free.
        EXPECT_EQ(0u, service->GetSessionCount());
        EXPECT_EQ(0, service->AddIoService(4));
    }
    // Reads whatever was still on its way and then expects the end of the stream, which comes only
    // once the service's socket is closed.
    EXPECT_TRUE(ReadToEnd(accepted));
    EXPECT_TRUE(ReadToEnd(slowPeer));
    // Nothing listens on the port any more.
    RawSocket again(VornTest::OpenSocket(AF_INET, SOCK_STREAM));
    int one = 1;
    // Connections that have just ended can keep the port busy for a while, and this option lets
    // bind pass over them. On Linux it does not pass over a socket that still listens, so a
    // successful bind shows that the listener is gone.
    setsockopt(again.Fd(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one),
               sizeof one);
    socklen_t length = 0;
    sockaddr_storage address = Address(AF_INET, "0.0.0.0", port, length);
    EXPECT_EQ(0, bind(again.Fd(), reinterpret_cast<sockaddr*>(&address), length));
}

// False removes the transport, true destroys the service.
INSTANTIATE_TEST_SUITE_P(RemoveOrDestroy, TcpServiceTeardownTest, ::testing::Bool());

}  // namespace
}  // namespace Vorn
