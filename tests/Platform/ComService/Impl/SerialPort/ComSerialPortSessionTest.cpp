#include "Platform/ComService/Impl/SerialPort/ComSerialPortSession.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Platform/ComService/ComHeapSessionOption.h"
#include "Platform/ComService/ComSerialPortSessionOption.h"
#include "Platform/ComService/Impl/SerialPort/ComSerialPortIoService.h"
#include "Platform/ComService/Support/NetTestSupport.h"
#include "Platform/ComService/Support/PtyPair.h"
#include "Platform/ComService/Support/Recorder.h"

namespace Vorn {
namespace {

using namespace SerialPortTest;
using NetTest::Drain;
using Testing::Event;
using Testing::Recorder;
typedef Event::Kind Kind;

const int kSerialType = 7;

// A transport whose Start can be made to fail, as when no run thread can be created.
class FailingStartTransport : public ComSerialPortIoService {
public:
    FailingStartTransport() : ComSerialPortIoService(kSerialType) {}
    int Start() override { return failStart.load() ? 1 : ComSerialPortIoService::Start(); }
    std::atomic<bool> failStart{false};
};

ComSerialPortSessionOption LineOption(unsigned int baudRate) {
    ComSerialPortSessionOption option;
    option.SetBauRate(baudRate);
    return option;
}

std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed) & 0xff);
    return bytes;
}

// The session under test is the one made last; the helpers below read what it reported.
class SerialPortSessionTest : public ::testing::Test {
protected:
    boost::shared_ptr<ComSession> NewSession() {
        boost::shared_ptr<ComSession> session;
        transport.CreateSession(session, nullptr);
        session->SetObserver(&recorder);
        underTest = session->GetSessionId();
        return session;
    }

    // Connects `session` to `device` and waits for the open.
    void Open(const boost::shared_ptr<ComSession>& session, const std::wstring& device,
              ComSerialPortSessionOption option = LineOption(9600)) {
        recorder.Clear();
        ASSERT_EQ(0, session->Connect(L"x", device, &option));
        const uint64 id = session->GetSessionId();
        ASSERT_TRUE(recorder.Await([&] { return recorder.Count(Event::Connected, id) >= 1; }));
        ASSERT_EQ(ComSession::StatusConnected, session->GetStatus());
    }

    // Waits for the end of the session and for what the end left queued.
    void WaitForEnd() {
        ASSERT_TRUE(WaitForCount(Event::Disconnected, 1));
        ASSERT_TRUE(Drain(transport));
    }

    // The reports of the session under test, its received bytes left out.
    std::vector<Event> Events() const {
        std::vector<Event> reports;
        for (const Event& event : recorder.EventsOf(underTest)) {
            if (event.kind != Event::Received) reports.push_back(event);
        }
        return reports;
    }
    std::vector<Kind> Kinds() const {
        std::vector<Kind> kinds;
        for (const Event& event : Events()) kinds.push_back(event.kind);
        return kinds;
    }
    std::size_t Count(Kind kind) const {
        return static_cast<std::size_t>(recorder.Count(kind, underTest));
    }
    bool WaitForCount(Kind kind, std::size_t count) {
        return recorder.Await([&] { return Count(kind) >= count; });
    }
    std::string Received() const { return recorder.BytesOf(underTest); }
    bool WaitForReceived(std::size_t size) {
        return recorder.Await([&] { return recorder.BytesCount(underTest) >= size; });
    }

    // Outlives the transport, whose run thread calls it.
    Recorder recorder;
    uint64 underTest = 0;
    FailingStartTransport transport;
};

// The device's line settings before the session opens it: what a setting may have to change is
// the other way round, so that a setting that is not applied shows.
termios EverythingOn(termios settings) {
    cfsetspeed(&settings, B50);
    settings.c_cflag |= CSTOPB | CRTSCTS | PARODD;
    settings.c_iflag |= IXON | IXOFF;
    settings.c_iflag &= ~(IGNPAR | INPCK);
    return settings;
}

