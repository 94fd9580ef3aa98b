#pragma once

// An application observer for the tests that drive the TCP and UDP transports through the
// service's public interface: it records what the service reports, lets a test act from inside
// OnSessionAccepted, and never frees a buffer (the tests own theirs).

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/ComService/ComService.h"
#include "Platform/ComService/ComServiceObserver.h"
#include "Platform/ComService/Impl/NetTcp/RawSockets.h"

namespace Vorn {
namespace NetTest {

class ServiceEvents : public ComServiceObserver {
public:
    struct Returned {
        uint64 session;
        unsigned char* data;
        uint64 written;
        bool sent;  // OnSessionSent; otherwise OnSessionSendCanceled
    };

    // Runs inside OnSessionAccepted, on the transport's thread, before it is recorded.
    std::function<void(ComService*, const uint64&)> onAccepted;

    int OnListenStarted(ComService*, int, const std::wstring& address) override {
        return Note([&] { listenStarted.push_back(address); });
    }
    int OnListenStopped(ComService*, int, const std::wstring&) override { return 0; }
    int OnSessionAccepted(ComService* service, int, const std::wstring&,
                          const uint64& id) override {
        if (onAccepted) onAccepted(service, id);
        return Note([&] { accepted.push_back(id); });
    }
    int OnSessionConnected(ComService*, const uint64& id) override {
        return Note([&] { connected.push_back(id); });
    }
    int OnSessionDisconnected(ComService*, const uint64& id, int) override {
        return Note([&] { disconnected.push_back(id); });
    }
    int OnSessionSent(ComService*, const uint64& id, unsigned char* data, uint64,
                      uint64 written) override {
        return Note([&] { returned.push_back(Returned{id, data, written, true}); });
    }
    int OnSessionSendCanceled(ComService*, const uint64& id, unsigned char* data, uint64,
                              uint64 written) override {
        return Note([&] { returned.push_back(Returned{id, data, written, false}); });
    }
    int OnMsgReceived(ComService*, const uint64&, ComMsg*) override { return 0; }
    int OnDataReceived(ComService*, const uint64& id, unsigned char* data, uint64 size) override {
        return Note([&] { received[id].append(reinterpret_cast<char*>(data), size); });
    }
    int OnMsgSending(ComService*, const uint64&, ComMsg*) override { return 0; }
    int OnReserved() override { return 0; }

    // Waits until `done` holds (it runs under the observer's lock); false after the bound.
    bool Await(const std::function<bool()>& done) {
        std::unique_lock<std::recursive_mutex> guard(lock);
        return changed.wait_for(guard, kBound, done);
    }
    size_t ReturnedCount() {
        std::lock_guard<std::recursive_mutex> guard(lock);
        return returned.size();
    }
    int Disconnects(uint64 id) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        int n = 0;
        for (uint64 each : disconnected) n += each == id;
        return n;
    }

    std::recursive_mutex lock;  // guards everything below
    std::condition_variable_any changed;
    std::vector<std::wstring> listenStarted;
    std::vector<uint64> accepted, connected, disconnected;
    std::vector<Returned> returned;
    std::map<uint64, std::string> received;

private:
    int Note(const std::function<void()>& change) {
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            change();
        }
        changed.notify_all();
        return 0;
    }
};

// A service with the TCP and UDP transports and a ServiceEvents observer.
class NetService {
public:
    NetService() {
        CreateComService(service);
        service->Initialize();
        service->SetObserver(&events);
        service->AddIoService(4);
        service->AddIoService(5);
    }
    ~NetService() { Destroy(); }

    // Ends the service; every report it makes comes before this returns.
    void Destroy() {
        if (service == nullptr) return;
        DestroyComService(service);
        service = nullptr;
    }

    ComService* operator->() { return service; }

    ServiceEvents events;
    ComService* service = nullptr;
};

// The port of a listen address as a listener reports it ("5000", "127.0.0.1:5000", "[::1]:5000").
inline unsigned short PortOf(const std::wstring& address) {
    return static_cast<unsigned short>(std::stoi(address.substr(address.rfind(L':') + 1)));
}

}  // namespace NetTest
}  // namespace Vorn
