#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "Bases/SerialBuffer.h"
#include "Bases/Types.h"
#include "Platform/ComService/ComSessionCause.h"
#include "Platform/ComService/Impl/ComSendQueue.h"

namespace Vorn {

class ComIoService;
class ComListener;
class ComSessionObserver;
class ComSessionOption;

// One connection of a transport. Owned through boost::shared_ptr; each concrete session also
// derives from boost::enable_shared_from_this of itself, and all work it leaves outstanding holds
// a reference taken from that base, so a session lives until its last completion has run.
//
// Threads: the service calls Connect, Close, Send, the pending-send and address queries from
// application threads, concurrently with the transport's own threads that run the session and
// report through the observer. The status is atomic for that reason, and so are the numbers of
// the life cycle below; each transport says how it guards the rest of its state.
//
// Status numbers: 101 created, 1005 opening, 1001 connected, 1011 closing, 1010 closed. Sessions
// write the status only through the protected steps below.
//
// Life cycle (the asio transports; the local sessions keep their own, see ComLocalSession).
// - Attempts. Each Connect that goes ahead draws an attempt number (DrawAttempt) on the caller's
//   thread; work it posts carries the number and gives way once a later attempt was drawn.
// - Openings. An opening is one life of the session on its transport, from BeginOpening to
//   EndOpening; the created state is opening 0. Work issued under an opening carries its number
//   and does nothing once that opening is no longer current (IsCurrent): it has ended, or a newer
//   one has begun. EndOpening succeeds once per opening, so the end that it admits, and only that
//   one, reports (ReportEnd): whatever races with it (a peer's close, Close, aborted work), an
//   opening is reported ended once. A transport whose created state is no opening ends opening 0
//   in its constructor.
// - The close step. Close moves the status to 1011 (StepClose) unless it is 1011 or 1010
//   already; the transport then posts the end.
//
// The cause of an end (every transport). Each failure point of a transport, and each Close that
// goes ahead, records why the opening ends (RecordCause) right beside its end or log call, before
// the end is reported; the first cause recorded since Connect (or since construction, for an
// accepted session) stays, whatever follows from it. The service reads it as the end or a failed
// Connect is reported (GetCause). `causeLock` guards `endCause`; nothing is called while it is
// held.
class ComSession {
public:
    enum Status {
        StatusCreated = 101,
        StatusOpening = 1005,
        StatusConnected = 1001,
        StatusClosing = 1011,
        StatusClosed = 1010,
    };

    // Takes *sessionId as its id when given and nonzero, otherwise a fresh one from CreateHandle.
    ComSession(ComIoService* ioService, const uint64* sessionId);
    ComSession(const ComSession&) = delete;
    ComSession& operator=(const ComSession&) = delete;
    // Releases the id exactly once.
    virtual ~ComSession();

    // 1 for the in-process and shared-memory sessions; nothing in the library calls it.
    virtual int IsLocal();
    // In status 101 or 1010 forgets the cause of the last end, stores `option` and returns
    // DoConnect's result; otherwise 1 and nothing changes. The option is read during the call
    // only.
    virtual int Connect(const std::wstring& host, const std::wstring& port,
                        ComSessionOption* option);
    // The transport's client-side open; 0 when the open has begun.
    virtual int DoConnect(const std::wstring& host, const std::wstring& port,
                          ComSessionOption* option) = 0;
    // Begins the end of the session; 0. Never blocks on the transport's threads.
    virtual int Close();
    // 1 when the status is 1001.
    virtual int IsConnected();
    // Queues the caller's buffer without copying; 0 when accepted. Every accepted buffer is named
    // exactly once in OnSessionSent or OnSessionSendCanceled; a refused one stays the caller's.
    virtual int Send(unsigned char* data, uint64 size) = 0;
    // Bytes and buffers handed to Send that the session has not yet taken.
    virtual uint64 GetPendingSendBytes() = 0;
    virtual uint64 GetPendingSendCount() = 0;
    // The peer's and the local end's address and port as texts; 1003 when not connected.
    virtual int GetRemoteAddress(std::wstring& address, std::wstring& port) = 0;
    virtual int GetLocalAddress(std::wstring& address, std::wstring& port) = 0;
    // The server-side open of a session that `listener` made; 0 when the open has begun.
    virtual int Accept(ComListener* listener) = 0;

