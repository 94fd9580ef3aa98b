// The behaviours every transport promises, written once and run on the library's own listener and
// session classes of each transport they apply to. A case is instantiated only for the transports
// it applies to; the reason a transport is left out stands at the case. What is particular to one
// transport stays in that transport's tests.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Bases/Text.h"
#include "Platform/ComService/ComNetTlsSessionOption.h"
#include "Platform/ComService/ComSerialPortSessionOption.h"
#include "Platform/ComService/ComSessionOption.h"
#include "Platform/ComService/Impl/ComAcceptOptionTaker.h"
#include "Platform/ComService/Impl/ComIoService.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComSession.h"
#include "Platform/ComService/Impl/Heap/ComHeapIoService.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpIoService.h"
#include "Platform/ComService/Impl/NetTls/ComNetTlsIoService.h"
#include "Platform/ComService/Impl/NetTls/TlsTestSupport.h"
#include "Platform/ComService/Impl/NetUdp/ComNetUdpIoService.h"
#include "Platform/ComService/Impl/SerialPort/ComSerialPortIoService.h"
#include "Platform/ComService/Impl/Shm/ComShmIoService.h"
#include "Platform/ComService/Impl/Shm/ShmTestSupport.h"
#include "Platform/ComService/Support/NetTestSupport.h"
#include "Platform/ComService/Support/Pattern.h"
#include "Platform/ComService/Support/PtyPair.h"
#include "Platform/ComService/Support/RawSockets.h"
#include "Platform/ComService/Support/Recorder.h"
#include "Platform/ComService/Support/UniqueName.h"

