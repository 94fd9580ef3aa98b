#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "Platform/ComService/ComService.h"
#include "common/RawBytesObserver.h"

namespace vorncat {

typedef std::chrono::steady_clock Clock;

// One transport event, as the observer received it.
struct SessionEvent {
    enum Kind { ListenStarted, ListenStopped, Accepted, Connected, Disconnected };
    Kind kind = ListenStarted;
    int type = 0;              // ListenStarted, ListenStopped, Accepted
    std::wstring address;      // the listen address of ListenStarted, ListenStopped, Accepted
    Vorn::uint64 session = 0;  // Accepted, Connected, Disconnected
    int status = 0;            // Disconnected: the session's status
    // Disconnected: why it ended, as the service told it during the report, when it knew.
    bool hasCause = false;
    Vorn::ComSessionCause cause;
};

// The observer every part of vorncat sets on its service. Transport threads call it, several at
// once; it queues the events for the control thread (Next), hands received bytes to the data
// handler right away (on the transport's thread: the bytes are valid only during the call), and
// owns the buffers it sends until the session reports them back.
class SessionEvents : public VornTools::RawBytesObserver {
public:
    // Called on transport threads with bytes that are valid during the call only.
    typedef std::function<void(Vorn::ComService* service, Vorn::uint64 session,
                               const unsigned char* data, Vorn::uint64 size)>
        DataHandler;
    // Called on the reporting thread with every event before it is queued; it must not call
    // the service.
    typedef std::function<void(const SessionEvent& event)> EventHook;

    explicit SessionEvents(DataHandler handler, EventHook hook = EventHook());
    // Frees what was never reported back; the service must be destroyed by then.
    ~SessionEvents();

    // The oldest queued event; false when none came before `deadline`.
    bool Next(SessionEvent& event, Clock::time_point deadline);
    // Waits until an event is queued, Wake is called, or `deadline` passes.
    void WaitChange(Clock::time_point deadline);
    // Ends a WaitChange early: the data handler calls it when it has something to say.
    void Wake();

    // Sends a copy of the bytes on a session; the copy lives until the session reports it sent
    // or canceled (or until this object goes, for a transport that never reports). Returns the
    // service's result; a refused copy is freed at once.
    int SendCopy(Vorn::ComService* service, Vorn::uint64 session, const unsigned char* data,
                 Vorn::uint64 size);
    // Bytes handed to sessions and not yet reported back.
    Vorn::uint64 InFlightBytes();
    // Bytes the sessions reported as dropped unfinished.
    Vorn::uint64 CanceledBytes();

    int OnListenStarted(Vorn::ComService* service, int type, const std::wstring& address) override;
    int OnListenStopped(Vorn::ComService* service, int type, const std::wstring& address) override;
    int OnSessionAccepted(Vorn::ComService* service, int type, const std::wstring& listenAddress,
                          const Vorn::uint64& sessionId) override;
    int OnSessionConnected(Vorn::ComService* service, const Vorn::uint64& sessionId) override;
    int OnSessionDisconnected(Vorn::ComService* service, const Vorn::uint64& sessionId,
                              int status) override;
    int OnSessionSent(Vorn::ComService* service, const Vorn::uint64& sessionId, unsigned char* data,
                      Vorn::uint64 size, Vorn::uint64 written) override;
    int OnDataReceived(Vorn::ComService* service, const Vorn::uint64& sessionId,
                       unsigned char* data, Vorn::uint64 size) override;
    int OnSessionSendCanceled(Vorn::ComService* service, const Vorn::uint64& sessionId,
                              unsigned char* data, Vorn::uint64 size,
                              Vorn::uint64 written) override;

private:
    void Push(const SessionEvent& event);
    // Frees a buffer that a session reported back; false for one that is not ours.
    bool Release(unsigned char* data);

    const DataHandler handler;  // set once; called on transport threads
    const EventHook hook;       // set once; called on transport threads
    std::mutex lock;            // guards everything below
    std::condition_variable changed;
    std::deque<SessionEvent> queue;
    std::map<unsigned char*, Vorn::uint64> inFlight;  // our copies that sessions hold, by address
    Vorn::uint64 inFlightBytes = 0;
    Vorn::uint64 canceledBytes = 0;
    bool woken = false;
};

}  // namespace vorncat
