// The TLS transport against OpenSSL's own client and server, in both directions, and between two
// sessions of its own; certificates made by the test.

#include <gtest/gtest.h>

#include "Bases/Text.h"
#include "Platform/ComService/ComNetTlsSessionOption.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpSession.h"
#include "Platform/ComService/Impl/NetTls/ComNetTlsIoService.h"
#include "Platform/ComService/Impl/NetTls/ComNetTlsListener.h"
#include "Platform/ComService/Impl/NetTls/TlsTestSupport.h"
#include "Platform/ComService/Support/NetTestSupport.h"
#include "tests/Bases/LogCapture.h"

namespace Vorn {
namespace {

using namespace NetTest;
using namespace TlsTest;

// Runs real TLS handshakes between the transport and OpenSSL's s_server or s_client, raw sockets,
// or a second session of the same transport. The handshake tests get a port, connect, and learn
// the outcome from two places that are filled while the test runs on: the reports in the recorder
// and the records of a log capture. A failed handshake shows as a log record together with a
// Connected or Accepted report that never comes, so both are checked. Because the transport works
// on its own thread, exact counts are taken after a wait for the report or record that ends the
// exchange.
class TlsTest : public ::testing::Test {
protected:
    TlsTest() : transport(new ComNetTlsIoService(8)) {}
    void SetUp() override {
        // The skip leaves SetUp at once and the test body does not run, but the destructor still
        // does, so it must cope with a listener that was never created.
        if (!HasOpenssl()) GTEST_SKIP() << "no openssl program (scripts/install-deps installs it)";
        ASSERT_TRUE(certificates.Made());
    }
    // The transport is stopped first, then the references to accepted sessions and to the listener
    // are dropped while the transport object still exists. Without ForgetAccepted the sessions
    // would live on in the recorder, which is destroyed after the transport.
    ~TlsTest() override {
        transport->Stop();
        recorder.ForgetAccepted();
        listener.reset();
    }

    std::wstring File(const std::string& path) { return mbs_to_tcs(path); }

    // A listener with the certificate `name`; its port, 0 on failure.
    unsigned short Listen(const std::string& name, bool requireClient = false) {
        transport->CreateListener(listener);
        listener->SetObserver(&recorder);
        ComNetTlsSessionOption option;
        option.SetCertificateFile(File(certificates.Path(name)));
        option.SetPrivateKeyFile(File(certificates.Key(name)));
        option.SetCaFile(File(certificates.Path("ca")));
        option.SetRequireClientCertificate(requireClient);
        // The certificate has to be in place before listening starts, since StartListen refuses
        // without one. A refusal here becomes port 0, the same value ListenOnFreePort gives on
        // failure, so callers need one check. The cast throws if the listener does not take accept
        // options.
        if (dynamic_cast<ComAcceptOptionTaker&>(*listener).SetAcceptOption(&option) != 0) return 0;
        return ListenOnFreePort(*listener);
    }

    // The host name is left unset, so the certificate is checked against the host given to Connect
    // unless the test sets another name.
    ComNetTlsSessionOption ClientOption(bool withCertificate) {
        ComNetTlsSessionOption option;
        option.SetCaFile(File(certificates.Path("ca")));
        if (withCertificate) {
            option.SetCertificateFile(File(certificates.Path("client")));
            option.SetPrivateKeyFile(File(certificates.Key("client")));
        }
        return option;
    }

    boost::shared_ptr<ComSession> NewClient() {
        boost::shared_ptr<ComSession> session;
        transport->CreateSession(session, nullptr);
        // The observer is set before the session is handed out, so it is in place before Connect
        // can cause a report.
        session->SetObserver(&recorder);
        return session;
    }

    bool AwaitEnd(uint64 id) {
        // Waiting for at least one report, not exactly one, lets a duplicate end the wait at once;
        // the tests then compare the count with 1. Count locks again inside Await, which works
        // because the recorder's mutex is recursive.
        return recorder.Await([&] { return recorder.Count(Event::Disconnected, id) >= 1; });
    }

