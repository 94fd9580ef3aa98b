/*
 * Checks what a serial transport hands out when asked for a session or a listener, and that asking
 * for either leaves the transport unstarted. Both tests work through base-class pointers: the
 * first looks at the concrete types and the initial state, the second drives one listener with an
 * observer attached. Nothing here connects, so no device is needed.
 */
#include "Platform/ComService/Impl/SerialPort/ComSerialPortIoService.h"

#include <gtest/gtest.h>

#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComListenerObserver.h"
#include "Platform/ComService/Impl/ComSession.h"
#include "Platform/ComService/Impl/SerialPort/ComSerialPortListener.h"
#include "Platform/ComService/Impl/SerialPort/ComSerialPortSession.h"

namespace Vorn {
namespace {

class SilentListenerObserver : public ComListenerObserver {
public:
    int OnListenStarted(ComListener*) override { return ++calls; }
    int OnListenStopped(ComListener*) override { return ++calls; }
    int OnSessionAccepted(ComListener*, boost::shared_ptr<ComSession>) override { return ++calls; }
    // Shared by the three callbacks, so one comparison with 0 rules out every kind of report.
    int calls = 0;
};

TEST(ComSerialPortIoServiceTest, MakesSerialListenersAndSessions) {
    ComSerialPortIoService transport(7);
    EXPECT_EQ(7, transport.GetType());
    EXPECT_EQ(L"serial://", transport.GetScheme());
    EXPECT_EQ(0, transport.IsStarted());

    const uint64 id = 0x5e71a1;
    boost::shared_ptr<ComSession> session;
    transport.CreateSession(session, &id);
    // The cast gives an empty pointer for a null session as well as for another type, and the
    // ASSERT ends the test before the lines below dereference it.
    ASSERT_TRUE(boost::dynamic_pointer_cast<ComSerialPortSession>(session));
    EXPECT_EQ(id, session->GetSessionId());
    EXPECT_EQ(&transport, session->GetIoService());
    EXPECT_EQ(ComSession::StatusCreated, session->GetStatus());

    boost::shared_ptr<ComListener> listener;
    transport.CreateListener(listener);
    ASSERT_TRUE(boost::dynamic_pointer_cast<ComSerialPortListener>(listener));
    EXPECT_EQ(&transport, listener->GetIoService());
    EXPECT_EQ(nullptr, listener->GetObserver());
    EXPECT_EQ(0, transport.IsStarted());
}

// Serial ports are not listened on: the listener records the address and tells nobody.
TEST(ComSerialPortIoServiceTest, ListenerOnlyStoresItsAddress) {
    ComSerialPortIoService transport(7);
    boost::shared_ptr<ComListener> listener;
    transport.CreateListener(listener);
    SilentListenerObserver observer;
    listener->SetObserver(&observer);

    EXPECT_EQ(L"", listener->GetAddress());
    EXPECT_EQ(0, listener->StartListen(L"ttyS0"));
    EXPECT_EQ(L"ttyS0", listener->GetAddress());
    // A second start with no stop in between also succeeds, and its address replaces the first.
    EXPECT_EQ(0, listener->StartListen(L"anything else"));
    EXPECT_EQ(L"anything else", listener->GetAddress());
    EXPECT_EQ(0, listener->StopListen());
    EXPECT_EQ(0, observer.calls);
    EXPECT_EQ(0, transport.IsStarted());
}

}  // namespace
}  // namespace Vorn
