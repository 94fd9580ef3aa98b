#include "Platform/ComService/Impl/NetUdp/ComNetUdpSession.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <limits>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include "Bases/Text.h"
#include "Platform/ComService/Impl/Asio/ComAsioListenAddress.h"
#include "Platform/ComService/Impl/ComAddressText.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComLog.h"
#include "Platform/ComService/Impl/ComSessionCauseOf.h"
#include "Platform/ComService/Impl/ComSessionObserver.h"
#include "Platform/ComService/Impl/NetUdp/ComNetUdpIoService.h"

namespace Vorn {

namespace {

// The most a datagram over IPv4 carries: 65535 less the IPv4 and UDP headers. A larger buffer
// size would make every datagram of that size fail to send and end the session.
const uint64 kLargestDatagram = 65507;

// Slots a receive call may fill at once, each with a datagram or a joined run of them. Each slot
// has the buffer size, or the room of a joined run where the system joins datagrams, so this
// bounds the room a receiving session reserves (only the pages datagrams reach are ever
// resident).
const size_t kReceiveBatch = 16;

// The bytes the system may hold for a receiving session while its run thread is busy elsewhere
// (the system counts its own overhead per datagram in them, several hundred bytes for a small
// one). A sender that batches its datagrams hands the system tens of them at once, more than its
// default queue takes while the run thread delivers the previous batch; what does not fit is
// dropped. Memory is taken only for datagrams that wait.
const int kReceiveQueue = 4 * 1024 * 1024;

// How long after its last arrival a receiving session looks for more datagrams before it waits
// on the socket. A run thread asleep on the socket is woken by the next datagram, and on
// loopback the sender's system call pays for that wake-up, a large part of a small datagram's
// cost: a sender that keeps datagrams coming closer than this never wakes the receiver. Short,
// as the run thread keeps looking meanwhile (its other handlers still run in between); once
// the datagrams stop the session waits and costs nothing.
const std::chrono::microseconds kPollAfterArrival(20);

void LogListenFailure(const boost::asio::ip::udp::endpoint& endpoint,
                      const boost::system::error_code& error) {
    const std::wstring address = mbs_to_tcs(endpoint.address().to_string());
    const std::wstring where = WithIpv6Brackets(address) + L":" + std::to_wstring(endpoint.port());
    WriteComLog(L"Vorn::ComNetUdpListener::StartListen", __FILE__, __LINE__,
                L"UDP listen on " + where + L" failed: " + mbs_to_tcs(error.message()));
}

// "address:port", the detail of a failed send.
std::wstring EndpointText(const boost::asio::ip::udp::endpoint& endpoint) {
    return mbs_to_tcs(endpoint.address().to_string()) + L":" + std::to_wstring(endpoint.port());
}

}  // namespace

ComNetUdpSession::ComNetUdpSession(ComNetUdpIoService* service, const uint64* id)
    : ComSession(service, id),
      transport(*service),
      hasReceiveSocket(false),
      hasSendSocket(false),
      bufferSize(ComAsioIoService::ReceiveBufferSize(nullptr)),
      destinationKnown(false),
      sendSegmented(false),
      sending(false),
      localKnown(false) {}

ComNetUdpSession::~ComNetUdpSession() {
    boost::system::error_code ignored;
    if (receiveSocket) receiveSocket->close(ignored);
    if (sendSocket) sendSocket->close(ignored);
}

int ComNetUdpSession::BindReceiveSocket(const boost::asio::ip::udp::endpoint& endpoint,
                                        unsigned short& port) {
    if (hasReceiveSocket.load()) return 0;
    try {
        auto socket = boost::make_shared<Socket>(transport.GetAsioContext());
        boost::system::error_code error;
        socket->open(endpoint.protocol(), error);
        if (!error && endpoint.address().is_v6()) {
            // "[::]" takes IPv4 too where the system lets it; where not, it stays IPv6 only.
            boost::system::error_code ignored;
            socket->set_option(boost::asio::ip::v6_only(false), ignored);
        }
        if (!error) {
            // A system that grants less keeps its own figure: the queue is only a reserve.
            boost::system::error_code ignored;
            socket->set_option(boost::asio::socket_base::receive_buffer_size(kReceiveQueue),
                               ignored);
            socket->bind(endpoint, error);
        }
        if (!error) port = socket->local_endpoint(error).port();
        if (error) {
            LogListenFailure(endpoint, error);
            return 105;
        }
        receiveSocket = socket;
        hasReceiveSocket.store(true);
        return 0;
    } catch (...) {
        return 105;
    }
}

int ComNetUdpSession::Admit() {
    if (!hasReceiveSocket.load()) return 1;
    // A slot that may hold a joined run needs room for the longest; its datagrams are still cut
    // to the buffer size when delivered.
    const size_t room = DatagramBatch::Join(receiveSocket->native_handle())
                            ? std::max(static_cast<size_t>(bufferSize), DatagramBatch::JoinedRoom)
                            : static_cast<size_t>(bufferSize);
    receiveBuffer.reset(new unsigned char[room * kReceiveBatch]);
    receiveSlots.assign(kReceiveBatch, DatagramSlot{nullptr, room, 0, false, 0});
    for (size_t i = 0; i < kReceiveBatch; ++i)
        receiveSlots[i].data = receiveBuffer.get() + i * room;
    boost::system::error_code error;
    receiveSocket->non_blocking(true, error);
    if (error) return 1;
    SetLocalEndpoint(*receiveSocket, false);
    BeginOpening();
    return ChangeStatus(StatusCreated, StatusConnected) ? 0 : 1;
}

int ComNetUdpSession::Accept(ComListener* listener) try {
    if (GetStatus() == StatusCreated) {
        boost::asio::ip::address address;
        unsigned short listenPort = 0;
        if (listener == nullptr ||
            !ComAsioListenAddress::Parse(listener->GetAddress(), address, listenPort)) {
            return 104;
        }
        unsigned short port = 0;
        const int bound =
            BindReceiveSocket(boost::asio::ip::udp::endpoint(address, listenPort), port);
        if (bound != 0) return bound;
        const int admitted = Admit();
        if (admitted != 0) return admitted;
    }
    // Closed while it was being reported: the queued close ends the opening.
    if (GetStatus() != StatusConnected) return 0;
    transport.Post(
        [self = shared_from_this(), current = GetOpening()] { self->StartReceive(current); });
    return 0;
} catch (...) {
    // The API boundary: a session that could not be admitted or set receiving.
    return 1;
}

void ComNetUdpSession::StartReceive(uint64 current) {
    if (!IsCurrent(current)) return;
    int code = 0;
    const long received = DatagramBatch::Receive(receiveSocket->native_handle(),
                                                 receiveSlots.data(), receiveSlots.size(), code);
    // The next look waits behind the handlers queued meanwhile, so that a busy sender does not
    // keep the other sessions of the run thread waiting.
    if (received > 0) {
        lastArrival = std::chrono::steady_clock::now();
        DeliverBatch(current, static_cast<size_t>(received));
        if (IsCurrent(current)) PostReceive(current);
        return;
    }
    const boost::system::error_code error(code, boost::system::system_category());
    if (error != boost::asio::error::would_block && error != boost::asio::error::try_again) {
        RecordCause(CauseOf(ComSessionStep::Read, error, std::wstring()));
        DoClose(current);
        return;
    }
    if (std::chrono::steady_clock::now() - lastArrival < kPollAfterArrival) {
        PostReceive(current);
        return;
    }
    receiveSocket->async_wait(Socket::wait_read, [self = shared_from_this(), current](
                                                     const boost::system::error_code& waited) {
        self->HandleReceiveWait(current, waited);
    });
}

void ComNetUdpSession::PostReceive(uint64 current) {
    boost::asio::post(transport.GetAsioContext(),
                      [self = shared_from_this(), current] { self->StartReceive(current); });
}

void ComNetUdpSession::DeliverBatch(uint64 current, size_t count) {
    const boost::shared_ptr<ComSession> self = shared_from_this();
    // A datagram longer than the buffer size arrives cut to it, and an empty one carries no
    // bytes: the receive path delivers bytes, so it makes no call. A slot holding a joined run
    // delivers each of its datagrams by itself.
    const size_t longest = static_cast<size_t>(bufferSize);
    for (size_t i = 0; i < count && IsCurrent(current); ++i) {
        const DatagramSlot& slot = receiveSlots[i];
        const size_t step = slot.segment > 0 ? slot.segment : slot.count;
        for (size_t at = 0; at < slot.count && IsCurrent(current); at += step) {
            if (ComSessionObserver* watcher = GetObserver())
                watcher->OnSessionReceived(self, slot.data + at,
                                           std::min({step, slot.count - at, longest}));
        }
    }
}

void ComNetUdpSession::HandleReceiveWait(uint64 current, const boost::system::error_code& error) {
    if (!IsCurrent(current)) return;
    if (error) {
        RecordCause(CauseOf(ComSessionStep::Read, error, std::wstring()));
        DoClose(current);
        return;
    }
    StartReceive(current);
}

int ComNetUdpSession::DoConnect(const std::wstring& hostText, const std::wstring& portText,
                                ComSessionOption* sessionOption) {
    if (hasSendSocket.load()) return 1;
    try {
        auto socket = boost::make_shared<Socket>(transport.GetAsioContext());
        boost::system::error_code error;
        socket->open(boost::asio::ip::udp::v4(), error);
        if (!error) {
            socket->bind(boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::any(), 0),
                         error);
        }
        if (!error) socket->non_blocking(true, error);
        if (error) return RefuseWith(1, CauseOf(ComSessionStep::Open, error, L"UDP socket"));
        sendSegmented = DatagramBatch::CanSegment(socket->native_handle());
        boost::asio::ip::udp::endpoint resolved;
        const bool known = Resolve(tcs_to_mbs(hostText), tcs_to_mbs(portText), resolved);
        {
            std::lock_guard<std::mutex> guard(addressLock);
            destinationKnown = known;
            destination = resolved;
        }
        bufferSize = std::min(ComAsioIoService::ReceiveBufferSize(sessionOption), kLargestDatagram);
        SetLocalEndpoint(*socket, true);
        sendSocket = socket;
        BeginOpening();
        hasSendSocket.store(true);
    } catch (...) {
        return 1;
    }
    SetStatus(StatusConnected);
    if (ComSessionObserver* watcher = GetObserver())
        watcher->OnSessionConnected(shared_from_this());
    return 0;
}

