/*
 * Stands in for a network by keeping sessions, listeners and their service purely in memory, with
 * no socket or thread of their own. The service creates the objects and hands out owning pointers,
 * while it keeps weak ones so that a test can look them up later. Calls on a session change its
 * status or its queue under the session's lock, and the Report methods then turn that state into
 * observer calls made with the lock released. Service and listeners write to one ScriptLog through
 * a plain pointer, so the log must outlive them.
 */
#include "Platform/ComService/Impl/ScriptedTransport.h"

#include "Platform/ComService/Impl/ComListenerObserver.h"
#include "Platform/ComService/Impl/ComSessionObserver.h"

namespace VornTest {

// Each wide character is cut to one char, so only ASCII text such as ports and plain names comes
// through intact.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

void ScriptLog::Add(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(line);
}

std::vector<std::string> ScriptLog::Lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

void ScriptLog::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
}

ScriptedSession::ScriptedSession(Vorn::ComIoService* service, const uint64* id)
    : ComSession(service, id) {}

void ScriptedSession::SetRemote(const std::wstring& address, const std::wstring& port) {
    std::lock_guard<std::mutex> guard(lock_);
    remoteAddress_ = address;
    remotePort_ = port;
    hasRemote_ = true;
}

// Host and port are recorded even when connectResult refuses the call, so a test can check what
// was asked for; the status moves to opening only on 0.
int ScriptedSession::DoConnect(const std::wstring& host, const std::wstring& port,
                               Vorn::ComSessionOption*) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        host_ = host;
        port_ = port;
    }
    if (connectResult == 0) SetStatus(StatusOpening);
    return connectResult;
}

int ScriptedSession::Close() {
    std::lock_guard<std::mutex> guard(lock_);
    ++closeCalls_;
    // An ended session stays ended, as on every transport.
    if (GetStatus() != StatusClosed) SetStatus(StatusClosing);
    return 0;
}

// A refused buffer is never queued, so it is later reported neither sent nor canceled. A queued
// one is kept as pointer and size without a copy, so the caller's memory must stay valid until its
// report.
int ScriptedSession::Send(unsigned char* data, uint64 size) {
    if (sendResult != 0) return sendResult;
    std::lock_guard<std::mutex> guard(lock_);
    queued_.push_back(Buffer{data, size});
    return 0;
}

// Buffers of 3 and 5 bytes waiting in the queue give 8 here and 2 from GetPendingSendCount.
uint64 ScriptedSession::GetPendingSendBytes() {
    std::lock_guard<std::mutex> guard(lock_);
    uint64 bytes = 0;
    for (const Buffer& buffer : queued_) bytes += buffer.size;
    return bytes;
}

uint64 ScriptedSession::GetPendingSendCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return queued_.size();
}

int ScriptedSession::GetRemoteAddress(std::wstring& address, std::wstring& port) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!hasRemote_) return 1003;
    address = remoteAddress_;
    port = remotePort_;
    return 0;
}

// The fixed local end is given only once SetRemote was called, so both address getters fail or
// succeed together.
int ScriptedSession::GetLocalAddress(std::wstring& address, std::wstring& port) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!hasRemote_) return 1003;
    address = L"local";
    port = L"1";
    return 0;
}

int ScriptedSession::Accept(Vorn::ComListener*) {
    const int current = GetStatus();
    if (current == StatusClosing || current == StatusClosed) return 1;
    SetStatus(StatusConnected);
    return 0;
}

void ScriptedSession::ReportConnected() {
    SetStatus(StatusConnected);
    GetObserver()->OnSessionConnected(shared_from_this());
}

// The queue is swapped out under the lock and reported after it is released, since the mutex is
// not recursive and an observer that calls Send or Close from the callback would otherwise block
// on it. Cancellations, with 0 bytes transferred, come before the closed status and the final
// report.
void ScriptedSession::ReportDisconnected() {
    std::vector<Buffer> canceled;
    {
        std::lock_guard<std::mutex> guard(lock_);
        canceled.swap(queued_);
    }
    for (const Buffer& buffer : canceled) {
        GetObserver()->OnSessionSendCanceled(shared_from_this(), buffer.data, buffer.size, 0);
    }
    SetStatus(StatusClosed);
    GetObserver()->OnSessionDisconnected(shared_from_this());
}

// The copy lives only until the observer returns, so the pointer must not be kept beyond the
// callback.
int ScriptedSession::ReportReceived(const std::string& bytes) {
    std::vector<unsigned char> copy(bytes.begin(), bytes.end());
    return GetObserver()->OnSessionReceived(shared_from_this(), copy.data(), copy.size());
}

// Emptying the queue first means the pending figures already exclude these buffers when the
// observer is told, and a buffer sent from the callback waits for the next call.
void ScriptedSession::ReportSent() {
    std::vector<Buffer> sent;
    {
        std::lock_guard<std::mutex> guard(lock_);
        sent.swap(queued_);
    }
    for (const Buffer& buffer : sent) {
        GetObserver()->OnSessionSent(shared_from_this(), buffer.data, buffer.size, buffer.size);
    }
}