enum class Flow { None, Software, Hardware };
enum class Parity { None, Odd, Even };

struct LineCase {
    const char* name;
    unsigned int baudRate;
    unsigned char flowControl, parity, stopBits, characterSize;
    bool byName;  // open by "pts/N" rather than by the path
    speed_t speed;
    Flow flow;
    Parity sense;
    bool twoStopBits;
};

ComSerialPortSessionOption OptionOf(unsigned int baudRate, unsigned char flowControl,
                                    unsigned char parity, unsigned char stopBits,
                                    unsigned char characterSize) {
    ComSerialPortSessionOption option = LineOption(baudRate);
    option.SetFlowControl(flowControl);
    option.SetParity(parity);
    option.SetStopBits(stopBits);
    option.SetCharacterSize(characterSize);
    return option;
}

// A pseudo-terminal keeps the speed, the stop bits, the flow control and the parity sense (odd or
// not, parity errors checked or ignored), but no parity bit; what it does with fewer than 8 data
// bits differs between kernels (see DataBitsThePtyRefusesEndTheSession).
TEST_F(SerialPortSessionTest, LineSettingsReachTheDevice) {
    const LineCase cases[] = {
        {"defaults at 9600", 9600, 0, 0, 0, 8, true, B9600, Flow::None, Parity::None, false},
        {"software, odd, two", 115200, 1, 1, 2, 8, false, B115200, Flow::Software, Parity::Odd,
         true},
        {"hardware, even, one", 19200, 2, 2, 0, 8, true, B19200, Flow::Hardware, Parity::Even,
         false},
        {"codes 3 fall back", 38400, 3, 3, 3, 8, false, B38400, Flow::None, Parity::None, false},
        {"codes 255 fall back", 57600, 255, 255, 255, 8, true, B57600, Flow::None, Parity::None,
         false},
    };
    for (const LineCase& line : cases) {
        SCOPED_TRACE(line.name);
        PtyPair pty;
        pty.SetSettings(EverythingOn(pty.Settings()));
        boost::shared_ptr<ComSession> session = NewSession();
        Open(session, line.byName ? pty.Name() : pty.Path(),
             OptionOf(line.baudRate, line.flowControl, line.parity, line.stopBits,
                      line.characterSize));

        const termios settings = pty.Settings();
        EXPECT_EQ(line.speed, cfgetospeed(&settings));
        EXPECT_EQ(line.speed, cfgetispeed(&settings));
        EXPECT_EQ(line.twoStopBits, (settings.c_cflag & CSTOPB) != 0);
        EXPECT_EQ(line.flow == Flow::Hardware, (settings.c_cflag & CRTSCTS) != 0);
        EXPECT_EQ(line.flow == Flow::Software, (settings.c_iflag & IXON) != 0);
        EXPECT_EQ(line.flow == Flow::Software, (settings.c_iflag & IXOFF) != 0);
        EXPECT_EQ(line.sense == Parity::None, (settings.c_iflag & IGNPAR) != 0);
        EXPECT_EQ(line.sense == Parity::Odd, (settings.c_cflag & PARODD) != 0);
        EXPECT_EQ(line.sense != Parity::None, (settings.c_iflag & INPCK) != 0);

        ASSERT_EQ(0, session->Close());
        WaitForEnd();
    }
}

