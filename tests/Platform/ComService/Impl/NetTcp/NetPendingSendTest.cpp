// The pending-send figures of the TCP, UDP and serial-port transports, at session, type and
// total scope, while a burst of Sends goes to a peer that does not read.

#include <gtest/gtest.h>

#include "Platform/ComService/ComSerialPortSessionOption.h"
#include "Platform/ComService/Support/NetServiceSupport.h"
#include "Platform/ComService/Support/PtyPair.h"

namespace Vorn {
namespace {

using namespace NetTest;

class PendingSendTest : public ::testing::TestWithParam<int> {};

TEST_P(PendingSendTest, FiguresEqualWhatWasAcceptedLessWhatWasReported) {
    const int type = GetParam();
    NetService service;
    ASSERT_EQ(0, service->AddIoService(7));
    // The peer never reads.
    RawSocket rawListener = RawListen(AF_INET, "127.0.0.1", 0);
    RawSocket receiver = RawBound(AF_INET, SOCK_DGRAM, "127.0.0.1", 0);
    SerialPortTest::PtyPair pty;
    ComSerialPortSessionOption line;
    line.SetBauRate(9600);
    uint64 id = 0;
    if (type == 7) {
        ASSERT_EQ(0, service->Connect(type, L"", pty.Name(), &id, &line));
    } else {
        const unsigned short port = LocalPort(type == 4 ? rawListener.Fd() : receiver.Fd());
        ASSERT_EQ(0, service->Connect(type, L"127.0.0.1", std::to_wstring(port), &id, nullptr));
    }
    RawSocket peer;
    if (type == 4) peer = RawAccept(rawListener);
    ASSERT_TRUE(
        service.events.Await([&] { return service.events.Count(Event::Connected, id) == 1; }));

    const uint64 size = type == 5 ? 100000 : (1 << 20);
    std::vector<unsigned char> buffer(size, 'p');
    uint64 accepted = 0;
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(0, service->Send(id, buffer.data(), size));
        ++accepted;
        // Reports run meanwhile on the transport's thread: a figure lies between what is left
        // once every report seen before it is taken off, and once those seen after it are, less
        // the one report that may be under way.
        const uint64 before = service.events.ReportsOf(id).size();
        const uint64 figures[] = {service->GetPendingSendCount(id),
                                  service->GetPendingSendCountByType(type),
                                  service->GetTotalPendingSendCount(),
                                  service->GetPendingSendBytes(id) / size,
                                  service->GetPendingSendBytesByType(type) / size,
                                  service->GetTotalPendingSendBytes() / size};
        const uint64 after = service.events.ReportsOf(id).size();
        for (const uint64 figure : figures) {
            ASSERT_LE(figure, accepted - before) << "after Send " << i;
            ASSERT_GE(figure + 1, accepted - after) << "after Send " << i;
        }
    }
    ASSERT_EQ(0, service->CloseSession(id));
    ASSERT_TRUE(service.events.Await([&] { return service.events.ReportCount(id) == accepted; }));
    EXPECT_EQ(0u, service->GetTotalPendingSendCount());
    EXPECT_EQ(0u, service->GetTotalPendingSendBytes());
}

INSTANTIATE_TEST_SUITE_P(Transports, PendingSendTest, ::testing::Values(4, 5, 7),
                         [](const ::testing::TestParamInfo<int>& caseInfo) {
                             return std::string(caseInfo.param == 4   ? "Tcp"
                                                : caseInfo.param == 5 ? "Udp"
                                                                      : "Serial");
                         });

}  // namespace
}  // namespace Vorn