    const uint64& GetSessionId() const { return sessionId; }
    int GetStatus() const { return status.load(); }
    ComIoService* GetIoService() const { return ioService; }
    ComSessionObserver* GetObserver() const { return observer.load(); }
    // Set by the service before it opens or accepts the session.
    void SetObserver(ComSessionObserver* value) { observer.store(value); }
    ComSessionOption* GetOption() const { return option; }
    // Never touched by the session itself: the service hands it to the session's parser on every
    // receive. Only the thread that delivers the session's bytes uses it.
    SerialBuffer& GetParseBuffer() { return parseBuffer; }
    // The cause recorded since the last Connect; false, leaving `value` alone, when none was.
    // Any thread.
    bool GetCause(ComSessionCause& value) const;

protected:
    // Any thread, all of these.
    void SetStatus(int value) { status.store(value); }
    // Changes the status from `from` to `to`; false, changing nothing, when it is not `from`.
    bool ChangeStatus(int from, int to) { return status.compare_exchange_strong(from, to); }
    // The open step of DoConnect: from 101 or 1010 to 1005. The status it replaced, or 0 when it
    // was another and nothing changed.
    int StepConnect();
    // The close step: unless the status is 1011 or 1010, changes it in one step to 1011, or to
    // 1010 while unopened() (asked afresh on each try) says there is nothing to end. The status it
    // replaced, or 0 when it changed nothing.
    template <typename Unopened>
    int StepClose(Unopened unopened) {
        int current = status.load();
        for (;;) {
            if (current == StatusClosing || current == StatusClosed) return 0;
            const int next = unopened() ? StatusClosed : StatusClosing;
            if (status.compare_exchange_weak(current, next)) return current;
        }
    }
    int StepClose() {
        return StepClose([] { return false; });
    }

    // Records why the opening ends, unless a cause was recorded since the last Connect. Any
    // thread.
    void RecordCause(const ComSessionCause& value);
    // Records the cause of a DoConnect that refuses at once and returns its result.
    int RefuseWith(int result, const ComSessionCause& value) {
        RecordCause(value);
        return result;
    }

    // Raises the attempt number and returns it.
    uint64 DrawAttempt() { return ++lastAttempt; }
    uint64 GetAttempt() const { return lastAttempt.load(); }
    bool IsLatestAttempt(uint64 number) const { return number == lastAttempt.load(); }

    // Raises the opening number and returns it: that opening is current from now on.
    uint64 BeginOpening() { return ++currentOpening; }
    uint64 GetOpening() const { return currentOpening.load(); }
    // The opening is the latest and has not ended.
    bool IsCurrent(uint64 number) const {
        return number == currentOpening.load() && number != lastEnded.load();
    }
    // Ends the opening when it is current; false when it has ended already or a newer one has
    // begun. Called by one thread of the transport only (its run thread).
    bool EndOpening(uint64 number);
    // The reports of an ended opening, on the thread that ended it and with no lock of the
    // session's held: status 1010, every record of `queue` canceled front to back, then
    // OnSessionDisconnected.
    void ReportEnd(const boost::shared_ptr<ComSession>& self, ComSendQueue& queue);
    // Hands the complete records of `queue` back with OnSessionSent, in order; how many.
    std::size_t ReportCompleted(const boost::shared_ptr<ComSession>& self, ComSendQueue& queue);
    // Hands every record of `queue` back with OnSessionSendCanceled, front to back.
    void CancelAll(const boost::shared_ptr<ComSession>& self, ComSendQueue& queue);
    // Hands back with OnSessionSendCanceled a record that `queue` admitted and never queued.
    void CancelOne(const boost::shared_ptr<ComSession>& self, ComSendQueue& queue,
                   const ComSendQueue::Record& record);
    // Names one record that is handed back.
    void ReportSent(const boost::shared_ptr<ComSession>& self, const ComSendQueue::Record& record);
    void ReportCanceled(const boost::shared_ptr<ComSession>& self,
                        const ComSendQueue::Record& record);

    std::atomic<ComSessionObserver*> observer;  // not owned
    ComIoService* ioService;                    // not owned
    uint64 sessionId;                           // fixed at construction
    ComSessionOption* option;                   // the last Connect's; not owned, read in DoConnect
    SerialBuffer parseBuffer;

private:
    std::atomic<int> status;
    std::atomic<uint64> lastAttempt;     // raised by DrawAttempt
    std::atomic<uint64> currentOpening;  // raised by BeginOpening
    std::atomic<uint64> lastEnded;       // the last opening that ended; written by EndOpening
    mutable std::mutex causeLock;        // guards endCause
    std::unique_ptr<ComSessionCause> endCause;  // the first cause since Connect; null while none
};

}  // namespace Vorn
