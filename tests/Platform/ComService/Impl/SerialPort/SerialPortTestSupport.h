#pragma once

// What the tests of the serial-port classes share besides the pseudo-terminal pair: a session
// observer that records what it is told, and a way to wait until a transport has run everything
// queued so far.

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Bases/Types.h"
#include "Platform/ComService/Impl/Asio/ComAsioIoService.h"
#include "Platform/ComService/Impl/ComSession.h"
#include "Platform/ComService/Impl/ComSessionObserver.h"
#include "Platform/ComService/Support/PtyPair.h"

namespace Vorn {
namespace SerialPortTest {

class RecordingObserver : public ComSessionObserver {
public:
    enum Kind { Connected, Disconnected, Sent, Canceled };
    struct Event {
        Kind kind;
        unsigned char* data;
        uint64 size;
        uint64 written;
        int status;  // the session's status when it reported the event
    };

    int OnSessionConnected(boost::shared_ptr<ComSession> session) override {
        return Add({Connected, nullptr, 0, 0, session->GetStatus()});
    }
    int OnSessionDisconnected(boost::shared_ptr<ComSession> session) override {
        return Add({Disconnected, nullptr, 0, 0, session->GetStatus()});
    }
    int OnSessionReceived(boost::shared_ptr<ComSession>, unsigned char* data,
                          uint64 size) override {
        std::lock_guard<std::mutex> guard(lock);
        received.append(reinterpret_cast<const char*>(data), size);
        changed.notify_all();
        return 0;
    }
    int OnSessionSent(boost::shared_ptr<ComSession> session, unsigned char* data, uint64 size,
                      uint64 written) override {
        return Add({Sent, data, size, written, session->GetStatus()});
    }
    int OnSessionSendCanceled(boost::shared_ptr<ComSession> session, unsigned char* data,
                              uint64 size, uint64 written) override {
        return Add({Canceled, data, size, written, session->GetStatus()});
    }

    // True when `condition` held within the bound; it is evaluated under the observer's lock.
    bool WaitFor(const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kBound, condition);
    }
    bool WaitForCount(Kind kind, std::size_t count) {
        return WaitFor([&] { return CountLocked(kind) >= count; });
    }
    bool WaitForReceived(std::size_t size) {
        return WaitFor([&] { return received.size() >= size; });
    }

    std::size_t Count(Kind kind) {
        std::lock_guard<std::mutex> guard(lock);
        return CountLocked(kind);
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    std::vector<Kind> Kinds() {
        std::vector<Kind> kinds;
        for (const Event& event : Events()) kinds.push_back(event.kind);
        return kinds;
    }
    std::string Received() {
        std::lock_guard<std::mutex> guard(lock);
        return received;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock);
        events.clear();
        received.clear();
    }

private:
    int Add(const Event& event) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
        changed.notify_all();
        return 0;
    }
    std::size_t CountLocked(Kind kind) const {
        std::size_t count = 0;
        for (const Event& event : events) count += event.kind == kind ? 1 : 0;
        return count;
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Event> events;  // guarded by lock
    std::string received;       // guarded by lock
};

// True when the transport ran, within the bound, everything queued before this call. Called once
// a session has reported its end, it also covers the aborted completions of the port it closed.
inline bool Drain(ComAsioIoService& transport) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    transport.Post([done] { done->set_value(); });
    return ran.wait_for(kBound) == std::future_status::ready;
}

}  // namespace SerialPortTest
}  // namespace Vorn