namespace Vorn {
namespace {

using Testing::Event;
using Testing::Eventually;
using Testing::Pattern;
using Testing::Recorder;

enum class Kind { Heap, Shm, Tcp, Tls, Udp, Serial };

struct Transport {
    const char* name;
    Kind kind;
};

const Transport kHeap{"Heap", Kind::Heap};
const Transport kShm{"Shm", Kind::Shm};
const Transport kTcp{"Tcp", Kind::Tcp};
const Transport kTls{"Tls", Kind::Tls};
const Transport kUdp{"Udp", Kind::Udp};
const Transport kSerial{"Serial", Kind::Serial};

void PrintTo(const Transport& transport, std::ostream* out) { *out << transport.name; }

std::string AsString(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// How many bytes at the start of `bytes` are those of the pattern from `from` on; a comparison
// that shows where a stream went wrong without printing it.
size_t PatternPrefix(const std::string& bytes, uint64 from = 0) {
    size_t k = 0;
    while (k < bytes.size() &&
           static_cast<unsigned char>(bytes[k]) == Testing::PatternByte(from + k)) {
        ++k;
    }
    return k;
}

// One transport with a listener (none for serial) and clients of its own. Shm's clients run on a
// second transport object, as another process's would; every other transport serves both ends
// from one. The far end of a serial session is a pseudo-terminal's master side, and of a UDP
// sender the listener's one receiving session. TLS listens with a certificate made for the bench
// by a CA its clients trust.
class Bench {
public:
    // A client session and the session that serves it (null for serial).
    struct Pair {
        boost::shared_ptr<ComSession> client;
        boost::shared_ptr<ComSession> server;
    };

    explicit Bench(const Transport& transport) : kind(transport.kind) {
        switch (kind) {
            case Kind::Heap:
                server.reset(new ComHeapIoService(2));
                break;
            case Kind::Shm:
                server.reset(new ComShmIoService(3));
                client.reset(new ComShmIoService(3));
                break;
            case Kind::Tcp:
                server.reset(new ComNetTcpIoService(4));
                break;
            case Kind::Tls:
                server.reset(new ComNetTlsIoService(8));
                certificates.reset(new TlsTest::Certificates);
                clientOption.SetCaFile(mbs_to_tcs(certificates->Path("ca")));
                break;
            case Kind::Udp:
                server.reset(new ComNetUdpIoService(5));
                break;
            case Kind::Serial:
                server.reset(new ComSerialPortIoService(7));
                pty.reset(new SerialPortTest::PtyPair);
                line.SetBauRate(9600);
                break;
        }
        if (kind != Kind::Serial) {
            server->CreateListener(listener);
            listener->SetObserver(&recorder);
            TakeCertificate(*listener);
        }
    }

    // Every report comes before this returns.
    ~Bench() {
        if (listener) listener->StopListen();
        server->Stop();
        if (client) client->Stop();
        recorder.ForgetAccepted();
        listener.reset();
        made.clear();
    }

    bool IsLocal() const { return kind == Kind::Heap || kind == Kind::Shm; }

    // A TLS listener gets the bench's server certificate; the others take no option.
    void TakeCertificate(ComListener& taker) {
        if (kind != Kind::Tls || !certificates->Made()) return;
        ComNetTlsSessionOption option;
        option.SetCertificateFile(mbs_to_tcs(certificates->Path("server")));
        option.SetPrivateKeyFile(mbs_to_tcs(certificates->Key("server")));
        EXPECT_EQ(0, dynamic_cast<ComAcceptOptionTaker&>(taker).SetAcceptOption(&option));
    }

    // Starts the listener: heap and shm under a fresh name, TCP, TLS and UDP on a free port.
    void Listen() {
        switch (kind) {
            case Kind::Heap:
            case Kind::Shm:
                address = Testing::UniqueName(std::string("conformance-") +
                                              (kind == Kind::Heap ? "heap" : "shm"));
                ASSERT_EQ(0, listener->StartListen(address));
                break;
            case Kind::Tls:
                ASSERT_TRUE(certificates->Made())
                    << "no openssl program (scripts/install-deps installs it)";
                [[fallthrough]];
            case Kind::Tcp:
            case Kind::Udp: {
                const unsigned short port =
                    NetTest::ListenOnFreePort(*listener,
                                              kind == Kind::Udp ? SOCK_DGRAM : SOCK_STREAM);
                ASSERT_NE(0, port);
                address = std::to_wstring(port);
                break;
            }
            case Kind::Serial:
                break;
        }
    }

    boost::shared_ptr<ComSession> NewClient() {
        boost::shared_ptr<ComSession> session;
        (client ? client : server)->CreateSession(session, nullptr);
        session->SetObserver(&recorder);
        made.push_back(session);
        return session;
    }

    // Connects `session` to `target` (the listener's address, or the device for serial).
    int Connect(const boost::shared_ptr<ComSession>& session, const std::wstring& target) {
        switch (kind) {
            case Kind::Heap:
            case Kind::Shm:
                return session->Connect(L"", target, nullptr);
            case Kind::Tcp:
            case Kind::Udp:
                return session->Connect(L"127.0.0.1", target, nullptr);
            case Kind::Tls:
                return session->Connect(L"127.0.0.1", target, &clientOption);
            case Kind::Serial:
                return session->Connect(L"x", target, &line);
        }
        return -1;
    }

    // The listener's address, or the device of the pseudo-terminal.
    std::wstring Target() const { return kind == Kind::Serial ? pty->Name() : address; }

    // A client connected to the listener (the pseudo-terminal for serial) and its partner, once
    // both report connected. A heap or shm name takes the next client only once the former pair
    // has ended, so the connect is tried until the name is free.
    Pair ConnectPair() {
        const size_t before = recorder.Accepted().size();
        Pair pair;
        pair.client = NewClient();
        if (IsLocal()) {
            EXPECT_TRUE(Eventually([&] { return IsFree() && Connect(pair.client, address) == 0; }));
        } else {
            EXPECT_EQ(0, Connect(pair.client, Target()));
        }
        const uint64 id = pair.client->GetSessionId();
        if (kind == Kind::Udp) {
            // The receiving session exists from StartListen on; a sender needs no partner.
            EXPECT_TRUE(Eventually([&] { return pair.client->IsConnected() == 1; }));
            pair.server = recorder.Accepted().at(0);
            return pair;
        }
        EXPECT_TRUE(recorder.Await([&] { return recorder.Count(Event::Connected, id) == 1; }));
        if (kind == Kind::Serial) return pair;
        EXPECT_TRUE(recorder.Await([&] { return recorder.Accepted().size() > before; }));
        pair.server = recorder.Accepted().back();
        if (IsLocal()) {
            const uint64 serverId = pair.server->GetSessionId();
            EXPECT_TRUE(
                recorder.Await([&] { return recorder.Count(Event::Connected, serverId) == 1; }));
        }
        return pair;
    }

    bool AwaitEnd(const boost::shared_ptr<ComSession>& session, int ends = 1) {
        const uint64 id = session->GetSessionId();
        return recorder.Await([&] { return recorder.Count(Event::Disconnected, id) >= ends; });
    }

    // Whether a shm listener shows its name free for the next client; the others take one when
    // they can.
    bool IsFree() const {
        if (kind != Kind::Shm) return true;
        ShmTest::BlockFields fields{};
        return ShmTest::ReadBlock(address, fields) && fields.accepting == 1 &&
               fields.requestPending == 0;
    }

    const Kind kind;
    // TLS only; made before the transport and removed after it.
    std::unique_ptr<TlsTest::Certificates> certificates;
    ComNetTlsSessionOption clientOption;  // TLS: trusts the certificates' CA
    // Outlives the transports, whose threads report to it.
    Recorder recorder;
    std::unique_ptr<ComIoService> server;
    std::unique_ptr<ComIoService> client;  // shm only
    boost::shared_ptr<ComListener> listener;
    std::wstring address;
    std::unique_ptr<SerialPortTest::PtyPair> pty;
    ComSerialPortSessionOption line;
    std::vector<boost::shared_ptr<ComSession>> made;
};

std::string TransportName(const ::testing::TestParamInfo<Transport>& caseInfo) {
    return caseInfo.param.name;
}

class TransportTest : public ::testing::TestWithParam<Transport> {
protected:
    TransportTest() : bench(GetParam()) {}
    Bench bench;
    Recorder& recorder = bench.recorder;
};

// --- Close on either side, or on both at once, ends both sessions once ---------------------------

enum class Closer { Client, Server, Both };

class CloseEndsBothTest : public ::testing::TestWithParam<std::tuple<Transport, Closer>> {
protected:
    CloseEndsBothTest() : bench(std::get<0>(GetParam())) {}
    Bench bench;
    Recorder& recorder = bench.recorder;
};

// The closer's status right after Close is closing or closed (the end may have been carried out
// already); each end reports its end once, closed, and the buffer it had in flight comes back
// once.
TEST_P(CloseEndsBothTest, EachEndReportsItsEndOnceAndEveryBufferInFlight) {
    const Closer closer = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(bench.Listen());
    const int rounds = closer == Closer::Both ? 30 : 1;
    const std::vector<unsigned char> data = Pattern(0, 8192);
    for (int round = 0; round < rounds; ++round) {
        Bench::Pair pair = bench.ConnectPair();
        ASSERT_TRUE(pair.client && pair.server) << round;
        ASSERT_EQ(0, pair.client->Send(const_cast<unsigned char*>(data.data()), data.size()));
        ASSERT_EQ(0, pair.server->Send(const_cast<unsigned char*>(data.data()), data.size()));
        if (closer == Closer::Both) {
            std::atomic<int> ready(0);
            auto closeIt = [&ready](boost::shared_ptr<ComSession> session) {
                ++ready;
                while (ready.load() < 2) {
                }
                EXPECT_EQ(0, session->Close());
            };
            std::thread a(closeIt, pair.client);
            std::thread b(closeIt, pair.server);
            a.join();
            b.join();
        } else {
            const boost::shared_ptr<ComSession>& closing =
                closer == Closer::Client ? pair.client : pair.server;
            EXPECT_EQ(0, closing->Close());
            const int status = closing->GetStatus();
            EXPECT_TRUE(status == ComSession::StatusClosing || status == ComSession::StatusClosed)
                << status;
        }
        for (const auto& session : {pair.client, pair.server}) {
            ASSERT_TRUE(bench.AwaitEnd(session)) << round;
        }
        for (const auto& session : {pair.client, pair.server}) {
            const uint64 id = session->GetSessionId();
            EXPECT_TRUE(recorder.Await([&] { return recorder.ReportCount(id) == 1; }));
            EXPECT_EQ(1, recorder.Count(Event::Disconnected, id)) << round;
            // When both ends close at once, a Close may come after its session ended with its
            // partner's; a heap session then reads closing, as after any Close past its end.
            if (closer == Closer::Both) {
                for (const int status : {recorder.EndStatus(id), session->GetStatus()}) {
                    EXPECT_TRUE(status == ComSession::StatusClosed ||
                                status == ComSession::StatusClosing)
                        << round << ": " << status;
                }
            } else {
                EXPECT_EQ(ComSession::StatusClosed, recorder.EndStatus(id)) << round;
                EXPECT_EQ(ComSession::StatusClosed, session->GetStatus()) << round;
            }
            EXPECT_EQ(1u, recorder.ReportsOf(id).size()) << round;
        }
    }
}

// UDP: a sender and the receiving session have no connection that a close could end on both
// sides. Serial: the far end is a device, not a session.
INSTANTIATE_TEST_SUITE_P(
    PairedTransports, CloseEndsBothTest,
    ::testing::Combine(::testing::Values(kHeap, kShm, kTcp, kTls),
                       ::testing::Values(Closer::Client, Closer::Server, Closer::Both)),
    [](const ::testing::TestParamInfo<std::tuple<Transport, Closer>>& caseInfo) {
        const Closer c = std::get<1>(caseInfo.param);
        return std::string(std::get<0>(caseInfo.param).name) + (c == Closer::Client   ? "Client"
                                                                : c == Closer::Server ? "Server"
                                                                                      : "Both");
    });

// --- Bytes queued when the sender closes still arrive --------------------------------------------

using BytesAtCloseTest = TransportTest;

// The close comes from a report once every buffer is queued (a Send after the end would be
// refused), or from the test when the reports were all in before that. The partner receives
// exactly the bytes the sender's reports count as written, before its end, in order.
TEST_P(BytesAtCloseTest, BytesTheSenderCountsAsWrittenArriveBeforeThePartnersEnd) {
    ASSERT_NO_FATAL_FAILURE(bench.Listen());
    Bench::Pair pair = bench.ConnectPair();
    ASSERT_TRUE(pair.client && pair.server);
    const std::vector<unsigned char> data = Pattern(0, 1 << 20);
    const uint64 chunk = 16 * 1024;
    const uint64 clientId = pair.client->GetSessionId();
    const uint64 serverId = pair.server->GetSessionId();
    std::atomic<bool> allQueued(false);
    std::atomic<bool> closed(false);
    recorder.onSent = [&](boost::shared_ptr<ComSession> session, unsigned char*, uint64) {
        if (session == pair.client && allQueued && !closed.exchange(true)) session->Close();
    };
    for (uint64 offset = 0; offset < data.size(); offset += chunk) {
        ASSERT_EQ(0, pair.client->Send(const_cast<unsigned char*>(data.data()) + offset, chunk));
    }
    allQueued = true;
    recorder.Await([&] {
        return closed || recorder.Count(Event::Sent, clientId) == int(data.size() / chunk);
    });
    if (!closed.exchange(true)) pair.client->Close();
    ASSERT_TRUE(bench.AwaitEnd(pair.client));
    ASSERT_TRUE(bench.AwaitEnd(pair.server));

    uint64 written = 0;
    for (const Event& report : recorder.ReportsOf(clientId)) written += report.written;
    EXPECT_GE(recorder.Count(Event::Sent, clientId), 1);
    EXPECT_EQ(data.size() / chunk, recorder.ReportsOf(clientId).size());
    EXPECT_EQ(written, recorder.BytesAtEnd(serverId));
    const std::string received = recorder.BytesOf(serverId);
    ASSERT_EQ(written, received.size());
    EXPECT_EQ(written, PatternPrefix(received));
}

// UDP: a datagram sent before the close carries no promise of arrival. Serial: what the device
// does with bytes it holds when the last opener goes is the device's.
INSTANTIATE_TEST_SUITE_P(StreamTransports, BytesAtCloseTest,
                         ::testing::Values(kHeap, kShm, kTcp, kTls), TransportName);

// --- Every accepted buffer is reported exactly once, however the Sends race the end --------------

enum class Ender { Peer, Self };

class ReportedOnceTest : public ::testing::TestWithParam<std::tuple<Transport, Ender>> {
protected:
    ReportedOnceTest() : bench(std::get<0>(GetParam())) {}
    Bench bench;
    Recorder& recorder = bench.recorder;
};

// A burst of Sends while another thread closes the partner (or the sender itself): every buffer
// Send took is reported once, sent or canceled, and none it refused.
TEST_P(ReportedOnceTest, EveryBufferSendTookIsReportedOnceAndNoneItRefused) {
    const Ender ender = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(bench.Listen());
    for (int round = 0; round < 20; ++round) {
        Bench::Pair pair = bench.ConnectPair();
        ASSERT_TRUE(pair.client) << round;
        const boost::shared_ptr<ComSession> closing =
            ender == Ender::Peer ? pair.server : pair.client;
        // A buffer of its own for every Send, so that a report names the Send it answers.
        std::vector<unsigned char> data = Pattern(round, 4096 * 64);
        std::multiset<unsigned char*> taken;
        std::set<unsigned char*> refused;
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 10)));
            closing->Close();
        });
        for (int i = 0; i < 4096; ++i) {
            unsigned char* buffer = data.data() + i * 64;
            if (pair.client->Send(buffer, 64) == 0) {
                taken.insert(buffer);
            } else {
                refused.insert(buffer);
            }
            if (i % 256 == 0) std::this_thread::yield();
        }
        closer.join();
        ASSERT_TRUE(bench.AwaitEnd(pair.client)) << round;
        if (ender == Ender::Peer) {
            ASSERT_TRUE(bench.AwaitEnd(pair.server)) << round;
        }
        const uint64 id = pair.client->GetSessionId();
        ASSERT_TRUE(recorder.Await([&] { return recorder.ReportCount(id) >= taken.size(); }))
            << round;
        std::multiset<unsigned char*> reported;
        for (const Event& report : recorder.ReportsOf(id)) reported.insert(report.data);
        EXPECT_EQ(taken, reported) << "round " << round;
        for (unsigned char* buffer : refused) EXPECT_EQ(0u, reported.count(buffer)) << round;

        // The local transports refuse a Send once the session has ended; the asio transports
        // take it and hand it back canceled.
        unsigned char late[] = "late";
        if (bench.IsLocal()) {
            EXPECT_EQ(1, pair.client->Send(late, sizeof late)) << round;
        } else {
            ASSERT_EQ(0, pair.client->Send(late, sizeof late)) << round;
            EXPECT_TRUE(recorder.Await([&] {
                return recorder.ReportCount(id) == taken.size() + 1;
            })) << round;
            const Event last = recorder.ReportsOf(id).back();
            EXPECT_EQ(Event::SendCanceled, last.kind) << round;
            EXPECT_EQ(late, last.data) << round;
        }
    }
}

