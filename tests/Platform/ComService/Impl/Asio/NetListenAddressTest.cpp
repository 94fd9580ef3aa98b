/*
 * Checks which texts are taken as listen addresses and what a listener opened from such a text
 * does. Bad texts are offered to a service, which must refuse each of them and then start with
 * nothing listening; good ones are only put to IsValid. The parameterized test asks for port 0
 * over TCP (type 4) and UDP (type 5), takes the port the system chose from the listen report, and
 * reaches the listener there from a plain socket.
 */
#include "Platform/ComService/Impl/Asio/ComAsioListenAddress.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

#include "Bases/Text.h"

#include "Platform/ComService/Support/NetServiceSupport.h"

namespace Vorn {
namespace {

using namespace NetTest;

// Whether a TCP connect to `host`:`port` is taken; false when it is refused.
bool TcpReaches(int family, const char* host, unsigned short port) {
    try {
        RawConnect(family, host, port);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

TEST(ListenAddressTest, TextsThatAreNotListenAddressesAreRefusedAndNothingListens) {
    // "4294972296" wraps to 5000 in 32 bits; it must not listen there.
    const wchar_t* refused[] = {L"",
                                L"abc",
                                L"-1",
                                L"+5000",
                                L" 5000",
                                L"5000 ",
                                L"70000",
                                L"65536",
                                L"4294972296",
                                L"12abc",
                                L"localhost:5000",
                                L"::1:5000",
                                L"[::1]",
                                L"127.0.0.1:",
                                L"127.0.0.1:-1",
                                L"127.1:5000",
                                L"[127.0.0.1]:5000",
                                L"[::1]:70000",
                                L":5000"};
    NetService service;
    for (int type : {4, 5}) {
        for (const wchar_t* text : refused) {
            SCOPED_TRACE(std::to_string(type) + " \"" + tcs_to_mbs(text) + "\"");
            EXPECT_EQ(104, service->AddListener(type, text));
        }
    }
    // Start still gives 0 because no listener was kept. The empty list of listen reports shows
    // that a refused text left nothing behind, not even under a wrapped port number.
    EXPECT_EQ(0, service->Start());
    EXPECT_TRUE(service.events.ListenAddresses().empty());
    EXPECT_EQ(0u, service->GetSessionCount());
}

TEST(ListenAddressTest, PlainPortsAndNumericHostsAreTaken) {
    // Covers both ends of the port range, 0 and 65535, and leading zeros. No service is made here,
    // so it does not matter whether a port such as 80 is free or needs rights.
    for (const wchar_t* text : {L"0", L"5000", L"65535", L"0.0.0.0:1", L"127.0.0.1:65535",
                                L"[::]:0", L"[::1]:80", L"00080"}) {
        EXPECT_TRUE(ComAsioListenAddress::IsValid(text)) << tcs_to_mbs(text);
    }
}

// One form of port 0 and the way to reach it. The host can differ from the one in the text: a
// listener on [::]:0 is reached at ::1.
struct ChosenPortCase {
    int type;
    const wchar_t* text;
    const char* host;  // where a peer reaches the listener
    int family;
};

class ChosenPortTest : public ::testing::TestWithParam<ChosenPortCase> {};

TEST_P(ChosenPortTest, PortZeroListensWhereAskedAndReportsThePortTheSystemChose) {
    const ChosenPortCase c = GetParam();
    if (c.family == AF_INET6 && !HasIpv6Loopback()) GTEST_SKIP() << "no ::1 here";
    NetService service;
    ASSERT_EQ(0, service->AddListener(c.type, c.text));
    ASSERT_EQ(0, service->Start());
    // The listener is keyed by the text given: starting again finds it listening already.
    EXPECT_EQ(0, service->Start());
    // One report although Start ran twice. A second socket opened for port 0 would have brought a
    // second report.
    ASSERT_EQ(1u, service.events.ListenAddresses().size());
    const std::wstring reported = service.events.ListenAddresses()[0];
    const unsigned short port = PortOf(reported);
    ASSERT_NE(0, port);
    EXPECT_EQ(ComAsioListenAddress::WithPort(c.text, port), reported);

    if (c.type == 4) {
        EXPECT_TRUE(TcpReaches(c.family, c.host, port));
        // A TCP connect can complete before the listening side has accepted it, so the accepted
        // session is awaited.
        ASSERT_TRUE(service.events.Await([&] { return service.events.AcceptedIds().size() == 1; }));
        // Bound to the loopback address only, not to every interface.
        if (std::string(c.host) == "127.0.0.1" && std::wstring(c.text) != L"0") {
            EXPECT_FALSE(TcpReaches(AF_INET, "127.0.0.2", port));
        }
    } else {
        // A UDP listener has its one session by the time Start returns, with no peer needed, so
        // nothing is awaited here.
        ASSERT_EQ(1u, service.events.AcceptedIds().size());
        const uint64 id = service.events.AcceptedIds()[0];
        std::wstring address, portText;
        ASSERT_EQ(0, service->GetSessionLocalAddress(id, address, portText));
        // The session must name the port the system chose, not the 0 that was asked for.
        EXPECT_EQ(std::to_wstring(port), portText);
        RawSocket sender(VornTest::OpenSocket(c.family, SOCK_DGRAM));
        socklen_t length = 0;
        sockaddr_storage to = Address(c.family, c.host, port, length);
        // Five bytes go out, without the terminating zero. The datagram is delivered on another
        // path than this call, hence the wait that follows.
        ASSERT_EQ(5, sendto(sender.Fd(), "hello", 5, 0, reinterpret_cast<sockaddr*>(&to), length));
        EXPECT_TRUE(service.events.Await([&] { return service.events.BytesOf(id) == "hello"; }));
    }
    // The key is still the text given, with its port 0, and not the reported address.
    EXPECT_EQ(0, service->RemoveListener(c.type, c.text));
}

INSTANTIATE_TEST_SUITE_P(Forms, ChosenPortTest,
                         ::testing::Values(ChosenPortCase{4, L"0", "127.0.0.1", AF_INET},
                                           ChosenPortCase{4, L"127.0.0.1:0", "127.0.0.1", AF_INET},
                                           ChosenPortCase{4, L"[::1]:0", "::1", AF_INET6},
                                           ChosenPortCase{4, L"[::]:0", "::1", AF_INET6},
                                           ChosenPortCase{5, L"0", "127.0.0.1", AF_INET},
                                           ChosenPortCase{5, L"127.0.0.1:0", "127.0.0.1", AF_INET},
                                           ChosenPortCase{5, L"[::1]:0", "::1", AF_INET6}),
                         [](const ::testing::TestParamInfo<ChosenPortCase>& caseInfo) {
                             // "Tcp_127_0_0_1_0": the transport and the address text.
                             std::string name = caseInfo.param.type == 4 ? "Tcp" : "Udp";
                             // Test names may hold only letters, digits and underscores, so any
                             // other character becomes an underscore: type 4 with [::1]:0 gives
                             // Tcp___1__0. The names must stay distinct within the suite.
                             for (const wchar_t* c = caseInfo.param.text; *c != 0; ++c) {
                                 name += std::iswalnum(*c) ? static_cast<char>(*c) : '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace Vorn