// A setting that the port refuses ends the session as a failed open does, on the run thread,
// which goes on serving the transport's other sessions; the session may be connected again.
TEST_F(SerialPortSessionTest, RefusedLineSettingEndsTheSessionLikeAFailedOpen) {
    struct Refused {
        const char* name;
        ComSerialPortSessionOption option;
    };
    Refused cases[] = {
        {"character size 9", OptionOf(9600, 0, 0, 0, 9)},
        {"character size 4", OptionOf(9600, 0, 0, 0, 4)},
        {"a baud rate the port lacks", OptionOf(12345, 0, 0, 0, 8)},
        // This platform's ports have no one and a half stop bits.
        {"one and a half stop bits", OptionOf(9600, 0, 0, 1, 8)},
    };
    PtyPair bystanderPty;
    boost::shared_ptr<ComSession> bystander = NewSession();
    Open(bystander, bystanderPty.Path());
    const uint64 bystanderId = bystander->GetSessionId();

    for (Refused& refused : cases) {
        SCOPED_TRACE(refused.name);
        PtyPair pty;
        boost::shared_ptr<ComSession> session = NewSession();
        recorder.Clear();
        ComSerialPortSessionOption option = refused.option;
        ASSERT_EQ(0, session->Connect(L"x", pty.Path(), &option));
        unsigned char record[] = "dropped";
        ASSERT_EQ(0, session->Send(record, sizeof record));
        WaitForEnd();

        EXPECT_EQ(ComSession::StatusClosed, session->GetStatus());
        EXPECT_EQ(0u, Count(Event::Connected));
        EXPECT_EQ(1u, Count(Event::Disconnected));
        ASSERT_EQ(1u, Count(Event::SendCanceled));
        for (const Event& event : Events()) {
            if (event.kind == Event::Disconnected) {
                EXPECT_EQ(ComSession::StatusClosed, event.status);
            }
            if (event.kind == Event::SendCanceled) {
                EXPECT_EQ(record, event.data);
                EXPECT_EQ(sizeof record, event.size);
                EXPECT_EQ(0u, event.written);
            }
        }
        Open(session, pty.Path());
        ASSERT_EQ(0, session->Close());
        WaitForEnd();
    }

    bystanderPty.Write("still served");
    EXPECT_TRUE(recorder.Await([&] { return recorder.BytesCount(bystanderId) >= 12; }));
    EXPECT_EQ("still served", recorder.BytesOf(bystanderId));
}

// Whether this kernel's pseudo-terminals refuse `bits` data bits: newer kernels refuse 6 and 7,
// older ones take the call and keep 8 bits.
bool PtyRefusesDataBits(int bits) {
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    PtyPair pty;
    termios settings = pty.Settings();
    settings.c_cflag = (settings.c_cflag & ~CSIZE) | sizes[bits - 5];
    return !pty.SetSettings(settings);
}

// Data bits the device takes open the session; those it refuses end it as a failed open.
TEST_F(SerialPortSessionTest, DataBitsThePtyRefusesEndTheSession) {
    for (int bits = 5; bits <= 7; ++bits) {
        SCOPED_TRACE(bits);
        const bool refused = PtyRefusesDataBits(bits);
        PtyPair pty;
        boost::shared_ptr<ComSession> session = NewSession();
        recorder.Clear();
        ComSerialPortSessionOption option =
            OptionOf(9600, 0, 0, 0, static_cast<unsigned char>(bits));
        ASSERT_EQ(0, session->Connect(L"x", pty.Path(), &option));
        if (!refused) {
            ASSERT_TRUE(WaitForCount(Event::Connected, 1));
            ASSERT_EQ(0, session->Close());
        }
        WaitForEnd();
        const std::vector<Kind> expected =
            refused ? std::vector<Kind>{Event::Disconnected}
                    : std::vector<Kind>{Event::Connected, Event::Disconnected};
        EXPECT_EQ(expected, Kinds());
    }
}

TEST_F(SerialPortSessionTest, ReceivesBytesInOrderAndWritesBytesInOrder) {
    PtyPair pty;
    boost::shared_ptr<ComSession> session = NewSession();
    Open(session, pty.Name());

    const std::string incoming = Pattern(300000, 7);
    for (std::size_t at = 0; at < incoming.size(); at += 70000) {
        pty.Write(incoming.substr(at, 70000));
    }
    ASSERT_TRUE(WaitForReceived(incoming.size()));
    EXPECT_TRUE(Received() == incoming);

    std::string outgoing = Pattern(200000, 3);
    ASSERT_EQ(0, session->Send(reinterpret_cast<unsigned char*>(&outgoing[0]), outgoing.size()));
    EXPECT_TRUE(pty.Read(outgoing.size()) == outgoing);
    ASSERT_TRUE(WaitForCount(Event::Sent, 1));
}

