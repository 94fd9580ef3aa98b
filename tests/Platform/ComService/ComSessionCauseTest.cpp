// Why a session failed or ended, as GetSessionCause tells it: inside OnSessionDisconnected and
// after the session is gone, for each cause that loopback sockets, pseudo-terminals and a second
// process can produce.

#include <netdb.h>
#include <sys/socket.h>
#include <termios.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>

#include "Platform/ComService/ComService.h"
#include "Platform/ComService/ComSessionCause.h"
#include "Platform/ComService/Impl/Shm/ShmTestSupport.h"
#include "Platform/ComService/Support/PtyPair.h"
#include "Platform/ComService/Support/RawSockets.h"
#include "Platform/ComService/Support/UniqueName.h"

namespace Vorn {
namespace {

using NetTest::RawSocket;
using Testing::kBound;

// What OnSessionDisconnected could read of the cause of its session.
struct Seen {
    // Starts at a value other than 0, so a 0 can only have come from a GetSessionCause call that
    // succeeded.
    int result = -1;
    ComSessionCause cause;
};

// Records the service's callbacks under a lock and lets the test thread wait for them. Callbacks
// go through Note, which changes a container and wakes the waiters; the Await methods sleep until
// their condition holds or kBound has passed. Entries are never removed, so waiting again for the
// same event returns at once.
class CauseObserver : public ComServiceObserverBase {
public:
    int OnSessionAccepted(ComService*, int, const std::wstring&, const uint64& id) override {
        return Note([&] { accepted.push_back(id); });
    }
    int OnSessionConnected(ComService*, const uint64& id) override {
        return Note([&] { connected.insert(id); });
    }
    int OnSessionDisconnected(ComService* service, const uint64& id, int) override {
        Seen seen;
        // The cause is read before Note takes the lock, so the service is not called with the
        // observer's lock held. A test woken by the new entry in ended also finds the cause
        // complete.
        seen.result = GetSessionCause(service, id, seen.cause);
        return Note([&] { ended[id] = seen; });
    }

    bool AwaitConnected(uint64 id) {
        return Await([&] { return connected.count(id) != 0; });
    }
    uint64 AwaitAccepted() {
        Await([&] { return !accepted.empty(); });
        std::lock_guard<std::mutex> guard(lock);
        // The earliest accepted session, or 0 if none came in time; 0 is never a valid id here,
        // and the table test refuses it.
        return accepted.empty() ? 0 : accepted.front();
    }
    bool AwaitEnd(uint64 id, Seen& seen) {
        // On a timeout seen stays as the caller had it. Await has given up the lock by the time it
        // returns, so it is taken again for the copy.
        if (!Await([&] { return ended.count(id) != 0; })) return false;
        std::lock_guard<std::mutex> guard(lock);
        seen = ended[id];
        return true;
    }

private:
    int Note(const std::function<void()>& change) {
        {
            std::lock_guard<std::mutex> guard(lock);
            change();
        }
        // Notifying after the inner block has released the lock spares a woken thread from
        // blocking on it at once. The 0 below becomes the result of the callback.
        changed.notify_all();
        return 0;
    }
    bool Await(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> guard(lock);
        // The condition is tested before the first sleep, so an event that came before the call is
        // not missed. The result is false if it still fails after kBound.
        return changed.wait_for(guard, kBound, done);
    }

    std::mutex lock;
    std::condition_variable changed;
    // Guarded by lock.
    std::vector<uint64> accepted;
    std::set<uint64> connected;
    std::map<uint64, Seen> ended;
};

// The cases of the table below provoke their causes through the fixture's members.
class SessionCauseTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(0, CreateComService(service));
        ASSERT_EQ(0, service->Initialize());
        // Set before any session is made, so no callback of a test's sessions can be missed.
        service->SetObserver(&observer);
        for (int type : {ComTransport::Heap, ComTransport::Shm, ComTransport::Tcp,
                         ComTransport::Udp, ComTransport::Serial, ComTransport::Tls}) {
            ASSERT_EQ(0, service->AddIoService(type));
        }
        // A working default; cases that need a refused setting change only that one.
        line.SetBauRate(9600);
    }
    // The observer is a member and outlives this call, so callbacks made while the service shuts
    // down still find it.
    void TearDown() override { DestroyComService(service); }

