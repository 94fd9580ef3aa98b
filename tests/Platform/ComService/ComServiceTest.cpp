/*
 * Checks the service through the return codes and output arguments of its calls: creation and
 * destruction, session ids, address texts, name resolution and the registry of transports. The
 * address and resolver tests call static functions and need no service, while the others create
 * one with CreateComService and end it with DestroyComService. Outputs are often preset to a
 * marker such as "before" or "stale", so that a value left alone can be told from one that was
 * written. One test opens real connections over the IPv6 loopback.
 */
#include "Platform/ComService/ComService.h"

#include <cwchar>

#include <gtest/gtest.h>
#include <boost/asio/ip/host_name.hpp>

#include "Platform/ComService/Support/RawSockets.h"

namespace {

using Vorn::ComService;
using Vorn::uint64;

// A name that the resolver refuses without asking anyone: its first label is too long.
const std::wstring kNoSuchHost = std::wstring(70, L'n') + L".invalid";

TEST(ComServiceTest, CreateAndDestroy) {
    ComService* service = nullptr;
    ASSERT_EQ(0, Vorn::CreateComService(service));
    ASSERT_NE(nullptr, service);
    EXPECT_EQ(nullptr, service->GetObserver());
    EXPECT_EQ(0, service->RemoveAllIoServices());
    EXPECT_EQ(0u, service->GetSessionCount());
    // Destroy takes the pointer by reference and sets it to null, which is why the repeated call
    // below is harmless and still returns 0.
    EXPECT_EQ(0, Vorn::DestroyComService(service));
    EXPECT_EQ(nullptr, service) << "a second Destroy must not free the service again";
    EXPECT_EQ(0, Vorn::DestroyComService(service));

    ComService* none = nullptr;
    EXPECT_EQ(0, Vorn::DestroyComService(none));
}

TEST(ComServiceTest, SessionIdsAreFreshAndReleasable) {
    uint64 first = Vorn::NewSessionId();
    uint64 second = Vorn::NewSessionId();
    EXPECT_NE(0u, first);
    EXPECT_NE(0u, second);
    EXPECT_NE(first, second);
    // Releasing an id also zeroes the caller's variable, so a released id cannot be used again by
    // mistake.
    Vorn::DestroySessionId(first);
    EXPECT_EQ(0u, first);
    Vorn::DestroySessionId(second);
    EXPECT_EQ(0u, second);
}

TEST(ComServiceTest, FullAddressesSplitAtTheLastColon) {
    struct Case {
        const wchar_t* fullAddress;
        // 1 when a colon was found; 0 when there is none, and then both outputs keep what they
        // held.
        int result;
        const wchar_t* address;
        const wchar_t* port;
    };
    const Case cases[] = {
        {L"host:80", 1, L"host", L"80"},
        {L"::1:80", 1, L"::1", L"80"},
        {L"[::1]:80", 1, L"::1", L"80"},
        {L"[fe80::1%1]:80", 1, L"fe80::1%1", L"80"},
        {L"[2001:db8::1]:", 1, L"2001:db8::1", L""},
        {L"[::1]", 1, L"[:", L"1]"},
        {L"[host]:80", 1, L"[host]", L"80"},
        {L"[127.0.0.1]:80", 1, L"[127.0.0.1]", L"80"},
        {L"net.tcp://[::1]:80", 1, L"net.tcp://[::1]", L"80"},
        {L"net.tcp://host:80", 1, L"net.tcp://host", L"80"},
        {L"net.tcp://host", 1, L"net.tcp", L"//host"},
        {L"host:", 1, L"host", L""},
        {L":80", 1, L"", L"80"},
        {L" host : port ", 1, L" host ", L" port "},
        {L"no colon", 0, L"before", L"before"},
        {L"", 0, L"before", L"before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fullAddress, c.fullAddress + wcslen(c.fullAddress)));
        std::wstring address = L"before";
        std::wstring port = L"before";
        EXPECT_EQ(c.result, ComService::FullAddressToAddressPort(c.fullAddress, address, port));
        EXPECT_EQ(c.address, address);
        EXPECT_EQ(c.port, port);
    }
}

TEST(ComServiceTest, JoiningAndSplittingGiveTheSameParts) {
    struct Case {
        std::wstring address;
        std::wstring port;
        std::wstring full;
    };
    // Joining adds brackets only around an IPv6 address: "a:b:c" has colons but gets none. It
    // still comes back whole, because "a:b:c:name" is cut at the last colon.
    const Case cases[] = {
        {L"127.0.0.1", L"5000", L"127.0.0.1:5000"}, {L"::1", L"80", L"[::1]:80"},
        {L"fe80::1%1", L"80", L"[fe80::1%1]:80"},   {L"", L"", L":"},
        {L"a:b:c", L"name", L"a:b:c:name"},         {L"host", L"", L"host:"},
    };
    for (const Case& part : cases) {
        SCOPED_TRACE(std::string(part.full.begin(), part.full.end()));
        // The old text must be replaced, not appended to.
        std::wstring full = L"old";
        EXPECT_EQ(1, ComService::AddressPortToFullAddress(part.address, part.port, full));
        EXPECT_EQ(part.full, full);
        std::wstring address;
        std::wstring port;
        ASSERT_EQ(1, ComService::FullAddressToAddressPort(full, address, port));
        EXPECT_EQ(part.address, address);
        EXPECT_EQ(part.port, port);
    }
}

TEST(ComServiceTest, ResolveAddressGivesNumericTexts) {
    std::list<std::wstring> addresses{L"stale"};
    EXPECT_EQ(0, ComService::ResolveAddress(L"127.0.0.1", addresses));
    EXPECT_EQ((std::list<std::wstring>{L"127.0.0.1"}), addresses);

    EXPECT_EQ(0, ComService::ResolveAddress(L"localhost", addresses));
    ASSERT_FALSE(addresses.empty());
    for (const std::wstring& address : addresses) {
        // Which loopback addresses come back, and in what order, depends on the machine, so either
        // family is accepted.
        EXPECT_TRUE(address == L"127.0.0.1" || address == L"::1");
    }

    addresses = {L"stale"};
    // A failed lookup returns 1 and still empties the list, so no stale address survives.
    EXPECT_EQ(1, ComService::ResolveAddress(kNoSuchHost, addresses));
    EXPECT_TRUE(addresses.empty());
}

TEST(ComServiceTest, LocalAddressesAreThoseOfTheHostName) {
    std::list<std::wstring> expected;
    const std::string name = boost::asio::ip::host_name();
    // The machine's own name may not resolve, so the expected result is measured here instead of
    // being taken as 0.
    const int expectedResult =
        ComService::ResolveAddress(std::wstring(name.begin(), name.end()), expected);
    std::list<std::wstring> addresses{L"stale"};
    EXPECT_EQ(expectedResult, ComService::GetLocalAddress(addresses));
    EXPECT_EQ(expected, addresses);
}

TEST(ComServiceTest, BracketedIpv6UrlsAndAddressesReachAPeerOnTheIpv6Loopback) {
    if (!Vorn::NetTest::HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    // Port 0 lets the system pick a free port, which is read back below for the connect texts.
    const Vorn::NetTest::RawSocket peer = Vorn::NetTest::RawListen(AF_INET6, "::1", 0);
    ASSERT_GE(peer.Fd(), 0);
    const std::wstring port = std::to_wstring(Vorn::NetTest::LocalPort(peer.Fd()));
    ComService* service = nullptr;
    ASSERT_EQ(0, Vorn::CreateComService(service));
    // Type 4 is the only transport added, so the net.tcp URL must lead to it just as the explicit
    // type does.
    ASSERT_EQ(0, service->AddIoService(4));
    uint64 byUrl = 0;
    uint64 byAddress = 0;
    EXPECT_EQ(0, service->ConnectByFullUrl(L"net.tcp://[::1]:" + port, &byUrl, nullptr));
    EXPECT_EQ(0, service->ConnectByFullAddress(4, L"[::1]:" + port, &byAddress, nullptr));
    // A Connect result of 0 does not show that the peer was reached; accepting one connection for
    // each of the two calls does.
    for (int connection = 0; connection < 2; ++connection) {
        EXPECT_GE(Vorn::NetTest::RawAccept(peer).Fd(), 0) << "connection " << connection;
    }
    Vorn::DestroyComService(service);
}

// A service of the placeholder transport alone: the registry's answers.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, Vorn::CreateComService(service)); }
    void TearDown() override { Vorn::DestroyComService(service); }
    ComService* service = nullptr;
};

TEST_F(ServiceTest, TransportsAreRegisteredOncePerType) {
    // 104 refuses a type that cannot be registered, 115 one that is registered already, and 1 the
    // removal of a valid type that is not registered. A removed type can be added again.
    for (int type : {-1, 1, 9}) EXPECT_EQ(104, service->AddIoService(type));
    EXPECT_EQ(0, service->AddIoService(6));
    EXPECT_EQ(115, service->AddIoService(6));
    EXPECT_EQ(104, service->RemoveIoService(0));
    EXPECT_EQ(1, service->RemoveIoService(5));
    EXPECT_EQ(0, service->RemoveIoService(6));
    EXPECT_EQ(1, service->RemoveIoService(6));
    EXPECT_EQ(0, service->AddIoService(6));
}

TEST_F(ServiceTest, DestroySessionIdReleasesOnlyIdsNoSessionHolds) {
    ASSERT_EQ(0, service->AddIoService(6));
    uint64 held = service->NewSessionId();
    const uint64 given = held;
    ASSERT_EQ(0, service->Connect(6, L"host", L"80", &held, nullptr));
    // While a session holds the id, the call returns 0 and leaves the variable alone; for an
    // unused id it returns 1 and zeroes it.
    EXPECT_EQ(0, service->DestroySessionId(held));
    EXPECT_EQ(given, held);
    uint64 unused = service->NewSessionId();
    EXPECT_EQ(1, service->DestroySessionId(unused));
    EXPECT_EQ(0u, unused);
}

TEST_F(ServiceTest, NullMessagesAreRefused) {
    ASSERT_EQ(0, service->AddIoService(6));
    uint64 id = 0;
    // With a live session and a registered type, only the null message is left as a reason for the
    // 104 results.
    ASSERT_EQ(0, service->Connect(6, L"host", L"80", &id, nullptr));
    EXPECT_EQ(104, service->SendMsg(id, nullptr));
    EXPECT_EQ(104, service->BroadcastMsg(nullptr));
    EXPECT_EQ(104, service->BroadcastMsgByType(6, nullptr));
}

}  // namespace
