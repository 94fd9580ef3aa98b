// A build without TLS has no transport of type 8: it is refused as a number without a transport,
// and nothing of it reaches the other transports.
#include <gtest/gtest.h>

#include "Platform/ComService/ComService.h"

namespace {

TEST(ComNoTlsTest, TypeEightIsATypeWithoutATransport) {
    Vorn::ComService* service = nullptr;
    ASSERT_EQ(0, Vorn::CreateComService(service));
    EXPECT_EQ(102, service->AddIoService(8));
    EXPECT_EQ(1, service->RemoveIoService(8));
    EXPECT_EQ(1, service->AddListener(8, L"0"));
    Vorn::uint64 id = 0;
    Vorn::ComNetTlsSessionOption option;
    EXPECT_EQ(1, service->Connect(8, L"127.0.0.1", L"1", &id, &option));
    EXPECT_EQ(1, service->ConnectByFullUrl(L"net.tls://127.0.0.1:1", &id, &option));
    // TCP, which the secure sessions would share, is whole.
    EXPECT_EQ(0, service->AddIoService(4));
    EXPECT_EQ(0, service->AddListener(4, L"0"));
    EXPECT_EQ(0, Vorn::DestroyComService(service));
}

}  // namespace
