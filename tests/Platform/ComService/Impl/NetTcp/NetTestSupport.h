#pragma once

// What the tests of the TCP and UDP classes share: an observer that records what sessions and
// listeners report, listening on a free port, and ways to wait until a transport has run what was
// queued and until a session has no work left.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Bases/Types.h"
#include "Platform/ComService/ComSessionOption.h"
#include "Platform/ComService/Impl/Asio/ComAsioIoService.h"
#include "Platform/ComService/Impl/ComListener.h"
#include "Platform/ComService/Impl/ComListenerObserver.h"
#include "Platform/ComService/Impl/ComSession.h"
#include "Platform/ComService/Impl/ComSessionObserver.h"
#include "Platform/ComService/Impl/NetTcp/RawSockets.h"
#include "tests/Platform/ComService/Impl/SanitizerTraits.h"

namespace Vorn {
namespace NetTest {

using Vorn::kSanitizerNeedsDescriptors;

class TestOption : public ComSessionOption {
public:
    explicit TestOption(uint64 size) { SetBufferSize(size); }
};

struct Event {
    enum Kind { Accepted, Connected, Disconnected, Received, Sent, SendCanceled };
    Kind kind;
    uint64 session;
    unsigned char* data;
    uint64 size;
    uint64 written;
    int connectedAtReport;  // IsConnected() seen inside the report
};

// Records every report, keeps the accepted sessions alive (as the service's tables would) and
// becomes their observer.
class Recorder : public ComSessionObserver, public ComListenerObserver {
public:
    int OnListenStarted(ComListener*) override {
        return Note([this] { ++listenStarted; });
    }
    int OnListenStopped(ComListener*) override {
        return Note([this] { ++listenStopped; });
    }
    int OnSessionAccepted(ComListener*, boost::shared_ptr<ComSession> session) override {
        session->SetObserver(this);
        return Note([&] {
            accepted.push_back(session);
            Add(Event::Accepted, *session, nullptr, 0, 0);
        });
    }
    int OnSessionConnected(boost::shared_ptr<ComSession> session) override {
        return Note([&] { Add(Event::Connected, *session, nullptr, 0, 0); });
    }
    int OnSessionDisconnected(boost::shared_ptr<ComSession> session) override {
        return Note([&] { Add(Event::Disconnected, *session, nullptr, 0, 0); });
    }
    int OnSessionReceived(boost::shared_ptr<ComSession> session, unsigned char* data,
                          uint64 size) override {
        return Note([&] {
            Add(Event::Received, *session, data, size, 0);
            bytes[session->GetSessionId()].append(reinterpret_cast<char*>(data), size);
        });
    }
    int OnSessionSent(boost::shared_ptr<ComSession> session, unsigned char* data, uint64 size,
                      uint64 written) override {
        return Note([&] { Add(Event::Sent, *session, data, size, written); });
    }
    int OnSessionSendCanceled(boost::shared_ptr<ComSession> session, unsigned char* data,
                              uint64 size, uint64 written) override {
        return Note([&] { Add(Event::SendCanceled, *session, data, size, written); });
    }

    // Waits until `done` holds (it runs under the recorder's lock); false after the bound.
    bool Await(const std::function<bool()>& done) {
        std::unique_lock<std::recursive_mutex> guard(lock);
        return changed.wait_for(guard, kBound, done);
    }

