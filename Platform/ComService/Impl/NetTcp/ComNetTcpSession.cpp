#include "Platform/ComService/Impl/NetTcp/ComNetTcpSession.h"

#include <algorithm>
#include <limits>

#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include "Bases/Text.h"
#include "Platform/ComService/Impl/ComLog.h"
#include "Platform/ComService/Impl/ComSessionObserver.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpHostName.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpIoService.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpLog.h"
#include "Platform/ComService/Impl/NetTls/ComNetTlsContext.h"

namespace Vorn {

namespace {

// More buffers than this in one write gain nothing: the system takes a bounded vector per call.
const size_t kMostRecordsPerWrite = 64;

// Completes a write once every byte is taken or on the first error, like asio's transfer_all,
// but lets each system call take as much as the system will, where transfer_all stops every
// call at 64 KiB.
struct WholeWrite {
    size_t operator()(const boost::system::error_code& error, size_t) const {
        return error ? 0 : std::numeric_limits<size_t>::max();
    }
};

}  // namespace

ComNetTcpSession::ComNetTcpSession(ComNetTcpIoService* service, const uint64* id, bool isSecure)
    : ComSession(service, id),
      transport(*service),
      secure(isSecure),
      socket(service->GetAsioContext()),
      resolver(service->GetAsioContext()),
      connectTimer(service->GetAsioContext()),
      recordsInWrite(0),
      isOpen(false),
      endDeferred(false),
      isConnected(false),
      openingNumber(0),
      connectTicket(0),
      wireFree(false),
      endpointsKnown(false) {}

ComNetTcpSession::~ComNetTcpSession() {
    boost::system::error_code ignored;
    socket.close(ignored);
}

int ComNetTcpSession::DoConnect(const std::wstring& host, const std::wstring& port,
                                ComSessionOption* sessionOption) {
    try {
        auto plan = boost::make_shared<ConnectPlan>();
        plan->settings = ComNetTcpSettings::From(sessionOption);
        plan->host = tcs_to_mbs(host);
        plan->port = tcs_to_mbs(port);
        const int named = ResolveAtOnce(*plan);
        if (named != 0) return named;
        if (secure && !PrepareTlsConnect(*plan, sessionOption)) return 1;

        // A Close that slipped in since Connect looked at the status wins: nothing is opened.
        int expected = GetStatus();
        if (expected != StatusCreated && expected != StatusClosed) return 1;
        if (!status.compare_exchange_strong(expected, StatusOpening)) return 1;
        const uint64 ticket = ++connectTicket;
        intake.PostInOrder(transport, [self = shared_from_this(), plan, ticket] {
            self->StartConnect(plan, ticket);
        });
        transport.Start();
        return 0;
    } catch (...) {
        return 1;
    }
}

int ComNetTcpSession::ResolveAtOnce(ConnectPlan& plan) {
    if (!plan.host.empty() && !IsNumericHost(plan.host)) {
        // A name goes to the run thread's resolve, unless no resolver could ever find it.
        return IsImpossibleHostName(plan.host) ? 1008 : 0;
    }
    // A numeric address, or none (the loopback addresses), asks no name service; a port given
    // as a service name is looked up in the local table.
    boost::asio::ip::tcp::resolver numeric(transport.GetAsioContext());
    boost::system::error_code error;
    const auto results = numeric.resolve(plan.host, plan.port,
                                         boost::asio::ip::tcp::resolver::address_configured, error);
    if (error == boost::asio::error::host_not_found) return 1008;
    if (error || results.empty()) return 1;
    for (const auto& entry : results) plan.endpoints.push_back(entry.endpoint());
    return 0;
}

void ComNetTcpSession::StartConnect(boost::shared_ptr<ConnectPlan> plan, uint64 ticket) {
    // A later DoConnect, or a Close that came before this attempt could begin, supersedes it; the
    // Close reports the end itself.
    if (ticket != connectTicket.load() || GetStatus() != StatusOpening) return;
    BeginOpening(plan->settings.receiveBufferSize);
    if (!isOpen) return;
    StartConnectTimer(plan);
    if (!plan->endpoints.empty()) {
        ConnectTo(plan, 0);
        return;
    }
    resolver.async_resolve(plan->host, plan->port,
                           boost::asio::ip::tcp::resolver::address_configured,
                           [self = shared_from_this(), opening = openingNumber,
                            plan](const boost::system::error_code& error,
                                  const boost::asio::ip::tcp::resolver::results_type& results) {
                               self->HandleResolve(opening, plan, error, results);
                           });
}

void ComNetTcpSession::HandleResolve(uint64 opening, boost::shared_ptr<ConnectPlan> plan,
                                     const boost::system::error_code& error,
                                     const boost::asio::ip::tcp::resolver::results_type& results) {
    if (!IsCurrent(opening)) return;
    for (const auto& entry : results) plan->endpoints.push_back(entry.endpoint());
    if (error || plan->endpoints.empty()) {
        WriteComLog(L"Vorn::ComNetTcpSession::HandleResolve", __FILE__, __LINE__,
                    L"connect to " + mbs_to_tcs(plan->host) + L" failed: " +
                        (error ? TcpReasonText(error) : std::wstring(L"no address")));
        EndOpening();
        return;
    }
    ConnectTo(plan, 0);
}

void ComNetTcpSession::StartConnectTimer(const boost::shared_ptr<ConnectPlan>& plan) {
    if (plan->settings.connectTimeoutMs == 0) return;
    connectTimer.expires_after(std::chrono::milliseconds(plan->settings.connectTimeoutMs));
    connectTimer.async_wait([self = shared_from_this(), opening = openingNumber,
                             plan](const boost::system::error_code& error) {
        self->HandleConnectTimeout(opening, plan, error);
    });
}

void ComNetTcpSession::HandleConnectTimeout(uint64 opening, boost::shared_ptr<ConnectPlan> plan,
                                            const boost::system::error_code& error) {
    // Canceled because the connect completed or the opening ended: nothing to do.
    if (error || !IsCurrent(opening) || isConnected) return;
    WriteComLog(L"Vorn::ComNetTcpSession::HandleConnectTimeout", __FILE__, __LINE__,
                L"connect to " + mbs_to_tcs(plan->host) + L":" + mbs_to_tcs(plan->port) +
                    L" timed out after " + std::to_wstring(plan->settings.connectTimeoutMs) +
                    L" ms");
    EndOpening();
}

void ComNetTcpSession::BeginOpening(uint64 bufferSize) {
    ++openingNumber;
    isOpen = true;
    isConnected = false;
    try {
        receiveBuffer.assign(static_cast<size_t>(bufferSize), 0);
    } catch (...) {
        EndOpening();
    }
}

void ComNetTcpSession::ConnectTo(boost::shared_ptr<ConnectPlan> plan, size_t index) {
    boost::system::error_code ignored;
    socket.close(ignored);
    const boost::asio::ip::tcp::endpoint& endpoint = plan->endpoints[index];
    boost::system::error_code error;
    const char* step = "open";
    socket.open(endpoint.protocol(), error);
    if (!error) plan->settings.PrepareConnect(socket, endpoint.protocol(), error, step);
    if (error) {
        // Counts as a failed attempt on this endpoint.
        HandleConnect(openingNumber, plan, index, error);
        return;
    }
    socket.async_connect(endpoint, [self = shared_from_this(), opening = openingNumber, plan,
                                    index](const boost::system::error_code& failure) {
        self->HandleConnect(opening, plan, index, failure);
    });
}

void ComNetTcpSession::HandleConnect(uint64 opening, boost::shared_ptr<ConnectPlan> plan,
                                     size_t index, const boost::system::error_code& error) {
    if (!IsCurrent(opening)) return;
    if (error) {
        if (index + 1 < plan->endpoints.size()) {
            ConnectTo(plan, index + 1);
        } else {
            WriteComLog(L"Vorn::ComNetTcpSession::HandleConnect", __FILE__, __LINE__,
                        L"connect to " + TcpEndpointText(plan->endpoints[index]) + L" failed: " +
                            TcpReasonText(error));
            EndOpening();
        }
        return;
    }
    if (secure) {
        StartClientHandshake(opening, plan);
        return;
    }
    BeginConnected(opening);
}

void ComNetTcpSession::BeginConnected(uint64 opening) {
    connectTimer.cancel();
    CacheEndpoints();
    int expected = StatusOpening;
    // A Close queued behind this completion ends the opening; it is not reported as connected.
    if (!status.compare_exchange_strong(expected, StatusConnected)) return;
    if (!PrepareWire()) {
        EndOpening();
        return;
    }
    isConnected = true;
    if (ComSessionObserver* watcher = GetObserver())
        watcher->OnSessionConnected(shared_from_this());
    if (!IsCurrent(opening)) return;
    StartRead(opening);
    WriteQueued();
}

bool ComNetTcpSession::Admit(const ComNetTcpSettings& settings) {
    BeginOpening(settings.receiveBufferSize);
    if (!isOpen) return false;
    boost::system::error_code error;
    const char* step = nullptr;
    if (!settings.Apply(socket, error, step)) {
        WriteComLog(L"Vorn::ComNetTcpSession::Admit", __FILE__, __LINE__,
                    L"accepted connection turned away: " + mbs_to_tcs(step) + L": " +
                        TcpReasonText(error));
        EndOpening();
        return false;
    }
    if (!PrepareWire()) {
        EndOpening();
        return false;
    }
    CacheEndpoints();
    int expected = StatusCreated;
    status.compare_exchange_strong(expected, StatusConnected);
    return true;
}

int ComNetTcpSession::Accept(ComListener*) {
    if (GetStatus() == StatusCreated && !Admit(ComNetTcpSettings::From(nullptr))) return 1;
    // Closed while it was being reported: the queued close ends the opening.
    if (!IsCurrent(openingNumber) || GetStatus() != StatusConnected) return 0;
    isConnected = true;
    transport.Post(
        [self = shared_from_this(), opening = openingNumber] { self->StartRead(opening); });
    OfferWire();
    return 0;
}

void ComNetTcpSession::StartRead(uint64 opening) {
    if (!IsCurrent(opening)) return;
    auto handler = [self = shared_from_this(), opening](const boost::system::error_code& error,
                                                        size_t count) {
        self->HandleRead(opening, error, count);
    };
    if (!tls) {
        socket.async_read_some(boost::asio::buffer(receiveBuffer), std::move(handler));
        return;
    }
    tls->stream.async_read_some(boost::asio::buffer(receiveBuffer),
                                [handler, layer = tls](const boost::system::error_code& error,
                                                       size_t count) { handler(error, count); });
}

void ComNetTcpSession::HandleRead(uint64 opening, const boost::system::error_code& error,
                                  size_t count) {
    if (!IsCurrent(opening)) return;
    if (error) {
        LogReset(L"Vorn::ComNetTcpSession::HandleRead", __LINE__, error);
        EndOpening();
        return;
    }
    if (count > 0) {
        if (ComSessionObserver* watcher = GetObserver()) {
            watcher->OnSessionReceived(shared_from_this(), receiveBuffer.data(), count);
        }
    }
    StartRead(opening);
}

int ComNetTcpSession::Send(unsigned char* data, uint64 size) {
    if (data == nullptr && size != 0) return 104;
    try {
        SendRecord record{data, size, 0};
        bool drainPosted;
        {
            std::lock_guard<std::mutex> guard(wireLock);
            if (wireFree && size > 0) {
                // A failed write takes nothing; the run thread's write of the rest meets the
                // failure again and ends the opening.
                boost::system::error_code ignored;
                record.written =
                    socket.send(boost::asio::buffer(data, static_cast<size_t>(size)), 0, ignored);
                wireFree = false;
            }
            drainPosted =
                intake.Add(transport, record, [self = shared_from_this()] { self->DrainSends(); });
        }
        if (drainPosted) transport.Start();
        return 0;
    } catch (...) {
        return 1;
    }
}

void ComNetTcpSession::DrainSends() {
    intake.Take(drainBatch);
    bool queued = false;
    for (const SendRecord& record : drainBatch) queued = QueueRecord(record) || queued;
    // Writing after the whole batch lets one write gather it; which records a write covers is
    // not seen outside the session.
    if (queued && recordsInWrite == 0) WriteQueued();
}

bool ComNetTcpSession::QueueRecord(const SendRecord& record) {
    // An end that waits for its write reports these after itself.
    if (endDeferred) {
        lateRecords.push_back(record);
        return false;
    }
    // Queued while a connect is under way or about to begin; refused at once otherwise. A record
    // a Send began to write belongs to the connection that has ended, not to a next one.
    if (!isOpen && (GetStatus() != StatusOpening || record.written > 0)) {
        intake.Settle(record.size);
        if (ComSessionObserver* watcher = GetObserver()) {
            if (record.size > 0 && record.written == record.size) {
                watcher->OnSessionSent(shared_from_this(), record.data, record.size,
                                       record.written);
            } else {
                watcher->OnSessionSendCanceled(shared_from_this(), record.data, record.size,
                                               record.written);
            }
        }
        return false;
    }
    sendQueue.push_back(record);
    return true;
}

void ComNetTcpSession::ReportWritten() {
    boost::shared_ptr<ComNetTcpSession> self;
    while (!sendQueue.empty() && sendQueue.front().written == sendQueue.front().size) {
        const SendRecord done = sendQueue.front();
        sendQueue.pop_front();
        intake.Settle(done.size);
        if (ComSessionObserver* watcher = GetObserver()) {
            if (!self) self = shared_from_this();
            watcher->OnSessionSent(self, done.data, done.size, done.written);
        }
    }
}

bool ComNetTcpSession::PrepareWire() {
    boost::system::error_code error;
    socket.non_blocking(true, error);
    return !error;
}

void ComNetTcpSession::OfferWire() {
    if (!isConnected || recordsInWrite != 0 || !sendQueue.empty()) return;
    std::lock_guard<std::mutex> guard(wireLock);
    // Close sets 1011 before it takes the line, so a line offered here after that is taken
    // back by it, and one offered before is not offered again.
    // A TLS stream is the run thread's alone: its Sends always go through the run thread.
    wireFree = !secure && GetStatus() == StatusConnected && intake.IsEmpty();
}

void ComNetTcpSession::TakeWire() {
    std::lock_guard<std::mutex> guard(wireLock);
    wireFree = false;
}

void ComNetTcpSession::WriteQueued() {
    ReportWritten();
    if (!isConnected) return;
    if (sendQueue.empty()) {
        OfferWire();
        return;
    }
    const size_t records = std::min(sendQueue.size(), kMostRecordsPerWrite);
    writeBuffers.clear();
    for (size_t i = 0; i < records; ++i) {
        const SendRecord& record = sendQueue[i];
        writeBuffers.emplace_back(record.data + record.written,
                                  static_cast<size_t>(record.size - record.written));
    }
    recordsInWrite = records;
    const WriteBuffers buffers{writeBuffers.data(), writeBuffers.data() + records};
    auto handler = [self = shared_from_this(),
                    opening = openingNumber](const boost::system::error_code& error, size_t count) {
        self->HandleWrite(opening, error, count);
    };
    if (!tls) {
        boost::asio::async_write(socket, buffers, WholeWrite(), std::move(handler));
        return;
    }
    boost::asio::async_write(tls->stream, buffers, WholeWrite(),
                             [handler, layer = tls](const boost::system::error_code& error,
                                                    size_t count) { handler(error, count); });
}

void ComNetTcpSession::HandleWrite(uint64 opening, const boost::system::error_code& error,
                                   size_t count) {
    if (opening != openingNumber) return;
    if (endDeferred) {
        // The opening ended while this write was under way: its bytes are known now, so the end
        // may report. Records it completed were sent.
        AccountWritten(count);
        recordsInWrite = 0;
        ReportWritten();
        FinishEnd();
        return;
    }
    if (!isOpen) return;
    AccountWritten(count);
    recordsInWrite = 0;
    if (error) {
        LogReset(L"Vorn::ComNetTcpSession::HandleWrite", __LINE__, error);
        ReportWritten();
        if (IsCurrent(opening)) EndOpening();
        return;
    }
    if (IsCurrent(opening)) WriteQueued();
}

void ComNetTcpSession::AccountWritten(size_t count) {
    uint64 left = count;
    for (size_t i = 0; i < recordsInWrite && left > 0; ++i) {
        SendRecord& record = sendQueue[i];
        const uint64 taken = std::min<uint64>(left, record.size - record.written);
        record.written += taken;
        left -= taken;
    }
}

int ComNetTcpSession::Close() {
    int current = GetStatus();
    do {
        if (current == StatusClosing || current == StatusClosed) return 0;
    } while (!status.compare_exchange_weak(current, StatusClosing));
    TakeWire();
    try {
        intake.PostInOrder(transport, [self = shared_from_this()] { self->DoClose(); });
        transport.Start();
    } catch (...) {
        // Nothing could be queued; the session still ends when its last holder lets it go.
    }
    return 0;
}

void ComNetTcpSession::DoClose() {
    // The opening may have ended on its own since Close; and once ended, a new opening may only
    // begin from 1010, so 1011 here means the Close is still due.
    if (GetStatus() != StatusClosing) return;
    EndOpening();
}

void ComNetTcpSession::LogReset(const wchar_t* function, int line,
                                const boost::system::error_code& error) {
    if (error != boost::asio::error::connection_reset) return;
    boost::asio::ip::tcp::endpoint peer;
    {
        std::lock_guard<std::mutex> guard(endpointLock);
        peer = remoteEndpoint;
    }
    WriteComLog(function, __FILE__, line,
                L"connection with " + TcpEndpointText(peer) + L" reset by the peer: " +
                    TcpReasonText(error));
}

void ComNetTcpSession::EndOpening() {
    if (tls && isConnected && recordsInWrite == 0) SayTlsGoodbye();
    isOpen = false;
    isConnected = false;
    connectTimer.cancel();
    resolver.cancel();
    // Its outstanding operations hold it until they have completed.
    tls.reset();
    TakeWire();
    boost::system::error_code ignored;
    // The write under way, if any, completes after this (aborted, or done already and not yet
    // handled) with the bytes it took; the end reports once they are counted.
    socket.close(ignored);
    {
        std::lock_guard<std::mutex> guard(endpointLock);
        endpointsKnown = false;
    }
    if (recordsInWrite != 0) {
        endDeferred = true;
        SetStatus(StatusClosing);
        return;
    }
    FinishEnd();
}

void ComNetTcpSession::FinishEnd() {
    endDeferred = false;
    SetStatus(StatusClosed);
    std::deque<SendRecord> canceled;
    canceled.swap(sendQueue);
    std::vector<SendRecord> late;
    late.swap(lateRecords);
    ComSessionObserver* watcher = GetObserver();
    const boost::shared_ptr<ComNetTcpSession> self = shared_from_this();
    for (const SendRecord& record : canceled) Cancel(self, watcher, record);
    if (watcher != nullptr) watcher->OnSessionDisconnected(self);
    for (const SendRecord& record : late) Cancel(self, watcher, record);
}

void ComNetTcpSession::Cancel(const boost::shared_ptr<ComNetTcpSession>& self,
                              ComSessionObserver* watcher, const SendRecord& record) {
    intake.Settle(record.size);
    if (watcher != nullptr) {
        watcher->OnSessionSendCanceled(self, record.data, record.size, record.written);
    }
}

uint64 ComNetTcpSession::GetPendingSendBytes() { return intake.PendingBytes(); }

uint64 ComNetTcpSession::GetPendingSendCount() { return intake.PendingCount(); }

void ComNetTcpSession::CacheEndpoints() {
    boost::system::error_code localError;
    boost::system::error_code remoteError;
    const auto local = socket.local_endpoint(localError);
    const auto remote = socket.remote_endpoint(remoteError);
    std::lock_guard<std::mutex> guard(endpointLock);
    endpointsKnown = !localError && !remoteError;
    localEndpoint = local;
    remoteEndpoint = remote;
}

int ComNetTcpSession::FormatEndpoint(bool remote, std::wstring& address, std::wstring& port) {
    if (!IsConnected()) return 1003;
    try {
        std::lock_guard<std::mutex> guard(endpointLock);
        if (!endpointsKnown) return 1003;
        const auto& endpoint = remote ? remoteEndpoint : localEndpoint;
        ComAsioIoService::EndpointTexts(endpoint.address(), endpoint.port(), address, port);
        return 0;
    } catch (...) {
        return 1003;
    }
}

int ComNetTcpSession::GetRemoteAddress(std::wstring& address, std::wstring& port) {
    return FormatEndpoint(true, address, port);
}

int ComNetTcpSession::GetLocalAddress(std::wstring& address, std::wstring& port) {
    return FormatEndpoint(false, address, port);
}

}  // namespace Vorn
