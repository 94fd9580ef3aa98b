/*
 * Opens many sessions that stay silent on one service and waits until they all exist. The
 * constructor runs Open, which adds the listeners or starts the connects; the transport's threads
 * then count sessions through the observer's callbacks. WaitReady sleeps on `changed` until the
 * count for its side reaches `pairs`, or a session ends. Failures are kept with SetFailure, and
 * WaitReady looks there before it waits.
 */
#include "VornSessionSet.h"

#include <exception>

namespace VornBench {

namespace {

const int kTcp = 4;
const int kUdp = 5;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The listener name of pair `index`, for the transports whose address serves one pair.
std::wstring PairName(const Address& address, std::size_t index) {
    // Both sides build the same name from the same index, so client 3 of address "idle" finds its
    // listener at "idle-3".
    return Wide(address.name + "-" + std::to_string(index));
}

}  // namespace

VornSessionSet::VornSessionSet(int serviceType, bool serves, std::size_t pairCount,
                               const Address& address)
    : type(serviceType), server(serves), pairs(pairCount) {
    try {
        Open(address);
    } catch (const std::exception& error) {
        SetFailure(std::string("exception: ") + error.what());
    }
}

VornSessionSet::~VornSessionSet() {
    // Done while `lock` and `changed` are still alive, since callbacks use them until the service
    // is gone.
    if (service != nullptr) Vorn::DestroyComService(service);
}

void VornSessionSet::Open(const Address& address) {
    if (!Check(Vorn::CreateComService(service), "CreateComService")) return;
    service->Initialize();
    service->SetObserver(this);
    if (!Check(service->AddIoService(type), "AddIoService")) return;
    const bool onePort = type == kTcp || type == kUdp;
    const std::wstring port = std::to_wstring(address.serverPort);
    if (server) {
        // For 100 pairs, heap or shm adds 100 listeners, "-0" to "-99", while TCP adds one that
        // accepts 100 sessions.
        for (std::size_t i = 0; i < (onePort ? 1 : pairs); ++i)
            if (!Check(service->AddListener(type, onePort ? port : PairName(address, i)),
                       "AddListener"))
                return;
        Check(service->Start(), "Start");
        return;
    }
    // A result of 0 only means that the connect was taken; the session counts when
    // OnSessionConnected reports it.
    for (std::size_t i = 0; i < pairs; ++i) {
        Vorn::uint64 id = 0;
        if (!Check(service->Connect(type, L"127.0.0.1", onePort ? port : PairName(address, i), &id,
                                    nullptr),
                   "Connect"))
            return;
    }
}

// Sets the failure without waking anyone: it runs on the thread that builds the set or calls
// WaitReady, so that thread sees the result itself.
bool VornSessionSet::Check(int result, const char* operation) {
    if (result == 0) return true;
    SetFailure(std::string(operation) + " gave " + std::to_string(result));
    return false;
}

bool VornSessionSet::WaitReady(Clock::time_point deadline) {
    if (!Failure().empty()) return false;
    {
        std::unique_lock<std::mutex> guard(lock);
        const bool ready = changed.wait_until(guard, deadline, [this] {
            // An ended session satisfies the wait so that it stops early; the test after the wait
            // then turns that into false.
            if (ended) return true;
            if (!server) return connected >= pairs;
            return type == kUdp || accepted >= pairs;
        });
        if (!ready || ended) return false;
    }
    // The lock is released by now, so callbacks that arrive while the listeners stop can still
    // take it.
    if (server && type != kUdp) return Check(service->StopListenAll(), "StopListenAll");
    return true;
}

void VornSessionSet::Count(std::size_t& count) {
    {
        // Without the lock, a count could change between WaitReady's test and its sleep, and the
        // wake-up would be lost.
        std::lock_guard<std::mutex> guard(lock);
        ++count;
    }
    changed.notify_all();
}

int VornSessionSet::OnSessionAccepted(Vorn::ComService*, int, const std::wstring&,
                                      const Vorn::uint64&) {
    Count(accepted);
    return 0;
}

int VornSessionSet::OnSessionConnected(Vorn::ComService*, const Vorn::uint64&) {
    Count(connected);
    return 0;
}

int VornSessionSet::OnSessionDisconnected(Vorn::ComService*, const Vorn::uint64&, int status) {
    // Set before `ended`, so a WaitReady that wakes to `ended` returns false with the reason
    // already in place.
    SetFailure("a session ended with status " + std::to_string(status));
    {
        std::lock_guard<std::mutex> guard(lock);
        ended = true;
    }
    changed.notify_all();
    return 0;
}

int VornSessionSet::OnSessionSent(Vorn::ComService*, const Vorn::uint64&, unsigned char*,
                                  Vorn::uint64, Vorn::uint64) {
    return 0;
}

int VornSessionSet::OnDataReceived(Vorn::ComService*, const Vorn::uint64&, unsigned char*,
                                   Vorn::uint64) {
    return 0;
}

int VornSessionSet::OnSessionSendCanceled(Vorn::ComService*, const Vorn::uint64&, unsigned char*,
                                          Vorn::uint64, Vorn::uint64) {
    return 0;
}

}  // namespace VornBench
