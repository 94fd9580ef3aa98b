/*
 * Tests the vorncat command line from outside: the real binary is run with arguments and judged by
 * its exit code, standard output and standard error. The transfer tests start a listener, wait for
 * its listening line and only then start a connector, because a connect that finds no listener is
 * refused. The two parameterized suites take their cases from tables that are built before the
 * first test runs, so the ports and names in them are chosen by then.
 */
#include "VorncatProcess.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "Platform/ComService/Support/PtyPair.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Bytes of every value, in an order that shows a lost or swapped chunk.
std::string Payload(size_t size, unsigned int seed) {
    std::string bytes(size, '\0');
    // 131 is odd, so any 256 bytes in a row within a 512-byte block hold every value once, and i
    // >> 9 shifts each block by one more. With seed 1, bytes 0 and 1 are 1 and 132, while byte 512
    // is 2, so two neighbouring blocks that change places are noticed. The pattern repeats after
    // 131072 bytes.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + (i >> 9) + seed) & 0xFF);
    return bytes;
}

struct TwoWayCase {
    // Becomes the last part of the test's name, so it must be unique within the table.
    const char* name;
    std::string listenUrl;
    std::string connectUrl;
};

std::vector<TwoWayCase> TwoWayCases() {
    // The TCP listener is given a port alone and the connector a host as well; for shared memory
    // both sides use the same name.
    std::string port = std::to_string(FreePort(SOCK_STREAM));
    std::string name = UniqueName("pipe");
    return {
        {"tcp", "net.tcp://" + port, "net.tcp://127.0.0.1:" + port},
        {"shm", "shm://" + name, "shm://" + name},
    };
}

// gtest finds this by argument-dependent lookup and prints the name instead of the raw bytes of
// the struct.
void PrintTo(const TwoWayCase& pipe, std::ostream* out) { *out << pipe.name; }

class TwoWayPipe : public ::testing::TestWithParam<TwoWayCase> {};

// Each side's standard input comes out of the other side's standard output, whole and in order;
// each side reports its events and ends with 0.
TEST_P(TwoWayPipe, PassesStandardInputThroughBothWays) {
    const TwoWayCase& pipe = GetParam();
    // Both streams are larger than a default Linux pipe of 64 KiB, so they pass only while both
    // ends keep reading and writing. Different seeds and lengths keep one direction from being
    // taken for the other.
    std::string toConnector = Payload(150 * 1000, 1);
    std::string toListener = Payload(300 * 1000, 2);

    VorncatProcess listener;
    ASSERT_TRUE(listener.Start({"listen", pipe.listenUrl, "--timeout", "30"}, toConnector));
    ASSERT_TRUE(listener.WaitForError("vorncat: listening on", seconds(15))) << listener.Errors();

    VorncatProcess connector;
    // The count equals what the listener sends, so the connector ends by itself once it has
    // everything, and closes first. The listener has no count and ends because its peer has gone.
    ASSERT_TRUE(connector.Start({"connect", pipe.connectUrl, "--count",
                                 std::to_string(toConnector.size()), "--timeout", "30"},
                                toListener));
    // The connector is waited for first because its close is what ends the listener. A process
    // that hangs is killed and gives -1, which fails the check.
    EXPECT_EQ(connector.Wait(seconds(40)), 0) << connector.Errors();
    EXPECT_EQ(listener.Wait(seconds(40)), 0) << listener.Errors();

    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not hundreds of thousands
    // of binary bytes.
    EXPECT_TRUE(listener.Output() == toListener)
        << "listener got " << listener.Output().size() << " of " << toListener.size() << " bytes";
    EXPECT_TRUE(connector.Output() == toConnector) << "connector got " << connector.Output().size()
                                                   << " of " << toConnector.size() << " bytes";
    EXPECT_NE(listener.Errors().find("vorncat: accepted session"), std::string::npos)
        << listener.Errors();
    EXPECT_NE(listener.Errors().find("vorncat: disconnected session"), std::string::npos)
        << listener.Errors();
    // The connector closes first: the listener's end line says so.
    EXPECT_NE(listener.Errors().find("(status 1010, closed): closed by the peer"),
              std::string::npos)
        << listener.Errors();
    EXPECT_NE(connector.Errors().find("vorncat: connected session"), std::string::npos)
        << connector.Errors();
}

