#include "Platform/ComService/Impl/NetTcp/ComNetTcpSession.h"

#include <cassert>
#include <limits>

#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include "Bases/Text.h"
#include "Platform/ComService/Impl/ComLog.h"
#include "Platform/ComService/Impl/ComSessionCauseOf.h"
#include "Platform/ComService/Impl/ComSessionObserver.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpHostName.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpIoService.h"
#include "Platform/ComService/Impl/NetTcp/ComNetTcpLog.h"

namespace Vorn {

namespace {

// More buffers than this in one write gain nothing: the system takes a bounded vector per call.
const size_t kMostRecordsPerWrite = 64;

// Records shorter than this are copied into the session's staging room, up to its size, so that
// a write carries many of them in one piece: for small records a system call costs far more than
// the copy, and a vector of them would cap a write at a few KiB.
const size_t kCopyBelow = 512;
const size_t kStagingSize = 64 * 1024;

// Sends that may write at once, each its whole record, from one offer of the line to the next.
// More than one, so that a record sent in two Sends (a header, then its body) leaves together
// instead of the second waiting for the run thread; few, so that a stream of small Sends soon
// queues and goes out gathered, many records per system call.
const size_t kMostWrittenAtOnce = 2;

}  // namespace

ComNetTcpSession::ComNetTcpSession(ComNetTcpIoService* service, const uint64* id, bool isSecure)
    : ComSession(service, id),
      transport(*service),
      secure(isSecure),
      socket(service->GetAsioContext()),
      resolver(service->GetAsioContext()),
      connectTimer(service->GetAsioContext()),
      writing(false),
      endDeferred(false),
      isConnected(false),
      wireFree(false),
      writtenAtOnce(0),
      endpointsKnown(false) {
    // The created state is no opening: nothing is queued for it, and it has nothing to end.
    EndOpening(0);
}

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
        if (StepConnect() == 0) return 1;
        const uint64 attempt = DrawAttempt();
        intake.PostInOrder(transport, [self = shared_from_this(), plan, attempt] {
            self->StartConnect(plan, attempt);
        });
        transport.Start();
        return 0;
    } catch (...) {
        // The API boundary: nothing was posted, or the resolver failed.
        return 1;
    }
}

int ComNetTcpSession::ResolveAtOnce(ConnectPlan& plan) {
    if (!plan.host.empty() && !IsNumericHost(plan.host)) {
        // A name goes to the run thread's resolve, unless no resolver could ever find it.
        return IsImpossibleHostName(plan.host)
                   ? RefuseWith(1008,
                                CauseOf(ComSessionStep::Resolve, boost::asio::error::host_not_found,
                                        mbs_to_tcs(plan.host)))
                   : 0;
    }
    // A numeric address, or none (the loopback addresses), asks no name service; a port given
    // as a service name is looked up in the local table.
    boost::asio::ip::tcp::resolver numeric(transport.GetAsioContext());
    boost::system::error_code error;
    const auto results = numeric.resolve(plan.host, plan.port,
                                         boost::asio::ip::tcp::resolver::address_configured, error);
    if (error == boost::asio::error::host_not_found)
        return RefuseWith(1008, CauseOf(ComSessionStep::Resolve, error, mbs_to_tcs(plan.host)));
    if (error || results.empty())
        return RefuseWith(1, CauseOf(ComSessionStep::Resolve, error,
                                     mbs_to_tcs(plan.host + ":" + plan.port)));
    for (const auto& entry : results) plan.endpoints.push_back(entry.endpoint());
    return 0;
}