// Three sends queued behind a write that the device holds back (nobody reads the far end) are
// written in order and reported in order; the pending figures count all three meanwhile.
TEST_F(SerialPortSessionTest, QueuedSendsAreWrittenAndReportedInOrder) {
    PtyPair pty;
    boost::shared_ptr<ComSession> session = NewSession();
    Open(session, pty.Path());

    std::vector<std::string> records = {Pattern(1 << 20, 1), "second", Pattern(5000, 2)};
    for (std::string& record : records) {
        ASSERT_EQ(0, session->Send(reinterpret_cast<unsigned char*>(&record[0]), record.size()));
    }
    ASSERT_TRUE(Drain(transport));
    EXPECT_EQ(3u, session->GetPendingSendCount());
    EXPECT_EQ(records[0].size() + records[1].size() + records[2].size(),
              session->GetPendingSendBytes());

    const std::string expected = records[0] + records[1] + records[2];
    EXPECT_TRUE(pty.Read(expected.size()) == expected);
    // Read the figures while the run thread still changes them.
    ASSERT_TRUE(recorder.Await([&] {
        return session->GetPendingSendCount() == 0 && session->GetPendingSendBytes() == 0;
    }));
    ASSERT_TRUE(WaitForCount(Event::Sent, 3));
    const std::vector<Event> events = Events();
    ASSERT_EQ(4u, events.size());
    for (std::size_t i = 0; i < 3; ++i) {
        const Event& sent = events[i + 1];
        EXPECT_EQ(Event::Sent, sent.kind);
        EXPECT_EQ(reinterpret_cast<unsigned char*>(&records[i][0]), sent.data);
        EXPECT_EQ(records[i].size(), sent.size);
        EXPECT_EQ(sent.size, sent.written);
    }
}

// A close while the first record is being written cancels every queued record, front first, and
// reports the end once, although the close aborts both the read and the write.
TEST_F(SerialPortSessionTest, CloseWithRecordsQueuedCancelsThemAndReportsTheEndOnce) {
    PtyPair pty;
    boost::shared_ptr<ComSession> session = NewSession();
    Open(session, pty.Path());

    std::vector<std::string> records = {Pattern(1 << 20, 4), "b", "c"};
    for (std::string& record : records) {
        ASSERT_EQ(0, session->Send(reinterpret_cast<unsigned char*>(&record[0]), record.size()));
    }
    ASSERT_TRUE(Drain(transport));
    ASSERT_EQ(3u, session->GetPendingSendCount());
    ASSERT_EQ(0, session->Close());
    EXPECT_EQ(0, session->Close());
    WaitForEnd();

    EXPECT_EQ(ComSession::StatusClosed, session->GetStatus());
    EXPECT_EQ(0u, session->GetPendingSendCount());
    EXPECT_EQ(0u, session->GetPendingSendBytes());
    const std::vector<Kind> expected = {Event::Connected, Event::SendCanceled, Event::SendCanceled,
                                        Event::SendCanceled, Event::Disconnected};
    ASSERT_EQ(expected, Kinds());
    const std::vector<Event> events = Events();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reinterpret_cast<unsigned char*>(&records[i][0]), events[i + 1].data);
        EXPECT_EQ(records[i].size(), events[i + 1].size);
        EXPECT_LT(events[i + 1].written, events[i + 1].size);
        EXPECT_EQ(ComSession::StatusClosed, events[i + 1].status);
    }
}

TEST_F(SerialPortSessionTest, ConnectWithoutASerialOptionOrWithBaudRateZeroIsRefused) {
    ComHeapSessionOption otherOption;
    ComSerialPortSessionOption fresh;
    ComSessionOption* const options[] = {nullptr, &otherOption, &fresh};
    PtyPair pty;
    boost::shared_ptr<ComSession> session = NewSession();
    for (ComSessionOption* option : options) {
        EXPECT_EQ(104, session->Connect(L"x", pty.Path(), option));
        EXPECT_EQ(ComSession::StatusCreated, session->GetStatus());
    }
    ASSERT_TRUE(Drain(transport));
    EXPECT_TRUE(Events().empty());
}

