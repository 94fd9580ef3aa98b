#include "Platform/ComService/Impl/Asio/ComAsioIoService.h"

#include <chrono>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>

#include "Bases/Text.h"
#include "Platform/ComService/ComSessionOption.h"

namespace Vorn {

namespace {

// The transport whose handlers this thread runs: set for the whole life of a run thread and for
// the time a Stop drains on its caller's thread; null elsewhere.
thread_local const ComAsioIoService* servedTransport = nullptr;

class ServingScope {
public:
    explicit ServingScope(const ComAsioIoService* transport) : former(servedTransport) {
        servedTransport = transport;
    }
    ServingScope(const ServingScope&) = delete;
    ServingScope& operator=(const ServingScope&) = delete;
    ~ServingScope() { servedTransport = former; }

private:
    const ComAsioIoService* const former;
};

}  // namespace

ComAsioIoService::ComAsioIoService(int serviceType)
    : ComIoService(serviceType),
      ioContext(std::make_unique<boost::asio::io_context>()),
      rerun(false),
      stopping(false),
      draining(false),
      running(false) {}

ComAsioIoService::~ComAsioIoService() { Stop(); }

bool ComAsioIoService::AskRerunLocked() {
    if (!running.load()) return false;
    rerun = true;
    return true;
}

int ComAsioIoService::Start() {
    {
        std::lock_guard<std::mutex> state(stateLock);
        // A Stop is running the queued handlers on its own thread; it serves this work too.
        if (draining) return 0;
        if (AskRerunLocked()) return 0;
    }
    std::lock_guard<std::mutex> guard(startStopLock);
    {
        std::lock_guard<std::mutex> state(stateLock);
        if (AskRerunLocked()) return 0;
    }
    // The former thread, if any, has cleared `running` as its last act: the join is short.
    if (runThread) {
        runThread->join();
        runThread.reset();
    }
    {
        std::lock_guard<std::mutex> state(stateLock);
        ioContext->restart();
        rerun = false;
        running.store(true);
    }
    try {
        runThread = std::make_unique<std::thread>([this] { Run(); });
    } catch (const std::system_error&) {
        return NoThread();
    } catch (const std::bad_alloc&) {
        return NoThread();
    }
    return 0;
}

void ComAsioIoService::Post(std::function<void()> handler) {
    Queue(std::move(handler));
    Start();
}

void ComAsioIoService::Queue(std::function<void()> handler) {
    boost::asio::post(*ioContext, std::move(handler));
}

int ComAsioIoService::NoThread() {
    std::lock_guard<std::mutex> state(stateLock);
    running.store(false);
    return 1;
}

int ComAsioIoService::IsStarted() { return running.load() ? 1 : 0; }

void ComAsioIoService::Stop() {
    {
        std::lock_guard<std::mutex> guard(startStopLock);
        {
            std::lock_guard<std::mutex> state(stateLock);
            stopping = true;
            ioContext->stop();
        }
        if (runThread) {
            runThread->join();
            runThread.reset();
        }
        std::lock_guard<std::mutex> state(stateLock);
        ioContext->restart();
        draining = true;
    }
    // Outside startStopLock: the handlers take their own objects' locks (a listener's), and
    // those are held elsewhere while Start is called; with `draining` set, no Start takes
    // startStopLock or makes a thread.
    Drain();
    std::lock_guard<std::mutex> state(stateLock);
    ioContext->restart();
    draining = false;
    stopping = false;
    rerun = false;
}

bool ComAsioIoService::IsOwnThread() const { return servedTransport == this; }

void ComAsioIoService::Drain() {
    const ServingScope serving(this);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        std::size_t ran = 0;
        try {
            ran = ioContext->poll_one();
        } catch (...) {
            // A handler let an exception out; the others still run.
            ran = 1;
        }
        if (ran == 0 || std::chrono::steady_clock::now() >= deadline) break;
    }
}

void ComAsioIoService::Run() {
    const ServingScope serving(this);
    for (;;) {
        bool failed = false;
        try {
            ioContext->run();
        } catch (...) {
            // A handler let an exception out; the loop and the other sessions go on.
            failed = true;
        }
        std::lock_guard<std::mutex> state(stateLock);
        if (stopping || (!rerun && !failed)) {
            running.store(false);
            return;
        }
        rerun = false;
        ioContext->restart();
    }
}

uint64 ComAsioIoService::ReceiveBufferSize(ComSessionOption* option) {
    const uint64 least = 51200;
    if (option == nullptr) return least;
    const uint64 requested = option->GetBufferSize();
    return requested > least ? requested : least;
}

void ComAsioIoService::EndpointTexts(const boost::asio::ip::address& address, unsigned short port,
                                     std::wstring& addressText, std::wstring& portText) {
    addressText = mbs_to_tcs(address.to_string());
    portText = std::to_wstring(port);
}

}  // namespace Vorn
