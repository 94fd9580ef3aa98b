#include "Platform/ComService/Impl/NetUdp/ComNetUdpSession.h"

#include <algorithm>
#include <limits>

#include <boost/make_shared.hpp>

#include "Bases/Text.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComSessionObserver.h"
#include "Platform/ComService/Impl/NetUdp/ComNetUdpIoService.h"

namespace Vorn {

namespace {

const uint64 kNoOpening = std::numeric_limits<uint64>::max();

}  // namespace

ComNetUdpSession::ComNetUdpSession(ComNetUdpIoService* ioService, const uint64* sessionId)
    : ComSession(ioService, sessionId),
      transport(*ioService),
      hasReceiveSocket(false),
      hasSendSocket(false),
      bufferSize(ComAsioIoService::ReceiveBufferSize(nullptr)),
      senderEndpoint(boost::asio::ip::address_v4::any(), 0),
      endedOpening(kNoOpening),
      openingNumber(0),
      pendingBytes(0),
      pendingCount(0),
      sending(false),
      numeric(false),
      localKnown(false) {}

ComNetUdpSession::~ComNetUdpSession() {
    boost::system::error_code ignored;
    if (receiveSocket) receiveSocket->close(ignored);
    if (sendSocket) sendSocket->close(ignored);
}

int ComNetUdpSession::BindReceiveSocket(unsigned short port) {
    if (hasReceiveSocket.load()) return 0;
    try {
        auto socket = boost::make_shared<Socket>(transport.GetAsioService());
        boost::system::error_code error;
        socket->open(boost::asio::ip::udp::v4(), error);
        if (!error) {
            socket->bind(
                boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::any(), port), error);
        }
        if (error) return 105;
        receiveSocket = socket;
        hasReceiveSocket.store(true);
        return 0;
    } catch (...) {
        return 105;
    }
}

int ComNetUdpSession::Accept(ComListener* listener) {
    if (!hasReceiveSocket.load()) {
        const int port = listener != nullptr ? wtoi(listener->GetAddress()) : 0;
        const int bound = BindReceiveSocket(static_cast<unsigned short>(port & 0xFFFF));
        if (bound != 0) return bound;
    }
    try {
        receiveBuffer.assign(static_cast<size_t>(bufferSize), 0);
        SetLocalEndpoint(*receiveSocket, false);
        const uint64 current = ++openingNumber;
        SetStatus(StatusConnected);
        transport.Post([self = shared_from_this(), current] { self->StartReceive(current); });
        return 0;
    } catch (...) {
        return 1;
    }
}

void ComNetUdpSession::StartReceive(uint64 current) {
    if (!IsCurrent(current)) return;
    receiveSocket->async_receive_from(
        boost::asio::buffer(receiveBuffer), senderEndpoint,
        [self = shared_from_this(), current](const boost::system::error_code& error,
                                             size_t count) {
            self->HandleReceive(current, error, count);
        });
}

void ComNetUdpSession::HandleReceive(uint64 current, const boost::system::error_code& error,
                                     size_t count) {
    if (!IsCurrent(current)) return;
    // A datagram longer than the buffer arrives cut; where the system reports that as an error,
    // the bytes are delivered all the same.
    if (error && error != boost::asio::error::message_size) {
        DoClose(current);
        return;
    }
    if (count > 0) {
        if (ComSessionObserver* observer = GetObserver()) {
            observer->OnSessionReceived(shared_from_this(), receiveBuffer.data(), count);
        }
    }
    StartReceive(current);
}

int ComNetUdpSession::DoConnect(const std::wstring& hostText, const std::wstring& portText,
                                ComSessionOption* option) {
    if (hasSendSocket.load()) return 1;
    try {
        auto socket = boost::make_shared<Socket>(transport.GetAsioService());
        boost::system::error_code error;
        socket->open(boost::asio::ip::udp::v4(), error);
        if (!error) {
            socket->bind(boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::any(), 0),
                         error);
        }
        if (error) return 1;
        {
            std::lock_guard<std::mutex> guard(addressLock);
            host = tcs_to_mbs(hostText);
            port = tcs_to_mbs(portText);
            numeric = ParseNumeric(host, port, numericDestination);
        }
        bufferSize = ComAsioIoService::ReceiveBufferSize(option);
        SetLocalEndpoint(*socket, true);
        sendSocket = socket;
        ++openingNumber;
        hasSendSocket.store(true);
    } catch (...) {
        return 1;
    }
    SetStatus(StatusConnected);
    if (ComSessionObserver* observer = GetObserver()) observer->OnSessionConnected(shared_from_this());
    return 0;
}

int ComNetUdpSession::Send(unsigned char* data, uint64 size) {
    if (data == nullptr || size == 0) return 104;
    if (!hasSendSocket.load()) return 1;
    try {
        if (intake.Add(transport, Handed{data, size, openingNumber.load()},
                       [self = shared_from_this()] { self->DrainSends(); })) {
            transport.Start();
        }
        return 0;
    } catch (...) {
        return 1;
    }
}

void ComNetUdpSession::DrainSends() {
    intake.Take(drainBatch);
    bool looked = false;
    bool resolved = false;
    boost::asio::ip::udp::endpoint destination;
    for (const Handed& handed : drainBatch) {
        if (!IsCurrent(handed.opening)) {
            if (ComSessionObserver* observer = GetObserver()) {
                observer->OnSessionSendCanceled(shared_from_this(), handed.data, handed.size, 0);
            }
            continue;
        }
        if (!looked) {
            resolved = ResolveDestination(destination);
            looked = true;
        }
        const bool idle = sendQueue.empty();
        sendQueue.push_back(SendRecord{handed.data, handed.size, 0, resolved, destination});
        pendingBytes += handed.size;
        ++pendingCount;
        if (idle) SendFront(handed.opening);
    }
}