    // A TCP or TLS connect to a peer of plain sockets that accepts it, once connected (TCP) or
    // once the peer has it (TLS, whose handshake the peer never answers properly).
    RawSocket ConnectToRawPeer(int type, uint64& id) {
        RawSocket listener = NetTest::RawListen(AF_INET, "127.0.0.1", 0);
        port = NetTest::LocalPort(listener.Fd());
        EXPECT_EQ(0, service->Connect(type, L"127.0.0.1", std::to_wstring(port), &id, nullptr));
        RawSocket peer = NetTest::RawAccept(listener);
        // Waiting here makes sure that what the caller does next ends an established TCP session
        // and not a pending connect. With TLS the handshake cannot finish, so the same wait would
        // only run into its bound.
        if (type == ComTransport::Tcp) {
            EXPECT_TRUE(observer.AwaitConnected(id));
        }
        return peer;
    }

    // Provokes the failure or end of one session; the id, and whether its end is reported.
    struct Outcome {
        // Stays 0 if no session was made, which the table test rejects.
        uint64 id = 0;
        // False where Connect itself fails: the cause is then read directly, without waiting for
        // OnSessionDisconnected.
        bool ends = true;
    };

    CauseObserver observer;
    ComService* service = nullptr;
    ComSerialPortSessionOption line;
    SerialPortTest::PtyPair pty;
    unsigned short port = 0;
};

const int kAnyCode = -1;

struct CauseCase {
    const char* name;
    // Called in the test body, when the fixture's service and observer exist; the table itself is
    // built before any test runs.
    std::function<SessionCauseTest::Outcome(SessionCauseTest&)> provoke;
    int step;
    int code;  // the system's error code; 0 for a cause the library found, kAnyCode for any other
    std::string detail;  // a part of the detail; "PORT" stands for the port of the case
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const CauseCase& row, std::ostream* out) { *out << row.name; }

class SessionCauseCases : public SessionCauseTest,
                          public ::testing::WithParamInterface<CauseCase> {};

// Provokes the row's cause, then reads it up to three times: inside the end report, right after
// it, and once more for the detailed checks. Rows whose Connect fails at once skip the first two.
TEST_P(SessionCauseCases, IsReadableInsideTheEndReportAndAfter) {
    const CauseCase& row = GetParam();
    const Outcome outcome = row.provoke(*this);
    ASSERT_NE(0u, outcome.id);
    if (outcome.ends) {
        Seen inside;
        ASSERT_TRUE(observer.AwaitEnd(outcome.id, inside));
        EXPECT_EQ(0, inside.result);
        // The two readings are compared as texts, which covers step, text and detail in one check.
        EXPECT_EQ(ComSessionCauseText(inside.cause), [&] {
            ComSessionCause after;
            GetSessionCause(service, outcome.id, after);
            return ComSessionCauseText(after);
        }());
    }
    ComSessionCause cause;
    ASSERT_EQ(0, GetSessionCause(service, outcome.id, cause));
    EXPECT_EQ(row.step, cause.step) << ComSessionCauseText(cause);
    if (row.code == kAnyCode) {
        EXPECT_NE(0, cause.code) << ComSessionCauseText(cause);
    } else {
        EXPECT_EQ(row.code, cause.code) << ComSessionCauseText(cause);
    }
    // A category belongs to a system or library error code: it must be empty exactly when the
    // expected code is 0. kAnyCode is -1 and so demands one.
    EXPECT_EQ(row.code == 0, cause.category.empty()) << cause.category;
    EXPECT_FALSE(cause.text.empty() && row.code != 0);
    std::string detail = row.detail;
    const size_t mark = detail.find("PORT");
    if (mark != std::string::npos) detail.replace(mark, 4, std::to_string(port));
    EXPECT_NE(std::string::npos, cause.detail.find(detail)) << cause.detail;
}

