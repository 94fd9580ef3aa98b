#include "Platform/ComService/Impl/SerialPort/ComSerialPortSession.h"

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "Bases/SerialDevice.h"
#include "Bases/Text.h"
#include "Platform/ComService/ComSerialPortSessionOption.h"
#include "Platform/ComService/Impl/ComLog.h"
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

void LogOpenFailure(const std::string& device, const std::wstring& reason) {
    WriteComLog(L"Vorn::ComSerialPortSession::DoOpen", __FILE__, __LINE__,
                L"cannot open serial device " + mbs_to_tcs(device) + L": " + reason);
}

}  // namespace

ComSerialPortSession::ComSerialPortSession(ComSerialPortIoService* service, const uint64* id)
    : ComSession(service, id),
      port(service->GetAsioContext()),
      opening(0),
      active(true),
      portGeneration(0),
      pendingBytes(0),
      pendingCount(0) {}

ComSerialPortIoService* ComSerialPortSession::Transport() const {
    return static_cast<ComSerialPortIoService*>(ioService);
}

int ComSerialPortSession::IsLocal() { return 0; }

int ComSerialPortSession::DoConnect(const std::wstring&, const std::wstring& portText,
                                    ComSessionOption* sessionOption) {
    auto* serialOption = dynamic_cast<ComSerialPortSessionOption*>(sessionOption);
    // Baud rate 0 is the hang-up request of a line, never a speed to open it with.
    if (serialOption == nullptr || serialOption->GetBauRate() == 0) return kBadArgument;
    std::lock_guard<std::mutex> guard(controlLock);
    int previous = status.load();
    if (previous != StatusCreated && previous != StatusClosed) return 1;
    // Set before posting, so that a fast 1001 or 1010 of the run thread is never overwritten.
    if (!status.compare_exchange_strong(previous, StatusOpening)) return 1;
    const uint64 current = ++opening;
    if (PostOpenLocked(current, portText, *serialOption)) return 0;
    // An open that was posted but found no thread to run it is outdated now: a later Start runs
    // it, and it does nothing.
    ++opening;
    int expected = StatusOpening;
    status.compare_exchange_strong(expected, previous);
    return 1;
}

bool ComSerialPortSession::PostOpenLocked(uint64 current, const std::wstring& portText,
                                          ComSerialPortSessionOption& sessionOption) {
    try {
        const LineSettings settings{sessionOption.GetBauRate(), sessionOption.GetFlowControl(),
                                    sessionOption.GetParity(), sessionOption.GetStopBits(),
                                    sessionOption.GetCharacterSize()};
        const std::size_t bufferSize =
            std::max(sessionOption.GetBufferSize(), kMinReceiveBufferSize);
        portName = portText;
        boost::asio::post(Transport()->GetAsioContext(),
                          [self = shared_from_this(), current, device = SerialDevicePath(portText),
                           settings,
                           bufferSize] { self->DoOpen(current, device, settings, bufferSize); });
        return ioService->Start() == 0;
    } catch (...) {
        return false;
    }
}

int ComSerialPortSession::Close() {
    std::lock_guard<std::mutex> guard(controlLock);
    int current = status.load();
    do {
        if (current == StatusClosing || current == StatusClosed) return 0;
    } while (!status.compare_exchange_weak(current, StatusClosing));
    const uint64 closing = opening.load();
    try {
        boost::shared_ptr<ComSerialPortSession> self = shared_from_this();
        Transport()->Post([self, closing] { self->DoClose(closing); });
    } catch (...) {
        int expected = StatusClosing;
        status.compare_exchange_strong(expected, current);
        return 1;
    }
    return 0;
}

int ComSerialPortSession::Send(unsigned char* data, uint64 size) {
    // Counted from here, not when DoSend runs, so that the figures include the buffers still
    // waiting for the run thread; each leaves them once, just before it is reported.
    pendingBytes.fetch_add(size);
    pendingCount.fetch_add(1);
    try {
        boost::shared_ptr<ComSerialPortSession> self = shared_from_this();
        Transport()->Post([self, data, size] { self->DoSend(data, size); });
    } catch (...) {
        pendingBytes.fetch_sub(size);
        pendingCount.fetch_sub(1);
        return 1;
    }
    return 0;
}

uint64 ComSerialPortSession::GetPendingSendBytes() { return pendingBytes.load(); }

uint64 ComSerialPortSession::GetPendingSendCount() { return pendingCount.load(); }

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

void ComSerialPortSession::DoOpen(uint64 current, const std::string& device,
                                  const LineSettings& settings, std::size_t bufferSize) {
    if (current != opening.load()) return;
    active = true;
    if (!OpenPort(device, settings, bufferSize)) {
        End();
        return;
    }
    status.store(StatusConnected);
    if (ComSessionObserver* watcher = GetObserver()) {
        watcher->OnSessionConnected(shared_from_this());
    }
    StartRead();
}

