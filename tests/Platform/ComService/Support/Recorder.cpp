/*
 * Turns listener, session and service callbacks into entries of one event log and answers queries
 * on it. A callback runs its hook, if it has one, then passes a small change to Note, which
 * applies it under the lock and wakes whoever sits in Await. Session reports reach the log through
 * AddFrom and service reports through Add, which also keeps the per-session byte and report
 * tallies. The queries read the log or those tallies under the same recursive lock, so they can
 * also be called from an Await condition.
 */
#include "Recorder.h"

#include "Platform/ComService/Impl/ComSession.h"

namespace Vorn {
namespace Testing {

int Recorder::OnListenStarted(ComListener*) {
    return Note([this] { ++listenStarted; });
}

int Recorder::OnListenStopped(ComListener*) {
    return Note([this] { ++listenStopped; });
}

int Recorder::OnSessionAccepted(ComListener*, boost::shared_ptr<ComSession> session) {
    // Set before the hook runs, so that whatever the hook makes the session do is already reported
    // to this recorder.
    session->SetObserver(this);
    if (onAccepted) onAccepted(session);
    return Note([&] {
        // Holding the pointer keeps the session alive until ForgetAccepted or the recorder's end;
        // the id is stored apart and outlasts both the pointer and the session.
        accepted.push_back(session);
        acceptedIds.push_back(session->GetSessionId());
        AddFrom(Event::Accepted, *session, nullptr, 0, 0);
    });
}

int Recorder::OnSessionConnected(boost::shared_ptr<ComSession> session) {
    return Note([&] { AddFrom(Event::Connected, *session, nullptr, 0, 0); });
}

int Recorder::OnSessionDisconnected(boost::shared_ptr<ComSession> session) {
    return Note([&] { AddFrom(Event::Disconnected, *session, nullptr, 0, 0); });
}

int Recorder::OnSessionReceived(boost::shared_ptr<ComSession> session, unsigned char* data,
                                uint64 size) {
    return Note([&] { AddFrom(Event::Received, *session, data, size, 0); });
}

int Recorder::OnSessionSent(const boost::shared_ptr<ComSession>& session, unsigned char* data,
                            uint64 size, uint64 written) {
    // Since the hook returns before the event is recorded, a test that sees the Sent event knows
    // that its hook has finished. The hook may dispose of the buffer, because only the address is
    // stored afterwards and its bytes are not read.
    if (onSent) onSent(session, data, size);
    return Note([&] { AddFrom(Event::Sent, *session, data, size, written); });
}

int Recorder::OnSessionSendCanceled(const boost::shared_ptr<ComSession>& session,
                                    unsigned char* data, uint64 size, uint64 written) {
    return Note([&] { AddFrom(Event::SendCanceled, *session, data, size, written); });
}

int Recorder::OnListenStarted(ComService*, int, const std::wstring& address) {
    return Note([&] {
        ++listenStarted;
        listenAddresses.push_back(address);
    });
}

int Recorder::OnListenStopped(ComService*, int, const std::wstring&) {
    return Note([this] { ++listenStopped; });
}

int Recorder::OnSessionAccepted(ComService* service, int, const std::wstring&, const uint64& id) {
    if (onServiceAccepted) onServiceAccepted(service, id);
    return Note([&] {
        acceptedIds.push_back(id);
        // A service report carries an id and no session object, so the connected state is entered
        // as -1, meaning unknown. The status stays 0 except in a disconnect report, which brings
        // its own.
        Add(Event::Accepted, id, nullptr, 0, 0, -1, 0);
    });
}

int Recorder::OnSessionConnected(ComService*, const uint64& id) {
    return Note([&] { Add(Event::Connected, id, nullptr, 0, 0, -1, 0); });
}

int Recorder::OnSessionDisconnected(ComService*, const uint64& id, int status) {
    return Note([&] { Add(Event::Disconnected, id, nullptr, 0, 0, -1, status); });
}

int Recorder::OnSessionSent(ComService* service, const uint64& id, unsigned char* data, uint64 size,
                            uint64 written) {
    if (onServiceSent) onServiceSent(service, id, data, size);
    return Note([&] { Add(Event::Sent, id, data, size, written, -1, 0); });
}

int Recorder::OnSessionSendCanceled(ComService*, const uint64& id, unsigned char* data, uint64 size,
                                    uint64 written) {
    return Note([&] { Add(Event::SendCanceled, id, data, size, written, -1, 0); });
}

int Recorder::OnDataReceived(ComService*, const uint64& id, unsigned char* data, uint64 size) {
    return Note([&] { Add(Event::Received, id, data, size, 0, -1, 0); });
}

bool Recorder::Await(const std::function<bool()>& done, std::chrono::seconds limit) {
    std::unique_lock<std::recursive_mutex> guard(lock);
    // The condition is tested before the first wait, so one that already holds returns at once,
    // and it is tested a last time when the limit passes. Accessors called in it lock a second
    // time but release that before the wait, which gives up just one level. A thread that already
    // holds the lock must therefore not call this, or no report could get in.
    return changed.wait_for(guard, limit, done);
}

int Recorder::Count(Event::Kind kind, uint64 session) const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    int n = 0;
    for (const Event& event : events) n += event.kind == kind && event.session == session;
    return n;
}

int Recorder::Total(Event::Kind kind) const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    int n = 0;
    for (const Event& event : events) n += event.kind == kind;
    return n;
}

std::vector<Event> Recorder::Events() const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return events;
}

std::vector<Event> Recorder::EventsOf(uint64 session) const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::vector<Event> of;
    for (const Event& event : events) {
        if (event.session == session) of.push_back(event);
    }
    return of;
}

