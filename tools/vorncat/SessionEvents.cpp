/*
 * Turns the service's callbacks into events that a control thread takes from a queue. Received
 * bytes do not pass through the queue but go straight to the handler on the calling thread.
 * Outgoing bytes are copied into buffers listed in `inFlight`, where they stay until the service
 * reports them sent or canceled, or refuses them. One mutex guards the queue, that list and the
 * counters.
 */
#include "SessionEvents.h"

#include <cstring>

namespace vorncat {

SessionEvents::SessionEvents(DataHandler onData, EventHook onEvent)
    : handler(std::move(onData)), hook(std::move(onEvent)) {}

SessionEvents::~SessionEvents() {
    // Frees the buffers that were never reported back. The service must be gone by now, since it
    // could still be reading them.
    for (auto& entry : inFlight) delete[] entry.first;
}

bool SessionEvents::Next(SessionEvent& event, Clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock);
    // The condition is tested before the time, so an event already queued is returned even when
    // the deadline has passed.
    if (!changed.wait_until(guard, deadline, [this] { return !queue.empty(); })) return false;
    event = queue.front();
    queue.pop_front();
    return true;
}

void SessionEvents::WaitChange(Clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(lock);
    // Leaves the events in the queue for Next. The `woken` flag remembers a Wake that came before
    // the wait began, which a bare notification would lose.
    changed.wait_until(guard, deadline, [this] { return !queue.empty() || woken; });
    woken = false;
}

void SessionEvents::Wake() {
    std::lock_guard<std::mutex> guard(lock);
    woken = true;
    changed.notify_all();
}

int SessionEvents::SendCopy(Vorn::ComService* service, Vorn::uint64 session,
                            const unsigned char* data, Vorn::uint64 size) {
    // The caller's bytes may change or go away once SendCopy returns, while the service may still
    // need them.
    unsigned char* copy = new unsigned char[size];
    std::memcpy(copy, data, size);
    {
        // Entered before Send: the session may report it back before Send returns.
        std::lock_guard<std::mutex> guard(lock);
        inFlight[copy] = size;
        inFlightBytes += size;
    }
    int result = service->Send(session, copy, size);
    // A refused buffer is taken back here.
    if (result != 0) Release(copy);
    return result;
}

Vorn::uint64 SessionEvents::InFlightBytes() {
    std::lock_guard<std::mutex> guard(lock);
    return inFlightBytes;
}

Vorn::uint64 SessionEvents::CanceledBytes() {
    std::lock_guard<std::mutex> guard(lock);
    return canceledBytes;
}

bool SessionEvents::Release(unsigned char* data) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = inFlight.find(data);
    // Only a listed buffer is freed, and it leaves the list under the same lock, so a second
    // report of the same pointer cannot free it twice.
    if (found == inFlight.end()) return false;
    inFlightBytes -= found->second;
    inFlight.erase(found);
    delete[] data;
    changed.notify_all();
    return true;
}

void SessionEvents::Push(const SessionEvent& event) {
    // Called without the lock, so a hook may use this object's own methods. It runs before the
    // event is queued, so whatever it sets is in place when Next returns that event.
    if (hook) hook(event);
    std::lock_guard<std::mutex> guard(lock);
    queue.push_back(event);
    changed.notify_all();
}

int SessionEvents::OnListenStarted(Vorn::ComService*, int type, const std::wstring& address) {
    SessionEvent event;
    event.kind = SessionEvent::ListenStarted;
    event.type = type;
    event.address = address;
    Push(event);
    return 0;
}

int SessionEvents::OnListenStopped(Vorn::ComService*, int type, const std::wstring& address) {
    SessionEvent event;
    event.kind = SessionEvent::ListenStopped;
    event.type = type;
    event.address = address;
    Push(event);
    return 0;
}

int SessionEvents::OnSessionAccepted(Vorn::ComService*, int type, const std::wstring& listenAddress,
                                     const Vorn::uint64& sessionId) {
    SessionEvent event;
    event.kind = SessionEvent::Accepted;
    event.type = type;
    event.address = listenAddress;
    event.session = sessionId;
    Push(event);
    return 0;
}

int SessionEvents::OnSessionConnected(Vorn::ComService*, const Vorn::uint64& sessionId) {
    SessionEvent event;
    event.kind = SessionEvent::Connected;
    event.session = sessionId;
    Push(event);
    return 0;
}

int SessionEvents::OnSessionDisconnected(Vorn::ComService* service, const Vorn::uint64& sessionId,
                                         int status) {
    SessionEvent event;
    event.kind = SessionEvent::Disconnected;
    event.session = sessionId;
    event.status = status;
    // The cause is fetched during the callback and travels inside the event, so a reader need not
    // ask the service later; `hasCause` tells whether there was one.
    event.hasCause = Vorn::GetSessionCause(service, sessionId, event.cause) == 0;
    Push(event);
    return 0;
}

int SessionEvents::OnSessionSent(Vorn::ComService*, const Vorn::uint64&, unsigned char* data,
                                 Vorn::uint64, Vorn::uint64) {
    // The service is done with the buffer, so the copy made in SendCopy ends here.
    Release(data);
    return 0;
}

int SessionEvents::OnSessionSendCanceled(Vorn::ComService*, const Vorn::uint64&,
                                         unsigned char* data, Vorn::uint64 size,
                                         Vorn::uint64 written) {
    // Release takes and drops the lock itself; it must not be called with the lock held, as the
    // mutex is not recursive. Only buffers from SendCopy count.
    if (Release(data)) {
        std::lock_guard<std::mutex> guard(lock);
        // Counts just the part that did not go out: 1000 bytes canceled after 400 were written add
        // 600.
        canceledBytes += size - written;
    }
    return 0;
}

int SessionEvents::OnDataReceived(Vorn::ComService* service, const Vorn::uint64& sessionId,
                                  unsigned char* data, Vorn::uint64 size) {
    // Runs without the lock, so the handler may call SendCopy to answer at once, as an echo does.
    if (handler) handler(service, sessionId, data, size);
    return 0;
}

}  // namespace vorncat
