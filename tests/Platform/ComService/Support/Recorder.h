#pragma once

// The one observer of the tests: it records every report of the transports' listeners and
// sessions and of the service, each with its session, the buffer it names, the thread it came on
// and when, and lets a test wait for what it expects. A test that drives the library's own classes
// hands it to listeners and sessions; one that drives the public interface hands it to a service.
// Both kinds of report land in the same record, keyed by session id.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Bases/Types.h"
#include "Platform/ComService/ComServiceObserver.h"
#include "Platform/ComService/Impl/ComListenerObserver.h"
#include "Platform/ComService/Impl/ComSessionObserver.h"
#include "Waits.h"

namespace Vorn {
namespace Testing {

struct Event {
    enum Kind { Accepted, Connected, Disconnected, Received, Sent, SendCanceled };
    Kind kind;
    uint64 session;
    unsigned char* data;  // the buffer a Received, Sent or SendCanceled report names
    uint64 size;
    uint64 written;
    int connectedAtReport;  // a session's IsConnected() inside the report; -1 from a service
    int status;             // a session's status in the report, or the status a service reported
    std::thread::id thread;
    std::chrono::steady_clock::time_point at;
};

// What one session reported, taken from the record under the lock.
struct SessionLog {
    int connected = 0;
    int disconnected = 0;
    int endStatus = -1;  // the status the (latest) end report carried
    std::chrono::steady_clock::time_point ended;
    std::vector<unsigned char> received;
    uint64 receivedAtEnd = 0;
    std::vector<Event> sent, canceled;
};

class Recorder : public ComListenerObserver, public ComSessionObserver, public ComServiceObserver {
public:
    // A session's listener and session reports. Accepted sessions are kept alive here (as the
    // service's tables would keep them) and report to this recorder.
    int OnListenStarted(ComListener*) override;
    int OnListenStopped(ComListener*) override;
    int OnSessionAccepted(ComListener*, boost::shared_ptr<ComSession> session) override;
    int OnSessionConnected(boost::shared_ptr<ComSession> session) override;
    int OnSessionDisconnected(boost::shared_ptr<ComSession> session) override;
    int OnSessionReceived(boost::shared_ptr<ComSession> session, unsigned char* data,
                          uint64 size) override;
    int OnSessionSent(const boost::shared_ptr<ComSession>& session, unsigned char* data,
                      uint64 size, uint64 written) override;
    int OnSessionSendCanceled(const boost::shared_ptr<ComSession>& session, unsigned char* data,
                              uint64 size, uint64 written) override;

    // A service's reports. The recorder never frees a buffer: the tests own theirs.
    int OnListenStarted(ComService*, int, const std::wstring& address) override;
    int OnListenStopped(ComService*, int, const std::wstring&) override;
    int OnSessionAccepted(ComService* service, int, const std::wstring&, const uint64& id) override;
    int OnSessionConnected(ComService*, const uint64& id) override;
    int OnSessionDisconnected(ComService*, const uint64& id, int status) override;
    int OnSessionSent(ComService*, const uint64& id, unsigned char* data, uint64 size,
                      uint64 written) override;
    int OnSessionSendCanceled(ComService*, const uint64& id, unsigned char* data, uint64 size,
                              uint64 written) override;
    int OnDataReceived(ComService*, const uint64& id, unsigned char* data, uint64 size) override;
    int OnMsgReceived(ComService*, const uint64&, ComMsg*) override { return 0; }
    int OnMsgSending(ComService*, const uint64&, ComMsg*) override { return 0; }
    int OnReserved() override { return 0; }

    // Optional hooks, run on the reporting thread without the recorder's lock before the report
    // is recorded; set them before any report can come. The first two hear a listener's and a
    // session's reports, the other two a service's.
    std::function<void(boost::shared_ptr<ComSession>)> onAccepted;
    std::function<void(boost::shared_ptr<ComSession>, unsigned char* data, uint64 size)> onSent;
    std::function<void(ComService*, uint64)> onServiceAccepted;
    std::function<void(ComService*, uint64, unsigned char* data, uint64 size)> onServiceSent;

    // Waits until `done` holds (it runs under the recorder's lock); false after `limit`.
    bool Await(const std::function<bool()>& done, std::chrono::seconds limit = kBound);

    // The accessors take the lock themselves and may also be used inside Await.
    int Count(Event::Kind kind, uint64 session) const;
    // The reports of `kind` of every session.
    int Total(Event::Kind kind) const;
    std::vector<Event> EventsOf(uint64 session) const;
    // Every report of every session, in the order they were recorded.
    std::vector<Event> Events() const;
    SessionLog Snapshot(uint64 session) const;
    // The Sent and SendCanceled reports of a session, in the order they came.
    std::vector<Event> ReportsOf(uint64 session) const;
    // How many of those there are, kept as they come: cheap enough for a wait on thousands.
    size_t ReportCount(uint64 session) const;
    // The status the session's (latest) OnSessionDisconnected carried; -1 before one came.
    int EndStatus(uint64 session) const;
    std::string BytesOf(uint64 session) const;
    // The bytes every session received, by session id.
    std::map<uint64, std::string> BytesBySession() const;
    size_t BytesCount(uint64 session) const;
    // The bytes every session received, together.
    size_t TotalBytes() const;
    // The bytes the session had received when it reported its end.
    size_t BytesAtEnd(uint64 session) const;
    // The largest number of bytes that one report of received bytes carried.
    uint64 LargestReceive(uint64 session) const;
    size_t EventCount() const;
    // The sessions a listener accepted, in order; the ids a service reported accepted.
    std::vector<boost::shared_ptr<ComSession>> Accepted() const;
    std::vector<uint64> AcceptedIds() const;
    void ForgetAccepted();
    // Makes room for `size` received bytes of a session.
    void Reserve(uint64 session, size_t size);
    // Forgets every report recorded so far (the accepted sessions and the hooks stay).
    void Clear();
    int ListenStarted() const;
    int ListenStopped() const;
    // The addresses a service reported in OnListenStarted.
    std::vector<std::wstring> ListenAddresses() const;

    // The most reports that ran at the same moment since the last ResetOverlap.
    int MostAtOnce() const { return mostAtOnce.load(); }
    void ResetOverlap() { mostAtOnce = 0; }

private:
    int Note(const std::function<void()>& change);
    void Add(Event::Kind kind, uint64 session, unsigned char* data, uint64 size, uint64 written,
             int connected, int status);
    void AddFrom(Event::Kind kind, ComSession& session, unsigned char* data, uint64 size,
                 uint64 written);

    mutable std::recursive_mutex lock;  // guards everything below but the two atomics
    std::condition_variable_any changed;
    std::vector<Event> events;
    std::map<uint64, std::string> bytes;
    std::map<uint64, size_t> bytesAtEnd;
    std::map<uint64, size_t> reportCounts;
    std::vector<boost::shared_ptr<ComSession>> accepted;
    std::vector<uint64> acceptedIds;
    std::vector<std::wstring> listenAddresses;
    int listenStarted = 0;
    int listenStopped = 0;
    std::atomic<int> atOnce{0};
    std::atomic<int> mostAtOnce{0};
};

}  // namespace Testing
}  // namespace Vorn