std::vector<CauseCase> Cases() {
    using Outcome = SessionCauseTest::Outcome;
    // One character over the limit of 63 for a label. The lambdas capture it by value because they
    // run long after this function has returned.
    const std::wstring longLabel(64, L'a');
    return {
        {"tcp_refused",
         [](SessionCauseTest& t) {
             Outcome outcome;
             // Kept in the fixture so that the test can put it in place of PORT. Connect returns 0
             // here, and the refusal arrives later through the end report.
             t.port = NetTest::FreePort(SOCK_STREAM);
             EXPECT_EQ(0, t.service->Connect(ComTransport::Tcp, L"127.0.0.1",
                                             std::to_wstring(t.port), &outcome.id, nullptr));
             return outcome;
         },
         ComSessionStep::Connect, ECONNREFUSED, "127.0.0.1:PORT"},
        // A label longer than 63 characters is refused without asking any name server.
        {"tcp_host_not_found",
         [longLabel](SessionCauseTest& t) {
             Outcome outcome;
             outcome.ends = false;
             // TCP resolves the host within Connect, so the failure is its return value. The id is
             // filled in all the same, and the cause can be looked up by it.
             EXPECT_EQ(ComResult::HostNotFound,
                       t.service->Connect(ComTransport::Tcp, longLabel + L".example", L"80",
                                          &outcome.id, nullptr));
             return outcome;
         },
         ComSessionStep::Resolve, HOST_NOT_FOUND, std::string(64, 'a') + ".example"},
        // A UDP session opens without a destination and ends at its first Send.
        {"udp_host_not_found_at_the_first_send",
         [longLabel](SessionCauseTest& t) {
             Outcome outcome;
             EXPECT_EQ(0, t.service->Connect(ComTransport::Udp, longLabel + L".example", L"80",
                                             &outcome.id, nullptr));
             // Static storage keeps the bytes valid after the lambda returns, however late the
             // send is carried out.
             static unsigned char datagram[] = "lost";
             EXPECT_EQ(0, t.service->Send(outcome.id, datagram, sizeof datagram));
             return outcome;
         },
         ComSessionStep::Resolve, HOST_NOT_FOUND, ""},
        {"tcp_reset_by_peer",
         [](SessionCauseTest& t) {
             Outcome outcome;
             RawSocket peer = t.ConnectToRawPeer(ComTransport::Tcp, outcome.id);
             // Lingering on with a time of 0 makes closing the socket send a reset instead of an
             // orderly end. The peer closes as the lambda returns, so the session reads ECONNRESET
             // where the next row reads eof.
             const linger abort{1, 0};
             setsockopt(peer.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
             return outcome;
         },
         ComSessionStep::Read, ECONNRESET, "127.0.0.1:"},
        {"tcp_closed_by_peer",
         [](SessionCauseTest& t) {
             Outcome outcome;
             // The returned socket is not kept, so it closes at the end of this statement, and
             // that orderly close is the cause under test.
             t.ConnectToRawPeer(ComTransport::Tcp, outcome.id);
             return outcome;
         },
         ComSessionStep::ClosedByPeer, boost::asio::error::eof, "127.0.0.1:"},
        // The close is recorded as it is asked for: the peer's going that follows changes nothing.
        {"tcp_closed_here",
         [](SessionCauseTest& t) {
             Outcome outcome;
             // Held in a variable so that the peer is still open when CloseSession is called;
             // otherwise its going could be recorded first.
             RawSocket peer = t.ConnectToRawPeer(ComTransport::Tcp, outcome.id);
             EXPECT_EQ(0, t.service->CloseSession(outcome.id));
             return outcome;
         },
         ComSessionStep::ClosedHere, 0, ""},
        {"tls_handshake_with_a_peer_that_speaks_no_tls",
         [](SessionCauseTest& t) {
             Outcome outcome;
             RawSocket peer = t.ConnectToRawPeer(ComTransport::Tls, outcome.id);
             NetTest::SendAll(peer, std::string(64, 'x') + "\r\n\r\n");
             Seen seen;
             // Waits for the end while the peer is still open. Returning earlier would close the
             // socket, and the session might then fail from that and not from the bytes that are
             // no TLS.
             EXPECT_TRUE(t.observer.AwaitEnd(outcome.id, seen));
             return outcome;
         },
         ComSessionStep::Handshake, kAnyCode, "127.0.0.1:"},
        {"tls_setup_without_its_ca_file",
         [](SessionCauseTest& t) {
             Outcome outcome;
             outcome.ends = false;
             ComNetTlsSessionOption option;
             option.SetCaFile(L"/vorn-no-such-dir/ca.pem");
             // The unreadable CA file is noticed inside Connect, so the failure is returned at
             // once and no end report is awaited.
             EXPECT_EQ(ComResult::Failed, t.service->Connect(ComTransport::Tls, L"127.0.0.1", L"1",
                                                             &outcome.id, &option));
             return outcome;
         },
         ComSessionStep::Handshake, 0, "127.0.0.1"},
        {"serial_missing_device",
         [](SessionCauseTest& t) {
             Outcome outcome;
             // Serial sessions take the device path in the port argument and leave the address
             // empty. A device that cannot be opened is reported as the end of the session, not by
             // Connect.
             EXPECT_EQ(0, t.service->Connect(ComTransport::Serial, L"",
                                             SerialPortTest::MissingDevicePath(), &outcome.id,
                                             &t.line));
             return outcome;
         },
         ComSessionStep::Open, 0, "/vorn-no-such-dir-"},
        // No serial layer of this platform has the speed: refused whatever the device.
        {"serial_speed_the_line_lacks",
         [](SessionCauseTest& t) {
             Outcome outcome;
             // Changes the fixture's own option; each test gets a new fixture, so no other row
             // sees this speed.
             t.line.SetBauRate(12345);
             EXPECT_EQ(0, t.service->Connect(ComTransport::Serial, L"", t.pty.Path(), &outcome.id,
                                             &t.line));
             return outcome;
         },
         ComSessionStep::LineSetting, EINVAL, "baud rate 12345"},
        {"heap_no_listener",
         [](SessionCauseTest& t) {
             Outcome outcome;
             outcome.ends = false;
             // The unique name means that nobody listens on it, and the heap transport answers
             // that within Connect.
             EXPECT_EQ(ComResult::Failed,
                       t.service->Connect(ComTransport::Heap, L"",
                                          Testing::UniqueName("cause-none"), &outcome.id, nullptr));
             return outcome;
         },
         ComSessionStep::Connect, 0, "cause-none"},
        {"heap_closed_by_peer",
         [](SessionCauseTest& t) {
             Outcome outcome;
             const std::wstring name = Testing::UniqueName("cause-heap");
             EXPECT_EQ(0, t.service->AddListener(ComTransport::Heap, name));
             EXPECT_EQ(0, t.service->Start());
             EXPECT_EQ(0, t.service->Connect(ComTransport::Heap, L"", name, &outcome.id, nullptr));
             EXPECT_TRUE(t.observer.AwaitConnected(outcome.id));
             // Both ends live in the same service: outcome.id is the connecting one and this is
             // the accepted one. Closing the accepted end gives the other the cause ClosedByPeer,
             // and waiting for both first makes sure the session is established.
             const uint64 accepted = t.observer.AwaitAccepted();
             EXPECT_TRUE(t.observer.AwaitConnected(accepted));
             EXPECT_EQ(0, t.service->CloseSession(accepted));
             return outcome;
         },
         ComSessionStep::ClosedByPeer, 0, ""},
        {"shm_partner_process_killed",
         [](SessionCauseTest& t) {
             Outcome outcome;
             const std::wstring name = Testing::UniqueName("cause-shm");
             EXPECT_EQ(0, t.service->AddListener(ComTransport::Shm, name));
             EXPECT_EQ(0, t.service->Start());
             // The second process is the connecting side, so the session under test is the one
             // accepted here. It must have reported CONNECTED before it is killed, since the case
             // is a partner lost from a live session.
             ShmTest::PeerProcess peer({"connect", ShmTest::Narrow(name), "hold"});
             EXPECT_TRUE(peer.Expect("CONNECTED"));
             outcome.id = t.observer.AwaitAccepted();
             EXPECT_TRUE(t.observer.AwaitConnected(outcome.id));
             peer.Kill();
             return outcome;
         },
         ComSessionStep::PartnerGone, 0, "process "},
    };
}

INSTANTIATE_TEST_SUITE_P(Causes, SessionCauseCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CauseCase>& param) {
                             // The name becomes part of the test's name, so row names must be
                             // unique and use only letters, digits and underscores.
                             return std::string(param.param.name);
                         });