void ComNetTcpSession::StartConnect(boost::shared_ptr<ConnectPlan> plan, uint64 attempt) {
    // A later DoConnect, or a Close that came before this attempt could begin, supersedes it; the
    // Close reports the end itself.
    if (!IsLatestAttempt(attempt) || GetStatus() != StatusOpening) return;
    Open(plan->settings.receiveBufferSize);
    if (!IsCurrent(GetOpening())) return;
    StartConnectTimer(plan);
    if (!plan->endpoints.empty()) {
        ConnectTo(plan, 0);
        return;
    }
    resolver.async_resolve(plan->host, plan->port,
                           boost::asio::ip::tcp::resolver::address_configured,
                           [self = shared_from_this(), opening = GetOpening(),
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
        RecordCause(error ? CauseOf(ComSessionStep::Resolve, error, mbs_to_tcs(plan->host))
                          : CauseOf(ComSessionStep::Resolve, "no address", mbs_to_tcs(plan->host)));
        WriteComLog(L"Vorn::ComNetTcpSession::HandleResolve", __FILE__, __LINE__,
                    L"connect to " + mbs_to_tcs(plan->host) + L" failed: " +
                        (error ? TcpReasonText(error) : std::wstring(L"no address")));
        End();
        return;
    }
    ConnectTo(plan, 0);
}

void ComNetTcpSession::StartConnectTimer(const boost::shared_ptr<ConnectPlan>& plan) {
    if (plan->settings.connectTimeoutMs == 0) return;
    connectTimer.expires_after(std::chrono::milliseconds(plan->settings.connectTimeoutMs));
    connectTimer.async_wait([self = shared_from_this(), opening = GetOpening(),
                             plan](const boost::system::error_code& error) {
        self->HandleConnectTimeout(opening, plan, error);
    });
}

void ComNetTcpSession::HandleConnectTimeout(uint64 opening, boost::shared_ptr<ConnectPlan> plan,
                                            const boost::system::error_code& error) {
    // Canceled because the connect completed or the opening ended: nothing to do.
    if (error || !IsCurrent(opening) || isConnected) return;
    RecordCause(CauseOf(ComSessionStep::Connect, boost::asio::error::timed_out,
                        mbs_to_tcs(plan->host + ":" + plan->port)));
    WriteComLog(L"Vorn::ComNetTcpSession::HandleConnectTimeout", __FILE__, __LINE__,
                L"connect to " + mbs_to_tcs(plan->host) + L":" + mbs_to_tcs(plan->port) +
                    L" timed out after " + std::to_wstring(plan->settings.connectTimeoutMs) +
                    L" ms");
    End();
}

void ComNetTcpSession::Open(uint64 bufferSize) {
    BeginOpening();
    isConnected = false;
    try {
        receiveBuffer.assign(static_cast<size_t>(bufferSize), 0);
    } catch (const std::exception&) {
        // Too large a buffer for this process: the opening ends as a failed connect does.
        RecordCause(
            CauseOf(ComSessionStep::Open,
                    boost::system::errc::make_error_code(boost::system::errc::not_enough_memory),
                    L"receive buffer"));
        End();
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
        HandleConnect(GetOpening(), plan, index, error);
        return;
    }
    socket.async_connect(endpoint, [self = shared_from_this(), opening = GetOpening(), plan,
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
            RecordCause(
                CauseOf(ComSessionStep::Connect, error, TcpEndpointText(plan->endpoints[index])));
            WriteComLog(L"Vorn::ComNetTcpSession::HandleConnect", __FILE__, __LINE__,
                        L"connect to " + TcpEndpointText(plan->endpoints[index]) + L" failed: " +
                            TcpReasonText(error));
            End();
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
    // A Close queued behind this completion ends the opening; it is not reported as connected.
    if (!ChangeStatus(StatusOpening, StatusConnected)) return;
    if (!PrepareWire()) {
        End();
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
    Open(settings.receiveBufferSize);
    if (!IsCurrent(GetOpening())) return false;
    boost::system::error_code error;
    const char* step = nullptr;
    if (!settings.Apply(socket, error, step)) {
        WriteComLog(L"Vorn::ComNetTcpSession::Admit", __FILE__, __LINE__,
                    L"accepted connection turned away: " + mbs_to_tcs(step) + L": " +
                        TcpReasonText(error));
        End();
        return false;
    }
    if (!PrepareWire()) {
        End();
        return false;
    }
    CacheEndpoints();
    ChangeStatus(StatusCreated, StatusConnected);
    return true;
}

int ComNetTcpSession::Accept(ComListener*) {
    if (GetStatus() == StatusCreated && !Admit(ComNetTcpSettings::From(nullptr))) return 1;
    // Closed while it was being reported: the queued close ends the opening.
    if (!IsCurrent(GetOpening()) || GetStatus() != StatusConnected) return 0;
    isConnected = true;
    transport.Post(
        [self = shared_from_this(), opening = GetOpening()] { self->StartRead(opening); });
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
    StartTlsRead(std::move(handler));
}

void ComNetTcpSession::HandleRead(uint64 opening, const boost::system::error_code& error,
                                  size_t count) {
    if (!IsCurrent(opening)) return;
    if (error) {
        RecordCause(CauseOf(error == boost::asio::error::eof ? ComSessionStep::ClosedByPeer
                                                             : ComSessionStep::Read,
                            error, TcpEndpointText(remoteEndpoint)));
        LogReset(L"Vorn::ComNetTcpSession::HandleRead", __LINE__, error);
        End();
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
    ComSendQueue::Record record = sendQueue.Admit(data, size);
    bool drainPosted;
    try {
        auto drain = [self = shared_from_this()] { self->DrainSends(); };
        // While the line is taken, as under load, the record joins the others without wireLock.
        auto added = intake.AddIf(
            transport, record, [this] { return !wireFree.load(); }, drain);
        if (added == Intake::Added::Refused) {
            std::lock_guard<std::mutex> guard(wireLock);
            const bool write = wireFree.load() && size > 0;
            if (write) {
                // A failed write takes nothing; the run thread's write of the rest meets the
                // failure again and ends the opening.
                boost::system::error_code ignored;
                record.written =
                    socket.send(boost::asio::buffer(data, static_cast<size_t>(size)), 0, ignored);
            }
            // The line stays free only while every byte handed over has been written: a record
            // written in part, or the last one the offer allows, takes it, in the step that
            // places the record, so that no Send may queue a record ahead of bytes already
            // written nor write ahead of bytes still queued.
            const bool take =
                write && (record.written < size || ++writtenAtOnce >= kMostWrittenAtOnce);
            added = intake.AddIf(
                transport, record,
                [this, take] {
                    if (take) wireFree.store(false);
                    return true;
                },
                drain);
        }
        drainPosted = added == Intake::Added::DrainPosted;
    } catch (...) {
        // The API boundary: nothing was handed over, and the buffer stays the caller's.
        sendQueue.Withdraw(record);
        return 1;
    }
    if (drainPosted) transport.Start();
    return 0;
}

void ComNetTcpSession::DrainSends() {
    intake.Take(drainBatch);
    bool queued = false;
    for (const ComSendQueue::Record& record : drainBatch) queued = QueueRecord(record) || queued;
    // Writing after the whole batch lets one write gather it; which records a write covers is
    // not seen outside the session.
    if (queued && !writing) WriteQueued();
}

bool ComNetTcpSession::QueueRecord(const ComSendQueue::Record& record) {
    // An end that waits for its write reports these after itself.
    if (endDeferred) {
        lateRecords.push_back(record);
        return false;
    }
    // Queued while a connect is under way or about to begin; refused at once otherwise. A record
    // a Send began to write belongs to the connection that has ended, not to a next one.
    if (!IsCurrent(GetOpening()) && (GetStatus() != StatusOpening || record.written > 0)) {
        sendQueue.HandBack(record, [this](const ComSendQueue::Record& refused) {
            if (refused.size > 0 && refused.written == refused.size) {
                ReportSent(shared_from_this(), refused);
            } else {
                ReportCanceled(shared_from_this(), refused);
            }
        });
        return false;
    }
    sendQueue.Push(record);
    return true;
}

bool ComNetTcpSession::PrepareWire() {
    boost::system::error_code error;
    socket.non_blocking(true, error);
    return !error;
}

void ComNetTcpSession::OfferWire() {
    if (!isConnected || writing || !sendQueue.IsEmpty()) return;
    std::lock_guard<std::mutex> guard(wireLock);
    // Close sets 1011 before it takes the line, so a line offered here after that is taken
    // back by it, and one offered before is not offered again.
    // A TLS stream is the run thread's alone: its Sends always go through the run thread.
    // Decided under the intake lock, as a Send that finds the line taken queues under it.
    intake.WhileLocked(
        [this](bool empty) { wireFree.store(!secure && GetStatus() == StatusConnected && empty); });
    writtenAtOnce = 0;
}

void ComNetTcpSession::TakeWire() {
    std::lock_guard<std::mutex> guard(wireLock);
    wireFree.store(false);
}

void ComNetTcpSession::WriteQueued() {
    ReportCompleted(shared_from_this(), sendQueue);
    if (!isConnected) return;
    // What is left begins with a record that has bytes to write.
    if (sendQueue.IsEmpty()) {
        OfferWire();
        return;
    }
    GatherWrite();
    writing = true;
    const WriteBuffers buffers{writeBuffers.data(), writeBuffers.data() + writeBuffers.size()};
    auto handler = [self = shared_from_this(),
                    opening = GetOpening()](const boost::system::error_code& error, size_t count) {
        self->HandleWrite(opening, error, count);
    };
    if (!tls) {
        boost::asio::async_write(socket, buffers, WholeWrite(), std::move(handler));
        return;
    }
    StartTlsWrite(buffers, std::move(handler));
}

void ComNetTcpSession::GatherWrite() {
    writeBuffers.clear();
    staging.clear();
    // Where the staged piece that consecutive copied records extend begins; none after a record
    // that goes as it lies.
    size_t pieceStart = kStagingSize;
    sendQueue.Peek(std::numeric_limits<uint64>::max(),
                   [this, &pieceStart](const unsigned char* bytes, uint64 count) {
                       const size_t n = static_cast<size_t>(count);
                       if (n >= kCopyBelow || staging.size() + n > kStagingSize) {
                           writeBuffers.emplace_back(bytes, n);
                           pieceStart = kStagingSize;
                       } else if (pieceStart == kStagingSize) {
                           // Reserved at the session's first copy, before any piece lies in it,
                           // and never grown past: the pieces listed stay where they are.
                           if (staging.capacity() < kStagingSize) staging.reserve(kStagingSize);
                           pieceStart = staging.size();
                           staging.insert(staging.end(), bytes, bytes + n);
                           writeBuffers.emplace_back(staging.data() + pieceStart, n);
                       } else {
                           staging.insert(staging.end(), bytes, bytes + n);
                           writeBuffers.back() =
                               boost::asio::const_buffer(staging.data() + pieceStart,
                                                         staging.size() - pieceStart);
                       }
                       return writeBuffers.size() < kMostRecordsPerWrite;
                   });
}

void ComNetTcpSession::HandleWrite(uint64 opening, const boost::system::error_code& error,
                                   size_t count) {
    if (opening != GetOpening()) return;
    if (endDeferred) {
        // The opening ended while this write was under way: its bytes are known now, so the end
        // may report. Records it completed were sent.
        assert(writing);
        sendQueue.Account(count);
        writing = false;
        ReportCompleted(shared_from_this(), sendQueue);
        FinishEnd();
        return;
    }
    if (!IsCurrent(opening)) return;
    sendQueue.Account(count);
    writing = false;
    if (error) {
        RecordCause(CauseOf(ComSessionStep::Write, error, TcpEndpointText(remoteEndpoint)));
        LogReset(L"Vorn::ComNetTcpSession::HandleWrite", __LINE__, error);
        ReportCompleted(shared_from_this(), sendQueue);
        if (IsCurrent(opening)) End();
        return;
    }
    if (IsCurrent(opening)) WriteQueued();
}

int ComNetTcpSession::Close() {
    if (StepClose() == 0) return 0;
    RecordCause(CauseOf(ComSessionStep::ClosedHere));
    TakeWire();
    try {
        intake.PostInOrder(transport, [self = shared_from_this()] { self->DoClose(); });
        transport.Start();
    } catch (...) {
        // The API boundary. Nothing could be queued; the session still ends when its last
        // holder lets it go.
    }
    return 0;
}

void ComNetTcpSession::DoClose() {
    // The opening may have ended on its own since Close; and once ended, a new opening may only
    // begin from 1010, so 1011 here means the Close is still due.
    if (GetStatus() != StatusClosing) return;
    End();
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

void ComNetTcpSession::End() {
    if (tls && isConnected && !writing) SayTlsGoodbye();
    EndOpening(GetOpening());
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
    if (writing) {
        endDeferred = true;
        SetStatus(StatusClosing);
        return;
    }
    FinishEnd();
}

void ComNetTcpSession::FinishEnd() {
    // The bytes of every write are accounted before the end reports.
    assert(!writing && !IsCurrent(GetOpening()));
    endDeferred = false;
    std::vector<ComSendQueue::Record> late;
    late.swap(lateRecords);
    const boost::shared_ptr<ComSession> self = shared_from_this();
    ReportEnd(self, sendQueue);
    for (const ComSendQueue::Record& record : late) CancelOne(self, sendQueue, record);
}

uint64 ComNetTcpSession::GetPendingSendBytes() { return sendQueue.PendingBytes(); }

uint64 ComNetTcpSession::GetPendingSendCount() { return sendQueue.PendingCount(); }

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