int ComNetUdpSession::Send(unsigned char* data, uint64 size) {
    if (data == nullptr || size == 0) return 104;
    if (!hasSendSocket.load()) return 1;
    const ComSendQueue::Record record = sendQueue.Admit(data, size);
    bool drainPosted;
    try {
        drainPosted = intake.Add(transport, Handed{record, GetOpening()},
                                 [self = shared_from_this()] { self->DrainSends(); });
    } catch (...) {
        // The API boundary: nothing was handed over, and the buffer stays the caller's.
        sendQueue.Withdraw(record);
        return 1;
    }
    if (drainPosted) transport.Start();
    return 0;
}

void ComNetUdpSession::DrainSends() {
    intake.Take(drainBatch);
    const bool idle = sendQueue.IsEmpty();
    uint64 current = 0;
    const boost::shared_ptr<ComSession> self = shared_from_this();
    for (const Handed& handed : drainBatch) {
        if (!IsCurrent(handed.opening)) {
            CancelOne(self, sendQueue, handed.record);
            continue;
        }
        sendQueue.Push(handed.record);
        current = handed.opening;
    }
    // The first batch goes out behind the handlers queued already, as the completion of a send
    // started here would be reported: a Close queued behind these Sends still finds them queued.
    if (idle && !sendQueue.IsEmpty()) PostSendQueued(current);
}