// A name of something other than a character device ends the opening as a missing device does,
// and the thing it names is never opened.
TEST_F(SerialPortSessionTest, NamesOfNoCharacterDeviceAreNeverOpened) {
    char folder[] = "/tmp/vorn-serial-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string file = std::string(folder) + "/file";
    const std::string fifo = std::string(folder) + "/fifo";
    ASSERT_EQ(0, close(open(file.c_str(), O_CREAT | O_WRONLY, 0600)));
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const std::string& watched : {std::string(folder), file, fifo}) {
        ASSERT_GE(inotify_add_watch(watch, watched.c_str(), IN_OPEN), 0);
    }

    const std::string names[] = {".." + file, file, fifo, folder};
    boost::shared_ptr<ComSession> session = NewSession();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        recorder.Clear();
        ComSerialPortSessionOption option = LineOption(9600);
        ASSERT_EQ(0, session->Connect(L"x", std::wstring(name.begin(), name.end()), &option));
        WaitForEnd();
        const std::vector<Kind> expected = {Event::Disconnected};
        EXPECT_EQ(expected, Kinds());
    }
    char events[4096];
    EXPECT_EQ(-1, read(watch, events, sizeof events)) << "something was opened";
    close(watch);
    unlink(file.c_str());
    unlink(fifo.c_str());
    rmdir(folder);
}

TEST_F(SerialPortSessionTest, ConnectWhileOpeningOrOpenIsRefused) {
    PtyPair pty;
    boost::shared_ptr<ComSession> session = NewSession();
    ComSerialPortSessionOption option = LineOption(9600);
    ASSERT_EQ(0, session->Connect(L"x", pty.Path(), &option));
    EXPECT_EQ(1, session->Connect(L"x", pty.Path(), &option));
    ASSERT_TRUE(WaitForCount(Event::Connected, 1));
    EXPECT_EQ(1, session->Connect(L"x", pty.Path(), &option));
}

// When the open cannot be handed to a run thread, Connect fails and leaves the status as it was;
// the open that was queued nevertheless never runs, also when a later Start runs the queue.
TEST_F(SerialPortSessionTest, ConnectFailsWhenNoRunThreadCanBeStarted) {
    PtyPair pty;
    const termios before = EverythingOn(pty.Settings());
    pty.SetSettings(before);
    boost::shared_ptr<ComSession> session = NewSession();
    ComSerialPortSessionOption option = LineOption(9600);

    transport.failStart = true;
    EXPECT_EQ(1, session->Connect(L"x", pty.Path(), &option));
    EXPECT_EQ(ComSession::StatusCreated, session->GetStatus());
    transport.failStart = false;
    ASSERT_TRUE(Drain(transport));
    EXPECT_TRUE(Events().empty());
    const termios untouched = pty.Settings();
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&untouched));

    Open(session, pty.Path());
    ASSERT_EQ(0, session->Close());
    WaitForEnd();
    transport.failStart = true;
    EXPECT_EQ(1, session->Connect(L"x", pty.Path(), &option));
    EXPECT_EQ(ComSession::StatusClosed, session->GetStatus());
    transport.failStart = false;
}