SessionLog Recorder::Snapshot(uint64 session) const {
    // Held for the whole method, so that the counts, events and bytes belong to the same moment;
    // BytesOf and BytesAtEnd below lock it again, which the recursive mutex allows.
    std::lock_guard<std::recursive_mutex> guard(lock);
    SessionLog log;
    for (const Event& event : events) {
        if (event.session != session) continue;
        switch (event.kind) {
            case Event::Connected:
                ++log.connected;
                break;
            case Event::Disconnected:
                ++log.disconnected;
                log.endStatus = event.status;
                log.ended = event.at;
                break;
            case Event::Sent:
                log.sent.push_back(event);
                break;
            case Event::SendCanceled:
                log.canceled.push_back(event);
                break;
            case Event::Accepted:
            case Event::Received:
                break;
        }
    }
    const std::string received = BytesOf(session);
    log.received.assign(received.begin(), received.end());
    log.receivedAtEnd = BytesAtEnd(session);
    return log;
}

std::vector<Event> Recorder::ReportsOf(uint64 session) const {
    std::vector<Event> reports;
    // EventsOf returns a copy, so the filtering runs without the lock and does not hold up
    // reporting threads.
    for (const Event& event : EventsOf(session)) {
        if (event.kind == Event::Sent || event.kind == Event::SendCanceled) {
            reports.push_back(event);
        }
    }
    return reports;
}

size_t Recorder::ReportCount(uint64 session) const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    const auto found = reportCounts.find(session);
    // Looks up with find, as operator[] would insert an entry and cannot be used on a const map.
    return found == reportCounts.end() ? 0 : found->second;
}

int Recorder::EndStatus(uint64 session) const {
    int status = -1;
    for (const Event& event : EventsOf(session)) {
        if (event.kind == Event::Disconnected) status = event.status;
    }
    return status;
}

std::string Recorder::BytesOf(uint64 session) const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto found = bytes.find(session);
    return found == bytes.end() ? std::string() : found->second;
}

std::map<uint64, std::string> Recorder::BytesBySession() const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return bytes;
}

size_t Recorder::BytesCount(uint64 session) const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto found = bytes.find(session);
    return found == bytes.end() ? 0 : found->second.size();
}

size_t Recorder::TotalBytes() const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    size_t total = 0;
    for (const auto& entry : bytes) total += entry.second.size();
    return total;
}

// Gives 0 both for a session that has not ended and for one that ended without receiving anything.
size_t Recorder::BytesAtEnd(uint64 session) const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto found = bytesAtEnd.find(session);
    return found == bytesAtEnd.end() ? 0 : found->second;
}

uint64 Recorder::LargestReceive(uint64 session) const {
    uint64 largest = 0;
    for (const Event& event : EventsOf(session)) {
        if (event.kind == Event::Received && event.size > largest) largest = event.size;
    }
    return largest;
}

size_t Recorder::EventCount() const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return events.size();
}

std::vector<boost::shared_ptr<ComSession>> Recorder::Accepted() const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return accepted;
}

std::vector<uint64> Recorder::AcceptedIds() const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return acceptedIds;
}

void Recorder::ForgetAccepted() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Sessions whose last reference was held here are destroyed at this point, with the lock held.
    // The ids in acceptedIds remain.
    accepted.clear();
}

void Recorder::Reserve(uint64 session, size_t size) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Creates the entry if there is none, so BytesBySession lists the session with an empty string
    // until data comes. Clear drops the entry and the reserved room with it.
    bytes[session].reserve(size);
}

// The listener counters, listen addresses, accepted ids and overlap maximum also survive this.
void Recorder::Clear() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    events.clear();
    bytes.clear();
    bytesAtEnd.clear();
    reportCounts.clear();
}

int Recorder::ListenStarted() const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return listenStarted;
}

int Recorder::ListenStopped() const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return listenStopped;
}

std::vector<std::wstring> Recorder::ListenAddresses() const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return listenAddresses;
}

// Runs the change before returning, which is why callers can pass lambdas that capture their
// arguments by reference.
int Recorder::Note(const std::function<void()>& change) {
    // Counted before the lock is taken, so reports that overlap show up even though their changes
    // run one by one. If one thread is inside its change while a second waits for the lock, the
    // second gets 2 here and raises a maximum of 1 to 2.
    const int now = ++atOnce;
    int most = mostAtOnce.load();
    // A failed exchange reloads the maximum into most, so the loop ends once this value is stored
    // or another thread has stored one at least as high.
    while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
    }
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        change();
    }
    --atOnce;
    changed.notify_all();
    return 0;
}

// Must run with the lock held, as it does inside Note.
void Recorder::Add(Event::Kind kind, uint64 session, unsigned char* data, uint64 size,
                   uint64 written, int connected, int status) {
    events.push_back(Event{kind, session, data, size, written, connected, status,
                           std::this_thread::get_id(), std::chrono::steady_clock::now()});
    // Received bytes are copied now, since the event keeps just the pointer, and the buffer may be
    // reused after the report.
    if (kind == Event::Received) bytes[session].append(reinterpret_cast<char*>(data), size);
    // Fixes the count at the moment of the end: after 3 and 5 bytes it stores 8, and if 2 more
    // came later BytesCount would give 10 while BytesAtEnd stayed 8. A second end report
    // overwrites it.
    if (kind == Event::Disconnected) bytesAtEnd[session] = bytes[session].size();
    if (kind == Event::Sent || kind == Event::SendCanceled) ++reportCounts[session];
}

void Recorder::AddFrom(Event::Kind kind, ComSession& session, unsigned char* data, uint64 size,
                       uint64 written) {
    // The session is asked during the report itself, so the event shows the state it had then and
    // not the one it has when a test looks.
    Add(kind, session.GetSessionId(), data, size, written, session.IsConnected(),
        session.GetStatus());
}

}  // namespace Testing
}  // namespace Vorn