bool ComNetUdpSession::Resolve(const std::string& host, const std::string& port,
                               boost::asio::ip::udp::endpoint& resolved) {
    if (ParseNumeric(host, port, resolved)) return true;
    try {
        boost::asio::ip::udp::resolver resolver(transport.GetAsioContext());
        boost::system::error_code error;
        const auto results =
            resolver.resolve(boost::asio::ip::udp::v4(), host, port,
                             boost::asio::ip::udp::resolver::address_configured, error);
        if (error || results.empty()) return false;
        resolved = results.begin()->endpoint();
        return true;
    } catch (const std::exception&) {
        // A resolver that fails by throwing leaves the destination unresolved like any other
        // failure: the session opens without one.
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

void ComNetUdpSession::SendQueued(uint64 current) {
    if (!IsCurrent(current)) return;
    // A destination that did not resolve cannot be sent to: the session ends, as for a failed send.
    if (!destinationKnown) {
        RecordCause(CauseOf(ComSessionStep::Resolve, boost::asio::error::host_not_found,
                            L"the destination of Connect"));
        DoClose(current);
        return;
    }
    // The next datagrams, each of at most the buffer size and within one record.
    sendSlots.clear();
    sendQueue.Peek(std::numeric_limits<uint64>::max(), [this](const unsigned char* run,
                                                              uint64 count) {
        while (count > 0 && sendSlots.size() < DatagramBatch::Most) {
            const uint64 piece = std::min(count, bufferSize);
            sendSlots.push_back(DatagramSlot{const_cast<unsigned char*>(run),
                                             static_cast<size_t>(piece), 0, false, 0});
            run += piece;
            count -= piece;
        }
        return sendSlots.size() < DatagramBatch::Most;
    });
    assert(!sendSlots.empty());
    int code = 0;
    const long sent =
        DatagramBatch::Send(sendSocket->native_handle(), destination.data(), destination.size(),
                            sendSlots.data(), sendSlots.size(), sendSegmented, code);
    if (sent < 0) {
        const boost::system::error_code error(code, boost::system::system_category());
        if (error != boost::asio::error::would_block && error != boost::asio::error::try_again) {
            RecordCause(CauseOf(ComSessionStep::Write, error, EndpointText(destination)));
            DoClose(current);
            return;
        }
        sendSocket->async_wait(Socket::wait_write, [self = shared_from_this(), current](
                                                       const boost::system::error_code& waited) {
            self->HandleSendWait(current, waited);
        });
        return;
    }
    uint64 bytes = 0;
    for (long i = 0; i < sent; ++i) bytes += sendSlots[static_cast<size_t>(i)].size;
    sendQueue.Account(bytes);
    ReportCompleted(shared_from_this(), sendQueue);
    // The next batch waits behind the handlers queued meanwhile, as a completion would.
    if (IsCurrent(current) && !sendQueue.IsEmpty()) PostSendQueued(current);
}

void ComNetUdpSession::PostSendQueued(uint64 current) {
    boost::asio::post(transport.GetAsioContext(),
                      [self = shared_from_this(), current] { self->SendQueued(current); });
}

void ComNetUdpSession::HandleSendWait(uint64 current, const boost::system::error_code& error) {
    if (!IsCurrent(current)) return;
    if (error) {
        RecordCause(CauseOf(ComSessionStep::Write, error, EndpointText(destination)));
        DoClose(current);
        return;
    }
    SendQueued(current);
}

int ComNetUdpSession::Close() {
    // A session without a socket has nothing to end: it is closed at once, without a report.
    bool unopened = false;
    if (StepClose([this, &unopened] {
            unopened = !hasReceiveSocket.load() && !hasSendSocket.load();
            return unopened;
        }) == 0 ||
        unopened) {
        return 0;
    }
    RecordCause(CauseOf(ComSessionStep::ClosedHere));
    try {
        intake.PostInOrder(transport, [self = shared_from_this(), opening = GetOpening()] {
            self->DoClose(opening);
        });
        transport.Start();
    } catch (...) {
        // The API boundary. Nothing could be queued; the sockets close when the last holder lets
        // the session go.
    }
    return 0;
}

void ComNetUdpSession::DoClose(uint64 current) {
    if (!EndOpening(current)) return;
    boost::system::error_code ignored;
    if (receiveSocket) receiveSocket->close(ignored);
    if (sendSocket) sendSocket->close(ignored);
    ReportEnd(shared_from_this(), sendQueue);
}

uint64 ComNetUdpSession::GetPendingSendBytes() { return sendQueue.PendingBytes(); }

uint64 ComNetUdpSession::GetPendingSendCount() { return sendQueue.PendingCount(); }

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
    try {
        std::lock_guard<std::mutex> guard(addressLock);
        if (!sending || !destinationKnown) return 1003;
        ComAsioIoService::EndpointTexts(destination.address(), destination.port(), address,
                                        portText);
        return 0;
    } catch (...) {
        return 1003;
    }
}

}  // namespace Vorn