// Tries the setting on a pseudo-terminal of its own, leaving the fixture's untouched. Bits must be
// 5 to 7, as they index the table: 6 gives sizes[1], CS6. The size is a field of several bits, so
// it is cleared with CSIZE before the new value is put in.
bool PtyRefusesDataBits(int bits) {
    static const tcflag_t sizes[] = {CS5, CS6, CS7};
    SerialPortTest::PtyPair pty;
    termios settings = pty.Settings();
    settings.c_cflag = (settings.c_cflag & ~CSIZE) | sizes[bits - 5];
    return !pty.SetSettings(settings);
}

// A setting the device itself refuses: one this machine's pseudo-terminals refuse, if any.
TEST_F(SessionCauseTest, NamesTheLineSettingTheDeviceRefuses) {
    int refused = 0;
    // Stops at the first size refused; 0 afterwards means that all three were taken and there is
    // nothing to test.
    for (int bits = 5; bits <= 7 && refused == 0; ++bits) {
        if (PtyRefusesDataBits(bits)) refused = bits;
    }
    if (refused == 0) GTEST_SKIP() << "this machine's pseudo-terminals take 5, 6 and 7 data bits";
    line.SetCharacterSize(static_cast<unsigned char>(refused));
    uint64 id = 0;
    ASSERT_EQ(0, service->Connect(ComTransport::Serial, L"", pty.Path(), &id, &line));
    Seen seen;
    ASSERT_TRUE(observer.AwaitEnd(id, seen));
    ASSERT_EQ(0, seen.result);
    EXPECT_EQ(ComSessionStep::LineSetting, seen.cause.step);
    EXPECT_NE(0, seen.cause.code);
    // The whole detail is compared here: a refused size of 5 must give "5 data bits".
    EXPECT_EQ(std::to_string(refused) + " data bits", seen.cause.detail);
}

