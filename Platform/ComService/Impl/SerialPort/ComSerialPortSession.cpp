/*
 * Drives one serial port through Boost.Asio as a chain of posted steps. DoConnect and Close change
 * the status under controlLock and post DoOpen or DoClose with an attempt number, which the posted
 * step checks before acting. A successful DoOpen starts a read loop in which HandleRead issues the
 * next read, while DoSend and HandleWrite work through the send queue one write at a time.
 * Failures of opening, reading and writing record a cause and then, like a requested close, go
 * through End, which closes the port before it reports.
 */
#include "Platform/ComService/Impl/SerialPort/ComSerialPortSession.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "Bases/SerialDevice.h"
#include "Bases/Text.h"
#include "Platform/ComService/ComSerialPortSessionOption.h"
#include "Platform/ComService/Impl/ComLog.h"
#include "Platform/ComService/Impl/ComSessionCauseOf.h"
#include "Platform/ComService/Impl/ComSessionObserver.h"
#include "Platform/ComService/Impl/SerialPort/ComSerialPortIoService.h"

namespace Vorn {

namespace {

const int kBadArgument = 104;
const int kNoAccept = 127;
const int kNotConnected = 1003;
const uint64 kMinReceiveBufferSize = 51200;

typedef boost::asio::serial_port_base PortBase;

// Codes outside 0 to 2 fall back to the first setting of each group.
PortBase::flow_control::type FlowControlOf(unsigned char code) {
    switch (code) {
        case 1:
            return PortBase::flow_control::software;
        case 2:
            return PortBase::flow_control::hardware;
        default:
            return PortBase::flow_control::none;
    }
}

PortBase::parity::type ParityOf(unsigned char code) {
    switch (code) {
        case 1:
            return PortBase::parity::odd;
        case 2:
            return PortBase::parity::even;
        default:
            return PortBase::parity::none;
    }
}

// The codes are not counts: 0 gives one stop bit, 1 gives one and a half and 2 gives two.
PortBase::stop_bits::type StopBitsOf(unsigned char code) {
    switch (code) {
        case 1:
            return PortBase::stop_bits::onepointfive;
        case 2:
            return PortBase::stop_bits::two;
        default:
            return PortBase::stop_bits::one;
    }
}

// The settings in words, for the cause of a refusal; codes outside 0 to 2 as above.
std::wstring FlowControlText(unsigned char code) {
    switch (code) {
        case 1:
            return L"software flow control";
        case 2:
            return L"hardware flow control";
        default:
            return L"no flow control";
    }
}

std::wstring ParityText(unsigned char code) {
    switch (code) {
        case 1:
            return L"odd parity";
        case 2:
            return L"even parity";
        default:
            return L"no parity";
    }
}

std::wstring StopBitsText(unsigned char code) {
    switch (code) {
        case 1:
            return L"1.5 stop bits";
        case 2:
            return L"2 stop bits";
        default:
            return L"1 stop bit";
    }
}

boost::system::error_code SystemError(boost::system::errc::errc_t code) {
    return boost::system::errc::make_error_code(code);
}

void LogOpenFailure(const std::string& device, const std::wstring& reason) {
    WriteComLog(L"Vorn::ComSerialPortSession::DoOpen", __FILE__, __LINE__,
                L"cannot open serial device " + mbs_to_tcs(device) + L": " + reason);
}

}  // namespace

ComSerialPortSession::ComSerialPortSession(ComSerialPortIoService* service, const uint64* id)
    : ComSession(service, id), port(service->GetAsioContext()) {}

ComSerialPortIoService* ComSerialPortSession::Transport() const {
    return static_cast<ComSerialPortIoService*>(ioService);
}

int ComSerialPortSession::IsLocal() { return 0; }

int ComSerialPortSession::DoConnect(const std::wstring&, const std::wstring& portText,
                                    ComSessionOption* sessionOption) {
    // A null option and an option of another transport both give a null pointer here, and so 104.
    auto* serialOption = dynamic_cast<ComSerialPortSessionOption*>(sessionOption);
    // Baud rate 0 is the hang-up request of a line, never a speed to open it with.
    if (serialOption == nullptr || serialOption->GetBauRate() == 0) return kBadArgument;
    // Held from the status change to the post, so that a Close on another thread cannot come
    // between the opening status and the attempt drawn for it.
    std::lock_guard<std::mutex> guard(controlLock);
    // Set before posting, so that a fast 1001 or 1010 of the run thread is never overwritten.
    const int previous = StepConnect();
    if (previous == 0) return 1;
    if (PostOpenLocked(DrawAttempt(), portText, *serialOption)) return 0;
    // An open that was posted but found no thread to run it is outdated now: a later Start runs
    // it, and it does nothing.
    DrawAttempt();
    ChangeStatus(StatusOpening, previous);
    return 1;
}

bool ComSerialPortSession::PostOpenLocked(uint64 attempt, const std::wstring& portText,
                                          ComSerialPortSessionOption& sessionOption) {
    try {
        // Copied by value because the option may be gone by the time the run thread opens the
        // port.
        const LineSettings settings{sessionOption.GetBauRate(), sessionOption.GetFlowControl(),
                                    sessionOption.GetParity(), sessionOption.GetStopBits(),
                                    sessionOption.GetCharacterSize()};
        // The option can raise the buffer size but not take it below the minimum: 1000 becomes
        // 51200, while 100000 stays 100000.
        const std::size_t bufferSize =
            std::max(sessionOption.GetBufferSize(), kMinReceiveBufferSize);
        portName = portText;
        // The handler owns a reference to the session, which therefore outlives the wait for the
        // run thread. The device path is worked out on the calling thread, where an exception is
        // still turned into a false result.
        boost::asio::post(Transport()->GetAsioContext(),
                          [self = shared_from_this(), attempt, device = SerialDevicePath(portText),
                           settings,
                           bufferSize] { self->DoOpen(attempt, device, settings, bufferSize); });
        return ioService->Start() == 0;
    } catch (...) {
        // DoConnect's boundary: it puts the status back and gives 1.
        return false;
    }
}

int ComSerialPortSession::Close() {
    std::lock_guard<std::mutex> guard(controlLock);
    const int previous = StepClose();
    if (previous == 0) return 0;
    RecordCause(CauseOf(ComSessionStep::ClosedHere));
    // Read under the lock, since a Connect on another thread could otherwise draw a new attempt
    // first and this close would end the wrong opening.
    const uint64 closing = GetAttempt();
    try {
        boost::shared_ptr<ComSerialPortSession> self = shared_from_this();
        Transport()->Post([self, closing] { self->DoClose(closing); });
    } catch (...) {
        // The API boundary: nothing was posted, so the close did not happen.
        ChangeStatus(StatusClosing, previous);
        return 1;
    }
    return 0;
}

int ComSerialPortSession::Send(unsigned char* data, uint64 size) {
    // Admitted here, not when DoSend runs, so that the figures include the buffers still waiting
    // for the run thread.
    const ComSendQueue::Record record = sendQueue.Admit(data, size);
    try {
        boost::shared_ptr<ComSerialPortSession> self = shared_from_this();
        Transport()->Post([self, record] { self->DoSend(record); });
    } catch (...) {
        // The API boundary: nothing was posted, and the buffer stays the caller's.
        sendQueue.Withdraw(record);
        return 1;
    }
    return 0;
}

uint64 ComSerialPortSession::GetPendingSendBytes() { return sendQueue.PendingBytes(); }

uint64 ComSerialPortSession::GetPendingSendCount() { return sendQueue.PendingCount(); }

int ComSerialPortSession::GetRemoteAddress(std::wstring& address, std::wstring& portText) {
    if (!IsConnected()) return kNotConnected;
    address.clear();
    std::lock_guard<std::mutex> guard(controlLock);
    portText = portName;
    return 0;
}

int ComSerialPortSession::GetLocalAddress(std::wstring& address, std::wstring& portText) {
    return GetRemoteAddress(address, portText);
}

int ComSerialPortSession::Accept(ComListener*) { return kNoAccept; }

void ComSerialPortSession::DoOpen(uint64 attempt, const std::string& device,
                                  const LineSettings& settings, std::size_t bufferSize) {
    // Outdated when DoConnect gave up on this open or a later attempt was drawn; returning before
    // BeginOpening leaves the status and the observer untouched.
    if (!IsLatestAttempt(attempt)) return;
    // Begun before the port is touched, so that End has an opening to end and report if OpenPort
    // fails.
    BeginOpening();
    if (!OpenPort(device, settings, bufferSize)) {
        End();
        return;
    }
    // The status comes before the notification, so an observer that asks inside it sees a
    // connected session. Reading starts after it, so no data is reported ahead of
    // OnSessionConnected.
    SetStatus(StatusConnected);
    if (ComSessionObserver* watcher = GetObserver()) {
        watcher->OnSessionConnected(shared_from_this());
    }
    StartRead();
}

bool ComSerialPortSession::OpenPort(const std::string& device, const LineSettings& settings,
                                    std::size_t bufferSize) {
    try {
        // Sized before the device is opened, so that a failed allocation leaves no port open.
        receiveBuffer.assign(bufferSize, 0);
    } catch (const std::exception&) {
        RecordCause(CauseOf(ComSessionStep::Open,
                            SystemError(boost::system::errc::not_enough_memory),
                            L"receive buffer"));
        return false;
    }
    const std::wstring refusal = SerialDeviceRefusal(device);
    if (!refusal.empty()) {
        RecordCause(CauseOf(ComSessionStep::Open, tcs_to_mbs(refusal), mbs_to_tcs(device)));
        LogOpenFailure(device, refusal);
        return false;
    }
    boost::system::error_code error;
    port.open(device, error);
    if (error) {
        RecordCause(CauseOf(ComSessionStep::Open, error, mbs_to_tcs(device)));
        LogOpenFailure(device, mbs_to_tcs(error.message()));
        return false;
    }
    // The port is already open here; DoOpen answers the false result with End, which closes it.
    if (!ApplyLineSettings(settings)) {
        LogOpenFailure(device, L"a line setting was refused by the device");
        return false;
    }
    return true;
}

// A refused setting ends the session like a failed open; its cause names the setting.
bool ComSerialPortSession::ApplyLineSettings(const LineSettings& settings) {
    boost::system::error_code error;
    // Captures error by reference, so the cause holds the code of the option that failed just
    // before the call.
    const auto refused = [this, &error](const std::wstring& setting) {
        RecordCause(CauseOf(ComSessionStep::LineSetting, error, setting));
        return false;
    };
    const std::wstring dataBits = std::to_wstring(settings.characterSize) + L" data bits";
    // Tested before character_size is built, because its constructor throws for values outside 5
    // to 8. A 9 is refused as an invalid argument with the text "9 data bits".
    if (settings.characterSize < 5 || settings.characterSize > 8) {
        error = SystemError(boost::system::errc::invalid_argument);
        return refused(dataBits);
    }
    port.set_option(PortBase::baud_rate(settings.baudRate), error);
    if (error) return refused(L"baud rate " + std::to_wstring(settings.baudRate));
    port.set_option(PortBase::character_size(settings.characterSize), error);
    if (error) return refused(dataBits);
    port.set_option(PortBase::flow_control(FlowControlOf(settings.flowControl)), error);
    if (error) return refused(FlowControlText(settings.flowControl));
    port.set_option(PortBase::parity(ParityOf(settings.parity)), error);
    if (error) return refused(ParityText(settings.parity));
    port.set_option(PortBase::stop_bits(StopBitsOf(settings.stopBits)), error);
    if (error) return refused(StopBitsText(settings.stopBits));
    return true;
}

void ComSerialPortSession::StartRead() {
    boost::shared_ptr<ComSerialPortSession> self = shared_from_this();
    const uint64 opening = GetOpening();
    // One read is outstanding at a time, as DoOpen starts the first and HandleRead each later one,
    // so a single receive buffer is enough. The opening number travels with the read so that a
    // late completion can be recognized.
    port.async_read_some(boost::asio::buffer(receiveBuffer),
                         [self, opening](const boost::system::error_code& error,
                                         std::size_t count) {
                             self->HandleRead(opening, error, count);
                         });
}

void ComSerialPortSession::HandleRead(uint64 opening, const boost::system::error_code& error,
                                      std::size_t count) {
    // A read cut short by ClosePort still completes, with an error; without this test it could end
    // a later opening of the same session.
    if (!IsCurrent(opening)) return;
    if (error) {
        RecordCause(CauseOf(error == boost::asio::error::eof ? ComSessionStep::ClosedByPeer
                                                             : ComSessionStep::Read,
                            error, std::wstring()));
        End();
        return;
    }
    if (count > 0) {
        if (ComSessionObserver* watcher = GetObserver()) {
            // The bytes are valid only during the call, since the StartRead below lets the next
            // read overwrite them.
            watcher->OnSessionReceived(shared_from_this(), receiveBuffer.data(), count);
        }
    }
    StartRead();
}

void ComSerialPortSession::DoSend(const ComSendQueue::Record& record) {
    // A record behind others waits for the write under way.
    const bool idle = sendQueue.IsEmpty();
    // Idle was taken before this push; tested after it, the queue would not be empty and no write
    // would start.
    sendQueue.Push(record);
    if (!port.is_open()) {
        End();
    } else if (idle) {
        WriteQueued();
    }
}

void ComSerialPortSession::WriteQueued() {
    // Completed records leave the queue first, so what remains has bytes to write, as StartWrite
    // asserts.
    ReportCompleted(shared_from_this(), sendQueue);
    if (!sendQueue.IsEmpty()) StartWrite();
}

void ComSerialPortSession::StartWrite() {
    const unsigned char* bytes = nullptr;
    uint64 left = 0;
    // Returning false stops Peek at the first run of bytes, so each write covers that run alone,
    // whatever the limit.
    sendQueue.Peek(std::numeric_limits<uint64>::max(),
                   [&bytes, &left](const unsigned char* run, uint64 count) {
                       bytes = run;
                       left = count;
                       return false;
                   });
    assert(left > 0);
    boost::shared_ptr<ComSerialPortSession> self = shared_from_this();
    const uint64 opening = GetOpening();
    // The bytes are not copied: they must stay in place until HandleWrite, so the record remains
    // queued meanwhile. The operation may take several device writes to finish the run, and a
    // second one started in between could mix its bytes into it.
    boost::asio::async_write(port, boost::asio::buffer(bytes, static_cast<std::size_t>(left)),
                             [self, opening](const boost::system::error_code& error,
                                             std::size_t count) {
                                 self->HandleWrite(opening, error, count);
                             });
}

void ComSerialPortSession::HandleWrite(uint64 opening, const boost::system::error_code& error,
                                       std::size_t count) {
    if (!IsCurrent(opening)) return;
    if (error) {
        RecordCause(CauseOf(ComSessionStep::Write, error, std::wstring()));
        End();
        return;
    }
    // On success count is the whole run: for one of 300 bytes, Account takes 300, and WriteQueued
    // then reports the record if none of it is left and starts the next write.
    sendQueue.Account(count);
    WriteQueued();
}

void ComSerialPortSession::DoClose(uint64 closing) {
    if (!IsLatestAttempt(closing)) return;
    End();
}

void ComSerialPortSession::End() {
    // Closing first cancels the pending read and write, whose completions arrive later and are
    // ignored through their opening number.
    ClosePort();
    // Keeps the session alive while the observer, which may drop the last other reference, is
    // being called.
    const boost::shared_ptr<ComSession> self = shared_from_this();
    if (EndOpening(GetOpening())) {
        ReportEnd(self, sendQueue);
        return;
    }
    // No opening was under way, so there is no disconnect to report, only records to give back.
    CancelAll(self, sendQueue);
}

void ComSerialPortSession::ClosePort() {
    if (!port.is_open()) return;
    boost::system::error_code ignored;
    port.close(ignored);
}

}  // namespace Vorn
