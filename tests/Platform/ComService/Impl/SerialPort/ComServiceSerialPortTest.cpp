#include "Platform/ComService/ComService.h"

#include <gtest/gtest.h>

#include <string>

#include "Platform/ComService/Support/PtyPair.h"
#include "Platform/ComService/Support/Recorder.h"
#include "tests/Bases/LogCapture.h"

// The serial-port transport as an application sees it through the service.

namespace Vorn {
namespace {

using namespace SerialPortTest;
using Testing::Event;
using Testing::Recorder;

const int kSerialType = 7;

// Waits for the first report of `kind` for session `id`.
bool AwaitReport(Recorder& recorder, Event::Kind kind, uint64 id) {
    return recorder.Await([&] { return recorder.Count(kind, id) > 0; });
}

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
        ASSERT_TRUE(AwaitReport(observer, Event::Disconnected, id));
        EXPECT_EQ(1010, observer.EndStatus(id));
    }

    Recorder observer;  // outlives the service
    ComService* service = nullptr;
    ComSerialPortSessionOption option;
};

TEST_F(ServiceSerialPortTest, ConnectsExchangesBytesAndClosesOnce) {
    PtyPair pty;
    uint64 id = 0;
    ASSERT_EQ(0, service->Connect(kSerialType, L"ignored", pty.Name(), &id, &option));
    ASSERT_NE(0u, id);
    ASSERT_TRUE(AwaitReport(observer, Event::Connected, id));
    EXPECT_EQ(1, service->IsConnected(id));
    std::wstring address = L"kept", port;
    EXPECT_EQ(0, service->GetSessionRemoteAddress(id, address, port));
    EXPECT_EQ(L"", address);
    EXPECT_EQ(pty.Name(), port);

    pty.Write("ping");
    ASSERT_TRUE(observer.Await([&] { return observer.BytesCount(id) >= 4; }));
    EXPECT_EQ("ping", observer.BytesOf(id));
    unsigned char reply[] = "pong";
    ASSERT_EQ(0, service->Send(id, reply, 4));
    EXPECT_EQ("pong", pty.Read(4));
    ASSERT_TRUE(AwaitReport(observer, Event::Sent, id));

    EXPECT_EQ(0, service->CloseSession(id));
    ASSERT_TRUE(AwaitReport(observer, Event::Disconnected, id));
    Fence();
    EXPECT_EQ(1, observer.Count(Event::Disconnected, id));
    EXPECT_EQ(1010, observer.EndStatus(id));
}

// The url's scheme picks the transport whatever its case; the device is the text after the last
// colon, here a path.
TEST_F(ServiceSerialPortTest, FullUrlNamesTheDeviceAfterTheLastColon) {
    PtyPair pty;
    uint64 id = 0;
    ASSERT_EQ(0, service->ConnectByFullUrl(L"SERIAL://Host:" + pty.Path(), &id, &option));
    ASSERT_TRUE(AwaitReport(observer, Event::Connected, id));
    pty.Write("by path");
    EXPECT_TRUE(observer.Await([&] { return observer.BytesCount(id) >= 7; }));
}

TEST_F(ServiceSerialPortTest, MissingDeviceEndsWithoutConnectingAndSaysWhyInTheLog) {
    VornTest::LogCapture log;
    uint64 id = 0;
    ASSERT_EQ(0, service->Connect(kSerialType, L"", MissingDevicePath(), &id, &option));
    ASSERT_TRUE(AwaitReport(observer, Event::Disconnected, id));
    EXPECT_EQ(0, observer.Count(Event::Connected, id));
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
