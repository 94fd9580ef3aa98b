/*
 * Carries the parts of a session that do not depend on the transport: its status, the numbers of
 * its openings, the first cause of its end and its reports to the observer. Connect clears the old
 * cause and passes control to the transport's DoConnect; later EndOpening admits one end per
 * opening, and ReportEnd turns that into the final reports. The send queue is passed in by the
 * caller, and its walks call back into ReportSent or ReportCanceled for each record.
 */
#include "Platform/ComService/Impl/ComSession.h"

#include <limits>
#include <new>

#include "Bases/Handle.h"
#include "Platform/ComService/Impl/ComSessionObserver.h"

namespace Vorn {

// lastEnded starts at the largest uint64, a number no opening reaches, so opening 0 is current
// from construction. Starting it at 0 would make IsCurrent(0) false at once, and EndOpening(0)
// could not succeed.
ComSession::ComSession(ComIoService* service, const uint64* id)
    : observer(nullptr),
      ioService(service),
      sessionId(id != nullptr && *id != 0 ? *id : CreateHandle()),
      option(nullptr),
      status(StatusCreated),
      lastAttempt(0),
      currentOpening(0),
      lastEnded(std::numeric_limits<uint64>::max()) {}

// The id is released here even when the caller supplied it, so nobody else may destroy it while
// the session lives.
ComSession::~ComSession() {
    DestroyHandle(sessionId);
    sessionId = 0;
}

int ComSession::IsLocal() { return 0; }

int ComSession::Connect(const std::wstring& host, const std::wstring& port,
                        ComSessionOption* value) {
    const int current = GetStatus();
    if (current != StatusCreated && current != StatusClosed) return 1;
    {
        // The lock ends with this block because DoConnect may call RecordCause, which takes the
        // same non-recursive mutex. Clearing before DoConnect also keeps a cause recorded by an
        // immediate refusal.
        std::lock_guard<std::mutex> guard(causeLock);
        endCause.reset();
    }
    option = value;
    return DoConnect(host, port, value);
}

int ComSession::Close() { return 0; }

bool ComSession::GetCause(ComSessionCause& value) const {
    std::lock_guard<std::mutex> guard(causeLock);
    if (!endCause) return false;
    value = *endCause;
    return true;
}

void ComSession::RecordCause(const ComSessionCause& value) {
    try {
        std::lock_guard<std::mutex> guard(causeLock);
        if (!endCause) endCause.reset(new ComSessionCause(value));
    } catch (const std::bad_alloc&) {
        // Out of memory at a failure point: the end goes on without its cause.
    }
}

int ComSession::StepConnect() {
    // If two threads both read 101, one exchange succeeds and returns 101 while the other returns
    // 0. Both replaceable statuses are nonzero, so 0 can only mean that nothing changed.
    int current = status.load();
    if (current != StatusCreated && current != StatusClosed) return 0;
    return status.compare_exchange_strong(current, StatusOpening) ? current : 0;
}

// For example, after BeginOpening returns 1, the first EndOpening(1) stores 1 and a second one
// fails. The check and the store are separate steps, so two threads could both pass; hence the
// single calling thread.
bool ComSession::EndOpening(uint64 number) {
    if (!IsCurrent(number)) return false;
    lastEnded.store(number);
    return true;
}

void ComSession::ReportEnd(const boost::shared_ptr<ComSession>& self, ComSendQueue& queue) {
    // The status comes first, so the observer already reads 1010 during the cancel reports, and
    // the buffers are handed back before the disconnect is announced.
    SetStatus(StatusClosed);
    CancelAll(self, queue);
    if (ComSessionObserver* watcher = GetObserver()) watcher->OnSessionDisconnected(self);
}

std::size_t ComSession::ReportCompleted(const boost::shared_ptr<ComSession>& self,
                                        ComSendQueue& queue) {
    return queue.TakeCompleted(
        [this, &self](const ComSendQueue::Record& record) { ReportSent(self, record); });
}

void ComSession::CancelAll(const boost::shared_ptr<ComSession>& self, ComSendQueue& queue) {
    queue.CancelAll(
        [this, &self](const ComSendQueue::Record& record) { ReportCanceled(self, record); });
}

void ComSession::CancelOne(const boost::shared_ptr<ComSession>& self, ComSendQueue& queue,
                           const ComSendQueue::Record& record) {
    queue.HandBack(record, [this, &self](const ComSendQueue::Record& canceled) {
        ReportCanceled(self, canceled);
    });
}

void ComSession::ReportSent(const boost::shared_ptr<ComSession>& self,
                            const ComSendQueue::Record& record) {
    // The observer is read once, so the null check and the call use the same pointer even if
    // SetObserver runs in between.
    if (ComSessionObserver* watcher = GetObserver()) {
        watcher->OnSessionSent(self, record.data, record.size, record.written);
    }
}

void ComSession::ReportCanceled(const boost::shared_ptr<ComSession>& self,
                                const ComSendQueue::Record& record) {
    if (ComSessionObserver* watcher = GetObserver()) {
        watcher->OnSessionSendCanceled(self, record.data, record.size, record.written);
    }
}

int ComSession::IsConnected() { return status.load() == StatusConnected ? 1 : 0; }

}  // namespace Vorn