TEST_F(SessionCauseTest, NoCauseForAnUnknownOrLiveSessionNorFromAnotherObject) {
    ComSessionCause cause;
    // A marker to show that none of the failing calls below writes to the cause.
    cause.detail = "untouched";
    EXPECT_EQ(ComResult::BadArgument, GetSessionCause(nullptr, 1, cause));
    EXPECT_EQ(ComResult::Failed, GetSessionCause(service, NewSessionId(), cause));
    uint64 id = 0;
    // The peer must stay in scope until the query is done, or its close could end the session and
    // give it a cause.
    RawSocket peer = ConnectToRawPeer(ComTransport::Tcp, id);
    EXPECT_EQ(ComResult::Failed, GetSessionCause(service, id, cause));
    EXPECT_EQ("untouched", cause.detail);
}

// "A while" is the last 256 sessions that ended or failed, and a new session under an id starts
// without the cause of the one before.
TEST_F(SessionCauseTest, KeepsTheCausesOfTheLast256AndForgetsOneWhoseIdConnectsAgain) {
    const std::wstring name = Testing::UniqueName("cause-kept");
    std::vector<uint64> ids;
    // One failure more than the 256 kept: the first id drops out, ids[1] becomes the oldest still
    // known and the last is the newest. The id starts at 0 each time, so every attempt gets a new
    // one.
    for (int i = 0; i < 257; ++i) {
        uint64 id = 0;
        ASSERT_EQ(ComResult::Failed, service->Connect(ComTransport::Heap, L"", name, &id, nullptr));
        ids.push_back(id);
    }
    ComSessionCause cause;
    EXPECT_EQ(ComResult::Failed, GetSessionCause(service, ids.front(), cause));
    EXPECT_EQ(ComResult::Ok, GetSessionCause(service, ids[1], cause));
    EXPECT_EQ(ComResult::Ok, GetSessionCause(service, ids.back(), cause));

    // Passing an id that is not 0 makes Connect use it again. The name now has a listener, so this
    // attempt succeeds and the cause stored by the earlier failure must be gone.
    uint64 again = ids.back();
    ASSERT_EQ(0, service->AddListener(ComTransport::Heap, name));
    ASSERT_EQ(0, service->Start());
    ASSERT_EQ(0, service->Connect(ComTransport::Heap, L"", name, &again, nullptr));
    EXPECT_EQ(ComResult::Failed, GetSessionCause(service, again, cause));
}

TEST(SessionCauseText, GivesTheStepTheTextAndTheDetail) {
    ComSessionCause refused;
    refused.step = ComSessionStep::Connect;
    refused.text = "Connection refused";
    refused.detail = "127.0.0.1:1";
    // The form is step, colon, text, then the detail in parentheses. With text and detail both
    // empty, as in the next case, only the step's words remain.
    EXPECT_EQ("connect: Connection refused (127.0.0.1:1)", ComSessionCauseText(refused));
    ComSessionCause closed;
    closed.step = ComSessionStep::ClosedHere;
    EXPECT_EQ("closed by this side", ComSessionCauseText(closed));
    // A step outside the known ones still gives a readable text that carries its number.
    EXPECT_EQ("unknown step 42", ComSessionStepText(42));
}

}  // namespace
}  // namespace Vorn