// The partner's close: UDP and serial have no partner session.
INSTANTIATE_TEST_SUITE_P(
    PeerEnds, ReportedOnceTest,
    ::testing::Combine(::testing::Values(kHeap, kShm, kTcp, kTls), ::testing::Values(Ender::Peer)),
    [](const ::testing::TestParamInfo<std::tuple<Transport, Ender>>& caseInfo) {
        return std::string(std::get<0>(caseInfo.param).name);
    });
INSTANTIATE_TEST_SUITE_P(
    SelfEnds, ReportedOnceTest,
    ::testing::Combine(::testing::Values(kHeap, kShm, kTcp, kTls, kUdp, kSerial),
                       ::testing::Values(Ender::Self)),
    [](const ::testing::TestParamInfo<std::tuple<Transport, Ender>>& caseInfo) {
        return std::string(std::get<0>(caseInfo.param).name);
    });

// --- A buffer larger than every buffer of the transport
// --------------------------------------------

using LargeBufferTest = TransportTest;

// One buffer much larger than the channel, the socket buffers or the device's queue crosses
// whole and in order, and is reported once, sent in full.
TEST_P(LargeBufferTest, CrossesWholeAndIsReportedOnceSentInFull) {
    ASSERT_NO_FATAL_FAILURE(bench.Listen());
    Bench::Pair pair = bench.ConnectPair();
    ASSERT_TRUE(pair.client);
    // A pseudo-terminal moves bytes far slower than memory or loopback.
    const uint64 size = bench.kind == Kind::Serial ? (256 << 10) : (4 << 20);
    const std::vector<unsigned char> data = Pattern(3, size);
    ASSERT_EQ(0, pair.client->Send(const_cast<unsigned char*>(data.data()), size));
    if (bench.kind == Kind::Serial) {
        const std::string received = bench.pty->Read(size);
        EXPECT_EQ(size, received.size());
        EXPECT_EQ(size, PatternPrefix(received, 3));
    } else {
        const uint64 serverId = pair.server->GetSessionId();
        ASSERT_TRUE(recorder.Await([&] { return recorder.BytesCount(serverId) >= size; }));
        const std::string received = recorder.BytesOf(serverId);
        EXPECT_EQ(size, received.size());
        EXPECT_EQ(size, PatternPrefix(received, 3));
    }
    const uint64 id = pair.client->GetSessionId();
    ASSERT_TRUE(recorder.Await([&] { return !recorder.ReportsOf(id).empty(); }));
    const std::vector<Event> reports = recorder.ReportsOf(id);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(Event::Sent, reports[0].kind);
    EXPECT_EQ(data.data(), reports[0].data);
    EXPECT_EQ(size, reports[0].size);
    EXPECT_EQ(size, reports[0].written);
    EXPECT_EQ(0u, pair.client->GetPendingSendCount());
    EXPECT_EQ(0u, pair.client->GetPendingSendBytes());
}

