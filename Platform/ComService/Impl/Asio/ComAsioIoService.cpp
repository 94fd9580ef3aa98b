#include "Platform/ComService/Impl/Asio/ComAsioIoService.h"

#include <chrono>
#include <memory>

#include "Bases/Text.h"
#include "Platform/ComService/ComSessionOption.h"

namespace Vorn {

ComAsioIoService::ComAsioIoService(int serviceType)
    : ComIoService(serviceType), rerun(false), stopping(false), draining(false), running(false) {}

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
        ioContext.restart();
        rerun = false;
        running.store(true);
    }
    try {
        runThread = std::make_shared<std::thread>([this] { Run(); });
    } catch (...) {
        std::lock_guard<std::mutex> state(stateLock);
        running.store(false);
        return 1;
    }
    return 0;
}

int ComAsioIoService::IsStarted() { return running.load() ? 1 : 0; }

void ComAsioIoService::Stop() {
    {
        std::lock_guard<std::mutex> guard(startStopLock);
        {
            std::lock_guard<std::mutex> state(stateLock);
            stopping = true;
            ioContext.stop();
        }
        if (runThread) {
            runThread->join();
            runThread.reset();
        }
        std::lock_guard<std::mutex> state(stateLock);
        ioContext.restart();
        draining = true;
    }
    // Outside startStopLock: the handlers take their own objects' locks (a listener's), and
    // those are held elsewhere while Start is called; with `draining` set, no Start takes
    // startStopLock or makes a thread.
    Drain();
    std::lock_guard<std::mutex> state(stateLock);
    ioContext.restart();
    draining = false;
    stopping = false;
    rerun = false;
}

void ComAsioIoService::Drain() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        std::size_t ran = 0;
        try {
            ran = ioContext.poll_one();
        } catch (...) {
            // A handler let an exception out; the others still run.
            ran = 1;
        }
        if (ran == 0 || std::chrono::steady_clock::now() >= deadline) break;
    }
}

void ComAsioIoService::Run() {
    for (;;) {
        bool failed = false;
        try {
            ioContext.run();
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
        ioContext.restart();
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
