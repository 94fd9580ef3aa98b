// vorncat over net.tls://: the certificates of the command line reach the listener and the
// connect, and bytes pass both ways.

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "Platform/ComService/Impl/NetTls/TlsTestSupport.h"
#include "VorncatProcess.h"

namespace {

using std::chrono::seconds;

// Certificates are made for the run, then a listener and a connector exchange two streams over
// TLS. A last run without a certificate checks that listening is turned down.
TEST(VorncatTls, PipesBothWaysWithTheCertificatesOfTheCommandLine) {
    // Skipping keeps a machine without the openssl program from reporting a failure.
    if (!Vorn::TlsTest::HasOpenssl()) GTEST_SKIP() << "no openssl program to make certificates";
    Vorn::TlsTest::Certificates certificates;
    ASSERT_TRUE(certificates.Made());
    const std::string port = std::to_string(FreePort(SOCK_STREAM));
    // The letters and lengths differ, so a stream that comes back to its own sender is noticed.
    const std::string toConnector(70000, 'c');
    const std::string toListener(90000, 'l');

    VorncatProcess listener;
    ASSERT_TRUE(
        listener.Start({"listen", "net.tls://" + port, "--cert", certificates.Path("server"),
                        "--key", certificates.Key("server"), "--timeout", "30"},
                       toConnector));
    ASSERT_TRUE(listener.WaitForError("vorncat: listening on", seconds(15))) << listener.Errors();
    VorncatProcess connector;
    // The count makes the connector stop after the listener's 70000 bytes; its close then ends the
    // listener, which has no count.
    ASSERT_TRUE(
        connector.Start({"connect", "net.tls://localhost:" + port, "--ca", certificates.Path("ca"),
                         "--count", std::to_string(toConnector.size()), "--timeout", "30"},
                        toListener));
    EXPECT_EQ(connector.Wait(seconds(40)), 0) << connector.Errors();
    EXPECT_EQ(listener.Wait(seconds(40)), 0) << listener.Errors();
    EXPECT_TRUE(listener.Output() == toListener) << listener.Output().size();
    EXPECT_TRUE(connector.Output() == toConnector) << connector.Output().size();

    // Without a certificate nothing listens.
    std::string errors;
    // The first listener has ended, so the port is not the obstacle. If this one did listen, the
    // timeout would end it with another code than 1.
    EXPECT_EQ(1, RunVorncat({"listen", "net.tls://" + port, "--timeout", "5"}, &errors));
    EXPECT_NE(errors.find("--cert and --key"), std::string::npos) << errors;
}

}  // namespace
