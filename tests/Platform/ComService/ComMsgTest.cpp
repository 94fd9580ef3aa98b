/*
 * Pins down the defaults of a message class that overrides nothing, and checks that copying or
 * assigning a message carries its service along.
 */
#include "Platform/ComService/ComMsg.h"

#include <gtest/gtest.h>

#include "Platform/ComService/ComService.h"

namespace {

using Vorn::uint64;

// The using-declarations make the two setters public here, so the tests can call them directly.
class BareMsg : public Vorn::ComMsg {
public:
    using ComMsg::SetService;
    using ComMsg::SetSession;
};

TEST(ComMsgTest, AMessageThatOverridesNothing) {
    BareMsg msg;
    unsigned char* data = nullptr;
    uint64 size = 0;
    EXPECT_EQ(1, msg.Marshal(data, size));
    // The default Marshal answers 1 without supplying a buffer.
    EXPECT_EQ(nullptr, data);
    unsigned char byte = 0;
    EXPECT_EQ(1, msg.Unmarshal(&byte, 1));
    EXPECT_EQ(0, msg.IsVariableLength());
    msg.Execute();
    EXPECT_EQ(nullptr, msg.GetService());
    EXPECT_EQ(0u, msg.GetSessionId());
    // A null session is accepted and leaves the id at 0.
    msg.SetSession(nullptr);
    EXPECT_EQ(0u, msg.GetSessionId());
}

TEST(ComMsgTest, CopiesCarryTheService) {
    Vorn::ComService* service = nullptr;
    ASSERT_EQ(0, Vorn::CreateComService(service));
    BareMsg msg;
    msg.SetService(service);
    BareMsg copy(msg);
    EXPECT_EQ(service, copy.GetService());
    BareMsg assigned;
    assigned = msg;
    EXPECT_EQ(service, assigned.GetService());
    Vorn::DestroyComService(service);
}

}  // namespace