// Every call that hands work to the run thread also starts it: a session whose run thread is not
// running is served without waiting for other work.
TEST_F(SerialPortSessionTest, CallsStartTheRunThreadThatHasEnded) {
    boost::shared_ptr<ComSession> neverOpened = NewSession();
    ASSERT_EQ(0, transport.IsStarted());
    ASSERT_EQ(0, neverOpened->Close());
    WaitForEnd();
    EXPECT_EQ(ComSession::StatusClosed, neverOpened->GetStatus());

    PtyPair pty;
    boost::shared_ptr<ComSession> session = NewSession();
    Open(session, pty.Path());
    transport.Stop();
    ASSERT_EQ(0, transport.IsStarted());
    unsigned char bytes[] = "sent after a stop";
    ASSERT_EQ(0, session->Send(bytes, sizeof bytes - 1));
    EXPECT_EQ("sent after a stop", pty.Read(sizeof bytes - 1));
    ASSERT_TRUE(WaitForCount(Event::Sent, 1));

    transport.Stop();
    ASSERT_EQ(0, transport.IsStarted());
    recorder.Clear();
    ASSERT_EQ(0, session->Close());
    WaitForEnd();
    EXPECT_EQ(ComSession::StatusClosed, session->GetStatus());
}

// A Close from another thread that races the session's Connect is never lost: the session ends
// closed and reports its end once, unless the close had ended it before the Connect began and the
// Connect then opened it anew.
TEST_F(SerialPortSessionTest, CloseRacingConnectIsNeverLost) {
    PtyPair pty;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        recorder.Clear();
        boost::shared_ptr<ComSession> session = NewSession();
        ComSerialPortSessionOption option = LineOption(9600);
        std::atomic<bool> go{false};
        std::thread closer([&] {
            while (!go.load()) {
            }
            session->Close();
        });
        go = true;
        session->Connect(L"x", pty.Path(), &option);
        closer.join();
        WaitForEnd();
        ASSERT_EQ(1u, Count(Event::Disconnected));
        if (session->GetStatus() == ComSession::StatusClosed) continue;
        const std::vector<Kind> reopened = {Event::Disconnected, Event::Connected};
        ASSERT_EQ(reopened, Kinds());
        ASSERT_EQ(ComSession::StatusConnected, session->GetStatus());
        recorder.Clear();
        ASSERT_EQ(0, session->Close());
        WaitForEnd();
    }
}

// A session that was never opened reports a send as canceled and ends, as a failed write does.
TEST_F(SerialPortSessionTest, SendOnANeverOpenedSessionIsCanceled) {
    boost::shared_ptr<ComSession> session = NewSession();
    unsigned char bytes[] = "nowhere";
    ASSERT_EQ(0, session->Send(bytes, sizeof bytes));
    WaitForEnd();
    const std::vector<Kind> expected = {Event::SendCanceled, Event::Disconnected};
    ASSERT_EQ(expected, Kinds());
    EXPECT_EQ(bytes, Events()[0].data);
    EXPECT_EQ(ComSession::StatusClosed, session->GetStatus());
}

TEST_F(SerialPortSessionTest, AddressesAnswerOnlyWhileConnected) {
    PtyPair pty;
    boost::shared_ptr<ComSession> session = NewSession();
    std::wstring address = L"kept", port = L"kept";
    EXPECT_EQ(1003, session->GetRemoteAddress(address, port));
    EXPECT_EQ(L"kept", address);
    EXPECT_EQ(L"kept", port);

    Open(session, pty.Name());
    EXPECT_EQ(0, session->GetRemoteAddress(address, port));
    EXPECT_EQ(L"", address);
    EXPECT_EQ(pty.Name(), port);
    address = L"kept";
    EXPECT_EQ(0, session->GetLocalAddress(address, port));
    EXPECT_EQ(L"", address);
    EXPECT_EQ(pty.Name(), port);

    ASSERT_EQ(0, session->Close());
    WaitForEnd();
    address = L"kept";
    EXPECT_EQ(1003, session->GetLocalAddress(address, port));
    EXPECT_EQ(L"kept", address);
}

TEST_F(SerialPortSessionTest, IsNotLocalAndIsNeverAccepted) {
    boost::shared_ptr<ComSession> session = NewSession();
    EXPECT_EQ(0, session->IsLocal());
    EXPECT_EQ(127, session->Accept(nullptr));
    EXPECT_EQ(ComSession::StatusCreated, session->GetStatus());
}

}  // namespace
}  // namespace Vorn