    // The accessors below take the lock themselves and may also be used inside Await.
    int Count(Event::Kind kind, uint64 session) const {
        std::lock_guard<std::recursive_mutex> guard(lock);
        int n = 0;
        for (const Event& event : events) n += event.kind == kind && event.session == session;
        return n;
    }
    std::vector<Event> EventsOf(uint64 session) const {
        std::lock_guard<std::recursive_mutex> guard(lock);
        std::vector<Event> of;
        for (const Event& event : events) {
            if (event.session == session) of.push_back(event);
        }
        return of;
    }
    std::string BytesOf(uint64 session) const {
        std::lock_guard<std::recursive_mutex> guard(lock);
        auto found = bytes.find(session);
        return found == bytes.end() ? std::string() : found->second;
    }
    size_t BytesCount(uint64 session) const {
        std::lock_guard<std::recursive_mutex> guard(lock);
        auto found = bytes.find(session);
        return found == bytes.end() ? 0 : found->second.size();
    }
    // The largest number of bytes that one report of received bytes carried.
    uint64 LargestReceive(uint64 session) const {
        std::lock_guard<std::recursive_mutex> guard(lock);
        uint64 largest = 0;
        for (const Event& event : events) {
            if (event.kind == Event::Received && event.session == session && event.size > largest) {
                largest = event.size;
            }
        }
        return largest;
    }
    std::vector<boost::shared_ptr<ComSession>> Accepted() const {
        std::lock_guard<std::recursive_mutex> guard(lock);
        return accepted;
    }
    void ForgetAccepted() {
        std::lock_guard<std::recursive_mutex> guard(lock);
        accepted.clear();
    }
    int ListenStarted() const {
        std::lock_guard<std::recursive_mutex> guard(lock);
        return listenStarted;
    }
    int ListenStopped() const {
        std::lock_guard<std::recursive_mutex> guard(lock);
        return listenStopped;
    }
    size_t EventCount() const {
        std::lock_guard<std::recursive_mutex> guard(lock);
        return events.size();
    }

    // The most reports that ran at the same moment since the last ResetOverlap.
    int MostAtOnce() const { return mostAtOnce.load(); }
    void ResetOverlap() { mostAtOnce = 0; }

private:
    int Note(const std::function<void()>& change) {
        const int now = ++atOnce;
        int most = mostAtOnce.load();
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
    void Add(Event::Kind kind, ComSession& session, unsigned char* data, uint64 size,
             uint64 written) {
        events.push_back(
            Event{kind, session.GetSessionId(), data, size, written, session.IsConnected()});
    }

    mutable std::recursive_mutex lock;  // guards everything below
    std::condition_variable_any changed;
    std::vector<Event> events;
    std::map<uint64, std::string> bytes;
    std::vector<boost::shared_ptr<ComSession>> accepted;
    int listenStarted = 0;
    int listenStopped = 0;
    std::atomic<int> atOnce{0};
    std::atomic<int> mostAtOnce{0};
};

// Runs until the transport has run every handler queued before this call.
inline bool Drain(ComAsioIoService& transport) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    transport.Post([done] { done->set_value(); });
    return ran.wait_for(kBound) == std::future_status::ready;
}

// Holds the transport's run thread in a handler from construction until Open (or destruction):
// what the test calls meanwhile is queued behind that handler and then runs in one go.
class RunThreadGate {
public:
    explicit RunThreadGate(ComAsioIoService& transport) {
        std::shared_future<void> opened = release.get_future().share();
        transport.Post([opened] { opened.wait_for(kBound); });
    }
    ~RunThreadGate() { Open(); }
    void Open() {
        if (isOpen) return;
        isOpen = true;
        release.set_value();
    }

private:
    std::promise<void> release;
    bool isOpen = false;
};

// Waits until the test holds the only reference: no outstanding work of the session is left.
template <typename T>
bool AwaitIdle(const boost::shared_ptr<T>& object) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (object.use_count() > 1) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline bool AwaitStopped(ComIoService& transport) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (transport.IsStarted() != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Starts `listener` on a port nobody uses at this moment and returns that port; 0 on failure.
// The transports take the port as text, so the system's choice is found with a probe first.
inline unsigned short ListenOnFreePort(ComListener& listener, int type = SOCK_STREAM) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const unsigned short port = FreePort(type);
        if (port != 0 && listener.StartListen(std::to_wstring(port)) == 0) return port;
    }
    return 0;
}

}  // namespace NetTest
}  // namespace Vorn
