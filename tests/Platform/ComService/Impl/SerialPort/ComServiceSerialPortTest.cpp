#include "Platform/ComService/ComService.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/ComService/Support/PtyPair.h"
#include "tests/Bases/LogCapture.h"

// The serial-port transport as an application sees it through the service.

namespace Vorn {
namespace {

using namespace SerialPortTest;

const int kSerialType = 7;

class RecordingServiceObserver : public ComServiceObserver {
public:
    enum Kind { Connected, Disconnected, Sent, Canceled };
    struct Event {
        Kind kind;
        uint64 sessionId;
        int status;
    };

    int OnListenStarted(ComService*, int, const std::wstring&) override { return 0; }
    int OnListenStopped(ComService*, int, const std::wstring&) override { return 0; }
    int OnSessionAccepted(ComService*, int, const std::wstring&, const uint64&) override {
        return 0;
    }
    int OnSessionConnected(ComService*, const uint64& id) override {
        return Add({Connected, id, 0});
    }
    int OnSessionDisconnected(ComService*, const uint64& id, int status) override {
        return Add({Disconnected, id, status});
    }
    int OnSessionSent(ComService*, const uint64& id, unsigned char*, uint64, uint64) override {
        return Add({Sent, id, 0});
    }
    int OnMsgReceived(ComService*, const uint64&, ComMsg*) override { return 0; }
    int OnDataReceived(ComService*, const uint64&, unsigned char* data, uint64 size) override {
        std::lock_guard<std::mutex> guard(lock);
        received.append(reinterpret_cast<const char*>(data), size);
        changed.notify_all();
        return 0;
    }
    int OnMsgSending(ComService*, const uint64&, ComMsg*) override { return 0; }
    int OnReserved() override { return 0; }
    int OnSessionSendCanceled(ComService*, const uint64& id, unsigned char*, uint64,
                              uint64) override {
        return Add({Canceled, id, 0});
    }

    bool WaitFor(Kind kind, uint64 id) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kBound, [&] { return CountLocked(kind, id) > 0; });
    }
    bool WaitForReceived(std::size_t size) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kBound, [&] { return received.size() >= size; });
    }
    std::size_t Count(Kind kind, uint64 id) {
        std::lock_guard<std::mutex> guard(lock);
        return CountLocked(kind, id);
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    std::string Received() {
        std::lock_guard<std::mutex> guard(lock);
        return received;
    }

private:
    int Add(const Event& event) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
        changed.notify_all();
        return 0;
    }
    std::size_t CountLocked(Kind kind, uint64 id) const {
        std::size_t count = 0;
        for (const Event& event : events) count += event.kind == kind && event.sessionId == id;
        return count;
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Event> events;  // guarded by lock
    std::string received;       // guarded by lock
};

class ServiceSerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, CreateComService(service));
        ASSERT_EQ(0, service->Initialize());
        service->SetObserver(&observer);
        ASSERT_EQ(0, service->AddIoService(kSerialType));
        option.SetBauRate(9600);
    }
    void TearDown() override { DestroyComService(service); }

    // A session that opens a device that does not exist ends at once. Its open is queued behind
    // everything the transport had queued, so its end also shows that all of that has run.
    void Fence() {
        uint64 id = 0;
        ASSERT_EQ(0, service->Connect(kSerialType, L"", MissingDevicePath(), &id, &option));
        ASSERT_TRUE(observer.WaitFor(RecordingServiceObserver::Disconnected, id));
    }

    RecordingServiceObserver observer;  // outlives the service
    ComService* service = nullptr;
    ComSerialPortSessionOption option;
};

TEST_F(ServiceSerialPortTest, ConnectsExchangesBytesAndClosesOnce) {
    PtyPair pty;
    uint64 id = 0;
    ASSERT_EQ(0, service->Connect(kSerialType, L"ignored", pty.Name(), &id, &option));
    ASSERT_NE(0u, id);
    ASSERT_TRUE(observer.WaitFor(RecordingServiceObserver::Connected, id));
    EXPECT_EQ(1, service->IsConnected(id));
    std::wstring address = L"kept", port;
    EXPECT_EQ(0, service->GetSessionRemoteAddress(id, address, port));
    EXPECT_EQ(L"", address);
    EXPECT_EQ(pty.Name(), port);

    pty.Write("ping");
    ASSERT_TRUE(observer.WaitForReceived(4));
    EXPECT_EQ("ping", observer.Received());
    unsigned char reply[] = "pong";
    ASSERT_EQ(0, service->Send(id, reply, 4));
    EXPECT_EQ("pong", pty.Read(4));
    ASSERT_TRUE(observer.WaitFor(RecordingServiceObserver::Sent, id));

    EXPECT_EQ(0, service->CloseSession(id));
    ASSERT_TRUE(observer.WaitFor(RecordingServiceObserver::Disconnected, id));
    Fence();
    EXPECT_EQ(1u, observer.Count(RecordingServiceObserver::Disconnected, id));
    for (const RecordingServiceObserver::Event& event : observer.Events()) {
        if (event.kind == RecordingServiceObserver::Disconnected) {
            EXPECT_EQ(1010, event.status);
        }
    }
}

// The url's scheme picks the transport whatever its case; the device is the text after the last
// colon, here a path.
TEST_F(ServiceSerialPortTest, FullUrlNamesTheDeviceAfterTheLastColon) {
    PtyPair pty;
    uint64 id = 0;
    ASSERT_EQ(0, service->ConnectByFullUrl(L"SERIAL://Host:" + pty.Path(), &id, &option));
    ASSERT_TRUE(observer.WaitFor(RecordingServiceObserver::Connected, id));
    pty.Write("by path");
    EXPECT_TRUE(observer.WaitForReceived(7));
}

TEST_F(ServiceSerialPortTest, MissingDeviceEndsWithoutConnectingAndSaysWhyInTheLog) {
    VornTest::LogCapture log;
    uint64 id = 0;
    ASSERT_EQ(0, service->Connect(kSerialType, L"", MissingDevicePath(), &id, &option));
    ASSERT_TRUE(observer.WaitFor(RecordingServiceObserver::Disconnected, id));
    EXPECT_EQ(0u, observer.Count(RecordingServiceObserver::Connected, id));
    EXPECT_EQ(0, service->IsConnected(id));
    const auto records = log.Records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(0u, records[0].text.find(L"cannot open serial device ")) << records[0].text;
}

TEST_F(ServiceSerialPortTest, ConnectWithoutASerialOptionIsRefused) {
    PtyPair pty;
    ComHeapSessionOption otherOption;
    ComSessionOption* const options[] = {nullptr, &otherOption};
    for (ComSessionOption* other : options) {
        uint64 id = 0;
        EXPECT_EQ(104, service->Connect(kSerialType, L"", pty.Name(), &id, other));
    }
    EXPECT_EQ(0u, service->GetSessionCountByType(kSerialType));
}

}  // namespace
}  // namespace Vorn