// UDP: a buffer is one datagram, and one larger than the largest datagram is cut to it (see the
// UDP session's tests).
INSTANTIATE_TEST_SUITE_P(StreamTransports, LargeBufferTest,
                         ::testing::Values(kHeap, kShm, kTcp, kTls, kSerial), TransportName);

// --- A refused connect ---------------------------------------------------------------------------

using RefusedConnectTest = TransportTest;

// Where nobody takes the connect. Heap and shm know it at once: Connect gives 1 and the session
// stays as it was made, with nothing reported. TCP and serial learn it later: the opening ends
// with one OnSessionDisconnected and no OnSessionConnected, per attempt, and leaves nothing
// behind. Either way the same session then connects where it is taken, and carries bytes both
// ways.
TEST_P(RefusedConnectTest, EndsOnceOrNotAtAllAndTheSessionConnectsAfterwards) {
    ASSERT_NO_FATAL_FAILURE(bench.Listen());
    // Held while the test runs: a bound TCP port that does not listen refuses connections.
    NetTest::RawSocket bound = NetTest::RawBound(AF_INET, SOCK_STREAM, "127.0.0.1", 0);
    std::vector<std::wstring> refused;
    switch (bench.kind) {
        case Kind::Heap:
            refused = {L"", Testing::UniqueName("nobody"), std::wstring(218, L'n')};
            break;
        case Kind::Shm:
            refused = {L"", Testing::UniqueName("nobody")};
            break;
        case Kind::Tcp:
        case Kind::Tls:
            refused = {std::to_wstring(NetTest::LocalPort(bound.Fd())),
                       std::to_wstring(NetTest::LocalPort(bound.Fd()))};
            break;
        case Kind::Serial:
            refused = {SerialPortTest::MissingDevicePath(),
                       L"vorn-no-such-dir-" + std::to_wstring(getpid()) + L"/tty"};
            break;
        case Kind::Udp:
            FAIL() << "not instantiated";
    }
    boost::shared_ptr<ComSession> session = bench.NewClient();
    const uint64 id = session->GetSessionId();
    int ends = 0;
    for (const std::wstring& target : refused) {
        const std::string what(target.begin(), target.end());
        if (bench.IsLocal()) {
            EXPECT_EQ(1, bench.Connect(session, target)) << what;
            EXPECT_EQ(ComSession::StatusCreated, session->GetStatus()) << what;
        } else {
            ASSERT_EQ(0, bench.Connect(session, target)) << what;
            ++ends;
            ASSERT_TRUE(bench.AwaitEnd(session, ends)) << what;
            EXPECT_EQ(ComSession::StatusClosed, session->GetStatus()) << what;
        }
    }
    if (!bench.IsLocal()) {
        // Nothing of the attempts is left to run or report.
        bench.made.clear();
        EXPECT_TRUE(NetTest::AwaitIdle(session));
        ASSERT_TRUE(NetTest::Drain(static_cast<ComAsioIoService&>(*bench.server)));
    }
    EXPECT_EQ(ends, recorder.Count(Event::Disconnected, id));
    EXPECT_EQ(static_cast<size_t>(ends), recorder.EventsOf(id).size());

    ASSERT_EQ(0, bench.Connect(session, bench.Target()));
    ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Connected, id) == 1; }));
    unsigned char again[] = {'a', 'g', 'a', 'i', 'n'};
    unsigned char back[] = {'b', 'a', 'c', 'k'};
    ASSERT_EQ(0, session->Send(again, sizeof again));
    if (bench.kind == Kind::Serial) {
        EXPECT_EQ("again", bench.pty->Read(sizeof again));
        bench.pty->Write("back");
    } else {
        ASSERT_TRUE(recorder.Await([&] { return recorder.Accepted().size() == 1; }));
        const boost::shared_ptr<ComSession> partner = recorder.Accepted()[0];
        const uint64 partnerId = partner->GetSessionId();
        EXPECT_TRUE(recorder.Await([&] { return recorder.BytesOf(partnerId) == "again"; }));
        ASSERT_EQ(0, partner->Send(back, sizeof back));
    }
    EXPECT_TRUE(recorder.Await([&] { return recorder.BytesOf(id) == "back"; }));
}