INSTANTIATE_TEST_SUITE_P(Transports, TwoWayPipe, ::testing::ValuesIn(TwoWayCases()),
                         [](const ::testing::TestParamInfo<TwoWayCase>& caseInfo) {
                             // Only the name is used: the port and the shared name differ from run
                             // to run, and a test name may hold only letters, digits and
                             // underscores.
                             return std::string(caseInfo.param.name);
                         });

// UDP is one-way: what the connecting side reads goes out as datagrams and comes out of the
// listener, which stops at its byte count.
TEST(VorncatUdp, SendsStandardInputAsDatagramsToTheListener) {
    // A datagram socket is used for the probe because UDP and TCP ports are separate: a port free
    // for one may be taken for the other.
    std::string port = std::to_string(FreePort(SOCK_DGRAM));
    std::string data = Payload(20 * 1000, 3);

    VorncatProcess listener;
    // The listener's own input is empty and closes at once, yet it must go on receiving until the
    // count is reached.
    ASSERT_TRUE(listener.Start({"listen", "net.udp://" + port, "--count",
                                std::to_string(data.size()), "--timeout", "30"}));
    ASSERT_TRUE(listener.WaitForError("vorncat: listening on", seconds(15))) << listener.Errors();

    VorncatProcess connector;
    ASSERT_TRUE(
        connector.Start({"connect", "net.udp://127.0.0.1:" + port, "--timeout", "30"}, data));
    EXPECT_EQ(connector.Wait(seconds(40)), 0) << connector.Errors();
    EXPECT_EQ(listener.Wait(seconds(40)), 0) << listener.Errors();
    // Equality asks for every datagram, in the order sent; a lost one would also keep the listener
    // from reaching its count.
    EXPECT_TRUE(listener.Output() == data)
        << "listener got " << listener.Output().size() << " of " << data.size() << " bytes";
}

TEST(VorncatHex, DumpsReceivedBytesToStandardOutput) {
    std::string port = std::to_string(FreePort(SOCK_STREAM));
    VorncatProcess listener;
    ASSERT_TRUE(listener.Start({"listen", "net.tcp://" + port, "--hex", "--timeout", "30"}));
    ASSERT_TRUE(listener.WaitForError("vorncat: listening on", seconds(15))) << listener.Errors();
    VorncatProcess connector;
    // The text is exactly 16 bytes, one full row of the dump. Its last byte, 0a, is not printable
    // and so appears as a dot in the text column.
    ASSERT_TRUE(connector.Start({"connect", "net.tcp://127.0.0.1:" + port}, "Hello, vorncat!\n"));
    EXPECT_EQ(connector.Wait(seconds(30)), 0) << connector.Errors();
    EXPECT_EQ(listener.Wait(seconds(30)), 0) << listener.Errors();
    EXPECT_EQ(listener.Output(),
              "00000000  48 65 6c 6c 6f 2c 20 76  6f 72 6e 63 61 74 21 0a  |Hello, vorncat!.|\n");
}

struct ExitCase {
    const char* name;
    std::vector<std::string> arguments;
    // In the cases below, 2 stands for a command line that is turned down, 1 for a device that
    // cannot be opened, 3 for a refused connect and 4 for a timeout.
    int code;
    std::string message;  // a part of what standard error must say
};

void PrintTo(const ExitCase& run, std::ostream* out) { *out << run.name; }

class VorncatExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(VorncatExit, EndsWithTheCodeAndSaysWhy) {
    const ExitCase& run = GetParam();
    std::string errors;
    // A run that hangs is killed after the default 20 seconds and returns -1, which matches no
    // case.
    EXPECT_EQ(RunVorncat(run.arguments, &errors), run.code) << errors;
    EXPECT_NE(errors.find(run.message), std::string::npos) << errors;
}