bool ComNetUdpSession::ResolveDestination(boost::asio::ip::udp::endpoint& destination) {
    std::string hostText;
    std::string portText;
    {
        std::lock_guard<std::mutex> guard(addressLock);
        if (numeric) {
            destination = numericDestination;
            return true;
        }
        hostText = host;
        portText = port;
    }
    try {
        boost::asio::ip::udp::resolver resolver(transport.GetAsioService());
        boost::system::error_code error;
        const auto results = resolver.resolve(boost::asio::ip::udp::v4(), hostText, portText,
                                              boost::asio::ip::udp::resolver::address_configured,
                                              error);
        if (error || results.empty()) return false;
        destination = results.begin()->endpoint();
        return true;
    } catch (...) {
        return false;
    }
}

bool ComNetUdpSession::ParseNumeric(const std::string& host, const std::string& port,
                                    boost::asio::ip::udp::endpoint& destination) {
    if (port.empty() || port.size() > 5) return false;
    unsigned long number = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    if (number > 65535) return false;
    boost::system::error_code error;
    const boost::asio::ip::address_v4 address = boost::asio::ip::make_address_v4(host, error);
    if (error) return false;
    destination = boost::asio::ip::udp::endpoint(address, static_cast<unsigned short>(number));
    return true;
}

void ComNetUdpSession::SendFront(uint64 current) {
    const SendRecord& record = sendQueue.front();
    // A destination that did not resolve cannot be sent to: the session ends, as for a failed send.
    if (!record.resolved) {
        DoClose(current);
        return;
    }
    const uint64 chunk = std::min(record.size - record.written, bufferSize);
    sendSocket->async_send_to(
        boost::asio::buffer(record.data + record.written, static_cast<size_t>(chunk)),
        record.destination,
        [self = shared_from_this(), current](const boost::system::error_code& error,
                                             size_t count) {
            self->HandleSend(current, error, count);
        });
}

void ComNetUdpSession::HandleSend(uint64 current, const boost::system::error_code& error,
                                  size_t count) {
    if (!IsCurrent(current)) return;
    if (error) {
        DoClose(current);
        return;
    }
    SendRecord& front = sendQueue.front();
    front.written += count;
    if (front.written < front.size) {
        SendFront(current);
        return;
    }
    const SendRecord done = front;
    sendQueue.pop_front();
    pendingBytes -= done.size;
    --pendingCount;
    if (ComSessionObserver* observer = GetObserver()) {
        observer->OnSessionSent(shared_from_this(), done.data, done.size, done.written);
    }
    if (IsCurrent(current) && !sendQueue.empty()) SendFront(current);
}

int ComNetUdpSession::Close() {
    int current = GetStatus();
    do {
        if (current == StatusClosing || current == StatusClosed) return 0;
        if (!hasReceiveSocket.load() && !hasSendSocket.load()) {
            if (status.compare_exchange_weak(current, StatusClosed)) return 0;
            continue;
        }
    } while (!status.compare_exchange_weak(current, StatusClosing));
    try {
        intake.PostInOrder(transport, [self = shared_from_this(), opening = openingNumber.load()] {
            self->DoClose(opening);
        });
        transport.Start();
    } catch (...) {
        // Nothing could be queued; the sockets close when the last holder lets the session go.
    }
    return 0;
}

void ComNetUdpSession::DoClose(uint64 current) {
    if (!IsCurrent(current)) return;
    endedOpening = current;
    boost::system::error_code ignored;
    if (receiveSocket) receiveSocket->close(ignored);
    if (sendSocket) sendSocket->close(ignored);
    SetStatus(StatusClosed);
    std::deque<SendRecord> canceled;
    canceled.swap(sendQueue);
    pendingBytes = 0;
    pendingCount = 0;
    ComSessionObserver* observer = GetObserver();
    if (observer == nullptr) return;
    const boost::shared_ptr<ComNetUdpSession> self = shared_from_this();
    for (const SendRecord& record : canceled) {
        observer->OnSessionSendCanceled(self, record.data, record.size, record.written);
    }
    observer->OnSessionDisconnected(self);
}

bool ComNetUdpSession::IsCurrent(uint64 current) const {
    return current == openingNumber.load() && current != endedOpening;
}

uint64 ComNetUdpSession::GetPendingSendBytes() { return pendingBytes.load(); }

uint64 ComNetUdpSession::GetPendingSendCount() { return pendingCount.load(); }

void ComNetUdpSession::SetLocalEndpoint(const Socket& socket, bool role) {
    boost::system::error_code error;
    const auto local = socket.local_endpoint(error);
    std::lock_guard<std::mutex> guard(addressLock);
    sending = role;
    localKnown = !error;
    localEndpoint = local;
}

int ComNetUdpSession::GetLocalAddress(std::wstring& address, std::wstring& portText) {
    if (!IsConnected()) return 1003;
    try {
        std::lock_guard<std::mutex> guard(addressLock);
        if (!localKnown) return 1003;
        ComAsioIoService::EndpointTexts(localEndpoint.address(), localEndpoint.port(), address,
                                        portText);
        return 0;
    } catch (...) {
        return 1003;
    }
}

int ComNetUdpSession::GetRemoteAddress(std::wstring& address, std::wstring& portText) {
    if (!IsConnected()) return 1003;
    {
        std::lock_guard<std::mutex> guard(addressLock);
        if (!sending) return 1003;
    }
    boost::asio::ip::udp::endpoint destination;
    if (!ResolveDestination(destination)) return 1003;
    try {
        ComAsioIoService::EndpointTexts(destination.address(), destination.port(), address,
                                        portText);
        return 0;
    } catch (...) {
        return 1003;
    }
}

}  // namespace Vorn