// UDP: a sender has no partner that could refuse it.
INSTANTIATE_TEST_SUITE_P(ConnectingTransports, RefusedConnectTest,
                         ::testing::Values(kHeap, kShm, kTcp, kTls, kSerial), TransportName);

// --- A second listener on an address that is listened on -----------------------------------------

using DuplicateListenTest = TransportTest;

// The second listener is refused and reports nothing; the first goes on taking clients, and once
// it stops the second may listen there.
TEST_P(DuplicateListenTest, SecondListenerIsRefusedAndTheFirstGoesOn) {
    ASSERT_NO_FATAL_FAILURE(bench.Listen());
    Recorder second;
    boost::shared_ptr<ComListener> other;
    bench.server->CreateListener(other);
    other->SetObserver(&second);
    bench.TakeCertificate(*other);
    EXPECT_NE(0, other->StartListen(bench.address));
    EXPECT_EQ(0, second.ListenStarted());
    EXPECT_TRUE(second.Accepted().empty());

    Bench::Pair pair = bench.ConnectPair();
    ASSERT_TRUE(pair.client && pair.server);
    unsigned char ping[] = {'p', 'i', 'n', 'g'};
    ASSERT_EQ(0, pair.client->Send(ping, sizeof ping));
    const uint64 serverId = pair.server->GetSessionId();
    EXPECT_TRUE(recorder.Await([&] { return recorder.BytesOf(serverId) == "ping"; }));
    EXPECT_EQ(0, second.ListenStarted());

    // The first listener's sessions go with it (a UDP receiving session holds the port).
    bench.listener->StopListen();
    for (const auto& session : {pair.client, pair.server}) {
        session->Close();
        ASSERT_TRUE(bench.AwaitEnd(session));
    }
    if (bench.kind != Kind::Shm) {
        ASSERT_TRUE(NetTest::Drain(static_cast<ComAsioIoService&>(*bench.server)));
    }
    EXPECT_EQ(0, other->StartListen(bench.address));
    EXPECT_EQ(1, second.ListenStarted());
    other->StopListen();
    bench.recorder.ForgetAccepted();
}

