#pragma once

// What the tests of the asio transports' classes share: listening on a free port, and ways to wait
// until a transport has run what was queued and until a session has no work left.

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
#include "Platform/ComService/Support/RawSockets.h"
#include "Platform/ComService/Support/Recorder.h"
#include "tests/Platform/ComService/Impl/SanitizerTraits.h"

namespace Vorn {
namespace NetTest {

using Vorn::kSanitizerNeedsDescriptors;

class TestOption : public ComSessionOption {
public:
    explicit TestOption(uint64 size) { SetBufferSize(size); }
};

using Testing::Event;
using Testing::Recorder;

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
