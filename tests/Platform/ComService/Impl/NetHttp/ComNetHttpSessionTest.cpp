/*
 * Drives the net.http transport, type 6, from the inside out: first the transport alone, then a
 * listener and a session it creates, and last all of it behind a ComService. The calls succeed,
 * yet nothing runs, connects or reports. The first three tests therefore pair a return value of 0
 * with a state that stays unchanged, and the listener and session tests end by checking that a
 * counting observer is still at zero. The service test does the same with recorded lines, and
 * shows where the service's answers differ from the session's own.
 */
#include "Platform/ComService/Impl/NetHttp/ComNetHttpSession.h"

#include <gtest/gtest.h>

#include "Platform/ComService/ComService.h"
#include "Platform/ComService/Impl/ComListenerObserver.h"
#include "Platform/ComService/Impl/ComSessionObserver.h"
#include "Platform/ComService/Impl/NetHttp/ComNetHttpIoService.h"
#include "Platform/ComService/Impl/NetHttp/ComNetHttpListener.h"
#include "Platform/ComService/Impl/ServiceFixture.h"

namespace {

using Vorn::uint64;

// Counts every report; the placeholder must never make one.
class CountingObserver : public Vorn::ComListenerObserver, public Vorn::ComSessionObserver {
public:
    int OnListenStarted(Vorn::ComListener*) override { return ++reports; }
    int OnListenStopped(Vorn::ComListener*) override { return ++reports; }
    int OnSessionAccepted(Vorn::ComListener*, boost::shared_ptr<Vorn::ComSession>) override {
        return ++reports;
    }
    int OnSessionConnected(boost::shared_ptr<Vorn::ComSession>) override { return ++reports; }
    int OnSessionDisconnected(boost::shared_ptr<Vorn::ComSession>) override { return ++reports; }
    int OnSessionReceived(boost::shared_ptr<Vorn::ComSession>, unsigned char*, uint64) override {
        return ++reports;
    }
    int OnSessionSent(const boost::shared_ptr<Vorn::ComSession>&, unsigned char*, uint64,
                      uint64) override {
        return ++reports;
    }
    int OnSessionSendCanceled(const boost::shared_ptr<Vorn::ComSession>&, unsigned char*, uint64,
                              uint64) override {
        return ++reports;
    }
    // One counter serves listener and session reports alike, so a single comparison with 0 rules
    // out both kinds.
    int reports = 0;
};

class TestOption : public Vorn::ComSessionOption {};

TEST(ComNetHttpTest, TheTransportHasItsSchemeAndNeverRuns) {
    Vorn::ComNetHttpIoService transport(6);
    EXPECT_EQ(6, transport.GetType());
    EXPECT_EQ(L"net.http://", transport.GetScheme());
    EXPECT_EQ(0, transport.IsStarted());
    // Start answers 0 for success although IsStarted stays 0, so a caller cannot take the return
    // value as proof that the transport runs.
    EXPECT_EQ(0, transport.Start());
    EXPECT_EQ(0, transport.IsStarted());
    transport.Stop();
}

TEST(ComNetHttpTest, AListenerStoresItsAddressAndReportsNothing) {
    Vorn::ComNetHttpIoService transport(6);
    boost::shared_ptr<Vorn::ComListener> listener;
    transport.CreateListener(listener);
    ASSERT_TRUE(listener);
    const auto concrete = boost::dynamic_pointer_cast<Vorn::ComNetHttpListener>(listener);
    ASSERT_TRUE(concrete);
    // shared_from_this works only while a shared_ptr owns the object, so this also proves that
    // CreateListener set up that ownership.
    EXPECT_EQ(concrete, concrete->shared_from_this());
    CountingObserver observer;
    listener->SetObserver(&observer);
    EXPECT_EQ(L"", listener->GetAddress());
    EXPECT_EQ(0, listener->StartListen(L"8080"));
    EXPECT_EQ(L"8080", listener->GetAddress());
    EXPECT_EQ(0, listener->StopListen());
    EXPECT_EQ(0, observer.reports);
}

TEST(ComNetHttpTest, ASessionAnswersEverySlotAtOnceAndReportsNothing) {
    Vorn::ComNetHttpIoService transport(6);
    const uint64 wanted = Vorn::NewSessionId();
    boost::shared_ptr<Vorn::ComSession> session;
    transport.CreateSession(session, &wanted);
    ASSERT_TRUE(session);
    EXPECT_EQ(wanted, session->GetSessionId());
    CountingObserver observer;
    session->SetObserver(&observer);
    TestOption option;

    EXPECT_EQ(0, session->IsLocal());
    EXPECT_EQ(0, session->Connect(L"host", L"80", &option));
    // Compared by address: the session hands back the very pointer it was given, which is why an
    // empty option type is enough.
    EXPECT_EQ(&option, session->GetOption());
    EXPECT_EQ(101, session->GetStatus());
    EXPECT_EQ(0, session->Connect(L"host", L"80", nullptr)) << "status 101 allows it again";
    EXPECT_EQ(0, session->IsConnected());
    unsigned char byte = 1;
    EXPECT_EQ(0, session->Send(&byte, 1));
    EXPECT_EQ(0u, session->GetPendingSendBytes());
    EXPECT_EQ(0u, session->GetPendingSendCount());
    // Filled beforehand so that a failing address call that cleared or overwrote its outputs would
    // show up below.
    std::wstring address = L"a";
    std::wstring port = L"p";
    EXPECT_EQ(1003, session->GetRemoteAddress(address, port));
    EXPECT_EQ(1003, session->GetLocalAddress(address, port));
    EXPECT_EQ(L"a", address);
    EXPECT_EQ(L"p", port);
    EXPECT_EQ(0, session->Accept(nullptr));
    EXPECT_EQ(0, session->Close());
    EXPECT_EQ(101, session->GetStatus());
    EXPECT_EQ(0, observer.reports);
}

TEST(ComNetHttpTest, ThroughTheServiceItListensAndConnectsWithoutEvents) {
    Vorn::ComService* service = nullptr;
    ASSERT_EQ(0, Vorn::CreateComService(service));
    VornTest::RecordingObserver observer;
    service->SetObserver(&observer);
    EXPECT_EQ(0, service->AddIoService(6));
    EXPECT_EQ(0, service->AddListener(6, L"80"));
    EXPECT_EQ(0, service->Start());
    uint64 id = 0;
    // The id starts at 0, so a nonzero value afterwards must have come from the call.
    EXPECT_EQ(0, service->ConnectByFullUrl(L"net.http://host:80", &id, nullptr));
    EXPECT_NE(0u, id);
    EXPECT_EQ(1u, service->GetConnectingSessionCountByType(6)) << "it never connects";
    unsigned char byte = 1;
    // The service refuses with 1 while the session is still connecting, whereas the session called
    // directly accepts the same byte with 0.
    EXPECT_EQ(1, service->Send(id, &byte, 1));
    EXPECT_EQ(0, service->RemoveIoService(6));
    EXPECT_EQ(0u, service->GetSessionCount());
    // Checked after the removal, so it also covers the listener and the session that went away
    // with the transport: neither a stop nor a disconnect is reported.
    EXPECT_TRUE(observer.Lines().empty());
    Vorn::DestroyComService(service);
}

}  // namespace