// Serial has no listener. Heap: a name is a block of the listening process, which a second
// listener of that process opens and writes anew instead of being refused (see the heap
// listener's tests).
INSTANTIATE_TEST_SUITE_P(ListeningTransports, DuplicateListenTest,
                         ::testing::Values(kShm, kTcp, kTls, kUdp), TransportName);

// --- The peer goes without a word
// -----------------------------------------------------------------

using PeerGoneTest = TransportTest;

// The far end vanishes while bytes flow: a shm partner process is killed, a TCP peer resets the
// connection, a TLS client process is killed, a pseudo-terminal's far end hangs up. The survivor
// ends once, closed; what it got before is the stream's beginning; and a listener takes the next
// client.
TEST_P(PeerGoneTest, SurvivorEndsOnceClosedAndTheListenerTakesTheNext) {
    ASSERT_NO_FATAL_FAILURE(bench.Listen());
    boost::shared_ptr<ComSession> survivor;
    switch (bench.kind) {
        case Kind::Shm: {
            ShmTest::PeerProcess peer(
                {"connect", ShmTest::Narrow(bench.address), "stream", std::to_string(1ull << 40)});
            ASSERT_TRUE(peer.Expect("CONNECTED"));
            ASSERT_TRUE(recorder.Await([&] { return recorder.Accepted().size() == 1; }));
            survivor = recorder.Accepted()[0];
            const uint64 id = survivor->GetSessionId();
            ASSERT_TRUE(recorder.Await([&] { return recorder.BytesCount(id) > (4u << 20); }));
            peer.Kill();
            break;
        }
        case Kind::Tcp: {
            NetTest::RawSocket peer =
                NetTest::RawConnect(AF_INET, "127.0.0.1",
                                    static_cast<unsigned short>(std::stoi(bench.address)));
            ASSERT_TRUE(recorder.Await([&] { return recorder.Accepted().size() == 1; }));
            survivor = recorder.Accepted()[0];
            const uint64 id = survivor->GetSessionId();
            NetTest::SendAll(peer, AsString(Pattern(0, 1 << 16)));
            ASSERT_TRUE(recorder.Await([&] { return recorder.BytesCount(id) > 0; }));
            const linger reset{1, 0};
            ASSERT_EQ(0, setsockopt(peer.Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset));
            break;  // the peer's socket closes here
        }
        case Kind::Tls: {
            TlsTest::OpensslPeer peer({"s_client", "-connect",
                                       "127.0.0.1:" + ShmTest::Narrow(bench.address), "-CAfile",
                                       bench.certificates->Path("ca"), "-quiet"});
            ASSERT_TRUE(peer.Started());
            ASSERT_TRUE(recorder.Await([&] { return recorder.Accepted().size() == 1; }))
                << peer.Output();
            survivor = recorder.Accepted()[0];
            const uint64 id = survivor->GetSessionId();
            peer.Write(AsString(Pattern(0, 1 << 14)));
            ASSERT_TRUE(recorder.Await([&] { return recorder.BytesCount(id) > 0; }));
            break;  // the peer's process is killed here
        }
        case Kind::Serial: {
            survivor = bench.ConnectPair().client;
            ASSERT_TRUE(survivor);
            bench.pty->Write(AsString(Pattern(0, 1 << 12)));
            const uint64 id = survivor->GetSessionId();
            ASSERT_TRUE(recorder.Await([&] { return recorder.BytesCount(id) > 0; }));
            bench.pty->HangUp();
            break;
        }
        default:
            FAIL() << "not instantiated";
    }
    const uint64 id = survivor->GetSessionId();
    ASSERT_TRUE(bench.AwaitEnd(survivor));
    if (bench.kind == Kind::Serial) {
        ASSERT_TRUE(NetTest::Drain(static_cast<ComAsioIoService&>(*bench.server)));
    }
    EXPECT_EQ(1, recorder.Count(Event::Disconnected, id));
    EXPECT_EQ(ComSession::StatusClosed, recorder.EndStatus(id));
    EXPECT_EQ(ComSession::StatusClosed, survivor->GetStatus());
    const std::string received = recorder.BytesOf(id);
    EXPECT_EQ(received.size(), PatternPrefix(received));
    if (bench.kind == Kind::Serial) return;

    // The listener is free again and serves the next client: for shm, again another process.
    ASSERT_TRUE(Eventually([&] { return bench.IsFree(); }));
    if (bench.kind == Kind::Shm) {
        ShmTest::PeerProcess next({"connect", ShmTest::Narrow(bench.address), "hold"});
        ASSERT_TRUE(next.Expect("CONNECTED"));
        ASSERT_TRUE(recorder.Await([&] { return recorder.Accepted().size() == 2; }));
        const uint64 nextId = recorder.Accepted()[1]->GetSessionId();
        ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Connected, nextId) == 1; }));
        EXPECT_EQ(0, next.Quit());
        EXPECT_TRUE(bench.AwaitEnd(recorder.Accepted()[1]));
        return;
    }
    const Bench::Pair next = bench.ConnectPair();
    ASSERT_TRUE(next.client && next.server);
    EXPECT_EQ(2u, recorder.Accepted().size());
}

// Heap: the partner lives in the same process and cannot go without its own end. UDP: a sender
// has no peer that could go.
INSTANTIATE_TEST_SUITE_P(TransportsWithAFarEnd, PeerGoneTest,
                         ::testing::Values(kShm, kTcp, kTls, kSerial), TransportName);

}  // namespace
}  // namespace Vorn