std::vector<ExitCase> ExitCases() {
    std::string closedPort = std::to_string(FreePort(SOCK_STREAM));
    std::string idlePort = std::to_string(FreePort(SOCK_STREAM));
    // Some inputs sit just where a check must act: 70000 is above the highest port, 65535, and
    // \xC3 opens a two-byte UTF-8 sequence that the string then cuts off. Messages with a unique
    // name are matched only up to "vorncat-test-", since the pid and counter after it vary.
    return {
        {"no_scheme", {"connect", "localhost:5000"}, 2, "is not a URL"},
        {"unknown_scheme", {"connect", "ftp://host:21"}, 2, "unknown scheme"},
        {"port_out_of_range", {"connect", "net.tcp://127.0.0.1:70000"}, 2, "bad port"},
        {"connect_without_host", {"connect", "net.tcp://5000"}, 2, "names no host"},
        {"listen_on_a_host", {"listen", "net.tcp://10.1.2.3:5000"}, 2, "every IPv4 interface"},
        {"empty_shm_name", {"listen", "shm://"}, 2, "names no listener"},
        {"name_not_utf8", {"listen", "shm://caf\xC3"}, 2, "not UTF-8"},
        {"heap_outside_one_process", {"connect", "heap://x"}, 2, "in-process"},
        {"unknown_option", {"listen", "net.tcp://5000", "--bogus"}, 2, "unknown option --bogus"},
        {"bad_parity", {"connect", "serial://ttyS0", "--parity", "mark"}, 2, "bad value 'mark'"},
        {"udp_echo", {"listen", "net.udp://5000", "--echo"}, 2, "one-way"},
        {"missing_device",
         {"connect", "serial://" + UniqueName("no-such-device")},
         1,
         "no such device: /dev/vorncat-test-"},
        {"shm_nobody_listens",
         {"connect", "shm://" + UniqueName("nobody")},
         3,
         "refused: no listener under the name (vorncat-test-"},
        {"tcp_nobody_listens",
         {"connect", "net.tcp://127.0.0.1:" + closedPort},
         3,
         "refused: connection refused by 127.0.0.1:" + closedPort},
        {"listen_times_out",
         {"listen", "net.tcp://" + idlePort, "--timeout", "0.3"},
         4,
         "timed out after"},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, VorncatExit, ::testing::ValuesIn(ExitCases()),
                         [](const ::testing::TestParamInfo<ExitCase>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

// The line setting that the port refuses is named, not guessed at.
TEST(VorncatSerial, NamesTheLineSettingThatThePortRefuses) {
    Vorn::SerialPortTest::PtyPair pty;
    const std::wstring name = pty.Name();
    // Narrowing character by character is enough for a device name in ASCII. The name comes
    // without /dev/, which the expected message puts in front.
    const std::string device(name.begin(), name.end());
    std::string errors;
    // 12345 is not one of the standard baud rates. The pty stays open through the run, so the
    // device exists and only the rate can be the reason.
    EXPECT_EQ(RunVorncat({"connect", "serial://" + device, "--baud", "12345"}, &errors), 1)
        << errors;
    EXPECT_NE(errors.find("cannot open serial device /dev/" + device +
                          ": baud rate 12345 refused by the device"),
              std::string::npos)
        << errors;
}

TEST(VorncatListen, TellsThatThePortIsInUse) {
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    // The bind asked for port 0, so the port that the kernel gave must be read back before vorncat
    // can be pointed at it. The holder stays open until the run is over.
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string port = std::to_string(ntohs(address.sin_port));

    std::string errors;
    EXPECT_EQ(RunVorncat({"listen", "net.tcp://" + port}, &errors), 1) << errors;
    EXPECT_NE(errors.find("port " + port + " is in use"), std::string::npos) << errors;
    ::close(holder);
}

TEST(VorncatHelp, ShowsEveryUrlFormWithAnExample) {
    std::string output;
    // The help is expected on standard output, with exit code 0, so the errors are not collected.
    EXPECT_EQ(RunVorncat({"--help"}, nullptr, &output), 0);
    for (const char* form :
         {"net.tcp://PORT", "net.tcp://HOST:PORT", "net.udp://PORT", "net.udp://HOST:PORT",
          "shm://NAME", "serial://DEVICE", "heap://NAME", "net.http://",
          "vorncat listen net.tcp://5000", "vorncat connect net.tcp://127.0.0.1:5000",
          "vorncat connect serial://ttyUSB0 --baud 9600", "Exit codes"}) {
        EXPECT_NE(output.find(form), std::string::npos) << form;
    }
}

}  // namespace