    // Members are destroyed in reverse order: listener, transport, recorder, certificates. The
    // recorder is handed out as a plain pointer, so it must stay declared before the transport and
    // the listener that may still use it.
    Certificates certificates;
    Recorder recorder;
    std::unique_ptr<ComNetTlsIoService> transport;
    boost::shared_ptr<ComListener> listener;
};

TEST_F(TlsTest, ClientAgainstOpensslServer) {
    const struct {
        const char* name;
        const char* serverCertificate;
        bool serverAsksForCertificate;
        bool clientCertificate;
        const wchar_t* checkedName;  // empty: the host connected to
        const char* host;
        const wchar_t* logHas;  // empty: the connect succeeds
    } cases[] = {
        {"good certificate, by address", "server", false, false, L"", "127.0.0.1", L""},
        {"good certificate, by name", "server", false, false, L"", "localhost", L""},
        {"mutual TLS", "server", true, true, L"", "127.0.0.1", L""},
        {"expired certificate", "expired", false, false, L"", "127.0.0.1",
         L"certificate has expired"},
        {"wrong host name", "server", false, false, L"elsewhere.example", "127.0.0.1",
         L"hostname mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the record counts below to this case alone.
        VornTest::LogCapture log;
        const unsigned short port = FreePort(SOCK_STREAM);
        std::vector<std::string> arguments{"s_server",
                                           "-accept",
                                           "127.0.0.1:" + std::to_string(port),
                                           "-cert",
                                           certificates.Path(c.serverCertificate),
                                           "-key",
                                           certificates.Key(c.serverCertificate)};
        if (c.serverAsksForCertificate) {
            // With a capital V, s_server rejects a client that has no certificate; the lower-case
            // option would only ask for one. The last of the three, -CAfile, takes the path pushed
            // after the loop.
            for (const char* argument : {"-Verify", "1", "-CAfile"}) arguments.push_back(argument);
            arguments.push_back(certificates.Path("ca"));
        }
        OpensslPeer server(arguments);
        ASSERT_TRUE(server.Started());
        // s_server prints ACCEPT once it is listening; a connect made earlier could be refused and
        // fail the case for the wrong reason.
        ASSERT_TRUE(server.AwaitOutput("ACCEPT")) << server.Output();

        ComNetTlsSessionOption option = ClientOption(c.clientCertificate);
        option.SetHostName(c.checkedName);
        auto client = NewClient();
        const uint64 id = client->GetSessionId();
        // Zero means only that the attempt has begun. The expired and wrong-name cases get 0 here
        // too, and their failure arrives later as a Disconnected report.
        ASSERT_EQ(0, client->Connect(mbs_to_tcs(c.host), std::to_wstring(port), &option));
        // Either report ends the wait, so a case that fails unexpectedly is seen at once instead
        // of after the full bound.
        ASSERT_TRUE(recorder.Await([&] {
            return recorder.Count(Event::Connected, id) + recorder.Count(Event::Disconnected, id) >
                   0;
        }));
        // A connect that fails in the handshake reports Disconnected without a Connected before
        // it, leaves the session closed and logs one record that holds the reason.
        if (*c.logHas != L'\0') {
            EXPECT_EQ(0, recorder.Count(Event::Connected, id));
            EXPECT_EQ(ComSession::StatusClosed, client->GetStatus());
            ASSERT_EQ(1u, log.Records().size());
            EXPECT_NE(std::wstring::npos, log.Records()[0].text.find(c.logHas)) << log.Texts();
            continue;
        }
        // The wait above may have ended on a Disconnected report, so success is confirmed before
        // anything is sent.
        ASSERT_EQ(1, recorder.Count(Event::Connected, id)) << log.Texts();
        std::string hello = "hello from the client\n";
        ASSERT_EQ(0, client->Send(reinterpret_cast<unsigned char*>(&hello[0]), hello.size()));
        EXPECT_TRUE(server.AwaitOutput(hello)) << server.Output();
        // Without -quiet, s_server takes certain letters at the start of an input line as
        // commands, Q for instance, so a changed text must not begin with one of them.
        server.Write("hello from the server\n");
        EXPECT_TRUE(recorder.Await([&] {
            return recorder.BytesOf(id).find("hello from the server") != std::string::npos;
        }));
        ASSERT_EQ(0, client->Close());
        ASSERT_TRUE(AwaitEnd(id));
        // Once the test holds the only reference, no queued work can still use the hello buffer or
        // add a report, so the counts that follow are final and the buffer may go out of scope.
        ASSERT_TRUE(AwaitIdle(client));
        EXPECT_EQ(1, recorder.Count(Event::Disconnected, id));
        EXPECT_EQ(1, recorder.Count(Event::Sent, id));
        EXPECT_TRUE(log.Records().empty()) << log.Texts();
    }
}

TEST_F(TlsTest, ListenerAgainstOpensslClient) {
    const struct {
        const char* name;
        const char* serverCertificate;
        bool requireClient;
        bool clientCertificate;
        const char* checkedName;
        bool accepted;
    } cases[] = {
        {"good certificate", "server", false, false, "localhost", true},
        {"mutual TLS", "server", true, true, "localhost", true},
        {"expired certificate", "expired", false, false, "localhost", false},
        {"wrong host name", "server", false, false, "elsewhere.example", false},
        {"client without the required certificate", "server", true, false, "localhost", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VornTest::LogCapture log;
        // Sessions of earlier cases would otherwise satisfy the wait for an accepted session, be
        // picked as element 0, or break the check that none was accepted.
        recorder.ForgetAccepted();
        const unsigned short port = Listen(c.serverCertificate, c.requireClient);
        ASSERT_NE(0, port);
        // By default s_client carries on after a failed certificate check; -verify_return_error
        // makes it give up, which the expired and wrong-name cases rely on. -quiet also keeps it
        // running when its input ends and stops it from reading input letters as commands.
        std::vector<std::string> arguments{"s_client",
                                           "-connect",
                                           "127.0.0.1:" + std::to_string(port),
                                           "-CAfile",
                                           certificates.Path("ca"),
                                           "-verify_return_error",
                                           "-verify_hostname",
                                           c.checkedName,
                                           "-quiet"};
        if (c.clientCertificate) {
            for (const std::string& argument : {std::string("-cert"), certificates.Path("client"),
                                                std::string("-key"), certificates.Key("client")}) {
                arguments.push_back(argument);
            }
        }
        OpensslPeer client(arguments);
        ASSERT_TRUE(client.Started());
        if (!c.accepted) {
            // In the expired and wrong-name cases s_client itself turns the listener down; in the
            // last case the listener turns the client down. Both must end in a non-zero exit.
            EXPECT_NE(0, client.AwaitExit()) << client.Output();
            // The handshake's end is logged once the listener has seen it.
            EXPECT_TRUE(Eventually([&] { return !log.Records().empty(); }));
            EXPECT_NE(std::wstring::npos, log.Texts().find("TLS handshake with 127.0.0.1"));
            // This is checked after the log record because before the handshake has ended the list
            // would be empty in any case.
            EXPECT_TRUE(recorder.Accepted().empty());
        } else {
            ASSERT_TRUE(recorder.Await([&] { return !recorder.Accepted().empty(); }))
                << client.Output();
            auto session = recorder.Accepted()[0];
            const uint64 id = session->GetSessionId();
            std::string ping = "ping from the listener\n";
            ASSERT_EQ(0, session->Send(reinterpret_cast<unsigned char*>(&ping[0]), ping.size()));
            EXPECT_TRUE(client.AwaitOutput(ping)) << client.Output();
            client.Write("pong from the client\n");
            EXPECT_TRUE(recorder.Await([&] {
                return recorder.BytesOf(id).find("pong from the client") != std::string::npos;
            }));
            // The listener's side closes first, and s_client must take that as an orderly end and
            // exit with 0.
            ASSERT_EQ(0, session->Close());
            ASSERT_TRUE(AwaitEnd(id));
            EXPECT_EQ(0, client.AwaitExit());
            EXPECT_EQ(1, recorder.Count(Event::Disconnected, id));
            EXPECT_TRUE(log.Records().empty()) << log.Texts();
        }
        // The next case's Listen puts a new listener in this member, so the old one stops
        // listening first.
        listener->StopListen();
    }
}

TEST_F(TlsTest, PlainTcpPeerOnTheTlsPortNeverBecomesASession) {
    VornTest::LogCapture log;
    const unsigned short port = Listen("server");
    ASSERT_NE(0, port);
    RawSocket plain = RawConnect(AF_INET, "127.0.0.1", port);
    // These bytes are no TLS record, so the handshake fails on them and the listener has to close
    // the connection, which the wait for the end of the stream confirms.
    SendAll(plain, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(AwaitEndOfStream(plain));
    EXPECT_TRUE(Eventually([&] { return log.Records().size() == 1; }));
    EXPECT_TRUE(recorder.Accepted().empty());
    // The listener goes on accepting.
    OpensslPeer client({"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile",
                        certificates.Path("ca"), "-verify_return_error", "-quiet"});
    EXPECT_TRUE(recorder.Await([&] { return recorder.Accepted().size() == 1; }));
}

TEST_F(TlsTest, SilentPeersEndTheHandshakeWithinTheTimeout) {
    VornTest::LogCapture log;
    // A client whose server accepts and never answers.
    RawSocket silentServer = RawListen(AF_INET, "127.0.0.1", 0);
    ComNetTlsSessionOption option = ClientOption(false);
    // The system completes the TCP connect from the listen backlog at once, so what the timeout
    // has to cut short here is the handshake, not the connect.
    option.SetConnectTimeout(300);
    auto client = NewClient();
    const uint64 id = client->GetSessionId();
    ASSERT_EQ(0, client->Connect(L"127.0.0.1", std::to_wstring(LocalPort(silentServer.Fd())),
                                 &option));
    // Holding the accepted socket open until the test ends means the peer never closes, which
    // leaves the timeout as the only thing that can end the handshake.
    RawSocket accepted = RawAccept(silentServer);
    ASSERT_TRUE(AwaitEnd(id));
    EXPECT_EQ(0, recorder.Count(Event::Connected, id));
    ASSERT_EQ(1u, log.Records().size());
    EXPECT_NE(std::wstring::npos, log.Records()[0].text.find(L"timed out")) << log.Texts();

    // A listener whose client connects and never says a word.
    transport->CreateListener(listener);
    // The listener is set up by hand because Listen has no parameter for the timeout. Set on an
    // accept option, the connect timeout limits the handshake of each incoming connection.
    listener->SetObserver(&recorder);
    ComNetTlsSessionOption accepting;
    accepting.SetCertificateFile(File(certificates.Path("server")));
    accepting.SetPrivateKeyFile(File(certificates.Key("server")));
    accepting.SetConnectTimeout(300);
    ASSERT_EQ(0, dynamic_cast<ComAcceptOptionTaker&>(*listener).SetAcceptOption(&accepting));
    const unsigned short port = ListenOnFreePort(*listener);
    ASSERT_NE(0, port);
    RawSocket silentClient = RawConnect(AF_INET, "127.0.0.1", port);
    EXPECT_TRUE(AwaitEndOfStream(silentClient));
    // The capture spans both halves of the test: the first record came from the client's timeout,
    // the second comes from the listener's.
    EXPECT_TRUE(Eventually([&] { return log.Records().size() == 2; }));
    EXPECT_NE(std::string::npos, log.Texts().find("no handshake in time")) << log.Texts();
    EXPECT_TRUE(recorder.Accepted().empty());
}

TEST_F(TlsTest, ListenerWithoutUsableCertificateDoesNotListen) {
    VornTest::LogCapture log;
    transport->CreateListener(listener);
    listener->SetObserver(&recorder);
    // No accept option has been set yet. In this test 105 is StartListen refusing and 104 is
    // SetAcceptOption refusing.
    EXPECT_EQ(105, listener->StartListen(L"127.0.0.1:0"));
    ComNetTlsSessionOption missing;
    missing.SetCertificateFile(L"/nonexistent/vorn-test.pem");
    missing.SetPrivateKeyFile(L"/nonexistent/vorn-test.key");
    auto& taker = dynamic_cast<ComAcceptOptionTaker&>(*listener);
    EXPECT_EQ(104, taker.SetAcceptOption(&missing));
    ComNetTcpSessionOption tcpOnly;
    // An option of the plain TCP type is refused as well, though it is a session option too.
    EXPECT_EQ(104, taker.SetAcceptOption(&tcpOnly));
    // Neither refused option may leave the listener able to start, so the answer is the same as
    // before them.
    EXPECT_EQ(105, listener->StartListen(L"127.0.0.1:0"));
    EXPECT_EQ(0, recorder.ListenStarted());
    // Four calls above are refused but three records are expected, so refusals and records do not
    // pair one to one.
    ASSERT_EQ(3u, log.Records().size());
    // The key file is named, its contents never.
    EXPECT_NE(std::wstring::npos, log.Texts().find("/nonexistent/vorn-test.pem"));
}

// Between two sessions of its own, a TLS session reports and counts its buffers as a TCP one.
TEST_F(TlsTest, SessionsOfTheirOwnReportEveryBufferOnceAndEndOnce) {
    const unsigned short port = Listen("server");
    ASSERT_NE(0, port);
    ComNetTlsSessionOption option = ClientOption(false);
    auto client = NewClient();
    const uint64 id = client->GetSessionId();
    std::vector<unsigned char> big = Pattern(1 << 20, 7);
    std::vector<unsigned char> small = Pattern(64, 8);
    // Queued while the connect and the handshake are under way.
    ASSERT_EQ(0, client->Connect(L"127.0.0.1", std::to_wstring(port), &option));
    ASSERT_EQ(0, client->Send(small.data(), small.size()));
    ASSERT_EQ(0, client->Send(big.data(), big.size()));
    // Nothing leaves the queue before the handshake is done, so both buffers still count: 2 sends
    // and 64 + 1048576 = 1048640 bytes.
    EXPECT_EQ(2u, client->GetPendingSendCount());
    EXPECT_EQ(small.size() + big.size(), client->GetPendingSendBytes());
    ASSERT_TRUE(recorder.Await([&] { return recorder.Accepted().size() == 1; }));
    const uint64 server = recorder.Accepted()[0]->GetSessionId();
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Sent, id) == 2; }));
    // A Sent report speaks for the client's side only; the other session may still be receiving,
    // so its bytes are awaited separately.
    ASSERT_TRUE(
        recorder.Await([&] { return recorder.BytesCount(server) == small.size() + big.size(); }));
    EXPECT_EQ(AsString(small) + AsString(big), recorder.BytesOf(server));
    const auto events = recorder.EventsOf(id);
    EXPECT_EQ(Event::Connected, events[0].kind);
    // Comparing addresses, not contents, shows that the caller gets back the very buffers it
    // passed, in the order of the Sends.
    EXPECT_EQ(small.data(), events[1].data);
    EXPECT_EQ(big.data(), events[2].data);
    EXPECT_EQ(0u, client->GetPendingSendCount());

    // The peer's close ends the session once; buffers queued at the end come back canceled.
    {
        // While the gate holds the run thread, the peer's close, the Send and the client's close
        // all queue up and then run in one go. The braces matter: the gate opens when it goes out
        // of scope, and the waits below need the thread running.
        RunThreadGate gate(*transport);
        ASSERT_EQ(0, recorder.Accepted()[0]->Close());
        ASSERT_EQ(0, client->Send(big.data(), big.size()));
        ASSERT_EQ(0, client->Close());
    }
    ASSERT_TRUE(AwaitEnd(id));
    ASSERT_TRUE(AwaitEnd(server));
    ASSERT_TRUE(AwaitIdle(client));
    EXPECT_EQ(1, recorder.Count(Event::Disconnected, id));
    EXPECT_EQ(1, recorder.Count(Event::Disconnected, server));
    // The last buffer may be reported as sent or as canceled, so the two kinds are added: 2 from
    // the first part and 1 from here. A total of 3 means none was lost or reported twice.
    EXPECT_EQ(3, recorder.Count(Event::Sent, id) + recorder.Count(Event::SendCanceled, id));
    EXPECT_EQ(0u, client->GetPendingSendBytes());
}

}  // namespace
}  // namespace Vorn