bool ComSerialPortSession::OpenPort(const std::string& device, const LineSettings& settings,
                                    std::size_t bufferSize) {
    try {
        receiveBuffer.assign(bufferSize, 0);
    } catch (const std::exception&) {
        return false;
    }
    const std::wstring refusal = SerialDeviceRefusal(device);
    if (!refusal.empty()) {
        LogOpenFailure(device, refusal);
        return false;
    }
    boost::system::error_code error;
    port.open(device, error);
    if (error) {
        LogOpenFailure(device, mbs_to_tcs(error.message()));
        return false;
    }
    if (!ApplyLineSettings(settings)) {
        LogOpenFailure(device, L"a line setting was refused by the device");
        return false;
    }
    return true;
}

// A refused setting ends the session like a failed open; the cause is not reported.
bool ComSerialPortSession::ApplyLineSettings(const LineSettings& settings) {
    if (settings.characterSize < 5 || settings.characterSize > 8) return false;
    boost::system::error_code error;
    port.set_option(PortBase::baud_rate(settings.baudRate), error);
    if (!error) port.set_option(PortBase::character_size(settings.characterSize), error);
    if (!error) port.set_option(PortBase::flow_control(FlowControlOf(settings.flowControl)), error);
    if (!error) port.set_option(PortBase::parity(ParityOf(settings.parity)), error);
    if (!error) port.set_option(PortBase::stop_bits(StopBitsOf(settings.stopBits)), error);
    return !error;
}

void ComSerialPortSession::StartRead() {
    boost::shared_ptr<ComSerialPortSession> self = shared_from_this();
    const uint64 generation = portGeneration;
    port.async_read_some(boost::asio::buffer(receiveBuffer),
                         [self, generation](const boost::system::error_code& error,
                                            std::size_t count) {
                             self->HandleRead(generation, error, count);
                         });
}

void ComSerialPortSession::HandleRead(uint64 generation, const boost::system::error_code& error,
                                      std::size_t count) {
    if (generation != portGeneration) return;
    if (error) {
        End();
        return;
    }
    if (count > 0) {
        if (ComSessionObserver* watcher = GetObserver()) {
            watcher->OnSessionReceived(shared_from_this(), receiveBuffer.data(), count);
        }
    }
    StartRead();
}

void ComSerialPortSession::DoSend(unsigned char* data, uint64 size) {
    const bool idle = sendQueue.empty();
    sendQueue.push_back(SendRecord{data, size, 0});
    if (!port.is_open()) {
        End();
    } else if (idle) {
        StartWrite();
    }
}

void ComSerialPortSession::StartWrite() {
    const SendRecord& front = sendQueue.front();
    boost::shared_ptr<ComSerialPortSession> self = shared_from_this();
    const uint64 generation = portGeneration;
    boost::asio::async_write(
        port, boost::asio::buffer(front.data + front.written, front.size - front.written),
        [self, generation](const boost::system::error_code& error, std::size_t count) {
            self->HandleWrite(generation, error, count);
        });
}

void ComSerialPortSession::HandleWrite(uint64 generation, const boost::system::error_code& error,
                                       std::size_t count) {
    if (generation != portGeneration) return;
    if (error) {
        End();
        return;
    }
    SendRecord& front = sendQueue.front();
    front.written += count;
    if (front.written != front.size) {
        StartWrite();
        return;
    }
    const SendRecord done = front;
    sendQueue.pop_front();
    pendingBytes.fetch_sub(done.size);
    pendingCount.fetch_sub(1);
    if (ComSessionObserver* watcher = GetObserver()) {
        watcher->OnSessionSent(shared_from_this(), done.data, done.size, done.written);
    }
    if (!sendQueue.empty()) StartWrite();
}

void ComSerialPortSession::DoClose(uint64 closing) {
    if (closing != opening.load()) return;
    End();
}

void ComSerialPortSession::End() {
    ClosePort();
    const bool ending = active;
    active = false;
    if (ending) status.store(StatusClosed);
    CancelQueued();
    if (!ending) return;
    if (ComSessionObserver* watcher = GetObserver()) {
        watcher->OnSessionDisconnected(shared_from_this());
    }
}

void ComSerialPortSession::ClosePort() {
    if (!port.is_open()) return;
    boost::system::error_code ignored;
    port.close(ignored);
    ++portGeneration;
}

void ComSerialPortSession::CancelQueued() {
    std::deque<SendRecord> dropped;
    dropped.swap(sendQueue);
    ComSessionObserver* watcher = GetObserver();
    for (const SendRecord& record : dropped) {
        pendingBytes.fetch_sub(record.size);
        pendingCount.fetch_sub(1);
        if (watcher == nullptr) continue;
        watcher->OnSessionSendCanceled(shared_from_this(), record.data, record.size,
                                       record.written);
    }
}

}  // namespace Vorn