std::wstring ScriptedSession::ConnectHost() const {
    std::lock_guard<std::mutex> guard(lock_);
    return host_;
}

std::wstring ScriptedSession::ConnectPort() const {
    std::lock_guard<std::mutex> guard(lock_);
    return port_;
}

int ScriptedSession::CloseCalls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return closeCalls_;
}

std::vector<ScriptedSession::Buffer> ScriptedSession::Queued() const {
    std::lock_guard<std::mutex> guard(lock_);
    return queued_;
}

ScriptedListener::ScriptedListener(Vorn::ComIoService* service, ScriptLog* log)
    : ComListener(service), log_(log) {}

// The line is logged before startResult is looked at, so a refused start shows up too: type 4 with
// value 8000 gives "listen 4 8000".
int ScriptedListener::StartListen(const std::wstring& value) {
    log_->Add("listen " + std::to_string(ioService->GetType()) + " " + Narrow(value));
    if (startResult != 0) return startResult;
    SetAddress(value);
    listening_ = true;
    if (observer != nullptr) observer->OnListenStarted(this);
    return 0;
}

// Each call is logged, but a second stop reports nothing because listening_ is already false.
int ScriptedListener::StopListen() {
    log_->Add("unlisten " + std::to_string(ioService->GetType()) + " " + Narrow(GetAddress()));
    if (listening_ && observer != nullptr) observer->OnListenStopped(this);
    listening_ = false;
    return 0;
}

// Needs an observer to be set. Registering comes first, so Session can find the new session during
// the accepted report. Accept comes last: if the observer closes the session in that report,
// Accept sees the closing status, returns 1 and leaves it, and the session is still returned.
boost::shared_ptr<ScriptedSession> ScriptedListener::AcceptPeer() {
    boost::shared_ptr<ScriptedSession> session(
        static_cast<ScriptedSession*>(ioService->NewSession(nullptr)));
    static_cast<ScriptedIoService*>(ioService)->Register(session);
    observer->OnSessionAccepted(this, session);
    session->Accept(this);
    return session;
}

ScriptedIoService::ScriptedIoService(int serviceType, const std::wstring& scheme, ScriptLog* log)
    : ComIoService(serviceType), scheme_(scheme), log_(log) {}

ScriptedIoService::~ScriptedIoService() { log_->Add("destroy " + std::to_string(type)); }

int ScriptedIoService::Start() { return 0; }

int ScriptedIoService::IsStarted() { return 0; }

// Sessions and listeners are left untouched here; a test that wants ends reported during a stop
// does so from onStop.
void ScriptedIoService::Stop() {
    log_->Add("stop " + std::to_string(type));
    if (onStop) onStop();
}

// With makeNothing the caller's pointer stays as it was passed in. Otherwise the caller receives
// the owning pointer, and the weak entry kept here does not prolong the listener's life.
void ScriptedIoService::CreateListener(boost::shared_ptr<Vorn::ComListener>& listener) {
    if (makeNothing) return;
    boost::shared_ptr<ScriptedListener> made(static_cast<ScriptedListener*>(NewListener()));
    std::lock_guard<std::mutex> guard(lock_);
    listeners_.push_back(made);
    listener = made;
}

Vorn::ComListener* ScriptedIoService::NewListener() { return new ScriptedListener(this, log_); }

void ScriptedIoService::CreateSession(boost::shared_ptr<Vorn::ComSession>& session,
                                      const uint64* sessionId) {
    if (makeNothing) return;
    boost::shared_ptr<ScriptedSession> made(static_cast<ScriptedSession*>(NewSession(sessionId)));
    Register(made);
    session = made;
}

// Returns a bare pointer that the caller must put into a shared_ptr and pass to Register, as
// CreateSession and AcceptPeer do. connectResult is copied now, so changing it later does not
// affect this session.
Vorn::ComSession* ScriptedIoService::NewSession(const uint64* sessionId) {
    auto* session = new ScriptedSession(this, sessionId);
    session->connectResult = connectResult;
    return session;
}

std::wstring ScriptedIoService::GetScheme() { return scheme_; }

void ScriptedIoService::Register(const boost::shared_ptr<ScriptedSession>& session) {
    std::lock_guard<std::mutex> guard(lock_);
    sessions_.push_back(session);
    ++sessionsMade_;
}

// Searching from the back lets the latest of two live sessions with the same id win; entries whose
// session is gone lock to null and are skipped.
boost::shared_ptr<ScriptedSession> ScriptedIoService::Session(uint64 sessionId) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
        boost::shared_ptr<ScriptedSession> session = it->lock();
        if (session && session->GetSessionId() == sessionId) return session;
    }
    return boost::shared_ptr<ScriptedSession>();
}

std::vector<boost::shared_ptr<ScriptedListener>> ScriptedIoService::Listeners() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<boost::shared_ptr<ScriptedListener>> alive;
    for (const auto& weak : listeners_) {
        if (auto listener = weak.lock()) alive.push_back(listener);
    }
    return alive;
}

int ScriptedIoService::SessionsMade() const {
    std::lock_guard<std::mutex> guard(lock_);
    return sessionsMade_;
}

}  // namespace VornTest
